#include "events/events.h"

#include <inttypes.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "board/schema.h"
#include "render/cells.h"
#include "render/format.h"
#include "base/json_writer.h"

namespace cli {

const EventKind kEventKinds[] = {
    {"status", "status of a connection's IPv4 or IPv6 side changed"},
    {"up", "IPv4 or IPv6 side became connected"},
    {"down", "IPv4 or IPv6 side is no longer connected"},
    {"reconnect", "connect count rose: a new connect, also a down and up between two polls"},
    {"address", "address changed while connected"},
    {"error", "error reported (new values or a new report)"},
    {"error-cleared", "error values cleared"},
    {"redial", "redial information changed"},
    {"dns", "DNS servers changed (IPv4 pair or IPv6 list)"},
    {"ntp", "NTP servers changed (IPv4 pair or IPv6 names)"},
    {"gateway", "IPv4 gateway changed"},
    {"mtu", "IPv4 or IPv6 MTU changed"},
    {"prefix-set", "delegated prefix set"},
    {"prefix-changed", "delegated prefix replaced by another"},
    {"prefix-cleared", "delegated prefix cleared"},
    {"prefix-expired", "delegated prefix ran out of lifetime"},
    {"ds-lite-on", "DS-Lite became active"},
    {"ds-lite-off", "DS-Lite is no longer active"},
    {"aftr", "DS-Lite AFTR address or name changed"},
    {"xlat-prefix", "464XLAT prefix changed"},
    {"internet", "active internet connection moved"},
    {"role", "a role (VoIP, TR-069, TV, NTP, interface) moved to another connection"},
    {"line-in-use", "line (sync group) came into use"},
    {"line-gone", "line no longer in use"},
    {"sync-regained", "line has sync"},
    {"sync-lost", "line lost sync"},
    {"sync-status", "line sync status changed between two sync codes"},
    {"line-mode", "line mode changed"},
    {"sync-bandwidth", "line sync bandwidth changed"},
    {"max-rate", "line maximum rates changed"},
    {"routes", "route table changed"},
    {"multicast", "multicast memberships changed"},
    {"nqos", "NQoS bridge table changed"},
    {"daemon-started", "line daemon started"},
    {"daemon-stopped", "line daemon stopped (stamp cleared)"},
    {"daemon-died", "line daemon's process is gone (stamp left behind)"},
    {"daemon-restarted", "another line daemon process stamped the board"},
};
const size_t kEventKindCount = sizeof kEventKinds / sizeof kEventKinds[0];

bool is_event_name(const std::string &name) {
  for (size_t i = 0; i < kEventKindCount; ++i)
    if (name == kEventKinds[i].name) return true;
  return false;
}

const EventField *Event::field(const std::string &key) const {
  for (const EventField &f : fields)
    if (f.key == key) return &f;
  return nullptr;
}

namespace {

// ---- building events ---------------------------------------------------------

void set_old(Event &e, const std::string &v) {
  e.has_old = !v.empty();
  e.old_value = v;
}
void set_new(Event &e, const std::string &v) {
  e.has_new = !v.empty();
  e.new_value = v;
}
void number(Event &e, const char *key, int64_t v) {
  EventField f;
  f.key = key;
  f.kind = EventField::kNumber;
  f.number = v;
  e.fields.push_back(std::move(f));
}
void unsigned_number(Event &e, const char *key, uint64_t v) {
  // Values of the region may use all 64 bits; the text keeps them exact.
  EventField f;
  f.key = key;
  f.kind = EventField::kNumber;
  if (v <= static_cast<uint64_t>(INT64_MAX)) {
    f.number = static_cast<int64_t>(v);
  } else {
    f.kind = EventField::kText;
    f.text = std::to_string(v);
  }
  e.fields.push_back(std::move(f));
}
void text(Event &e, const char *key, const std::string &v) {
  EventField f;
  f.key = key;
  f.kind = EventField::kText;
  f.text = v;
  e.fields.push_back(std::move(f));
}
void list(Event &e, const char *key, const std::vector<std::string> &v) {
  EventField f;
  f.key = key;
  f.kind = EventField::kList;
  f.list = v;
  e.fields.push_back(std::move(f));
}

std::string or_none(const std::string &v) { return v.empty() ? "none" : v; }
// "NEW" at the start, "NEW (was OLD)" for a change.
std::string now_was(const std::string &now, const std::string &was, bool initial) {
  return or_none(now) + (initial ? "" : " (was " + or_none(was) + ")");
}

const Conn *conn_at(const Board &b, int n) {
  if (n < 0 || static_cast<size_t>(n) >= b.conns.size() || b.conns[static_cast<size_t>(n)].nr != n) return nullptr;
  return &b.conns[static_cast<size_t>(n)];
}
std::string conn_ref(const Board &b, int n) {
  const Conn *c = conn_at(b, n);
  return "connection " + std::to_string(n) + (c && !c->name.empty() ? " (" + printable(c->name) + ")" : "");
}

Event conn_event(const char *name, const Conn *a, const Conn &b, Family f) {
  Event e;
  e.name = name;
  e.conn = b.nr;
  e.subject = !b.name.empty() || !a ? b.name : a->name;
  e.family = f;
  return e;
}

Event line_event(const char *name, const SyncGroup *a, const SyncGroup &b) {
  Event e;
  e.name = name;
  e.line = b.nr;
  e.subject = !b.name.empty() || !a ? b.name : a->name;
  return e;
}

bool same_error(const ErrorReport &x, const ErrorReport &y) {
  return x.code == y.code && x.detail == y.detail && x.extra == y.extra && x.text == y.text;
}
void error_fields(Event &e, const ErrorReport &r) {
  number(e, "error_code", r.code);
  number(e, "error_detail", r.detail);
  number(e, "error_extra", r.extra);
  text(e, "error_text", r.text);
}
std::string error_brief(const ErrorReport &r) {
  std::string s = "error " + std::to_string(r.code) + " (detail " + std::to_string(r.detail) + ", extra " +
                  std::to_string(r.extra) + ")";
  if (!r.text.empty()) s += ": " + printable(r.text);
  return s;
}

// The connect count rose (it wraps at 32 bits; a reset to 0 is no rise).
bool count_rose(int was, int now) {
  const uint32_t d = static_cast<uint32_t>(now) - static_cast<uint32_t>(was);
  return d != 0 && d < 0x80000000u;
}

// One side of a connection, IPv4 or IPv6, as the events see it.
struct Side {
  Family family = Family::kIpv4;
  const char *label = "IPv4";
  int status = 0, count = 0;
  std::string address;  // usual notation; IPv6 with its prefix length; empty: none
  std::string plain;    // the address alone
  int prefix_len = -1;  // IPv6 only
  ErrorReport error;
  uint32_t error_time = 0;
  std::vector<std::string> dns, ntp;
  bool has_gateway = false;
  std::string gateway;
  int mtu = 0;
};

Side ipv4_side(const Conn &c) {
  Side s;
  s.status = c.machine.status;
  s.count = c.machine.connect_cnt;
  // The address the connection is reached at: its masquerading address,
  // which the library hands out as the own address when none is set.
  if (c.masqaddr != 0) s.address = s.plain = ipv4(c.masqaddr);
  s.error = c.error;
  s.error_time = c.error_time;
  for (uint32_t a : {c.dns1, c.dns2})
    if (a) s.dns.push_back(ipv4(a));
  for (uint32_t a : {c.ntp1, c.ntp2})
    if (a) s.ntp.push_back(ipv4(a));
  s.has_gateway = true;
  if (c.gateway) s.gateway = ipv4(c.gateway);
  s.mtu = c.mtu;
  return s;
}

Side ipv6_side(const Conn &c) {
  Side s;
  s.family = Family::kIpv6;
  s.label = "IPv6";
  const Ipv6 &v = c.v6;
  s.status = v.machine.status;
  s.count = v.machine.connect_cnt;
  if (!ipv6_is_zero(v.addr.data()) || v.prefix_len != 0) {
    s.plain = ipv6(v.addr.data());
    s.address = ipv6_prefix(v.addr.data(), v.prefix_len);
    s.prefix_len = v.prefix_len;
  }
  s.error = v.error;
  for (const Ipv6DnsServer &d : v.dns) s.dns.push_back(ipv6(d.addr.data()));
  for (const Ipv6NtpServer &n : v.ntp) s.ntp.push_back(n.name);
  s.mtu = v.mtu;
  return s;
}

void address_fields(Event &e, const Side &s) {
  if (!s.plain.empty()) text(e, "address", s.plain);
  if (s.prefix_len >= 0) number(e, "prefix_len", s.prefix_len);
}

std::vector<std::string> printable_all(const std::vector<std::string> &v) {
  std::vector<std::string> out;
  for (const std::string &s : v) out.push_back(printable(s));
  return out;
}

// One side of a connection compared, IPv4 or IPv6.  With initial, a is b
// and every value present is reported as the state.
struct SidePair {
  std::vector<Event> &out;
  const Conn *ca;
  const Conn &cb;
  const Side &a, &b;
  bool initial;

  Event ev(const char *name) const { return conn_event(name, ca, cb, b.family); }
  std::string label() const { return b.label; }
  bool up_a() const { return !initial && a.status == WANBOARD_CONNSTATUS_CONNECTED; }
  bool up_b() const { return b.status == WANBOARD_CONNSTATUS_CONNECTED; }
};

// status, and down, up, reconnect and address as the status and the
// connect count move.
void status_events(const SidePair &p) {
  const Side &a = p.a, &b = p.b;
  const bool initial = p.initial, up_a = p.up_a(), up_b = p.up_b();
  const std::string label = p.label();
  if (initial || a.status != b.status) {
    Event e = p.ev("status");
    if (!initial) set_old(e, status_word(a.status));
    set_new(e, status_word(b.status));
    number(e, "status", b.status);
    e.text = label + " status " + now_was(e.new_value, e.old_value, initial);
    p.out.push_back(std::move(e));
  }
  // The initial state reports what is up; a side that is not up has its
  // status event, never a down (down hooks must not fire at boot).
  if (up_a && !up_b) {
    Event e = p.ev("down");
    set_old(e, a.address);
    address_fields(e, a);
    number(e, "status", b.status);
    e.text = label + " down, " + status_word(b.status);
    if (error_reported(b.error)) {
      error_fields(e, b.error);
      e.text += ", " + error_brief(b.error);
    }
    p.out.push_back(std::move(e));
  }
  if (!up_a && up_b) {
    Event e = p.ev("up");
    set_new(e, b.address);
    address_fields(e, b);
    number(e, "count", b.count);
    e.text = label + " up, address " + or_none(b.address);
    p.out.push_back(std::move(e));
  }
}

// Every new connect, also one whose down and up fell between two polls
// and so shows no status change at all; the first connect (count 1) is an
// up, not a reconnect.  And a new address while up.
void connect_events(const SidePair &p) {
  const Side &a = p.a, &b = p.b;
  const std::string label = p.label();
  if (!p.initial && count_rose(a.count, b.count) && b.count != 1) {
    Event e = p.ev("reconnect");
    set_old(e, std::to_string(a.count));
    set_new(e, std::to_string(b.count));
    address_fields(e, b);
    number(e, "count", b.count);
    e.text = label + " reconnected, connect " + std::to_string(b.count) + ", address " + or_none(b.address);
    p.out.push_back(std::move(e));
  }
  if (p.up_a() && p.up_b() && a.address != b.address) {
    Event e = p.ev("address");
    set_old(e, a.address);
    set_new(e, b.address);
    address_fields(e, b);
    e.text = label + " address changed from " + or_none(a.address) + " to " + or_none(b.address);
    p.out.push_back(std::move(e));
  }
}

void error_events(const SidePair &p) {
  const Side &a = p.a, &b = p.b;
  const bool err_a = !p.initial && error_reported(a.error), err_b = error_reported(b.error);
  if (err_b && (p.initial || !same_error(a.error, b.error) || a.error_time != b.error_time)) {
    Event e = p.ev("error");
    if (err_a) set_old(e, std::to_string(a.error.code));
    set_new(e, std::to_string(b.error.code));
    error_fields(e, b.error);
    e.text = p.label() + " " + error_brief(b.error);
    p.out.push_back(std::move(e));
  } else if (err_a && !err_b) {
    Event e = p.ev("error-cleared");
    set_old(e, std::to_string(a.error.code));
    e.text = p.label() + " error cleared (was " + error_brief(a.error) + ")";
    p.out.push_back(std::move(e));
  }
}

// The DNS and NTP servers, the gateway and the MTU.
void server_events(const SidePair &p) {
  const Side &a = p.a, &b = p.b;
  const bool initial = p.initial;
  const std::string label = p.label();
  const auto list_event = [&](const char *name, const char *what, const std::vector<std::string> &x,
                              const std::vector<std::string> &y, const char *key) {
    if (initial ? y.empty() : x == y) return;
    Event e = p.ev(name);
    if (!initial) set_old(e, join(x, " "));
    set_new(e, join(y, " "));
    list(e, key, y);
    e.text = label + " " + what + " " + now_was(join(printable_all(y), ", "), join(printable_all(x), ", "), initial);
    p.out.push_back(std::move(e));
  };
  list_event("dns", "DNS servers", a.dns, b.dns, "servers");
  list_event("ntp", "NTP servers", a.ntp, b.ntp, "servers");
  if (b.has_gateway && (initial ? !b.gateway.empty() : a.gateway != b.gateway)) {
    Event e = p.ev("gateway");
    if (!initial) set_old(e, a.gateway);
    set_new(e, b.gateway);
    e.text = label + " gateway " + now_was(b.gateway, a.gateway, initial);
    p.out.push_back(std::move(e));
  }
  if (initial ? b.mtu != 0 : a.mtu != b.mtu) {
    Event e = p.ev("mtu");
    if (!initial) set_old(e, std::to_string(a.mtu));
    set_new(e, std::to_string(b.mtu));
    number(e, "mtu", b.mtu);
    e.text = label + " MTU " + now_was(e.new_value, e.old_value, initial);
    p.out.push_back(std::move(e));
  }
}

// The events of one side, in their fixed order.
void side_events(std::vector<Event> &out, const Conn *ca, const Conn &cb, const Side &a, const Side &b, bool initial) {
  const SidePair p{out, ca, cb, a, b, initial};
  status_events(p);
  connect_events(p);
  error_events(p);
  server_events(p);
}

// ---- IPv6 parameters ---------------------------------------------------------

enum class PrefixState { kNone, kLive, kExpired };

PrefixState prefix_state(const Ipv6 &v) {
  const auto &d = v.delegated;
  if (!d.is_set) return PrefixState::kNone;
  // Remaining lifetimes: both used up means the prefix may no longer be used.
  return d.lifetime1 == 0 && d.lifetime2 == 0 ? PrefixState::kExpired : PrefixState::kLive;
}
std::string prefix_text(const Ipv6 &v) { return ipv6_prefix(v.delegated.prefix.data(), v.delegated.prefix_len); }

void prefix_fields(Event &e, const Ipv6 &v) {
  text(e, "prefix", prefix_text(v));
  unsigned_number(e, "lifetime1", v.delegated.lifetime1);
  unsigned_number(e, "lifetime2", v.delegated.lifetime2);
  // The same under the names every view gives them (first valid, second preferred).
  unsigned_number(e, "valid", v.delegated.lifetime1);
  unsigned_number(e, "preferred", v.delegated.lifetime2);
}

std::string aftr_text(const Ipv6 &v) {
  std::vector<std::string> parts;
  if (!ipv6_is_zero(v.aftr.data())) parts.push_back(ipv6(v.aftr.data()));
  if (!v.aftr_fqdn.empty()) parts.push_back(v.aftr_fqdn);
  return join(parts, " ");
}

void ipv6_param_events(std::vector<Event> &out, const Conn *ca, const Conn &cb, bool initial) {
  const Ipv6 &b = cb.v6;
  const Ipv6 &a = initial ? b : ca->v6;
  const auto ev = [&](const char *name) { return conn_event(name, ca, cb, Family::kIpv6); };

  const PrefixState pa = initial ? PrefixState::kNone : prefix_state(a), pb = prefix_state(b);
  const bool same_prefix = a.delegated.prefix == b.delegated.prefix && a.delegated.prefix_len == b.delegated.prefix_len;
  const auto prefix_event = [&](const char *name, bool with_old, bool with_new, const std::string &what) {
    Event e = ev(name);
    if (with_old) set_old(e, prefix_text(a));
    if (with_new) {
      set_new(e, prefix_text(b));
      prefix_fields(e, b);
    } else {
      text(e, "prefix", prefix_text(a));
      number(e, "scode", b.delegated.scode);
    }
    e.text = "IPv6 delegated prefix " + what;
    out.push_back(std::move(e));
  };
  if (pb == PrefixState::kNone) {
    if (pa != PrefixState::kNone)
      prefix_event("prefix-cleared", true, false,
                   prefix_text(a) + " cleared, status code " + std::to_string(b.delegated.scode));
  } else {
    if (pa == PrefixState::kNone || (pa == PrefixState::kExpired && pb == PrefixState::kLive && same_prefix))
      prefix_event("prefix-set", false, true,
                   prefix_text(b) + " set, lifetimes " + lifetime(b.delegated.lifetime1) + " / " +
                       lifetime(b.delegated.lifetime2));
    else if (!same_prefix)
      prefix_event("prefix-changed", true, true, "changed from " + prefix_text(a) + " to " + prefix_text(b));
    if (pb == PrefixState::kExpired && (pa != PrefixState::kExpired || !same_prefix))
      prefix_event("prefix-expired", false, true, prefix_text(b) + " expired");
  }

  const bool ds_a = !initial && a.ds_lite_active != 0, ds_b = b.ds_lite_active != 0;
  if (ds_a != ds_b || (initial && ds_b)) {
    Event e = ev(ds_b ? "ds-lite-on" : "ds-lite-off");
    if (!initial) set_old(e, std::to_string(a.ds_lite_active));
    set_new(e, std::to_string(b.ds_lite_active));
    if (ds_b && !aftr_text(b).empty()) text(e, "aftr", aftr_text(b));
    e.text = std::string("DS-Lite ") + (ds_b ? "on" : "off") +
             (ds_b && !aftr_text(b).empty() ? ", AFTR " + printable(aftr_text(b)) : "");
    out.push_back(std::move(e));
  }
  const std::string aftr_a = initial ? "" : aftr_text(a), aftr_b = aftr_text(b);
  if (initial ? !aftr_b.empty() : aftr_a != aftr_b) {
    Event e = ev("aftr");
    set_old(e, aftr_a);
    set_new(e, aftr_b);
    if (!ipv6_is_zero(b.aftr.data())) text(e, "address", ipv6(b.aftr.data()));
    if (!b.aftr_fqdn.empty()) text(e, "aftr_name", b.aftr_fqdn);
    e.text = "DS-Lite AFTR " + now_was(printable(aftr_b), printable(aftr_a), initial);
    out.push_back(std::move(e));
  }
  const auto xlat_set = [](const Ipv6 &v) {
    return !ipv6_is_zero(v.xlat_prefix.data()) || v.xlat_first || v.xlat_second;
  };
  const auto xlat_text = [&](const Ipv6 &v) { return xlat_set(v) ? ipv6(v.xlat_prefix.data()) : std::string(); };
  if (initial ? xlat_set(b)
              : (a.xlat_prefix != b.xlat_prefix || a.xlat_first != b.xlat_first || a.xlat_second != b.xlat_second)) {
    Event e = ev("xlat-prefix");
    if (!initial) set_old(e, xlat_text(a));
    set_new(e, xlat_text(b));
    number(e, "first", b.xlat_first);
    number(e, "second", b.xlat_second);
    e.text = "464XLAT prefix " + now_was(xlat_text(b), initial ? "" : xlat_text(a), initial) + ", values " +
             std::to_string(b.xlat_first) + " " + std::to_string(b.xlat_second);
    out.push_back(std::move(e));
  }
}

void redial_events(std::vector<Event> &out, const Conn *ca, const Conn &cb, bool initial) {
  const auto value = [](const Conn &c) {
    return std::to_string(c.redial_first) + " " + std::to_string(c.redial_second);
  };
  const bool set_b = cb.redial_first || cb.redial_second || cb.redial_report_uptime;
  if (initial ? !set_b
              : (ca->redial_first == cb.redial_first && ca->redial_second == cb.redial_second &&
                 ca->redial_report_uptime == cb.redial_report_uptime))
    return;
  Event e = conn_event("redial", ca, cb, Family::kNone);
  if (!initial) set_old(e, value(*ca));
  set_new(e, value(cb));
  number(e, "first", cb.redial_first);
  number(e, "second", cb.redial_second);
  e.text = "redial information " + now_was(e.new_value, e.old_value, initial);
  out.push_back(std::move(e));
}

// Every value the events of a connection are made of is the same: then
// there is nothing to compare further (the common case of a poll).  The
// values are the event subjects of the field tables (board/schema.h).
bool same_for_events(const Conn &a, const Conn &b) {
  return same_for_events(conn_fields(), a, b) && same_for_events(ipv6_fields(), a.v6, b.v6);
}

void conn_events(std::vector<Event> &out, const Conn *ca, const Conn &cb, bool initial, bool shortcut) {
  if (!initial && shortcut && same_for_events(*ca, cb)) return;
  const Conn &a = initial ? cb : *ca;
  side_events(out, ca, cb, ipv4_side(a), ipv4_side(cb), initial);
  redial_events(out, ca, cb, initial);
  side_events(out, ca, cb, ipv6_side(a), ipv6_side(cb), initial);
  ipv6_param_events(out, ca, cb, initial);
}

// ---- roles ---------------------------------------------------------------------

struct RoleField {
  int Roles::*field;
  const char *name;
};
const RoleField kRoles[] = {{&Roles::voip, "VoIP"},
                            {&Roles::voip1, "VoIP1"},
                            {&Roles::voip2, "VoIP2"},
                            {&Roles::tr069, "TR-069"},
                            {&Roles::tv, "TV"},
                            {&Roles::ntp, "NTP"},
                            {&Roles::ipv4iface, "IPv4"},
                            {&Roles::ipv6iface, "IPv6"},
                            {&Roles::ipseciface, "IPsec"},
                            {&Roles::wireguardiface, "WireGuard"}};

Event role_event(const char *name, const Board &b, int was, int now, bool initial) {
  Event e;
  e.name = name;
  e.conn = conn_at(b, now) ? now : -1;
  if (const Conn *c = conn_at(b, now)) e.subject = c->name;
  if (!initial) set_old(e, std::to_string(was));
  set_new(e, std::to_string(now));
  return e;
}

void role_events(std::vector<Event> &out, const Board &a, const Board &b, bool initial) {
  const int ia = a.roles.active_internet, ib = b.roles.active_internet;
  if (initial || ia != ib) {
    Event e = role_event("internet", b, ia, ib, initial);
    e.text = std::string(e.conn < 0 ? conn_ref(b, ib) + ": " : "") + "active internet connection" +
             (initial ? "" : " (was " + conn_ref(b, ia) + ")");
    out.push_back(std::move(e));
  }
  for (const RoleField &r : kRoles) {
    const int was = a.roles.*r.field, now = b.roles.*r.field;
    if (!initial && was == now) continue;
    Event e = role_event("role", b, was, now, initial);
    text(e, "role", r.name);
    e.text = std::string(e.conn < 0 ? conn_ref(b, now) + ": " : "") + "role " + r.name +
             (initial ? "" : " (was on " + conn_ref(b, was) + ")");
    out.push_back(std::move(e));
  }
}

// ---- the line daemon -----------------------------------------------------------

void daemon_events(std::vector<Event> &out, const Board &a, const Board &b, bool initial) {
  if (b.image) return;  // a saved image: whether its daemon runs is unknown
  const auto ev = [&](const char *name, int32_t was, int32_t now, const std::string &what) {
    Event e;
    e.name = name;
    if (was) set_old(e, std::to_string(was));
    if (now) set_new(e, std::to_string(now));
    if (now || was) number(e, "pid", now ? now : was);
    e.text = "line daemon " + what;
    out.push_back(std::move(e));
  };
  const int32_t pb = b.writer_pid;
  if (initial) {
    if (b.running) ev("daemon-started", 0, pb, "running, pid " + std::to_string(pb));
    else if (pb) ev("daemon-died", pb, 0, "not running, pid " + std::to_string(pb) + " is gone");
    else ev("daemon-stopped", 0, 0, "not running");
    return;
  }
  const int32_t pa = a.writer_pid;
  if (b.running && (!a.running || pa != pb)) {
    if (pa != 0 && pa != pb)
      ev("daemon-restarted", pa, pb, "restarted, pid " + std::to_string(pb) + " (was " + std::to_string(pa) + ")");
    else ev("daemon-started", 0, pb, "started, pid " + std::to_string(pb));
  } else if (!b.running) {
    if (pb == 0) {
      if (pa != 0) ev("daemon-stopped", pa, 0, "stopped (was pid " + std::to_string(pa) + ")");
    } else if (pb != pa) {
      // Stamped and gone between two polls.
      ev("daemon-started", 0, pb, "started, pid " + std::to_string(pb));
      ev("daemon-died", pb, 0, "died, pid " + std::to_string(pb) + " is gone");
    } else if (a.running) {
      ev("daemon-died", pb, 0, "died, pid " + std::to_string(pb) + " is gone");
    }
  }
}

// ---- lines ---------------------------------------------------------------------

std::string pair_text(const uint64_t v[2]) { return std::to_string(v[0]) + " " + std::to_string(v[1]); }

// The max-rate event e (subject set) from the maxima was (null: none) to now.
Event max_rate_event(Event e, const uint64_t *was, const uint64_t now[2]) {
  if (was) set_old(e, pair_text(was));
  set_new(e, pair_text(now));
  unsigned_number(e, "upstream", now[0]);
  unsigned_number(e, "downstream", now[1]);
  // Rates are bytes per second; shown as bit/s like every bandwidth.
  e.text = "maximum rate up " + bandwidth(bits_of(now[0])) + ", down " + bandwidth(bits_of(now[1])) +
           (was ? " (was up " + bandwidth(bits_of(was[0])) + ", down " + bandwidth(bits_of(was[1])) + ")" : "");
  return e;
}

// "UP DOWN" as pair_text writes it.
bool pair_of(const std::string &text, uint64_t v[2]) {
  return sscanf(text.c_str(), "%" SCNu64 " %" SCNu64, &v[0], &v[1]) == 2;
}

void line_events(std::vector<Event> &out, const SyncGroup *ga, const SyncGroup &gb, bool initial) {
  if (initial && !gb.in_use) return;
  const SyncGroup &a = initial ? gb : *ga;
  const auto ev = [&](const char *name) { return line_event(name, ga, gb); };
  const bool in_a = !initial && a.in_use;
  const bool renamed = !initial && a.name != gb.name;
  if (in_a && (!gb.in_use || renamed)) {
    Event e = ev("line-gone");
    e.subject = a.name;
    set_old(e, a.name);
    e.text = "line no longer in use";
    out.push_back(std::move(e));
  }
  if (gb.in_use && (initial || !in_a || renamed)) {
    Event e = ev("line-in-use");
    set_new(e, gb.name);
    e.text = "line in use, mode " + mode_name(gb);
    out.push_back(std::move(e));
  }

  const int sa = a.syncstatus, sb = gb.syncstatus;
  // Initially only a line in sync says so: no sync-lost at boot.
  if (initial ? sb != 0 : sa != sb) {
    const char *name = initial || sa == 0 ? "sync-regained" : sb == 0 ? "sync-lost" : "sync-status";
    Event e = ev(name);
    if (!initial) set_old(e, std::to_string(sa));
    set_new(e, std::to_string(sb));
    number(e, "status", sb);
    if (sb) {
      unsigned_number(e, "upstream", gb.sync_bw[0]);
      unsigned_number(e, "downstream", gb.sync_bw[1]);
    }
    e.text = std::string(sb == 0 ? "sync lost" : "sync") + ", status " + std::to_string(sb) +
             (initial ? "" : " (was " + std::to_string(sa) + ")") +
             (sb ? ", " + bandwidth(gb.sync_bw[0]) + " / " + bandwidth(gb.sync_bw[1]) : "");
    out.push_back(std::move(e));
  }
  if (initial || a.mode != gb.mode) {
    Event e = ev("line-mode");
    if (!initial) set_old(e, mode_name(a));
    set_new(e, mode_name(gb));
    number(e, "mode", gb.mode);
    e.text = "mode " + now_was(e.new_value, e.old_value, initial);
    out.push_back(std::move(e));
  }
  const bool bw_b = gb.sync_bw[0] || gb.sync_bw[1];
  if (initial ? bw_b : (a.sync_bw[0] != gb.sync_bw[0] || a.sync_bw[1] != gb.sync_bw[1])) {
    Event e = ev("sync-bandwidth");
    if (!initial) set_old(e, pair_text(a.sync_bw));
    set_new(e, pair_text(gb.sync_bw));
    unsigned_number(e, "upstream", gb.sync_bw[0]);
    unsigned_number(e, "downstream", gb.sync_bw[1]);
    e.text = "sync bandwidth " + bandwidth(gb.sync_bw[0]) + " / " + bandwidth(gb.sync_bw[1]) +
             (initial ? "" : " (was " + bandwidth(a.sync_bw[0]) + " / " + bandwidth(a.sync_bw[1]) + ")");
    out.push_back(std::move(e));
  }
  const uint64_t max_a[2] = {a.max_us_bps, a.max_ds_bps}, max_b[2] = {gb.max_us_bps, gb.max_ds_bps};
  if (initial ? (max_b[0] || max_b[1]) : (max_a[0] != max_b[0] || max_a[1] != max_b[1]))
    out.push_back(max_rate_event(ev("max-rate"), initial ? nullptr : max_a, max_b));
}

// ---- tables --------------------------------------------------------------------

std::vector<std::string> route_entries(const Board &b) {
  std::vector<std::string> v;
  for (const Route &r : b.routes)
    v.push_back("key " + std::to_string(r.key) + " state " + std::to_string(r.state) + " values " + word_text(r.v[0]) +
                ", " + word_text(r.v[1]) + ", " + word_text(r.v[2]) + ", " + word_text(r.v[3]));
  return v;
}
std::vector<std::string> mc_entries(const Board &b) {
  std::vector<std::string> v;
  const auto add = [&](const char *dir, const std::vector<McEntry> &t) {
    for (const McEntry &e : t)
      v.push_back(std::string(dir) + " key " + std::to_string(e.key) + " group " +
                  ipv4(static_cast<uint32_t>(e.group)) + " value " + std::to_string(e.value));
  };
  add("from-wan", b.mc_from_wan);
  add("to-wan", b.mc_to_wan);
  return v;
}
std::vector<std::string> nqos_entries(const Board &b) {
  std::vector<std::string> v;
  for (const NqosBridge &n : b.nqos)
    v.push_back(n.name1 + " " + n.name2 + " values " + std::to_string(n.v[0]) + " " + std::to_string(n.v[1]) + " " +
                std::to_string(n.v[2]) + " " + std::to_string(n.v[3]));
  return v;
}

// Entries of x that y lacks, counting duplicates, in x's order.
std::vector<std::string> minus(const std::vector<std::string> &x, const std::vector<std::string> &y) {
  std::map<std::string, int> left;
  for (const std::string &s : y) ++left[s];
  std::vector<std::string> out;
  for (const std::string &s : x) {
    auto it = left.find(s);
    if (it != left.end() && it->second > 0) --it->second;
    else out.push_back(s);
  }
  return out;
}

std::string some(const std::vector<std::string> &v) {
  const size_t shown = 8;
  std::vector<std::string> head;
  for (size_t i = 0; i < v.size() && i < shown; ++i) head.push_back("[" + printable(v[i]) + "]");
  std::string s = join(head, " ");
  if (v.size() > shown) s += " and " + std::to_string(v.size() - shown) + " more";
  return s;
}

template <typename T, typename Same>
bool same_table(const std::vector<T> &x, const std::vector<T> &y, Same same) {
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), same);
}
bool same_route(const Route &x, const Route &y) {
  return x.key == y.key && x.state == y.state && std::equal(x.v, x.v + 4, y.v);
}
bool same_mc(const McEntry &x, const McEntry &y) { return x.key == y.key && x.group == y.group && x.value == y.value; }
bool same_nqos(const NqosBridge &x, const NqosBridge &y) {
  return x.name1 == y.name1 && x.name2 == y.name2 && std::equal(x.v, x.v + 4, y.v);
}

void table_event(std::vector<Event> &out, const char *name, const char *label, const std::vector<std::string> &x,
                 const std::vector<std::string> &y, bool initial) {
  const std::vector<std::string> added = initial ? y : minus(y, x),
                                 removed = initial ? std::vector<std::string>() : minus(x, y);
  if (added.empty() && removed.empty()) return;
  Event e;
  e.name = name;
  if (!initial) set_old(e, std::to_string(x.size()));
  set_new(e, std::to_string(y.size()));
  list(e, "added", added);
  list(e, "removed", removed);
  e.text = std::string(label) + ": " + std::to_string(y.size()) + (y.size() == 1 ? " entry" : " entries") +
           (initial ? "" : " (was " + std::to_string(x.size()) + ")") +
           (added.empty() ? "" : ", added " + some(added)) + (removed.empty() ? "" : ", removed " + some(removed));
  out.push_back(std::move(e));
}

std::vector<Event> compare(const Board &a, const Board &b, bool initial, bool shortcut = true) {
  std::vector<Event> out;
  daemon_events(out, a, b, initial);
  role_events(out, a, b, initial);
  for (const Conn &cb : b.conns) {
    if (initial) {
      if (cb.in_use) conn_events(out, nullptr, cb, true, shortcut);
    } else if (const Conn *ca = conn_at(a, cb.nr)) {
      conn_events(out, ca, cb, false, shortcut);
    }
  }
  for (const SyncGroup &gb : b.sgs) {
    const SyncGroup *ga = nullptr;
    for (const SyncGroup &g : a.sgs)
      if (g.nr == gb.nr) ga = &g;
    if (initial) line_events(out, nullptr, gb, true);
    else if (ga) line_events(out, ga, gb, false);
  }
  // Entry texts are made only for a table that changed.
  if (initial || !same_table(a.routes, b.routes, same_route))
    table_event(out, "routes", "routes", route_entries(a), route_entries(b), initial);
  if (initial || !same_table(a.mc_from_wan, b.mc_from_wan, same_mc) || !same_table(a.mc_to_wan, b.mc_to_wan, same_mc))
    table_event(out, "multicast", "multicast memberships", mc_entries(a), mc_entries(b), initial);
  if (initial || !same_table(a.nqos, b.nqos, same_nqos))
    table_event(out, "nqos", "NQoS bridges", nqos_entries(a), nqos_entries(b), initial);
  return out;
}

const char *family_name(Family f) { return f == Family::kIpv4 ? "ipv4" : f == Family::kIpv6 ? "ipv6" : nullptr; }

}  // namespace

std::vector<Event> MaxRateLimit::pass(std::vector<Event> events, int64_t now_ms) {
  std::vector<Event> out;
  for (Event &e : events) {
    if (std::string(e.name) != "max-rate") {
      out.push_back(std::move(e));
      continue;
    }
    Held &h = held_[e.line];
    if (!h.pending && (!h.reported || now_ms - h.last_ms >= window_ms_)) {
      h.reported = true;
      h.last_ms = now_ms;
      out.push_back(std::move(e));
      continue;
    }
    // Held back: the first old values stay, the newest values replace the rest.
    if (!h.pending) {
      h.pending = true;
      h.has_old = e.has_old && pair_of(e.old_value, h.old_pair);
      h.first = e;
    }
    h.first.subject = e.subject;
    pair_of(e.new_value, h.new_pair);
  }
  for (auto &kv : held_) {
    Held &h = kv.second;
    if (!h.pending || now_ms - h.last_ms < window_ms_) continue;
    Event e;
    e.name = h.first.name;
    e.line = h.first.line;
    e.subject = h.first.subject;
    h.pending = false;
    h.last_ms = now_ms;
    // Back where it was: nothing changed in the end.
    if (h.has_old && h.old_pair[0] == h.new_pair[0] && h.old_pair[1] == h.new_pair[1]) continue;
    out.push_back(max_rate_event(e, h.has_old ? h.old_pair : nullptr, h.new_pair));
  }
  return out;
}

ReadScope event_scope() {
  ReadScope s;
  s.globals = false;
  s.details = false;
  return s;
}

std::vector<Event> board_events(const Board &a, const Board &b) { return compare(a, b, false); }
std::vector<Event> initial_events(const Board &b) { return compare(b, b, true); }
std::vector<Event> board_events_in_full(const Board &a, const Board &b) { return compare(a, b, false, false); }

// ---- renderings ------------------------------------------------------------------

std::string event_stamp(int64_t time_ms) {
  const int64_t s = time_ms >= 0 ? time_ms / 1000 : (time_ms - 999) / 1000;
  const int ms = static_cast<int>(time_ms - s * 1000);
  std::string t = utc_time(s);  // "...T12:00:00Z"
  char frac[8];
  snprintf(frac, sizeof frac, ".%03dZ", ms);
  return t.substr(0, t.size() - 1) + frac;
}

std::string event_line(const Event &e, int64_t time_ms) {
  std::string subject;
  if (e.conn >= 0) subject = "connection " + std::to_string(e.conn);
  else if (e.line >= 0) subject = "line " + std::to_string(e.line);
  if (!subject.empty() && !e.subject.empty()) subject += " (" + printable(e.subject) + ")";
  return event_stamp(time_ms) + " " + (subject.empty() ? "" : subject + ": ") + e.text;
}

std::string event_json(const Event &e, int64_t time_ms) {
  using nlohmann::ordered_json;
  const auto opt = [](bool has, const std::string &v) { return has ? ordered_json(v) : ordered_json(nullptr); };
  const char *fam = family_name(e.family);
  ordered_json j;
  j["time"] = event_stamp(time_ms);
  j["seconds"] = static_cast<double>(time_ms) / 1000.0;
  j["event"] = e.name;
  j["conn"] = e.conn >= 0 ? ordered_json(e.conn) : ordered_json(nullptr);
  j["line"] = e.line >= 0 ? ordered_json(e.line) : ordered_json(nullptr);
  j["name"] = e.conn >= 0 || e.line >= 0 ? ordered_json(e.subject) : ordered_json(nullptr);
  j["family"] = fam ? ordered_json(fam) : ordered_json(nullptr);
  j["old"] = opt(e.has_old, e.old_value);
  j["new"] = opt(e.has_new, e.new_value);
  for (const EventField &f : e.fields) {
    if (f.kind == EventField::kNumber) j[f.key] = f.number;
    else if (f.kind == EventField::kText) j[f.key] = f.text;
    else j[f.key] = f.list;
  }
  return json_text(j);
}

std::vector<std::string> event_environment(const Event &e, int64_t time_ms) {
  std::vector<std::string> env;
  const auto put = [&](const std::string &key, const std::string &value) {
    std::string k = "WANBOARD_";
    for (char c : key) k += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    env.push_back(k + "=" + value);
  };
  char secs[32];
  snprintf(secs, sizeof secs, "%lld.%03d", static_cast<long long>(time_ms / 1000), static_cast<int>(time_ms % 1000));
  put("event", e.name);
  put("time", event_stamp(time_ms));
  put("seconds", secs);
  if (e.conn >= 0) put("conn", std::to_string(e.conn));
  if (e.line >= 0) put("line", std::to_string(e.line));
  if (e.conn >= 0 || e.line >= 0) put("name", e.subject);
  if (const char *fam = family_name(e.family)) put("family", fam);
  if (e.has_old) put("old", e.old_value);
  if (e.has_new) put("new", e.new_value);
  for (const EventField &f : e.fields) {
    if (f.kind == EventField::kNumber) put(f.key, std::to_string(f.number));
    else if (f.kind == EventField::kText) put(f.key, f.text);
    else put(f.key, join(f.list, "\n"));
  }
  return env;
}

}  // namespace cli
