// wanboard record: writes the scenario that reproduces what the board did.
// It is a reader: snapshots of the board (read_board) only, no setter and no
// query that consumes a flag.  Each snapshot is turned into the scenario's
// actions, one list per subject (the writer, the globals, every line, its
// traffic, every connection and its IPv6 side, each table); step 0 holds the
// subjects that differ from an empty board, and each later step the
// subjects whose actions differ from the previous snapshot's.
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/system.h"
#include "render/format.h"
#include "board/loop.h"

namespace cli {

namespace {

using ojson = nlohmann::ordered_json;

ojson status_of(int s) { return s >= 0 && s <= WANBOARD_CONNSTATUS_CONNECTED ? ojson(lnkd_connstatus2str(s)) : ojson(s); }

ojson error_of(const ErrorReport &e) {
  return {{"code", e.code}, {"detail", e.detail}, {"extra", e.extra}, {"text", e.text}};
}

ojson options_of(const std::vector<Option> &v) {
  ojson out = ojson::array();
  // An option above 512 bytes cannot be read back, so it cannot be played.
  for (const Option &o : v)
    if (o.len <= WANBOARD_DHCPOPTION_MAX) out.push_back({{"code", o.code}, {"data", hex(o.data.data(), o.data.size())}});
  return out;
}

ojson writer_of(const Board &b) { return ojson::array({{{"action", "writer"}, {"running", b.running}}}); }

ojson board_of(const Board &b) {
  return ojson::array({{{"action", "board"},
                        {"primary_syncgroup", b.primary_syncgroup},
                        {"active_provider", b.active_provider},
                        {"wandmanager_name", b.wandmanager_name},
                        {"wandmanager_stateinfo", b.wandmanager_stateinfo},
                        {"carrier_targetarch", b.carrier_targetarch},
                        {"token", b.token},
                        {"voip_backup_state", b.voip_backup_state},
                        {"pppoefw_active", b.pppoefw_active},
                        {"pppoefw_config", {b.pppoefw_word1, b.pppoefw_word2, b.pppoefw_half1, b.pppoefw_half2}},
                        {"ipbridge", {{"ifname", b.ipbridge_ifname}, {"word", b.ipbridge_word}, {"half1", b.ipbridge_half1}, {"half2", b.ipbridge_half2}}},
                        {"hybrid_backup_active", b.hybrid_backup_active},
                        {"hybrid_enabled", b.hybrid_enabled},
                        {"hybrid_fallback_mode", b.hybrid_fallback_mode}}});
}

ojson line_of(const SyncGroup &g) {
  ojson a = {{"action", "line"},
             {"sg", g.nr},
             {"name", g.name},
             {"mode", g.mode_text ? ojson(g.mode_text) : ojson(g.mode)},
             {"syncstatus", g.syncstatus},
             {"docsis_initstate", g.docsis_initstate},
             {"max_frame_size", g.max_frame_size},
             {"sync_bandwidth", {g.sync_bw[0], g.sync_bw[1]}},
             {"brutto_bandwidth", {g.brutto_bw[0], g.brutto_bw[1]}},
             {"effective_brutto_bandwidth", {g.effective_brutto_bw[0], g.effective_brutto_bw[1]}},
             {"manual_brutto_bandwidth", {{"flag", g.manual_flag}, {"bandwidth", {g.manual_bw[0], g.manual_bw[1]}}}},
             {"ui_brutto_bandwidth", {{"flag", g.ui_flag}, {"bandwidth", {g.ui_bw[0], g.ui_bw[1]}}}},
             {"ui_dsbr", g.ui_dsbr},
             {"ui_lineid", g.ui_lineid},
             {"ui_tr069", {g.ui_tr069_1, g.ui_tr069_2}},
             {"ui_wg_code", g.ui_wg_code},
             {"autodetect_state", g.autodetect_state},
             {"autodetect_state_ex", g.autodetect_state_ex},
             {"zerotouch_status", g.zerotouch_status},
             {"zerotouch_failcount", g.zerotouch_failcount}};
  // A maximum of 0 would cap every rate at 0; the board of an idle line has none.
  if (g.max_us_bps) a["max_us_rate"] = g.max_us_bps;
  if (g.max_ds_bps) a["max_ds_rate"] = g.max_ds_bps;
  return ojson::array({a});
}

const wanboard_rate_sample *newest(const History &h) { return h.samples.empty() ? nullptr : &h.samples[0]; }
uint64_t newest_rate(const History &h) { return newest(h) ? newest(h)->bytes_rate : 0; }

// The traffic as the histories show it: the newest rate of every stream,
// fed at the interval that the newest sample's increase and rate imply.
ojson traffic_of(const SyncGroup &g) {
  uint64_t interval = 1000;
  for (const History *h : {&g.upstream, &g.downstream, &g.mc_downstream, &g.guest_downstream})
    if (const wanboard_rate_sample *s = newest(*h))
      if (s->bytes_rate > 0) {
        interval = (s->bytes_delta * 1000 / s->bytes_rate + 5) / 10 * 10;
        break;
      }
  if (interval < 10) interval = 10;
  if (interval > 60000) interval = 60000;
  ojson classes = ojson::array();
  for (const History &h : g.tclass) classes.push_back(newest_rate(h));
  return ojson::array({{{"action", "traffic"},
                        {"sg", g.nr},
                        {"interval_ms", interval},
                        {"upstream", newest_rate(g.upstream)},
                        {"downstream", newest_rate(g.downstream)},
                        {"mc_downstream", newest_rate(g.mc_downstream)},
                        {"guest_downstream", newest_rate(g.guest_downstream)},
                        {"tclass", classes},
                        // Current maxima appear only where the writer corrects the sums.
                        {"fix_max", g.us_bps_curr_max != 0 || g.ds_bps_curr_max != 0}}});
}

ojson conn_of(const Conn &c) {
  ojson out = ojson::array({{{"action", "conn"},
                        {"nr", c.nr},
                        {"name", c.name},
                        {"sg_name", c.sg_name},
                        {"ifacename", c.ifacename},
                        {"roles", c.roles},
                        {"macaddr", mac(c.mac.data())},
                        {"gw_macaddr", mac(c.gw_mac.data())},
                        {"acname", c.acname},
                        {"ipv4",
                         {{"address", ipv4(c.ipaddress)},
                          {"netmask", ipv4(c.netmask)},
                          {"masqaddr", ipv4(c.masqaddr)},
                          {"gateway", ipv4(c.gateway)},
                          {"mtu", c.mtu},
                          {"dns", {ipv4(c.dns1), ipv4(c.dns2)}},
                          {"dhcpflag", c.dhcpflag}}},
                        {"ntp", {ipv4(c.ntp1), ipv4(c.ntp2)}},
                        {"dnsdomain", c.dnsdomain},
                        {"sipserver", c.sipserver},
                        {"vcc_ifname", c.vcc_ifname},
                        {"vcc_net_us_master", c.vcc_net_us_master},
                        {"ipv4mode", c.v6.ipv4mode},
                        {"ipv4actmode", c.v6.ipv4actmode},
                        {"vlan", c.vlan},
                        {"vcc", c.vcc},
                        {"qos", c.qos},
                        {"voip_activated", c.voip_activated},
                        {"walled_garden_check_state", c.walled_garden_check_state},
                        {"conn_prop", c.conn_prop},
                        {"stay_always_online", c.stay_always_online},
                        {"iproute_routes_enabled", c.iproute_routes_enabled},
                        {"ip6_route_routes_enabled", c.ip6_route_routes_enabled},
                        {"iproute_control_automatic", c.iproute_control_automatic},
                        {"pppoeservice_connstatus", c.pppoeservice_connstatus},
                        {"pppoeservice_enabled", c.pppoeservice_enabled},
                        {"iface_attached", c.iface_attached != 0},
                        {"zerotouch_status", c.zerotouch_status},
                        {"zerotouch_failcount", c.zerotouch_failcount},
                        {"statistic", hex(c.statistic.data(), c.statistic.size())},
                        {"error", error_of(c.error)},
                        {"redial", {c.redial_first, c.redial_second}},
                        {"next_disconnect_time", c.next_disconnect_time},
                        {"dhcp", options_of(c.dhcp)},
                        {"dhcpv6", options_of(c.dhcpv6)},
                        {"status", status_of(c.machine.status)}}});
  // An error or a redial report that was never made is left out: played
  // back, zeros would be a report, with its time.
  const bool error_reported = c.error_uptime != 0 || c.error.code || c.error.detail || c.error.extra || !c.error.text.empty();
  if (!error_reported) out[0].erase("error");
  if (c.redial_report_uptime == 0 && c.redial_first == 0 && c.redial_second == 0) out[0].erase("redial");
  return out;
}

ojson ipv6_of(const Conn &c) {
  const Ipv6 &v = c.v6;
  ojson a = {{"action", "ipv6"},
             {"nr", c.nr},
             {"ipv6mode", v.ipv6mode},
             {"ipv6actmode", v.ipv6actmode},
             {"conn_prop", v.conn_prop},
             {"addr_learned", v.addr_learned},
             {"mtu", v.mtu},
             {"pppoeservice_connstatus", v.pppoeservice_connstatus},
             {"gw_macaddr", mac(v.gw_mac.data())}};
  if (ipv6_is_zero(v.addr.data()) && v.prefix_len == 0)
    a["address"] = nullptr;
  else
    a["address"] = {{"address", ipv6(v.addr)}, {"prefix_len", v.prefix_len}, {"lifetimes", {v.lifetime1, v.lifetime2}}};
  const auto &d = v.delegated;
  if (!d.is_set && ipv6_is_zero(d.prefix.data()) && d.prefix_len == 0 && d.scode == 0 && ipv6_is_zero(d.second_addr.data()))
    a["delegated_prefix"] = nullptr;
  else
    a["delegated_prefix"] = {{"prefix", ipv6(d.prefix)},
                             {"prefix_len", d.prefix_len},
                             {"flag", d.flag},
                             {"lifetimes", {d.lifetime1, d.lifetime2}},
                             {"second_address", ipv6(d.second_addr)},
                             {"second_value", d.second_value},
                             {"set", d.is_set},
                             {"scode", d.scode}};
  ojson dns = ojson::array(), ntp = ojson::array();
  for (const auto &s : v.dns) dns.push_back({{"address", ipv6(s.addr)}, {"lifetime", s.lifetime}, {"tag", s.tag}});
  for (const auto &s : v.ntp)
    if (!s.name.empty()) ntp.push_back({{"name", s.name}, {"tag", s.tag}});
  a["dns_servers"] = dns;
  a["ntp_servers"] = ntp;
  a["ds_lite_active"] = v.ds_lite_active;
  a["aftr"] = ipv6(v.aftr);
  a["aftr_fqdn"] = v.aftr_fqdn;
  a["xlat"] = {{"prefix", ipv6(v.xlat_prefix)}, {"first", v.xlat_first}, {"second", v.xlat_second}};
  a["port_restriction"] = {v.port_first, v.port_second, v.port_third, v.port_value};
  a["error"] = error_of(v.error);
  a["status"] = status_of(v.machine.status);
  return ojson::array({a});
}

ojson routes_of(const Board &b) {
  ojson list = ojson::array();
  for (const Route &r : b.routes) list.push_back({{"key", r.key}, {"values", {r.v[0], r.v[1], r.v[2], r.v[3]}}, {"state", r.state}});
  return ojson::array({{{"action", "routes"}, {"routes", list}}});
}

ojson memberships(const std::vector<McEntry> &v) {
  ojson list = ojson::array();
  for (const McEntry &e : v) list.push_back({{"key", e.key}, {"group", ipv4(static_cast<uint32_t>(e.group))}, {"value", e.value}});
  return list;
}

ojson multicast_of(const Board &b) {
  return ojson::array({{{"action", "multicast"}, {"from_wan", memberships(b.mc_from_wan)}, {"to_wan", memberships(b.mc_to_wan)}}});
}

ojson nqos_of(const Board &b) {
  ojson list = ojson::array();
  for (const NqosBridge &n : b.nqos)
    list.push_back({{"name1", n.name1}, {"name2", n.name2}, {"values", {n.v[0], n.v[1], n.v[2], n.v[3]}}});
  return ojson::array({{{"action", "nqos"}, {"bridges", list}}});
}

using LogEntry = std::array<uint8_t, WANBOARD_MC_LOG_ENTRY_SIZE>;

// A log entry as text when it is a printable text padded with zeros.
ojson log_action(const LogEntry &e) {
  size_t len = 0;
  while (len < e.size() && e[len] >= 0x20 && e[len] < 0x7F) ++len;
  bool text = len < e.size();
  for (size_t i = len; i < e.size(); ++i) text = text && e[i] == 0;
  if (text) return {{"action", "mc_log"}, {"text", std::string(e.begin(), e.begin() + static_cast<long>(len))}};
  return {{"action", "mc_log"}, {"hex", hex(e.data(), e.size())}};
}

// The entries of cur that came after prev: the log is a ring that only
// grows, so cur is a tail of prev followed by the new entries.
std::vector<LogEntry> appended(const std::vector<LogEntry> &prev, const std::vector<LogEntry> &cur) {
  for (size_t d = 0; d <= cur.size(); ++d) {
    const size_t keep = cur.size() - d;
    if (keep > prev.size()) continue;
    if (std::equal(cur.begin(), cur.begin() + static_cast<long>(keep), prev.end() - static_cast<long>(keep)))
      return std::vector<LogEntry>(cur.begin() + static_cast<long>(keep), cur.end());
  }
  return cur;
}

struct Subject {
  std::string key;
  ojson actions;  // a list
  ojson reset;    // what to play when the subject returns to an empty board's state (null: its actions)
};

std::vector<Subject> subjects_of(const Board &b) {
  std::vector<Subject> out;
  out.push_back({"writer", writer_of(b), nullptr});
  out.push_back({"board", board_of(b), nullptr});
  for (const SyncGroup &g : b.sgs) {
    const std::string n = std::to_string(g.nr);
    out.push_back({"line " + n, line_of(g), ojson::array({{{"action", "line"}, {"sg", g.nr}, {"in_use", false}}})});
    out.push_back({"traffic " + n, traffic_of(g), ojson::array({{{"action", "traffic"}, {"sg", g.nr}, {"stop", true}}})});
  }
  for (const Conn &c : b.conns) {
    const std::string n = std::to_string(c.nr);
    out.push_back({"conn " + n, conn_of(c), ojson::array({{{"action", "conn"}, {"nr", c.nr}, {"in_use", false}}})});
    out.push_back({"ipv6 " + n, ipv6_of(c), nullptr});
  }
  out.push_back({"routes", routes_of(b), nullptr});
  out.push_back({"multicast", multicast_of(b), nullptr});
  out.push_back({"nqos", nqos_of(b), nullptr});
  return out;
}

// Remaining lifetimes count down by themselves and the traffic interval is
// an estimate: neither alone is a change.
ojson comparable(ojson j) {
  if (j.is_object()) {
    for (const char *k : {"lifetimes", "lifetime", "interval_ms"}) j.erase(k);
    for (auto &v : j) v = comparable(v);
  } else if (j.is_array()) {
    for (auto &v : j) v = comparable(v);
  }
  return j;
}

// The recording on standard output, written as it is taken: the head of
// the document first, each step when it is seen (flushed, so a recording
// that is killed holds every step written before), the end of the list and
// the duration when it ends.  One action per line: long, but easy to read,
// search and compare.
class RecordingOut {
 public:
  explicit RecordingOut(const std::string &description) {
    put("{\n  \"wanboard_scenario\": 1,\n  \"description\": " + dump(description) + ",\n  \"steps\": [");
  }
  void step(double time, const ojson &actions) {
    std::string s = std::string(steps_++ ? "," : "") + "\n    {\"time\": " + dump(time) + ", \"actions\": [";
    for (size_t k = 0; k < actions.size(); ++k) s += std::string(k ? "," : "") + "\n      " + dump(actions[k]);
    put(s + "\n    ]}");
  }
  void close(double duration) { put("\n  ],\n  \"duration\": " + dump(duration) + "\n}\n"); }
  // False once a write failed: the recording cannot go on.
  bool ok() const { return static_cast<bool>(std::cout); }

 private:
  static std::string dump(const ojson &j) { return json_safe(j.dump(-1, ' ', false, ojson::error_handler_t::replace)); }
  void put(const std::string &s) {
    if (ok()) std::cout << s << std::flush;
  }
  size_t steps_ = 0;
};

CommandLine record_table(RunOptions &o) {
  CommandLine l("record", "> FILE",
                "Watches the board and writes the scenario that reproduces what it sees\n"
                "(see docs/scenario.md): the board as step 0, then every change with its\n"
                "time, found by comparing a snapshot taken when the board changes, at most\n"
                "one every S seconds (default 1); traffic as the rates the histories\n"
                "show. Each step is written when it is seen; the document is closed at the\n"
                "end. It only reads the board.\n"
                "It runs for N seconds, or until SIGINT, SIGTERM or SIGHUP.\n");
  l.options = {
      run_seconds_option(o.seconds, "stop after N seconds"),
      interval_option(o.interval_ms, "read the board at most every S seconds, 0.01 to 60"),
  };
  return l;
}

}  // namespace

CommandLine record_line() { return table_texts(record_table); }

int cmd_record(const Region &opt, const std::vector<std::string> &args) {
  RunOptions o;
  if (!parse_command_line(record_table(o), args)) return kOk;
  const long long seconds = o.seconds, interval_ms = o.interval_ms;
  const Region r = locate_region(opt.dir);
  attach_reader(r);
  catch_stop_signals();
  // A hang-up (a closed terminal or session) ends the recording as cleanly.
  copy_signal(SIGTERM, SIGHUP);

  RecordingOut out("recorded from " + r.path + " at " + utc_time(now_seconds()));
  const std::vector<Subject> empty = subjects_of(empty_board());
  const int64_t start = monotonic_ms();
  Board board = read_board();
  std::vector<Subject> seen_subjects = subjects_of(board);
  {
    ojson actions = ojson::array();
    // A connection side that made a connect attempt goes through
    // "connecting" first, so that the played board has that attempt too
    // (the full action below then sets its status).
    for (const Conn &c : board.conns) {
      const auto attempted = [](const StatusMachine &m) {
        return m.connectstart_uptime != 0 && m.status != WANBOARD_CONNSTATUS_CONNECTING;
      };
      if (attempted(c.machine)) actions.push_back({{"action", "conn"}, {"nr", c.nr}, {"status", "connecting"}});
      if (attempted(c.v6.machine)) actions.push_back({{"action", "ipv6"}, {"nr", c.nr}, {"status", "connecting"}});
    }
    for (size_t i = 0; i < seen_subjects.size(); ++i)
      if (comparable(seen_subjects[i].actions) != comparable(empty[i].actions))
        for (const auto &a : seen_subjects[i].actions) actions.push_back(a);
    for (const LogEntry &e : board.mc_log) actions.push_back(log_action(e));
    out.step(0, actions);
  }
  int64_t elapsed = 0;
  uint32_t seen = board.changes;
  const auto take_step = [&] {
    elapsed = monotonic_ms() - start;
    const Board now = read_board();
    seen = now.changes;
    const std::vector<Subject> cur = subjects_of(now);
    ojson actions = ojson::array();
    for (size_t i = 0; i < cur.size(); ++i) {
      if (comparable(cur[i].actions) == comparable(seen_subjects[i].actions)) continue;
      const bool to_empty = comparable(cur[i].actions) == comparable(empty[i].actions);
      for (const auto &a : to_empty && !cur[i].reset.is_null() ? cur[i].reset : cur[i].actions) actions.push_back(a);
    }
    for (const LogEntry &e : appended(board.mc_log, now.mc_log)) actions.push_back(log_action(e));
    if (!actions.empty()) out.step(static_cast<double>(elapsed) / 1000.0, actions);
    seen_subjects = cur;
    board = now;
  };
  // The board is read when it changes, at most once per interval: a change
  // that comes sooner is read when the interval is over.
  int64_t last_read = monotonic_ms();
  while (out.ok() && (seconds < 0 || elapsed < seconds * 1000)) {
    const int64_t now = monotonic_ms();
    const int64_t end_in = seconds < 0 ? INT64_MAX : start + seconds * 1000 - now;
    const int64_t earliest = last_read + interval_ms;
    if (now < earliest && end_in > 0) {
      if (!sleep_ms(static_cast<long>(std::min(earliest - now, end_in)))) break;
      elapsed = monotonic_ms() - start;
      // The wait below returns at once for a change made meanwhile.
      if (seconds < 0 || elapsed < seconds * 1000) continue;
    } else if (wait_change(seen, std::min(end_in, kIdleLookMs)) == Wake::kStop) {
      break;
    }
    // Read after a change, when the time is up and, without a change, every
    // second all the same (a line daemon of a build that counts no changes).
    take_step();
    last_read = monotonic_ms();
  }
  wanboard_exit();
  out.close(static_cast<double>(elapsed) / 1000.0);
  return kOk;
}

}  // namespace cli
