#include "board/board.h"

#include <string.h>

#include <memory>

namespace cli {

namespace {

std::string text_from(const char *buf, size_t size) { return std::string(buf, strnlen(buf, size)); }

// A text getter's result as a string: get(buf, size) is handed a zeroed
// buffer of size bytes, which is read no further than its size, so a getter
// that does not terminate it cannot make the reading run on.  The getter's
// own result is handed back through rc when asked for.
template <typename Getter>
std::string text_of(Getter get, size_t size, int *rc = nullptr) {
  std::vector<char> buf(size, 0);
  const int r = get(buf.data(), static_cast<unsigned>(size));
  if (rc) *rc = r;
  return text_from(buf.data(), size);
}

// Every option of one store, in the order appended.  The getter fails past
// the last option, and for an option whose payload is longer than the
// library hands out, where it still gives code and length: that one is kept
// without its payload and the reading goes on.
std::vector<Option> read_options(int get(int, unsigned, wanboard_dhcpoption *), int n) {
  std::vector<Option> out;
  for (unsigned i = 0; i < WANBOARD_OPTSTORE_ENTRIES; ++i) {
    wanboard_dhcpoption opt;
    memset(&opt, 0, sizeof opt);
    const int rc = get(n, i, &opt);
    Option o;
    o.code = opt.code;
    o.len = opt.len;
    if (rc == 0 && o.readable()) o.data.assign(opt.data, opt.data + o.len);
    else if (o.readable()) break;  // past the last option
    out.push_back(std::move(o));
  }
  return out;
}

History read_history(int rc_of(int, wanboard_rate_sample *, uint32_t), int sg) {
  History h;
  h.samples.resize(WANBOARD_RATE_SAMPLES);
  if (rc_of(sg, h.samples.data(), WANBOARD_RATE_SAMPLES) != 0) h.samples.assign(WANBOARD_RATE_SAMPLES, {});
  return h;
}

// The getters of one status machine, IPv4 or IPv6.
struct MachineGetters {
  int (*status)(int);
  uint32_t (*connect_uptime)(int);
  uint32_t (*connect_time)(int);
  uint32_t (*connectstart_time)(int);
  int (*connect_cnt)(int);
};
const MachineGetters kIpv4Machine = {wanboard_get_connstatus, wanboard_get_connect_uptime, wanboard_get_connecttime,
                                     wanboard_get_connectstarttime, wanboard_get_connect_cnt};
const MachineGetters kIpv6Machine = {wanboard_get_ipv6_connstatus, wanboard_get_ipv6_connect_uptime,
                                     wanboard_get_ipv6_connecttime, wanboard_get_ipv6_connectstarttime,
                                     wanboard_get_ipv6_connect_cnt};

// Its state (what events compare) and its times.
void read_machine_state(StatusMachine &m, int n, const MachineGetters &g) {
  m.status = g.status(n);
  m.connect_cnt = g.connect_cnt(n);
}
void read_machine_times(StatusMachine &m, int n, const MachineGetters &g) {
  m.connect_uptime = g.connect_uptime(n);
  m.connect_time = g.connect_time(n);
  m.connectstart_time = g.connectstart_time(n);
  // A connect time is its stamp plus the boot time, so their difference is
  // the boot time, whether the connection ever connected or not.
  m.connectstart_uptime = m.connectstart_time - (m.connect_time - m.connect_uptime);
}

int route_cb(int key, int state, int32_t v1, int32_t v2, int32_t v3, int32_t v4, void *user) {
  auto *routes = static_cast<std::vector<Route> *>(user);
  Route r;
  r.key = key;
  r.state = state;
  r.v[0] = v1, r.v[1] = v2, r.v[2] = v3, r.v[3] = v4;
  routes->push_back(r);
  return 0;
}

int mc_cb(int key, int32_t group, int32_t value, void *user) {
  auto *entries = static_cast<std::vector<McEntry> *>(user);
  // A walk with a negative key visits every slot, free ones included, so the
  // slot number is the position of the call.
  McEntry e;
  e.slot = static_cast<int>(entries->size());
  e.key = key;
  e.group = group;
  e.value = value;
  entries->push_back(e);
  return 0;
}

int nqos_cb(const char *name1, const char *name2, int v1, int v2, int v3, int v4, void *user) {
  NqosBridge b;
  b.name1 = text_from(name1, 128);
  b.name2 = text_from(name2, 128);
  b.v[0] = v1, b.v[1] = v2, b.v[2] = v3, b.v[3] = v4;
  static_cast<std::vector<NqosBridge> *>(user)->push_back(b);
  return 0;
}

// Slots of a table that has never been cleared read as used and all zero;
// they hold nothing and are left out, as are free slots.
void drop_unused(std::vector<McEntry> &v) {
  std::vector<McEntry> kept;
  for (const McEntry &e : v)
    if (e.key >= 0 && (e.key != 0 || e.group != 0 || e.value != 0)) kept.push_back(e);
  v.swap(kept);
}

}  // namespace

std::vector<std::string> roles_of(const Roles &r, int n) {
  std::vector<std::string> out;
  const std::pair<int, const char *> table[] = {
      {r.active_internet, "internet"}, {r.voip, "VoIP"},           {r.voip1, "VoIP1"},        {r.voip2, "VoIP2"},
      {r.tr069, "TR-069"},             {r.tv, "TV"},               {r.ntp, "NTP"},            {r.ipv4iface, "IPv4"},
      {r.ipv6iface, "IPv6"},           {r.ipseciface, "IPsec"},    {r.wireguardiface, "WireGuard"}};
  for (const auto &e : table)
    if (e.first == n) out.push_back(e.second);
  return out;
}

std::string mode_name(const SyncGroup &g) { return g.mode_text ? g.mode_text : "mode " + std::to_string(g.mode); }

namespace {

// What events compare of connection n: its state, addresses, servers, MTU,
// errors and redial information on either side.
void read_conn_state(Conn &c, int n, const Roles &roles) {
  c.nr = n;
  c.roles = roles_of(roles, n);
  c.name = text_of([&](char *b, unsigned s) { return wanboard_get_name(n, b, s); }, 128);
  read_machine_state(c.machine, n, kIpv4Machine);
  c.masqaddr = wanboard_get_masqaddr(n);
  c.gateway = wanboard_get_gateway(n);
  c.dns1 = wanboard_get_dns1(n);
  c.dns2 = wanboard_get_dns2(n);
  wanboard_get_ntp_servers(n, &c.ntp1, &c.ntp2);
  c.mtu = wanboard_get_mtu(n);

  int32_t code = 0, extra = 0;
  int16_t detail = 0;
  wanboard_get_errorstatus(n, &code, &detail, &extra);
  c.error.code = code, c.error.detail = detail, c.error.extra = extra;
  c.error.text = text_of([&](char *b, unsigned s) { return wanboard_get_errorstring(n, b, s); }, 128);
  c.error_time = static_cast<uint32_t>(wanboard_get_errortime(n));
  wanboard_get_redialinfo(n, &c.redial_first, &c.redial_second);
  c.redial_report_uptime = wanboard_get_redial_report_uptime(n);

  Ipv6 &v = c.v6;
  read_machine_state(v.machine, n, kIpv6Machine);
  wanboard_get_ipv6_mtu(n, &v.mtu);
  wanboard_get_ipv6_addrinfo(n, v.addr.data(), &v.prefix_len, &v.lifetime1, &v.lifetime2);
  wanboard_get_ipv6_errorstatus(n, &code, &detail, &extra);
  v.error.code = code, v.error.detail = detail, v.error.extra = extra;
  v.error.text = text_of([&](char *b, unsigned s) { return wanboard_get_ipv6_errorstring(n, b, s); }, 128);
  auto &d = v.delegated;
  wanboard_get_deligated_prefix(n, &d.flag, d.prefix.data(), &d.prefix_len, &d.lifetime1, &d.lifetime2,
                                d.second_addr.data(), &d.second_value, &d.scode);
  d.is_set = wanboard_deligated_prefix_is_set(n) != 0;
  for (unsigned i = 0; i < WANBOARD_IPV6_DNSSERVERS; ++i) {
    Ipv6DnsServer s;
    s.index = static_cast<int>(i);
    if (wanboard_get_ipv6_dnsserver(n, i, &s.tag, s.addr.data(), &s.lifetime) == 0) v.dns.push_back(s);
  }
  for (unsigned i = 0; i < WANBOARD_IPV6_NTPSERVERS; ++i) {
    Ipv6NtpServer s;
    s.index = static_cast<int>(i);
    int rc = -1;
    s.name = text_of(
        [&](char *b, unsigned size) { return wanboard_get_ipv6_ntpserver(n, i, &s.tag, b, size); }, 128, &rc);
    if (rc == 0) v.ntp.push_back(s);
  }
  v.ds_lite_active = wanboard_get_ds_lite_active(n);
  wanboard_get_ipv6_aftr(n, v.aftr.data());
  v.aftr_fqdn = text_of([&](char *b, unsigned s) { return wanboard_get_ipv6_aftrfqdn(n, b, s); }, 128);
  wanboard_get_ip4_464xlat_prefix(n, v.xlat_prefix.data(), &v.xlat_first, &v.xlat_second);

  c.in_use = !c.name.empty() || c.machine.status != 0 || v.machine.status != 0;
}

// The rest of connection n: its identity, settings, link values, statistic
// block and options.
void read_conn_details(Conn &c, int n) {
  read_machine_times(c.machine, n, kIpv4Machine);
  read_machine_times(c.v6.machine, n, kIpv6Machine);
  // Both are calendar times of stamps, so the boot time falls out of the
  // connect time; an error time that is the boot time has stamp 0: never.
  c.error_uptime = c.error_time - (c.machine.connect_time - c.machine.connect_uptime);
  c.sg_name = text_of([&](char *b, unsigned s) { return wanboard_get_sg_name(n, b, s); }, 128);
  c.ifacename = text_of([&](char *b, unsigned s) { return wanboard_get_ifacename(n, b, s); }, 16);
  c.dnsdomain = text_of([&](char *b, unsigned s) { return wanboard_get_dnsdomain(n, b, s); }, 512);
  c.sipserver = text_of([&](char *b, unsigned s) { return wanboard_get_sipserver(n, b, s); }, 128);
  c.vcc_ifname = text_of([&](char *b, unsigned s) { return wanboard_get_vcc_ifname(n, b, static_cast<int>(s)); }, 16);
  c.vcc_net_us_master =
      text_of([&](char *b, unsigned s) { return wanboard_get_vcc_net_us_master(n, b, static_cast<int>(s)); }, 16);
  c.acname = text_of([&](char *b, unsigned s) { return wanboard_get_acname(n, b, s); }, 128);
  c.syncgroup = wanboard_get_sg(n);

  c.ipaddress = wanboard_get_ipaddress(n);
  c.netmask = wanboard_get_netmask(n);
  c.dhcpflag = wanboard_get_dhcpflag(n);
  wanboard_get_macaddr(n, c.mac.data());
  wanboard_get_gw_macaddr(n, c.gw_mac.data());
  wanboard_get_vlaninfo(n, &c.vlan[0], &c.vlan[1], &c.vlan[2], &c.vlan[3]);
  wanboard_get_vcc(n, &c.vcc[0], &c.vcc[1], &c.vcc[2], &c.vcc[3]);
  wanboard_get_qos(n, &c.qos[0], &c.qos[1], &c.qos[2]);
  c.voip_activated = wanboard_get_voip_activated(n);
  c.walled_garden_check_state = wanboard_get_walled_garden_check_state(n);
  c.conn_prop = wanboard_get_conn_prop(n);
  c.stay_always_online = wanboard_get_stay_always_online(n);
  c.iproute_routes_enabled = wanboard_get_iproute_routes_enabled(n);
  c.ip6_route_routes_enabled = wanboard_get_ip6_route_routes_enabled(n);
  c.iproute_control_automatic = wanboard_get_iproute_control_automatic(n);
  c.pppoeservice_connstatus = wanboard_get_pppoeservice_connstatus(n);
  c.pppoeservice_enabled = wanboard_get_pppoeservice_enabled(n);
  c.iface_attached = wanboard_get_iface_attached(n);
  c.zerotouch_status = wanboard_get_zerotouch_status(n);
  c.zerotouch_failcount = wanboard_get_zerotouch_failcount(n);
  wanboard_get_conn_statistic(n, c.statistic.data());
  c.next_disconnect_time = wanboard_get_next_disconnect_time(n);

  c.dhcp = read_options(wanboard_get_dhcpoption, n);
  c.dhcpv6 = read_options(wanboard_get_dhcpv6option, n);

  Ipv6 &v = c.v6;
  v.ipv6mode = wanboard_get_ipv6mode(n);
  v.ipv6actmode = wanboard_get_ipv6actmode(n);
  v.ipv4mode = wanboard_get_ipv4mode(n);
  v.ipv4actmode = wanboard_get_ipv4actmode(n);
  v.conn_prop = wanboard_get_ipv6_conn_prop(n);
  v.addr_learned = wanboard_get_ipv6_addr_learned(n);
  v.pppoeservice_connstatus = wanboard_get_pppoeservice_ipv6_connstatus(n);
  wanboard_get_ipv6_gw_macaddr(n, v.gw_mac.data());
  uint8_t second = 0, third = 0;
  uint16_t value = 0;
  v.port_first = wanboard_get_ip4_port_restriction(n, &second, &third, &value);
  v.port_second = second, v.port_third = third, v.port_value = value;
}

// What events compare of sync group n: its name, sync, mode and rates.
void read_line_state(SyncGroup &g, int n) {
  g.nr = n;
  g.name = text_of([&](char *b, unsigned s) { return wanboard_get_sync_group_name(n, b, s); }, 128);
  g.in_use = !g.name.empty();
  g.syncstatus = wanboard_get_syncstatus(n);
  g.mode = wanboard_get_mode_sg(n);
  g.mode_text = wanboard_mode2str(static_cast<unsigned>(g.mode));
  wanboard_get_sync_bandwidth_sg(n, &g.sync_bw[0], &g.sync_bw[1]);
  wanboard_get_max_us_bps_sg(n, &g.max_us_bps);
  wanboard_get_max_ds_bps_sg(n, &g.max_ds_bps);
}

// The rest of sync group n, its rate histories included.
void read_line_details(SyncGroup &g, int n) {
  g.docsis_initstate = text_of([&](char *b, unsigned s) { return wanboard_get_docsis_initstate(n, b, static_cast<int>(s)); }, 64);
  g.ui_lineid = text_of([&](char *b, unsigned s) { return wanboard_get_ui_lineid_sg(n, b, static_cast<int>(s)); }, 47);
  {
    // Both texts come from one call.
    std::vector<char> t1(132, 0), t2(132, 0);
    wanboard_get_ui_tr069_sg(n, t1.data(), static_cast<int>(t1.size()), t2.data(), static_cast<int>(t2.size()));
    g.ui_tr069_1 = text_from(t1.data(), t1.size());
    g.ui_tr069_2 = text_from(t2.data(), t2.size());
  }
  g.max_frame_size = wanboard_get_max_frame_size(n);
  wanboard_get_effective_brutto_bandwidth_sg(n, &g.effective_brutto_bw[0], &g.effective_brutto_bw[1]);
  wanboard_get_brutto_bandwidth_sg(n, &g.brutto_bw[0], &g.brutto_bw[1]);
  wanboard_get_manual_brutto_bandwidth_sg(n, &g.manual_flag, &g.manual_bw[0], &g.manual_bw[1]);
  wanboard_get_ui_brutto_bandwidth_sg(n, &g.ui_flag, &g.ui_bw[0], &g.ui_bw[1]);
  wanboard_get_ui_dsbr_sg(n, &g.ui_dsbr);
  wanboard_get_ui_wg_code_sg(n, &g.ui_wg_code);
  wanboard_get_autodetect_state_sg_ex(n, &g.autodetect_state, &g.autodetect_state_ex);
  g.zerotouch_status = wanboard_get_zerotouch_status_sg(n);
  g.zerotouch_failcount = wanboard_get_zerotouch_failcount_sg(n);

  wanboard_get_us_bps_curr_max_sg(n, &g.us_bps_curr_max);
  wanboard_get_ds_bps_curr_max_sg(n, &g.ds_bps_curr_max);
  wanboard_get_current_bandwidth_sg(n, &g.current_us_bits, &g.current_ds_bits);
  g.upstream = read_history(wanboard_get_upstream_stat_cur_sg, n);
  g.downstream = read_history(wanboard_get_downstream_stat_cur_sg, n);
  g.mc_downstream = read_history(wanboard_get_mc_downstream_stat_cur_sg, n);
  g.guest_downstream = read_history(wanboard_get_guest_downstream_stat_cur_sg, n);
  for (unsigned t = 0; t < WANBOARD_TRAFFIC_CLASSES; ++t) {
    History &h = g.tclass[t];
    h.samples.resize(WANBOARD_RATE_SAMPLES);
    if (wanboard_get_tclass_stat_cur_sg(n, t, h.samples.data(), WANBOARD_RATE_SAMPLES) != 0)
      h.samples.assign(WANBOARD_RATE_SAMPLES, {});
  }
}

}  // namespace

namespace {

// The storage of the snapshots read_board takes, one per thread that reads
// (the library keeps no memory of its own).
wanboard_snapshot &snapshot_storage() {
  thread_local std::unique_ptr<wanboard_snapshot> storage(new wanboard_snapshot);
  return *storage;
}

// The calling thread's snapshot for as long as a board is read from it.
struct SnapshotView {
  SnapshotView() { wanboard_snapshot_take(&snapshot_storage()); }
  ~SnapshotView() { wanboard_snapshot_release(); }
  SnapshotView(const SnapshotView &) = delete;
  SnapshotView &operator=(const SnapshotView &) = delete;
};

}  // namespace

Board read_board(const ReadScope &scope) {
  // Every getter below reads one copy of the region, taken in one reader
  // section: the board as of one instant, and no lock held while it is
  // read, so a reader stopped in its section delays this one at most
  // by the lock's preference for the waiting writer.
  const SnapshotView view;
  Board b;
  b.changes = wanboard_get_change_count();
  Roles &r = b.roles;
  r.voip = wanboard_get_voip_connection();
  r.voip1 = wanboard_get_voip1_connection();
  r.voip2 = wanboard_get_voip2_connection();
  r.tr069 = wanboard_get_tr069_connection();
  r.tv = wanboard_get_tv_connection();
  r.ntp = wanboard_get_ntp_connection();
  r.ipv4iface = wanboard_get_ipv4iface();
  r.ipv6iface = wanboard_get_ipv6iface();
  r.ipseciface = wanboard_get_ipseciface();
  r.wireguardiface = wanboard_get_wireguardiface();
  r.active_internet = wanboard_get_active_internet_connection();

  if (scope.globals) {
    b.internet_usable = wanboard_internet_usable() != 0;
    b.dualstack = wanboard_is_dualstack_mode() != 0;
    b.primary_syncgroup = wanboard_get_primary_syncgroup();
    b.carrier_targetarch = wanboard_get_carrier_targetarch();
    b.token = wanboard_get_token();
    b.voip_backup_state = wanboard_get_voip_backup_state();
    b.voip_encaplen = wanboard_get_voip_encaplen();
    b.wandmanager_name = text_of([](char *buf, unsigned s) { return wanboard_get_wandmanager_name(buf, s); }, 128);
    b.wandmanager_stateinfo =
        text_of([](char *buf, unsigned s) { return wanboard_get_wandmanager_stateinfo(buf, s); }, 128);
    b.active_provider = text_of([](char *buf, unsigned s) { return wanboard_get_active_provider(buf, s); }, 128);
    b.pppoefw_active = wanboard_get_pppoefw_active();
    wanboard_get_pppoefw_config(&b.pppoefw_word1, &b.pppoefw_word2, &b.pppoefw_half1, &b.pppoefw_half2);
    b.ipbridge_ifname = text_of(
        [&](char *buf, unsigned s) {
          wanboard_get_ipbridge_config(buf, s, &b.ipbridge_word, &b.ipbridge_half1, &b.ipbridge_half2);
          return 0;
        },
        16);
    b.hybrid_backup_active = wanboard_get_hybrid_advanced_failure_backup_active();
    b.hybrid_enabled = wanboard_get_hybrid_enabled();
    b.hybrid_fallback_mode = wanboard_get_hybrid_fallback_mode();
    b.iptv.selected = wanboard_get_iptv(&b.iptv.key, &b.iptv.group, &b.iptv.value) != 0;
  }

  if (scope.conns) {
    b.conns.reserve(WANBOARD_CONNECTIONS);
    for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) {
      if (scope.conn >= 0 && n != scope.conn) continue;
      Conn c;
      read_conn_state(c, n, r);
      if (scope.details) read_conn_details(c, n);
      b.conns.push_back(std::move(c));
    }
  }
  if (scope.sgs) {
    b.sgs.reserve(WANBOARD_SYNC_GROUPS);
    for (int n = 0; n < WANBOARD_SYNC_GROUPS; ++n) {
      if (scope.sg >= 0 && n != scope.sg) continue;
      SyncGroup g;
      read_line_state(g, n);
      if (scope.details) read_line_details(g, n);
      b.sgs.push_back(std::move(g));
    }
  }
  if (scope.tables) {
    wanboard_walk_routes(-1, route_cb, &b.routes);
    std::vector<Route> kept;
    for (const Route &rt : b.routes)
      if (rt.key != 0 || rt.state != 0 || rt.v[0] || rt.v[1] || rt.v[2] || rt.v[3]) kept.push_back(rt);
    b.routes.swap(kept);
    wanboard_walk_mc_from_wan(-1, mc_cb, &b.mc_from_wan);
    wanboard_walk_mc_to_wan(-1, mc_cb, &b.mc_to_wan);
    drop_unused(b.mc_from_wan);
    drop_unused(b.mc_to_wan);
    const int len = wanboard_get_mc_log_len();
    for (int age = 0; age < len && age < WANBOARD_MC_LOG_ENTRIES; ++age) {
      std::array<uint8_t, WANBOARD_MC_LOG_ENTRY_SIZE> e{};
      wanboard_get_mc_log_entry(e.data(), age);
      b.mc_log.push_back(e);
    }
    wanboard_walk_nqosbridges(nqos_cb, &b.nqos);
  }
  // The stamp of the snapshot and whether its process lives now.
  b.writer_pid = wanboard_get_writer_pid();
  b.running = wanboard_is_running() != 0;
  b.image = wanboard_is_image() != 0;
  if (b.image) b.running = false;  // a process of that number here says nothing about the image
  return b;
}

Board empty_board() {
  Board b;
  for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) {
    Conn c;
    c.nr = n;
    c.roles = roles_of(Roles(), n);
    b.conns.push_back(std::move(c));
  }
  for (int n = 0; n < WANBOARD_SYNC_GROUPS; ++n) {
    SyncGroup g;
    g.nr = n;
    g.mode_text = wanboard_mode2str(0);
    b.sgs.push_back(std::move(g));
  }
  return b;
}

}  // namespace cli
