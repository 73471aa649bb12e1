// The events of one connection: its IPv4 and IPv6 sides, redials, the
// IPv6 parameters.
#include "events/event_parts.h"

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "board/cells.h"
#include "board/schema.h"

namespace cli {
inline namespace events {
namespace parts {

namespace {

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
      e.text += ", error " + error_line(b.error);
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
    e.text = p.label() + " error " + error_line(b.error);
    p.out.push_back(std::move(e));
  } else if (err_a && !err_b) {
    Event e = p.ev("error-cleared");
    set_old(e, std::to_string(a.error.code));
    e.text = p.label() + " error cleared (was " + error_line(a.error) + ")";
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

}  // namespace

void conn_events(std::vector<Event> &out, const Conn *ca, const Conn &cb, bool initial, bool shortcut) {
  if (!initial && shortcut && same_for_events(*ca, cb)) return;
  const Conn &a = initial ? cb : *ca;
  side_events(out, ca, cb, ipv4_side(a), ipv4_side(cb), initial);
  redial_events(out, ca, cb, initial);
  side_events(out, ca, cb, ipv6_side(a), ipv6_side(cb), initial);
  ipv6_param_events(out, ca, cb, initial);
}

}  // namespace parts
}  // namespace events
}  // namespace cli
