// The board's globals and its tables (schema.h).
#include <algorithm>

#include "board/schema_parts.h"

namespace cli {
inline namespace board {

namespace {

using namespace schema;
using namespace check;

// ---- globals -------------------------------------------------------------------

Value roles_value(const Board &b) {
  const Roles &r = b.roles;
  // The active internet connection also has a line of its own further down
  // ("internet/active_connection"). Both read b.roles.active_internet, so the two places cannot
  // disagree within one board.
  return {{"voip", r.voip},
          {"voip1", r.voip1},
          {"voip2", r.voip2},
          {"tr069", r.tr069},
          {"tv", r.tv},
          {"ntp", r.ntp},
          {"ipv4iface", r.ipv4iface},
          {"ipv6iface", r.ipv6iface},
          {"ipseciface", r.ipseciface},
          {"wireguardiface", r.wireguardiface},
          {"active_internet_connection", r.active_internet}};
}

void read_pppoefw(Board &b, int, bool) {
  wanboard_get_pppoefw_config(&b.pppoefw_word1, &b.pppoefw_word2, &b.pppoefw_half1, &b.pppoefw_half2);
}
Value pppoefw_value(const Board &b) {
  return {
      {"word1", b.pppoefw_word1}, {"word2", b.pppoefw_word2}, {"half1", b.pppoefw_half1}, {"half2", b.pppoefw_half2}};
}
// {word1, word2, half1, half2}, or the list of the four.
LibCall set_pppoefw(CheckedObject &o, const char *key, int) {
  Checker &checker = o.checker();
  const std::string p = o.path_of(key);
  const json &v = o.required(key);
  int32_t w[2];
  int16_t h[2];
  if (v.is_array()) {
    array(checker, v, p, 4, 4, "the PPPoE forwarding words and halves");
    w[0] = int32(checker, v[0], p + "/0"), w[1] = int32(checker, v[1], p + "/1");
    h[0] = int16(checker, v[2], p + "/2"), h[1] = int16(checker, v[3], p + "/3");
  } else {
    CheckedObject c(checker, v, p, "the PPPoE forwarding configuration");
    w[0] = int32(checker, c.required("word1"), c.path_of("word1")),
    w[1] = int32(checker, c.required("word2"), c.path_of("word2"));
    h[0] = int16(checker, c.required("half1"), c.path_of("half1")),
    h[1] = int16(checker, c.required("half2"), c.path_of("half2"));
    c.done();
  }
  return [=] { wanboard_set_pppoefw_config(w[0], w[1], h[0], h[1]); };
}

void read_ipbridge(Board &b, int, bool) {
  b.ipbridge_ifname = text_of(
      [&](char *buf, unsigned s) {
        wanboard_get_ipbridge_config(buf, s, &b.ipbridge_word, &b.ipbridge_half1, &b.ipbridge_half2);
        return 0;
      },
      16);
}
Value ipbridge_value(const Board &b) {
  return {{"ifname", b.ipbridge_ifname},
          {"word", b.ipbridge_word},
          {"half1", b.ipbridge_half1},
          {"half2", b.ipbridge_half2}};
}
LibCall set_ipbridge(CheckedObject &o, const char *key, int) {
  Checker &checker = o.checker();
  CheckedObject b(checker, o.required(key), o.path_of(key), "the IP bridge");
  std::string ifname;
  int32_t w = 0;
  int16_t h1 = 0, h2 = 0;
  if (const json *x = b.optional("ifname")) ifname = text(checker, *x, b.path_of("ifname"), 15);
  if (const json *x = b.optional("word")) w = int32(checker, *x, b.path_of("word"));
  if (const json *x = b.optional("half1")) h1 = int16(checker, *x, b.path_of("half1"));
  if (const json *x = b.optional("half2")) h2 = int16(checker, *x, b.path_of("half2"));
  b.done();
  return [=] { wanboard_set_ipbridge_config(ifname.c_str(), w, h1, h2); };
}

void read_iptv(Board &b, int, bool) {
  // The return value says whether something is selected, and the three details come back through
  // the pointers, so all four members belong to this one read.
  b.iptv.selected = wanboard_get_iptv(&b.iptv.key, &b.iptv.group, &b.iptv.value) != 0;
}
Value iptv_value(const Board &b) {
  // The group is given twice, as the signed number the library uses and as IPv4 text. The cast
  // keeps the 32 bits: 0xE0000001 is -536870911 as an int32_t and turns back into the unsigned
  // address.
  return {{"selected", b.iptv.selected},
          {"connection", b.iptv.key},
          {"group", b.iptv.group},
          {"group_ipv4", ipv4(static_cast<uint32_t>(b.iptv.group))},
          {"value", b.iptv.value}};
}

// A global the library derives (from the connections, the roles, the
// multicast tables), shown on a line of its own.
Field<Board> derived(const char *key, const char *label, void (*read)(Board &, int, bool),
                     Value (*value)(const Board &)) {
  return Field<Board>::of(key, Kind::kDerived).labelled(label).reading(read).valued(value);
}

// The line daemon: running, not running (with when it was last seen, if
// the board tells) or unknown (a saved image).
Value daemon_value(const Board &b) {
  return {{"state", daemon_state(b)},
          {"running", b.image ? Value(nullptr) : Value(b.running)},
          {"pid", b.running ? Value(b.writer_pid) : Value(nullptr)},
          {"last_seen_time", b.last_seen ? Value(b.last_seen) : Value(nullptr)},
          {"last_seen_time_utc", b.last_seen ? Value(utc_time(b.last_seen)) : Value(nullptr)}};
}
void show_daemon(ShowLines &out, const Board &b, const char *label) { out.emplace_back(label, daemon_text(b)); }

// The region as read: a saved image keeps its device's clock, told against
// its newest stamp.
Value region_value(const Board &b) {
  return {{"image", b.image}, {"newest_stamp_uptime", b.image ? Value(b.clock.newest) : Value(nullptr)}};
}
void show_region(ShowLines &out, const Board &b, const char *label) {
  out.emplace_back(
      label, b.image ? "yes; its times are device uptimes, the newest " + duration(b.clock.newest) : std::string("no"));
}

// Online (the daemon runs and the active internet connection has a family
// connected) or not; null for a saved image, where it is not known.
Value online_value(const Board &b) { return b.image ? Value(nullptr) : Value(b.internet_online); }
void read_online(Board &b, int, bool) {
  const Lead &l = b.lead;
  b.internet_online =
      b.running && (l.v4.status == WANBOARD_CONNSTATUS_CONNECTED || l.v6.status == WANBOARD_CONNSTATUS_CONNECTED);
}

// Usable as the library has it, said with what it takes.
void show_usable(ShowLines &out, const Board &b, const char *label) {
  out.emplace_back(label, b.internet_usable ? "yes (online, or a connection that dials on demand)" : "no");
}

#define M(member) &Board::member
const Field<Board> kBoardFields[] = {
    Field<Board>::of("daemon", Kind::kDerived)
        .labelled("line daemon")
        .flagged(kMembersSpread)
        .valued(daemon_value)
        .showing(show_daemon),
    Field<Board>::of("region", Kind::kDerived)
        .labelled("saved image")
        .flagged(kMembersSpread)
        .valued(region_value)
        .showing(show_region),
    derived("internet/online", "internet online", read_online, online_value),
    derived(
        "internet/usable", "internet usable",
        [](Board &b, int, bool) { b.internet_usable = wanboard_internet_usable() != 0; },
        member_value<M(internet_usable)>)
        .showing(show_usable),
    derived("internet/active_connection", "active internet connection", nullptr,
            [](const Board &b) { return Value(b.roles.active_internet); }),
    derived(
        "internet/dualstack", "dual stack",
        [](Board &b, int, bool) { b.dualstack = wanboard_is_dualstack_mode() != 0; }, member_value<M(dualstack)>),
    // The roles are read with every board (board.cpp) and set by the
    // connection that plays them (the conn action's roles).
    derived("roles", "roles", nullptr, roles_value),
    number<M(primary_line), wanboard_get_primary_syncgroup, wanboard_set_primary_syncgroup, 0,
           WANBOARD_SYNC_GROUPS - 1>("primary_syncgroup", nullptr, "primary sync group", 0),
    number<M(carrier_targetarch), wanboard_get_carrier_targetarch, wanboard_set_carrier_targetarch>(
        "carrier_targetarch", nullptr, "carrier target architecture", 0),
    number<M(token), wanboard_get_token, wanboard_set_token>("token", nullptr, "token", 0),
    number<M(voip_backup_state), wanboard_get_voip_backup_state, wanboard_set_voip_backup_state>(
        "voip_backup_state", nullptr, "VoIP backup state", 0),
    derived(
        "voip_encaplen", "VoIP encapsulation length",
        [](Board &b, int, bool) { b.voip_encaplen = wanboard_get_voip_encaplen(); }, member_value<M(voip_encaplen)>),
    text_field<M(wandmanager_name), wanboard_get_wandmanager_name, wanboard_set_wandmanager_name, 128>(
        "wandmanager/name", "wandmanager_name", "WAN manager", 0),
    text_field<M(wandmanager_stateinfo), wanboard_get_wandmanager_stateinfo, wanboard_set_wandmanager_stateinfo, 128>(
        "wandmanager/stateinfo", "wandmanager_stateinfo", "WAN manager state", 0),
    text_field<M(active_provider), wanboard_get_active_provider, wanboard_set_active_provider, 128>(
        "active_provider", nullptr, "active provider", 0),
    number<M(pppoefw_active), wanboard_get_pppoefw_active, wanboard_set_pppoefw_active>(
        "pppoefw/active", "pppoefw_active", "PPPoE forwarding", 0),
    Field<Board>::of("pppoefw/config", Kind::kObject)
        .aliased("pppoefw_config")
        .labelled("PPPoE forwarding configuration")
        .reading(read_pppoefw)
        .valued(pppoefw_value)
        .setting(set_pppoefw),
    Field<Board>::of("ipbridge_config", Kind::kObject)
        .aliased("ipbridge")
        .sized(15)
        .labelled("IP bridge")
        .reading(read_ipbridge)
        .valued(ipbridge_value)
        .setting(set_ipbridge),
    number<M(hybrid_backup_active), wanboard_get_hybrid_advanced_failure_backup_active,
           wanboard_set_hybrid_advanced_failure_backup_active>("hybrid/advanced_failure_backup_active",
                                                               "hybrid_backup_active", "hybrid backup active", 0),
    number<M(hybrid_enabled), wanboard_get_hybrid_enabled, wanboard_set_hybrid_enabled>(
        "hybrid/enabled", "hybrid_enabled", "hybrid enabled", 0),
    number<M(hybrid_fallback_mode), wanboard_get_hybrid_fallback_mode, wanboard_set_hybrid_fallback_mode>(
        "hybrid/fallback_mode", "hybrid_fallback_mode", "hybrid fallback mode", 0),
    derived("iptv", "IPTV", read_iptv, iptv_value),
};
#undef M

// ---- tables --------------------------------------------------------------------

int route_cb(int key, int state, int32_t v1, int32_t v2, int32_t v3, int32_t v4, void *user) {
  // The four values keep the order in which wanboard_add_route takes them, so a route that was
  // read can be added again unchanged.
  Route r;
  r.key = key;
  r.state = state;
  r.v[0] = v1, r.v[1] = v2, r.v[2] = v3, r.v[3] = v4;
  // Slots of a table that has never been cleared read as used and all
  // zero; they hold nothing and are left out.
  if (r.key != 0 || r.state != 0 || v1 || v2 || v3 || v4) static_cast<std::vector<Route> *>(user)->push_back(r);
  // A slot that was left out returns 0 as well, so the walk gets the same answer for it as for a
  // route that was kept.
  return 0;
}

// A walk with a negative key visits every slot, free ones included, so the
// slot number is the position of the call.  Free slots, and slots that were
// never cleared (used and all zero), hold nothing and are left out as the
// walk goes.
struct McWalk {
  std::vector<McEntry> &entries;
  int slot = 0;
};

int mc_cb(int key, int32_t group, int32_t value, void *user) {
  auto *walk = static_cast<McWalk *>(user);
  const int slot = walk->slot++;
  if (key >= 0 && (key != 0 || group != 0 || value != 0)) {
    McEntry e;
    e.slot = slot;
    e.key = key;
    e.group = group;
    e.value = value;
    walk->entries.push_back(e);
  }
  return 0;
}

void read_memberships(int (*walk)(int, wanboard_mc_cb, void *), std::vector<McEntry> &entries) {
  entries.clear();
  McWalk w{entries};
  walk(-1, mc_cb, &w);
}

int nqos_cb(const char *name1, const char *name2, int v1, int v2, int v3, int v4, void *user) {
  NqosBridge b;
  // The limit of 128 includes the terminator, matching the 127 characters set_nqos accepts.
  b.name1 = text_from(name1, 128);
  b.name2 = text_from(name2, 128);
  b.v[0] = v1, b.v[1] = v2, b.v[2] = v3, b.v[3] = v4;
  static_cast<std::vector<NqosBridge> *>(user)->push_back(b);
  return 0;
}

void routes_json(JsonWriter &w, const Board &b) {
  w.begin_array();
  for (const Route &rt : b.routes) {
    w.begin_object();
    w.key("key");
    w.number(rt.key);
    w.key("state");
    w.number(rt.state);
    w.key("values");
    w.begin_array();
    for (const int32_t v : rt.v) w.number(v);
    w.end_array();
    // The text form the scenario format may write them in.
    w.key("values_ipv4");
    w.begin_array();
    for (const int32_t v : rt.v) w.text(ipv4(static_cast<uint32_t>(v)));
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

void memberships_json(JsonWriter &w, const std::vector<McEntry> &v) {
  w.begin_array();
  for (const McEntry &e : v) {
    w.begin_object();
    w.key("group");
    w.number(e.group);
    w.key("group_ipv4");
    w.text(ipv4(static_cast<uint32_t>(e.group)));
    w.key("key");
    w.number(e.key);
    w.key("slot");
    w.number(e.slot);
    w.key("value");
    w.number(e.value);
    w.end_object();
  }
  w.end_array();
}
void from_wan_json(JsonWriter &w, const Board &b) { memberships_json(w, b.mc_from_wan); }
void to_wan_json(JsonWriter &w, const Board &b) { memberships_json(w, b.mc_to_wan); }

void read_log(Board &b, int, bool) {
  // The walks and this read append to the board's lists without clearing them, so they need a
  // fresh board; a second read into the same one would list everything twice.
  const int len = wanboard_get_mc_log_len();
  // Bounded by the reported length and by the capacity, whichever is smaller. The entry with age i
  // ends up at index i.
  for (int age = 0; age < len && age < WANBOARD_MC_LOG_ENTRIES; ++age) {
    // Zeroed first, so bytes that the library does not fill in read as 0.
    std::array<uint8_t, WANBOARD_MC_LOG_ENTRY_SIZE> e{};
    wanboard_get_mc_log_entry(e.data(), age);
    b.mc_log.push_back(e);
  }
}

Value log_value(const Board &b) {
  Value out = Value::array();
  for (const auto &e : b.mc_log) out.push_back(hex(e.data(), e.size()));
  return out;
}

Value nqos_value(const Board &b) {
  Value out = Value::array();
  for (const NqosBridge &n : b.nqos)
    out.push_back({{"name1", n.name1}, {"name2", n.name2}, {"values", {n.v[0], n.v[1], n.v[2], n.v[3]}}});
  return out;
}

// The entries of the list under key (at most max), each an object checked
// by parse(entry object, its index) for unknown fields.
template <typename Entry, typename Parse>
std::vector<Entry> entries(CheckedObject &o, const char *key, size_t max, const char *what, const char *one,
                           Parse parse) {
  const std::string p = o.path_of(key);
  const json &v = array(o.checker(), o.required(key), p, 0, max, what);
  std::vector<Entry> list;
  for (size_t i = 0; i < v.size(); ++i) {
    CheckedObject e(o.checker(), v[i], p + "/" + std::to_string(i), one);
    list.push_back(parse(e, list));
    e.done();
  }
  return list;
}

// The route table, whole: cleared, then each route added in order and
// its state set (the table sets states per key).
LibCall set_routes(CheckedObject &o, const char *key, int) {
  const auto list = entries<Route>(
      o, key, WANBOARD_ROUTES, "the routes", "a route", [](CheckedObject &r, const std::vector<Route> &before) {
        Checker &checker = r.checker();
        Route e;
        e.key = static_cast<int>(integer(checker, r.required("key"), r.path_of("key"), 0, kI32Max));
        const json &vals = array(checker, r.required("values"), r.path_of("values"), 4, 4, "the four route values");
        for (int k = 0; k < 4; ++k) e.v[k] = word(checker, vals[k], r.path_of("values") + "/" + std::to_string(k));
        if (const json *s = r.optional("state")) e.state = int32(checker, *s, r.path_of("state"));
        for (const Route &x : before)
          if (std::equal(x.v, x.v + 4, e.v))
            checker.fail(r.path_of("values"), "the same four values twice: the table keeps one route per values");
        return e;
      });
  return [list] {
    wanboard_clear_routes(-1, -1);
    for (const Route &r : list) wanboard_add_route(r.key, r.v[0], r.v[1], r.v[2], r.v[3]);
    for (const Route &r : list)
      if (r.state != 0) wanboard_setstate_routes(r.key, r.state);
  };
}
Value routes_scenario(const Board &b) {
  Value out = Value::array();
  for (const Route &r : b.routes)
    out.push_back({{"key", r.key}, {"values", {r.v[0], r.v[1], r.v[2], r.v[3]}}, {"state", r.state}});
  return out;
}

// One multicast table, whole: emptied and filled in order.
template <bool From>
LibCall set_memberships(CheckedObject &o, const char *key, int) {
  using Entry = std::array<int32_t, 3>;
  const auto list = entries<Entry>(
      o, key, WANBOARD_MC_ENTRIES, "the memberships", "a membership", [](CheckedObject &m, const std::vector<Entry> &) {
        Checker &checker = m.checker();
        Entry e{static_cast<int32_t>(integer(checker, m.required("key"), m.path_of("key"), 0, kI32Max)),
                word(checker, m.required("group"), m.path_of("group")), 0};
        if (const json *x = m.optional("value")) e[2] = int32(checker, *x, m.path_of("value"));
        return e;
      });
  return [list] {
    (From ? wanboard_clear_mc_from_wan : wanboard_clear_mc_to_wan)(-1);
    for (const auto &m : list) (From ? wanboard_add_mc_from_wan : wanboard_add_mc_to_wan)(m[0], m[1], m[2]);
  };
}
Value memberships_scenario(const std::vector<McEntry> &v) {
  Value out = Value::array();
  for (const McEntry &e : v)
    out.push_back({{"key", e.key}, {"group", ipv4(static_cast<uint32_t>(e.group))}, {"value", e.value}});
  return out;
}

// The NQoS bridges, whole: cleared, then added in order.
LibCall set_nqos(CheckedObject &o, const char *key, int) {
  const auto list = entries<NqosBridge>(
      o, key, WANBOARD_NQOS_BRIDGES, "the NQoS bridges", "a bridge",
      [](CheckedObject &b, const std::vector<NqosBridge> &) {
        Checker &checker = b.checker();
        NqosBridge e;
        e.name1 = text(checker, b.required("name1"), b.path_of("name1"), 127);
        e.name2 = text(checker, b.required("name2"), b.path_of("name2"), 127);
        std::fill(e.v, e.v + 4, -1);
        if (const json *x = b.optional("values")) {
          array(checker, *x, b.path_of("values"), 4, 4, "the four bridge values");
          for (int k = 0; k < 4; ++k)
            e.v[k] =
                static_cast<int>(integer(checker, (*x)[k], b.path_of("values") + "/" + std::to_string(k), -1, kI32Max));
        }
        return e;
      });
  return [list] {
    wanboard_clear_nqosbridges();
    for (const NqosBridge &b : list)
      wanboard_add_nqosbridge(b.name1.c_str(), b.name2.c_str(), b.v[0], b.v[1], b.v[2], b.v[3]);
  };
}
Value nqos_scenario(const Board &b) {
  Value out = Value::array();
  for (const NqosBridge &n : b.nqos)
    out.push_back({{"name1", n.name1}, {"name2", n.name2}, {"values", {n.v[0], n.v[1], n.v[2], n.v[3]}}});
  return out;
}

// A table, set whole by its action (routes, multicast, nqos; the log has
// its entries appended by mc_log and no setter).  The tables' views are
// their own (show routes, mcast, log, nqos): no show lines here.
Field<Board> table(const char *key, const char *alias, Kind kind, void (*read)(Board &, int, bool),
                   Value (*value)(const Board &), Value (*scenario)(const Board &),
                   LibCall (*set)(CheckedObject &, const char *, int)) {
  return Field<Board>::of(key, kind)
      .aliased(alias)
      .flagged(kEventSubject)
      .reading(read)
      .valued(value)
      .recording(scenario)
      .setting(set);
}
// One whose JSON is written by Json, its value what Json writes.
template <void (*Json)(JsonWriter &, const Board &)>
Field<Board> written_table(const char *key, const char *alias, Kind kind, void (*read)(Board &, int, bool),
                           Value (*scenario)(const Board &), LibCall (*set)(CheckedObject &, const char *, int)) {
  return table(key, alias, kind, read, nullptr, scenario, set).written<Json>();
}

// In the order of the actions: routes, multicast (its two tables in the
// document's "multicast", under their own names in the action before),
// nqos, the log.
const Field<Board> kTableFields[] = {
    written_table<routes_json>(
        "routes", nullptr, Kind::kRoutes, [](Board &b, int, bool) { wanboard_walk_routes(-1, route_cb, &b.routes); },
        routes_scenario, set_routes),
    written_table<from_wan_json>(
        "multicast/from_wan", "from_wan", Kind::kMemberships,
        [](Board &b, int, bool) { read_memberships(wanboard_walk_mc_from_wan, b.mc_from_wan); },
        [](const Board &b) { return memberships_scenario(b.mc_from_wan); }, set_memberships<true>),
    written_table<to_wan_json>(
        "multicast/to_wan", "to_wan", Kind::kMemberships,
        [](Board &b, int, bool) { read_memberships(wanboard_walk_mc_to_wan, b.mc_to_wan); },
        [](const Board &b) { return memberships_scenario(b.mc_to_wan); }, set_memberships<false>),
    table(
        "nqos_bridges", "bridges", Kind::kBridges,
        [](Board &b, int, bool) { wanboard_walk_nqosbridges(nqos_cb, &b.nqos); }, nqos_value, nqos_scenario, set_nqos),
    table("multicast_log", nullptr, Kind::kTable, read_log, log_value, nullptr, nullptr),
};

}  // namespace

// These functions return half-open pointer ranges into the static arrays, so nothing is copied and
// the ranges stay valid for the whole run.
Table<Board> board_fields() { return {std::begin(kBoardFields), std::end(kBoardFields)}; }
Table<Board> table_fields() { return {std::begin(kTableFields), std::end(kTableFields)}; }
// The offsets here and below are positions in kTableFields: routes at 0, the two multicast tables
// at 1 and 2, the bridges at 3. Inserting or moving an entry there means adjusting them. The log,
// at 4, is reached through table_fields.
Table<Board> routes_fields() { return {kTableFields, kTableFields + 1}; }
Table<Board> multicast_fields() { return {kTableFields + 1, kTableFields + 3}; }
Table<Board> nqos_fields() { return {kTableFields + 3, kTableFields + 4}; }

}  // namespace board
}  // namespace cli
