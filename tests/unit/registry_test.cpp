/*
 * Exercises the wanboard setters, getters and lookups against a fake shared region. Values usually
 * go in through the public call and are checked twice, once as raw bytes at their offset and once
 * through the getter, so a wrong offset or byte order cannot cancel itself out. Lookup tests plant
 * bytes directly, which also reaches states the setters refuse. Lock counts and logged messages
 * are checked alongside; forget() must come before such a check so that earlier calls are not
 * counted.
 */
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_region_test.h"
#include "region_at.h"

namespace {

using Registry = FakeRegionTest;

// Offsets inside one connection record; add conn_at(n) to reach the field of connection n.
constexpr size_t kConnName = FIELD(conn, name), kConnSgName = FIELD(conn, sg_name);

// Writes past the setters, so no cut, lock or changed flag is involved. The terminator is copied
// too, but bytes behind it keep their old content, and nothing checks the length: the text must
// fit its field.
void put_text(size_t offset, const std::string &s) { memcpy(fake::at(offset), s.c_str(), s.size() + 1); }

// One table row ties a setter and getter to the place where their number must land, so a single
// loop can test many fields alike.
struct NumberField {
  const char *name;
  int (*set)(int);
  int (*get)(void);
  // Position in the whole region, not within its struct; the tests read four big-endian bytes
  // there.
  size_t offset;
};

// Rows added here must accept 1 to 8 and refuse 9, -1 and INT_MIN, because the tests below run
// those numbers through the whole table.
const NumberField kRoles[] = {
    {"voip", wanboard_set_voip_connection, wanboard_get_voip_connection, header_at(FIELD(header, voip_connection))},
    {"voip1", wanboard_set_voip1_connection, wanboard_get_voip1_connection, header_at(FIELD(header, voip1_connection))},
    {"voip2", wanboard_set_voip2_connection, wanboard_get_voip2_connection, header_at(FIELD(header, voip2_connection))},
    {"tr069", wanboard_set_tr069_connection, wanboard_get_tr069_connection, header_at(FIELD(header, tr069_connection))},
    {"tv", wanboard_set_tv_connection, wanboard_get_tv_connection, header_at(FIELD(header, tv_connection))},
    {"ntp", wanboard_set_ntp_connection, wanboard_get_ntp_connection, header_at(FIELD(header, ntp_connection))},
    {"ipv6iface", wanboard_set_ipv6iface, wanboard_get_ipv6iface, header_at(FIELD(header, ipv6iface))},
    {"ipv4iface", wanboard_set_ipv4iface, wanboard_get_ipv4iface, header_at(FIELD(header, ipv4iface))},
    {"ipseciface", wanboard_set_ipseciface, wanboard_get_ipseciface, header_at(FIELD(header, ipseciface))},
    {"wireguardiface", wanboard_set_wireguardiface, wanboard_get_wireguardiface,
     header_at(FIELD(header, wireguardiface))},
    {"active_internet", wanboard_set_active_internet_connection, wanboard_get_active_internet_connection,
     tail_at(FIELD(tail, active_internet_connection))},
};

TEST_F(Registry, RoleSettersStoreConnectionNumbersBigEndian) {
  // A non-zero unlock result shows that the setters pass it on, and keeps success distinct from
  // the 0 returned for a refused number.
  p().writerunlock_result = 7;
  int n = 0;
  for (const NumberField &f : kRoles) {
    // Eleven rows get 1 to 8 and then 1, 2, 3: voip stores 1, ipv4iface 8, ipseciface 1 again.
    const int conn = 1 + n++ % 8;  // distinct neighbours, so a swapped offset shows
    EXPECT_EQ(f.set(conn), 7) << f.name;
    EXPECT_EQ(fake::be32_at(f.offset), static_cast<uint32_t>(conn)) << f.name;
  }
  // Restarting the count repeats the same sequence. Reading back after all the writes also catches
  // a setter that spilled into a field stored earlier.
  n = 0;
  for (const NumberField &f : kRoles) EXPECT_EQ(f.get(), 1 + n++ % 8) << f.name;
  EXPECT_EQ(wanboard_set_tv_connection(8), 7) << "8 is the last connection";
  EXPECT_TRUE(messages().empty());
}

TEST_F(Registry, RoleSettersRejectBadNumbersWithoutALock) {
  for (const NumberField &f : kRoles) f.set(3);
  // The snapshot follows the seeding with 3, so changes made by those valid calls are already part
  // of it.
  const auto before = image();
  for (const NumberField &f : kRoles)
    for (int bad : {9, -1, INT_MIN}) {
      forget();
      EXPECT_EQ(f.set(bad), 0) << f.name << " " << bad;
      EXPECT_EQ(messages(), one(conn_msg(bad))) << f.name;
      EXPECT_EQ(p().locks(), 0) << f.name;
    }
  EXPECT_EQ(image(), before) << "no field and no changed flag may move";
  for (const NumberField &f : kRoles) EXPECT_EQ(f.get(), 3) << f.name;
}

// Sync groups have a wider range than connections: 15 is accepted here, while a connection role
// stops at 8. A refusal logs the sync-group message instead of the connection one.
TEST_F(Registry, PrimarySyncGroupTakesSyncGroupNumbers) {
  p().writerunlock_result = 4;
  EXPECT_EQ(wanboard_set_primary_syncgroup(15), 4);
  EXPECT_EQ(fake::be32_at(header_at(FIELD(header, primary_syncgroup))), 15u);
  for (int bad : {16, -1}) {
    forget();
    EXPECT_EQ(wanboard_set_primary_syncgroup(bad), 0);
    EXPECT_EQ(messages(), one(sg_msg(bad)));
    EXPECT_EQ(p().locks(), 0);
  }
  EXPECT_EQ(wanboard_get_primary_syncgroup(), 15);
  // The last forget() ran before the -1 attempt, which took no lock, so this one section belongs
  // to the getter.
  EXPECT_EQ(p().readerlocks, 1);
}

// The flag follows a change of value, not the call itself, and the setter does not lower it again.
TEST_F(Registry, InterfaceRoleRaisesItsChangedFlagOnlyWhenItMoves) {
  struct Iface {
    int (*set)(int);
    size_t role, flag, other_flag;
  } ifaces[] = {{wanboard_set_ipv4iface, header_at(FIELD(header, ipv4iface)), tail_at(FIELD(tail, ipv4iface_changed)),
                 tail_at(FIELD(tail, ipv6iface_changed))},
                {wanboard_set_ipv6iface, header_at(FIELD(header, ipv6iface)), tail_at(FIELD(tail, ipv6iface_changed)),
                 tail_at(FIELD(tail, ipv4iface_changed))}};
  for (const Iface &f : ifaces) {
    // Starts each interface from a new region; otherwise the flag raised in the first round would
    // break the other_flag check of the second.
    fake::reset();
    ASSERT_EQ(wanboard_init(), 0);
    // The role is 0 in a new region, so storing 0 is not a move.
    EXPECT_EQ(f.set(0), 0);
    EXPECT_EQ(fake::be32_at(f.flag), 0u) << "storing the same number keeps the flag clear";
    forget();
    f.set(3);
    EXPECT_EQ(p().writerlocks, 1) << "compare and store in one writer section";
    EXPECT_EQ(p().readerlocks, 0);
    EXPECT_EQ(fake::be32_at(f.role), 3u);
    EXPECT_EQ(fake::be32_at(f.flag), 1u);
    EXPECT_EQ(fake::be32_at(f.other_flag), 0u) << "only the own flag";
    fake::put_be32(f.flag, 0);  // consumed by a reconnection query
    f.set(3);
    EXPECT_EQ(fake::be32_at(f.flag), 0u) << "the same number again is no move";
    fake::put_be32(f.flag, 1);
    f.set(3);
    EXPECT_EQ(fake::be32_at(f.flag), 1u) << "and leaves a raised flag raised";
    // 9 is out of range, so the role keeps its 3.
    f.set(9);
    EXPECT_EQ(fake::be32_at(f.role), 3u);
  }
}

// Negative numbers would be refused by the connection roles; here they must come back unchanged,
// which shows that no range check applies.
TEST_F(Registry, SingleValuesAreStoredUncheckedAtTheirOffsets) {
  const NumberField values[] = {
      {"carrier_targetarch", wanboard_set_carrier_targetarch, wanboard_get_carrier_targetarch,
       header_at(FIELD(header, carrier_targetarch))},
      {"token", wanboard_set_token, wanboard_get_token, header_ext_at(FIELD(header_ext, token))},
      {"voip_backup_state", wanboard_set_voip_backup_state, wanboard_get_voip_backup_state,
       header_ext_at(FIELD(header_ext, voip_backup_state))},
      {"pppoefw_active", wanboard_set_pppoefw_active, wanboard_get_pppoefw_active,
       header_ext_at(FIELD(header_ext, pppoefw_active))},
      {"hybrid_afb", wanboard_set_hybrid_advanced_failure_backup_active,
       wanboard_get_hybrid_advanced_failure_backup_active, tail_at(FIELD(tail, hybrid_advanced_failure_backup_active))},
      {"hybrid_enabled", wanboard_set_hybrid_enabled, wanboard_get_hybrid_enabled,
       tail_at(FIELD(tail, hybrid_enabled))},
      {"hybrid_fallback_mode", wanboard_set_hybrid_fallback_mode, wanboard_get_hybrid_fallback_mode,
       tail_at(FIELD(tail, hybrid_fallback_mode))},
  };
  p().writerunlock_result = 9;
  // The seven rows receive -5 down to -11, a different number for each, so swapped offsets show.
  int v = -5;
  for (const NumberField &f : values) EXPECT_EQ(f.set(v--), 9) << f.name;
  v = -5;
  for (const NumberField &f : values) {
    EXPECT_EQ(fake::be32_at(f.offset), static_cast<uint32_t>(v)) << f.name;
    // The decrement belongs in this second check, so that the stored bytes and the getter are
    // compared with the same number. For -5 the bytes read as 0xFFFFFFFB.
    EXPECT_EQ(f.get(), v--) << f.name;
  }
  EXPECT_EQ(wanboard_set_token(INT_MIN), 9);
  // INT_MIN is 0x80000000, so its high byte comes first in the region; in little-endian order this
  // byte would be 0.
  EXPECT_EQ(fake::at(header_ext_at(FIELD(header_ext, token)))[0], 0x80) << "big-endian";
  EXPECT_EQ(wanboard_get_token(), INT_MIN);
  EXPECT_TRUE(messages().empty());
}

struct TextField {
  const char *name;
  int (*set)(const char *);
  int (*get)(char *, unsigned);
  size_t offset;
};

const TextField kTexts[] = {
    {"wandmanager_name", wanboard_set_wandmanager_name, wanboard_get_wandmanager_name,
     header_at(FIELD(header, wandmanager_name))},
    {"wandmanager_stateinfo", wanboard_set_wandmanager_stateinfo, wanboard_get_wandmanager_stateinfo,
     header_at(FIELD(header, wandmanager_stateinfo))},
    {"active_provider", wanboard_set_active_provider, wanboard_get_active_provider,
     header_ext_at(FIELD(header_ext, active_provider))},
};

// 200 characters are cut to 127, leaving room for the terminator in a 128-byte field.
TEST_F(Registry, TextSettersCutAt127AndReturnTheirOwnResults) {
  p().writerunlock_result = 7;
  const std::string long_text(200, 'w');
  EXPECT_EQ(wanboard_set_wandmanager_name(long_text.c_str()), 0) << "returns 0, not the unlock";
  EXPECT_EQ(wanboard_set_wandmanager_stateinfo(long_text.c_str()), 0);
  EXPECT_EQ(wanboard_set_active_provider(long_text.c_str()), 7) << "returns the unlock";
  for (const TextField &f : kTexts) {
    EXPECT_EQ(std::string(reinterpret_cast<char *>(fake::at(f.offset))), long_text.substr(0, 127)) << f.name;
    char buf[500];
    EXPECT_EQ(f.get(buf, sizeof buf), 0) << f.name;
    EXPECT_EQ(std::string(buf), long_text.substr(0, 127)) << f.name;
    // The size counts the terminator: 8 bytes give seven characters, and a shortened copy still
    // returns 0.
    EXPECT_EQ(f.get(buf, 8), 0);
    EXPECT_STREQ(buf, "wwwwwww");
  }
  EXPECT_EQ(p().writerlocks, 3);
}

// A size below 2 has no room for a character plus terminator. The getter returns -1 and leaves the
// buffer as it was, so callers must not read it after a failure. Size 2 is the smallest accepted.
TEST_F(Registry, TextGettersRefuseTinySizesWithoutALock) {
  for (const TextField &f : kTexts) {
    f.set("text");
    forget();
    for (unsigned size : {0u, 1u}) {
      char buf[4] = {'z', 'z', 'z', 'z'};
      EXPECT_EQ(f.get(buf, size), -1) << f.name;
      EXPECT_EQ(buf[0], 'z') << f.name;
    }
    EXPECT_EQ(p().locks(), 0);
    EXPECT_TRUE(messages().empty());
    char buf[2];
    EXPECT_EQ(f.get(buf, 2), 0);
    EXPECT_STREQ(buf, "t");
  }
}

// With 'a' running straight into 'b', an unbounded read would return both. The result has 127
// characters, not 128, because the copy out is cut like a stored text.
TEST_F(Registry, UnterminatedTextIsNotReadPastItsField) {
  memset(fake::at(header_at(FIELD(header, wandmanager_name))), 'a', 128);       // no terminator in the name
  memset(fake::at(header_at(FIELD(header, wandmanager_stateinfo))), 'b', 128);  // the next field begins right behind it
  char buf[300];
  EXPECT_EQ(wanboard_get_wandmanager_name(buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), std::string(127, 'a'));
}

TEST_F(Registry, PppoeForwardingConfigIsOneGroup) {
  p().writerunlock_result = 5;
  // The negative arguments show the widths: -2 fills 32 bits as 0xFFFFFFFE and -3 fills 16 bits as
  // 0xFFFD. All four values go in under one writer lock, so a reader cannot see half an update.
  EXPECT_EQ(wanboard_set_pppoefw_config(0x01020304, -2, 0x0506, -3), 5);
  EXPECT_EQ(fake::be32_at(header_ext_at(FIELD(header_ext, pppoefw_config.word1))), 0x01020304u);
  EXPECT_EQ(fake::be32_at(header_ext_at(FIELD(header_ext, pppoefw_config.word2))), 0xFFFFFFFEu);
  EXPECT_EQ(fake::be16_at(header_ext_at(FIELD(header_ext, pppoefw_config.half1))), 0x0506u);
  EXPECT_EQ(fake::be16_at(header_ext_at(FIELD(header_ext, pppoefw_config.half2))), 0xFFFDu);
  EXPECT_EQ(p().writerlocks, 1);

  int32_t w1 = 0, w2 = 0;
  int16_t h1 = 0, h2 = 0;
  wanboard_get_pppoefw_config(&w1, &w2, &h1, &h2);
  EXPECT_EQ(w1, 0x01020304);
  EXPECT_EQ(w2, -2);
  EXPECT_EQ(h1, 0x0506);
  EXPECT_EQ(h2, -3);
  w2 = 99;
  // Outputs passed as null are skipped, but the reader lock is still taken, hence two sections in
  // total.
  wanboard_get_pppoefw_config(nullptr, nullptr, nullptr, &h2);
  EXPECT_EQ(h2, -3);
  EXPECT_EQ(p().readerlocks, 2);
}

TEST_F(Registry, IpBridgeNameIsCutTo15AndZeroPadded) {
  // Old non-zero bytes make the padding visible: without it, 'x' would remain behind "abc".
  memset(fake::at(header_ext_at(FIELD(header_ext, ipbridge_config.ifname))), 'x', 16);
  p().writerunlock_result = 3;
  EXPECT_EQ(wanboard_set_ipbridge_config("abc", 0x11223344, 7, -8), 3);
  EXPECT_EQ(
      memcmp(fake::at(header_ext_at(FIELD(header_ext, ipbridge_config.ifname))), "abc\0\0\0\0\0\0\0\0\0\0\0\0\0", 16),
      0)
      << "zero padded";
  EXPECT_EQ(fake::be32_at(header_ext_at(FIELD(header_ext, ipbridge_config.word))), 0x11223344u);
  EXPECT_EQ(fake::be16_at(header_ext_at(FIELD(header_ext, ipbridge_config.half1))), 7u);
  EXPECT_EQ(fake::be16_at(header_ext_at(FIELD(header_ext, ipbridge_config.half2))), 0xFFF8u);

  wanboard_set_ipbridge_config("abcdefghijklmnopqrst", 1, 2, 3);
  // Twenty letters were passed; fifteen remain, and the sixteenth byte compared is the terminator.
  EXPECT_EQ(memcmp(fake::at(header_ext_at(FIELD(header_ext, ipbridge_config.ifname))), "abcdefghijklmno", 16), 0);

  char name[16];
  int32_t word = 0;
  int16_t h1 = 0, h2 = 0;
  wanboard_get_ipbridge_config(name, 8, &word, &h1, &h2);
  EXPECT_STREQ(name, "abcdefg");
  EXPECT_EQ(word, 1);
  EXPECT_EQ(h1, 2);
  EXPECT_EQ(h2, 3);
  char big[64];
  wanboard_get_ipbridge_config(big, sizeof big, nullptr, nullptr, nullptr);
  EXPECT_STREQ(big, "abcdefghijklmno");

  // A null name is accepted and clears all 16 bytes, leaving nothing of the previous name.
  wanboard_set_ipbridge_config(nullptr, 0, 0, 0);
  EXPECT_EQ(
      memcmp(fake::at(header_ext_at(FIELD(header_ext, ipbridge_config.ifname))), std::string(16, '\0').data(), 16), 0);
  // A null buffer of size 0 skips the name, yet the numbers are still delivered.
  wanboard_get_ipbridge_config(nullptr, 0, &word, nullptr, nullptr);
  EXPECT_EQ(word, 0);
}

// The caller's 32 bytes would hold more, so the limit of 15 comes from the field and not from the
// buffer.
TEST_F(Registry, IpBridgeNameWithoutTerminatorIsCut) {
  memset(fake::at(header_ext_at(FIELD(header_ext, ipbridge_config.ifname))), 'q', 16);
  char name[32];
  wanboard_get_ipbridge_config(name, sizeof name, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(name), std::string(15, 'q'));
}

// Numbers from 0 up come back as they are, even 42, so callers must check the range themselves.
// Negative selectors read a role: -10 finds the 4 in voip2_connection. INT_MIN gives 0 without a
// message.
TEST_F(Registry, GetConnectionResolvesSelectorsWithoutChecks) {
  fake::put_be32(header_at(FIELD(header, ipv4iface)), 6);
  fake::put_be32(header_at(FIELD(header, voip2_connection)), 4);
  struct Case {
    int sel, expected;
  } cases[] = {{42, 42}, {0, 0}, {8, 8}, {-6, 6}, {-10, 4}, {-1, 0}, {-11, 0}, {INT_MIN, 0}};
  for (const Case &c : cases) EXPECT_EQ(wanboard_get_connection(c.sel), c.expected) << c.sel;
  EXPECT_TRUE(messages().empty());
}

// The two lookups are not interchangeable: one compares exactly and misses with -9, the other
// ignores case and misses with -1. Code testing for one miss value would take the other for
// something else.
TEST_F(Registry, NameLookupsDifferInCaseAndInTheirMissResult) {
  // In a new region every name is empty.
  EXPECT_EQ(wanboard_get_connection_for_name(""), 0);
  EXPECT_EQ(wanboard_get_nr_by_name(""), 0);

  for (int n = 0; n < 9; ++n) put_text(conn_at(n) + kConnName, "conn" + std::to_string(n));
  // Connections 6 and 7 differ just in case, so the exact lookup must pass over 6 while the other
  // stops there.
  put_text(conn_at(6) + kConnName, "Internet");
  put_text(conn_at(7) + kConnName, "internet");
  EXPECT_EQ(wanboard_get_connection_for_name("internet"), 7) << "case-sensitive";
  EXPECT_EQ(wanboard_get_nr_by_name("INTERNET"), 6) << "ignores case, first match";
  EXPECT_EQ(wanboard_get_connection_for_name("INTERNET"), -9);
  EXPECT_EQ(wanboard_get_connection_for_name("conn"), -9) << "a prefix is no match";
  EXPECT_EQ(wanboard_get_connection_for_name("conn8"), 8);

  forget();
  EXPECT_EQ(wanboard_get_connection_for_name("nowhere"), -9);
  EXPECT_EQ(p().readerlocks, 1) << "one reader section for the whole scan";

  forget();
  EXPECT_EQ(wanboard_get_nr_by_name("nowhere"), -1);
  // The lock is released between connections, so a writer may change names in the middle of this
  // scan. The null name below returns before any lock, which is why the count stays at 9.
  EXPECT_EQ(p().readerlocks, 9) << "one reader section per connection";
  EXPECT_EQ(wanboard_get_nr_by_name(nullptr), -1);
  EXPECT_EQ(p().readerlocks, 9);
}

// A name filling all 128 bytes needs a different key in each lookup: the direct comparison sees
// 128 characters, the one working on a copy sees 127.
TEST_F(Registry, UnterminatedConnectionNameIsComparedWithinItsField) {
  memset(fake::at(conn_at(2) + kConnName), 'n', 128);
  for (int n = 0; n < 9; ++n)
    if (n != 2) put_text(conn_at(n) + kConnName, "other");
  const std::string full(128, 'n');
  EXPECT_EQ(wanboard_get_connection_for_name(full.c_str()), 2) << "128 bytes compared";
  EXPECT_EQ(wanboard_get_nr_by_name(std::string(127, 'n').c_str()), 2) << "the copy out is cut at 127";
}

TEST_F(Registry, SyncGroupOfAConnectionIsTheLowestWithItsName) {
  put_text(sg_at(5), "dsl");
  put_text(sg_at(3), "dsl");
  // The lowest group holds a longer name that begins with "dsl"; a prefix comparison would wrongly
  // return 1 instead of 3.
  put_text(sg_at(1), "dsl2");
  put_text(conn_at(4) + kConnSgName, "dsl");
  EXPECT_EQ(wanboard_get_sg(4), 3);
  fake::put_be32(header_at(FIELD(header, tv_connection)), 4);  // tv role on connection 4
  // A role selector is resolved to its connection first, so this gives the same group as asking
  // for connection 4.
  EXPECT_EQ(wanboard_get_sg(WANBOARD_SEL_TV), 3);
  put_text(conn_at(4) + kConnSgName, "fibre");
  EXPECT_EQ(wanboard_get_sg(4), -1);
  EXPECT_EQ(wanboard_get_sg(0), -1) << "an empty sg_name never matches the empty sync-group names";
  EXPECT_TRUE(messages().empty());
}

TEST_F(Registry, SyncGroupLookupComparesUnterminatedNamesWithinTheirFields) {
  // Sync group 2 and connection 1 both hold 128 'a' without a terminator; the
  // bytes behind the two fields differ, so a comparison that ran past the
  // fields would see no match.
  memset(fake::at(sg_at(2)), 'a', 128);
  fake::put_be32(sg_at(2, FIELD(syncgroup, syncstatus)), 0x01020304);
  memset(fake::at(conn_at(1) + kConnSgName), 'a', 128);
  put_text(conn_at(1, FIELD(conn, dnsdomain)), "domain");
  forget();
  EXPECT_EQ(wanboard_get_sg(1), 2);
  // Reading the connection's name and scanning the groups share one reader section, so both come
  // from the same state.
  EXPECT_EQ(p().readerlocks, 1);
  fake::at(conn_at(1) + kConnSgName)[127] = 'b';
  EXPECT_EQ(wanboard_get_sg(1), -1) << "the last byte of the field still counts";
}

TEST_F(Registry, DetachedProcessTouchesNothing) {
  // Non-zero values are stored while still attached, so a getter that went on reading the region
  // would return 4 below instead of 0.
  wanboard_set_tv_connection(4);
  wanboard_set_pppoefw_config(1, 2, 3, 4);
  wanboard_set_ipbridge_config("br0", 5, 6, 7);
  wanboard_exit();
  forget();
  // Taken after the exit, so the snapshot covers what the calls below do and not what detaching
  // did.
  const auto before = image();
  EXPECT_EQ(wanboard_set_tv_connection(2), 0);
  EXPECT_EQ(wanboard_get_tv_connection(), 0);
  EXPECT_EQ(wanboard_set_ipv4iface(3), 0);
  EXPECT_EQ(wanboard_set_token(3), 0);
  EXPECT_EQ(wanboard_set_active_provider("p"), 0);
  EXPECT_EQ(wanboard_set_pppoefw_config(9, 9, 9, 9), 0);
  EXPECT_EQ(wanboard_set_ipbridge_config("x", 9, 9, 9), 0);
  char buf[8] = "zz";
  EXPECT_EQ(wanboard_get_wandmanager_name(buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "zz");
  int32_t w1 = 11, w2 = 12;
  int16_t h1 = 13, h2 = 14;
  wanboard_get_pppoefw_config(&w1, &w2, &h1, &h2);
  EXPECT_EQ(std::vector<int>({w1, w2, h1, h2}), std::vector<int>({11, 12, 13, 14})) << "outputs left alone";
  wanboard_get_ipbridge_config(buf, sizeof buf, &w1, &h1, &h2);
  EXPECT_STREQ(buf, "zz");
  EXPECT_EQ(w1, 11);
  // While attached, an empty name would match connection 0, whose name is still empty; the miss
  // shows that no record was looked at.
  EXPECT_EQ(wanboard_get_connection_for_name(""), -9);
  EXPECT_EQ(wanboard_get_sg(WANBOARD_SEL_TV), -1);
  EXPECT_EQ(p().locks(), 0);
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(image() == before);
}

TEST_F(Registry, SyncGroupLookupRejectsBadConnections) {
  // 9 is the first number beyond the last connection and can be refused before locking.
  EXPECT_EQ(wanboard_get_sg(9), -1);
  EXPECT_EQ(messages(), one(conn_msg(9)));
  EXPECT_EQ(p().locks(), 0);

  forget();
  fake::put_be32(header_at(FIELD(header, tv_connection)), 1000);  // a role value no setter wrote
  EXPECT_EQ(wanboard_get_sg(WANBOARD_SEL_TV), -1);
  EXPECT_EQ(messages(), one(conn_msg(1000)));
  // The bad number comes out of the region this time, so it is found after a reader lock was
  // taken; the refusal must still release that lock once.
  EXPECT_EQ(p().readerunlocks, 1);
}

}  // namespace
