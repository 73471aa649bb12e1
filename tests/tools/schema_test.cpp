// Walks the field tables (board/schema.h): every field that has a setter is
// set, through that setter, to a value made from its kind, on a region in
// a directory of its own; the value must then show in the JSON document,
// in what record writes and in show, and the change must be an event
// exactly when the field is an event subject.  A field added to a table is
// covered without a line here; one that a rendering leaves out fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "board/schema.h"
#include "render/json.h"
#include "render/views.h"
#include "events/events.h"
#include "region_dir.h"
#include "base/format.h"
#include "board/check.h"
#include "board/stamps.h"
#include "scenario/scenario.h"
#include "wanboard.h"

namespace cli {
namespace {

using nlohmann::json;

constexpr int kConn = 3;  // plays no role on a fresh board (they are all on 0)
constexpr int kLine = 2;

// A region in a fresh directory, this process its writer.
class WrittenRegion {
 public:
  WrittenRegion() : ok_(wanboard_init() == 0 && wanboard_set_my_pid() == 0) {}
  ~WrittenRegion() { wanboard_exit(); }
  bool ok() const { return ok_; }
  Region region() const { return Region{dir_.path(), dir_.file("lnkd_statsimple"), true}; }

 private:
  RegionDir dir_;  // first: FUNDUS_REGION_DIR is set before the region is made
  bool ok_;
};

// ---- test values from the kinds ------------------------------------------------

// A value of the shape of v (a field's value on an empty board): texts
// that are addresses become other addresses, other texts and numbers
// become values of their own; k counts up so that no two are alike.
json like(const json &v, int &k, size_t text_max) {
  if (v.is_object()) {
    json out = json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = like(it.value(), k, text_max);
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const json &x : v) out.push_back(like(x, k, text_max));
    return out;
  }
  ++k;
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s == "0.0.0.0") return "10.20." + std::to_string(k) + ".1";
    if (s == "::") return "2001:db8::" + std::to_string(k);
    if (s == "00:00:00:00:00:00") return "02:00:5e:10:00:" + std::to_string(10 + k % 90);
    return std::string("t" + std::to_string(k) + "-text").substr(0, text_max);
  }
  if (v.is_boolean()) return true;
  return 200 + k % 50;  // a byte, a 16-bit value, a word
}

// The scenario value to give field f (of a record that read r).
template <typename Rec>
json test_value(const Field<Rec> &f, const Rec &r, int k) {
  const std::string t = "t" + std::to_string(k) + "-value-of-a-text";
  switch (f.kind) {
    case Kind::kInt: return 1000 + k;
    case Kind::kUint: return f.size ? json(1 + k % f.size) : json(1000 + k);
    case Kind::kBool: return true;
    case Kind::kText: return t.substr(0, static_cast<size_t>(f.size));
    case Kind::kTexts: return {t.substr(0, 5) + "a", t.substr(0, 5) + "b"};
    case Kind::kIpv6: return "2001:db8::a" + std::to_string(k);
    case Kind::kMac: return "02:00:5e:10:00:" + std::to_string(10 + k % 90);
    case Kind::kHex: return "0a0b0c0d" + std::string(2 * static_cast<size_t>(f.size) - 8, '0');
    case Kind::kBandwidths: return {1000000 + k, 2000000 + k};
    case Kind::kFlagged: return {{"flag", 1}, {"values", {3000000 + k, 4000000 + k}}};
    case Kind::kStatus: return "connecting";
    case Kind::kMode: return {{"mode", wanboard_mode2str(2)}};
    case Kind::kError: return {{"code", 70 + k}, {"detail", 80}, {"extra", 90}, {"text", "error " + std::to_string(k)}};
    case Kind::kOptions: return json::array({{{"code", 60}, {"data", "74657374"}}});
    case Kind::kRoles: return {"VoIP"};
    case Kind::kPresence: return false;
    case Kind::kAddressBlock:
      return {{"address", "2001:db8:1::" + std::to_string(k)},
              {"prefix_len", 64},
              {"lifetime1", kInfinite},
              {"lifetime2", kInfinite}};
    case Kind::kPrefix:
      return {{"prefix", "2001:db8:77::"}, {"prefix_len", 56}, {"lifetime1", kInfinite},
              {"lifetime2", kInfinite},    {"flag", 1},        {"second_address", "2001:db8::2"},
              {"second_value", 5}};
    case Kind::kServers:
      if (f.size) return json::array({{{"name", "ntp" + std::to_string(k) + ".example"}, {"tag", 2}}});
      return json::array({{{"address", "2001:db8::53"}, {"lifetime", kInfinite}, {"tag", 3}}});
    case Kind::kRoutes: return json::array({{{"key", 1 + k}, {"values", {11, 12, 13, 14 + k}}, {"state", 2}}});
    case Kind::kMemberships:
      return json::array({{{"key", 1 + k}, {"group", "239.1.1." + std::to_string(k)}, {"value", 7}}});
    case Kind::kBridges:
      return json::array({{{"name1", "br-t" + std::to_string(k)}, {"name2", "ppp-t"}, {"values", {1, 100, 10, 20}}}});
    default: {  // lists, address sets and objects: the shape of the value
      int n = k;
      return like(json(f.value(r)), n, f.size ? static_cast<size_t>(f.size) : 15);
    }
  }
}

// The scalars of a JSON value (a flag as the 0 or 1 the document writes).
void leaves(const json &v, std::vector<json> &out) {
  if (v.is_structured())
    for (const json &x : v) leaves(x, out);
  else out.push_back(v.is_boolean() ? json(v.get<bool>() ? 1 : 0) : v);
}
// The members of the value for key in doc (spread: the test value's
// members beside it; key "" the record itself).
json at_key(const json &doc, const char *key, bool spread, const json &members) {
  const json *at = &doc;
  for (const std::string &p : key_parts(key)) {
    if (p.empty()) continue;
    if (!at->contains(p)) return nullptr;
    at = &(*at)[p];
  }
  if (!spread) return *at;
  json out = json::object();
  for (auto it = members.begin(); it != members.end(); ++it)
    if (at->contains(it.key())) out[it.key()] = (*at)[it.key()];
  return out;
}

// What show prints for a scalar of the test value (member: its key).
std::string shown_as(const json &leaf, const std::string &member, const char *unit) {
  // show prints a block 28 bytes a line.
  if (leaf.is_string()) return printable(leaf.get<std::string>()).substr(0, 56);
  const uint64_t v = leaf.get<uint64_t>();
  if (std::string(unit) == "bit/s") return bandwidth(v);
  if (member.find("lifetime") != std::string::npos) return lifetime(static_cast<uint32_t>(v));
  return std::to_string(v);
}

// Each scalar of the value set as show prints it (flags aside: show words
// them).
void show_texts(const json &v, const std::string &member, const char *unit, std::vector<std::string> &out) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) show_texts(it.value(), it.key(), unit, out);
  } else if (v.is_array()) {
    for (const json &x : v) show_texts(x, member, unit, out);
  } else if (!v.is_boolean() && member != "flag") {
    out.push_back(shown_as(v, member, unit));
  }
}

// How to find one record kind in every rendering.
template <typename Rec>
struct Kind_ {
  const char *action;  // in record's output
  int nr;              // -1: the board
  std::function<const Rec &(const Board &)> record;
  std::function<json(const json &doc)> in_json;
  std::function<std::string(const Board &)> show;
};

// The record's action in record's output for board b.
json recorded(const Board &b, const char *action, int nr) {
  for (const json &a : json::parse(board_actions(b)))
    if (a["action"] == action && (nr < 0 || a["nr"] == nr)) return a;
  return nullptr;
}

// The board before each field: the connection named and up on both sides,
// the line named, VoIP on connection 0.
void base_board() {
  wanboard_reset_connection(kConn);
  wanboard_set_name(kConn, "base");
  wanboard_set_connstatus(kConn, WANBOARD_CONNSTATUS_CONNECTED);
  wanboard_set_ipv6_connstatus(kConn, WANBOARD_CONNSTATUS_CONNECTED);
  wanboard_set_voip_connection(0);
  wanboard_reset_sync_group(kLine);
  wanboard_init_tc_sg(kLine);
  wanboard_set_sync_group_name(kLine, "base line");
}

template <typename Rec>
void walk(Table<Rec> table, const Kind_<Rec> &kind, const Region &region) {
  int k = 0, fields = 0;
  for (const Field<Rec> &f : table) {
    ++k;
    if (!f.set) {
      // Fields without a setter are what the library derives or what the
      // traffic feeds, or the tables with actions of their own.
      EXPECT_TRUE(f.kind == Kind::kDerived || f.kind == Kind::kHistory || f.kind == Kind::kTable) << f.key;
      continue;
    }
    ++fields;
    const std::string name = std::string(kind.action) + " " + (*f.key ? f.key : "(spread)");
    SCOPED_TRACE(name);
    base_board();
    const Board before = read_board();
    // As a scenario file gives it (numbers from 0 up are unsigned there).
    const json value = json::parse(test_value(f, kind.record(before), k).dump());
    // The setter: checks the value and makes the library call.
    std::vector<std::string> warnings;
    Checker checker{"schema test", warnings};
    const std::string leaf = key_parts(f.key).back();
    const json holder = f.is(kMembersSpread) ? value : json{{leaf, value}};
    CheckedObject at(checker, holder, "", "the field");
    const LibCall call = f.set(at, f.is(kMembersSpread) ? nullptr : leaf.c_str(), kind.nr < 0 ? 0 : kind.nr);
    ASSERT_TRUE(static_cast<bool>(call)) << "the setter made no call";
    call();
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    const Board after = read_board();

    // The JSON document: every scalar of the value under the field's key.
    const json doc = json::parse(board_json(after, region, -1));
    std::vector<json> want;
    leaves(value, want);
    // A spread field's members are those of its value.
    const json members = f.value(kind.record(after));
    for (const auto &[where, got] :
         {std::pair<const char *, json>{"json", at_key(kind.in_json(doc), f.key, f.is(kMembersSpread), members)},
          {"record", at_key(recorded(after, kind.action, kind.nr), f.key, f.is(kMembersSpread), members)}}) {
      std::vector<json> have;
      leaves(got, have);
      for (const json &x : want)
        EXPECT_NE(std::find(have.begin(), have.end(), x), have.end())
            << where << " lacks " << x.dump() << " in " << got.dump();
    }
    // show: every scalar as show words it.
    const std::string text = kind.show(after) + (f.kind == Kind::kOptions ? dhcp_text(after.conns[kConn]) : "");
    std::vector<std::string> texts;
    show_texts(value, f.key, f.unit, texts);
    for (const std::string &s : texts)
      EXPECT_NE(text.find(s), std::string::npos) << "show lacks " << s << " in\n" << text;
    // watch: an event iff the field is an event subject, the connection
    // compared in full; and the comparison of the subjects alone that
    // watch makes first misses none of them.
    const std::vector<Event> events = board_events_in_full(before, after);
    EXPECT_EQ(!events.empty(), f.is(kEventSubject))
        << (events.empty() ? "no event" : std::string("event ") + events[0].name);
    EXPECT_EQ(board_events(before, after).size(), events.size());
  }
  EXPECT_GT(fields, 0);
}

// Every field of the table set at once; then what record writes for the
// record, played through the scenario's walk of the table into the record
// emptied again, gives the same scenario values.
template <typename Rec>
void round_trip(Table<Rec> table, const Kind_<Rec> &kind) {
  base_board();
  int k = 0;
  for (const Field<Rec> &f : table) {
    ++k;
    if (!f.set || f.kind == Kind::kPresence) continue;  // in_use false would empty it again
    const json value = json::parse(test_value(f, kind.record(read_board()), k).dump());
    std::vector<std::string> warnings;
    Checker checker{"schema test", warnings};
    const std::string leaf = key_parts(f.key).back();
    const json holder = f.is(kMembersSpread) ? value : json{{leaf, value}};
    CheckedObject at(checker, holder, "", "the field");
    f.set(at, f.is(kMembersSpread) ? nullptr : leaf.c_str(), kind.nr < 0 ? 0 : kind.nr)();
  }
  const Board full = read_board();
  const json action = recorded(full, kind.action, kind.nr);
  ASSERT_TRUE(action.is_object());
  base_board();
  std::vector<std::string> warnings;
  Checker checker{"schema test", warnings};
  CheckedObject o(checker, action, "", "the recorded action");
  o.optional("action");
  o.optional("nr");
  for (const LibCall &call : record_calls(o, table, kind.nr < 0 ? 0 : kind.nr)) call();
  const Board replayed = read_board();
  const json want = fields_scenario(table, kind.record(full)), got = fields_scenario(table, kind.record(replayed));
  EXPECT_EQ(json::diff(want, got), json::array()) << action.dump();
}

class Schema : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(r_.ok()); }
  WrittenRegion r_;
};

Kind_<Conn> conn_kind() {
  return {"conn", kConn, [](const Board &b) -> const Conn & { return b.conns[kConn]; },
          [](const json &doc) { return doc["connections"][kConn]; },
          [](const Board &b) { return conn_text(b.conns[kConn]); }};
}
Kind_<Ipv6> ipv6_kind() {
  return {"ipv6", kConn, [](const Board &b) -> const Ipv6 & { return b.conns[kConn].v6; },
          [](const json &doc) { return doc["connections"][kConn]["ipv6"]; },
          [](const Board &b) { return ipv6_text(b.conns[kConn]); }};
}
Kind_<Line> line_kind() {
  return {"line", kLine, [](const Board &b) -> const Line & { return b.lines[kLine]; },
          [](const json &doc) { return doc["syncgroups"][kLine]; },
          [](const Board &b) { return line_text(b, b.lines[kLine]); }};
}
Kind_<Board> board_kind() {
  return {"board", -1, [](const Board &b) -> const Board & { return b; }, [](const json &doc) { return doc; },
          [](const Board &b) { return board_text(b); }};
}

// The tables: in the document's top (multicast: its "multicast"), set by
// the action of their name.
Kind_<Board> table_kind(const char *action, std::string (*show)(const Board &)) {
  return {action, -1, [](const Board &b) -> const Board & { return b; }, [](const json &doc) { return doc; }, show};
}

TEST_F(Schema, EveryConnectionFieldShowsEverywhereAndIsAnEventIffASubject) {
  walk(conn_fields(), conn_kind(), r_.region());
}
TEST_F(Schema, EveryIpv6FieldShowsEverywhereAndIsAnEventIffASubject) { walk(ipv6_fields(), ipv6_kind(), r_.region()); }
TEST_F(Schema, EveryLineFieldShowsEverywhereAndIsAnEventIffASubject) { walk(line_fields(), line_kind(), r_.region()); }
TEST_F(Schema, EveryGlobalShowsEverywhereAndIsAnEventIffASubject) { walk(board_fields(), board_kind(), r_.region()); }

TEST_F(Schema, EveryTableShowsEverywhereAndIsAnEventIffASubject) {
  walk(routes_fields(), table_kind("routes", routes_text), r_.region());
  walk(multicast_fields(), table_kind("multicast", mcast_text), r_.region());
  walk(nqos_fields(), table_kind("nqos", nqos_text), r_.region());
}

TEST_F(Schema, WhatRecordWritesOfEveryFieldPlaysBackTheSame) {
  round_trip(routes_fields(), table_kind("routes", routes_text));
  round_trip(multicast_fields(), table_kind("multicast", mcast_text));
  round_trip(nqos_fields(), table_kind("nqos", nqos_text));
  round_trip(conn_fields(), conn_kind());
  round_trip(ipv6_fields(), ipv6_kind());
  round_trip(line_fields(), line_kind());
  round_trip(board_fields(), board_kind());
}

// A whole read takes a blank connection (every byte zero) as a copy of the
// first one it read: each reads the same as when it is read alone, one not
// in use but not blank keeps what it holds, and a copy has its own number
// and roles.  Lines are read one by one, each the same as alone.
TEST_F(Schema, BlankRecordsReadTheSameInAWholeBoardAsAlone) {
  wanboard_set_name(0, "internet");
  wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTED);
  wanboard_set_mtu(5, 1400);  // not in use, not blank
  wanboard_set_voip_connection(7);
  wanboard_set_sync_group_name(0, "vdsl");
  wanboard_set_max_us_bps_sg(4, 5000000);  // a line not in use, its rate histories not blank
  ASSERT_EQ(wanboard_is_blank_conn(6), 1);
  const Board whole = read_board();
  ASSERT_EQ(whole.conns.size(), static_cast<size_t>(WANBOARD_CONNECTIONS));
  ASSERT_EQ(whole.lines.size(), static_cast<size_t>(WANBOARD_SYNC_GROUPS));
  for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) {
    ReadScope one;
    one.conn = n;
    const Board alone = read_board(one);
    ASSERT_EQ(alone.conns.size(), 1u);
    EXPECT_EQ(conn_json_text(whole.conns[n], -1), conn_json_text(alone.conns[0], -1)) << "connection " << n;
  }
  for (int n = 0; n < WANBOARD_SYNC_GROUPS; ++n) {
    ReadScope one;
    one.line = n;
    const Board alone = read_board(one);
    ASSERT_EQ(alone.lines.size(), 1u);
    EXPECT_EQ(line_json_text(whole.lines[n], -1), line_json_text(alone.lines[0], -1)) << "line " << n;
  }
  EXPECT_EQ(whole.conns[5].mtu, 1400);
  EXPECT_EQ(whole.conns[6].nr, 6);
  EXPECT_EQ(whole.conns[7].roles, roles_of(whole.roles, 7));
  EXPECT_NE(whole.conns[7].roles, whole.conns[6].roles) << "connection 7 plays VoIP";
  EXPECT_EQ(whole.lines[4].max_us_bps, 5000000u);
  EXPECT_EQ(whole.lines[9].nr, 9);
}

// The newest stamp takes a blank connection's stamps as those of the first
// blank one: a stamp on the one connection that is not blank counts whether
// it comes before the blank ones, between them or after them.
TEST_F(Schema, NewestStampCountsTheConnectionAmongBlankOnes) {
  struct Case {
    const char *what;
    int conn;
    void (*stamp)(int);
    uint32_t (*stored)(int);
  };
  const Case cases[] = {
      {"a connect, first", 0, [](int n) { wanboard_set_connstatus(n, WANBOARD_CONNSTATUS_CONNECTED); },
       [](int n) { return wanboard_get_connect_uptime(n); }},
      {"a redial report, between", 4, [](int n) { wanboard_set_redialinfo(n, 1, 2); },
       [](int n) { return wanboard_get_redial_report_uptime(n); }},
      {"an IPv6 DNS server, last", WANBOARD_CONNECTIONS - 1,
       [](int n) {
         const uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53};
         wanboard_add_ipv6_dnsserver(n, 1, a, 3600);
       },
       [](int n) {
         uint32_t s = 0;
         wanboard_get_ipv6_dnsserver_stamped(n, 0, &s, nullptr);
         return s;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) wanboard_reset_connection(n);
    c.stamp(c.conn);
    const uint32_t stamp = c.stored(c.conn);
    ASSERT_GT(stamp, 0u);
    std::array<bool, WANBOARD_CONNECTIONS> blank{};
    for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) blank[static_cast<size_t>(n)] = wanboard_is_blank_conn(n) == 1;
    ASSERT_EQ(std::count(blank.begin(), blank.end(), false), 1) << "only the stamped connection holds anything";
    ASSERT_FALSE(blank[static_cast<size_t>(c.conn)]);
    EXPECT_EQ(newest_stamp(blank), stamp);
  }
}

}  // namespace
}  // namespace cli
