// The board as one JSON document.  Field names are stable; numbers are
// numbers; addresses are strings in their usual notation.
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "render/format.h"

namespace cli {

namespace {

using nlohmann::json;

json time_of(uint32_t stamp, uint32_t calendar) { return stamp ? json(calendar) : json(nullptr); }
json utc_of(uint32_t stamp, uint32_t calendar) { return stamp ? json(utc_time(calendar)) : json(nullptr); }

json machine(const StatusMachine &m) {
  return {{"status", m.status},
          {"status_text", lnkd_connstatus2str(m.status)},
          {"connected", m.status == WANBOARD_CONNSTATUS_CONNECTED},
          {"connect_uptime", m.connect_uptime},
          {"connect_time", time_of(m.connect_uptime, m.connect_time)},
          {"connect_time_utc", utc_of(m.connect_uptime, m.connect_time)},
          {"connectstart_uptime", m.connectstart_uptime},
          {"connectstart_time", time_of(m.connectstart_uptime, m.connectstart_time)},
          {"connectstart_time_utc", utc_of(m.connectstart_uptime, m.connectstart_time)},
          {"connect_count", m.connect_cnt}};
}

json error(const ErrorReport &e) { return {{"code", e.code}, {"detail", e.detail}, {"extra", e.extra}, {"text", e.text}}; }

json options(const std::vector<Option> &v) {
  json out = json::array();
  for (const Option &o : v)
    out.push_back({{"code", o.code}, {"len", o.len}, {"data", o.readable() ? json(hex(o.data.data(), o.data.size())) : json(nullptr)}});
  return out;
}

json samples(const History &h) {
  json out = json::array();
  for (const wanboard_rate_sample &s : h.samples)
    out.push_back({{"bytes_delta", s.bytes_delta},
                   {"second_delta", s.second_delta},
                   {"third_delta", s.third_delta},
                   {"bytes_rate", s.bytes_rate},
                   {"second_rate", s.second_rate}});
  return out;
}

json ipv6_json(const Ipv6 &v) {
  json dns = json::array(), ntp = json::array();
  for (const auto &s : v.dns) dns.push_back({{"index", s.index}, {"tag", s.tag}, {"address", ipv6(s.addr)}, {"lifetime", s.lifetime}});
  for (const auto &s : v.ntp) ntp.push_back({{"index", s.index}, {"tag", s.tag}, {"name", s.name}});
  const auto &d = v.delegated;
  return {{"status", machine(v.machine)},
          {"ipv6mode", v.ipv6mode},
          {"ipv6actmode", v.ipv6actmode},
          {"ipv4mode", v.ipv4mode},
          {"ipv4actmode", v.ipv4actmode},
          {"conn_prop", v.conn_prop},
          {"addr_learned", v.addr_learned},
          {"mtu", v.mtu},
          {"gw_macaddr", mac(v.gw_mac.data())},
          {"pppoeservice_connstatus", v.pppoeservice_connstatus},
          {"address", ipv6(v.addr)},
          {"prefix_len", v.prefix_len},
          {"lifetime1", v.lifetime1},
          {"lifetime2", v.lifetime2},
          // The same under the names show and metrics give them.
          {"valid_lifetime", v.lifetime1},
          {"preferred_lifetime", v.lifetime2},
          {"error", error(v.error)},
          {"delegated_prefix",
           {{"set", d.is_set},
            {"flag", d.flag},
            {"prefix", ipv6(d.prefix)},
            {"prefix_len", d.prefix_len},
            {"lifetime1", d.lifetime1},
            {"lifetime2", d.lifetime2},
            {"valid_lifetime", d.lifetime1},
            {"preferred_lifetime", d.lifetime2},
            {"second_address", ipv6(d.second_addr)},
            {"second_value", d.second_value},
            {"scode", d.scode}}},
          {"dns_servers", dns},
          {"ntp_servers", ntp},
          {"ds_lite_active", v.ds_lite_active},
          {"aftr", ipv6(v.aftr)},
          {"aftr_fqdn", v.aftr_fqdn},
          {"xlat464_prefix", {{"prefix", ipv6(v.xlat_prefix)}, {"first", v.xlat_first}, {"second", v.xlat_second}}},
          {"ip4_port_restriction",
           {{"first", v.port_first}, {"second", v.port_second}, {"third", v.port_third}, {"value", v.port_value}}}};
}

json conn_json(const Conn &c) {
  return {{"nr", c.nr},
          {"in_use", c.in_use},
          {"name", c.name},
          {"roles", c.roles},
          {"sg_name", c.sg_name},
          {"syncgroup", c.syncgroup >= 0 ? json(c.syncgroup) : json(nullptr)},
          {"ifacename", c.ifacename},
          {"iface_attached", c.iface_attached},
          {"ipv4",
           {{"status", machine(c.machine)},
            {"ipaddress", ipv4(c.ipaddress)},
            {"netmask", ipv4(c.netmask)},
            {"masqaddr", ipv4(c.masqaddr)},
            {"gateway", ipv4(c.gateway)},
            {"dns", json::array({ipv4(c.dns1), ipv4(c.dns2)})},
            {"ntp", json::array({ipv4(c.ntp1), ipv4(c.ntp2)})},
            {"mtu", c.mtu},
            {"dhcpflag", c.dhcpflag},
            {"error", error(c.error)},
            {"error_time", time_of(c.error_uptime, c.error_time)},
            {"error_time_utc", utc_of(c.error_uptime, c.error_time)}}},
          {"dnsdomain", c.dnsdomain},
          {"sipserver", c.sipserver},
          {"macaddr", mac(c.mac.data())},
          {"gw_macaddr", mac(c.gw_mac.data())},
          {"acname", c.acname},
          {"vlaninfo", c.vlan},
          {"vlanid", c.vlan[1]},
          {"vcc", c.vcc},
          {"vcc_ifname", c.vcc_ifname},
          {"vcc_net_us_master", c.vcc_net_us_master},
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
          {"zerotouch_status", c.zerotouch_status},
          {"zerotouch_failcount", c.zerotouch_failcount},
          {"redialinfo", {c.redial_first, c.redial_second}},
          {"redial_report_uptime", c.redial_report_uptime},
          {"next_disconnect_time", c.next_disconnect_time},
          {"statistic", hex(c.statistic.data(), c.statistic.size())},
          {"dhcpoptions", options(c.dhcp)},
          {"dhcpv6options", options(c.dhcpv6)},
          {"ipv6", ipv6_json(c.v6)}};
}

json sg_json(const SyncGroup &g) {
  json classes = json::array();
  for (const History &h : g.tclass) classes.push_back(samples(h));
  return {{"nr", g.nr},
          {"in_use", g.in_use},
          {"name", g.name},
          {"mode", g.mode},
          {"mode_text", g.mode_text ? json(g.mode_text) : json(nullptr)},
          {"syncstatus", g.syncstatus},
          {"docsis_initstate", g.docsis_initstate},
          {"max_frame_size", g.max_frame_size},
          {"sync_bandwidth", {g.sync_bw[0], g.sync_bw[1]}},
          {"effective_brutto_bandwidth", {g.effective_brutto_bw[0], g.effective_brutto_bw[1]}},
          {"brutto_bandwidth", {g.brutto_bw[0], g.brutto_bw[1]}},
          {"manual_brutto_bandwidth", {{"flag", g.manual_flag}, {"values", {g.manual_bw[0], g.manual_bw[1]}}}},
          {"ui_brutto_bandwidth", {{"flag", g.ui_flag}, {"values", {g.ui_bw[0], g.ui_bw[1]}}}},
          {"ui_dsbr", g.ui_dsbr},
          {"ui_lineid", g.ui_lineid},
          {"ui_wg_code", g.ui_wg_code},
          {"ui_tr069", json::array({g.ui_tr069_1, g.ui_tr069_2})},
          {"autodetect_state", g.autodetect_state},
          {"autodetect_state_ex", g.autodetect_state_ex},
          {"zerotouch_status", g.zerotouch_status},
          {"zerotouch_failcount", g.zerotouch_failcount},
          {"current_bandwidth", {{"upstream_bps", g.current_us_bits}, {"downstream_bps", g.current_ds_bits}}},
          {"max_us_rate", g.max_us_bps},
          {"max_ds_rate", g.max_ds_bps},
          {"us_rate_curr_max", g.us_bps_curr_max},
          {"ds_rate_curr_max", g.ds_bps_curr_max},
          // Histories of lines not in use are left out (null) to keep the
          // document small; they are all zero on a running device.
          {"rates", g.in_use ? json{{"upstream", samples(g.upstream)},
                                    {"tclass", classes},
                                    {"downstream", samples(g.downstream)},
                                    {"mc_downstream", samples(g.mc_downstream)},
                                    {"guest_downstream", samples(g.guest_downstream)}}
                             : json(nullptr)}};
}

}  // namespace

std::string conn_json_text(const Conn &c, int indent) {
  return conn_json(c).dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string line_json_text(const SyncGroup &g, int indent) {
  return sg_json(g).dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string board_json(const Board &b, const Region &r, int indent) {
  json conns = json::array(), sgs = json::array(), routes = json::array(), from = json::array(), to = json::array(),
       log = json::array(), nqos = json::array();
  for (const Conn &c : b.conns) conns.push_back(conn_json(c));
  for (const SyncGroup &g : b.sgs) sgs.push_back(sg_json(g));
  for (const Route &rt : b.routes)
    routes.push_back({{"key", rt.key},
                      {"state", rt.state},
                      {"values", {rt.v[0], rt.v[1], rt.v[2], rt.v[3]}},
                      // The text form the scenario format may write them in.
                      {"values_ipv4",
                       {ipv4(static_cast<uint32_t>(rt.v[0])), ipv4(static_cast<uint32_t>(rt.v[1])),
                        ipv4(static_cast<uint32_t>(rt.v[2])), ipv4(static_cast<uint32_t>(rt.v[3]))}}});
  for (const McEntry &e : b.mc_from_wan)
    from.push_back({{"slot", e.slot}, {"key", e.key}, {"group", e.group}, {"group_ipv4", ipv4(static_cast<uint32_t>(e.group))}, {"value", e.value}});
  for (const McEntry &e : b.mc_to_wan)
    to.push_back({{"slot", e.slot}, {"key", e.key}, {"group", e.group}, {"group_ipv4", ipv4(static_cast<uint32_t>(e.group))}, {"value", e.value}});
  for (const auto &e : b.mc_log) log.push_back(hex(e.data(), e.size()));
  for (const NqosBridge &n : b.nqos)
    nqos.push_back({{"name1", n.name1}, {"name2", n.name2}, {"values", {n.v[0], n.v[1], n.v[2], n.v[3]}}});
  const Roles &ro = b.roles;
  json doc = {
      {"region", {{"path", r.path}, {"size", WANBOARD_REGION_SIZE}, {"image", b.image}, {"library_version", wanboard_version()}}},
      {"time", now_seconds()},
      {"daemon", {{"running", b.image ? json(nullptr) : json(b.running)},
                  {"pid", b.running ? json(b.writer_pid) : json(nullptr)},
                  {"state", b.image ? "unknown" : b.running ? "running" : "not running"}}},
      {"internet", {{"usable", b.internet_usable}, {"active_connection", ro.active_internet}, {"dualstack", b.dualstack}}},
      {"roles",
       {{"voip", ro.voip},
        {"voip1", ro.voip1},
        {"voip2", ro.voip2},
        {"tr069", ro.tr069},
        {"tv", ro.tv},
        {"ntp", ro.ntp},
        {"ipv4iface", ro.ipv4iface},
        {"ipv6iface", ro.ipv6iface},
        {"ipseciface", ro.ipseciface},
        {"wireguardiface", ro.wireguardiface},
        {"active_internet_connection", ro.active_internet}}},
      {"primary_syncgroup", b.primary_syncgroup},
      {"carrier_targetarch", b.carrier_targetarch},
      {"token", b.token},
      {"voip_backup_state", b.voip_backup_state},
      {"voip_encaplen", b.voip_encaplen},
      {"wandmanager", {{"name", b.wandmanager_name}, {"stateinfo", b.wandmanager_stateinfo}}},
      {"active_provider", b.active_provider},
      {"pppoefw",
       {{"active", b.pppoefw_active},
        {"config", {{"word1", b.pppoefw_word1}, {"word2", b.pppoefw_word2}, {"half1", b.pppoefw_half1}, {"half2", b.pppoefw_half2}}}}},
      {"ipbridge_config",
       {{"ifname", b.ipbridge_ifname}, {"word", b.ipbridge_word}, {"half1", b.ipbridge_half1}, {"half2", b.ipbridge_half2}}},
      {"hybrid",
       {{"advanced_failure_backup_active", b.hybrid_backup_active},
        {"enabled", b.hybrid_enabled},
        {"fallback_mode", b.hybrid_fallback_mode}}},
      {"iptv",
       {{"selected", b.iptv.selected},
        {"connection", b.iptv.key},
        {"group", b.iptv.group},
        {"group_ipv4", ipv4(static_cast<uint32_t>(b.iptv.group))},
        {"value", b.iptv.value}}},
      {"connections", conns},
      {"syncgroups", sgs},
      {"routes", routes},
      {"multicast", {{"from_wan", from}, {"to_wan", to}}},
      {"multicast_log", log},
      {"nqos_bridges", nqos}};
  // Region texts need not be UTF-8: replace what is not instead of failing.
  return json_safe(doc.dump(indent, ' ', false, json::error_handler_t::replace));
}

}  // namespace cli
