/*
 * Checks the per-connection values of the shared region: what a setter stores, at which offset and
 * in which byte order, and what the getter gives back. The tests store through the public calls or
 * plant raw bytes through fake::, then compare results, region bytes, messages and lock counts.
 * p() carries the unlock results to hand out and the lock counters. forget() restarts counters and
 * messages but keeps the region and the unlock results, so it goes just before the calls to be
 * counted.
 */
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_region_test.h"
#include "region_at.h"

namespace {

using Params = FakeRegionTest;

constexpr size_t kConnSize = sizeof(wb::wanboard_conn), kIpv6Size = sizeof(wb::wanboard_ipv6conn);
constexpr size_t kVoip = header_at(FIELD(header, voip_connection));

// Reads up to the first NUL, so the field must be terminated; checks of a whole field use an
// explicit length instead.
std::string text_at(size_t offset) { return reinterpret_cast<const char *>(fake::at(offset)); }

// Clears the two records in a copy of the region and compares everything, so one byte cleared too
// many or too few fails the test.
TEST_F(Params, ResetClearsOneConnectionAndItsIpv6RecordOnly) {
  // 7 is odd, so the pattern runs through all 256 byte values before it repeats. One byte in 256
  // is already 0, and a missed or stray clear shows.
  for (size_t i = 0; i < fake::platform::region_size; ++i) p().region[i] = static_cast<uint8_t>(i * 7 + 1);
  std::vector<uint8_t> expected = image();
  memset(expected.data() + conn_at(2), 0, kConnSize);
  memset(expected.data() + ipv6_at(2), 0, kIpv6Size);

  p().writerunlock_result = 6;
  EXPECT_EQ(wanboard_reset_connection(2), 6);
  EXPECT_EQ(p().writerlocks, 1) << "both records in one writer section";
  EXPECT_TRUE(image() == expected) << "neighbours, statistics block and header untouched";

  // Valid numbers run from 0 to 8, so these are the nearest ones outside. The 0 returned here can
  // also be an unlock result; the message tells them apart.
  for (int bad : {9, -1}) {
    forget();
    EXPECT_EQ(wanboard_reset_connection(bad), 0);
    EXPECT_EQ(messages(), one(conn_msg(bad)));
    EXPECT_EQ(p().locks(), 0);
  }
  EXPECT_TRUE(image() == expected);
}

TEST_F(Params, ResetClearsWhatTheSettersStored) {
  wanboard_set_name(2, "wan");
  wanboard_set_ipaddresses(2, 1, 2, 3, 4, 5, 6, 7, 8);
  wanboard_set_name(3, "neighbour");
  wanboard_reset_connection(2);
  char buf[16] = "x";
  EXPECT_EQ(wanboard_get_name(2, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(wanboard_get_ipaddress(2), 0u);
  EXPECT_EQ(wanboard_get_name(3, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "neighbour");
}

// The setter returns the unlock result, the getter 0 or -1. Storing by number and reading by role
// shows that both reach the same 112 bytes.
TEST_F(Params, StatisticsBlockIsCopiedWholeUnderTheWriterLock) {
  uint8_t block[112];
  // The 112 values are all different (0xA0 to 0xFF, then 0x00 to 0x0F), so a copy shifted by a
  // byte does not compare equal.
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>(0xA0 + i);
  p().writerunlock_result = 2;
  EXPECT_EQ(wanboard_set_conn_statistic(4, block), 2);
  EXPECT_EQ(memcmp(fake::at(statistic_at(4)), block, sizeof block), 0);
  EXPECT_EQ(fake::at(statistic_at(5))[0], 0) << "the next block is untouched";

  forget();
  uint8_t out[112] = {};
  fake::put_be32(kVoip, 4);  // VoIP role
  EXPECT_EQ(wanboard_get_conn_statistic(WANBOARD_SEL_VOIP, out), 0);
  EXPECT_EQ(memcmp(out, block, sizeof out), 0);
  EXPECT_EQ(p().writerlocks, 1);
  EXPECT_EQ(p().readerlocks, 0);

  forget();
  uint8_t untouched[112];
  memset(untouched, 0x55, sizeof untouched);
  EXPECT_EQ(wanboard_get_conn_statistic(9, untouched), -1);
  EXPECT_EQ(messages(), one(conn_msg(9)));
  EXPECT_EQ(p().locks(), 0);
  EXPECT_EQ(untouched[0], 0x55);

  // A null source zeroes the block and is not treated as an error.
  EXPECT_EQ(wanboard_set_conn_statistic(4, nullptr), 2);
  EXPECT_EQ(memcmp(fake::at(statistic_at(4)), std::vector<uint8_t>(112, 0).data(), 112), 0);
}

// One row per text field, so that the tests below run the same checks on each. size counts the
// terminating NUL: a 16-byte field holds at most 15 characters.
struct TextField {
  const char *name;
  int (*set)(int, const char *);
  int (*get)(int, char *, unsigned);
  size_t offset, size;
};

// The dnsdomain getter returns -1 for an empty text, so a test that expects 0 from the whole table
// must store something first.
const TextField kTexts[] = {
    {"name", wanboard_set_name, wanboard_get_name, FIELD(conn, name), sizeof(wb::wanboard_conn::name)},
    {"sg_name", wanboard_set_sg_name, wanboard_get_sg_name, FIELD(conn, sg_name), sizeof(wb::wanboard_conn::sg_name)},
    {"ifacename", wanboard_set_ifacename, wanboard_get_ifacename, FIELD(conn, ifacename),
     sizeof(wb::wanboard_conn::ifacename)},
    {"dnsdomain", wanboard_set_dnsdomain, wanboard_get_dnsdomain, FIELD(conn, dnsdomain),
     sizeof(wb::wanboard_conn::dnsdomain)},
    {"sipserver", wanboard_set_sipserver, wanboard_get_sipserver, FIELD(conn, sipserver),
     sizeof(wb::wanboard_conn::sipserver)},
};

// The setter cuts to size - 1 characters, and the getter limits the caller's size to the field: a
// 16-byte field keeps 15 of the 700 characters, and asking for 1000 bytes gives those 15 and the
// NUL.
TEST_F(Params, TextsAreCutToTheirFieldAndClampedOnTheWayOut) {
  const std::string long_text(700, 'k');
  p().writerunlock_result = 3;
  for (const TextField &f : kTexts) {
    EXPECT_EQ(f.set(5, long_text.c_str()), 3) << f.name;
    EXPECT_EQ(text_at(conn_at(5, f.offset)), long_text.substr(0, f.size - 1)) << f.name;
    std::vector<char> buf(1000, 'z');
    EXPECT_EQ(f.get(5, buf.data(), 1000), 0) << f.name;
    EXPECT_EQ(std::string(buf.data()), long_text.substr(0, f.size - 1)) << f.name;
    EXPECT_EQ(buf[f.size], 'z') << f.name << ": the size is clamped to the field";
    EXPECT_EQ(f.get(5, buf.data(), 5), 0);
    EXPECT_STREQ(buf.data(), "kkkk");
  }
  EXPECT_TRUE(messages().empty());
}

// Compared over the full length, because a setter that wrote just a leading NUL would leave g
// bytes behind it.
TEST_F(Params, NullTextClearsTheWholeField) {
  for (const TextField &f : kTexts) {
    memset(fake::at(conn_at(1, f.offset)), 'g', f.size);
    EXPECT_EQ(f.set(1, nullptr), 0) << f.name;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(fake::at(conn_at(1, f.offset))), f.size), std::string(f.size, '\0'))
        << f.name;
  }
}

// The size is checked before the selector: 0 or 1 leaves no room for a character and its NUL, and
// the getter returns -1 silently. With the checks swapped, selector 9 would be reported.
TEST_F(Params, TextGettersRefuseTinySizesBeforeTheSelector) {
  for (const TextField &f : kTexts) {
    for (int sel : {0, 9}) {
      forget();
      char buf[4] = "zz";
      for (unsigned size : {0u, 1u}) EXPECT_EQ(f.get(sel, buf, size), -1) << f.name;
      EXPECT_STREQ(buf, "zz");
      EXPECT_TRUE(messages().empty()) << f.name << " even for a bad selector";
      EXPECT_EQ(p().locks(), 0);
    }
    forget();
    char buf[8] = "zz";
    EXPECT_EQ(f.get(9, buf, sizeof buf), -1) << f.name;
    EXPECT_EQ(messages(), one(conn_msg(9)));
    EXPECT_EQ(p().locks(), 0);
    EXPECT_STREQ(buf, "zz");
  }
}

// Setters take a plain connection number. -1, which wanboard_get_ntp_servers resolves to the VoIP
// role, is rejected here and named as -1 in the message, with 0 as the result.
TEST_F(Params, TextSettersRejectBadNumbers) {
  const auto before = image();
  for (const TextField &f : kTexts) {
    forget();
    EXPECT_EQ(f.set(-1, "x"), 0) << f.name;
    EXPECT_EQ(messages(), one(conn_msg(-1)));
    EXPECT_EQ(p().locks(), 0);
  }
  EXPECT_TRUE(image() == before);
}

// ifacename is filled to its last byte and the bytes behind it are not 0, so an unbounded string
// copy would run on into the v bytes. The 16 stored characters give 15 back, as the last place
// goes to the NUL.
TEST_F(Params, UnterminatedTextsAreNotReadPastTheirField) {
  memset(fake::at(conn_at(0, FIELD(conn, ifacename))), 'i', 16);  // ifacename, followed by vlaninfo
  memset(fake::at(conn_at(0, FIELD(conn, vlaninfo))), 'v', 16);
  char buf[64];
  EXPECT_EQ(wanboard_get_ifacename(0, buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), std::string(15, 'i'));
}

// -1 has two meanings for this getter: an empty domain, where the buffer becomes the empty string,
// and a bad selector or size, where the buffer stays unchanged.
TEST_F(Params, EmptyDnsDomainIsAFailure) {
  char buf[16] = "zz";
  EXPECT_EQ(wanboard_get_dnsdomain(0, buf, sizeof buf), -1) << "fresh region";
  EXPECT_STREQ(buf, "");
  wanboard_set_dnsdomain(0, "example.net");
  EXPECT_EQ(wanboard_get_dnsdomain(0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "example.net");
  wanboard_set_dnsdomain(0, nullptr);
  strcpy(buf, "zz");
  EXPECT_EQ(wanboard_get_dnsdomain(0, buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "");
}

// These getters follow other rules than those in kTexts: an empty name gives -1 with an emptied
// buffer, a negative size gives 0 and writes nothing, and a bad selector empties the buffer
// instead of leaving it.
TEST_F(Params, VccNamesAreFormattedIntoTheCallersSize) {
  struct Vcc {
    int (*set)(int, const char *);
    int (*get)(int, char *, int);
    size_t offset;
  } fields[] = {{wanboard_set_vcc_ifname, wanboard_get_vcc_ifname, FIELD(conn, vcc_ifname)},
                {wanboard_set_vcc_net_us_master, wanboard_get_vcc_net_us_master, FIELD(conn, vcc_net_us_master)}};
  for (const Vcc &f : fields) {
    char buf[32] = "zz";
    EXPECT_EQ(f.get(3, buf, sizeof buf), -1) << "fresh region";
    EXPECT_EQ(buf[0], '\0');

    EXPECT_EQ(f.set(3, "atm0"), 0);
    EXPECT_EQ(f.get(3, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "atm0");
    EXPECT_EQ(f.get(3, buf, 3), 0);
    EXPECT_STREQ(buf, "at");

    f.set(3, "abcdefghijklmnopqrst");
    EXPECT_EQ(text_at(conn_at(3, f.offset)), "abcdefghijklmno");
    EXPECT_EQ(f.get(3, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "abcdefghijklmno");

    strcpy(buf, "zz");
    EXPECT_EQ(f.get(3, buf, -5), 0) << "a negative size writes nothing";
    EXPECT_STREQ(buf, "zz");

    forget();
    EXPECT_EQ(f.get(9, buf, sizeof buf), -1);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(messages(), one(conn_msg(9)));
    EXPECT_EQ(p().locks(), 0);

    // All 16 bytes are in use and no NUL is stored, so the getter has to stop at the end of the
    // field by itself.
    memset(fake::at(conn_at(3, f.offset)), 'u', 16);
    EXPECT_EQ(f.get(3, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), std::string(15, 'u'));
  }
}

TEST_F(Params, MacAddresses) {
  struct Mac {
    int (*set)(int, const uint8_t *);
    int (*get)(int, uint8_t *);
    size_t offset;
  } fields[] = {{wanboard_set_macaddr, wanboard_get_macaddr, FIELD(conn, macaddr)},
                {wanboard_set_gw_macaddr, wanboard_get_gw_macaddr, FIELD(conn, gw_macaddr)}};
  // The leading 0x00 would end a string copy at once; the address survives just with a copy by
  // length.
  const uint8_t mac[6] = {0x00, 0x1A, 0x4F, 0xFE, 0x02, 0x99};
  p().writerunlock_result = 4;
  for (const Mac &f : fields) {
    EXPECT_EQ(f.set(8, mac), 4);
    EXPECT_EQ(memcmp(fake::at(conn_at(8, f.offset)), mac, 6), 0);
    uint8_t out[6] = {};
    EXPECT_EQ(f.get(8, out), 0);
    EXPECT_EQ(memcmp(out, mac, 6), 0);

    uint8_t untouched[6] = {7, 7, 7, 7, 7, 7};
    forget();
    EXPECT_EQ(f.get(9, untouched), -1);
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(messages(), one(conn_msg(9)));
    EXPECT_EQ(p().locks(), 0);

    EXPECT_EQ(f.set(8, nullptr), 4);
    EXPECT_EQ(f.get(8, out), 0);
    EXPECT_EQ(memcmp(out, "\0\0\0\0\0\0", 6), 0);
  }
  EXPECT_EQ(fake::at(conn_at(8, FIELD(conn, ifacename)))[0], 0) << "the gateway MAC ends before ifacename";
}

// The setter fills eight consecutive 32-bit words from ipaddress on, in argument order: IP
// address, netmask, masqaddr, gateway, mtu, dns1, dns2, dhcpflag.
TEST_F(Params, AddressSetIsStoredBigEndianAndReadBack) {
  p().writerunlock_result = 8;
  EXPECT_EQ(wanboard_set_ipaddresses(1, 0xC0A80001, 0xFFFFFF00, 0, 0xC0A800FE, 1500, 0x08080808, 0x01010101, -1), 8);
  EXPECT_EQ(p().writerlocks, 1);
  const uint32_t words[] = {0xC0A80001, 0xFFFFFF00, 0, 0xC0A800FE, 1500, 0x08080808, 0x01010101, 0xFFFFFFFF};
  for (size_t i = 0; i < 8; ++i)
    EXPECT_EQ(fake::be32_at(conn_at(1, FIELD(conn, ipaddress) + sizeof(wb::be32) * i)), words[i]) << i;
  EXPECT_EQ(fake::at(conn_at(1, FIELD(conn, ipaddress)))[0], 0xC0);

  EXPECT_EQ(wanboard_get_ipaddress(1), 0xC0A80001u);
  EXPECT_EQ(wanboard_get_netmask(1), 0xFFFFFF00u);
  // The stored word stays 0, as words[2] shows; the getter substitutes the IP address on reading.
  EXPECT_EQ(wanboard_get_masqaddr(1), 0xC0A80001u) << "0 reads as the IP address";
  EXPECT_EQ(wanboard_get_gateway(1), 0xC0A800FEu);
  EXPECT_EQ(wanboard_get_mtu(1), 1500);
  EXPECT_EQ(wanboard_get_dns1(1), 0x08080808u);
  EXPECT_EQ(wanboard_get_dns2(1), 0x01010101u);
  EXPECT_EQ(wanboard_get_dhcpflag(1), -1);

  wanboard_set_ipaddresses(1, 0xC0A80001, 0, 0x0A000001, 0, 0, 0, 0, 0);
  EXPECT_EQ(wanboard_get_masqaddr(1), 0x0A000001u);
  EXPECT_EQ(wanboard_get_ipaddress(2), 0u) << "the neighbour is untouched";
}

// The region holds the full value, and reading keeps the low 16 bits: 70000 - 65536 = 4464.
TEST_F(Params, MtuIsStoredWith32BitsAndReadWith16) {
  EXPECT_EQ(wanboard_set_mtu(0, 70000), 0);
  EXPECT_EQ(fake::be32_at(conn_at(0, FIELD(conn, mtu))), 70000u);
  EXPECT_EQ(wanboard_get_mtu(0), 4464);
  wanboard_set_mtu(0, 0xFFFFFFFF);
  EXPECT_EQ(wanboard_get_mtu(0), 65535);
}

// Connection 0 holds ones, so an address getter that fell back to it for a bad selector would give
// 1 instead of 0.
TEST_F(Params, NumberGettersGiveTheirBadResultWithoutALock) {
  wanboard_set_ipaddresses(0, 1, 1, 1, 1, 1, 1, 1, 1);
  // The getters return different integer types; long long holds both -1 and any unsigned 32-bit
  // value.
  struct Getter {
    const char *name;
    long long (*get)(int);
    long long bad;
  } getters[] = {
      {"ipaddress", [](int s) -> long long { return wanboard_get_ipaddress(s); }, 0},
      {"netmask", [](int s) -> long long { return wanboard_get_netmask(s); }, 0},
      {"masqaddr", [](int s) -> long long { return wanboard_get_masqaddr(s); }, 0},
      {"gateway", [](int s) -> long long { return wanboard_get_gateway(s); }, 0},
      {"mtu", [](int s) -> long long { return wanboard_get_mtu(s); }, 0},
      {"dns1", [](int s) -> long long { return wanboard_get_dns1(s); }, 0},
      {"dns2", [](int s) -> long long { return wanboard_get_dns2(s); }, 0},
      {"dhcpflag", [](int s) -> long long { return wanboard_get_dhcpflag(s); }, 0},
      {"vlanid", [](int s) -> long long { return wanboard_get_vlanid(s); }, -1},
  };
  for (const Getter &g : getters) {
    forget();
    EXPECT_EQ(g.get(9), g.bad) << g.name;
    EXPECT_EQ(messages(), one(conn_msg(9))) << g.name;
    EXPECT_EQ(p().locks(), 0) << g.name;
  }
  // A role field holding no connection number is reported after the release.
  fake::put_be32(header_at(FIELD(header, tv_connection)), 12);
  for (const Getter &g : getters) {
    forget();
    EXPECT_EQ(g.get(WANBOARD_SEL_TV), g.bad) << g.name;
    EXPECT_EQ(messages(), one(conn_msg(12))) << g.name;
    EXPECT_EQ(p().readerunlocks, 1) << g.name;
  }
}

// 105 means the role word was followed, 100 that connection 0 was read. INT_MIN is the extreme
// case, where negating the selector would overflow an int.
TEST_F(Params, SelectorsNameRolesAndBelowMinusTenConnectionZero) {
  wanboard_set_ipaddresses(0, 100, 0, 0, 0, 0, 0, 0, 0);
  wanboard_set_ipaddresses(5, 105, 0, 0, 0, 0, 0, 0, 0);
  fake::put_be32(kVoip, 5);  // VoIP role
  forget();
  EXPECT_EQ(wanboard_get_ipaddress(WANBOARD_SEL_VOIP), 105u);
  EXPECT_EQ(wanboard_get_ipaddress(-11), 100u);
  EXPECT_EQ(wanboard_get_ipaddress(INT_MIN), 100u);
  EXPECT_TRUE(messages().empty());
}

// The getter returns the reader unlock's result on success, and 0 with zeroed outputs on a bad
// selector. As an unlock may give 0 too, the result alone does not show whether the values are
// valid.
TEST_F(Params, NtpServersResultIsTheReaderUnlock) {
  p().writerunlock_result = 1;
  EXPECT_EQ(wanboard_set_ntp_servers(2, 0x11111111, 0x22222222), 1);
  EXPECT_EQ(fake::be32_at(conn_at(2, FIELD(conn, ntp_servers[0]))), 0x11111111u);
  EXPECT_EQ(fake::be32_at(conn_at(2, FIELD(conn, ntp_servers[1]))), 0x22222222u);

  p().readerunlock_result = 6;
  uint32_t a = 9, b = 9;
  EXPECT_EQ(wanboard_get_ntp_servers(2, &a, &b), 6);
  EXPECT_EQ(a, 0x11111111u);
  EXPECT_EQ(b, 0x22222222u);

  // 9 fails before any lock; -1 goes through the VoIP role word, whose planted number fails after
  // it has been read.
  for (int sel : {9, -1}) {
    forget();
    a = b = 9;
    if (sel < 0) fake::put_be32(kVoip, 0x7FFFFFFF);  // VoIP role out of range
    EXPECT_EQ(wanboard_get_ntp_servers(sel, &a, &b), 0) << sel;
    EXPECT_EQ(a, 0u) << sel;
    EXPECT_EQ(b, 0u) << sel;
    EXPECT_EQ(messages(), one(conn_msg(sel < 0 ? 0x7FFFFFFF : 9))) << sel;
  }
  EXPECT_EQ(p().readerlocks, 1) << "only the role case took a lock";
}

// A bad selector leaves the outputs as they were, unlike the NTP, VCC and QoS getters, which zero
// them.
TEST_F(Params, VlanValuesSkipNullOutputsAndKeepThemOnBadSelectors) {
  p().writerunlock_result = 2;
  EXPECT_EQ(wanboard_set_vlaninfo(6, 10, 20, -30, 40), 2);
  const uint32_t stored[] = {10, 20, static_cast<uint32_t>(-30), 40};
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(fake::be32_at(conn_at(6, FIELD(conn, vlaninfo[0]) + sizeof(wb::bei32) * i)), stored[i]);

  int32_t v1 = 0, v3 = 0, v4 = 0;
  EXPECT_EQ(wanboard_get_vlaninfo(6, &v1, nullptr, &v3, &v4), 0);
  EXPECT_EQ(v1, 10);
  EXPECT_EQ(v3, -30);
  EXPECT_EQ(v4, 40);
  EXPECT_EQ(wanboard_get_vlanid(6), 20);

  forget();
  v1 = 77;
  EXPECT_EQ(wanboard_get_vlaninfo(9, &v1, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(v1, 77);
  EXPECT_EQ(messages(), one(conn_msg(9)));
  EXPECT_EQ(p().locks(), 0);
}

// VCC values are unsigned 16-bit, QoS values signed 32-bit: 0xFFFF comes back as 65535, a stored
// 0xFFFFFFFF as -1.
TEST_F(Params, VccAndQosValuesZeroTheOutputsOnBadSelectors) {
  p().writerunlock_result = 5;
  EXPECT_EQ(wanboard_set_vcc(7, 1, 2, 0xFFFF, 44), 5);
  EXPECT_EQ(wanboard_set_qos(7, -1, 2, 3), 5);
  EXPECT_EQ(fake::be16_at(conn_at(7, FIELD(conn, vcc[0]))), 1u);
  EXPECT_EQ(fake::be16_at(conn_at(7, FIELD(conn, vcc[2]))), 0xFFFFu);
  EXPECT_EQ(fake::be16_at(conn_at(7, FIELD(conn, vcc[3]))), 44u);
  EXPECT_EQ(fake::be32_at(conn_at(7, FIELD(conn, qos[0]))), 0xFFFFFFFFu);
  EXPECT_EQ(fake::be32_at(conn_at(7, FIELD(conn, qos[2]))), 3u);

  uint16_t c1 = 0, c3 = 0, c4 = 0;
  wanboard_get_vcc(7, &c1, nullptr, &c3, &c4);
  EXPECT_EQ(c1, 1);
  EXPECT_EQ(c3, 0xFFFF);
  EXPECT_EQ(c4, 44);
  int32_t q1 = 0, q2 = 0, q3 = 0;
  wanboard_get_qos(7, &q1, &q2, &q3);
  EXPECT_EQ(q1, -1);
  EXPECT_EQ(q2, 2);
  EXPECT_EQ(q3, 3);

  forget();
  // 9 is a bad number, so c1 and c3 are zeroed and a message is reported. The role call after it
  // succeeds: its zeros are the stored values of connection 0, hence no second message.
  wanboard_get_vcc(9, &c1, nullptr, &c3, nullptr);
  wanboard_get_qos(WANBOARD_SEL_VOIP, &q1, &q2, nullptr);  // unset role: connection 0, all zero
  EXPECT_EQ(c1, 0);
  EXPECT_EQ(c3, 0);
  EXPECT_EQ(c4, 44) << "a NULL output is skipped";
  EXPECT_EQ(q1, 0);
  EXPECT_EQ(q3, 3);
  EXPECT_EQ(messages(), one(conn_msg(9)));
  q1 = q2 = 5;
  wanboard_get_qos(9, &q1, nullptr, nullptr);
  EXPECT_EQ(q1, 0);
  EXPECT_EQ(q2, 5);
}

// The length is the fourth VCC value of the connection in the VoIP role, so 8 and 40 identify the
// connection that was read.
TEST_F(Params, VoipEncapLenFollowsTheVoipRole) {
  wanboard_set_vcc(0, 0, 0, 0, 8);
  wanboard_set_vcc(3, 0, 0, 0, 40);
  EXPECT_EQ(wanboard_get_voip_encaplen(), 8) << "unset role: connection 0";
  wanboard_set_voip_connection(3);
  EXPECT_EQ(wanboard_get_voip_encaplen(), 40);

  // 9 is the first invalid number, 0xFFFFFFFF turns into -1 as an int, and 0x40000000 would wrap
  // in a 32-bit multiplication with the record size. The number has to be checked before it
  // becomes an offset.
  for (uint32_t bad : {9u, 0xFFFFFFFFu, 0x40000000u}) {
    forget();
    fake::put_be32(kVoip, bad);  // written by a foreign process
    EXPECT_EQ(wanboard_get_voip_encaplen(), 0) << bad;
    EXPECT_EQ(messages(), one(conn_msg(static_cast<int>(bad)))) << bad;
    EXPECT_EQ(p().readerunlocks, 1);
  }
}

// One row per plain int field. bad is the getter's result for a bad selector; where it is 0, a
// caller cannot tell it from a stored 0.
struct IntField {
  const char *name;
  int (*set)(int, int);
  int (*get)(int);
  size_t offset;
  int bad;
};

const IntField kInts[] = {
    {"voip_activated", wanboard_set_voip_activated, wanboard_get_voip_activated, FIELD(conn, voip_activated), -1},
    {"walled_garden", wanboard_set_walled_garden_check_state, wanboard_get_walled_garden_check_state,
     FIELD(conn, walled_garden_check_state), 0},
    {"conn_prop", wanboard_set_conn_prop, wanboard_get_conn_prop, FIELD(conn, conn_prop), 0},
    {"stay_always_online", wanboard_set_stay_always_online, wanboard_get_stay_always_online,
     FIELD(conn, stay_always_online), 0},
    {"iproute_routes", wanboard_set_iproute_routes_enabled, wanboard_get_iproute_routes_enabled,
     FIELD(conn, iproute_routes_enabled), 0},
    {"ip6_route_routes", wanboard_set_ip6_route_routes_enabled, wanboard_get_ip6_route_routes_enabled,
     FIELD(conn, ip6_route_routes_enabled), 0},
    {"iproute_control", wanboard_set_iproute_control_automatic_enabled, wanboard_get_iproute_control_automatic,
     FIELD(conn, iproute_control_automatic), 0},
    {"pppoeservice_connstatus", wanboard_set_pppoeservice_connstatus, wanboard_get_pppoeservice_connstatus,
     FIELD(conn, pppoeservice_connstatus), 0},
};

// All rows are stored before the first is read, with 1000 for the first up to 1007 for the last,
// so two fields sharing an offset would show as an overwritten value.
TEST_F(Params, SingleValuesAreStoredAtTheirOffsets) {
  p().writerunlock_result = 3;
  int v = 1000;
  for (const IntField &f : kInts) {
    forget();
    EXPECT_EQ(f.set(4, v++), 3) << f.name;
    EXPECT_EQ(p().writerlocks, 1) << f.name;
    EXPECT_EQ(p().readerlocks, 0) << f.name;
  }
  v = 1000;
  for (const IntField &f : kInts) {
    EXPECT_EQ(fake::be32_at(conn_at(4, f.offset)), static_cast<uint32_t>(v)) << f.name;
    forget();
    EXPECT_EQ(f.get(4), v++) << f.name;
    EXPECT_EQ(p().readerlocks, 1) << f.name << ": a pure read takes the reader lock";
    EXPECT_EQ(p().writerlocks, 0) << f.name;
  }
  const auto before = image();
  for (const IntField &f : kInts) {
    forget();
    EXPECT_EQ(f.set(9, 1), 0) << f.name;
    EXPECT_EQ(f.get(9), f.bad) << f.name;
    EXPECT_EQ(messages(), std::vector<std::string>(2, conn_msg(9))) << f.name;
    EXPECT_EQ(p().locks(), 0) << f.name;
  }
  EXPECT_TRUE(image() == before);
}

// The two flags narrow an int differently. pppoeservice_enabled keeps the low byte: 257 gives 1,
// 256 gives 0, -1 gives 255. iface_attached stores 1 for a nonzero value, so 256 gives 1.
TEST_F(Params, ByteFlagsKeepOneByte) {
  struct Case {
    int (*set)(int, int);
    int (*get)(int);
    size_t offset;
    int value, stored;
  } cases[] = {
      {wanboard_set_pppoeservice_enabled, wanboard_get_pppoeservice_enabled, FIELD(conn, pppoeservice_enabled), 257, 1},
      {wanboard_set_pppoeservice_enabled, wanboard_get_pppoeservice_enabled, FIELD(conn, pppoeservice_enabled), 256, 0},
      {wanboard_set_pppoeservice_enabled, wanboard_get_pppoeservice_enabled, FIELD(conn, pppoeservice_enabled), -1,
       255},
      {wanboard_set_iface_attached, wanboard_get_iface_attached, FIELD(conn, iface_attached), 5, 1},
      {wanboard_set_iface_attached, wanboard_get_iface_attached, FIELD(conn, iface_attached), 256, 1},
      {wanboard_set_iface_attached, wanboard_get_iface_attached, FIELD(conn, iface_attached), 0, 0},
  };
  for (const Case &c : cases) {
    fake::put_be32(conn_at(2, c.offset), 0xAAAAAAAA);
    c.set(2, c.value);
    EXPECT_EQ(fake::at(conn_at(2, c.offset))[0], c.stored) << c.value;
    EXPECT_EQ(fake::at(conn_at(2, c.offset))[1], 0xAA) << "only one byte is written";
    EXPECT_EQ(c.get(2), c.stored) << c.value;
  }
}

// Connection 0 is marked attached and the VoIP role is unset, so resolving -1 as a role would give
// 1. The expected 0 shows that -1 counts as a plain bad number.
TEST_F(Params, IfaceAttachedTakesNoSelector) {
  wanboard_set_iface_attached(0, 1);
  forget();
  EXPECT_EQ(wanboard_get_iface_attached(-1), 0);
  EXPECT_EQ(messages(), one(conn_msg(-1)));
  EXPECT_EQ(p().locks(), 0);
}

// These setters return 0 on success whatever the unlock gives, and -1 on a bad number. The getters
// give 0 on a bad number, which looks like a stored 0, so the message is the only sign.
TEST_F(Params, ZeroTouchValuesNameThemselvesInTheirMessages) {
  p().writerunlock_result = 9;
  EXPECT_EQ(wanboard_set_zerotouch_status(3, 12), 0) << "0, not the unlock";
  EXPECT_EQ(wanboard_set_zerotouch_failcount(3, -4), 0);
  EXPECT_EQ(fake::be32_at(conn_at(3, FIELD(conn, zerotouch_status))), 12u);
  EXPECT_EQ(fake::be32_at(conn_at(3, FIELD(conn, zerotouch_failcount))), 0xFFFFFFFCu);
  EXPECT_EQ(wanboard_get_zerotouch_status(3), 12);
  EXPECT_EQ(wanboard_get_zerotouch_failcount(3), -4);

  const auto before = image();
  forget();
  EXPECT_EQ(wanboard_set_zerotouch_status(-1, 1), -1);
  EXPECT_EQ(wanboard_set_zerotouch_failcount(9, 1), -1);
  EXPECT_EQ(wanboard_get_zerotouch_status(-3), 0);
  EXPECT_EQ(wanboard_get_zerotouch_failcount(INT_MAX), 0);
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "wanboard_set_zerotouch_status: connection -1 out of range",
                            "wanboard_set_zerotouch_failcount: connection 9 out of range",
                            "wanboard_get_zerotouch_status: connection -3 out of range",
                            "wanboard_get_zerotouch_failcount: connection 2147483647 out of range",
                        }));
  EXPECT_EQ(p().locks(), 0);
  EXPECT_TRUE(image() == before);
}

// After wanboard_exit each call gives its failure result without taking a lock. For the name
// setter and the NTP getter that is 0, which an ordinary success can return as well.
TEST_F(Params, DetachedProcessTouchesNothing) {
  wanboard_exit();
  forget();
  char buf[8] = "zz";
  uint32_t a = 5, b = 5;
  EXPECT_EQ(wanboard_set_name(0, "x"), 0);
  EXPECT_EQ(wanboard_get_name(0, buf, sizeof buf), -1);
  EXPECT_EQ(wanboard_get_ntp_servers(0, &a, &b), 0);
  EXPECT_EQ(wanboard_get_voip_encaplen(), 0);
  EXPECT_EQ(wanboard_get_nr_by_name("x"), -1);
  EXPECT_STREQ(buf, "zz");
  EXPECT_EQ(p().locks(), 0);
}

}  // namespace
