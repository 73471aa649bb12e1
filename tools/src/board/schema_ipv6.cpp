// The fields of a connection's IPv6 side (schema.h), in the order show
// prints them.  The status machine and the error report are shared with
// the IPv4 side (schema_conn.cpp) through schema_machine.h.
#include "board/schema_machine.h"
#include "board/schema_parts.h"

namespace cli {
// Describes the IPv6 side of a connection as a table of fields, where a row names functions that
// read a value from the board library into an Ipv6 snapshot, turn it into JSON, print it and
// compare two snapshots. The setters work in two phases: they check the document's value while
// they run and return a LibCall, and the library is written to only when that call is made.
// Scenario functions record a value in a form the matching setter takes back, so the two must
// change together. The comparisons decide what counts as an event and leave out values that merely
// count down.
inline namespace board {

namespace {

using namespace schema;
using namespace check;

// ---- the address ---------------------------------------------------------------

void read_address(Ipv6 &v, int n, bool) {
  // One call fills the address, its length and both lifetimes, so the four belong to the same
  // reading.
  wanboard_get_ipv6_addrinfo(n, v.addr.data(), &v.prefix_len, &v.lifetime1, &v.lifetime2);
}

// Both parts must be zero: a zero address with prefix length 64 still counts as something to
// record, although show_address, which tests the address alone, prints "-" for it.
bool no_address(const Ipv6 &v) { return ipv6_is_zero(v.addr.data()) && v.prefix_len == 0; }

// The address and beside it its prefix length and remaining lifetimes (the
// first also as the valid, the second as the preferred lifetime: the names
// show and metrics give them).
Value address_value(const Ipv6 &v) {
  // Each lifetime is written under two names from the same member, so the pairs can't differ.
  // Scenarios drop the second names again through without_lifetime_names.
  return {{"address", ipv6(v.addr)},  {"prefix_len", v.prefix_len},    {"lifetime1", v.lifetime1},
          {"lifetime2", v.lifetime2}, {"valid_lifetime", v.lifetime1}, {"preferred_lifetime", v.lifetime2}};
}

// The document's value without the lifetimes' second names.
Value without_lifetime_names(Value v) {
  // v is a copy of its own, so the caller's value keeps both names. What remains is lifetime1 and
  // lifetime2, the first names lifetimes_of looks for when the scenario is read back.
  v.erase("valid_lifetime");
  v.erase("preferred_lifetime");
  return v;
}

// No address is recorded as an explicit null and not left out, because set_address treats the two
// differently: null clears the address, while a missing key leaves the board as it is.
Value address_scenario(const Ipv6 &v) {
  if (no_address(v)) return {{"address", nullptr}};
  return without_lifetime_names(address_value(v));
}

// The two lifetimes of o: lifetime1 and lifetime2 (or valid_lifetime and
// preferred_lifetime), or the list "lifetimes"; infinite when not given.
std::pair<uint32_t, uint32_t> lifetimes_of(CheckedObject &o) {
  // u1 and u2 receive the name the document used, so that a range error points at valid_lifetime
  // when that was written and not at lifetime1.
  Checker &checker = o.checker();
  const char *u1 = nullptr, *u2 = nullptr;
  const json *l1 = o.optional("lifetime1", "valid_lifetime", &u1),
             *l2 = o.optional("lifetime2", "preferred_lifetime", &u2);
  const json *list = o.optional("lifetimes");
  // The list and the single names are two spellings of the same pair. Mixing them is an error even
  // if the numbers agree, as there is no rule for which would win.
  if (list && (l1 || l2))
    checker.fail(o.path_of("lifetimes"),
                 "give the lifetimes as lifetime1 and lifetime2 or as the list lifetimes, not both");
  if (list) return lifetimes(checker, list, o.path_of("lifetimes"));
  // Each lifetime defaults by itself: with only lifetime1 given as 3600 the result is 3600 and
  // kInfinite.
  std::pair<uint32_t, uint32_t> out{kInfinite, kInfinite};
  // The range check is done in 64 bits and ends at 0xFFFFFFFF, the largest uint32_t, so the cast
  // can't cut a value that passed.
  if (l1) out.first = static_cast<uint32_t>(integer(checker, *l1, o.path_of(u1), 0, 0xFFFFFFFFLL));
  if (l2) out.second = static_cast<uint32_t>(integer(checker, *l2, o.path_of(u2), 0, 0xFFFFFFFFLL));
  return out;
}

// A checked address with its length and lifetimes, shared by the address and the delegated prefix.
// It holds values only and no pointers into the document, so a returned call can carry a copy.
struct AddressValues {
  std::array<uint8_t, 16> addr;
  int32_t len;
  std::pair<uint32_t, uint32_t> life;
};

// key names the member that holds the address: "address" for set_address, "prefix" for set_prefix.
// The length is required and runs from 0 to 128, both ends allowed; the braces evaluate in order,
// so the address is checked before the length.
AddressValues address_values(CheckedObject &o, const char *key) {
  AddressValues a{ipv6_addr(o.checker(), o.required(key), o.path_of(key)),
                  static_cast<int32_t>(integer(o.checker(), o.required("prefix_len"), o.path_of("prefix_len"), 0, 128)),
                  {}};
  a.life = lifetimes_of(o);
  return a;
}

// "address": the address (with prefix_len and the lifetimes beside it),
// null to clear it, or the object {address, prefix_len, lifetimes}.
LibCall set_address(CheckedObject &o, const char *, int n) {
  // Three cases follow: a missing key gives an empty LibCall, null gives a call that clears, and
  // anything else gives a call that sets.
  const json *v = o.optional("address");
  if (!v || v->is_null()) {
    // A length or lifetime means nothing without an address, so it is reported here and not
    // silently dropped. This holds for null as well as for a missing address.
    for (const char *k : {"prefix_len", "lifetime1", "lifetime2", "valid_lifetime", "preferred_lifetime"})
      if (o.optional(k)) o.checker().fail(o.path_of(k), std::string("give ") + k + " with an address");
    // The empty LibCall means there is nothing to do, which is why it must stay apart from the
    // clearing call below.
    if (!v) return {};
    return [n] { wanboard_clr_ipv6_addrinfo(n); };
  }
  // In the object form the length and lifetimes are read from inside the object, otherwise from o
  // beside the address. Either way address_values does the checking.
  AddressValues a;
  if (v->is_object()) {
    CheckedObject old(o.checker(), *v, o.path_of("address"), "the IPv6 address");
    a = address_values(old, "address");
    // Only the nested object opened here is closed here; o belongs to the caller, which has other
    // fields to read from it.
    old.done();
  } else {
    a = address_values(o, "address");
  }
  // n and a are captured by value, so the call doesn't depend on the document or the checker still
  // being there when it runs.
  return [n, a] { wanboard_set_ipv6_addrinfo(n, a.addr.data(), a.len, a.life.first, a.life.second); };
}

// Only the address decides between "-" and the full text; with a zero address the length and
// lifetimes aren't printed.
void show_address(ShowLines &out, const Ipv6 &v, const char *label) {
  const bool none = ipv6_is_zero(v.addr.data());
  out.emplace_back(
      label, none ? "-" : ipv6_prefix(v.addr.data(), v.prefix_len) + ", " + lifetimes_text(v.lifetime1, v.lifetime2));
}

// Lifetimes that count down are no event.
bool same_address(const Ipv6 &a, const Ipv6 &b) { return a.addr == b.addr && a.prefix_len == b.prefix_len; }

// ---- the delegated prefix ------------------------------------------------------

void read_prefix(Ipv6 &v, int n, bool) {
  // The library keeps whether the prefix is set apart from the prefix itself, so is_set needs a
  // second call. A prefix that isn't set can still carry its last address, which show_prefix
  // prints as "last".
  auto &d = v.delegated;
  wanboard_get_deligated_prefix(n, &d.flag, d.prefix.data(), &d.prefix_len, &d.lifetime1, &d.lifetime2,
                                d.second_addr.data(), &d.second_value, &d.scode);
  d.is_set = wanboard_deligated_prefix_is_set(n) != 0;
}

// Holds everything read, also when the prefix isn't set; "set" tells the reader whether the rest
// is current.
Value prefix_value(const Ipv6 &v) {
  const auto &d = v.delegated;
  return {{"set", d.is_set},
          {"flag", d.flag},
          {"prefix", ipv6(d.prefix)},
          {"prefix_len", d.prefix_len},
          {"lifetime1", d.lifetime1},
          {"lifetime2", d.lifetime2},
          {"valid_lifetime", d.lifetime1},
          {"preferred_lifetime", d.lifetime2},
          {"second_address", ipv6(d.second_addr)},
          {"second_value", d.second_value},
          {"scode", d.scode}};
}

// null is recorded only when nothing is left to restore. A lost prefix with status code 5 is
// recorded in full with set false, so that set_prefix can bring back both the code and the last
// prefix.
Value prefix_scenario(const Ipv6 &v) {
  const auto &d = v.delegated;
  // The flag, the lifetimes and second_value aren't looked at here: if they alone are nonzero, the
  // result is still null.
  if (!d.is_set && ipv6_is_zero(d.prefix.data()) && d.prefix_len == 0 && d.scode == 0 &&
      ipv6_is_zero(d.second_addr.data()))
    return nullptr;
  return without_lifetime_names(prefix_value(v));
}

// null clears the prefix; an object sets it (set false: sets and clears it
// with its status code, as the line daemon does when it loses it).
LibCall set_prefix(CheckedObject &at, const char *key, int n) {
  const json &v = at.required(key);
  // Clearing by null passes status code 0. To clear with another code, the document gives an
  // object with set false and scode.
  if (v.is_null()) return [n] { wanboard_clr_deligated_prefix(n, 0); };
  Checker &checker = at.checker();
  CheckedObject d(checker, v, at.path_of(key), "the delegated prefix");
  const AddressValues p = address_values(d, "prefix");
  // What the object leaves out takes these defaults and not the board's present values: flag 0, a
  // zero second address with value 0, set true, status code 0.
  int32_t flag = 0, second_value = 0, scode = 0;
  std::array<uint8_t, 16> second{};
  bool set = true;
  if (const json *x = d.optional("flag")) flag = static_cast<int32_t>(integer(checker, *x, d.path_of("flag"), 0, 1));
  if (const json *x = d.optional("second_address")) second = ipv6_addr(checker, *x, d.path_of("second_address"));
  if (const json *x = d.optional("second_value")) second_value = int32(checker, *x, d.path_of("second_value"));
  if (const json *x = d.optional("set")) set = boolean(checker, *x, d.path_of("set"));
  if (const json *x = d.optional("scode")) scode = int32(checker, *x, d.path_of("scode"));
  d.done();
  // Everything is captured by value, including the two address arrays, whose data() pointers are
  // taken only when the call runs.
  return [=] {
    wanboard_set_deligated_prefix(n, flag, p.addr.data(), p.len, p.life.first, p.life.second, second.data(),
                                  second_value);
    // The prefix is set first in both cases. With set false and scode 3 it is then cleared with 3;
    // with set true and scode 3 it stays and only the code is written afterwards; with set true
    // and scode 0 no further call is made.
    if (!set) wanboard_clr_deligated_prefix(n, scode);
    else if (scode) wanboard_set_deligated_prefix_scode(n, scode);
  };
}

// Prints one line for the prefix and a second one only if the second address or its value is
// nonzero. That second line doesn't depend on whether the prefix is set.
void show_prefix(ShowLines &out, const Ipv6 &v, const char *label) {
  const auto &d = v.delegated;
  if (d.is_set)
    out.emplace_back(label, ipv6_prefix(d.prefix.data(), d.prefix_len) + ", " +
                                lifetimes_text(d.lifetime1, d.lifetime2) + ", flag " + std::to_string(d.flag));
  else
    out.emplace_back(label,
                     "none, status code " + std::to_string(d.scode) +
                         (ipv6_is_zero(d.prefix.data()) ? "" : ", last " + ipv6_prefix(d.prefix.data(), d.prefix_len)));
  // The second address and its value come with the prefix from the line
  // daemon; the interface gives them no further meaning.
  if (!ipv6_is_zero(d.second_addr.data()) || d.second_value != 0)
    out.emplace_back("  second address",
                     (ipv6_is_zero(d.second_addr.data()) ? std::string("none") : ipv6(d.second_addr.data())) +
                         ", with value " + std::to_string(d.second_value));
}

// Events compare whether it is set and whether it ran out (both remaining
// lifetimes 0), and the prefix itself.
bool same_prefix(const Ipv6 &a, const Ipv6 &b) {
  // Both lifetimes must be 0: with 0 and 5 left the prefix hasn't run out yet. Going from 3600 to
  // 3599 is therefore no event, while the step that brings the pair to 0 and 0 is one.
  const auto expired = [](const Ipv6 &v) { return v.delegated.lifetime1 == 0 && v.delegated.lifetime2 == 0; };
  // Running out is compared only while the prefix is set, so leftover lifetimes of a cleared
  // prefix raise nothing. The flag, status code and second address aren't compared either.
  return a.delegated.is_set == b.delegated.is_set && (!a.delegated.is_set || expired(a) == expired(b)) &&
         a.delegated.prefix == b.delegated.prefix && a.delegated.prefix_len == b.delegated.prefix_len;
}

// ---- servers -------------------------------------------------------------------

void read_dns(Ipv6 &v, int n, bool) {
  // The list is filled by appending, so it is emptied first; otherwise a snapshot that is read
  // again would hold the servers twice.
  v.dns.clear();
  for (unsigned i = 0; i < WANBOARD_IPV6_DNSSERVERS; ++i) {
    Ipv6DnsServer s;
    s.index = static_cast<int>(i);
    // A slot counts only if the library returns 0. Empty slots are skipped but the index is kept,
    // so servers in slots 0 and 2 come out as two entries with indexes 0 and 2.
    if (wanboard_get_ipv6_dnsserver(n, i, &s.tag, s.addr.data(), &s.lifetime) == 0) v.dns.push_back(s);
  }
}
// Carries the slot index, which dns_scenario leaves out.
Value dns_value(const Ipv6 &v) {
  Value out = Value::array();
  for (const auto &s : v.dns)
    out.push_back({{"index", s.index}, {"tag", s.tag}, {"address", ipv6(s.addr)}, {"lifetime", s.lifetime}});
  return out;
}
// The index is left out because set_dns goes by the order of the list. Servers read from slots 0
// and 2 are recorded simply as first and second.
Value dns_scenario(const Ipv6 &v) {
  Value out = Value::array();
  for (const auto &s : v.dns) out.push_back({{"address", ipv6(s.addr)}, {"lifetime", s.lifetime}, {"tag", s.tag}});
  return out;
}

// The index the document gives a server is its place in the list, which
// the order of the list decides here: it is checked, and taken as given.
void index_of(CheckedObject &s, size_t max) {
  // The number is only checked to lie between 0 and max - 1 and then dropped. Each server is
  // checked by itself, so two entries with the same index pass.
  if (const json *x = s.optional("index"))
    integer(s.checker(), *x, s.path_of("index"), 0, static_cast<int64_t>(max) - 1);
}

// Replaces the whole list and doesn't merge with the servers already there. An empty list is valid
// and clears them all.
LibCall set_dns(CheckedObject &o, const char *key, int n) {
  Checker &checker = o.checker();
  const std::string p = o.path_of(key);
  // The upper bound is the same constant that read_dns loops over, so a list that passes has no
  // more entries than there are slots to read back.
  const json &v = array(checker, o.required(key), p, 0, WANBOARD_IPV6_DNSSERVERS, "the IPv6 DNS servers");
  struct Server {
    std::array<uint8_t, 16> addr;
    uint32_t lifetime;
    int32_t tag;
  };
  std::vector<Server> list;
  for (size_t i = 0; i < v.size(); ++i) {
    CheckedObject s(checker, v[i], p + "/" + std::to_string(i), "a DNS server");
    // Without a lifetime or tag, a server gets an infinite lifetime and tag 1.
    Server e{ipv6_addr(checker, s.required("address"), s.path_of("address")), kInfinite, 1};
    if (const json *x = s.optional("lifetime"))
      e.lifetime = static_cast<uint32_t>(integer(checker, *x, s.path_of("lifetime"), 0, 0xFFFFFFFFLL));
    if (const json *x = s.optional("tag")) e.tag = int32(checker, *x, s.path_of("tag"));
    index_of(s, WANBOARD_IPV6_DNSSERVERS);
    s.done();
    list.push_back(e);
  }
  // The clearing has to come first, as it would otherwise remove the servers just added. They are
  // added in the document's order.
  return [n, list] {
    wanboard_clrall_ipv6_dnsserver(n);
    for (const Server &s : list) wanboard_add_ipv6_dnsserver(n, s.tag, s.addr.data(), s.lifetime);
  };
}
void show_dns(ShowLines &out, const Ipv6 &v, const char *label) {
  if (v.dns.empty()) out.emplace_back(label, "none");
  for (const auto &s : v.dns)
    out.emplace_back("DNS server " + std::to_string(s.index),
                     ipv6(s.addr.data()) + ", lifetime " + lifetime(s.lifetime) + ", tag " + std::to_string(s.tag));
}
// std::equal with both ends given also compares the lengths, so an added or removed server is a
// difference. The order counts too, but the tag and the lifetime don't, as the latter counts down.
bool same_dns(const Ipv6 &a, const Ipv6 &b) {
  return std::equal(a.dns.begin(), a.dns.end(), b.dns.begin(), b.dns.end(),
                    [](const Ipv6DnsServer &x, const Ipv6DnsServer &y) { return x.addr == y.addr; });
}

void read_ntp(Ipv6 &v, int n, bool) {
  v.ntp.clear();
  for (unsigned i = 0; i < WANBOARD_IPV6_NTPSERVERS; ++i) {
    Ipv6NtpServer s;
    s.index = static_cast<int>(i);
    // rc starts as a failure, so a slot is kept only if the read has reported 0. The 128 bytes
    // hold a name of 127 characters and its terminator.
    int rc = -1;
    s.name =
        text_of([&](char *b, unsigned size) { return wanboard_get_ipv6_ntpserver(n, i, &s.tag, b, size); }, 128, &rc);
    // An entry with an empty name is kept if the library reports success; show_ntp prints it as a
    // dash, and ntp_scenario leaves it out.
    if (rc == 0) v.ntp.push_back(s);
  }
}
Value ntp_value(const Ipv6 &v) {
  Value out = Value::array();
  for (const auto &s : v.ntp) out.push_back({{"index", s.index}, {"tag", s.tag}, {"name", s.name}});
  return out;
}
// Empty names are skipped because set_ntp refuses them: a scenario holding one couldn't be played
// back. As with DNS, the order stands in for the index.
Value ntp_scenario(const Ipv6 &v) {
  Value out = Value::array();
  for (const auto &s : v.ntp)
    if (!s.name.empty()) out.push_back({{"name", s.name}, {"tag", s.tag}});
  return out;
}
LibCall set_ntp(CheckedObject &o, const char *key, int n) {
  Checker &checker = o.checker();
  const std::string p = o.path_of(key);
  const json &v = array(checker, o.required(key), p, 0, WANBOARD_IPV6_NTPSERVERS, "the IPv6 NTP servers");
  std::vector<std::pair<std::string, int32_t>> list;
  for (size_t i = 0; i < v.size(); ++i) {
    CheckedObject s(checker, v[i], p + "/" + std::to_string(i), "an NTP server");
    const json &name = s.required("name");
    // is_string comes first because get<std::string> throws on other types. An embedded NUL is
    // refused since the name is handed over by c_str(), which would end at it and store a shorter
    // name.
    if (!name.is_string() || name.get<std::string>().empty() || name.get<std::string>().size() > 127 ||
        name.get<std::string>().find('\0') != std::string::npos)
      checker.fail(s.path_of("name"),
                   "give a host name of 1 to 127 characters (the list refuses longer ones), not " + shown(name));
    int32_t tag = 1;
    if (const json *x = s.optional("tag")) tag = int32(checker, *x, s.path_of("tag"));
    index_of(s, WANBOARD_IPV6_NTPSERVERS);
    s.done();
    list.emplace_back(name.get<std::string>(), tag);
  }
  // As for DNS, clear and then add in order. The c_str() pointers refer to the captured copy of
  // the list, which lives as long as the call itself.
  return [n, list] {
    wanboard_clrall_ipv6_ntpserver(n);
    for (const auto &s : list) wanboard_add_ipv6_ntpserver(n, s.second, s.first.c_str());
  };
}
void show_ntp(ShowLines &out, const Ipv6 &v, const char *label) {
  if (v.ntp.empty()) out.emplace_back(label, "none");
  for (const auto &s : v.ntp)
    out.emplace_back("NTP server " + std::to_string(s.index),
                     printable_or_dash(s.name) + ", tag " + std::to_string(s.tag));
}
// Compares the names in order, and the number of servers; a changed tag alone is no event.
bool same_ntp(const Ipv6 &a, const Ipv6 &b) {
  return std::equal(a.ntp.begin(), a.ntp.end(), b.ntp.begin(), b.ntp.end(),
                    [](const Ipv6NtpServer &x, const Ipv6NtpServer &y) { return x.name == y.name; });
}

// ---- DS-Lite, 464XLAT, port restriction ---------------------------------------

void read_aftr(Ipv6 &v, int n, bool) { wanboard_get_ipv6_aftr(n, v.aftr.data()); }
// There is no null form here, unlike the address and the delegated prefix: the key needs an
// address.
LibCall set_aftr(CheckedObject &o, const char *key, int n) {
  const auto a = ipv6_addr(o.checker(), o.required(key), o.path_of(key));
  return [n, a] { wanboard_set_ipv6_aftr(n, a.data()); };
}

// One line covers three fields: the active flag, the AFTR address and its name, so the aftr and
// aftr_fqdn rows carry no label of their own. The raw number follows "on" because any nonzero
// value prints as "on".
void show_ds_lite(ShowLines &out, const Ipv6 &v, const char *label) {
  out.emplace_back(label, std::string(v.ds_lite_active ? "on" : "off") + " (" + std::to_string(v.ds_lite_active) +
                              "), AFTR " + (ipv6_is_zero(v.aftr.data()) ? std::string("-") : ipv6(v.aftr.data())) +
                              " " + printable_or_dash(v.aftr_fqdn));
}

// The prefix and the two numbers come from one call and are written back by one call, which is why
// they form a single field.
void read_xlat(Ipv6 &v, int n, bool) {
  wanboard_get_ip4_464xlat_prefix(n, v.xlat_prefix.data(), &v.xlat_first, &v.xlat_second);
}
Value xlat_value(const Ipv6 &v) {
  return {{"prefix", ipv6(v.xlat_prefix)}, {"first", v.xlat_first}, {"second", v.xlat_second}};
}
LibCall set_xlat(CheckedObject &o, const char *key, int n) {
  Checker &checker = o.checker();
  CheckedObject x(checker, o.required(key), o.path_of(key), "the 464XLAT prefix");
  const auto prefix = ipv6_addr(checker, x.required("prefix"), x.path_of("prefix"));
  // A number left out is written as 0; it doesn't keep the value the board has. To change only the
  // prefix, the document has to repeat both numbers.
  int32_t first = 0, second = 0;
  if (const json *f = x.optional("first")) first = int32(checker, *f, x.path_of("first"));
  if (const json *s = x.optional("second")) second = int32(checker, *s, x.path_of("second"));
  x.done();
  return [=] { wanboard_set_ip4_464xlat_prefix(n, prefix.data(), first, second); };
}
void show_xlat(ShowLines &out, const Ipv6 &v, const char *label) {
  out.emplace_back(label, (ipv6_is_zero(v.xlat_prefix.data()) ? std::string("-") : ipv6(v.xlat_prefix.data())) +
                              ", values " + std::to_string(v.xlat_first) + " " + std::to_string(v.xlat_second));
}
// None of the three values counts down, so all of them are compared.
bool same_xlat(const Ipv6 &a, const Ipv6 &b) {
  return a.xlat_prefix == b.xlat_prefix && a.xlat_first == b.xlat_first && a.xlat_second == b.xlat_second;
}

void read_ports(Ipv6 &v, int n, bool) {
  // The library hands the first value back as its return value and the other three through
  // pointers. The locals have exactly the types it writes to, and the members are assigned from
  // them afterwards.
  uint8_t second = 0, third = 0;
  uint16_t value = 0;
  v.port_first = wanboard_get_ip4_port_restriction(n, &second, &third, &value);
  v.port_second = second, v.port_third = third, v.port_value = value;
}
Value ports_value(const Ipv6 &v) {
  return {{"first", v.port_first}, {"second", v.port_second}, {"third", v.port_third}, {"value", v.port_value}};
}
// {first, second, third, value}, or the list of the four.
LibCall set_ports(CheckedObject &o, const char *key, int n) {
  Checker &checker = o.checker();
  const std::string p = o.path_of(key);
  const json &v = o.required(key);
  // The order of the names is the order of the list form, so x[i] means the same in both branches.
  const char *names[] = {"first", "second", "third", "value"};
  int64_t x[4];
  // A list must have exactly four entries, and the object needs all four names, so a partial
  // restriction is never written.
  if (v.is_array()) {
    array(checker, v, p, 4, 4, "the port restriction [first, second, third, value]");
    // The first three are bytes and the last has 16 bits: [1, 2, 3, 65535] passes, [256, 2, 3, 4]
    // is reported at entry 0.
    for (int i = 0; i < 4; ++i) x[i] = integer(checker, v[i], p + "/" + std::to_string(i), 0, i < 3 ? 255 : 65535);
  } else {
    CheckedObject r(checker, v, p, "the port restriction");
    for (int i = 0; i < 4; ++i)
      x[i] = integer(checker, r.required(names[i]), r.path_of(names[i]), 0, i < 3 ? 255 : 65535);
    r.done();
  }
  // The ranges checked above make these casts lossless. Capturing the array by value copies its
  // four elements, so nothing points back into this function.
  return [=] { wanboard_set_ip4_port_restriction(n, uint8_t(x[0]), uint8_t(x[1]), uint8_t(x[2]), uint16_t(x[3])); };
}
// Prints the four bare numbers in the order the list form of set_ports takes them.
void show_ports(ShowLines &out, const Ipv6 &v, const char *label) {
  out.emplace_back(label, std::to_string(v.port_first) + " " + std::to_string(v.port_second) + " " +
                              std::to_string(v.port_third) + " " + std::to_string(v.port_value));
}

// Prints all four mode numbers on one line. It hangs on the ipv6mode row, and the other three mode
// rows have a null label.
void show_modes(ShowLines &out, const Ipv6 &v, const char *label) {
  out.emplace_back(label, "IPv6 " + std::to_string(v.ipv6mode) + " (active " + std::to_string(v.ipv6actmode) +
                              "), IPv4 " + std::to_string(v.ipv4mode) + " (active " + std::to_string(v.ipv4actmode) +
                              ")");
}
// Takes in addr_learned as well, whose own row has a null label, so both values appear under
// "properties".
void show_properties(ShowLines &out, const Ipv6 &v, const char *label) {
  out.emplace_back(label, std::to_string(v.conn_prop) + ", address learned " + std::to_string(v.addr_learned));
}

// Shortens the pointers to members that the row templates take as arguments; it is undefined again
// right after the table.
#define M(member) &Ipv6::member
// The address row has an empty name and kMembersSpread: its members stand beside the other fields
// and not under a key, which is why set_address looks in the outer object. Rows have their own
// recording function where the scenario's form differs from the plain value: the address, the
// prefix and the two server lists. A row that is an event subject and has hand-written functions
// also names its comparison.
const Field<Ipv6> kIpv6Fields[] = {
    machine_field<Ipv6>("status", nullptr, "IPv6 status"),
    Field<Ipv6>::of("", Kind::kAddressBlock)
        .in_unit("s")
        .labelled("address")
        .flagged(kEventSubject | kMembersSpread)
        .reading(read_address)
        .valued(address_value)
        .recording(address_scenario)
        .setting(set_address)
        .showing(show_address)
        .comparing(same_address),
    with_show(
        number<M(ipv6mode), wanboard_get_ipv6mode, wanboard_set_ipv6mode>("ipv6mode", nullptr, "modes", kDetailsOnly),
        show_modes),
    number<M(ipv6actmode), wanboard_get_ipv6actmode, wanboard_set_ipv6actmode>("ipv6actmode", nullptr, nullptr,
                                                                               kDetailsOnly),
    number<M(ipv4mode), wanboard_get_ipv4mode, wanboard_set_ipv4mode>("ipv4mode", nullptr, nullptr,
                                                                      kDetailsOnly | kConnActionToo),
    number<M(ipv4actmode), wanboard_get_ipv4actmode, wanboard_set_ipv4actmode>("ipv4actmode", nullptr, nullptr,
                                                                               kDetailsOnly | kConnActionToo),
    with_show(number<M(conn_prop), wanboard_get_ipv6_conn_prop, wanboard_set_ipv6_conn_prop>(
                  "conn_prop", nullptr, "properties", kDetailsOnly),
              show_properties),
    number<M(addr_learned), wanboard_get_ipv6_addr_learned, wanboard_set_ipv6_addr_learned>("addr_learned", nullptr,
                                                                                            nullptr, kDetailsOnly),
    number<M(mtu), wanboard_get_ipv6_mtu, wanboard_set_ipv6_mtu>("mtu", nullptr, "MTU", kEventSubject),
    mac_field<M(gw_mac), wanboard_get_ipv6_gw_macaddr, wanboard_set_ipv6_gw_macaddr>("gw_macaddr", "gateway MAC",
                                                                                     kDetailsOnly),
    number<M(pppoeservice_connstatus), wanboard_get_pppoeservice_ipv6_connstatus,
           wanboard_set_pppoeservice_ipv6_connstatus>("pppoeservice_connstatus", nullptr, "PPPoE service status",
                                                      kDetailsOnly),
    Field<Ipv6>::of("delegated_prefix", Kind::kPrefix)
        .in_unit("s")
        .labelled("delegated prefix")
        .flagged(kEventSubject)
        .reading(read_prefix)
        .valued(prefix_value)
        .recording(prefix_scenario)
        .setting(set_prefix)
        .showing(show_prefix)
        .comparing(same_prefix),
    Field<Ipv6>::of("dns_servers", Kind::kServers)
        .in_unit("s")
        .labelled("DNS servers")
        .flagged(kEventSubject)
        .reading(read_dns)
        .valued(dns_value)
        .recording(dns_scenario)
        .setting(set_dns)
        .showing(show_dns)
        .comparing(same_dns),
    Field<Ipv6>::of("ntp_servers", Kind::kServers)
        .sized(127)
        .labelled("NTP servers")
        .flagged(kEventSubject)
        .reading(read_ntp)
        .valued(ntp_value)
        .recording(ntp_scenario)
        .setting(set_ntp)
        .showing(show_ntp)
        .comparing(same_ntp),
    with_show(number<M(ds_lite_active), wanboard_get_ds_lite_active, wanboard_set_ipv6_ds_lite_active>(
                  "ds_lite_active", nullptr, "DS-Lite", kEventSubject),
              show_ds_lite),
    Field<Ipv6>::of("aftr", Kind::kIpv6)
        .flagged(kEventSubject)
        .reading(read_aftr)
        .valued([](const Ipv6 &v) { return Value(ipv6(v.aftr)); })
        .setting(set_aftr)
        .comparing(same_member<M(aftr)>),
    text_field<M(aftr_fqdn), wanboard_get_ipv6_aftrfqdn, wanboard_set_ipv6_aftrfqdn, 128>("aftr_fqdn", nullptr, nullptr,
                                                                                          kEventSubject),
    Field<Ipv6>::of("xlat464_prefix", Kind::kObject)
        .aliased("xlat")
        .labelled("464XLAT prefix")
        .flagged(kEventSubject)
        .reading(read_xlat)
        .valued(xlat_value)
        .setting(set_xlat)
        .showing(show_xlat)
        .comparing(same_xlat),
    Field<Ipv6>::of("ip4_port_restriction", Kind::kObject)
        .aliased("port_restriction")
        .labelled("IPv4 port restriction")
        .flagged(kDetailsOnly)
        .reading(read_ports)
        .valued(ports_value)
        .setting(set_ports)
        .showing(show_ports),
    error_field<Ipv6>("error", nullptr, "last IPv6 error"),
};
#undef M

}  // namespace

// The one name this code gives to the rest of the program. The table has static storage, so
// pointers to its rows stay valid for as long as the program runs.
Table<Ipv6> ipv6_fields() { return {std::begin(kIpv6Fields), std::end(kIpv6Fields)}; }

}  // namespace board
}  // namespace cli
