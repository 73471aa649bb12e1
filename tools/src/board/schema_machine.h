// The two kinds of field each side of a connection has, IPv4 and IPv6:
// the status machine and the error report (schema_conn.cpp,
// schema_ipv6.cpp).
#ifndef WANBOARD_TOOLS_BOARD_SCHEMA_MACHINE_H
#define WANBOARD_TOOLS_BOARD_SCHEMA_MACHINE_H

#include <type_traits>

#include "board/schema_parts.h"

namespace cli {
inline namespace board {
namespace schema {

// ---- status machines -----------------------------------------------------------

// The getters and the setter of one status machine, IPv4 or IPv6.
struct MachineCalls {
  // Members of the same type can be swapped without a compile error: status and connect_cnt, and
  // likewise the three getters of times. The initializers below must therefore follow this order
  // exactly.
  int (*status)(int);
  uint32_t (*connect_uptime)(int);
  uint32_t (*connect_time)(int);
  uint32_t (*connectstart_time)(int);
  int (*connect_cnt)(int);
  int (*set)(int, int);
};
inline const MachineCalls kIpv4Machine = {wanboard_get_connstatus,  wanboard_get_connect_uptime,
                                          wanboard_get_connecttime, wanboard_get_connectstarttime,
                                          wanboard_get_connect_cnt, wanboard_set_connstatus};
inline const MachineCalls kIpv6Machine = {wanboard_get_ipv6_connstatus,  wanboard_get_ipv6_connect_uptime,
                                          wanboard_get_ipv6_connecttime, wanboard_get_ipv6_connectstarttime,
                                          wanboard_get_ipv6_connect_cnt, wanboard_set_ipv6_connstatus};

// The record type picks the table at compile time: Conn gives IPv4, and every other type gives
// IPv6. A third kind of record would silently get the IPv6 calls.
template <typename Rec>
const MachineCalls &machine_calls() {
  return std::is_same<Rec, Conn>::value ? kIpv4Machine : kIpv6Machine;
}

// Its state (what events compare: the status and the connect count), and
// in the details its times.
template <typename Rec>
void read_machine(Rec &r, int n, bool details) {
  const MachineCalls &g = machine_calls<Rec>();
  StatusMachine &m = r.machine;
  m.status = g.status(n);
  m.connect_cnt = g.connect_cnt(n);
  // Without details the times keep what the record held before, so a caller that wants them must
  // ask for them.
  if (!details) return;
  // For example, with a boot time of 1000000, a connect uptime of 100 has the connect time
  // 1000100. A start time of 1000040 then gives a start uptime of 1000040 - (1000100 - 100) = 40.
  // If it never connected, uptime 0 and time 1000000 give the same difference.
  m.connect_uptime = g.connect_uptime(n);
  m.connect_time = g.connect_time(n);
  m.connectstart_time = g.connectstart_time(n);
  // A connect time is its stamp plus the boot time, so their difference is
  // the boot time, whether the connection ever connected or not.
  m.connectstart_uptime = m.connectstart_time - (m.connect_time - m.connect_uptime);
}

// The calendar time of a stamp, null for a stamp never made and for one of
// a device clock (a saved image), which has no calendar here: as a value,
// and written as JSON.
inline bool has_calendar(const Clock &k, uint32_t stamp) { return stamp && !k.device; }
inline Value time_of(const Clock &k, uint32_t stamp, uint32_t calendar) {
  return has_calendar(k, stamp) ? Value(calendar) : Value(nullptr);
}
inline Value utc_of(const Clock &k, uint32_t stamp, uint32_t calendar) {
  return has_calendar(k, stamp) ? Value(utc_time(calendar)) : Value(nullptr);
}
inline void time_of(JsonWriter &w, const Clock &k, uint32_t stamp, uint32_t calendar) {
  if (has_calendar(k, stamp)) w.number(calendar);
  else w.null();
}
inline void utc_of(JsonWriter &w, const Clock &k, uint32_t stamp, uint32_t calendar) {
  if (has_calendar(k, stamp)) w.text(utc_time(calendar));
  else w.null();
}

template <typename Rec>
void machine_json(JsonWriter &w, const Rec &r) {
  const StatusMachine &m = r.machine;
  w.begin_object();
  w.key("connect_count");
  w.number(m.connect_cnt);
  w.key("connect_time");
  time_of(w, r.clock, m.connect_uptime, m.connect_time);
  w.key("connect_time_utc");
  utc_of(w, r.clock, m.connect_uptime, m.connect_time);
  w.key("connect_uptime");
  w.number(m.connect_uptime);
  w.key("connected");
  w.boolean(m.status == WANBOARD_CONNSTATUS_CONNECTED);
  w.key("connectstart_time");
  time_of(w, r.clock, m.connectstart_uptime, m.connectstart_time);
  w.key("connectstart_time_utc");
  utc_of(w, r.clock, m.connectstart_uptime, m.connectstart_time);
  w.key("connectstart_uptime");
  w.number(m.connectstart_uptime);
  w.key("status");
  w.number(m.status);
  w.key("status_text");
  w.text(status_word(m.status));
  w.end_object();
}

// A scenario sets the status alone (its word, or its number outside the
// library's table); the times and the count follow from it.
template <typename Rec>
Value machine_scenario(const Rec &r) {
  // status_name gives null for a status outside the table, and the bare number then takes its
  // place.
  const char *name = status_name(r.machine.status);
  return name ? Value(name) : Value(r.machine.status);
}

template <typename Rec>
LibCall set_machine(CheckedObject &o, const char *key, int n) {
  const int32_t s = check::connstatus(o.checker(), o.required(key), o.path_of(key));
  const auto set = machine_calls<Rec>().set;
  return [set, n, s] { set(n, s); };
}

// The status and its times.  While connected, the last connect is the
// moment since which the connection is up; otherwise it is the last time it
// was up (or never).
template <typename Rec>
void show_machine(ShowLines &out, const Rec &r, const char *label) {
  const StatusMachine &m = r.machine;
  out.emplace_back(label, status_word(m.status) + " (" + std::to_string(m.status) + ")");
  out.emplace_back(m.status == WANBOARD_CONNSTATUS_CONNECTED ? "  connected since" : "  last connect",
                   when(r.clock, m.connect_uptime, m.connect_time));
  out.emplace_back("  last attempt", when(r.clock, m.connectstart_uptime, m.connectstart_time));
  out.emplace_back("  connects", std::to_string(m.connect_cnt));
}

// The times are left out because they may not have been read. The connect count catches a line
// that dropped and came back between two readings: the status is equal, but the count went from 3
// to 4.
template <typename Rec>
bool same_machine(const Rec &a, const Rec &b) {
  return a.machine.status == b.machine.status && a.machine.connect_cnt == b.machine.connect_cnt;
}

template <typename Rec>
Field<Rec> machine_field(const char *key, const char *alias, const char *label) {
  return Field<Rec>::of(key, Kind::kStatus)
      .aliased(alias)
      .labelled(label)
      .flagged(kEventSubject | kSetLast)
      .reading(&read_machine<Rec>)
      .recording(&machine_scenario<Rec>)
      .setting(&set_machine<Rec>)
      .showing(&show_machine<Rec>)
      .comparing(&same_machine<Rec>)
      .template written<&machine_json<Rec>>();
}

// ---- error reports -------------------------------------------------------------

struct ErrorCalls {
  // The status getter hands out three numbers through pointers of different widths, so callers
  // need variables of exactly these types.
  void (*status)(int, int32_t *, int16_t *, int32_t *);
  int (*text)(int, char *, unsigned);
  int (*set_status)(int, int32_t, int16_t, int32_t);
  int (*set_text)(int, const char *);
};
inline const ErrorCalls kIpv4Error = {wanboard_get_errorstatus, wanboard_get_errorstring, wanboard_set_ipv4_errorstatus,
                                      wanboard_set_ipv4_errorstring};
inline const ErrorCalls kIpv6Error = {wanboard_get_ipv6_errorstatus, wanboard_get_ipv6_errorstring,
                                      wanboard_set_ipv6_errorstatus, wanboard_set_ipv6_errorstring};
// Follows the same rule as machine_calls: Conn is IPv4, anything else is IPv6.
template <typename Rec>
const ErrorCalls &error_calls() {
  return std::is_same<Rec, Conn>::value ? kIpv4Error : kIpv6Error;
}

template <typename Rec>
void read_error(Rec &r, int n, bool) {
  const ErrorCalls &g = error_calls<Rec>();
  // The getter writes into locals of the exact widths, which start at 0, so a part it leaves
  // unwritten reads as 0 and not as an old value of the record.
  int32_t code = 0, extra = 0;
  int16_t detail = 0;
  g.status(n, &code, &detail, &extra);
  r.error.code = code, r.error.detail = detail, r.error.extra = extra;
  // The 128 bytes include the closing zero, which matches the limit of 127 characters in set_error
  // and error_field.
  r.error.text = text_of([&](char *b, unsigned s) { return g.text(n, b, s); }, 128);
}

template <typename Rec>
void error_json(JsonWriter &w, const Rec &r) {
  w.begin_object();
  w.key("code");
  w.number(r.error.code);
  w.key("detail");
  w.number(r.error.detail);
  w.key("extra");
  w.number(r.error.extra);
  w.key("text");
  w.text(r.error.text);
  w.end_object();
}
template <typename Rec>
Value error_value(const Rec &r) {
  return written_value<Rec, error_json<Rec>>(r);
}

template <typename Rec>
LibCall set_error(CheckedObject &at, const char *key, int n) {
  Checker &checker = at.checker();
  CheckedObject o(checker, at.required(key), at.path_of(key), "an error report");
  ErrorReport e;
  if (const json *v = o.optional("code")) e.code = check::int32(checker, *v, o.path_of("code"));
  if (const json *v = o.optional("detail")) e.detail = check::int16(checker, *v, o.path_of("detail"));
  if (const json *v = o.optional("extra")) e.extra = check::int32(checker, *v, o.path_of("extra"));
  if (const json *v = o.optional("text")) e.text = check::text(checker, *v, o.path_of("text"), 127);
  o.done();
  const ErrorCalls &g = error_calls<Rec>();
  return [&g, n, e] {
    g.set_status(n, e.code, static_cast<int16_t>(e.detail), e.extra);
    g.set_text(n, e.text.c_str());
  };
}

// All four parts count, so a new text under an unchanged code is a difference as well.
inline bool same_error(const ErrorReport &x, const ErrorReport &y) {
  return x.code == y.code && x.detail == y.detail && x.extra == y.extra && x.text == y.text;
}
template <typename Rec>
bool same_error_of(const Rec &a, const Rec &b) {
  return same_error(a.error, b.error);
}

template <typename Rec>
void show_error(ShowLines &out, const Rec &r, const char *label) {
  // Whether there is an error at all is left to error_reported, so an empty report prints as
  // "none" and not as a row of zeros.
  out.emplace_back(label, error_reported(r.error) ? error_line(r.error) : "none");
}

template <typename Rec>
Field<Rec> error_field(const char *key, const char *alias, const char *label) {
  return Field<Rec>::of(key, Kind::kError)
      .aliased(alias)
      .sized(127)
      .labelled(label)
      .flagged(kEventSubject)
      .reading(&read_error<Rec>)
      .setting(&set_error<Rec>)
      .showing(&show_error<Rec>)
      .comparing(&same_error_of<Rec>)
      .template written<&error_json<Rec>>();
}

}  // namespace schema
}  // namespace board
}  // namespace cli

#endif
