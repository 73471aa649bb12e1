/*
 * Checks the IPv4 and IPv6 connection status machines, the polls that read them and a few helpers
 * derived from them, against a fake region and platform. Tests mostly plant big-endian words in
 * the region, call a function and compare its result, the stored bytes and the lock and message
 * counts. The two machines are described by kIpv4Side and kIpv6Side, so one loop can drive both
 * through the same cases. Region and counters are shared within a test: forget() has to come
 * before the call whose locks or messages are counted, and planted words stay until overwritten or
 * until fake::reset().
 */
#include <limits.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "fake_region_test.h"
#include "region_at.h"

namespace {

constexpr size_t kActive = tail_at(FIELD(tail, active_internet_connection));
constexpr size_t kIpv4Changed = tail_at(FIELD(tail, ipv4iface_changed));
constexpr size_t kIpv6Changed = tail_at(FIELD(tail, ipv6iface_changed));
constexpr size_t kTv = header_at(FIELD(header, tv_connection));

// Writes into a copied image, not into the region. The high byte goes first: 0x02000004 becomes 02
// 00 00 04 through shifts of 24, 16, 8 and 0. There is no bounds check, so offset + 3 must lie
// inside the vector.
void put_at(std::vector<uint8_t> &img, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) img[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The two machines seen from outside: their functions and where their six
// fields lie.
struct Side {
  const char *name;
  int (*set)(int, int);
  int (*get_status)(int);
  uint32_t (*get_connect_uptime)(int);
  uint32_t (*get_connecttime)(int);
  uint32_t (*get_connectstarttime)(int);
  int (*get_connect_cnt)(int);
  size_t (*at)(int, size_t);
  // Offsets within one record, usable only through the same side's at(): the IPv4 and IPv6 records
  // are different structs.
  size_t status, connect_uptime, connectstart_uptime, connect_cnt, reported, change_seq;
};

// Filled by position, so the order must follow the members of Side. Swapping two offsets, or two
// getters of the same type, would still compile and make the tests look at the wrong field.
const Side kIpv4Side{"ipv4",
                     wanboard_set_connstatus,
                     wanboard_get_connstatus,
                     wanboard_get_connect_uptime,
                     wanboard_get_connecttime,
                     wanboard_get_connectstarttime,
                     wanboard_get_connect_cnt,
                     conn_at,
                     FIELD(conn, connstatus),
                     FIELD(conn, connect_uptime),
                     FIELD(conn, connectstart_uptime),
                     FIELD(conn, connect_cnt),
                     FIELD(conn, reported_status),
                     FIELD(conn, change_seq)};
const Side kIpv6Side{"ipv6",
                     wanboard_set_ipv6_connstatus,
                     wanboard_get_ipv6_connstatus,
                     wanboard_get_ipv6_connect_uptime,
                     wanboard_get_ipv6_connecttime,
                     wanboard_get_ipv6_connectstarttime,
                     wanboard_get_ipv6_connect_cnt,
                     ipv6_at,
                     FIELD(ipv6conn, ipv6_connstatus),
                     FIELD(ipv6conn, ipv6_connect_uptime),
                     FIELD(ipv6conn, ipv6_connectstart_uptime),
                     FIELD(ipv6conn, ipv6_connect_cnt),
                     FIELD(ipv6conn, ipv6_reported_status),
                     FIELD(ipv6conn, ipv6_change_seq)};

using Status = FakeRegionTest;
using Ipv6Status = FakeRegionTest;

// The whole transition table, run on both machines.  Each case starts from a
// prepared record (start stamp 111, connect stamp 222) and the call is made
// at uptime 2000; the region must then equal the prepared one with exactly
// the expected fields changed, on that machine's record alone.
TEST_F(Status, TransitionTableOnBothMachines) {
  constexpr uint32_t kNow = 2000, kStart = 111, kConnect = 222;
  // The start stamp is renewed by a move to 4, or by a move from 3 straight to 5; 1 to 5 and 4 to
  // 5 keep it. The connect stamp is renewed by a move to 5 alone.
  struct Case {
    const char *what;
    // conn is the record the call writes, active the region's internet connection. They decide the
    // result together: 1 needs both a change of the reported status and conn equal to active.
    int conn, active;
    int old_status, reported;
    // The high byte is the connection number, the low 24 bits count changes of the reported
    // status. From 0x07FFFFFF on connection 3 the count wraps to 0 and the number is rewritten,
    // which gives 0x03000000.
    uint32_t seq;
    int32_t cnt;
    int status;
    // expected
    uint32_t start, connect;
    // Goes up by one on a move to 5, whatever the status before, and wraps from INT_MAX to
    // INT_MIN.
    int32_t cnt_after;
    // The coarse status: 5 while connected, 3 for the other statuses set here, even for 9 or -1.
    // So 3 to 4 leaves it and the sequence word alone, while 5 to 4 changes both.
    int reported_after;
    uint32_t seq_after;
    int result;
  } cases[] = {
      {"new region, first status", 0, 0, 0, 0, 0, 0, 1, kStart, kConnect, 0, 3, 1, 1},
      {"unchanged status writes nothing", 0, 0, 1, 3, 5, 3, 1, kStart, kConnect, 3, 3, 5, 0},
      {"connecting stamps the start, coarse stays", 2, 0, 3, 3, 0x02000004, 3, 4, kNow, kConnect, 3, 3, 0x02000004, 0},
      {"connected after connecting keeps the start", 2, 0, 4, 3, 0x02000004, 3, 5, kStart, kNow, 4, 5, 0x02000005, 0},
      {"disconnected straight to connected", 1, 1, 3, 3, 0x01000004, 3, 5, kNow, kNow, 4, 5, 0x01000005, 1},
      {"other status straight to connected", 0, 0, 1, 3, 4, 3, 5, kStart, kNow, 4, 5, 5, 1},
      {"connected to connecting", 0, 0, 5, 5, 5, 4, 4, kNow, kConnect, 4, 3, 6, 1},
      {"connecting to disconnected", 0, 0, 4, 3, 6, 4, 3, kStart, kConnect, 4, 3, 6, 0},
      {"status outside the codes counts as not connected", 0, 0, 5, 5, 5, 4, 9, kStart, kConnect, 4, 3, 6, 1},
      {"negative status counts as not connected", 6, 6, 5, 5, 0x06000001, 4, -1, kStart, kConnect, 4, 3, 0x06000002, 1},
      {"change count wraps, number rewritten", 3, 3, 3, 3, 0x07FFFFFF, 3, 5, kNow, kNow, 4, 5, 0x03000000, 1},
      {"connect count wraps at 32 bits", 8, 0, 4, 3, 0, INT_MAX, 5, kStart, kNow, INT_MIN, 5, 0x08000001, 0},
      {"reset record connecting", 4, 2, 0, 0, 0, 0, 4, kNow, kConnect, 0, 3, 0x04000001, 0},
  };
  for (const Side *side : {&kIpv4Side, &kIpv6Side}) {
    // Row four as an example: connection 2 goes from 4 to 5 at 2000 while 0 is active. The start
    // stays 111, the connect stamp becomes 2000, the count 4, the reported status 5 and the
    // sequence word 0x02000005; the result is 0 because 2 is not active.
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(side->name) + ": " + c.what);
      fake::reset();
      forget();
      auto put = [&](size_t field, uint32_t v) { fake::put_be32(side->at(c.conn, field), v); };
      put(side->status, static_cast<uint32_t>(c.old_status));
      put(side->reported, static_cast<uint32_t>(c.reported));
      put(side->change_seq, c.seq);
      put(side->connect_cnt, static_cast<uint32_t>(c.cnt));
      put(side->connectstart_uptime, kStart);
      put(side->connect_uptime, kConnect);
      fake::put_be32(kActive, static_cast<uint32_t>(c.active));
      // Taken after the record is prepared, so the comparison reaches beyond it: a write to
      // another record, or to the other machine, would show up as a differing byte.
      std::vector<uint8_t> expected = image();
      if (c.status != c.old_status) {
        auto want = [&](size_t field, uint32_t v) { put_at(expected, side->at(c.conn, field), v); };
        want(side->status, static_cast<uint32_t>(c.status));
        want(side->connectstart_uptime, c.start);
        want(side->connect_uptime, c.connect);
        want(side->connect_cnt, static_cast<uint32_t>(c.cnt_after));
        want(side->reported, static_cast<uint32_t>(c.reported_after));
        want(side->change_seq, c.seq_after);
      }
      p().uptime = kNow;
      p().writerunlock_result = 7;  // the result is the machine's, not the unlock's
      EXPECT_EQ(side->set(c.conn, c.status), c.result);
      EXPECT_TRUE(image() == expected);
      EXPECT_EQ(p().writerlocks, 1);
      EXPECT_EQ(p().readerlocks, 0);
    }
  }
}

TEST_F(Status, BadConnectionReadsTheUptimeFirstAndChangesNothing) {
  const auto before = image();
  for (const Side *side : {&kIpv4Side, &kIpv6Side}) {
    for (int n : {-1, 9, INT_MIN}) {
      forget();
      EXPECT_EQ(side->set(n, 5), 0);
      EXPECT_EQ(messages(), one(conn_msg(n)));
      EXPECT_EQ(p().locks(), 0);
      EXPECT_EQ(p().uptime_calls, 1) << "the stamp is taken before the number is checked";
    }
  }
  EXPECT_EQ(image(), before);
}

TEST_F(Status, ConnectionComingUpAsAReaderPollsIt) {
  p().uptime = 50;
  EXPECT_EQ(wanboard_set_connstatus(2, 3), 0);
  EXPECT_EQ(wanboard_set_connstatus(2, 4), 0);
  p().uptime = 60;
  EXPECT_EQ(wanboard_set_connstatus(2, 5), 0) << "connection 2 is not the internet connection";
  // From 0 to 3 the reported status changes and the count becomes 1; 3 to 4 is no reported change;
  // 4 to 5 makes it 2. With connection number 2 on top that is 0x02000002.
  EXPECT_EQ(fake::be32_at(conn_at(2, FIELD(conn, change_seq))), 0x02000002u);

  fake::put_be32(conn_at(2, FIELD(conn, ipaddress)), 0x0A000001);
  // The poll compares this word with the stored one, then puts the stored one here, so the same
  // call repeated returns 0 until the next reported change.
  uint32_t seq = 0, addr = 0;
  int status = -7;
  EXPECT_EQ(wanboard_connstatus_changed(2, &seq, &status, &addr), 1);
  EXPECT_EQ(seq, 0x02000002u);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(addr, 0x0A000001u);
  EXPECT_EQ(wanboard_connstatus_changed(2, &seq, &status, &addr), 0);

  int cnt = 0;
  EXPECT_EQ(wanboard_is_reconnected(2, &cnt, nullptr, nullptr), 1);
  EXPECT_EQ(cnt, 1);
  EXPECT_EQ(wanboard_is_reconnected(2, &cnt, nullptr, nullptr), 0);

  EXPECT_EQ(wanboard_get_connstatus(2), 5);
  EXPECT_EQ(wanboard_get_connect_cnt(2), 1);
  EXPECT_EQ(wanboard_get_connect_uptime(2), 60u);
  EXPECT_EQ(wanboard_get_connecttime(2), 60u + p().time_at_start);
  EXPECT_EQ(wanboard_get_connectstarttime(2), 50u + p().time_at_start);
}

TEST_F(Status, GettersReadTheSelectedRecordAndGiveZeroOrBootTimeForABadOne) {
  for (const Side *side : {&kIpv4Side, &kIpv6Side}) {
    SCOPED_TRACE(side->name);
    fake::reset();
    fake::put_be32(kTv, 6);
    fake::put_be32(side->at(6, side->status), 4);
    fake::put_be32(side->at(6, side->connect_uptime), 300);
    // 16 below 2^32: adding a boot time of 16 or more wraps, and the getter must give the same
    // wrapped sum.
    fake::put_be32(side->at(6, side->connectstart_uptime), 0xFFFFFFF0u);
    fake::put_be32(side->at(6, side->connect_cnt), 0xFFFFFFFEu);
    forget();
    EXPECT_EQ(side->get_status(WANBOARD_SEL_TV), 4);
    EXPECT_EQ(side->get_connect_uptime(WANBOARD_SEL_TV), 300u);
    EXPECT_EQ(side->get_connecttime(6), 300u + p().time_at_start);
    EXPECT_EQ(side->get_connectstarttime(6), 0xFFFFFFF0u + p().time_at_start) << "32-bit calendar arithmetic";
    EXPECT_EQ(side->get_connect_cnt(6), -2);
    EXPECT_EQ(side->get_status(-11), 0) << "below -10 reads connection 0";
    EXPECT_TRUE(messages().empty());

    forget();
    EXPECT_EQ(side->get_status(9), 0);
    EXPECT_EQ(side->get_connect_uptime(9), 0u);
    EXPECT_EQ(side->get_connect_cnt(9), 0);
    // The uptime counts as 0 for a bad number and the boot time is still added, so a bad number
    // gives the same time as a connection that never came up.
    EXPECT_EQ(side->get_connecttime(9), p().time_at_start);
    EXPECT_EQ(side->get_connectstarttime(9), p().time_at_start);
    EXPECT_EQ(p().locks(), 0);
    EXPECT_EQ(messages().size(), 5u);
    EXPECT_EQ(side->get_connecttime(1), p().time_at_start) << "never connected: the boot time";
  }
}

TEST_F(Status, ChangedReadsAsDisabledOnlyForDisconnectedWithIpv4Mode4) {
  struct Case {
    // delivered is what the caller gets: stored 3 becomes 0 when the mode is 4 and stays 3 when it
    // is 3. The mode is looked up for status 3 alone, which is why those rows take two reader
    // sections and the others one.
    int status, ipv4mode, delivered, locks;
  } cases[] = {{3, 4, 0, 2}, {4, 4, 4, 1}, {3, 3, 3, 2}, {5, 4, 5, 1}};
  for (const Case &c : cases) {
    forget();
    fake::put_be32(conn_at(5, FIELD(conn, connstatus)), static_cast<uint32_t>(c.status));
    fake::put_be32(ipv6_at(5, FIELD(ipv6conn, ipv4mode)), static_cast<uint32_t>(c.ipv4mode));
    // The status word was planted without touching the sequence word, so caller and region agree
    // on 0 and the result is 0; the status is delivered all the same.
    uint32_t seq = 0;
    int status = -1;
    EXPECT_EQ(wanboard_connstatus_changed(5, &seq, &status, nullptr), 0) << "sequence word still 0";
    EXPECT_EQ(status, c.delivered) << c.status << "/" << c.ipv4mode;
    EXPECT_EQ(p().readerlocks, c.locks) << "the mode is read in a section of its own";
    EXPECT_EQ(p().writerlocks, 0);
  }
  // The other readers of the status report it as stored.
  EXPECT_EQ(wanboard_get_connstatus(5), 5);
  // Mode 4 is still in place from the last row, so the change query would deliver 0 here, yet the
  // reconnection query gives the stored 3.
  fake::put_be32(conn_at(5, FIELD(conn, connstatus)), 3);
  int cnt = 0, status = -1;
  wanboard_is_reconnected(5, &cnt, &status, nullptr);
  EXPECT_EQ(status, 3);
  // The IPv6 twin has no mode lookup.
  fake::put_be32(ipv6_at(5, FIELD(ipv6conn, ipv6_connstatus)), 3);
  forget();
  uint32_t seq = 0;
  wanboard_ipv6_connstatus_changed(5, &seq, &status, nullptr);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(p().readerlocks, 1);
}

TEST_F(Status, ChangeAndReconnectionDeliverTheMasqueradingAddress) {
  fake::put_be32(conn_at(1, FIELD(conn, ipaddress)), 0xC0A80001);
  int cnt = 0;
  uint32_t seq = 0, addr = 0;
  wanboard_connstatus_changed(1, &seq, nullptr, &addr);
  EXPECT_EQ(addr, 0xC0A80001u) << "no masquerading address: the address";
  fake::put_be32(conn_at(1, FIELD(conn, masqaddr)), 0x0A0A0A0A);
  wanboard_is_reconnected(1, &cnt, nullptr, &addr);
  EXPECT_EQ(addr, 0x0A0A0A0Au);
}

TEST_F(Status, QueriesWithoutTheirWordOrWithABadSelectorWriteNothing) {
  fake::put_be32(kIpv4Changed, 1);
  fake::put_be32(kIpv6Changed, 1);
  const auto before = image();
  int status = 77, cnt = 88;
  uint32_t addr = 99, seq = 66;
  uint8_t addr6[16];
  memset(addr6, 0xEE, sizeof addr6);
  forget();
  // Selector 9 is bad as well, but the null word is tested first, so these calls return 0 without
  // a message.
  EXPECT_EQ(wanboard_connstatus_changed(9, nullptr, &status, &addr), 0);
  EXPECT_EQ(wanboard_is_reconnected(9, nullptr, &status, &addr), 0);
  EXPECT_EQ(wanboard_ipv6_connstatus_changed(9, nullptr, &status, addr6), 0);
  EXPECT_EQ(wanboard_ipv6_is_reconnected(9, nullptr, &status, addr6), 0);
  EXPECT_TRUE(messages().empty()) << "a missing word is not even validated";
  EXPECT_EQ(p().locks(), 0);

  EXPECT_EQ(wanboard_connstatus_changed(9, &seq, &status, &addr), 0);
  EXPECT_EQ(wanboard_is_reconnected(9, &cnt, &status, &addr), 0);
  EXPECT_EQ(wanboard_ipv6_connstatus_changed(9, &seq, &status, addr6), 0);
  EXPECT_EQ(wanboard_ipv6_is_reconnected(9, &cnt, &status, addr6), 0);
  EXPECT_EQ(messages(), (std::vector<std::string>(4, conn_msg(9))));
  EXPECT_EQ(p().locks(), 0);
  EXPECT_EQ(seq, 66u);
  EXPECT_EQ(cnt, 88);
  EXPECT_EQ(status, 77);
  EXPECT_EQ(addr, 99u);
  EXPECT_EQ(addr6[0], 0xEE);
  EXPECT_EQ(image(), before) << "no flag consumed";
}

// Flag set: the expected count is one more than the caller's.
TEST_F(Status, ReconnectionConsumesOnlyItsOwnInterfaceFlag) {
  struct Case {
    uint32_t flag;
    // Worked rows: without a flag, 4 against 4 gives 0. With it, caller 4 expects 5, so a stored 5
    // gives 0 while 4 or 6 gives 1. A flag of 7 still adds only one, and INT_MAX plus one wraps to
    // INT_MIN.
    int32_t stored, caller;
    int result;
  } cases[] = {
      {0, 4, 4, 0}, {0, 5, 4, 1}, {1, 4, 4, 1}, {1, 5, 4, 0}, {1, 6, 4, 1}, {7, 5, 4, 0}, {1, INT_MIN, INT_MAX, 0},
      {0, 0, 3, 1}};
  struct Twin {
    const Side *side;
    size_t own_flag, other_flag;
    int (*query)(int sel, int *cnt);
  } twins[] = {
      {&kIpv4Side, kIpv4Changed, kIpv6Changed,
       [](int sel, int *cnt) { return wanboard_is_reconnected(sel, cnt, nullptr, nullptr); }},
      {&kIpv6Side, kIpv6Changed, kIpv4Changed,
       [](int sel, int *cnt) { return wanboard_ipv6_is_reconnected(sel, cnt, nullptr, nullptr); }},
  };
  for (const Twin &t : twins) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(t.side->name) + " flag " + std::to_string(c.flag) + " stored " +
                   std::to_string(c.stored) + " caller " + std::to_string(c.caller));
      // No reset runs between the rows, so each one plants the count and both flags itself.
      fake::put_be32(t.side->at(3, t.side->connect_cnt), static_cast<uint32_t>(c.stored));
      fake::put_be32(t.own_flag, c.flag);
      fake::put_be32(t.other_flag, 1);
      forget();
      int cnt = c.caller;
      EXPECT_EQ(t.query(3, &cnt), c.result);
      EXPECT_EQ(cnt, c.stored);
      EXPECT_EQ(fake::be32_at(t.own_flag), 0u);
      EXPECT_EQ(fake::be32_at(t.other_flag), 1u) << "the other side's flag stays";
      EXPECT_EQ(p().writerlocks, 1) << "consuming the flag needs the writer lock";
      EXPECT_EQ(p().readerlocks, 0);
    }
  }
}

TEST_F(Status, InterfaceChangeIsSeenByTheFirstQueryOnly) {
  fake::put_be32(kIpv4Changed, 1);  // the IPv4 interface moved, no new connect
  // The stored count is 0 too, so the raised flag alone makes the difference: 0 plus one does not
  // match 0. That query clears the flag, and the next compares 0 with 0.
  int cnt = 0;
  EXPECT_EQ(wanboard_is_reconnected(WANBOARD_SEL_IPV4IFACE, &cnt, nullptr, nullptr), 1);
  EXPECT_EQ(wanboard_is_reconnected(WANBOARD_SEL_IPV4IFACE, &cnt, nullptr, nullptr), 0);
}

TEST_F(Ipv6Status, QueriesDeliverTheIpv6StatusAndAddress) {
  uint8_t address[16];
  for (int i = 0; i < 16; ++i) address[i] = static_cast<uint8_t>(0x20 + i);
  memcpy(fake::at(ipv6_at(7, FIELD(ipv6conn, addrinfo.address))), address, 16);
  fake::put_be32(kTv, 7);
  p().uptime = 10;
  EXPECT_EQ(wanboard_set_ipv6_connstatus(7, 5), 0);
  uint32_t seq = 0;
  int status = 0, cnt = 0;
  uint8_t out[16] = {}, out2[16] = {};
  EXPECT_EQ(wanboard_ipv6_connstatus_changed(WANBOARD_SEL_TV, &seq, &status, out), 1);
  EXPECT_EQ(seq, 0x07000001u);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(memcmp(out, address, 16), 0);
  status = -1;
  EXPECT_EQ(wanboard_ipv6_is_reconnected(WANBOARD_SEL_TV, &cnt, &status, out2), 1);
  EXPECT_EQ(cnt, 1);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(memcmp(out2, address, 16), 0);
  // The IPv4 machine of the connection is untouched.
  EXPECT_EQ(wanboard_get_connstatus(7), 0);
  EXPECT_EQ(wanboard_get_connect_cnt(7), 0);
  EXPECT_EQ(fake::be32_at(conn_at(7, FIELD(conn, change_seq))), 0u);
}

TEST_F(Status, InternetUsableReadsBothMachinesOfTheActiveConnection) {
  struct Case {
    // Usable means that either machine stands at 5, or at 3 or 4 while stay_always_online is 0. So
    // 4/0 is usable with that field at 0 and not with it at 1, while 1/5 is usable even with it at
    // 1.
    int ipv4, ipv6, stay_always_online, usable;
  } cases[] = {{4, 0, 0, 1}, {4, 0, 1, 0}, {1, 5, 1, 1}, {2, 2, 0, 0},  {5, 0, 1, 1},
               {0, 3, 0, 1}, {0, 4, 1, 0}, {3, 5, 1, 1}, {9, -1, 0, 0}, {0, 0, 0, 0}};
  fake::put_be32(kActive, 4);
  for (const Case &c : cases) {
    fake::put_be32(conn_at(4, FIELD(conn, connstatus)), static_cast<uint32_t>(c.ipv4));
    fake::put_be32(ipv6_at(4, FIELD(ipv6conn, ipv6_connstatus)), static_cast<uint32_t>(c.ipv6));
    fake::put_be32(conn_at(4, FIELD(conn, stay_always_online)), static_cast<uint32_t>(c.stay_always_online));
    forget();
    EXPECT_EQ(wanboard_internet_usable(), c.usable) << c.ipv4 << "/" << c.ipv6 << "/" << c.stay_always_online;
    EXPECT_EQ(p().readerlocks, 1);
  }
  // Only the active connection counts, and a foreign value there is no connection.
  fake::put_be32(conn_at(0, FIELD(conn, connstatus)), 5);
  fake::put_be32(conn_at(4, FIELD(conn, connstatus)), 1);
  fake::put_be32(ipv6_at(4, FIELD(ipv6conn, ipv6_connstatus)), 1);
  EXPECT_EQ(wanboard_internet_usable(), 0);
  // 9 is one past the last connection and 0xFFFFFFFF reads as -1. Connection 0 stands at 5, so the
  // result 0 also shows that a bad number does not fall back to it, as a selector below -10 does.
  for (uint32_t active : {9u, 0xFFFFFFFFu}) {
    fake::put_be32(kActive, active);
    EXPECT_EQ(wanboard_internet_usable(), 0) << active;
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(Status, StatusTexts) {
  struct Case {
    int status;
    const char *text;
  } cases[] = {{0, "disabled"},  {1, "no sync"}, {2, "autodetect"}, {3, "disconnected"}, {4, "connecting"},
               {5, "connected"}, {6, "????"},    {-1, "????"},      {INT_MIN, "????"},   {INT_MAX, "????"}};
  wanboard_exit();
  const int calls = p().calls();
  for (const Case &c : cases) EXPECT_STREQ(lnkd_connstatus2str(c.status), c.text) << c.status;
  EXPECT_EQ(p().calls(), calls) << "needs neither the region nor the lock";
}

TEST_F(Ipv6Status, DualStackReadsConnectionZeroOnly) {
  fake::put_be32(header_at(FIELD(header, ipv4iface)), 3);  // roles point elsewhere: still connection 0
  fake::put_be32(header_at(FIELD(header, ipv6iface)), 3);
  // The ipv4actmode values that count as dual stack. The loop runs from -2 to 13, past both ends
  // of the list.
  const int dual[] = {0, 2, 7, 8, 9, 11};
  for (int ipv6mode : {1, -1, 0}) {
    for (int actmode = -2; actmode <= 13; ++actmode) {
      fake::put_be32(ipv6_at(0, FIELD(ipv6conn, ipv6mode)), static_cast<uint32_t>(ipv6mode));
      fake::put_be32(ipv6_at(0, FIELD(ipv6conn, ipv4actmode)), static_cast<uint32_t>(actmode));
      forget();
      const bool in_list = std::find(std::begin(dual), std::end(dual), actmode) != std::end(dual);
      EXPECT_EQ(wanboard_is_dualstack_mode(), ipv6mode != 0 && in_list ? 1 : 0) << ipv6mode << "/" << actmode;
      // Two sections even when ipv6mode is 0: the first value does not cut the second read short.
      EXPECT_EQ(p().readerlocks, 2) << "both modes are read, each in its own section";
    }
  }
}

}  // namespace
