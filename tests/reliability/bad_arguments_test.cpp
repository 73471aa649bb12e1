// Every function that takes a connection number, a selector or a sync-group
// number, called with bad numbers: the documented bad result, exactly the
// documented message (or none), no lock taken, outputs as documented and the
// region unchanged byte for byte.  The same rows with good numbers in a
// process that is not attached give the same bad results; and every
// exported function, from the fuzzers' call table, called while detached
// makes no call through the handle and reports nothing.
#include <limits.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fake_region_test.h"
#include "fixed_arguments.h"

namespace {

// Caller memory handed to a call: every byte starts as kFill, so what the
// call wrote into it shows afterwards.
constexpr uint8_t kFill = 0xA5;

// One Out serves one call. The row's lambda takes output buffers from it while the call's
// arguments are being built, and the test then asks what happened to those bytes. C++ leaves the
// order in which arguments are evaluated open, so the pieces may lie in mem_ in any order; the
// checks below therefore go by recorded piece and never by argument position.
class Out {
 public:
  // The whole block is filled, not just what is later handed out, so the padding between pieces
  // also starts as kFill and untouched() can examine it.
  Out() { memset(mem_, kFill, sizeof mem_); }
  template <typename T>
  T *p(size_t n = 1) {
    // n counts elements, not bytes: p<uint8_t>(16) takes 16 bytes for an IPv6 address, while
    // p<uint64_t>() takes 8 for a single value. Nothing is constructed; the memory holds kFill
    // until the call writes to it.
    return static_cast<T *>(take(n * sizeof(T), false));
  }
  // Only buffers taken here are marked as text, which is what lets empty_texts() accept a
  // terminator in their first byte. Taking a string buffer through p() or any() would make a row
  // with Outs::empty_text fail.
  char *text(size_t n) { return static_cast<char *>(take(n, true)); }
  void *any(size_t n) { return take(n, false); }

  // Scans everything up to used_, padding included. A getter that writes 8 bytes into a 6-byte MAC
  // buffer is caught by the two padding bytes behind it. If the call took no buffer, used_ is 0
  // and the answer is true.
  bool untouched() const {
    for (size_t i = 0; i < used_; ++i)
      if (mem_[i] != kFill) return false;
    return true;
  }
  // Looks at the exact bytes of each piece, because the padding still holds kFill even when the
  // outputs were cleared. For an int16_t output that is 2 bytes; the 6 that follow it up to the
  // next piece are skipped.
  bool zeros() const {
    for (const Piece &piece : pieces_)
      for (size_t i = 0; i < piece.size; ++i)
        if (mem_[piece.at + i] != 0) return false;
    return true;
  }
  // Every text buffer holds the empty text, nothing else was written.
  bool empty_texts() const {
    // The expected byte is 0 only at the start of a text piece and kFill everywhere else. A
    // 16-byte text must read 0 and then fifteen times 0xA5, so a getter that clears the whole
    // buffer instead of just writing the terminator fails here.
    for (const Piece &piece : pieces_)
      for (size_t i = 0; i < piece.size; ++i)
        if (mem_[piece.at + i] != (piece.text && i == 0 ? 0 : kFill)) return false;
    return true;
  }

 private:
  // Remembers what was asked for: at is the offset into mem_, and size is the requested length
  // before rounding, so the per-piece checks never include padding.
  struct Piece {
    size_t at, size;
    bool text;
  };
  void *take(size_t n, bool is_text) {
    // The piece is recorded before used_ moves on, so at is the offset where this piece begins.
    pieces_.push_back({used_, n, is_text});
    void *p = mem_ + used_;
    // Rounds the length up to a multiple of 8, so that the next piece is aligned for a uint64_t
    // again: 6 becomes 13 / 8 * 8 = 8, 16 stays 16 and 47 becomes 48. This works together with the
    // alignas(8) on mem_; dropping either one could misalign the 64-bit outputs.
    used_ += (n + 7) / 8 * 8;
    return p;
  }
  // All the buffers of one row have to fit in here together, their rounding included. A new row
  // with larger outputs needs this size checked first.
  alignas(8) uint8_t mem_[2048];
  size_t used_ = 0;
  std::vector<Piece> pieces_;
};

// How a function checks its number.
enum class Num {
  conn,  // a connection number: every negative number is bad
  // A sel row is also run by the two role tests, which skip the other kinds because a negative
  // number is simply bad there.
  sel,   // a selector: 9 and above are bad, negative ones name roles
  sg,    // a sync-group number
};
// What its message says for a bad number.
enum class Says { validator, twice, own, nothing };
// What becomes of its outputs.
enum class Outs { none, untouched, zeros, empty_text };

// Marks a row whose function returns nothing: VOID returns it, the row's bad field holds it too,
// and the tests then skip the comparison. An int result widened to long long can never equal it,
// so no real result is mistaken for it.
constexpr long long kVoid = LLONG_MIN;   // no result to compare
// The getters of absolute times add the boot time to a stored uptime, so their bad result is 0 +
// 1700000000 and not 0. The value has to agree with the clock of the fake platform, or all the
// rows for connect, start and error times fail.
constexpr long long kBoot = 1700000000;  // the fake's boot time

// One row is the whole expectation for one function, and three situations share it: a bad number,
// a role field holding a bad number, and a good number while detached. The result and the outputs
// must be the same in all of them; only the message differs, as a detached call reports nothing.
struct Row {
  // Must be the exact function name. It is part of the message in Says::own rows, and the last
  // test looks up the names of the call table among these.
  const char *name;
  Num num;
  Says says;
  long long bad;  // the bad result
  Outs outs;
  // Receives the number under test and an Out to draw output buffers from. All other arguments are
  // fixed inside the lambda, so the number is the only thing that varies between two calls of a
  // row.
  std::function<long long(int, Out &)> call;
};

// The first 16 bytes count up from 1 and the remaining 496 are zero. The region patterns in these
// tests step by 7, 5 or 3 from byte to byte, so even a 6-byte MAC copied from here by mistake
// would change the region image.
const uint8_t kBytes[512] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Takes room for the full WANBOARD_RATE_SAMPLES entries, the same count the rows pass as the
// capacity.
wanboard_rate_sample *samples(Out &o) { return o.p<wanboard_rate_sample>(WANBOARD_RATE_SAMPLES); }
// Returns 0 so that a walk runs on to its end; a negative result would stop it.
int on_nothing(int, int, int32_t, int32_t, int32_t, int32_t, void *) { return 0; }

// Wraps a call whose result is compared. Everything is widened to long long so that one column can
// hold the results of differently typed functions. An int -1 stays -1, but a uint32_t with all
// bits set would become 4294967295 and not match a row expecting -1. The (void)o is for rows that
// need no output buffer.
#define CALL(...)                               \
  [](int n, Out &o) -> long long {              \
    (void)o;                                    \
    return static_cast<long long>(__VA_ARGS__); \
  }
// For functions without a result. A row using it must give kVoid as its bad result as well; with
// any other value the comparison would fail every time.
#define VOID(...)                  \
  [](int n, Out &o) -> long long { \
    (void)o;                       \
    __VA_ARGS__;                   \
    return kVoid;                  \
  }
// A connection setter that returns 0 for a bad number. The ## before __VA_ARGS__ drops the comma
// when no further arguments are given, so SET(wanboard_reset_connection) expands to a call with n
// alone. #f turns the function's own name into the row's name, so the two cannot drift apart.
#define SET(f, ...) \
  { #f, Num::conn, Says::validator, 0, Outs::none, CALL(f(n, ##__VA_ARGS__)) }
#define SETSG(f, ...) \
  { #f, Num::sg, Says::validator, 0, Outs::none, CALL(f(n, ##__VA_ARGS__)) }
// For functions that take only a selector and answer through their result, so there are no outputs
// to check and only the bad result has to be named. A getter that accepts plain connection
// numbers, such as wanboard_get_iface_attached, needs a row written out with Num::conn.
#define GET(f, bad) \
  { #f, Num::sel, Says::validator, bad, Outs::none, CALL(f(n)) }
// Fits any function that takes just a sync-group number, whether it reads or writes:
// wanboard_init_tc_sg and the wanboard_fix_max functions use it too, since only the shape of the
// call and the bad result matter here.
#define GETSG(f, bad) \
  { #f, Num::sg, Says::validator, bad, Outs::none, CALL(f(n)) }

// The table is built on the first call and then shared by all the tests, none of which changes it.
// Rows are written out in full where a function departs from the macros: it has output buffers,
// words its message differently, or returns something other than 0 from a setter. An exported
// function that takes a number needs a row here, or the last test in this file fails.
const std::vector<Row> &rows() {
  // A result that is not a number has to be turned into one inside the row:
  // wanboard_get_mode_str_sg returns text, so its row compares that text with "unset" and expects
  // 1, meaning the strings were equal.
  static const std::vector<Row> table = {
      // Roles and the primary line.
      SET(wanboard_set_voip_connection),
      SET(wanboard_set_voip1_connection),
      SET(wanboard_set_voip2_connection),
      SET(wanboard_set_tr069_connection),
      SET(wanboard_set_tv_connection),
      SET(wanboard_set_ntp_connection),
      SET(wanboard_set_ipseciface),
      SET(wanboard_set_wireguardiface),
      SET(wanboard_set_ipv4iface),
      SET(wanboard_set_ipv6iface),
      SET(wanboard_set_active_internet_connection),
      SETSG(wanboard_set_primary_syncgroup),
      GET(wanboard_get_sg, -1),
      {"wanboard_is_blank_conn", Num::conn, Says::validator, -1, Outs::none, CALL(wanboard_is_blank_conn(n))},

      // IPv4 and IPv6 status.
      SET(wanboard_set_connstatus, 5),
      SET(wanboard_set_ipv6_connstatus, 5),
      GET(wanboard_get_connstatus, 0),
      GET(wanboard_get_connect_uptime, 0),
      GET(wanboard_get_connecttime, kBoot),
      GET(wanboard_get_connectstarttime, kBoot),
      GET(wanboard_get_connect_cnt, 0),
      GET(wanboard_get_ipv6_connstatus, 0),
      GET(wanboard_get_ipv6_connect_uptime, 0),
      GET(wanboard_get_ipv6_connecttime, kBoot),
      GET(wanboard_get_ipv6_connectstarttime, kBoot),
      GET(wanboard_get_ipv6_connect_cnt, 0),
      {"wanboard_connstatus_changed", Num::sel, Says::validator, 0, Outs::untouched,
       CALL(wanboard_connstatus_changed(n, o.p<uint32_t>(), o.p<int>(), o.p<uint32_t>()))},
      {"wanboard_is_reconnected", Num::sel, Says::validator, 0, Outs::untouched,
       CALL(wanboard_is_reconnected(n, o.p<int>(), o.p<int>(), o.p<uint32_t>()))},
      {"wanboard_ipv6_connstatus_changed", Num::sel, Says::validator, 0, Outs::untouched,
       CALL(wanboard_ipv6_connstatus_changed(n, o.p<uint32_t>(), o.p<int>(), o.p<uint8_t>(16)))},
      {"wanboard_ipv6_is_reconnected", Num::sel, Says::validator, 0, Outs::untouched,
       CALL(wanboard_ipv6_is_reconnected(n, o.p<int>(), o.p<int>(), o.p<uint8_t>(16)))},

      // Errors, redial, disconnect time.
      SET(wanboard_set_ipv4_errorstatus, 1, 2, 3),
      SET(wanboard_set_ipv6_errorstatus, 1, 2, 3),
      {"wanboard_set_errorstatus", Num::conn, Says::twice, 0, Outs::none, CALL(wanboard_set_errorstatus(n, 1, 2, 3))},
      SET(wanboard_set_ipv4_errorstring, "e"),
      SET(wanboard_set_ipv6_errorstring, "e"),
      {"wanboard_set_errorstring", Num::conn, Says::twice, 0, Outs::none, CALL(wanboard_set_errorstring(n, "e"))},
      SET(wanboard_set_acname, "ac"),
      SET(wanboard_set_redialinfo, 1, 2),
      SET(wanboard_set_next_disconnect_time, 7),
      {"wanboard_get_errorstatus", Num::sel, Says::validator, kVoid, Outs::zeros,
       VOID(wanboard_get_errorstatus(n, o.p<int32_t>(), o.p<int16_t>(), o.p<int32_t>()))},
      {"wanboard_get_ipv6_errorstatus", Num::sel, Says::validator, kVoid, Outs::zeros,
       VOID(wanboard_get_ipv6_errorstatus(n, o.p<int32_t>(), o.p<int16_t>(), o.p<int32_t>()))},
      GET(wanboard_get_errortime, kBoot),
      {"wanboard_get_errorstring", Num::sel, Says::validator, 0, Outs::empty_text,
       CALL(wanboard_get_errorstring(n, o.text(128), 128))},
      {"wanboard_get_ipv6_errorstring", Num::sel, Says::validator, 0, Outs::empty_text,
       CALL(wanboard_get_ipv6_errorstring(n, o.text(128), 128))},
      {"wanboard_get_acname", Num::sel, Says::validator, 0, Outs::empty_text,
       CALL(wanboard_get_acname(n, o.text(128), 128))},
      {"wanboard_get_redialinfo", Num::sel, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_redialinfo(n, o.p<int32_t>(), o.p<int32_t>()))},
      GET(wanboard_get_redial_report_uptime, 0),
      GET(wanboard_get_next_disconnect_time, 0),

      // Connection parameters.
      SET(wanboard_reset_connection),
      SET(wanboard_set_conn_statistic, kBytes),
      {"wanboard_get_conn_statistic", Num::sel, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_conn_statistic(n, o.any(WANBOARD_CONN_STATISTIC_SIZE)))},
      SET(wanboard_set_name, "n"),
      SET(wanboard_set_sg_name, "s"),
      SET(wanboard_set_ifacename, "i"),
      SET(wanboard_set_dnsdomain, "d"),
      SET(wanboard_set_sipserver, "p"),
      SET(wanboard_set_vcc_ifname, "v"),
      SET(wanboard_set_vcc_net_us_master, "m"),
      {"wanboard_get_name", Num::sel, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_name(n, o.text(128), 128))},
      {"wanboard_get_sg_name", Num::sel, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_sg_name(n, o.text(128), 128))},
      {"wanboard_get_sipserver", Num::sel, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_sipserver(n, o.text(128), 128))},
      {"wanboard_get_ifacename", Num::sel, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_ifacename(n, o.text(16), 16))},
      {"wanboard_get_dnsdomain", Num::sel, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_dnsdomain(n, o.text(512), 512))},
      {"wanboard_get_vcc_ifname", Num::sel, Says::validator, -1, Outs::empty_text,
       CALL(wanboard_get_vcc_ifname(n, o.text(16), 16))},
      {"wanboard_get_vcc_net_us_master", Num::sel, Says::validator, -1, Outs::empty_text,
       CALL(wanboard_get_vcc_net_us_master(n, o.text(16), 16))},
      SET(wanboard_set_macaddr, kBytes),
      SET(wanboard_set_gw_macaddr, kBytes),
      {"wanboard_get_macaddr", Num::sel, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_macaddr(n, o.p<uint8_t>(6)))},
      {"wanboard_get_gw_macaddr", Num::sel, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_gw_macaddr(n, o.p<uint8_t>(6)))},
      SET(wanboard_set_ipaddresses, 1, 2, 3, 4, 5, 6, 7, 8),
      SET(wanboard_set_mtu, 1500),
      SET(wanboard_set_ntp_servers, 1, 2),
      GET(wanboard_get_ipaddress, 0),
      GET(wanboard_get_netmask, 0),
      GET(wanboard_get_masqaddr, 0),
      GET(wanboard_get_gateway, 0),
      GET(wanboard_get_mtu, 0),
      GET(wanboard_get_dns1, 0),
      GET(wanboard_get_dns2, 0),
      GET(wanboard_get_dhcpflag, 0),
      {"wanboard_get_ntp_servers", Num::sel, Says::validator, 0, Outs::zeros,
       CALL(wanboard_get_ntp_servers(n, o.p<uint32_t>(), o.p<uint32_t>()))},
      SET(wanboard_set_vlaninfo, 1, 2, 3, 4),
      {"wanboard_get_vlaninfo", Num::sel, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_vlaninfo(n, o.p<int32_t>(), o.p<int32_t>(), o.p<int32_t>(), o.p<int32_t>()))},
      GET(wanboard_get_vlanid, -1),
      SET(wanboard_set_vcc, 1, 2, 3, 4),
      {"wanboard_get_vcc", Num::sel, Says::validator, kVoid, Outs::zeros,
       VOID(wanboard_get_vcc(n, o.p<uint16_t>(), o.p<uint16_t>(), o.p<uint16_t>(), o.p<uint16_t>()))},
      SET(wanboard_set_qos, 1, 2, 3),
      {"wanboard_get_qos", Num::sel, Says::validator, kVoid, Outs::zeros,
       VOID(wanboard_get_qos(n, o.p<int32_t>(), o.p<int32_t>(), o.p<int32_t>()))},
      SET(wanboard_set_voip_activated, 1),
      GET(wanboard_get_voip_activated, -1),
      SET(wanboard_set_walled_garden_check_state, 1),
      GET(wanboard_get_walled_garden_check_state, 0),
      SET(wanboard_set_conn_prop, 1),
      GET(wanboard_get_conn_prop, 0),
      SET(wanboard_set_stay_always_online, 1),
      GET(wanboard_get_stay_always_online, 0),
      SET(wanboard_set_iproute_routes_enabled, 1),
      GET(wanboard_get_iproute_routes_enabled, 0),
      SET(wanboard_set_ip6_route_routes_enabled, 1),
      GET(wanboard_get_ip6_route_routes_enabled, 0),
      SET(wanboard_set_iproute_control_automatic_enabled, 1),
      GET(wanboard_get_iproute_control_automatic, 0),
      SET(wanboard_set_pppoeservice_connstatus, 1),
      GET(wanboard_get_pppoeservice_connstatus, 0),
      SET(wanboard_set_pppoeservice_enabled, 1),
      GET(wanboard_get_pppoeservice_enabled, 0),
      SET(wanboard_set_iface_attached, 1),
      {"wanboard_get_iface_attached", Num::conn, Says::validator, 0, Outs::none, CALL(wanboard_get_iface_attached(n))},
      {"wanboard_set_zerotouch_status", Num::conn, Says::own, -1, Outs::none,
       CALL(wanboard_set_zerotouch_status(n, 1))},
      {"wanboard_set_zerotouch_failcount", Num::conn, Says::own, -1, Outs::none,
       CALL(wanboard_set_zerotouch_failcount(n, 1))},
      {"wanboard_get_zerotouch_status", Num::conn, Says::own, 0, Outs::none, CALL(wanboard_get_zerotouch_status(n))},
      {"wanboard_get_zerotouch_failcount", Num::conn, Says::own, 0, Outs::none,
       CALL(wanboard_get_zerotouch_failcount(n))},

      // Option stores: their own messages.
      {"wanboard_add_dhcpoption", Num::conn, Says::own, -1, Outs::none, CALL(wanboard_add_dhcpoption(n, 1, 4, kBytes))},
      {"wanboard_add_dhcpv6option", Num::conn, Says::own, -1, Outs::none,
       CALL(wanboard_add_dhcpv6option(n, 1, 4, kBytes))},
      {"wanboard_clear_dhcpoptions", Num::conn, Says::own, -1, Outs::none, CALL(wanboard_clear_dhcpoptions(n))},
      {"wanboard_clear_dhcpv6options", Num::conn, Says::own, -1, Outs::none, CALL(wanboard_clear_dhcpv6options(n))},
      {"wanboard_get_dhcpoption", Num::conn, Says::own, -1, Outs::untouched,
       CALL(wanboard_get_dhcpoption(n, 0, o.p<wanboard_dhcpoption>()))},
      {"wanboard_get_dhcpv6option", Num::conn, Says::own, -1, Outs::untouched,
       CALL(wanboard_get_dhcpv6option(n, 0, o.p<wanboard_dhcpoption>()))},

      // Sync-group records.
      {"wanboard_reset_sync_group", Num::sg, Says::validator, -1, Outs::none, CALL(wanboard_reset_sync_group(n))},
      SETSG(wanboard_set_sync_group_name, "line"),
      SETSG(wanboard_set_syncstatus, 1),
      SETSG(wanboard_set_docsis_initstate, "up"),
      SETSG(wanboard_set_max_frame_size, 1500),
      SETSG(wanboard_set_sync_bandwidth_sg, 1, 2),
      SETSG(wanboard_set_effective_brutto_bandwidth_sg, 1, 2),
      SETSG(wanboard_set_brutto_bandwidth_sg, 1, 2),
      SETSG(wanboard_set_manual_brutto_bandwidth_sg, 1, 1, 2),
      SETSG(wanboard_set_ui_brutto_bandwidth_sg, 1, 1, 2),
      SETSG(wanboard_set_ui_dsbr_sg, 1),
      SETSG(wanboard_set_ui_lineid_sg, "id"),
      SETSG(wanboard_set_ui_tr069_sg, "a", "b"),
      SETSG(wanboard_set_ui_wg_code_sg, 1),
      SETSG(wanboard_set_mode_sg, 4),
      SETSG(wanboard_set_autodetect_state_sg, 1),
      SETSG(wanboard_set_autodetect_state_sg_ex, 1, 2),
      SETSG(wanboard_set_zerotouch_status_sg, 1),
      SETSG(wanboard_set_zerotouch_failcount_sg, 1),
      GETSG(wanboard_get_syncstatus, 0),
      GETSG(wanboard_get_max_frame_size, -1),
      {"wanboard_get_mode_sg", Num::sg, Says::nothing, 0, Outs::none, CALL(wanboard_get_mode_sg(n))},
      GETSG(wanboard_get_autodetect_state_sg, 0),
      {"wanboard_get_autodetect_state_sg_ex", Num::sg, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_autodetect_state_sg_ex(n, o.p<int32_t>(), o.p<int32_t>()))},
      GETSG(wanboard_get_zerotouch_status_sg, 0),
      GETSG(wanboard_get_zerotouch_failcount_sg, 0),
      {"wanboard_get_ui_wg_code_sg", Num::sg, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_ui_wg_code_sg(n, o.p<int32_t>()))},
      {"wanboard_get_ui_dsbr_sg", Num::sg, Says::validator, kVoid, Outs::untouched,
       VOID(wanboard_get_ui_dsbr_sg(n, o.p<int32_t>()))},
      {"wanboard_get_sync_bandwidth_sg", Num::sg, Says::validator, kVoid, Outs::untouched,
       VOID(wanboard_get_sync_bandwidth_sg(n, o.p<uint64_t>(), o.p<uint64_t>()))},
      {"wanboard_get_effective_brutto_bandwidth_sg", Num::sg, Says::validator, kVoid, Outs::untouched,
       VOID(wanboard_get_effective_brutto_bandwidth_sg(n, o.p<uint64_t>(), o.p<uint64_t>()))},
      {"wanboard_get_brutto_bandwidth_sg", Num::sg, Says::validator, kVoid, Outs::untouched,
       VOID(wanboard_get_brutto_bandwidth_sg(n, o.p<uint64_t>(), o.p<uint64_t>()))},
      {"wanboard_get_manual_brutto_bandwidth_sg", Num::sg, Says::validator, kVoid, Outs::untouched,
       VOID(wanboard_get_manual_brutto_bandwidth_sg(n, o.p<int32_t>(), o.p<uint64_t>(), o.p<uint64_t>()))},
      {"wanboard_get_ui_brutto_bandwidth_sg", Num::sg, Says::validator, kVoid, Outs::untouched,
       VOID(wanboard_get_ui_brutto_bandwidth_sg(n, o.p<int32_t>(), o.p<uint64_t>(), o.p<uint64_t>()))},
      {"wanboard_get_sync_group_name", Num::sg, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_sync_group_name(n, o.text(128), 128))},
      {"wanboard_get_docsis_initstate", Num::sg, Says::validator, -1, Outs::empty_text,
       CALL(wanboard_get_docsis_initstate(n, o.text(64), 64))},
      {"wanboard_get_ui_lineid_sg", Num::sg, Says::validator, -1, Outs::empty_text,
       CALL(wanboard_get_ui_lineid_sg(n, o.text(47), 47))},
      {"wanboard_get_ui_tr069_sg", Num::sg, Says::validator, -1, Outs::empty_text,
       CALL(wanboard_get_ui_tr069_sg(n, o.text(132), 132, o.text(132), 132))},
      {"wanboard_get_mode_str_sg", Num::sg, Says::nothing, 1, Outs::none,
       CALL(strcmp(wanboard_get_mode_str_sg(n), "unset") == 0)},

      // Traffic histories and maxima.
      SETSG(wanboard_set_upstream_stat_sg, 1000, 1, 2, 3),
      SETSG(wanboard_set_tclass_stat_sg, 0, 1000, 1, 2, 3),
      SETSG(wanboard_set_downstream_stat_sg, 1000, 1, 2, 3),
      SETSG(wanboard_set_mc_downstream_stat_sg, 1000, 1, 2, 3),
      SETSG(wanboard_set_guest_downstream_stat_sg, 1000, 1, 2, 3),
      GETSG(wanboard_init_tc_sg, -1),
      {"wanboard_get_upstream_stat_cur_sg", Num::sg, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_upstream_stat_cur_sg(n, samples(o), WANBOARD_RATE_SAMPLES))},
      {"wanboard_get_tclass_stat_cur_sg", Num::sg, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_tclass_stat_cur_sg(n, 0, samples(o), WANBOARD_RATE_SAMPLES))},
      {"wanboard_get_downstream_stat_cur_sg", Num::sg, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_downstream_stat_cur_sg(n, samples(o), WANBOARD_RATE_SAMPLES))},
      {"wanboard_get_mc_downstream_stat_cur_sg", Num::sg, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_mc_downstream_stat_cur_sg(n, samples(o), WANBOARD_RATE_SAMPLES))},
      {"wanboard_get_guest_downstream_stat_cur_sg", Num::sg, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_guest_downstream_stat_cur_sg(n, samples(o), WANBOARD_RATE_SAMPLES))},
      {"wanboard_get_current_bandwidth_sg", Num::sg, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_current_bandwidth_sg(n, o.p<uint64_t>(), o.p<uint64_t>()))},
      {"wanboard_set_max_us_bps_sg", Num::sg, Says::validator, -1, Outs::none, CALL(wanboard_set_max_us_bps_sg(n, 5))},
      {"wanboard_set_max_ds_bps_sg", Num::sg, Says::validator, -1, Outs::none, CALL(wanboard_set_max_ds_bps_sg(n, 5))},
      {"wanboard_get_max_us_bps_sg", Num::sg, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_max_us_bps_sg(n, o.p<uint64_t>()))},
      {"wanboard_get_max_ds_bps_sg", Num::sg, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_max_ds_bps_sg(n, o.p<uint64_t>()))},
      {"wanboard_get_us_bps_curr_max_sg", Num::sg, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_us_bps_curr_max_sg(n, o.p<uint64_t>()))},
      {"wanboard_get_ds_bps_curr_max_sg", Num::sg, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_ds_bps_curr_max_sg(n, o.p<uint64_t>()))},
      GETSG(wanboard_fix_max_us_bps_sg, -1),
      GETSG(wanboard_fix_max_ds_bps_sg, -1),

      // IPv6 record basics.
      SET(wanboard_set_ipv6mode, 1),
      SET(wanboard_set_ipv6actmode, 1),
      SET(wanboard_set_ipv4mode, 1),
      SET(wanboard_set_ipv4actmode, 1),
      SET(wanboard_set_ipv6_conn_prop, 1),
      SET(wanboard_set_ipv6_addr_learned, 1),
      SET(wanboard_set_ipv6_mtu, 1280),
      SET(wanboard_set_pppoeservice_ipv6_connstatus, 1),
      SET(wanboard_set_ipv6_gw_macaddr, kBytes),
      GET(wanboard_get_ipv6mode, 0),
      GET(wanboard_get_ipv6actmode, 0),
      GET(wanboard_get_ipv4mode, 0),
      GET(wanboard_get_ipv4actmode, 0),
      GET(wanboard_get_ipv6_conn_prop, 0),
      GET(wanboard_get_ipv6_addr_learned, 0),
      GET(wanboard_get_pppoeservice_ipv6_connstatus, 0),
      {"wanboard_get_ipv6_mtu", Num::sel, Says::validator, kVoid, Outs::untouched,
       VOID(wanboard_get_ipv6_mtu(n, o.p<int32_t>()))},
      {"wanboard_get_ipv6_gw_macaddr", Num::sel, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_ipv6_gw_macaddr(n, o.p<uint8_t>(6)))},
      SET(wanboard_set_ipv6_addrinfo, kBytes, 64, 10, 20),
      SET(wanboard_clr_ipv6_addrinfo),
      {"wanboard_get_ipv6_addrinfo", Num::sel, Says::validator, kVoid, Outs::untouched,
       VOID(wanboard_get_ipv6_addrinfo(n, o.p<uint8_t>(16), o.p<int32_t>(), o.p<uint32_t>(), o.p<uint32_t>()))},
      {"wanboard_get_ipv6_addrinfo_stamped", Num::sel, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_ipv6_addrinfo_stamped(n, o.p<uint32_t>(), o.p<uint32_t>(), o.p<uint32_t>()))},

      // Delegated prefix, server lists, transition parameters.
      SET(wanboard_set_deligated_prefix, 1, kBytes, 56, 10, 20, kBytes, 3),
      SET(wanboard_set_deligated_prefix_scode, 2),
      SET(wanboard_clr_deligated_prefix, 2),
      {"wanboard_get_deligated_prefix", Num::sel, Says::validator, kVoid, Outs::untouched,
       VOID(wanboard_get_deligated_prefix(n, o.p<int32_t>(), o.p<uint8_t>(16), o.p<int32_t>(), o.p<uint32_t>(),
                                          o.p<uint32_t>(), o.p<uint8_t>(16), o.p<int32_t>(), o.p<int32_t>()))},
      {"wanboard_get_deligated_prefix_stamped", Num::sel, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_deligated_prefix_stamped(n, o.p<uint32_t>(), o.p<uint32_t>(), o.p<uint32_t>()))},
      GET(wanboard_deligated_prefix_is_set, 0),
      {"wanboard_add_ipv6_dnsserver", Num::conn, Says::validator, -1, Outs::none,
       CALL(wanboard_add_ipv6_dnsserver(n, 1, kBytes, 100))},
      {"wanboard_clr_ipv6_dnsserver", Num::conn, Says::validator, -1, Outs::none,
       CALL(wanboard_clr_ipv6_dnsserver(n, 1))},
      {"wanboard_clrall_ipv6_dnsserver", Num::conn, Says::validator, -1, Outs::none,
       CALL(wanboard_clrall_ipv6_dnsserver(n))},
      {"wanboard_get_ipv6_dnsserver", Num::sel, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_ipv6_dnsserver(n, 0, o.p<int32_t>(), o.p<uint8_t>(16), o.p<uint32_t>()))},
      {"wanboard_get_ipv6_dnsserver_stamped", Num::sel, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_ipv6_dnsserver_stamped(n, 0, o.p<uint32_t>(), o.p<uint32_t>()))},
      {"wanboard_add_ipv6_ntpserver", Num::conn, Says::validator, -1, Outs::none,
       CALL(wanboard_add_ipv6_ntpserver(n, 1, "ntp"))},
      {"wanboard_clr_ipv6_ntpserver", Num::conn, Says::validator, -1, Outs::none,
       CALL(wanboard_clr_ipv6_ntpserver(n, 1))},
      {"wanboard_clrall_ipv6_ntpserver", Num::conn, Says::validator, 0, Outs::none,
       CALL(wanboard_clrall_ipv6_ntpserver(n))},
      {"wanboard_get_ipv6_ntpserver", Num::sel, Says::validator, -1, Outs::untouched,
       CALL(wanboard_get_ipv6_ntpserver(n, 0, o.p<int32_t>(), o.text(128), 128))},
      SET(wanboard_set_ipv6_ds_lite_active, 1),
      GET(wanboard_get_ds_lite_active, 0),
      SET(wanboard_set_ipv6_aftr, kBytes),
      {"wanboard_get_ipv6_aftr", Num::sel, Says::validator, kVoid, Outs::untouched,
       VOID(wanboard_get_ipv6_aftr(n, o.p<uint8_t>(16)))},
      SET(wanboard_set_ipv6_aftrfqdn, "aftr"),
      {"wanboard_get_ipv6_aftrfqdn", Num::sel, Says::validator, 0, Outs::untouched,
       CALL(wanboard_get_ipv6_aftrfqdn(n, o.text(128), 128))},
      SET(wanboard_set_ip4_464xlat_prefix, kBytes, 1, 2),
      {"wanboard_get_ip4_464xlat_prefix", Num::sel, Says::validator, kVoid, Outs::zeros,
       VOID(wanboard_get_ip4_464xlat_prefix(n, o.p<uint8_t>(16), o.p<int32_t>(), o.p<int32_t>()))},
      SET(wanboard_set_ip4_port_restriction, 1, 2, 3, 4),
      {"wanboard_get_ip4_port_restriction", Num::sel, Says::validator, 0, Outs::untouched,
       CALL(wanboard_get_ip4_port_restriction(n, o.p<uint8_t>(), o.p<uint8_t>(), o.p<uint16_t>()))},
  };
  return table;
}

// Builds the complete list of messages for a call, in order. Number -1 gives "wanboard: connection
// -1 out of range" from the validator, the same line two times for Says::twice, and
// "wanboard_add_dhcpoption: connection -1 out of range" for a function with its own wording.
std::vector<std::string> expected_messages(const Row &r, int n) {
  // Selectors are reported as "connection" as well; only sync-group rows use the other word.
  const std::string what = r.num == Num::sg ? "sync_group" : "connection";
  const std::string text = "wanboard: " + what + " " + std::to_string(n) + " out of range";
  switch (r.says) {
    case Says::validator: return {text};
    case Says::twice: return {text, text};
    case Says::own: return {std::string(r.name) + ": " + what + " " + std::to_string(n) + " out of range"};
    case Says::nothing: return {};
  }
  // Not reached for the four values above. A new Says value without a case would end up here and
  // expect silence.
  return {};
}

// none and untouched can share a check because a row marked none takes no buffer, and an Out that
// handed out nothing counts as untouched. The two names only tell the reader whether there are
// outputs at all.
bool outputs_as_documented(Outs outs, const Out &o) {
  switch (outs) {
    case Outs::none:
    case Outs::untouched: return o.untouched();
    case Outs::zeros: return o.zeros();
    case Outs::empty_text: return o.empty_texts();
  }
  // A new Outs value without a case fails its rows instead of passing unnoticed.
  return false;
}

// Adds nothing to the fixture but gives these tests a suite name of their own. The library is
// attached when a test body starts, so the tests of the detached state call wanboard_exit()
// themselves.
class BadNumbers : public FakeRegionTest {};

// Picks the nearest number outside the valid range on each bad side, which finds an off-by-one
// check, and the extremes of int, which find index arithmetic done before the check. Valid numbers
// run from 0 to the count minus 1, so the count itself is the first bad one.
std::vector<int> bad_numbers(Num num) {
  switch (num) {
    case Num::conn: return {-1, INT_MIN, WANBOARD_CONNECTIONS, INT_MAX};
    case Num::sel: return {WANBOARD_CONNECTIONS, INT_MAX};  // negative selectors name roles
    case Num::sg: return {-1, INT_MIN, WANBOARD_SYNC_GROUPS, INT_MAX};
  }
  // A new Num value without a case would yield no numbers, and its rows would then not be
  // exercised at all.
  return {};
}

// The fill pattern i * 7 + 3 runs through all 256 byte values, because 7 is odd, and is zero only
// at byte 219 of each 256 (219 * 7 + 3 = 1536 = 6 * 256). A stray memset to zero over more than
// one byte therefore always shows in the image.
TEST_F(BadNumbers, GiveTheBadResultTheMessageAndNoLock) {
  // Something in every field, so that a clear or a write shows.
  for (size_t i = 0; i < fake::platform::region_size; ++i) p().region[i] = static_cast<uint8_t>(i * 7 + 3);
  // The roles hold valid numbers (a stray role value is a case of its own below).
  for (const auto set :
       {wanboard_set_voip_connection, wanboard_set_tr069_connection, wanboard_set_tv_connection,
        wanboard_set_ntp_connection, wanboard_set_ipv6iface, wanboard_set_ipv4iface, wanboard_set_ipseciface,
        wanboard_set_wireguardiface, wanboard_set_voip1_connection, wanboard_set_voip2_connection})
    set(1);
  // Taken after the pattern and the role setters, so that their writes belong to the baseline. One
  // snapshot is enough for the whole table, as no row may change the region.
  const std::vector<uint8_t> before = image();
  for (const Row &r : rows())
    for (int n : bad_numbers(r.num)) {
      SCOPED_TRACE(std::string(r.name) + "(" + std::to_string(n) + ")");
      // Drops what earlier calls left behind; the exact comparison of messages and the lock count
      // below have to be about this one call.
      forget();
      // A new Out for each call, so that its bytes are all kFill again and it lists only the
      // buffers of this call.
      Out o;
      const long long got = r.call(n, o);
      if (r.bad != kVoid) {
        EXPECT_EQ(got, r.bad) << "bad result";
      }
      // Compares the whole list, so a missing, additional or differently worded message fails
      // alike.
      EXPECT_EQ(messages(), expected_messages(r, n));
      // A bad number must be turned away before the lock is taken, since the check needs nothing
      // from the region.
      EXPECT_EQ(p().locks(), 0) << "a lock was taken";
      EXPECT_TRUE(outputs_as_documented(r.outs, o)) << "outputs";
      // Comparing inside EXPECT_TRUE keeps the failure text to this short message instead of a
      // listing of byte values.
      EXPECT_TRUE(image() == before) << "the region changed";
    }
}

// -1 and the most negative int name a role and connection 0: no message.
TEST_F(BadNumbers, NegativeSelectorsResolveQuietly) {
  for (const Row &r : rows()) {
    if (r.num != Num::sel) continue;
    for (int n : {-1, INT_MIN}) {
      SCOPED_TRACE(std::string(r.name) + "(" + std::to_string(n) + ")");
      forget();
      // Taken anew for each call, so a getter that does write is blamed once and does not make
      // every later row fail too.
      const std::vector<uint8_t> before = image();
      Out o;
      // The result is ignored on purpose: it is whatever the region holds for the connection the
      // selector leads to, not a fixed value from the table.
      r.call(n, o);
      EXPECT_EQ(messages(), std::vector<std::string>{});
      // The role fields live in the shared region, so resolving a selector needs at least one
      // lock. This is the opposite of a bad number, where the count has to be 0.
      EXPECT_GE(p().locks(), 1) << "the selector was not looked up";
      EXPECT_TRUE(image() == before) << "a getter changed the region";
    }
  }
}

// A role field that holds no connection number (written by some other
// process): the getter releases its lock and reports that number.
TEST_F(BadNumbers, ARoleHoldingABadNumberIsReportedAfterTheLock) {
  for (const Row &r : rows()) {
    if (r.num != Num::sel) continue;
    // 9 is the first number past the last connection and 1000000 is far outside. -2 would be
    // accepted as a selector, but as the content of a role field it is a bad connection number; it
    // must be reported and not resolved a second time as another role.
    for (int stray : {9, -2, 1000000}) {
      SCOPED_TRACE(std::string(r.name) + " with the VoIP role holding " + std::to_string(stray));
      // Written straight into the region because wanboard_set_voip_connection refuses such
      // numbers, as its own row shows. The cast keeps the bits, so -2 is stored as 0xFFFFFFFE.
      fake::put_be32(260, static_cast<uint32_t>(stray));  // the VoIP role field
      forget();
      // Has to follow the write above, or the planted value itself would count as a change made by
      // the getter.
      const std::vector<uint8_t> before = image();
      Out o;
      const long long got = r.call(WANBOARD_SEL_VOIP, o);
      if (r.bad != kVoid) {
        EXPECT_EQ(got, r.bad) << "bad result";
      }
      // The message names the number found in the role field, not the selector that was passed:
      // with 9 planted it reads "wanboard: connection 9 out of range". No lock count of 0 is asked
      // for here, as reading the role field takes a lock.
      EXPECT_EQ(messages(), expected_messages(r, stray));
      EXPECT_TRUE(outputs_as_documented(r.outs, o)) << "outputs";
      EXPECT_TRUE(image() == before) << "the region changed";
    }
  }
}

// Selectors at and above 0 are passed through unchecked; a table walk takes
// no number at all.  Neither reports anything for a large value.
TEST_F(BadNumbers, UncheckedNumbersAreNotReported) {
  for (int n : {WANBOARD_CONNECTIONS, INT_MAX}) {
    EXPECT_EQ(wanboard_get_connection(n), n);
    EXPECT_GE(wanboard_walk_routes(n, on_nothing, nullptr), 0);
  }
  // One check at the end covers all four calls, two functions with two numbers each.
  EXPECT_EQ(messages(), std::vector<std::string>{});
}

// ---- the detached state ------------------------------------------------------------

// A process that is not attached: a good number gives the function's bad
// result and documented outputs, without a message or a lock.
TEST_F(BadNumbers, GoodNumbersWhileDetachedGiveTheBadResult) {
  // Filled before detaching, so that a function still reading the region would return pattern
  // bytes and not a 0 that happens to match its bad result.
  for (size_t i = 0; i < fake::platform::region_size; ++i) p().region[i] = static_cast<uint8_t>(i * 5 + 1);
  wanboard_exit();
  // Taken after wanboard_exit(), so that nothing detaching may do to the region is charged to the
  // rows.
  const std::vector<uint8_t> before = image();
  // The numbers are the two ends of the valid range. As they are good, the bad result can only
  // come from the detached state, and even functions that word their own message have to stay
  // silent.
  for (const Row &r : rows())
    for (int n : {0, r.num == Num::sg ? WANBOARD_SYNC_GROUPS - 1 : WANBOARD_CONNECTIONS - 1}) {
      SCOPED_TRACE(std::string(r.name) + "(" + std::to_string(n) + ") while detached");
      forget();
      // The counter is compared with its value just before the call and not with 0, since
      // attaching and detaching have already made calls of their own.
      const int calls = p().calls();
      Out o;
      const long long got = r.call(n, o);
      // The same bad column applies as for a bad number, so a time getter gives the boot time here
      // as well.
      if (r.bad != kVoid) {
        EXPECT_EQ(got, r.bad) << "bad result";
      }
      EXPECT_EQ(messages(), std::vector<std::string>{});
      EXPECT_EQ(p().calls(), calls) << "a call through the handle";
      EXPECT_TRUE(outputs_as_documented(r.outs, o)) << "outputs";
      EXPECT_TRUE(image() == before) << "the region changed";
    }
}

// Fixed arguments for the generated call table: good numbers, small sizes,
// caller buffers filled with kFill, and callbacks that count their calls.
class Input : public FixedArguments<Input> {
 public:
  template <typename T>
  T *buffer(size_t count) {
    // Sized in bytes from the element type and filled with the same kFill as Out. The class has to
    // stand before the include of call_table.h, whose entries are run with an Input.
    return reinterpret_cast<T *>(block(count * sizeof(T), kFill));
  }
  // A string literal needs no block and outlives every call, and one character fits any text
  // parameter.
  const char *text() { return "x"; }
};

#include "call_table.h"

// One row per exported function: while detached none makes a call through
// the handle (the fake would serve it), reports anything, calls a walk's
// callback or changes the region.  And every function that takes a
// connection, selector or sync-group number has its row in the bad-number
// table above.
TEST_F(BadNumbers, EveryFunctionWhileDetachedLeavesThePlatformAlone) {
  // Only the names are needed, to ask further down whether a function of the call table also has a
  // row in rows().
  std::set<std::string> in_table;
  for (const Row &r : rows()) in_table.insert(r.name);
  for (size_t i = 0; i < fake::platform::region_size; ++i) p().region[i] = static_cast<uint8_t>(i * 3 + 2);
  wanboard_exit();
  const std::vector<uint8_t> before = image();
  size_t called = 0;
  for (const Call &c : kCalls) {
    // Running it would attach the process again, and all the entries after it would be tested in
    // the wrong state.
    if (strcmp(c.name, "wanboard_init") == 0) continue;  // the one call that attaches
    SCOPED_TRACE(c.name);
    forget();
    const int calls = p().calls();
    // A fresh Input for each entry, so that visits and took_number describe this call alone.
    Input in;
    c.run(in);
    ++called;
    EXPECT_EQ(p().calls(), calls) << "a call through the handle";
    EXPECT_EQ(messages(), std::vector<std::string>{});
    // A walk has no table to go through while detached, so it must end without calling back even
    // once.
    EXPECT_EQ(in.visits, 0) << "a callback while detached";
    EXPECT_TRUE(image() == before) << "the region changed";
    // wanboard_get_connection passes selectors of 0 and above unchecked.
    if (in.took_number && strcmp(c.name, "wanboard_get_connection") != 0) {
      // This ties the two tables together: a function whose arguments included a connection,
      // selector or sync-group number must be listed in rows() under exactly this name. Forgetting
      // the row for a new function fails here.
      EXPECT_EQ(in_table.count(c.name), 1u) << "takes a number but has no row in the bad-number table";
    }
  }
  // Exactly one entry may have been skipped. With a table of three, two calls plus one make 3; if
  // wanboard_init were absent, three calls plus one would give 4 and the check would fail.
  EXPECT_EQ(called + 1, sizeof kCalls / sizeof kCalls[0]) << "wanboard_init is in the table";
}

}  // namespace
