// Delegated prefix, IPv6 DNS and NTP server lists, transition parameters.
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <utility>

#include "fake_region_test.h"
#include "region_at.h"

namespace {

// Reported as it is by the getters at any uptime. Whether a DNS entry survives a rebuild is still
// decided by comparing elapsed time with this number.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Offsets of the IPv6 record of connection n and of fields inside it.
constexpr size_t ipv6(int n) { return ipv6_at(n); }
// These are offsets inside one IPv6 record; add ipv6(n) to get a place in the region.
constexpr size_t kPrefix = FIELD(ipv6conn, deligated_prefix), kDns = FIELD(ipv6conn, ipv6_dnsserver);
constexpr size_t kDsLite = FIELD(ipv6conn, ds_lite_active), kAftr = FIELD(ipv6conn, ipv6_aftr);
constexpr size_t kAftrName = FIELD(ipv6conn, ipv6_aftrfqdn), kNtp = FIELD(ipv6conn, ipv6_ntpserver);
constexpr size_t kPortBytes = FIELD(ipv6conn, ip4_port_restriction_bytes);
constexpr size_t kPortValue = FIELD(ipv6conn, ip4_port_restriction_value);
constexpr size_t kXlatPrefix = FIELD(ipv6conn, ip4_464xlat_prefix), kXlatValues = FIELD(ipv6conn, ip4_464xlat_values);
// Unlike the offsets above, this one already counts from the start of the region, since the header
// belongs to no connection.
constexpr size_t kHeaderIpv6Iface = header_at(FIELD(header, ipv6iface));
// The server lists: entries, and all of them.
constexpr size_t kDnsEntry = sizeof(wb::wanboard_ipv6_dnsserver),
                 kDnsList = sizeof(wb::wanboard_ipv6conn::ipv6_dnsserver);
constexpr size_t kNtpEntry = sizeof(wb::wanboard_ipv6_ntpserver),
                 kNtpList = sizeof(wb::wanboard_ipv6conn::ipv6_ntpserver);

using Addr = std::array<uint8_t, 16>;
// Despite its name, the argument goes into the last byte. The addresses made here differ nowhere
// else, so a comparison that stops early would take them for equal.
Addr addr(uint8_t first) {
  Addr a{};
  a[0] = 0x20;
  a[1] = 0x01;
  a[15] = first;
  return a;
}
const Addr P = addr(0xA1), Q = addr(0xB2), R = addr(0xC3), S = addr(0xD4);

// Reads 16 raw bytes from the region, so a stored address can be checked without trusting the
// getter under test.
Addr bytes_at(size_t offset) {
  Addr a;
  memcpy(a.data(), fake::at(offset), a.size());
  return a;
}

class Ipv6Params : public FakeRegionTest {
 protected:
  // A call with a bad number: reported once, no lock, region untouched.
  static void expect_rejected(const std::function<void()> &call, int n, const char *what) {
    // Setup calls may have taken locks or left messages, so the record is emptied first. After
    // that, one message and no lock can only come from the call.
    forget();
    const auto before = image();
    call();
    EXPECT_EQ(messages(), one(conn_msg(n))) << what;
    EXPECT_EQ(p().locks(), 0) << what;
    EXPECT_TRUE(image() == before) << what;
  }
};

using Prefix = Ipv6Params;
using Ipv6Servers = Ipv6Params;
using Transition = Ipv6Params;

// Set at uptime 100 with lifetimes 300 and 600; what is left of them later.
struct Countdown {
  // Only valid for blocks stamped at 100. At 250, 150 have passed, leaving 300 - 150 = 150 and 600
  // - 150 = 450; at 400 the first lifetime is exactly used up and reads 0.
  uint32_t uptime, left1, left2;
} const kCountdown[] = {{100, 300, 600}, {250, 150, 450}, {400, 0, 300}, {700, 0, 0}};

// ---- delegated prefix --------------------------------------------------------

struct PrefixOut {
  // Start values that the tests do not store, so an output the getter did not write can be told
  // from one it did.
  int32_t flag = -7, len = -7, second_value = -7, scode = -7;
  uint32_t lifetime1 = 7, lifetime2 = 7;
  Addr prefix{}, second{};

  // Passes every member as an output. Members keep their earlier content when the getter writes
  // nothing, so use a new object where old values could hide that.
  void get(int sel) {
    wanboard_get_deligated_prefix(sel, &flag, prefix.data(), &len, &lifetime1, &lifetime2, second.data(), &second_value,
                                  &scode);
  }
};

TEST_F(Prefix, FreshRegionReportsNoPrefix) {
  EXPECT_EQ(wanboard_deligated_prefix_is_set(3), 0);
  PrefixOut o;
  // The address members start as zeros, the same as the expected answer; the filler proves that
  // the getter wrote them.
  o.prefix.fill(0xEE);
  o.second.fill(0xEE);
  o.get(3);
  EXPECT_EQ(o.flag, 0);
  EXPECT_EQ(o.prefix, Addr{});
  EXPECT_EQ(o.len, 0);
  EXPECT_EQ(o.lifetime1, 0u);
  EXPECT_EQ(o.lifetime2, 0u);
  EXPECT_EQ(o.second, Addr{});
  EXPECT_EQ(o.second_value, 0);
  EXPECT_EQ(o.scode, 0);
}

TEST_F(Prefix, SetStoresTheBlockAndLifetimesCountDown) {
  p().uptime = 100;
  p().writerunlock_result = 5;
  // Plants a status code for the setter to reset. The following forget() drops this call's lock,
  // so the single writer lock counted below belongs to the prefix setter.
  wanboard_set_deligated_prefix_scode(2, 3);
  forget();
  EXPECT_EQ(wanboard_set_deligated_prefix(2, 5, P.data(), 56, 300, 600, Q.data(), 2), 5);
  EXPECT_EQ(p().writerlocks, 1);
  EXPECT_EQ(p().uptime_calls, 1);

  // Checks the raw block first: the lifetimes are stored as given beside the stamp, and the
  // countdown happens only on reading.
  const size_t b = ipv6(2) + kPrefix;
  EXPECT_EQ(fake::be32_at(b), 1u) << "any nonzero flag is stored as 1";
  EXPECT_EQ(fake::be32_at(b + FIELD(deligated_prefix, info.uptime)), 100u);
  EXPECT_EQ(bytes_at(b + FIELD(deligated_prefix, info.address)), P);
  EXPECT_EQ(fake::be32_at(b + FIELD(deligated_prefix, info.prefix_len)), 56u);
  EXPECT_EQ(bytes_at(b + FIELD(deligated_prefix, info.second_address)), Q);
  EXPECT_EQ(fake::be32_at(b + FIELD(deligated_prefix, info.second_value)), 2u);
  EXPECT_EQ(fake::be32_at(b + FIELD(deligated_prefix, info.lifetime1)), 300u);
  EXPECT_EQ(fake::be32_at(b + FIELD(deligated_prefix, info.lifetime2)), 600u);
  EXPECT_EQ(fake::be32_at(b + FIELD(deligated_prefix, scode)), 0u) << "the status code is reset";
  EXPECT_EQ(wanboard_deligated_prefix_is_set(2), 1);

  for (const Countdown &t : kCountdown) {
    p().uptime = t.uptime;
    PrefixOut o;
    o.get(2);
    EXPECT_EQ(o.lifetime1, t.left1) << t.uptime;
    EXPECT_EQ(o.lifetime2, t.left2) << t.uptime;
    EXPECT_EQ(o.flag, 1);
    EXPECT_EQ(o.prefix, P);
    EXPECT_EQ(o.len, 56);
    EXPECT_EQ(o.second, Q);
    EXPECT_EQ(o.second_value, 2);
    EXPECT_EQ(o.scode, 0);
  }
  EXPECT_EQ(wanboard_deligated_prefix_is_set(2), 1) << "time alone does not clear a prefix";
}

TEST_F(Prefix, ClearKeepsThePrefixAndReportsTheStatusCode) {
  p().uptime = 100;
  // Infinite lifetimes make the clear visible: they would still be reported if only the stamp were
  // zeroed.
  wanboard_set_deligated_prefix(4, 1, P.data(), 56, kInfinite, kInfinite, Q.data(), 2);
  p().uptime = 5000;
  PrefixOut set;
  set.get(4);
  EXPECT_EQ(set.lifetime1, kInfinite);
  EXPECT_EQ(set.lifetime2, kInfinite);

  // The code does reach the region, as the raw read shows, but the getter reports 0 in its place
  // for as long as the prefix counts as set.
  wanboard_set_deligated_prefix_scode(4, 9);
  EXPECT_EQ(fake::be32_at(ipv6(4) + kPrefix + FIELD(deligated_prefix, scode)), 9u);
  set.get(4);
  EXPECT_EQ(set.scode, 0) << "a status code is not reported while a prefix is set";

  wanboard_clr_deligated_prefix(4, 6);
  EXPECT_EQ(wanboard_deligated_prefix_is_set(4), 0);
  PrefixOut o;
  o.get(4);
  // The flag stays 1 after the clear, so it does not tell whether a prefix is set;
  // wanboard_deligated_prefix_is_set does.
  EXPECT_EQ(o.flag, 1);
  EXPECT_EQ(o.prefix, P);
  EXPECT_EQ(o.len, 56);
  EXPECT_EQ(o.second, Q);
  EXPECT_EQ(o.second_value, 2);
  EXPECT_EQ(o.lifetime1, 0u) << "the clear drops infinite lifetimes too";
  EXPECT_EQ(o.lifetime2, 0u);
  EXPECT_EQ(o.scode, 6);

  wanboard_set_deligated_prefix_scode(4, 4);
  o.get(4);
  EXPECT_EQ(o.scode, 4);
}

// A prefix counts as set only with both a nonzero length and a nonzero stamp. Each half of this
// test takes one of the two away.
TEST_F(Prefix, ZeroLengthOrZeroStampCountsAsNotSet) {
  p().uptime = 100;
  wanboard_set_deligated_prefix(1, 1, P.data(), 0, 300, 600, Q.data(), 0);
  EXPECT_EQ(wanboard_deligated_prefix_is_set(1), 0);
  PrefixOut o;
  o.get(1);
  EXPECT_EQ(o.prefix, P);
  EXPECT_EQ(o.lifetime1, 300u) << "a zero-length prefix is still reported with its lifetimes";

  p().uptime = 0;
  // With stamp 0 the prefix counts as not set, so a stored 8 would be reported. Reading 0 below
  // therefore proves that the next setter call reset it.
  wanboard_set_deligated_prefix_scode(1, 8);
  wanboard_set_deligated_prefix(1, 1, P.data(), 56, 300, kInfinite, Q.data(), 0);
  EXPECT_EQ(wanboard_deligated_prefix_is_set(1), 0);
  o.get(1);
  EXPECT_EQ(o.scode, 0) << "the setter's reset status code";
  // Stamp 0 turns the finite lifetime 300 into 0 at once, while the infinite one is still reported
  // as infinite.
  EXPECT_EQ(o.lifetime1, 0u);
  EXPECT_EQ(o.lifetime2, kInfinite);
}

// Both addresses are required: a NULL one is refused before any lock with
// the bad result 0 (the unlock would give 5 here) and no message, and the
// block keeps its prefix (zeros would read as a prefix that is set).
TEST_F(Prefix, NullAddressesAreRefusedBeforeTheLock) {
  p().writerunlock_result = 5;
  wanboard_set_deligated_prefix(0, 1, P.data(), 48, 1, 1, Q.data(), 1);
  // A typed null pointer gives all three pairs the same type, which the braced list in the loop
  // needs; a bare nullptr would deduce another one.
  const uint8_t *const none = nullptr;
  for (const auto &args :
       {std::make_pair(none, Q.data()), std::make_pair(P.data(), none), std::make_pair(none, none)}) {
    forget();
    const auto before = image();
    // Length, lifetimes and second value all differ from what is stored, so even a partial write
    // would change the image.
    EXPECT_EQ(wanboard_set_deligated_prefix(0, 1, args.first, 56, 2, 2, args.second, 2), 0);
    EXPECT_EQ(p().locks(), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_TRUE(image() == before);
  }
  EXPECT_EQ(bytes_at(ipv6(0) + kPrefix + FIELD(deligated_prefix, info.address)), P);
  EXPECT_EQ(wanboard_deligated_prefix_is_set(0), 1);
}

TEST_F(Prefix, ReadsTheConnectionOfARole) {
  fake::put_be32(kHeaderIpv6Iface, 6);
  // The flag is 0 here and the prefix still counts as set, because length and stamp decide.
  wanboard_set_deligated_prefix(6, 0, P.data(), 56, 300, 600, Q.data(), 0);
  EXPECT_EQ(wanboard_deligated_prefix_is_set(-5), 1);
  EXPECT_EQ(wanboard_deligated_prefix_is_set(-11), 0) << "connection 0";
}

TEST_F(Prefix, BadNumbersChangeAndWriteNothing) {
  p().writerunlock_result = 5;
  // Valid connections run from 0 to 8, so 9 is the first number past the end. -1 is bad for
  // setters, which take no role selectors.
  for (int n : {9, -1}) {
    expect_rejected([&] { EXPECT_EQ(wanboard_set_deligated_prefix(n, 1, P.data(), 56, 1, 1, Q.data(), 1), 0); }, n,
                    "set");
    expect_rejected([&] { EXPECT_EQ(wanboard_set_deligated_prefix_scode(n, 1), 0); }, n, "scode");
    expect_rejected([&] { EXPECT_EQ(wanboard_clr_deligated_prefix(n, 1), 0); }, n, "clr");
  }
  // Gives connection 0 real content, so a getter that fell back to it would change the untouched
  // start values in o.
  wanboard_set_deligated_prefix(0, 1, P.data(), 56, 300, 600, Q.data(), 2);
  PrefixOut o, untouched;
  expect_rejected([&] { o.get(9); }, 9, "get");
  EXPECT_EQ(o.flag, untouched.flag);
  EXPECT_EQ(o.prefix, untouched.prefix);
  EXPECT_EQ(o.lifetime1, untouched.lifetime1);
  EXPECT_EQ(o.scode, untouched.scode);
  expect_rejected([&] { EXPECT_EQ(wanboard_deligated_prefix_is_set(9), 0); }, 9, "is_set");
}

// The stored stamp and lifetimes of the prefix, not the address's beside it,
// at any uptime; stamp 0 once cleared; nothing written for a bad selector.
TEST_F(Prefix, StampedGetterGivesTheStoredLifetimes) {
  p().uptime = 100;
  wanboard_set_deligated_prefix(2, 1, P.data(), 56, 300, 600, Q.data(), 2);
  p().uptime = 150;
  // The address block of the same record gets its own stamp 150 and lifetimes 11 and 12, so
  // reading the wrong block would show at once.
  wanboard_set_ipv6_addrinfo(2, Q.data(), 64, 11, 12);
  for (const Countdown &t : kCountdown) {
    p().uptime = t.uptime;
    uint32_t stamp = 1, l1 = 1, l2 = 1;
    EXPECT_EQ(wanboard_get_deligated_prefix_stamped(2, &stamp, &l1, &l2), 0);
    EXPECT_EQ(stamp, 100u) << t.uptime;
    EXPECT_EQ(l1, 300u) << t.uptime;
    EXPECT_EQ(l2, 600u) << t.uptime;
  }
  // The clear zeroes the stamp and both lifetimes, and the stamped getter still succeeds: it
  // reports stamp 0, not an error.
  wanboard_clr_deligated_prefix(2, 4);
  uint32_t stamp = 1, l1 = 1, l2 = 1;
  EXPECT_EQ(wanboard_get_deligated_prefix_stamped(2, &stamp, &l1, &l2), 0);
  EXPECT_EQ(stamp, 0u);
  EXPECT_EQ(l1, 0u);
  EXPECT_EQ(l2, 0u);
  EXPECT_EQ(wanboard_get_deligated_prefix_stamped(2, nullptr, nullptr, nullptr), 0);

  stamp = l1 = l2 = 7;
  expect_rejected([&] { EXPECT_EQ(wanboard_get_deligated_prefix_stamped(9, &stamp, &l1, &l2), -1); }, 9, "get");
  EXPECT_EQ(stamp, 7u);
  EXPECT_EQ(l1, 7u);
  EXPECT_EQ(l2, 7u);
}

// ---- IPv6 DNS servers ----------------------------------------------------------

struct Dns {
  // The start values show whether the getter wrote anything; result holds its return value, 0 for
  // an entry and -1 for none.
  int32_t tag = -7;
  Addr address{};
  uint32_t lifetime = 7;
  int result = 0;
};

Dns dns(int sel, unsigned index) {
  Dns d;
  d.result = wanboard_get_ipv6_dnsserver(sel, index, &d.tag, d.address.data(), &d.lifetime);
  return d;
}

// The addresses in the list's slots, free slots as zero addresses.
std::array<Addr, 3> dns_order(int n) {
  // Takes the addresses straight from the three slots, so the order can be checked even for slots
  // the getter would report as free.
  const size_t a = ipv6(n) + kDns + FIELD(ipv6_dnsserver, address);
  return {bytes_at(a), bytes_at(a + kDnsEntry), bytes_at(a + 2 * kDnsEntry)};
}

// Freed slots must be wiped, not just skipped by the getter, and this is checked on the raw bytes.
bool zero_bytes(size_t offset, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (fake::at(offset)[i] != 0) return false;
  return true;
}

TEST_F(Ipv6Servers, FreshListsHaveNoEntries) {
  // The DNS list has three slots and the NTP list two; a free slot gives -1 without a message,
  // unlike a bad connection number.
  for (unsigned i = 0; i < 3; ++i) {
    const Dns d = dns(5, i);
    EXPECT_EQ(d.result, -1) << i;
    EXPECT_EQ(d.tag, -7) << "nothing is written for a free slot";
  }
  for (unsigned i = 0; i < 2; ++i) EXPECT_EQ(wanboard_get_ipv6_ntpserver(5, i, nullptr, nullptr, 0), -1) << i;
  EXPECT_TRUE(messages().empty());
}

TEST_F(Ipv6Servers, DnsEntryIsStoredAndItsLifetimeCountsDown) {
  p().uptime = 100;
  EXPECT_EQ(wanboard_add_ipv6_dnsserver(3, 11, P.data(), 300), 0);
  EXPECT_EQ(wanboard_add_ipv6_dnsserver(3, 12, Q.data(), 600), 0);
  const size_t e = ipv6(3) + kDns;
  EXPECT_EQ(fake::be32_at(e), 11u);
  EXPECT_EQ(fake::be32_at(e + FIELD(ipv6_dnsserver, uptime)), 100u);
  EXPECT_EQ(bytes_at(e + FIELD(ipv6_dnsserver, address)), P);
  EXPECT_EQ(fake::be32_at(e + FIELD(ipv6_dnsserver, lifetime)), 300u);
  EXPECT_EQ(bytes_at(e + kDnsEntry + FIELD(ipv6_dnsserver, address)), Q);

  for (const Countdown &t : kCountdown) {
    p().uptime = t.uptime;
    // Both entries were stamped at 100 but carry their own lifetimes: at 400 the first reads 0 and
    // the second still 300.
    const Dns first = dns(3, 0), second = dns(3, 1);
    EXPECT_EQ(first.result, 0) << "an entry that ran out is still reported until the list is rebuilt";
    EXPECT_EQ(first.lifetime, t.left1) << t.uptime;
    EXPECT_EQ(second.lifetime, t.left2) << t.uptime;
    EXPECT_EQ(first.tag, 11);
    EXPECT_EQ(first.address, P);
  }
}

TEST_F(Ipv6Servers, AddingAKnownAddressRenewsItInPlace) {
  p().uptime = 100;
  wanboard_add_ipv6_dnsserver(0, 1, P.data(), 600);
  wanboard_add_ipv6_dnsserver(0, 1, Q.data(), 600);
  // By now 400 of the first 600 have passed. The renewal stamps the entry anew, so it reads the
  // full 900, not the 200 that were left, and it keeps its slot ahead of Q.
  p().uptime = 500;
  EXPECT_EQ(wanboard_add_ipv6_dnsserver(0, 2, P.data(), 900), 0);
  const Dns d = dns(0, 0);
  EXPECT_EQ(d.address, P);
  EXPECT_EQ(d.tag, 2);
  EXPECT_EQ(d.lifetime, 900u);
  EXPECT_EQ(dns_order(0), (std::array<Addr, 3>{P, Q, Addr{}}));
}

TEST_F(Ipv6Servers, FullDnsListRefusesUntilTheOldestRunsOut) {
  p().uptime = 100;
  wanboard_add_ipv6_dnsserver(1, 1, P.data(), 300);
  wanboard_add_ipv6_dnsserver(1, 1, Q.data(), 1000);
  wanboard_add_ipv6_dnsserver(1, 1, R.data(), kInfinite);
  const auto full = image();
  forget();
  EXPECT_EQ(wanboard_add_ipv6_dnsserver(1, 1, S.data(), 600), -1);
  // The refusal comes after the writer lock is taken, since the list has to be looked at under it;
  // even so, not a byte of the region changes.
  EXPECT_EQ(p().writerlocks, 1);
  EXPECT_TRUE(image() == full);

  p().uptime = 400;  // P has run out
  // P was stamped at 100 with lifetime 300, so at 400 it is dropped. Q and R move up one slot each
  // and the new entry goes into the third.
  EXPECT_EQ(wanboard_add_ipv6_dnsserver(1, 1, S.data(), 600), 0);
  EXPECT_EQ(dns_order(1), (std::array<Addr, 3>{Q, R, S}));
  EXPECT_EQ(dns(1, 2).lifetime, 600u);
  p().uptime = 0xF0000000u;
  EXPECT_EQ(dns(1, 1).lifetime, kInfinite);
}

TEST_F(Ipv6Servers, ZeroLifetimeEntryIsDroppedByTheNextChange) {
  p().uptime = 100;
  // Such an entry is stored and reported with lifetime 0. Nothing removes it until the next add or
  // clear rebuilds the list.
  wanboard_add_ipv6_dnsserver(2, 1, P.data(), 0);
  EXPECT_EQ(dns(2, 0).result, 0);
  EXPECT_EQ(dns(2, 0).lifetime, 0u);
  wanboard_add_ipv6_dnsserver(2, 1, Q.data(), 50);
  EXPECT_EQ(dns_order(2), (std::array<Addr, 3>{Q, Addr{}, Addr{}}));

  // Stamped while the uptime was still 0: a free slot, even with an
  // infinite lifetime.
  wanboard_clrall_ipv6_dnsserver(2);
  p().uptime = 0;
  EXPECT_EQ(wanboard_add_ipv6_dnsserver(2, 1, P.data(), kInfinite), 0);
  // The entry's bytes are in the region, but its zero stamp marks the slot as free. The clear by
  // an unused tag then rebuilds the list and wipes them.
  EXPECT_EQ(dns(2, 0).result, -1);
  wanboard_clr_ipv6_dnsserver(2, 9);
  EXPECT_TRUE(zero_bytes(ipv6(2) + kDns, kDnsList));
}

TEST_F(Ipv6Servers, EntryIsLiveWhileTheElapsedTimeIsBelowItsLifetime) {
  // A rebuild (clear by a tag nobody uses) keeps exactly the live entries.
  struct Case {
    // An entry is live while now - stamp, in unsigned 32-bit arithmetic, is below its lifetime:
    // 399 - 100 = 299 is below 300, 400 - 100 = 300 is not.
    uint32_t stamp, lifetime, now;
    bool live;
  } cases[] = {
      {100, 300, 399, true},
      {100, 300, 400, false},
      {100, 0, 100, false},
      {2, kInfinite, 0xF0000000u, true},
      {2, kInfinite, 1, false},          // elapsed 0xFFFFFFFF is not below 0xFFFFFFFF
      {0xFFFFFF00u, 0x200, 0x50, true},  // the uptime wrapped: elapsed 0x150
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.stamp) + "+" + std::to_string(c.lifetime) + "@" + std::to_string(c.now));
    // Empties the list first: P left over from the case before would otherwise be renewed or
    // dropped, and would blur what this case shows.
    wanboard_clrall_ipv6_dnsserver(8);
    p().uptime = c.stamp;
    ASSERT_EQ(wanboard_add_ipv6_dnsserver(8, 1, P.data(), c.lifetime), 0);
    p().uptime = c.now;
    EXPECT_EQ(dns(8, 0).result, 0) << "reported until the list is rebuilt";
    // The entry has tag 1, so nothing matches tag 2. The call still returns 0 and rebuilds the
    // list, which is the effect wanted here.
    EXPECT_EQ(wanboard_clr_ipv6_dnsserver(8, 2), 0);
    EXPECT_EQ(dns(8, 0).result, c.live ? 0 : -1);
    EXPECT_EQ(zero_bytes(ipv6(8) + kDns, kDnsEntry), !c.live);
  }
}

TEST_F(Ipv6Servers, ClearByTagClosesTheGaps) {
  p().uptime = 100;
  wanboard_add_ipv6_dnsserver(7, 1, P.data(), 600);
  wanboard_add_ipv6_dnsserver(7, 2, Q.data(), 600);
  wanboard_add_ipv6_dnsserver(7, 1, R.data(), 600);
  // Removes slots 0 and 2, so Q moves from slot 1 to slot 0 with its tag, and the two slots behind
  // it become zeros.
  EXPECT_EQ(wanboard_clr_ipv6_dnsserver(7, 1), 0);
  EXPECT_EQ(bytes_at(ipv6(7) + kDns + FIELD(ipv6_dnsserver, address)), Q);
  EXPECT_EQ(fake::be32_at(ipv6(7) + kDns), 2u);
  EXPECT_TRUE(zero_bytes(ipv6(7) + kDns + kDnsEntry, 2 * kDnsEntry)) << "freed slots are zero bytes";

  p().uptime = 800;  // Q has run out: the clear drops it whatever its tag
  EXPECT_EQ(wanboard_clr_ipv6_dnsserver(7, 5), 0);
  EXPECT_TRUE(zero_bytes(ipv6(7) + kDns, kDnsList));

  wanboard_add_ipv6_dnsserver(7, 1, P.data(), 600);
  EXPECT_EQ(wanboard_clrall_ipv6_dnsserver(7), 0);
  EXPECT_TRUE(zero_bytes(ipv6(7) + kDns, kDnsList));
}

TEST_F(Ipv6Servers, DnsCallsRefuseBadInput) {
  for (int n : {9, -1}) {
    expect_rejected([&] { EXPECT_EQ(wanboard_add_ipv6_dnsserver(n, 1, P.data(), 1), -1); }, n, "add");
    expect_rejected([&] { EXPECT_EQ(wanboard_clr_ipv6_dnsserver(n, 1), -1); }, n, "clr");
    // For a bad number this clear returns -1, whereas wanboard_clrall_ipv6_ntpserver returns 0;
    // the tests hold both to their own result.
    expect_rejected([&] { EXPECT_EQ(wanboard_clrall_ipv6_dnsserver(n), -1); }, n, "clrall");
  }
  wanboard_add_ipv6_dnsserver(0, 1, P.data(), 600);
  expect_rejected([&] { EXPECT_EQ(dns(9, 0).result, -1); }, 9, "get");
  // Counted since the forget() inside the last expect_rejected. The address getter differs: it
  // reads the uptime before it tests the number.
  EXPECT_EQ(p().uptime_calls, 0) << "a bad selector needs no uptime";

  forget();
  const auto before = image();
  // A missing address and an index past the list are refused silently and without a lock; only a
  // bad connection number produces a message.
  EXPECT_EQ(wanboard_add_ipv6_dnsserver(0, 1, nullptr, 600), -1);
  const Dns d = dns(0, 3);
  EXPECT_EQ(d.result, -1);
  EXPECT_EQ(d.tag, -7);
  EXPECT_EQ(dns(9, 3).result, -1) << "the index is tested before the selector";
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(p().locks(), 0);
  EXPECT_TRUE(image() == before);
}

// Each slot's stamp and the lifetime given with it, as stored, at any
// uptime; a free slot, a bad index or a bad selector writes nothing.
TEST_F(Ipv6Servers, StampedDnsEntryIsWhatWasStored) {
  p().uptime = 100;
  wanboard_add_ipv6_dnsserver(3, 11, P.data(), 300);
  p().uptime = 200;
  wanboard_add_ipv6_dnsserver(3, 12, Q.data(), kInfinite);
  struct Slot {
    unsigned index;
    uint32_t stamp, lifetime;
  } const slots[] = {{0, 100, 300}, {1, 200, kInfinite}};
  // Only the uptimes of the table matter here. At 400 the first entry has run out, yet its stamp
  // and full lifetime are still returned.
  for (const Countdown &t : kCountdown)
    for (const Slot &e : slots) {
      p().uptime = t.uptime;
      uint32_t stamp = 1, lifetime = 1;
      EXPECT_EQ(wanboard_get_ipv6_dnsserver_stamped(3, e.index, &stamp, &lifetime), 0);
      EXPECT_EQ(stamp, e.stamp) << t.uptime << " slot " << e.index;
      EXPECT_EQ(lifetime, e.lifetime) << t.uptime << " slot " << e.index;
    }
  uint32_t stamp = 7, lifetime = 7;
  EXPECT_EQ(wanboard_get_ipv6_dnsserver_stamped(3, 2, &stamp, &lifetime), -1) << "a free slot";
  EXPECT_EQ(wanboard_get_ipv6_dnsserver_stamped(3, 3, &stamp, &lifetime), -1) << "an index past the list";
  EXPECT_EQ(wanboard_get_ipv6_dnsserver_stamped(9, 3, &stamp, &lifetime), -1) << "the index is tested first";
  EXPECT_TRUE(messages().empty());
  // With an index inside the list, the bad selector is reached and reported; with index 3 just
  // above, it was not.
  expect_rejected([&] { EXPECT_EQ(wanboard_get_ipv6_dnsserver_stamped(9, 0, &stamp, &lifetime), -1); }, 9, "get");
  EXPECT_EQ(stamp, 7u);
  EXPECT_EQ(lifetime, 7u);
  EXPECT_EQ(wanboard_get_ipv6_dnsserver_stamped(3, 1, nullptr, nullptr), 0);
}

// ---- IPv6 NTP servers ----------------------------------------------------------

std::string ntp(int sel, unsigned index, int32_t *tag = nullptr) {
  // The buffer starts without any terminator, so the end of the name must come from the getter.
  // The text "(none)" keeps a missing entry apart from an empty name.
  char buf[200];
  memset(buf, 'x', sizeof buf);
  return wanboard_get_ipv6_ntpserver(sel, index, tag, buf, sizeof buf) == 0 ? buf : "(none)";
}

TEST_F(Ipv6Servers, NtpNamesAreStoredWholeOrRefused) {
  // The name field has 128 bytes, so 127 characters and the terminator just fit. One more is
  // refused, not cut. The comparison below covers all 128 bytes and so includes the terminator.
  const std::string longest(127, 'n'), too_long(128, 'n');
  EXPECT_EQ(wanboard_add_ipv6_ntpserver(4, 3, longest.c_str()), 0);
  EXPECT_EQ(fake::be32_at(ipv6(4) + kNtp), 3u);
  EXPECT_EQ(memcmp(fake::at(ipv6(4) + kNtp + FIELD(ipv6_ntpserver, server_name)), longest.c_str(), 128), 0);
  int32_t tag = 0;
  EXPECT_EQ(ntp(4, 0, &tag), longest);
  EXPECT_EQ(tag, 3);

  forget();
  const auto before = image();
  EXPECT_EQ(wanboard_add_ipv6_ntpserver(4, 1, too_long.c_str()), -1);
  EXPECT_EQ(wanboard_add_ipv6_ntpserver(4, 1, nullptr), -1);
  EXPECT_EQ(p().locks(), 0);
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(image() == before);
  expect_rejected([] { EXPECT_EQ(wanboard_add_ipv6_ntpserver(9, 1, "x"), -1); }, 9, "add");
  // The number is tested before the name: -1 with a null name is reported, while a null name on a
  // good connection is refused without a message.
  expect_rejected([] { EXPECT_EQ(wanboard_add_ipv6_ntpserver(-1, 1, nullptr), -1); }, -1, "add NULL");
}

TEST_F(Ipv6Servers, NtpDuplicatesTakeTheNewTagAndAFullListRefuses) {
  EXPECT_EQ(wanboard_add_ipv6_ntpserver(0, 1, "ntp.x"), 0);
  EXPECT_EQ(wanboard_add_ipv6_ntpserver(0, 2, "ntp.x"), 0);
  int32_t tag = 0;
  EXPECT_EQ(ntp(0, 0, &tag), "ntp.x");
  EXPECT_EQ(tag, 2);
  EXPECT_EQ(ntp(0, 1), "(none)");
  // Differs only in case, so it is a new name and takes the second and last entry. After that even
  // an empty name is refused.
  EXPECT_EQ(wanboard_add_ipv6_ntpserver(0, 1, "NTP.X"), 0) << "names compare exactly";
  const auto full = image();
  EXPECT_EQ(wanboard_add_ipv6_ntpserver(0, 1, "ntp.z"), -1);
  EXPECT_EQ(wanboard_add_ipv6_ntpserver(0, 1, ""), -1);
  EXPECT_TRUE(image() == full);
}

TEST_F(Ipv6Servers, EmptyNtpNameAddsNoEntry) {
  // An empty name is what marks an entry as free, so the add succeeds but the entry still reads as
  // missing, and the next real name takes it.
  EXPECT_EQ(wanboard_add_ipv6_ntpserver(0, 1, ""), 0);
  EXPECT_EQ(ntp(0, 0), "(none)");
  EXPECT_EQ(wanboard_add_ipv6_ntpserver(0, 1, "a"), 0);
  EXPECT_EQ(ntp(0, 0), "a");
  // The empty name only tagged the free entry 1; a clear drops it as free.
  EXPECT_EQ(wanboard_add_ipv6_ntpserver(0, 5, ""), 0);
  EXPECT_EQ(ntp(0, 1), "(none)");
  // Tag 1 removes "a". The second entry has tag 5 and does not match, but goes too because its
  // name is empty, so the whole list ends as zeros.
  wanboard_clr_ipv6_ntpserver(0, 1);
  EXPECT_TRUE(zero_bytes(ipv6(0) + kNtp, kNtpList));
}

TEST_F(Ipv6Servers, NtpClearByTagMovesTheRestForward) {
  wanboard_add_ipv6_ntpserver(6, 1, "x.example");
  wanboard_add_ipv6_ntpserver(6, 2, "y.example");
  EXPECT_EQ(wanboard_clr_ipv6_ntpserver(6, 1), 0);
  int32_t tag = 0;
  EXPECT_EQ(ntp(6, 0, &tag), "y.example");
  EXPECT_EQ(tag, 2);
  EXPECT_TRUE(zero_bytes(ipv6(6) + kNtp + kNtpEntry, kNtpEntry));

  EXPECT_EQ(wanboard_clrall_ipv6_ntpserver(6), 0);
  EXPECT_TRUE(zero_bytes(ipv6(6) + kNtp, kNtpList));
  expect_rejected([] { EXPECT_EQ(wanboard_clr_ipv6_ntpserver(9, 1), -1); }, 9, "clr");
  // Unlike the clear by tag, this one answers a bad number with 0, so the message is the only sign
  // of the refusal.
  expect_rejected([] { EXPECT_EQ(wanboard_clrall_ipv6_ntpserver(9), 0); }, 9, "clrall");
}

TEST_F(Ipv6Servers, NtpGetterBoundsItsCopies) {
  wanboard_add_ipv6_ntpserver(2, 5, "time.example.net");
  int32_t tag = 0;
  // Without a buffer the size is ignored and the tag is still delivered.
  EXPECT_EQ(wanboard_get_ipv6_ntpserver(2, 0, &tag, nullptr, 50), 0);
  EXPECT_EQ(tag, 5);
  char buf[8] = "zzzzzzz";
  // Size 4 leaves room for three characters and the terminator; the byte behind them must stay as
  // it was.
  EXPECT_EQ(wanboard_get_ipv6_ntpserver(2, 0, nullptr, buf, 4), 0);
  EXPECT_STREQ(buf, "tim");
  EXPECT_EQ(buf[4], 'z');
  memcpy(buf, "zzzzzzz", 8);
  EXPECT_EQ(wanboard_get_ipv6_ntpserver(2, 0, nullptr, buf, 0), 0);
  EXPECT_STREQ(buf, "zzzzzzz");

  forget();
  EXPECT_EQ(wanboard_get_ipv6_ntpserver(2, 2, &tag, buf, 8), -1);
  EXPECT_EQ(p().locks(), 0);
  EXPECT_TRUE(messages().empty());
  expect_rejected([&] { EXPECT_EQ(wanboard_get_ipv6_ntpserver(9, 0, &tag, buf, 8), -1); }, 9, "get");

  // A name without its terminator, as another process may leave it: read
  // and compared only within its field.
  memset(fake::at(ipv6(2) + kNtp + kNtpEntry + FIELD(ipv6_ntpserver, server_name)), 'q', 128);
  // All 128 bytes hold 'q', and 127 of them are reported, since the last place is kept for the
  // terminator.
  EXPECT_EQ(ntp(2, 1), std::string(127, 'q'));
  // The result also shows that the two names did not match: equal names would have replaced the
  // tag and returned 0, even with a full list.
  EXPECT_EQ(wanboard_add_ipv6_ntpserver(2, 1, std::string(127, 'q').c_str()), -1) << "the list is full";
}

// ---- transition parameters -----------------------------------------------------

TEST_F(Transition, FreshRegionReportsZeros) {
  EXPECT_EQ(wanboard_get_ds_lite_active(0), 0);
  Addr a;
  a.fill(0xEE);
  wanboard_get_ipv6_aftr(0, a.data());
  EXPECT_EQ(a, Addr{});
  char buf[16] = "zzz";
  EXPECT_EQ(wanboard_get_ipv6_aftrfqdn(0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  a.fill(0xEE);
  int32_t first = 7, second = 7;
  wanboard_get_ip4_464xlat_prefix(0, a.data(), &first, &second);
  EXPECT_EQ(a, Addr{});
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  uint8_t b2 = 7, b3 = 7;
  uint16_t v = 7;
  EXPECT_EQ(wanboard_get_ip4_port_restriction(0, &b2, &b3, &v), 0);
  EXPECT_EQ(b2 | b3 | v, 0);
}

TEST_F(Transition, PortRestrictionLeavesTheReservedByteAlone) {
  // No argument supplies this byte, so the mark 0xAB must outlast the call that writes the three
  // bytes and the 16-bit value.
  fake::at(ipv6(3) + FIELD(ipv6conn, reserved_807))[0] = 0xAB;
  p().writerunlock_result = 4;
  EXPECT_EQ(wanboard_set_ip4_port_restriction(3, 1, 2, 3, 500), 4);
  EXPECT_EQ(fake::at(ipv6(3) + kPortBytes)[0], 1);
  EXPECT_EQ(fake::at(ipv6(3) + kPortBytes)[1], 2);
  EXPECT_EQ(fake::at(ipv6(3) + kPortBytes)[2], 3);
  EXPECT_EQ(fake::at(ipv6(3) + FIELD(ipv6conn, reserved_807))[0], 0xAB);
  EXPECT_EQ(fake::be16_at(ipv6(3) + kPortValue), 500);
  uint8_t second = 0, third = 0;
  uint16_t value = 0;
  // The first byte comes back as the return value, the other two and the value through the
  // outputs.
  EXPECT_EQ(wanboard_get_ip4_port_restriction(3, &second, &third, &value), 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(third, 3);
  EXPECT_EQ(value, 500);

  // 200 must come back as 200 and not as a negative number, so the byte is read as unsigned;
  // 0xFFFF checks the same at the top of the 16-bit range.
  wanboard_set_ip4_port_restriction(3, 200, 0, 0, 0xFFFF);
  EXPECT_EQ(wanboard_get_ip4_port_restriction(3, nullptr, nullptr, &value), 200);
  EXPECT_EQ(value, 0xFFFF);
  second = 9;
  expect_rejected([&] { EXPECT_EQ(wanboard_get_ip4_port_restriction(9, &second, &third, &value), 0); }, 9, "get");
  EXPECT_EQ(second, 9);
}

TEST_F(Transition, AftrNameIsCutAndReadBackBounded) {
  const std::string name = "aftr.example.invalid";  // 20 characters
  ASSERT_EQ(name.size(), 20u);
  wanboard_set_ipv6_aftrfqdn(1, name.c_str());
  EXPECT_STREQ(reinterpret_cast<const char *>(fake::at(ipv6(1) + kAftrName)), name.c_str());
  char buf[8];
  // The result is the length of the stored name, not of the copy: 20 is returned although the
  // 8-byte buffer takes seven characters and the terminator. A result of at least the buffer size
  // thus means the copy was cut.
  EXPECT_EQ(wanboard_get_ipv6_aftrfqdn(1, buf, sizeof buf), 20);
  EXPECT_STREQ(buf, "aftr.ex");
  char untouched[4] = "abc";
  EXPECT_EQ(wanboard_get_ipv6_aftrfqdn(1, untouched, 0), 20);
  EXPECT_STREQ(untouched, "abc");
  EXPECT_EQ(wanboard_get_ipv6_aftrfqdn(1, nullptr, 50), 20);

  const std::string longer(300, 'a');
  // Unlike the NTP names, a name that is too long is cut, not refused: 127 of the 300 characters
  // are kept.
  wanboard_set_ipv6_aftrfqdn(1, longer.c_str());
  char big[200];
  EXPECT_EQ(wanboard_get_ipv6_aftrfqdn(1, big, sizeof big), 127);
  EXPECT_EQ(std::string(big), longer.substr(0, 127));

  memset(fake::at(ipv6(1) + kAftrName), 'u', 128);  // no terminator in the field
  // The length is counted only within the field, so the missing terminator gives 127, not a run
  // into the bytes behind it.
  EXPECT_EQ(wanboard_get_ipv6_aftrfqdn(1, big, sizeof big), 127);

  // A null name stores an empty one and replaces all 128 bytes, including the 'u' filler that a
  // bare terminator would leave behind.
  wanboard_set_ipv6_aftrfqdn(1, nullptr);
  EXPECT_TRUE(zero_bytes(ipv6(1) + kAftrName, 128)) << "the whole field is replaced";
  EXPECT_EQ(wanboard_get_ipv6_aftrfqdn(1, big, sizeof big), 0);
  EXPECT_STREQ(big, "");

  memcpy(buf, "zzzzzzz", 8);
  expect_rejected([&] { EXPECT_EQ(wanboard_get_ipv6_aftrfqdn(9, buf, sizeof buf), 0); }, 9, "get");
  EXPECT_STREQ(buf, "zzzzzzz");
}

TEST_F(Transition, AddressesAndValuesRoundTrip) {
  wanboard_set_ipv6_ds_lite_active(5, -3);
  // Stored as 32-bit two's complement, so -3 appears as 0xFFFFFFFD and reads back with its sign.
  EXPECT_EQ(fake::be32_at(ipv6(5) + kDsLite), 0xFFFFFFFDu);
  EXPECT_EQ(wanboard_get_ds_lite_active(5), -3);

  wanboard_set_ipv6_aftr(5, P.data());
  EXPECT_EQ(bytes_at(ipv6(5) + kAftr), P);
  Addr a{};
  wanboard_get_ipv6_aftr(5, a.data());
  EXPECT_EQ(a, P);
  // A null address clears the field, in contrast to the delegated prefix setter, which refuses
  // one.
  wanboard_set_ipv6_aftr(5, nullptr);
  EXPECT_EQ(bytes_at(ipv6(5) + kAftr), Addr{});

  wanboard_set_ip4_464xlat_prefix(5, Q.data(), 96, -1);
  EXPECT_EQ(bytes_at(ipv6(5) + kXlatPrefix), Q);
  EXPECT_EQ(fake::be32_at(ipv6(5) + kXlatValues), 96u);
  EXPECT_EQ(fake::be32_at(ipv6(5) + FIELD(ipv6conn, ip4_464xlat_values[1])), 0xFFFFFFFFu);
  int32_t first = 0, second = 0;
  wanboard_get_ip4_464xlat_prefix(5, a.data(), &first, &second);
  EXPECT_EQ(a, Q);
  EXPECT_EQ(first, 96);
  EXPECT_EQ(second, -1);
  // Only the prefix is cleared by the null pointer; the two values are still stored, and the null
  // output in the next call is simply skipped.
  wanboard_set_ip4_464xlat_prefix(5, nullptr, 1, 2);
  wanboard_get_ip4_464xlat_prefix(5, a.data(), nullptr, &second);
  EXPECT_EQ(a, Addr{});
  EXPECT_EQ(second, 2);
}

TEST_F(Transition, BadNumberIsRefusedBeforeTheInputIsRead) {
  // Input that cannot be read at all: a bad number must not get that far.
  const long page = sysconf(_SC_PAGESIZE);
  // A page without any access rights: reading a single byte of it would end the test program, so
  // reaching the next checks proves the input was not touched.
  void *guard = mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(guard, MAP_FAILED);
  for (int n : {9, -1}) {
    expect_rejected([&] { EXPECT_EQ(wanboard_set_ipv6_aftrfqdn(n, static_cast<const char *>(guard)), 0); }, n,
                    "aftrfqdn");
    expect_rejected(
        [&] { EXPECT_EQ(wanboard_set_ip4_464xlat_prefix(n, static_cast<const uint8_t *>(guard), 1, 2), 0); }, n,
        "464xlat");
  }
  munmap(guard, static_cast<size_t>(page));
}

TEST_F(Transition, BadNumbersChangeAndWriteNothing) {
  p().writerunlock_result = 4;
  for (int n : {9, -1}) {
    expect_rejected([&] { EXPECT_EQ(wanboard_set_ipv6_ds_lite_active(n, 1), 0); }, n, "ds_lite");
    expect_rejected([&] { EXPECT_EQ(wanboard_set_ipv6_aftr(n, P.data()), 0); }, n, "aftr");
    expect_rejected([&] { EXPECT_EQ(wanboard_set_ipv6_aftrfqdn(n, "x"), 0); }, n, "aftrfqdn");
    expect_rejected([&] { EXPECT_EQ(wanboard_set_ip4_464xlat_prefix(n, P.data(), 1, 2), 0); }, n, "464xlat");
    expect_rejected([&] { EXPECT_EQ(wanboard_set_ip4_port_restriction(n, 1, 2, 3, 4), 0); }, n, "port");
  }
  // Puts nonzero content into connection 0, so that a getter falling back to it on a bad number
  // would be noticed.
  wanboard_set_ipv6_ds_lite_active(0, 1);
  wanboard_set_ipv6_aftr(0, P.data());
  wanboard_set_ip4_464xlat_prefix(0, P.data(), 1, 2);
  expect_rejected([] { EXPECT_EQ(wanboard_get_ds_lite_active(9), 0); }, 9, "get ds_lite");
  Addr a;
  a.fill(0xEE);
  const Addr filled = a;
  // On a bad selector this getter leaves its output alone, while the 464xlat getter below
  // overwrites its outputs with zeros; callers can rely on old content only with the first.
  expect_rejected([&] { wanboard_get_ipv6_aftr(9, a.data()); }, 9, "get aftr");
  EXPECT_EQ(a, filled);
  int32_t first = 7, second = 7;
  expect_rejected([&] { wanboard_get_ip4_464xlat_prefix(9, a.data(), &first, &second); }, 9, "get 464xlat");
  EXPECT_EQ(a, Addr{}) << "a bad selector reports zeros";
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
}

}  // namespace
