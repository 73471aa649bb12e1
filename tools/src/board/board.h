// A snapshot of the whole board, read through the library's getters from
// one library snapshot (wanboard_snapshot_take).  Every
// view of the program (status, show, json, metrics, top) renders one of
// these and watch and record compare two, so they all agree on what the
// board holds.
#ifndef WANBOARD_TOOLS_BOARD_BOARD_H
#define WANBOARD_TOOLS_BOARD_BOARD_H

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "wanboard.h"

namespace cli {
inline namespace board {

// The most payload bytes the library hands out for one option.
constexpr int kOptionDataMax = WANBOARD_DHCPOPTION_MAX;
static_assert(sizeof(wanboard_dhcpoption::data) == kOptionDataMax, "option payload size");

struct Option {
  int code = 0;
  int len = 0;                // length as stored
  std::vector<uint8_t> data;  // the payload; empty when len is above kOptionDataMax
  bool readable() const { return len <= kOptionDataMax; }
};

// How the times of a board are told.  A live region's stamps are uptimes
// of this machine, and the library turns them into calendar times.  A
// saved image's stamps are uptimes of the device it was saved on, whose
// boot this machine does not know: they are told as device uptimes and
// against the newest stamp in the image, never as calendar times, and
// nothing counts on while the file stays as it is.
struct Clock {
  bool device = false;  // the stamps are a saved image's device uptimes
  uint32_t newest = 0;  // the newest stamp of the image (0: it holds none)
};

struct Ipv6DnsServer {
  int index = 0, tag = 0;
  std::array<uint8_t, 16> addr{};
  uint32_t lifetime = 0;  // remaining
};

struct Ipv6NtpServer {
  int index = 0, tag = 0;
  std::string name;
};

// Times: uptime stamps as stored (0 = never) and calendar times derived by
// the library (stamp + boot time).
struct StatusMachine {
  int status = 0;
  uint32_t connect_uptime = 0;
  uint32_t connect_time = 0;
  uint32_t connectstart_time = 0;
  uint32_t connectstart_uptime = 0;  // derived: the start time less the boot time
  int connect_cnt = 0;
};

struct ErrorReport {
  int code = 0, extra = 0;
  int16_t detail = 0;
  std::string text;
};

struct Ipv6 {
  Clock clock;  // the board's
  StatusMachine machine;
  int ipv6mode = 0, ipv6actmode = 0, ipv4mode = 0, ipv4actmode = 0;
  int conn_prop = 0, addr_learned = 0, mtu = 0, pppoeservice_connstatus = 0;
  std::array<uint8_t, 6> gw_mac{};
  std::array<uint8_t, 16> addr{};
  int prefix_len = 0;
  uint32_t lifetime1 = 0, lifetime2 = 0;  // remaining
  ErrorReport error;
  struct {
    bool is_set = false;
    int flag = 0, prefix_len = 0, second_value = 0, scode = 0;
    std::array<uint8_t, 16> prefix{}, second_addr{};
    uint32_t lifetime1 = 0, lifetime2 = 0;  // remaining
  } delegated;
  std::vector<Ipv6DnsServer> dns;
  std::vector<Ipv6NtpServer> ntp;
  int ds_lite_active = 0;
  std::array<uint8_t, 16> aftr{};
  std::string aftr_fqdn;
  std::array<uint8_t, 16> xlat_prefix{};
  int xlat_first = 0, xlat_second = 0;
  int port_first = 0, port_second = 0, port_third = 0, port_value = 0;
};

struct Conn {
  Clock clock;  // the board's
  int nr = 0;
  bool in_use = false;
  std::vector<std::string> roles;
  std::string name, line_name, ifacename, dnsdomain, sipserver, vcc_ifname, vcc_net_us_master, acname;
  int line = -1;  // the sync group whose name is line_name, -1 for none
  StatusMachine machine;
  uint32_t ipaddress = 0, netmask = 0, masqaddr = 0, gateway = 0, dns1 = 0, dns2 = 0, ntp1 = 0, ntp2 = 0;
  int mtu = 0, dhcpflag = 0;
  std::array<uint8_t, 6> mac{}, gw_mac{};
  std::array<int, 4> vlan{};
  std::array<uint16_t, 4> vcc{};
  std::array<int, 3> qos{};
  int voip_activated = 0, walled_garden_check_state = 0, conn_prop = 0, stay_always_online = 0;
  int iproute_routes_enabled = 0, ip6_route_routes_enabled = 0, iproute_control_automatic = 0;
  int pppoeservice_connstatus = 0, pppoeservice_enabled = 0, iface_attached = 0;
  int zerotouch_status = 0, zerotouch_failcount = 0;
  ErrorReport error;
  uint32_t error_time = 0;    // calendar time of the last IPv4 error report (the boot time: never)
  uint32_t error_uptime = 0;  // derived: its stamp, the error time less the boot time; 0 = never
  int redial_first = 0, redial_second = 0;
  uint32_t redial_report_uptime = 0;
  int next_disconnect_time = 0;
  std::array<uint8_t, WANBOARD_CONN_STATISTIC_SIZE> statistic{};
  std::vector<Option> dhcp, dhcpv6;
  Ipv6 v6;
};

struct History {
  std::vector<wanboard_rate_sample> samples;  // newest first, 20
};

struct Line {
  int nr = 0;
  bool in_use = false;
  std::string name, docsis_initstate, ui_lineid, ui_tr069_1, ui_tr069_2;
  int syncstatus = 0, max_frame_size = 0, mode = 0;
  const char *mode_text = nullptr;  // null for a mode outside the table
  uint64_t sync_bw[2]{}, effective_brutto_bw[2]{}, brutto_bw[2]{};
  int manual_flag = 0, ui_flag = 0;
  uint64_t manual_bw[2]{}, ui_bw[2]{};
  int ui_dsbr = 0, ui_wg_code = 0;
  int autodetect_state = 0, autodetect_state_ex = 0, zerotouch_status = 0, zerotouch_failcount = 0;
  // Rates: bytes per second as the library keeps them; bandwidth in bit/s.
  uint64_t max_us_bps = 0, max_ds_bps = 0, us_bps_curr_max = 0, ds_bps_curr_max = 0;
  uint64_t current_us_bits = 0, current_ds_bits = 0;
  History upstream, downstream, mc_downstream, guest_downstream;
  std::array<History, WANBOARD_TRAFFIC_CLASSES> tclass;
};

struct Route {
  int key = 0, state = 0;
  int32_t v[4]{};
};

struct McEntry {
  int slot = 0, key = 0;
  int32_t group = 0, value = 0;
};

struct NqosBridge {
  std::string name1, name2;
  int v[4]{};
};

struct Roles {
  int voip = 0, voip1 = 0, voip2 = 0, tr069 = 0, tv = 0, ntp = 0;
  int ipv4iface = 0, ipv6iface = 0, ipseciface = 0, wireguardiface = 0, active_internet = 0;
};

// The active internet connection as the board's leading line tells it,
// read with every board whatever the scope (a view of one connection or
// line leads with the internet too).
struct Lead {
  int conn = 0;
  bool in_use = false;
  std::string name;
  StatusMachine v4, v6;
  ErrorReport error, v6_error;
  bool always_online = false;  // stays always online: does not dial on demand
  int32_t redial_first = 0;    // the daemon's redial values: 0 0 when it reports none
  int32_t redial_second = 0;
};

struct Board {
  // The board's change count as of this snapshot (wanboard_get_change_count),
  // the one to hand to wait_change() (loop.h) for the next change.
  uint32_t changes = 0;
  // The uptime (get_uptime) just before the read: the remaining lifetimes
  // read count down from it.
  uint32_t uptime = 0;
  // The writer's stamp and whether its process lives; the stamp may be
  // that of a process that is gone (running false).
  bool running = false;
  int32_t writer_pid = 0;
  // Read from a saved image (a private copy, no writer behind it): whether
  // the daemon of its stamp runs is unknown, and running is false.
  bool image = false;
  Clock clock;
  // Calendar time of the newest stamp on a live board (the writer ran at
  // least until then), 0 when it holds none or the board is an image.
  uint32_t last_seen = 0;
  // Online: the line daemon runs and the active internet connection has
  // an address family connected.  Usable, as the library has it: online,
  // or a connection that dials on demand (connecting or disconnected
  // without staying always online), which a boot script cannot count on.
  bool internet_online = false;
  bool internet_usable = false, dualstack = false;
  Lead lead;
  Roles roles;
  int primary_line = 0, carrier_targetarch = 0, token = 0, voip_backup_state = 0, voip_encaplen = 0;
  std::string wandmanager_name, wandmanager_stateinfo, active_provider;
  int pppoefw_active = 0;
  int32_t pppoefw_word1 = 0, pppoefw_word2 = 0;
  int16_t pppoefw_half1 = 0, pppoefw_half2 = 0;
  std::string ipbridge_ifname;
  int32_t ipbridge_word = 0;
  int16_t ipbridge_half1 = 0, ipbridge_half2 = 0;
  int hybrid_backup_active = 0, hybrid_enabled = 0, hybrid_fallback_mode = 0;
  struct {
    bool selected = false;
    int key = 0, group = 0, value = 0;
  } iptv;
  std::vector<Conn> conns;    // all nine
  std::vector<Line> lines;    // all sixteen
  std::vector<Route> routes;  // used slots
  std::vector<McEntry> mc_from_wan, mc_to_wan;
  std::vector<std::array<uint8_t, WANBOARD_MC_LOG_ENTRY_SIZE>> mc_log;  // oldest first
  std::vector<NqosBridge> nqos;
};

// Which parts to read; a view that needs one connection reads only that.
// The writer's stamp and the roles are always read.
struct ReadScope {
  bool globals = true;
  int conn = -1;  // -1: every connection
  bool conns = true;
  bool lines = true;
  int line = -1;  // -1: every sync group
  bool tables = true;
  // false: of each connection and line only what events compare (state and
  // connect count, addresses, servers, errors; a line's name, sync, mode and
  // rates), without times, settings, statistic blocks, options and the rate
  // histories, which are most of the cost of a whole read.
  bool details = true;
};

// The board as of one instant: one library snapshot (one reader section,
// no writer section), read through the getters.
Board read_board(const ReadScope &scope = ReadScope());
// The board as a zero-filled region reads: the state before a line daemon
// has ever run, to compare the first snapshot of a new region with (watch)
// and what step 0 of a recording leaves out (record).
Board empty_board();

// "internet", "VoIP", ... for the roles connection n plays.
std::vector<std::string> roles_of(const Roles &r, int n);
// The line's mode as the library names it ("VDSL"), "mode N" outside its table.
std::string mode_name(const Line &line);

}  // namespace board
}  // namespace cli

#endif
