// The events of a change of the board: two snapshots compared, field by
// field, into the events of what differs.
#include "events/events.h"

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
#include "board/roles.h"
#include "board/schema.h"
#include "events/event_parts.h"

namespace cli {
inline namespace events {

using namespace parts;

namespace {

// ---- roles ---------------------------------------------------------------------

Event role_event(const char *name, const Board &b, int was, int now, bool initial) {
  Event e;
  e.name = name;
  // A role may name no connection of the board, for instance a negative number. Then conn stays -1
  // and the subject unset, and the callers put conn_ref in front of the text instead.
  e.conn = conn_at(b, now) ? now : -1;
  if (const Conn *c = conn_at(b, now)) e.subject = c->name;
  if (!initial) set_old(e, std::to_string(was));
  set_new(e, std::to_string(now));
  return e;
}

void role_events(std::vector<Event> &out, const Board &a, const Board &b, bool initial) {
  // Both holders are named from the new board b, so the "was" part shows the old holder under its
  // present name. When ib is no connection of b, the text itself names the number, as in
  // "connection 7: active internet connection".
  const int ia = a.roles.active_internet, ib = b.roles.active_internet;
  if (initial || ia != ib) {
    Event e = role_event("internet", b, ia, ib, initial);
    e.text = std::string(e.conn < 0 ? conn_ref(b, ib) + ": " : "") + "active internet connection" +
             (initial ? "" : " (was " + conn_ref(b, ia) + ")");
    out.push_back(std::move(e));
  }
  for (size_t k = 0; k < kRoleCount; ++k) {
    const Role &r = kRoleTable[k];
    if (r.member == &Roles::active_internet) continue;  // its own event, above
    const int was = a.roles.*r.member, now = b.roles.*r.member;
    // Initially each role of the table is reported, also one no connection holds; later only a
    // role that moved.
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
    // A pid of 0 stands for no pid: it sets neither value. The pid field takes the new pid and
    // falls back to the old one, so a stop still tells which process it was.
    if (was) set_old(e, std::to_string(was));
    if (now) set_new(e, std::to_string(now));
    if (now || was) number(e, "pid", now ? now : was);
    e.text = "line daemon " + what;
    out.push_back(std::move(e));
  };
  const int32_t pb = b.writer_pid;
  if (initial) {
    // At the first look exactly one of three states is reported: running, a pid left behind
    // without its process, or no pid at all.
    if (b.running) ev("daemon-started", 0, pb, "running, pid " + std::to_string(pb));
    else if (pb) ev("daemon-died", pb, 0, "not running, pid " + std::to_string(pb) + " is gone");
    else ev("daemon-stopped", 0, 0, "not running");
    return;
  }
  const int32_t pa = a.writer_pid;
  // The old pid decides the name. From pid 100 to a running 200 is a restart, even if 100 was
  // already seen dead; from 0 to 200, or from a dead 100 to a running 100, is a start.
  if (b.running && (!a.running || pa != pb)) {
    if (pa != 0 && pa != pb)
      ev("daemon-restarted", pa, pb, "restarted, pid " + std::to_string(pb) + " (was " + std::to_string(pa) + ")");
    else ev("daemon-started", 0, pb, "started, pid " + std::to_string(pb));
  } else if (!b.running) {
    // The pid was withdrawn, which counts as a stop and not a death. The test of pa reports it
    // once, not again at every later poll with both pids 0.
    if (pb == 0) {
      if (pa != 0) ev("daemon-stopped", pa, 0, "stopped (was pid " + std::to_string(pa) + ")");
    } else if (pb != pa) {
      // Stamped and gone between two polls.
      ev("daemon-started", 0, pb, "started, pid " + std::to_string(pb));
      ev("daemon-died", pb, 0, "died, pid " + std::to_string(pb) + " is gone");
    } else if (a.running) {
      // The pid stayed but its process went. Requiring a.running keeps a daemon that was already
      // dead from being reported again.
      ev("daemon-died", pb, 0, "died, pid " + std::to_string(pb) + " is gone");
    }
  }
}

// ---- lines ---------------------------------------------------------------------

void line_events(std::vector<Event> &out, const Line *la, const Line &lb, bool initial) {
  if (initial && !lb.in_use) return;
  // Initially la is null, so a refers to lb itself and the reads below stay valid. Otherwise la
  // must not be null. As a then equals lb, each test below needs its own branch for initial.
  const Line &a = initial ? lb : *la;
  const auto ev = [&](const char *name) { return line_event(name, la, lb); };
  const bool in_a = !initial && a.in_use;
  const bool renamed = !initial && a.name != lb.name;
  // A rename in use is told as two events, the old name gone and then the new one in use. A name
  // that changes while the line comes into use gives only the second.
  if (in_a && (!lb.in_use || renamed)) {
    Event e = ev("line-gone");
    // line_event prefers the new name; the line that is gone must carry its old one.
    e.subject = a.name;
    set_old(e, a.name);
    e.text = "line no longer in use";
    out.push_back(std::move(e));
  }
  if (lb.in_use && (initial || !in_a || renamed)) {
    Event e = ev("line-in-use");
    set_new(e, lb.name);
    e.text = "line in use, mode " + mode_name(lb);
    out.push_back(std::move(e));
  }

  const int sa = a.syncstatus, sb = lb.syncstatus;
  // Initially only a line in sync says so: no sync-lost at boot.
  if (initial ? sb != 0 : sa != sb) {
    // Zero means no sync. So 0 to 5 is sync-regained, 5 to 0 is sync-lost, and 5 to 3, in sync on
    // both sides, is sync-status. The initial report, made only for a nonzero status, uses
    // sync-regained too.
    const char *name = initial || sa == 0 ? "sync-regained" : sb == 0 ? "sync-lost" : "sync-status";
    Event e = ev(name);
    if (!initial) set_old(e, std::to_string(sa));
    set_new(e, std::to_string(sb));
    number(e, "status", sb);
    // The rates are added only while in sync, in the order upstream, downstream that sync_bw has
    // throughout.
    if (sb) {
      unsigned_number(e, "upstream", lb.sync_bw[0]);
      unsigned_number(e, "downstream", lb.sync_bw[1]);
    }
    e.text = std::string(sb == 0 ? "sync lost" : "sync") + ", status " + std::to_string(sb) +
             (initial ? "" : " (was " + std::to_string(sa) + ")") +
             (sb ? ", " + bandwidth(lb.sync_bw[0]) + " / " + bandwidth(lb.sync_bw[1]) : "");
    out.push_back(std::move(e));
  }
  if (initial || a.mode != lb.mode) {
    Event e = ev("line-mode");
    if (!initial) set_old(e, mode_name(a));
    set_new(e, mode_name(lb));
    number(e, "mode", lb.mode);
    e.text = "mode " + now_was(e.new_value, e.old_value, initial);
    out.push_back(std::move(e));
  }
  const bool bw_b = lb.sync_bw[0] || lb.sync_bw[1];
  // A change in either direction reports both rates. Initially one nonzero rate is enough.
  if (initial ? bw_b : (a.sync_bw[0] != lb.sync_bw[0] || a.sync_bw[1] != lb.sync_bw[1])) {
    Event e = ev("sync-bandwidth");
    if (!initial) set_old(e, pair_text(a.sync_bw));
    set_new(e, pair_text(lb.sync_bw));
    unsigned_number(e, "upstream", lb.sync_bw[0]);
    unsigned_number(e, "downstream", lb.sync_bw[1]);
    e.text = "sync bandwidth " + bandwidth(lb.sync_bw[0]) + " / " + bandwidth(lb.sync_bw[1]) +
             (initial ? "" : " (was " + bandwidth(a.sync_bw[0]) + " / " + bandwidth(a.sync_bw[1]) + ")");
    out.push_back(std::move(e));
  }
  // Gathered as upstream, downstream pairs, the form max_rate_event takes; a null old pair tells
  // it there is no earlier value.
  const uint64_t max_a[2] = {a.max_us_bps, a.max_ds_bps}, max_b[2] = {lb.max_us_bps, lb.max_ds_bps};
  if (initial ? (max_b[0] || max_b[1]) : (max_a[0] != max_b[0] || max_a[1] != max_b[1]))
    out.push_back(max_rate_event(ev("max-rate"), initial ? nullptr : max_a, max_b));
}

// ---- tables --------------------------------------------------------------------

std::vector<std::string> route_entries(const Board &b) {
  // These texts are the identity of an entry when added and removed ones are sought. They must
  // hold every field same_route compares: a change in a field left out would give equal texts and
  // no event. The same goes for the other two tables.
  std::vector<std::string> v;
  for (const Route &r : b.routes)
    v.push_back("key " + std::to_string(r.key) + " state " + std::to_string(r.state) + " values " + word_text(r.v[0]) +
                ", " + word_text(r.v[1]) + ", " + word_text(r.v[2]) + ", " + word_text(r.v[3]));
  return v;
}
std::vector<std::string> mc_entries(const Board &b) {
  std::vector<std::string> v;
  // Both directions go into one list; the leading word keeps equal memberships of the two tables
  // apart.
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
std::vector<std::string> entries_not_in(const std::vector<std::string> &x, const std::vector<std::string> &y) {
  // Each entry of y can cancel one equal entry of x. With x = A, A, B and y = A, the first A uses
  // up the count of 1, and the second A and B are returned.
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

std::string first_entries(const std::vector<std::string> &v) {
  // Limits the sentence only, the event's list fields stay complete. Of 11 entries, 8 are written
  // in brackets, followed by "and 3 more".
  const size_t shown = 8;
  std::vector<std::string> head;
  for (size_t i = 0; i < v.size() && i < shown; ++i) head.push_back("[" + printable(v[i]) + "]");
  std::string s = join(head, " ");
  if (v.size() > shown) s += " and " + std::to_string(v.size() - shown) + " more";
  return s;
}

// The sizes are compared first because std::equal with three iterators would read past the end of
// a shorter y. Order counts here, so a merely reordered table is taken as changed; table_event
// then finds nothing added or removed and stays silent.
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
  // Initially the whole table counts as added. Later an entry with one changed value appears
  // twice, its old text as removed and its new text as added, while the size may stay the same.
  const std::vector<std::string> added = initial ? y : entries_not_in(y, x),
                                 removed = initial ? std::vector<std::string>() : entries_not_in(x, y);
  if (added.empty() && removed.empty()) return;
  Event e;
  e.name = name;
  if (!initial) set_old(e, std::to_string(x.size()));
  set_new(e, std::to_string(y.size()));
  list(e, "added", added);
  list(e, "removed", removed);
  e.text = std::string(label) + ": " + std::to_string(y.size()) + (y.size() == 1 ? " entry" : " entries") +
           (initial ? "" : " (was " + std::to_string(x.size()) + ")") +
           (added.empty() ? "" : ", added " + first_entries(added)) +
           (removed.empty() ? "" : ", removed " + first_entries(removed));
  out.push_back(std::move(e));
}

// Events come in a fixed order: daemon, roles, connections, lines, tables. Initially a and b are
// the same board, so the flag, not a difference, makes the events. The shortcut concerns only
// connections.
std::vector<Event> compare(const Board &a, const Board &b, bool initial, bool shortcut = true) {
  std::vector<Event> out;
  daemon_events(out, a, b, initial);
  role_events(out, a, b, initial);
  for (const Conn &cb : b.conns) {
    if (initial) {
      // Only connections in use are reported at first. Later, one without a counterpart in a is
      // passed over, since conn_events reads through ca.
      if (cb.in_use) conn_events(out, nullptr, cb, true, shortcut);
    } else if (const Conn *ca = conn_at(a, cb.nr)) {
      conn_events(out, ca, cb, false, shortcut);
    }
  }
  for (const Line &lb : b.lines) {
    const Line *la = nullptr;
    // Lines are paired by their number, not by their position in the list.
    for (const Line &line : a.lines)
      if (line.nr == lb.nr) la = &line;
    if (initial) line_events(out, nullptr, lb, true);
    else if (la) line_events(out, la, lb, false);
  }
  // Entry texts are made only for a table that changed.
  if (initial || !same_table(a.routes, b.routes, same_route))
    table_event(out, "routes", "routes", route_entries(a), route_entries(b), initial);
  // The two multicast tables share one event, so a change in either lists both.
  if (initial || !same_table(a.mc_from_wan, b.mc_from_wan, same_mc) || !same_table(a.mc_to_wan, b.mc_to_wan, same_mc))
    table_event(out, "multicast", "multicast memberships", mc_entries(a), mc_entries(b), initial);
  if (initial || !same_table(a.nqos, b.nqos, same_nqos))
    table_event(out, "nqos", "NQoS bridges", nqos_entries(a), nqos_entries(b), initial);
  return out;
}

}  // namespace

std::vector<Event> board_events(const Board &a, const Board &b) { return compare(a, b, false); }
// Passing b twice gives the helpers a valid old board although none exists.
std::vector<Event> initial_events(const Board &b) { return compare(b, b, true); }
// Compares each connection value by value even when the shortcut would find it unchanged.
std::vector<Event> board_events_in_full(const Board &a, const Board &b) { return compare(a, b, false, false); }

}  // namespace events
}  // namespace cli
