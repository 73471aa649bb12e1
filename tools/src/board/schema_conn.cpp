// The fields of a connection and of its IPv6 side (schema.h), in the order
// show prints them.
#include <algorithm>

#include "board/schema_machine.h"
#include "board/roles.h"
#include "board/schema_parts.h"

namespace cli {
inline namespace board {

namespace {

using namespace schema;
using namespace check;

// ---- connection compounds ------------------------------------------------------

// The IPv4 address set: one setter takes all of it.  Events compare what
// the connection is reached at and through (the masquerading address, the
// gateway, the DNS servers) and its MTU; the own address, the netmask and
// the DHCP flag come with the details.
void read_addresses(Conn &c, int n, bool details) {
  // These five are read on every pass because same_addresses compares exactly them.
  c.masqaddr = wanboard_get_masqaddr(n);
  c.gateway = wanboard_get_gateway(n);
  c.dns1 = wanboard_get_dns1(n);
  c.dns2 = wanboard_get_dns2(n);
  c.mtu = wanboard_get_mtu(n);
  // Without details the remaining three keep whatever c held before, so code that compares such
  // records must not look at them.
  if (!details) return;
  c.ipaddress = wanboard_get_ipaddress(n);
  c.netmask = wanboard_get_netmask(n);
  c.dhcpflag = wanboard_get_dhcpflag(n);
}

Value addresses_value(const Conn &c) {
  // The DNS servers are a list of two even when one is unset. set_addresses accepts this form
  // again, so what is read can be written back.
  return {{"ipaddress", ipv4(c.ipaddress)}, {"netmask", ipv4(c.netmask)},          {"masqaddr", ipv4(c.masqaddr)},
          {"gateway", ipv4(c.gateway)},     {"dns", {ipv4(c.dns1), ipv4(c.dns2)}}, {"mtu", c.mtu},
          {"dhcpflag", c.dhcpflag}};
}

// The members in "ipv4" (the own address also under its alias
// "address"); those not given are 0.  An "ipv4" that holds none of them
// (only the status, say) sets nothing, but an empty one sets all to 0.
LibCall set_addresses(CheckedObject &a, const char *, int n) {
  Checker &checker = a.checker();
  bool any = false;
  uint32_t addr = 0, mask = 0, masq = 0, gw = 0, mtu = 0, dns[2] = {0, 0};
  int32_t dhcpflag = 0;
  const char *used = nullptr;
  if (const json *x = a.optional("ipaddress", "address", &used))
    addr = ipv4_addr(checker, *x, a.path_of(used)), any = true;
  const std::pair<const char *, uint32_t *> words[] = {{"netmask", &mask}, {"masqaddr", &masq}, {"gateway", &gw}};
  for (const auto &w : words)
    if (const json *x = a.optional(w.first)) *w.second = ipv4_addr(checker, *x, a.path_of(w.first)), any = true;
  if (const json *x = a.optional("mtu"))
    mtu = static_cast<uint32_t>(integer(checker, *x, a.path_of("mtu"), 0, 0xFFFFFFFFLL)), any = true;
  if (const json *x = a.optional("dns")) {
    array(checker, *x, a.path_of("dns"), 0, 2, "the DNS servers");
    for (size_t i = 0; i < x->size(); ++i)
      dns[i] = ipv4_addr(checker, (*x)[i], a.path_of("dns") + "/" + std::to_string(i));
    any = true;
  }
  if (const json *x = a.optional("dhcpflag")) dhcpflag = int32(checker, *x, a.path_of("dhcpflag")), any = true;
  if (!any && !a.empty()) return {};
  return [=] { wanboard_set_ipaddresses(n, addr, mask, masq, gw, mtu, dns[0], dns[1], dhcpflag); };
}

void show_addresses(ShowLines &out, const Conn &c, const char *label) {
  // The netmask is added when it is not 0, so an unset one does not print as a mask of zeros.
  out.emplace_back(label, addr4(c.ipaddress) + (c.netmask ? " netmask " + ipv4(c.netmask) : ""));
  out.emplace_back("masquerading address", addr4(c.masqaddr));
  out.emplace_back("gateway", addr4(c.gateway));
  out.emplace_back("DNS servers", addr4(c.dns1) + ", " + addr4(c.dns2));
  out.emplace_back("MTU", std::to_string(c.mtu));
  // The flag is shown with its number, since any value but 0 counts as yes: 2 prints as "yes (2)".
  out.emplace_back("DHCP", c.dhcpflag ? "yes (" + std::to_string(c.dhcpflag) + ")" : "no");
}

bool same_addresses(const Conn &a, const Conn &b) {
  // Leaves out the own address, the netmask and the DHCP flag, which a read without details does
  // not refresh; comparing them would report changes that are not there.
  return a.masqaddr == b.masqaddr && a.gateway == b.gateway && a.dns1 == b.dns1 && a.dns2 == b.dns2 && a.mtu == b.mtu;
}

void read_ntp(Conn &c, int n, bool) { wanboard_get_ntp_servers(n, &c.ntp1, &c.ntp2); }
Value ntp_value(const Conn &c) { return {ipv4(c.ntp1), ipv4(c.ntp2)}; }
LibCall set_ntp(CheckedObject &o, const char *key, int n) {
  const json &v = array(o.checker(), o.required(key), o.path_of(key), 0, 2, "the NTP servers");
  uint32_t ntp[2] = {0, 0};
  for (size_t i = 0; i < v.size(); ++i) ntp[i] = ipv4_addr(o.checker(), v[i], o.path_of(key) + "/" + std::to_string(i));
  return [=] { wanboard_set_ntp_servers(n, ntp[0], ntp[1]); };
}
bool same_ntp(const Conn &a, const Conn &b) { return a.ntp1 == b.ntp1 && a.ntp2 == b.ntp2; }

// A list of Count numbers from Lo to Hi, each under its index.
template <int64_t Lo, int64_t Hi, size_t Count>
std::array<int64_t, Count> numbers(CheckedObject &o, const char *key, const char *what) {
  const json &v = array(o.checker(), o.required(key), o.path_of(key), Count, Count, what);
  std::array<int64_t, Count> x{};
  for (size_t i = 0; i < Count; ++i)
    x[i] = integer(o.checker(), v[i], o.path_of(key) + "/" + std::to_string(i), Lo, Hi);
  return x;
}

std::string numbers_text(const int *v, size_t count) {
  std::string out;
  // The separator goes before each number but the first: 1, 2 and 3 give "1 2 3".
  for (size_t i = 0; i < count; ++i) out += (i ? " " : "") + std::to_string(v[i]);
  return out;
}

// The error's time: its stamp and calendar time (events compare the time
// beside the report: a new report of the same values is a new error).
void read_error_time(Conn &c, int n, bool details) {
  c.error_time = static_cast<uint32_t>(wanboard_get_errortime(n));
  // Both are calendar times of stamps, so the boot time falls out of the
  // connect time (read before: the status machine comes first); an error
  // time that is the boot time has stamp 0: never.
  if (details) c.error_uptime = c.error_time - (c.machine.connect_time - c.machine.connect_uptime);
}
Value error_time_value(const Conn &c) {
  return {{"error_time", time_of(c.clock, c.error_uptime, c.error_time)},
          {"error_time_utc", utc_of(c.clock, c.error_uptime, c.error_time)},
          {"error_uptime", c.error_uptime}};
}
bool same_error_time(const Conn &a, const Conn &b) { return a.error_time == b.error_time; }

// An error or a redial report that was never made is left out of a
// recording: played back, zeros would be a report, with its time.
Value error_scenario(const Conn &c) {
  return c.error_uptime != 0 || error_reported(c.error) ? error_value(c) : leave_out();
}
void show_ipv4_error(ShowLines &out, const Conn &c, const char *label) {
  out.emplace_back(label, error_reported(c.error)
                              ? error_line(c.error) + " at " + when(c.clock, c.error_uptime, c.error_time)
                              : "none");
}

void read_redial(Conn &c, int n, bool) {
  wanboard_get_redialinfo(n, &c.redial_first, &c.redial_second);
  c.redial_report_uptime = wanboard_get_redial_report_uptime(n);
}
Value redial_value(const Conn &c) { return {c.redial_first, c.redial_second}; }
Value redial_scenario(const Conn &c) {
  return c.redial_report_uptime == 0 && c.redial_first == 0 && c.redial_second == 0 ? leave_out() : redial_value(c);
}
LibCall set_redial(CheckedObject &o, const char *key, int n) {
  const auto x = numbers<kI32Min, kI32Max, 2>(o, key, "the two redial values");
  return [n, x] { wanboard_set_redialinfo(n, static_cast<int32_t>(x[0]), static_cast<int32_t>(x[1])); };
}
void show_redial(ShowLines &out, const Conn &c, const char *label) {
  out.emplace_back(label,
                   std::to_string(c.redial_first) + " " + std::to_string(c.redial_second) +
                       (c.redial_report_uptime == 0 ? ""
                        : c.clock.device            ? ", reported at " + device_when(c.clock, c.redial_report_uptime)
                                         : ", reported at uptime " + std::to_string(c.redial_report_uptime) + "s"));
}
bool same_redial(const Conn &a, const Conn &b) {
  return a.redial_first == b.redial_first && a.redial_second == b.redial_second &&
         a.redial_report_uptime == b.redial_report_uptime;
}

// ---- option stores -------------------------------------------------------------

struct OptionCalls {
  // One store's three library calls. get takes the connection, an index and the record to fill,
  // and returns 0 on success; add takes the connection, the code, the length and the payload.
  int (*get)(int, unsigned, wanboard_dhcpoption *);
  int (*clear)(int);
  int (*add)(int, int, unsigned, const uint8_t *);
};
// Named objects with static storage, because the templates below take the set of calls as a
// reference argument. Each store thereby gets its own plain function that fits the field table.
const OptionCalls kDhcp = {wanboard_get_dhcpoption, wanboard_clear_dhcpoptions, wanboard_add_dhcpoption};
const OptionCalls kDhcpv6 = {wanboard_get_dhcpv6option, wanboard_clear_dhcpv6options, wanboard_add_dhcpv6option};

// Every option of one store, in the order appended.  The getter fails past
// the last option, and for an option whose payload is longer than the
// library hands out, where it still gives code and length: that one is kept
// without its payload and the reading goes on.
template <const OptionCalls &S>
std::vector<Option> read_options(int n) {
  std::vector<Option> out;
  // The capacity bounds the loop, so it ends even if the getter keeps succeeding.
  for (unsigned i = 0; i < WANBOARD_OPTSTORE_ENTRIES; ++i) {
    wanboard_dhcpoption opt;
    // Cleared on each pass. The length left after a failed call tells an overlong option from the
    // end of the store, and a length left over from the option before would blur that.
    memset(&opt, 0, sizeof opt);
    const int rc = S.get(n, i, &opt);
    Option o;
    o.code = opt.code;
    o.len = opt.len;
    // Three outcomes: success copies the payload; failure with an ordinary length, 0 included,
    // ends the loop; failure with a length such as 600 falls through and keeps the option without
    // data.
    if (rc == 0 && o.readable()) o.data.assign(opt.data, opt.data + o.len);
    else if (o.readable()) break;  // past the last option
    out.push_back(std::move(o));
  }
  return out;
}

Value options_value(const std::vector<Option> &v) {
  // A payload that could not be read is null, whereas an option without any payload has an empty
  // string, so the two stay distinguishable.
  Value out = Value::array();
  for (const Option &o : v)
    out.push_back({{"code", o.code},
                   {"len", o.len},
                   {"data", o.readable() ? Value(hex(o.data.data(), o.data.size())) : Value(nullptr)}});
  return out;
}

// An option above 512 bytes cannot be read back, so it cannot be played.
Value options_scenario(const std::vector<Option> &v) {
  // The len is not written, as set_options takes the length from the data.
  Value out = Value::array();
  for (const Option &o : v)
    if (o.readable()) out.push_back({{"code", o.code}, {"data", hex(o.data.data(), o.data.size())}});
  return out;
}

// A store's options, each {code, data} (and the len the document writes,
// which must match the data).
template <const OptionCalls &S>
LibCall set_options(CheckedObject &at, const char *key, int n) {
  Checker &checker = at.checker();
  const std::string path = at.path_of(key);
  const json &j = array(checker, at.required(key), path, 0, WANBOARD_OPTSTORE_ENTRIES, "the options");
  size_t bytes = 0;
  std::vector<std::pair<int, std::vector<uint8_t>>> list;
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string p = path + "/" + std::to_string(i);
    CheckedObject o(checker, j[i], p, "an option");
    const int code = static_cast<int>(integer(checker, o.required("code"), o.path_of("code"), 0, 65535));
    std::vector<uint8_t> data;
    if (const json *d = o.optional("data")) data = hex_bytes(checker, *d, o.path_of("data"), WANBOARD_DHCPOPTION_MAX);
    if (const json *len = o.optional("len"))
      if (integer(checker, *len, o.path_of("len"), 0, 65535) != static_cast<int64_t>(data.size()))
        checker.fail(o.path_of("len"), "the length " + shown(*len) + " is not that of the data (" +
                                           std::to_string(data.size()) + " bytes)");
    o.done();
    bytes += 4 + (data.size() + 1) / 2 * 2;
    if (bytes > WANBOARD_OPTSTORE_BYTES)
      checker.fail(p, "the options take " + std::to_string(bytes) + " bytes here, the store holds " +
                          std::to_string(WANBOARD_OPTSTORE_BYTES) +
                          " (each takes its length rounded up to even, plus 4)");
    list.emplace_back(code, std::move(data));
  }
  return [n, list] {
    S.clear(n);
    for (const auto &o : list)
      S.add(n, o.first, static_cast<unsigned>(o.second.size()), o.second.empty() ? nullptr : o.second.data());
  };
}

// ---- the rest of a connection --------------------------------------------------

LibCall set_roles(CheckedObject &o, const char *key, int n) {
  const std::string p = o.path_of(key);
  const json &v = array(o.checker(), o.required(key), p, 0, kRoleCount, "the roles");
  std::vector<int (*)(int)> sets;
  for (size_t i = 0; i < v.size(); ++i) {
    int (*set)(int) = nullptr;
    std::string names;
    for (size_t k = 0; k < kRoleCount; ++k) {
      const Role &r = kRoleTable[k];
      if (v[i].is_string() && v[i].get<std::string>() == r.name) set = r.set;
      names += std::string(names.empty() ? "" : ", ") + r.name;
    }
    if (!set) o.checker().fail(p + "/" + std::to_string(i), "unknown role " + shown(v[i]) + ": give " + names);
    sets.push_back(set);
  }
  return [n, sets] {
    for (const auto set : sets) set(n);
  };
}

LibCall set_presence_conn(CheckedObject &o, const char *key, int n) {
  if (boolean(o.checker(), o.required(key), o.path_of(key))) return {};
  return [n] { wanboard_reset_connection(n); };
}

void read_vlan(Conn &c, int n, bool) { wanboard_get_vlaninfo(n, &c.vlan[0], &c.vlan[1], &c.vlan[2], &c.vlan[3]); }
LibCall set_vlan(CheckedObject &o, const char *key, int n) {
  const auto x = numbers<kI32Min, kI32Max, 4>(o, key, "the four VLAN values");
  return [n, x] { wanboard_set_vlaninfo(n, int32_t(x[0]), int32_t(x[1]), int32_t(x[2]), int32_t(x[3])); };
}
void read_vcc(Conn &c, int n, bool) { wanboard_get_vcc(n, &c.vcc[0], &c.vcc[1], &c.vcc[2], &c.vcc[3]); }
LibCall set_vcc(CheckedObject &o, const char *key, int n) {
  const auto x = numbers<0, 65535, 4>(o, key, "the four VCC values");
  return [n, x] { wanboard_set_vcc(n, uint16_t(x[0]), uint16_t(x[1]), uint16_t(x[2]), uint16_t(x[3])); };
}
void read_qos(Conn &c, int n, bool) { wanboard_get_qos(n, &c.qos[0], &c.qos[1], &c.qos[2]); }
LibCall set_qos(CheckedObject &o, const char *key, int n) {
  const auto x = numbers<kI32Min, kI32Max, 3>(o, key, "the three QoS values");
  return [n, x] { wanboard_set_qos(n, int32_t(x[0]), int32_t(x[1]), int32_t(x[2])); };
}
void read_statistic(Conn &c, int n, bool) { wanboard_get_conn_statistic(n, c.statistic.data()); }
LibCall set_statistic(CheckedObject &o, const char *key, int n) {
  std::vector<uint8_t> s = hex_bytes(o.checker(), o.required(key), o.path_of(key), WANBOARD_CONN_STATISTIC_SIZE);
  s.resize(WANBOARD_CONN_STATISTIC_SIZE, 0);
  return [n, s] { wanboard_set_conn_statistic(n, s.data()); };
}
void show_statistic(ShowLines &out, const Conn &c, const char *label) {
  bool zero = true;
  for (uint8_t byte : c.statistic) zero = zero && byte == 0;
  if (zero) out.emplace_back(label, "all zero");
  for (size_t i = 0; !zero && i < c.statistic.size(); i += 28)
    out.emplace_back(i ? "" : label, hex(c.statistic.data() + i, std::min<size_t>(28, c.statistic.size() - i)));
}

// A field that the library derives and a view shows beside another.
template <typename Rec>
Field<Rec> derived(const char *key, Value (*value)(const Rec &), unsigned flags = kDetailsOnly,
                   void (*read)(Rec &, int, bool) = nullptr, bool (*same)(const Rec &, const Rec &) = nullptr) {
  return Field<Rec>::of(key, Kind::kDerived).flagged(flags).reading(read).valued(value).comparing(same);
}

#define M(member) &Conn::member
const Field<Conn> kConnFields[] = {
    text_field<M(name), wanboard_get_name, wanboard_set_name, 128>("name", nullptr, "name", 0),
    // Whether it is in use follows from its name and statuses (board.cpp);
    // false clears the connection first.
    Field<Conn>::of("in_use", Kind::kPresence)
        .labelled("in use")
        .flagged(kSetFirst | kEventSubject)
        .valued(member_value<M(in_use)>)
        .setting(set_presence_conn)
        .comparing(same_member<M(in_use)>),
    Field<Conn>::of("roles", Kind::kRoles)
        .labelled("roles")
        .flagged(kEventSubject)
        .valued(member_value<M(roles)>)
        .setting(set_roles)
        .showing([](ShowLines &out, const Conn &c, const char *label) {
          out.emplace_back(label, or_dash(join(c.roles, ", ")));
        })
        .comparing(same_member<M(roles)>),
    Field<Conn>::of("sg_name", Kind::kText)
        .sized(127)
        .labelled("sync group")
        .flagged(kDetailsOnly)
        .reading(get_text<M(line_name), wanboard_get_sg_name, 128>)
        .valued(member_value<M(line_name)>)
        .setting(set_text<wanboard_set_sg_name, 127>)
        .showing([](ShowLines &out, const Conn &c, const char *label) {
          out.emplace_back(
              label, printable_or_dash(c.line_name) + (c.line >= 0 ? " (line " + std::to_string(c.line) + ")" : ""));
        }),
    derived<Conn>(
        "syncgroup", [](const Conn &c) { return c.line >= 0 ? Value(c.line) : Value(nullptr); }, kDetailsOnly,
        [](Conn &c, int n, bool) { c.line = wanboard_get_sg(n); }),
    Field<Conn>::of("ifacename", Kind::kText)
        .sized(15)
        .labelled("interface")
        .flagged(kDetailsOnly)
        .reading(get_text<M(ifacename), wanboard_get_ifacename, 16>)
        .valued(member_value<M(ifacename)>)
        .setting(set_text<wanboard_set_ifacename, 15>)
        .showing([](ShowLines &out, const Conn &c, const char *label) {
          out.emplace_back(label,
                           printable_or_dash(c.ifacename) + (c.iface_attached ? ", attached" : ", not attached"));
        }),
    Field<Conn>::of("iface_attached", Kind::kBool)
        .flagged(kDetailsOnly)
        .reading(get_member<M(iface_attached), wanboard_get_iface_attached>)
        .valued(member_value<M(iface_attached)>)
        .recording([](const Conn &c) { return Value(c.iface_attached != 0); })
        .setting([](CheckedObject &o, const char *key, int n) -> LibCall {
          const int x = flag(o.checker(), o.required(key), o.path_of(key)) ? 1 : 0;
          return [n, x] { wanboard_set_iface_attached(n, x); };
        }),
    machine_field<Conn>("ipv4/status", "status", "IPv4 status"),
    Field<Conn>::of("ipv4", Kind::kAddressSet)
        .labelled("address")
        .flagged(kEventSubject | kMembersSpread)
        .reading(read_addresses)
        .valued(addresses_value)
        .setting(set_addresses)
        .showing(show_addresses)
        .comparing(same_addresses),
    Field<Conn>::of("ipv4/ntp", Kind::kIpv4)
        .aliased("ntp")
        .sized(2)
        .labelled("NTP servers")
        .flagged(kEventSubject)
        .reading(read_ntp)
        .valued(ntp_value)
        .setting(set_ntp)
        .showing([](ShowLines &out, const Conn &c, const char *label) {
          out.emplace_back(label, addr4(c.ntp1) + ", " + addr4(c.ntp2));
        })
        .comparing(same_ntp),
    text_field<M(dnsdomain), wanboard_get_dnsdomain, wanboard_set_dnsdomain, 512>("dnsdomain", nullptr, "DNS domain",
                                                                                  kDetailsOnly),
    text_field<M(sipserver), wanboard_get_sipserver, wanboard_set_sipserver, 128>("sipserver", nullptr, "SIP server",
                                                                                  kDetailsOnly),
    mac_field<M(mac), wanboard_get_macaddr, wanboard_set_macaddr>("macaddr", "MAC address", kDetailsOnly),
    mac_field<M(gw_mac), wanboard_get_gw_macaddr, wanboard_set_gw_macaddr>("gw_macaddr", "gateway MAC", kDetailsOnly),
    text_field<M(acname), wanboard_get_acname, wanboard_set_acname, 128>("acname", nullptr, "access concentrator",
                                                                         kDetailsOnly),
    Field<Conn>::of("vlaninfo", Kind::kInts)
        .aliased("vlan")
        .sized(4)
        .labelled("VLAN")
        .flagged(kDetailsOnly)
        .reading(read_vlan)
        .valued(member_value<M(vlan)>)
        .setting(set_vlan)
        .showing([](ShowLines &out, const Conn &c, const char *label) {
          out.emplace_back(label,
                           "id " + std::to_string(c.vlan[1]) + " (values " + numbers_text(c.vlan.data(), 4) + ")");
        }),
    derived<Conn>("vlanid", [](const Conn &c) { return Value(c.vlan[1]); }),
    Field<Conn>::of("vcc", Kind::kInts)
        .sized(4)
        .labelled("VCC")
        .flagged(kDetailsOnly)
        .reading(read_vcc)
        .valued(member_value<M(vcc)>)
        .setting(set_vcc)
        .showing([](ShowLines &out, const Conn &c, const char *label) {
          out.emplace_back(label, std::to_string(c.vcc[0]) + " " + std::to_string(c.vcc[1]) + " " +
                                      std::to_string(c.vcc[2]) + " " + std::to_string(c.vcc[3]) + ", interface " +
                                      printable_or_dash(c.vcc_ifname) + ", upstream master " +
                                      printable_or_dash(c.vcc_net_us_master));
        }),
    text_field<M(vcc_ifname), wanboard_get_vcc_ifname, wanboard_set_vcc_ifname, 16>("vcc_ifname", nullptr, nullptr,
                                                                                    kDetailsOnly),
    text_field<M(vcc_net_us_master), wanboard_get_vcc_net_us_master, wanboard_set_vcc_net_us_master, 16>(
        "vcc_net_us_master", nullptr, nullptr, kDetailsOnly),
    Field<Conn>::of("qos", Kind::kInts)
        .sized(3)
        .labelled("QoS")
        .flagged(kDetailsOnly)
        .reading(read_qos)
        .valued(member_value<M(qos)>)
        .setting(set_qos)
        .showing([](ShowLines &out, const Conn &c, const char *label) {
          out.emplace_back(label, numbers_text(c.qos.data(), 3));
        }),
    number<M(conn_prop), wanboard_get_conn_prop, wanboard_set_conn_prop>("conn_prop", nullptr, "connection properties",
                                                                         kDetailsOnly),
    number<M(stay_always_online), wanboard_get_stay_always_online, wanboard_set_stay_always_online>(
        "stay_always_online", nullptr, "stay always online", kDetailsOnly),
    number<M(voip_activated), wanboard_get_voip_activated, wanboard_set_voip_activated>("voip_activated", nullptr,
                                                                                        "VoIP activated", kDetailsOnly),
    with_show(
        number<M(iproute_routes_enabled), wanboard_get_iproute_routes_enabled, wanboard_set_iproute_routes_enabled>(
            "iproute_routes_enabled", nullptr, "IP routes", kDetailsOnly),
        [](ShowLines &out, const Conn &c, const char *label) {
          out.emplace_back(label, numbers_line({{"enabled", c.iproute_routes_enabled},
                                                {"IPv6", c.ip6_route_routes_enabled},
                                                {"automatic control", c.iproute_control_automatic}}));
        }),
    number<M(ip6_route_routes_enabled), wanboard_get_ip6_route_routes_enabled, wanboard_set_ip6_route_routes_enabled>(
        "ip6_route_routes_enabled", nullptr, nullptr, kDetailsOnly),
    number<M(iproute_control_automatic), wanboard_get_iproute_control_automatic,
           wanboard_set_iproute_control_automatic_enabled>("iproute_control_automatic", nullptr, nullptr, kDetailsOnly),
    with_show(
        number<M(pppoeservice_enabled), wanboard_get_pppoeservice_enabled, wanboard_set_pppoeservice_enabled, 0, 255>(
            "pppoeservice_enabled", nullptr, "PPPoE service", kDetailsOnly),
        [](ShowLines &out, const Conn &c, const char *label) {
          out.emplace_back(label,
                           numbers_line({{"enabled", c.pppoeservice_enabled}, {"status", c.pppoeservice_connstatus}}));
        }),
    number<M(pppoeservice_connstatus), wanboard_get_pppoeservice_connstatus, wanboard_set_pppoeservice_connstatus>(
        "pppoeservice_connstatus", nullptr, nullptr, kDetailsOnly),
    number<M(walled_garden_check_state), wanboard_get_walled_garden_check_state,
           wanboard_set_walled_garden_check_state>("walled_garden_check_state", nullptr, "walled garden check",
                                                   kDetailsOnly),
    with_show(
        number<M(zerotouch_status), wanboard_get_zerotouch_status, wanboard_set_zerotouch_status>(
            "zerotouch_status", nullptr, "zero touch", kDetailsOnly),
        [](ShowLines &out, const Conn &c, const char *label) {
          out.emplace_back(label, numbers_line({{"status", c.zerotouch_status}, {"failures", c.zerotouch_failcount}}));
        }),
    number<M(zerotouch_failcount), wanboard_get_zerotouch_failcount, wanboard_set_zerotouch_failcount>(
        "zerotouch_failcount", nullptr, nullptr, kDetailsOnly),
    Field<Conn>::of("ipv4/error", Kind::kError)
        .aliased("error")
        .sized(127)
        .labelled("last IPv4 error")
        .flagged(kEventSubject)
        .reading(read_error<Conn>)
        .recording(error_scenario)
        .setting(set_error<Conn>)
        .showing(show_ipv4_error)
        .comparing(same_error_of<Conn>)
        .written<error_json<Conn>>(),
    derived<Conn>("ipv4", error_time_value, kEventSubject | kMembersSpread, read_error_time, same_error_time),
    Field<Conn>::of("redialinfo", Kind::kInts)
        .aliased("redial")
        .sized(2)
        .labelled("redial")
        .flagged(kEventSubject)
        .reading(read_redial)
        .valued(redial_value)
        .recording(redial_scenario)
        .setting(set_redial)
        .showing(show_redial)
        .comparing(same_redial),
    derived<Conn>("redial_report_uptime", member_value<M(redial_report_uptime)>, kEventSubject, nullptr,
                  same_member<M(redial_report_uptime)>),
    number<M(next_disconnect_time), wanboard_get_next_disconnect_time, wanboard_set_next_disconnect_time>(
        "next_disconnect_time", nullptr, "next disconnect", kDetailsOnly),
    Field<Conn>::of("dhcpoptions", Kind::kOptions)
        .aliased("dhcp")
        .labelled("DHCP options")
        .flagged(kDetailsOnly)
        .reading([](Conn &c, int n, bool) { c.dhcp = read_options<kDhcp>(n); })
        .valued([](const Conn &c) { return options_value(c.dhcp); })
        .recording([](const Conn &c) { return options_scenario(c.dhcp); })
        .setting(set_options<kDhcp>)
        .showing([](ShowLines &out, const Conn &c, const char *label) {
          out.emplace_back(label, std::to_string(c.dhcp.size()) + " DHCPv4, " + std::to_string(c.dhcpv6.size()) +
                                      " DHCPv6 (show dhcp " + std::to_string(c.nr) + ")");
        }),
    Field<Conn>::of("dhcpv6options", Kind::kOptions)
        .aliased("dhcpv6")
        .flagged(kDetailsOnly)
        .reading([](Conn &c, int n, bool) { c.dhcpv6 = read_options<kDhcpv6>(n); })
        .valued([](const Conn &c) { return options_value(c.dhcpv6); })
        .recording([](const Conn &c) { return options_scenario(c.dhcpv6); })
        .setting(set_options<kDhcpv6>),
    Field<Conn>::of("statistic", Kind::kHex)
        .sized(WANBOARD_CONN_STATISTIC_SIZE)
        .labelled("statistics block")
        .flagged(kDetailsOnly)
        .reading(read_statistic)
        .valued([](const Conn &c) { return Value(hex(c.statistic.data(), c.statistic.size())); })
        .setting(set_statistic)
        .showing(show_statistic),
};
#undef M

}  // namespace

// A pointer range over the static array, valid for the whole run; an entry added to kConnFields is
// included without a change here.
Table<Conn> conn_fields() { return {std::begin(kConnFields), std::end(kConnFields)}; }

}  // namespace board
}  // namespace cli
