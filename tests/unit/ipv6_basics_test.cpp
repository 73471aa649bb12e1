/*
 * Tests the 32-bit values, the gateway MAC and the address block in a connection's IPv6 record.
 * Setters run against a fake region, and the tests then check the result twice: as raw big-endian
 * bytes through fake::at and image(), and through the getters. The platform behind p() is
 * scripted: its uptime and writer-unlock result are planted, and it counts locks and uptime
 * readings. forget() drops the counts and messages gathered so far but keeps the planted values,
 * so it belongs after the setup calls and before the call being judged.
 */
#include <cstring>
#include <string>

#include "fake_region_test.h"
#include "region_at.h"

namespace {

// Region offset of the header field behind WANBOARD_SEL_VOIP; the connection number stored here
// decides which record that selector reads.
constexpr size_t kVoip = header_at(FIELD(header, voip_connection));
// A lifetime of all ones does not count down: the address getter hands it back unchanged at
// whatever uptime.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

using Ipv6Basics = FakeRegionTest;

// One row per 32-bit value, so that the same checks run over every setter and getter pair; offset
// counts from the start of the IPv6 record.
struct Value {
  const char *name;
  int (*set)(int, int32_t);
  int (*get)(int);  // nullptr: read back another way
  size_t offset;
};
// The ipv6_mtu row has no getter because wanboard_get_ipv6_mtu delivers through an output pointer
// and does not fit the signature.
const Value kValues[] = {
    {"ipv6mode", wanboard_set_ipv6mode, wanboard_get_ipv6mode, FIELD(ipv6conn, ipv6mode)},
    {"ipv6actmode", wanboard_set_ipv6actmode, wanboard_get_ipv6actmode, FIELD(ipv6conn, ipv6actmode)},
    {"ipv4mode", wanboard_set_ipv4mode, wanboard_get_ipv4mode, FIELD(ipv6conn, ipv4mode)},
    {"ipv4actmode", wanboard_set_ipv4actmode, wanboard_get_ipv4actmode, FIELD(ipv6conn, ipv4actmode)},
    {"ipv6_conn_prop", wanboard_set_ipv6_conn_prop, wanboard_get_ipv6_conn_prop, FIELD(ipv6conn, ipv6_conn_prop)},
    {"ipv6_addr_learned", wanboard_set_ipv6_addr_learned, wanboard_get_ipv6_addr_learned,
     FIELD(ipv6conn, ipv6_addr_learned)},
    {"ipv6_mtu", wanboard_set_ipv6_mtu, nullptr, FIELD(ipv6conn, ipv6_mtu)},
    {"pppoeservice_ipv6_connstatus", wanboard_set_pppoeservice_ipv6_connstatus,
     wanboard_get_pppoeservice_ipv6_connstatus, FIELD(ipv6conn, pppoeservice_ipv6_connstatus)},
};

// Each value lands in its own four bytes of the selected record and nowhere
// else; distinct values per field show a swapped row.
TEST_F(Ipv6Basics, ValuesAreStoredInTheirFieldAndReadThroughSelectors) {
  // Points the VoIP role at connection 3, so the number and the selector must reach the same
  // record.
  fake::put_be32(kVoip, 3);
  // A nonzero unlock result shows that setters pass on what the writer unlock returned; a fixed 0
  // would fail.
  p().writerunlock_result = 6;
  int32_t value = 0x11223344;
  for (const Value &v : kValues) {
    SCOPED_TRACE(v.name);
    auto expected = image();
    const uint32_t raw = static_cast<uint32_t>(value);
    // Patches the old image by hand, high byte first: 0x11223344 becomes 11 22 33 44. Comparing
    // the whole region afterwards also catches a stray write.
    for (int i = 0; i < 4; ++i)
      expected[ipv6_at(3, v.offset) + static_cast<size_t>(i)] = static_cast<uint8_t>(raw >> (24 - 8 * i));
    EXPECT_EQ(v.set(3, value), 6);
    EXPECT_TRUE(image() == expected);
    if (v.get != nullptr) {
      EXPECT_EQ(v.get(3), value);
      EXPECT_EQ(v.get(WANBOARD_SEL_VOIP), value);
      // Only record 3 is written, so a 0 here shows that this selector was resolved to another
      // record.
      EXPECT_EQ(v.get(-11), 0) << "connection 0";
    } else {
      int32_t mtu = 0;
      wanboard_get_ipv6_mtu(WANBOARD_SEL_VOIP, &mtu);
      EXPECT_EQ(mtu, value);
    }
    // This flips every bit: 0x11223344 becomes 0xEEDDCCBB and then turns back, so neighbouring
    // rows never hold the same value.
    value = -value - 1;  // alternate signs and values
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(Ipv6Basics, BadNumbersAreReportedAndChangeNothing) {
  // Connection 0 holds 5 in each field, so a getter that fell back to it on a bad number would
  // return 5 instead of 0.
  for (const Value &v : kValues) fake::put_be32(ipv6_at(0, v.offset), 5);
  const auto before = image();
  for (const Value &v : kValues) {
    SCOPED_TRACE(v.name);
    forget();
    EXPECT_EQ(v.set(-1, 1), 0) << "setters take no selectors";
    EXPECT_EQ(v.set(9, 1), 0);
    std::vector<std::string> expected{conn_msg(-1), conn_msg(9)};
    if (v.get != nullptr) {
      EXPECT_EQ(v.get(12), 0);
      expected.push_back(conn_msg(12));
    }
    EXPECT_EQ(messages(), expected);
    EXPECT_EQ(p().locks(), 0);
  }
  EXPECT_EQ(image(), before);
}

// The output pointer is tested before the number: 99 with a null pointer gives no message, while
// 99 with a real pointer is reported and leaves the output at -5.
TEST_F(Ipv6Basics, MtuOutputIsRequiredButItsAbsenceIsSilent) {
  wanboard_set_ipv6_mtu(2, 1280);
  forget();
  wanboard_get_ipv6_mtu(99, nullptr);
  wanboard_get_ipv6_mtu(2, nullptr);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(p().locks(), 0);
  int32_t mtu = -5;
  wanboard_get_ipv6_mtu(99, &mtu);
  EXPECT_EQ(mtu, -5);
  EXPECT_EQ(messages(), one(conn_msg(99)));
  wanboard_get_ipv6_mtu(2, &mtu);
  EXPECT_EQ(mtu, 1280);
}

TEST_F(Ipv6Basics, GatewayMacIsCopiedAndNullClearsIt) {
  const uint8_t mac[6] = {0x00, 0x1A, 0x4F, 0xFE, 0x80, 0x01};
  p().writerunlock_result = 3;
  EXPECT_EQ(wanboard_set_ipv6_gw_macaddr(8, mac), 3);
  EXPECT_EQ(memcmp(fake::at(ipv6_at(8, FIELD(ipv6conn, ipv6_gw_macaddr))), mac, 6), 0);
  // The seventh byte is a guard that shows a copy running past the six bytes of the MAC.
  uint8_t out[7];
  memset(out, 0x55, sizeof out);
  EXPECT_EQ(wanboard_get_ipv6_gw_macaddr(8, out), 0);
  EXPECT_EQ(memcmp(out, mac, 6), 0);
  EXPECT_EQ(out[6], 0x55) << "exactly six bytes";

  EXPECT_EQ(wanboard_set_ipv6_gw_macaddr(8, nullptr), 3);
  EXPECT_EQ(wanboard_get_ipv6_gw_macaddr(8, out), 0);
  const uint8_t zeros[6] = {};
  EXPECT_EQ(memcmp(out, zeros, 6), 0);

  forget();
  memset(out, 0x55, sizeof out);
  // The getter signals a bad number with -1 and the setter with 0, which differs from the planted
  // unlock result 3.
  EXPECT_EQ(wanboard_get_ipv6_gw_macaddr(9, out), -1);
  EXPECT_EQ(wanboard_set_ipv6_gw_macaddr(9, mac), 0);
  EXPECT_EQ(out[0], 0x55);
  EXPECT_EQ(messages(), (std::vector<std::string>{conn_msg(9), conn_msg(9)}));
  EXPECT_EQ(p().locks(), 0);
}

struct AddrInfo {
  uint8_t address[16];
  int32_t prefix_len;
  uint32_t lifetime1, lifetime2;
};

// Every output starts as 0x77 bytes, so one the getter leaves alone reads 0x77777777; the
// bad-number test relies on that.
AddrInfo read_addrinfo(int sel) {
  AddrInfo a;
  memset(&a, 0x77, sizeof a);
  wanboard_get_ipv6_addrinfo(sel, a.address, &a.prefix_len, &a.lifetime1, &a.lifetime2);
  return a;
}

const uint8_t kAddress[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};

TEST_F(Ipv6Basics, AddressInformationIsStampedAndLeavesTheSecondValueAlone) {
  // This setter has no arguments for the second address and value, so their 20 bytes (16 + 4) are
  // marked and must survive the call.
  memset(fake::at(ipv6_at(1, FIELD(ipv6conn, addrinfo.second_address))), 0xAA,
         FIELD(ipv6_addrinfo, lifetime1) - FIELD(ipv6_addrinfo, second_address));  // second_address, second_value
  p().uptime = 100;
  p().writerunlock_result = 8;
  EXPECT_EQ(wanboard_set_ipv6_addrinfo(1, kAddress, 64, 300, 600), 8);
  EXPECT_EQ(fake::be32_at(ipv6_at(1, FIELD(ipv6conn, addrinfo.uptime))), 100u);
  EXPECT_EQ(memcmp(fake::at(ipv6_at(1, FIELD(ipv6conn, addrinfo.address))), kAddress, 16), 0);
  EXPECT_EQ(fake::be32_at(ipv6_at(1, FIELD(ipv6conn, addrinfo.prefix_len))), 64u);
  EXPECT_EQ(fake::be32_at(ipv6_at(1, FIELD(ipv6conn, addrinfo.lifetime1))), 300u);
  EXPECT_EQ(fake::be32_at(ipv6_at(1, FIELD(ipv6conn, addrinfo.lifetime2))), 600u);
  const std::vector<uint8_t> untouched(20, 0xAA);
  EXPECT_EQ(std::vector<uint8_t>(fake::at(ipv6_at(1, FIELD(ipv6conn, addrinfo.second_address))),
                                 fake::at(ipv6_at(1, FIELD(ipv6conn, addrinfo.lifetime1)))),
            untouched);

  const AddrInfo a = read_addrinfo(1);
  EXPECT_EQ(memcmp(a.address, kAddress, 16), 0);
  EXPECT_EQ(a.prefix_len, 64);
}

// Remaining lifetimes: set at `stamp`, read at `now`.
TEST_F(Ipv6Basics, RemainingLifetimesShrinkToZeroAndInfiniteStays) {
  // What remains is the lifetime less (now - stamp) in unsigned 32-bit arithmetic, with 0 as the
  // floor. Stamped at 100 with lifetime 300 and read at 250, 150 have passed and 150 remain.
  // Across the wrap, 0x50 - 0xFFFFFF00 is 0x150, so 0x200 leaves 0xB0 and 0x100 leaves 0. A zero
  // stamp makes a finite lifetime read 0.
  struct Case {
    uint32_t stamp, lifetime1, lifetime2, now;
    uint32_t remaining1, remaining2;
  } cases[] = {
      {100, 300, 600, 100, 300, 600},
      {100, 300, 600, 250, 150, 450},
      {100, 300, 600, 400, 0, 300},
      {100, 300, 600, 700, 0, 0},
      {100, 300, 600, 100 + 0x80000000u, 0, 0},        // long used up stays 0
      {100, kInfinite, 0, 0xFFFFFFF0u, kInfinite, 0},  // infinite kept, 0 is 0 at once
      {0, kInfinite, 300, 0, kInfinite, 0},            // stamp 0: never set
      {0, 500, 300, 200, 0, 0},
      {0xFFFFFF00u, 0x200, 0x100, 0x50, 0xB0, 0},  // the uptime wrapped in between
      {500, 300, kInfinite - 1, 400, 0, 98},       // read before the stamp: 2^32 - 100 elapsed
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("stamp " + std::to_string(c.stamp) + " now " + std::to_string(c.now));
    p().uptime = c.stamp;
    wanboard_set_ipv6_addrinfo(6, kAddress, 56, c.lifetime1, c.lifetime2);
    p().uptime = c.now;
    const AddrInfo a = read_addrinfo(6);
    EXPECT_EQ(a.lifetime1, c.remaining1);
    EXPECT_EQ(a.lifetime2, c.remaining2);
  }
}

TEST_F(Ipv6Basics, ClearedAddressInformationKeepsTheAddressOnly) {
  p().uptime = 10;
  // An infinite lifetime is reported even with stamp 0, so reading 0 after the clear needs the
  // stored lifetime itself to be zeroed, not just the stamp.
  wanboard_set_ipv6_addrinfo(2, kAddress, 48, kInfinite, 100);
  p().writerunlock_result = 4;
  EXPECT_EQ(wanboard_clr_ipv6_addrinfo(2), 4);
  const AddrInfo a = read_addrinfo(2);
  EXPECT_EQ(memcmp(a.address, kAddress, 16), 0);
  EXPECT_EQ(a.prefix_len, 0);
  EXPECT_EQ(a.lifetime1, 0u) << "even an infinite lifetime is gone";
  EXPECT_EQ(a.lifetime2, 0u);
  EXPECT_EQ(fake::be32_at(ipv6_at(2, FIELD(ipv6conn, addrinfo.uptime))), 0u);
}

TEST_F(Ipv6Basics, FreshRecordReportsNothingSet) {
  const AddrInfo a = read_addrinfo(WANBOARD_SEL_IPV6IFACE);
  const AddrInfo zero{};
  // Comparing whole structs works because the fields (16 + 4 + 4 + 4 bytes) leave no padding.
  EXPECT_EQ(memcmp(&a, &zero, sizeof a), 0);
}

TEST_F(Ipv6Basics, AddressInformationWithABadNumberOrNoOutputs) {
  const auto before = image();
  EXPECT_EQ(wanboard_set_ipv6_addrinfo(9, kAddress, 64, 1, 1), 0);
  EXPECT_EQ(wanboard_clr_ipv6_addrinfo(-1), 0);
  const AddrInfo a = read_addrinfo(9);
  EXPECT_EQ(a.prefix_len, 0x77777777) << "nothing written";
  EXPECT_EQ(a.address[0], 0x77);
  EXPECT_EQ(a.lifetime2, 0x77777777u);
  EXPECT_EQ(messages(), (std::vector<std::string>{conn_msg(9), conn_msg(-1), conn_msg(9)}));
  EXPECT_EQ(p().locks(), 0);
  // Three calls but two readings: the clear stores stamp 0 and needs no time.
  EXPECT_EQ(p().uptime_calls, 2) << "the setter and the getter read the uptime before the number";
  EXPECT_EQ(image(), before);

  // The address is required: NULL is refused before any lock, with the bad
  // result 0 and no message, and the stored address stays.
  wanboard_set_ipv6_addrinfo(4, kAddress, 64, 1, 1);
  p().writerunlock_result = 5;
  forget();
  const auto set = image();
  EXPECT_EQ(wanboard_set_ipv6_addrinfo(4, nullptr, 48, 2, 2), 0);
  EXPECT_EQ(p().locks(), 0);
  EXPECT_EQ(messages(), std::vector<std::string>{});
  EXPECT_EQ(image(), set);
  int32_t prefix_len = 0;
  // Each output is optional and skipped when null, including all of them at once.
  wanboard_get_ipv6_addrinfo(4, nullptr, &prefix_len, nullptr, nullptr);
  EXPECT_EQ(prefix_len, 64);
  wanboard_get_ipv6_addrinfo(4, nullptr, nullptr, nullptr, nullptr);
}

// The stamped getter hands out the stored stamp and lifetimes, the same at
// every uptime (a reader of a region from another device counts from its
// own newest stamp), without reading the uptime; the cleared block reads as
// stamp 0; a bad selector writes nothing.
TEST_F(Ipv6Basics, StampedAddressInformationIsWhatWasStored) {
  p().uptime = 100;
  wanboard_set_ipv6_addrinfo(3, kAddress, 64, 300, kInfinite);
  wanboard_set_ipv6_addrinfo(4, kAddress, 64, 7, 8);  // a neighbour that must not show
  // The uptimes lie at the stamp, just before the first lifetime ends, after both finite spans and
  // near the wrap. A getter that counted down would give 1 instead of 300 at 399.
  for (uint32_t now : {100u, 399u, 700u, 0xFFFFFF00u}) {
    SCOPED_TRACE("uptime " + std::to_string(now));
    p().uptime = now;
    p().uptime_calls = 0;
    uint32_t stamp = 1, l1 = 1, l2 = 1;
    EXPECT_EQ(wanboard_get_ipv6_addrinfo_stamped(3, &stamp, &l1, &l2), 0);
    EXPECT_EQ(stamp, 100u);
    EXPECT_EQ(l1, 300u);
    EXPECT_EQ(l2, kInfinite);
    EXPECT_EQ(p().uptime_calls, 0);
  }
  uint32_t l2 = 0;
  EXPECT_EQ(wanboard_get_ipv6_addrinfo_stamped(3, nullptr, nullptr, &l2), 0) << "NULL outputs are skipped";
  EXPECT_EQ(l2, kInfinite);

  wanboard_clr_ipv6_addrinfo(3);
  uint32_t stamp = 1, l1 = 1;
  l2 = 1;
  EXPECT_EQ(wanboard_get_ipv6_addrinfo_stamped(3, &stamp, &l1, &l2), 0);
  EXPECT_EQ(stamp, 0u);
  EXPECT_EQ(l1, 0u);
  EXPECT_EQ(l2, 0u);

  forget();
  const auto before = image();
  stamp = l1 = l2 = 0x77777777u;
  EXPECT_EQ(wanboard_get_ipv6_addrinfo_stamped(9, &stamp, &l1, &l2), -1);
  EXPECT_EQ(stamp, 0x77777777u);
  EXPECT_EQ(l1, 0x77777777u);
  EXPECT_EQ(l2, 0x77777777u);
  EXPECT_EQ(messages(), one(conn_msg(9)));
  EXPECT_EQ(p().locks(), 0);
  EXPECT_EQ(image(), before);
}

}  // namespace
