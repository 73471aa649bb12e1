// The text views of a board snapshot: pure functions from a Board (or a
// part of it) to the text that status and show print.
#include <algorithm>
#include <sstream>

#include "cli/cli.h"
#include "render/format.h"

namespace cli {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Columns padded to their widest cell, two spaces apart, indented.
std::string table(const Rows &rows, const std::string &indent = "  ") {
  std::vector<size_t> w;
  for (const auto &row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      if (w.size() <= i) w.push_back(0);
      w[i] = std::max(w[i], display_width(row[i]));
    }
  std::string out;
  for (const auto &row : rows) {
    std::string line = indent;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(w[i] - display_width(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

// Label/value lines.
struct Fields {
  Rows rows;
  Fields &add(const std::string &label, const std::string &value) {
    rows.push_back({label + ":", value});
    return *this;
  }
  std::string str(const std::string &indent = "  ") const { return table(rows, indent); }
};

std::string or_dash(const std::string &s) { return s.empty() ? "-" : s; }
std::string addr4(uint32_t a) { return a ? ipv4(a) : "-"; }

// "2024-05-01T12:00:00Z (3m 12s ago)", or "never" for an unset stamp.
std::string when(uint32_t stamp, uint32_t calendar) {
  if (stamp == 0) return "never";
  const int64_t ago = now_seconds() - static_cast<int64_t>(calendar);
  return utc_time(calendar) + (ago >= 0 ? " (" + duration(static_cast<uint64_t>(ago)) + " ago)" : " (in the future)");
}

std::string connected_for(const StatusMachine &m) {
  if (m.status != WANBOARD_CONNSTATUS_CONNECTED || m.connect_uptime == 0) return "-";
  const int64_t d = now_seconds() - static_cast<int64_t>(m.connect_time);
  return d >= 0 ? duration(static_cast<uint64_t>(d)) : "-";
}

std::string ipv6_addr_text(const Ipv6 &v) { return ipv6_is_zero(v.addr.data()) ? "-" : ipv6_prefix(v.addr.data(), v.prefix_len); }

std::string bw_pair(const uint64_t v[2]) { return bandwidth(v[0]) + " / " + bandwidth(v[1]); }

// The status and its times.  While connected, the last connect is the
// moment since which the connection is up; otherwise it is the last time it
// was up (or never).
void machine_lines(Fields &f, const char *what, const StatusMachine &m) {
  f.add(std::string(what) + " status", status_word(m.status) + " (" + std::to_string(m.status) + ")");
  if (m.status == WANBOARD_CONNSTATUS_CONNECTED) f.add("  connected since", when(m.connect_uptime, m.connect_time));
  else f.add("  last connect", when(m.connect_uptime, m.connect_time));
  f.add("  last attempt", when(m.connectstart_uptime, m.connectstart_time));
  f.add("  connects", std::to_string(m.connect_cnt));
}

// The two lifetimes of an address or prefix: the first as the valid, the
// second as the preferred lifetime, the order in which the line daemon
// passes them.
std::string lifetimes(uint32_t first, uint32_t second) {
  return "valid " + lifetime(first) + ", preferred " + lifetime(second);
}

// A region text or payload of any bytes, quoted for a terminal.
std::string preview(const uint8_t *data, size_t n) {
  return "\"" + printable(std::string(reinterpret_cast<const char *>(data), n)) + "\"";
}

// Payloads that are mostly text (three bytes in four printable ASCII, as
// length-prefixed names are) get a text preview beside their hex; binary
// ones (addresses) would only give a row of escapes.
std::string text_preview(const std::vector<uint8_t> &data) {
  size_t plain = 0;
  for (uint8_t ch : data) plain += ch >= 0x20 && ch < 0x7F;
  return !data.empty() && plain * 4 >= data.size() * 3 ? preview(data.data(), data.size()) : "";
}

uint64_t highest_rate(const History &h) {
  uint64_t top = 0;
  for (const wanboard_rate_sample &s : h.samples) top = std::max(top, s.bytes_rate);
  return top;
}

std::string error_line(const ErrorReport &e) {
  std::string s = std::to_string(e.code) + "/" + std::to_string(e.detail) + "/" + std::to_string(e.extra);
  if (!e.text.empty()) s += " \"" + printable(e.text) + "\"";
  return s;
}

// The newest n samples of a history, and what the rest come to: the lowest,
// average and highest rate of all of them, and where the others are.
std::string samples_table(const char *name, const History &h, size_t n) {
  Rows rows{{"age", "bytes/s", "bandwidth", "bytes", "second/s", "second", "third"}};
  const size_t shown = std::min(n, h.samples.size());
  uint64_t low = UINT64_MAX, high = 0, sum = 0;
  for (const wanboard_rate_sample &s : h.samples) {
    low = std::min(low, s.bytes_rate);
    high = std::max(high, s.bytes_rate);
    sum += s.bytes_rate / h.samples.size();
  }
  if (h.samples.empty()) low = 0;
  std::string head = std::string("  ") + name + " (newest first";
  if (shown < h.samples.size())
    head += ", the " + std::to_string(shown) + " newest of " + std::to_string(h.samples.size()) +
            "; all in wanboard json, as bars in wanboard top";
  head += "):\n";
  std::string summary = "    all " + std::to_string(h.samples.size()) + ": lowest " + bandwidth(bits_of(low)) + ", average " +
                        bandwidth(bits_of(sum)) + ", highest " + bandwidth(bits_of(high)) + "\n";
  for (size_t i = 0; i < shown; ++i) {
    const wanboard_rate_sample &s = h.samples[i];
    rows.push_back({std::to_string(i), std::to_string(s.bytes_rate), bandwidth(s.bytes_rate * 8),
                    std::to_string(s.bytes_delta), std::to_string(s.second_rate), std::to_string(s.second_delta),
                    std::to_string(s.third_delta)});
  }
  return head + table(rows, "    ") + summary;
}

}  // namespace

std::string status_word(int status) {
  std::string t = lnkd_connstatus2str(status);
  return t == "????" ? "status " + std::to_string(status) : t;
}

std::string status_text(const Board &b) {
  std::ostringstream o;
  // With the daemon stopped the board still holds what it wrote last.
  o << "line daemon: "
    << (b.image ? "unknown (the board is a saved image" +
                      (b.writer_pid ? ", stamped by pid " + std::to_string(b.writer_pid) : std::string()) + ")"
        : b.running ? "running, pid " + std::to_string(b.writer_pid)
                    : std::string("not running; what follows is the last state it left on the board"))
    << "\n";
  const int a = b.roles.active_internet;
  std::string active = "connection " + std::to_string(a);
  for (const Conn &c : b.conns)
    if (c.nr == a && !c.name.empty()) active += " (" + printable(c.name) + ")";
  o << "internet:    " << (b.internet_usable ? "usable" : "not usable") << " via " << active
    << (b.dualstack ? ", dual stack" : "") << "\n";

  Rows conns{{"#", "name", "roles", "IPv4", "address", "up for", "connects", "IPv6", "address", "DS-Lite"}};
  for (const Conn &c : b.conns) {
    if (!c.in_use) continue;
    conns.push_back({std::to_string(c.nr), printable_or_dash(c.name), or_dash(join(c.roles, ",")), status_word(c.machine.status),
                     addr4(c.masqaddr), connected_for(c.machine), std::to_string(c.machine.connect_cnt),
                     status_word(c.v6.machine.status), ipv6_addr_text(c.v6), c.v6.ds_lite_active ? "on" : "off"});
  }
  o << "connections:" << (conns.size() == 1 ? " none in use\n" : "\n" + table(conns));

  Rows lines{{"#", "name", "mode", "sync", "upstream", "downstream", "max up", "max down"}};
  for (const SyncGroup &g : b.sgs) {
    if (!g.in_use) continue;
    lines.push_back({std::to_string(g.nr), printable_or_dash(g.name), mode_name(g), std::to_string(g.syncstatus),
                     bandwidth(g.current_us_bits), bandwidth(g.current_ds_bits), bandwidth(g.max_us_bps * 8),
                     bandwidth(g.max_ds_bps * 8)});
  }
  o << "sync groups:" << (lines.size() == 1 ? " none in use\n" : "\n" + table(lines));
  return o.str();
}

std::string conn_text(const Conn &c) {
  Fields f;
  f.add("name", printable_or_dash(c.name));
  f.add("in use", c.in_use ? "yes" : "no");
  f.add("roles", or_dash(join(c.roles, ", ")));
  f.add("sync group", printable_or_dash(c.sg_name) + (c.syncgroup >= 0 ? " (line " + std::to_string(c.syncgroup) + ")" : ""));
  f.add("interface", printable_or_dash(c.ifacename) + (c.iface_attached ? ", attached" : ", not attached"));
  machine_lines(f, "IPv4", c.machine);
  f.add("address", addr4(c.ipaddress) + (c.netmask ? " netmask " + ipv4(c.netmask) : ""));
  f.add("masquerading address", addr4(c.masqaddr));
  f.add("gateway", addr4(c.gateway));
  f.add("DNS servers", addr4(c.dns1) + ", " + addr4(c.dns2));
  f.add("NTP servers", addr4(c.ntp1) + ", " + addr4(c.ntp2));
  f.add("DNS domain", printable_or_dash(c.dnsdomain));
  f.add("SIP server", printable_or_dash(c.sipserver));
  f.add("MTU", std::to_string(c.mtu));
  f.add("DHCP", c.dhcpflag ? "yes (" + std::to_string(c.dhcpflag) + ")" : "no");
  f.add("MAC address", mac(c.mac.data()));
  f.add("gateway MAC", mac(c.gw_mac.data()));
  f.add("access concentrator", printable_or_dash(c.acname));
  f.add("VLAN", "id " + std::to_string(c.vlan[1]) + " (values " + std::to_string(c.vlan[0]) + " " + std::to_string(c.vlan[1]) +
                    " " + std::to_string(c.vlan[2]) + " " + std::to_string(c.vlan[3]) + ")");
  f.add("VCC", std::to_string(c.vcc[0]) + " " + std::to_string(c.vcc[1]) + " " + std::to_string(c.vcc[2]) + " " +
                   std::to_string(c.vcc[3]) + ", interface " + printable_or_dash(c.vcc_ifname) + ", upstream master " +
                   printable_or_dash(c.vcc_net_us_master));
  f.add("QoS", std::to_string(c.qos[0]) + " " + std::to_string(c.qos[1]) + " " + std::to_string(c.qos[2]));
  f.add("connection properties", std::to_string(c.conn_prop));
  f.add("stay always online", std::to_string(c.stay_always_online));
  f.add("VoIP activated", std::to_string(c.voip_activated));
  f.add("IP routes", "enabled " + std::to_string(c.iproute_routes_enabled) + ", IPv6 " +
                         std::to_string(c.ip6_route_routes_enabled) + ", automatic control " +
                         std::to_string(c.iproute_control_automatic));
  f.add("PPPoE service", "enabled " + std::to_string(c.pppoeservice_enabled) + ", status " +
                             std::to_string(c.pppoeservice_connstatus));
  f.add("walled garden check", std::to_string(c.walled_garden_check_state));
  f.add("zero touch", "status " + std::to_string(c.zerotouch_status) + ", failures " + std::to_string(c.zerotouch_failcount));
  const bool reported = c.error.code || c.error.detail || c.error.extra || !c.error.text.empty();
  f.add("last IPv4 error", reported ? error_line(c.error) + " at " + when(c.error_uptime, c.error_time) : "none");
  f.add("last IPv6 error", c.v6.error.code || c.v6.error.detail || c.v6.error.extra || !c.v6.error.text.empty()
                               ? error_line(c.v6.error)
                               : "none");
  f.add("redial", std::to_string(c.redial_first) + " " + std::to_string(c.redial_second) +
                      (c.redial_report_uptime ? ", reported at uptime " + std::to_string(c.redial_report_uptime) + "s" : ""));
  f.add("next disconnect", std::to_string(c.next_disconnect_time));
  f.add("DHCP options", std::to_string(c.dhcp.size()) + " DHCPv4, " + std::to_string(c.dhcpv6.size()) + " DHCPv6 (show dhcp " +
                            std::to_string(c.nr) + ")");
  bool zero = true;
  for (uint8_t byte : c.statistic) zero = zero && byte == 0;
  if (zero) f.add("statistics block", "all zero");
  for (size_t i = 0; !zero && i < c.statistic.size(); i += 28)
    f.add(i ? "" : "statistics block", hex(c.statistic.data() + i, std::min<size_t>(28, c.statistic.size() - i)));
  return "connection " + std::to_string(c.nr) + "\n" + f.str() + "IPv6\n" + ipv6_text(c);
}

std::string ipv6_text(const Conn &c) {
  const Ipv6 &v = c.v6;
  Fields f;
  machine_lines(f, "IPv6", v.machine);
  f.add("address", ipv6_addr_text(v) + (ipv6_is_zero(v.addr.data()) ? "" : ", " + lifetimes(v.lifetime1, v.lifetime2)));
  f.add("modes", "IPv6 " + std::to_string(v.ipv6mode) + " (active " + std::to_string(v.ipv6actmode) + "), IPv4 " +
                     std::to_string(v.ipv4mode) + " (active " + std::to_string(v.ipv4actmode) + ")");
  f.add("properties", std::to_string(v.conn_prop) + ", address learned " + std::to_string(v.addr_learned));
  f.add("MTU", std::to_string(v.mtu));
  f.add("gateway MAC", mac(v.gw_mac.data()));
  f.add("PPPoE service status", std::to_string(v.pppoeservice_connstatus));
  const auto &d = v.delegated;
  if (d.is_set)
    f.add("delegated prefix", ipv6_prefix(d.prefix.data(), d.prefix_len) + ", " + lifetimes(d.lifetime1, d.lifetime2) +
                                  ", flag " + std::to_string(d.flag));
  else
    f.add("delegated prefix", "none, status code " + std::to_string(d.scode) +
                                  (ipv6_is_zero(d.prefix.data()) ? "" : ", last " + ipv6_prefix(d.prefix.data(), d.prefix_len)));
  // The second address and its value come with the prefix from the line
  // daemon; the interface gives them no further meaning.
  if (!ipv6_is_zero(d.second_addr.data()) || d.second_value != 0)
    f.add("  second address", (ipv6_is_zero(d.second_addr.data()) ? std::string("none") : ipv6(d.second_addr.data())) +
                                  ", with value " + std::to_string(d.second_value));
  if (v.dns.empty()) f.add("DNS servers", "none");
  for (const auto &s : v.dns)
    f.add("DNS server " + std::to_string(s.index),
          ipv6(s.addr.data()) + ", lifetime " + lifetime(s.lifetime) + ", tag " + std::to_string(s.tag));
  if (v.ntp.empty()) f.add("NTP servers", "none");
  for (const auto &s : v.ntp) f.add("NTP server " + std::to_string(s.index), printable_or_dash(s.name) + ", tag " + std::to_string(s.tag));
  f.add("DS-Lite", std::string(v.ds_lite_active ? "on" : "off") + " (" + std::to_string(v.ds_lite_active) + "), AFTR " +
                       (ipv6_is_zero(v.aftr.data()) ? std::string("-") : ipv6(v.aftr.data())) + " " + printable_or_dash(v.aftr_fqdn));
  f.add("464XLAT prefix", (ipv6_is_zero(v.xlat_prefix.data()) ? std::string("-") : ipv6(v.xlat_prefix.data())) + ", values " +
                              std::to_string(v.xlat_first) + " " + std::to_string(v.xlat_second));
  f.add("IPv4 port restriction", std::to_string(v.port_first) + " " + std::to_string(v.port_second) + " " +
                                     std::to_string(v.port_third) + " " + std::to_string(v.port_value));
  return f.str();
}

std::string dhcp_text(const Conn &c) {
  std::string out;
  const auto store = [&](const char *title, const std::vector<Option> &opts) {
    out += std::string(title) + ": " + (opts.empty() ? "none\n" : std::to_string(opts.size()) + "\n");
    Rows rows;
    for (size_t i = 0; i < opts.size(); ++i) {
      const Option &o = opts[i];
      rows.push_back({std::to_string(i), "code " + std::to_string(o.code), std::to_string(o.len) + " bytes",
                      o.readable() ? hex(o.data.data(), o.data.size())
                                   : "(longer than " + std::to_string(kOptionDataMax) + " bytes, not readable)",
                      text_preview(o.data)});
    }
    out += table(rows);
  };
  store("DHCPv4 options", c.dhcp);
  store("DHCPv6 options", c.dhcpv6);
  return out;
}

std::string line_text(const Board &b, const SyncGroup &g) {
  Fields f;
  f.add("name", printable_or_dash(g.name));
  f.add("in use", g.in_use ? "yes" : "no");
  f.add("primary", b.primary_syncgroup == g.nr ? "yes" : "no");
  f.add("mode", mode_name(g) + " (" + std::to_string(g.mode) + ")");
  f.add("sync status", std::to_string(g.syncstatus));
  f.add("current bandwidth", "up " + bandwidth(g.current_us_bits) + ", down " + bandwidth(g.current_ds_bits));
  f.add("maximum rate", "up " + bandwidth(g.max_us_bps * 8) + " (" + std::to_string(g.max_us_bps) + " bytes/s), down " +
                            bandwidth(g.max_ds_bps * 8) + " (" + std::to_string(g.max_ds_bps) + " bytes/s)");
  f.add("highest of last " + std::to_string(WANBOARD_RATE_SAMPLES),
        "up " + bandwidth(highest_rate(g.upstream) * 8) + ", down " + bandwidth(highest_rate(g.downstream) * 8));
  // The stored current maxima change only when the line daemon corrects the
  // newest samples (wanboard_fix_max_us_bps_sg and its downstream twin).
  f.add("highest at last correction", "up " + bandwidth(g.us_bps_curr_max * 8) + ", down " + bandwidth(g.ds_bps_curr_max * 8));
  f.add("sync bandwidth", bw_pair(g.sync_bw));
  f.add("effective gross bandwidth", bw_pair(g.effective_brutto_bw));
  f.add("gross bandwidth", bw_pair(g.brutto_bw));
  f.add("manual gross bandwidth", g.manual_flag ? bw_pair(g.manual_bw) : "not set");
  f.add("UI gross bandwidth", g.ui_flag ? bw_pair(g.ui_bw) : "not set");
  f.add("max frame size", std::to_string(g.max_frame_size));
  f.add("DOCSIS init state", printable_or_dash(g.docsis_initstate));
  f.add("autodetect", std::to_string(g.autodetect_state) + " (" + std::to_string(g.autodetect_state_ex) + ")");
  f.add("zero touch", "status " + std::to_string(g.zerotouch_status) + ", failures " + std::to_string(g.zerotouch_failcount));
  f.add("UI line id", printable_or_dash(g.ui_lineid));
  f.add("UI DSBR", std::to_string(g.ui_dsbr));
  f.add("UI WG code", std::to_string(g.ui_wg_code));
  f.add("UI TR-069", printable_or_dash(g.ui_tr069_1) + " / " + printable_or_dash(g.ui_tr069_2));
  std::string out = "line " + std::to_string(g.nr) + "\n" + f.str();
  out += samples_table("upstream", g.upstream, 5);
  out += samples_table("downstream", g.downstream, 5);
  out += samples_table("multicast downstream", g.mc_downstream, 5);
  out += samples_table("guest downstream", g.guest_downstream, 5);
  Rows cls{{"class", "bytes/s", "bandwidth", "bytes"}};
  for (size_t t = 0; t < g.tclass.size(); ++t) {
    const wanboard_rate_sample &s = g.tclass[t].samples[0];
    cls.push_back({std::to_string(t), std::to_string(s.bytes_rate), bandwidth(s.bytes_rate * 8), std::to_string(s.bytes_delta)});
  }
  out += "  upstream traffic classes (newest sample):\n" + table(cls, "    ");
  return out;
}

std::string routes_text(const Board &b) {
  if (b.routes.empty()) return "routes: none\n";
  Rows rows{{"key", "state", "value1", "value2", "value3", "value4"}};
  for (const Route &r : b.routes)
    rows.push_back({std::to_string(r.key), std::to_string(r.state), word_text(r.v[0]), word_text(r.v[1]), word_text(r.v[2]),
                    word_text(r.v[3])});
  return "routes: " + std::to_string(b.routes.size()) + "\n" + table(rows);
}

std::string mcast_text(const Board &b) {
  std::string out;
  const auto list = [&](const char *title, const std::vector<McEntry> &v) {
    out += std::string(title) + ": " + (v.empty() ? "none\n" : std::to_string(v.size()) + "\n");
    if (v.empty()) return;
    Rows rows{{"slot", "key", "group", "value"}};
    for (const McEntry &e : v)
      rows.push_back({std::to_string(e.slot), std::to_string(e.key),
                      ipv4(static_cast<uint32_t>(e.group)) + " (" + std::to_string(e.group) + ")", std::to_string(e.value)});
    out += table(rows);
  };
  list("from WAN", b.mc_from_wan);
  list("to WAN", b.mc_to_wan);
  out += "IPTV: " + (b.iptv.selected ? "connection " + std::to_string(b.iptv.key) + ", group " +
                                           ipv4(static_cast<uint32_t>(b.iptv.group)) + " (" +
                                           std::to_string(b.iptv.group) + "), value " + std::to_string(b.iptv.value)
                                     : std::string("none selected")) +
         "\n";
  return out;
}

std::string log_text(const Board &b) {
  if (b.mc_log.empty()) return "multicast log: empty\n";
  std::string out = "multicast log: " + std::to_string(b.mc_log.size()) + " entries, oldest first\n";
  Rows rows;
  for (size_t i = 0; i < b.mc_log.size(); ++i) {
    // The entry is opaque: its bytes up to the trailing zeros, in hex and
    // as text, and how many zeros follow.
    size_t end = b.mc_log[i].size();
    while (end > 0 && b.mc_log[i][end - 1] == 0) --end;
    const size_t zeros = b.mc_log[i].size() - end;
    const std::string rest = zeros ? " (then " + std::to_string(zeros) + " zero bytes)" : "";
    if (end == 0) {
      rows.push_back({std::to_string(i), "all " + std::to_string(zeros) + " bytes zero"});
      continue;
    }
    rows.push_back({std::to_string(i), preview(b.mc_log[i].data(), end) + rest});
    rows.push_back({"", hex(b.mc_log[i].data(), end)});
  }
  return out + table(rows);
}

std::string nqos_text(const Board &b) {
  if (b.nqos.empty()) return "NQoS bridges: none\n";
  Rows rows{{"#", "name1", "name2", "value1", "value2", "value3", "value4"}};
  for (size_t i = 0; i < b.nqos.size(); ++i) {
    const NqosBridge &n = b.nqos[i];
    rows.push_back({std::to_string(i), printable_or_dash(n.name1), printable_or_dash(n.name2), std::to_string(n.v[0]), std::to_string(n.v[1]),
                    std::to_string(n.v[2]), std::to_string(n.v[3])});
  }
  return "NQoS bridges: " + std::to_string(b.nqos.size()) + "\n" + table(rows);
}

}  // namespace cli
