// The event model: two board snapshots in, events out; no region, no process.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/cells.h"
#include "events/events.h"
#include "render/views.h"
#include "base/format.h"

namespace {

using namespace cli;
using nlohmann::json;

// text must be a valid IPv6 literal, since the result of inet_pton is not looked at here. The
// bytes come out in network order, the form the board's IPv6 fields hold.
std::array<uint8_t, 16> a6(const char *text) {
  std::array<uint8_t, 16> a{};
  inet_pton(AF_INET6, text, a.data());
  return a;
}

// Takes its numbers in the order in which an error is worded, code/detail/extra. error_time is not
// touched; a case that depends on it sets it on the connection.
ErrorReport error(int code, int16_t detail, int extra, const char *text) {
  ErrorReport r;
  r.code = code, r.detail = detail, r.extra = extra, r.text = text;
  return r;
}

// "name family old > new", '-' for what is absent.
std::string brief(const Event &e) {
  // An event of neither family, such as a role or line event, gets '-' here, so the expected
  // strings have a fixed number of leading words.
  const char *fam = e.family == Family::kIpv4 ? "ipv4" : e.family == Family::kIpv6 ? "ipv6" : "-";
  return std::string(e.name) + " " + fam + " " + (e.has_old ? e.old_value : "-") + " > " +
         (e.has_new ? e.new_value : "-");
}
// Keeps the order of the events, so comparing two such lists checks the sequence as well as the
// contents.
std::vector<std::string> briefs(const std::vector<Event> &v) {
  std::vector<std::string> out;
  for (const Event &e : v) out.push_back(brief(e));
  return out;
}

// A board with connection 0 "internet" connected on both sides and line 0
// "vdsl" in sync, as a running device has it.
Board running_board() {
  Board b = empty_board();
  b.running = true;
  b.writer_pid = 100;
  Conn &c = b.conns[0];
  c.name = "internet";
  c.in_use = true;
  c.machine.status = WANBOARD_CONNSTATUS_CONNECTED;
  // The count of a first connect. Cases that raise it to 2 expect a reconnect; a case that needs a
  // first connect has to set it back to 0.
  c.machine.connect_cnt = 1;
  // Both fields start equal. The address cases below change masqaddr alone and still expect an
  // address event, so that is the field to change for one.
  c.ipaddress = c.masqaddr = ipv4_word(203, 0, 113, 45);
  c.gateway = ipv4_word(203, 0, 113, 1);
  c.dns1 = ipv4_word(198, 51, 100, 53);
  c.mtu = 1492;
  c.v6.machine.status = WANBOARD_CONNSTATUS_CONNECTED;
  c.v6.machine.connect_cnt = 1;
  c.v6.addr = a6("2001:db8:100::45");
  c.v6.prefix_len = 64;
  c.v6.lifetime1 = 3600;
  auto &d = c.v6.delegated;
  d.is_set = true;
  d.prefix = a6("2001:db8:200::");
  d.prefix_len = 56;
  // lifetime1 is what events call "valid" and lifetime2 what they call "preferred"; the different
  // numbers let a test notice when the two are swapped.
  d.lifetime1 = 86400;
  d.lifetime2 = 14400;
  Ipv6DnsServer s;
  s.addr = a6("2001:db8::53");
  s.lifetime = 600;
  c.v6.dns.push_back(s);
  Line &line = b.lines[0];
  line.name = "vdsl";
  line.in_use = true;
  // Any value but 0 counts as sync in the cases below: 1 to 0 is sync-lost, 0 to 1 is
  // sync-regained, and 1 to 2 is a mere sync-status.
  line.syncstatus = 1;
  line.mode = WANBOARD_MODE_VDSL;
  line.mode_text = "VDSL";
  // Index 0 is upstream and index 1 downstream, in bits per second.
  line.sync_bw[0] = 40000000;
  line.sync_bw[1] = 250000000;
  // The maxima are in bytes per second, unlike sync_bw: 5000000 * 8 = 40000000 bit/s and 31250000
  // * 8 = 250000000 bit/s, the same rates as the two above.
  line.max_us_bps = 5000000;
  line.max_ds_bps = 31250000;
  return b;
}

// Runs a table of cases. A new kind of event needs a row here, and a change to the board that is
// meant to stay silent belongs in the last row.
TEST(BoardEvents, EachChangeGivesItsEventsWithOldAndNewValues) {
  const struct {
    const char *what;
    // Either may be nullptr, which leaves that side as the plain running board. after does not
    // build on before: what both sides should have must be set in both.
    std::function<void(Board &)> before, after;
    // The exact list in order, so an additional event fails the row just as a missing one does.
    std::vector<std::string> events;
  } cases[] = {
      {"IPv4 comes up",
       [](Board &b) { b.conns[0].machine.status = WANBOARD_CONNSTATUS_CONNECTING; },
       [](Board &b) { b.conns[0].machine.connect_cnt = 2; },
       {"status ipv4 connecting > connected", "up ipv4 - > 203.0.113.45", "reconnect ipv4 1 > 2"}},
      {"IPv4 goes down with an error",
       nullptr,
       [](Board &b) {
         Conn &c = b.conns[0];
         c.machine.status = WANBOARD_CONNSTATUS_DISCONNECTED;
         // Only the code 7 shows up in the brief form; detail and extra are tested further down.
         c.error = error(7, 9, 3, "PPP timeout");
       },
       {"status ipv4 connected > disconnected", "down ipv4 203.0.113.45 > -", "error ipv4 - > 7"}},
      {"down and up between two polls: a reconnect, and the new address",
       nullptr,
       [](Board &b) {
         // The status is connected on both sides, so the risen count is the one trace of the drop
         // between the polls.
         b.conns[0].machine.connect_cnt = 2;
         b.conns[0].masqaddr = ipv4_word(203, 0, 113, 46);
       },
       {"reconnect ipv4 1 > 2", "address ipv4 203.0.113.45 > 203.0.113.46"}},
      {"IPv6 flap with a new address",
       nullptr,
       [](Board &b) {
         // A jump from 1 to 5 is one reconnect event with both counts, not four events.
         b.conns[0].v6.machine.connect_cnt = 5;
         b.conns[0].v6.addr = a6("2001:db8:100::46");
       },
       {"reconnect ipv6 1 > 5", "address ipv6 2001:db8:100::45/64 > 2001:db8:100::46/64"}},
      {"moving the IPv4 interface role is a role event, not a reconnect",
       nullptr,
       [](Board &b) { b.roles.ipv4iface = 1; },
       {"role - 0 > 1"}},
      {"the active internet connection moves",
       nullptr,
       [](Board &b) { b.roles.active_internet = 2; },
       {"internet - 0 > 2"}},
      {"a connection reset is no reconnect",
       nullptr,
       [](Board &b) {
         // Assigning a fresh Conn wipes the whole entry, so its number is carried over by hand.
         // The row then expects the values that vanished to be reported, each with its old value,
         // and no reconnect although the count changed.
         const int n = b.conns[0].nr;
         b.conns[0] = Conn();
         b.conns[0].nr = n;
       },
       {"status ipv4 connected > disabled", "down ipv4 203.0.113.45 > -", "dns ipv4 198.51.100.53 > -",
        "gateway ipv4 203.0.113.1 > -", "mtu ipv4 1492 > 0", "status ipv6 connected > disabled",
        "down ipv6 2001:db8:100::45/64 > -", "dns ipv6 2001:db8::53 > -", "prefix-cleared ipv6 2001:db8:200::/56 > -"}},
      {"error cleared, redial, servers, gateway, MTU",
       [](Board &b) { b.conns[0].error = error(5, 0, 0, ""); },
       [](Board &b) {
         Conn &c = b.conns[0];
         // The older side has code 5, hence error-cleared with 5 as its old value and nothing as
         // its new one.
         c.error = {};
         // The two redial values travel in one event, joined by a space: "0 0 > 30 2".
         c.redial_first = 30;
         c.redial_second = 2;
         // dns1 stays, so the event lists the complete set of servers on each side instead of just
         // the added one.
         c.dns2 = ipv4_word(198, 51, 100, 54);
         c.ntp1 = ipv4_word(192, 0, 2, 123);
         c.gateway = ipv4_word(203, 0, 113, 2);
         c.mtu = 1500;
         c.v6.mtu = 1480;
         // This server has a name, and the event gives that name as its new value.
         c.v6.ntp.push_back({0, 1, "ntp.isp.example"});
       },
       {"error-cleared ipv4 5 > -", "dns ipv4 198.51.100.53 > 198.51.100.53 198.51.100.54", "ntp ipv4 - > 192.0.2.123",
        "gateway ipv4 203.0.113.1 > 203.0.113.2", "mtu ipv4 1492 > 1500", "redial - 0 0 > 30 2",
        "ntp ipv6 - > ntp.isp.example", "mtu ipv6 0 > 1480"}},
      {"the same error reported again later is a new report",
       [](Board &b) { b.conns[0].error = error(5, 0, 0, "auth"), b.conns[0].error_time = 1000; },
       [](Board &b) { b.conns[0].error = error(5, 0, 0, "auth"), b.conns[0].error_time = 1060; },
       {"error ipv4 5 > 5"}},
      {"delegated prefix replaced",
       nullptr,
       [](Board &b) { b.conns[0].v6.delegated.prefix = a6("2001:db8:300::"); },
       {"prefix-changed ipv6 2001:db8:200::/56 > 2001:db8:300::/56"}},
      {"delegated prefix runs out while nothing is written",
       [](Board &b) { b.conns[0].v6.delegated.lifetime1 = 1, b.conns[0].v6.delegated.lifetime2 = 0; },
       [](Board &b) { b.conns[0].v6.delegated.lifetime1 = 0, b.conns[0].v6.delegated.lifetime2 = 0; },
       {"prefix-expired ipv6 - > 2001:db8:200::/56"}},
      {"an expired prefix set again",
       [](Board &b) { b.conns[0].v6.delegated.lifetime1 = 0, b.conns[0].v6.delegated.lifetime2 = 0; },
       [](Board &b) { b.conns[0].v6.delegated.lifetime1 = 600; },
       {"prefix-set ipv6 - > 2001:db8:200::/56"}},
      {"a prefix is set",
       [](Board &b) { b.conns[0].v6.delegated.is_set = false; },
       nullptr,
       {"prefix-set ipv6 - > 2001:db8:200::/56"}},
      {"DS-Lite with its AFTR, and a 464XLAT prefix",
       nullptr,
       [](Board &b) {
         Ipv6 &v = b.conns[0].v6;
         v.ds_lite_active = 1;
         v.aftr = a6("2001:db8::a");
         v.aftr_fqdn = "aftr.isp.example";
         v.xlat_prefix = a6("64:ff9b::");
         // The number is set along with the prefix, but the event's new value is the bare
         // 64:ff9b:: without a length.
         v.xlat_first = 96;
       },
       {"ds-lite-on ipv6 0 > 1", "aftr ipv6 - > 2001:db8::a aftr.isp.example", "xlat-prefix ipv6 - > 64:ff9b::"}},
      {"the line loses sync", nullptr, [](Board &b) { b.lines[0].syncstatus = 0; }, {"sync-lost - 1 > 0"}},
      {"the line has sync again at other rates, another mode, other maxima",
       [](Board &b) { b.lines[0].syncstatus = 0; },
       [](Board &b) {
         // syncstatus is 1 here from running_board() and 0 on the older side, which gives
         // sync-regained ahead of the changed values.
         Line &line = b.lines[0];
         // Just the upstream half changes here and in max_us_bps below, yet the events print both
         // directions, old and new.
         line.sync_bw[0] = 30000000;
         line.mode = WANBOARD_MODE_DSL;
         line.mode_text = "DSL";
         line.max_us_bps = 3750000;
       },
       {"sync-regained - 0 > 1", "line-mode - VDSL > DSL", "sync-bandwidth - 40000000 250000000 > 30000000 250000000",
        "max-rate - 5000000 31250000 > 3750000 31250000"}},
      {"a sync code changes to another", nullptr, [](Board &b) { b.lines[0].syncstatus = 2; }, {"sync-status - 1 > 2"}},
      {"a line comes into use and one is renamed",
       [](Board &b) { b.lines[1].name = "lte", b.lines[1].in_use = true; },
       [](Board &b) {
         b.lines[1].name = "lte2", b.lines[1].in_use = true;
         b.lines[2].name = "fiber", b.lines[2].in_use = true;
       },
       {"line-gone - lte > -", "line-in-use - - > lte2", "line-in-use - - > fiber"}},
      {"tables: one event each with what was added and removed",
       [](Board &b) {
         // Two equal rows on purpose. The newer side has one of them and a different one, so the
         // count stays 2 while the contents differ, and the event "2 > 2" must still come.
         b.routes.push_back({1, 0, {1, 2, 3, 4}});
         b.routes.push_back({1, 0, {1, 2, 3, 4}});
         b.nqos.push_back({"br-lan", "ppp0", {1, 100, 10, 20}});
       },
       [](Board &b) {
         b.routes.push_back({1, 0, {1, 2, 3, 4}});
         b.routes.push_back({2, 0, {5, 6, 7, 8}});
         b.mc_from_wan.push_back({0, 0, static_cast<int32_t>(ipv4_word(239, 35, 0, 1)), 8000});
       },
       {"routes - 2 > 2", "multicast - 0 > 1", "nqos - 1 > 0"}},
      {"rate samples, current bandwidth and lifetimes counting down are no events",
       nullptr,
       [](Board &b) {
         // Values that move on a healthy connection by themselves. If one of them started to count
         // as a change, each poll could bring events.
         Line &line = b.lines[0];
         line.upstream.samples.assign(20, wanboard_rate_sample{1000, 10, 0, 500, 5});
         line.current_us_bits = 4000;
         line.us_bps_curr_max = 600;
         Ipv6 &v = b.conns[0].v6;
         v.lifetime1 = 3000;
         v.delegated.lifetime1 = 80000;
         v.dns[0].lifetime = 10;
         b.conns[0].machine.connect_uptime = 99;
       },
       {}},
  };
  // Each side starts from the running board; the case changes one or both.
  for (const auto &c : cases) {
    // Two fresh boards per row, so no case sees what an earlier one has changed.
    Board a = running_board(), b = running_board();
    if (c.before) c.before(a);
    if (c.after) c.after(b);
    const std::vector<Event> ev = board_events(a, b);
    EXPECT_EQ(briefs(ev), c.events) << c.what;
    // Ties the events to the list behind is_event_name: an event whose name is missing there fails
    // here.
    for (const Event &e : ev) EXPECT_TRUE(is_event_name(e.name)) << c.what << ": " << e.name;
    // A state that lasts must not be reported again at each poll. The row with the expired prefix
    // is an example: both lifetimes are 0 on both sides here, and no second prefix-expired may
    // come.
    EXPECT_TRUE(board_events(b, b).empty()) << c.what << ": a board compared with itself";
  }
}

TEST(BoardEvents, ValuesOfEventsBesideOldAndNew) {
  Board a = running_board();
  // Both families are still connecting on the older side, so two events named "up" arise and the
  // lookup below has to compare the family too.
  a.conns[0].machine.status = WANBOARD_CONNSTATUS_CONNECTING;
  a.conns[0].v6.machine.status = WANBOARD_CONNSTATUS_CONNECTING;
  Board b = running_board();
  b.conns[0].v6.machine.connect_cnt = 2;
  b.conns[0].error = error(7, -2, 3, "PPP timeout");
  b.routes.push_back({1, 2, {10, -20, 30, 40}});
  const std::vector<Event> ev = board_events(a, b);
  // Returns a reference into ev, which lives to the end of the test. ADD_FAILURE does not leave
  // the lambda, so a miss is recorded and the first event stands in; ev must not be empty.
  const auto find = [&](const char *name, Family f) -> const Event & {
    for (const Event &e : ev)
      if (std::string(e.name) == name && e.family == f) return e;
    ADD_FAILURE() << "no " << name;
    return ev.front();
  };
  const Event &up4 = find("up", Family::kIpv4);
  EXPECT_EQ(up4.conn, 0);
  EXPECT_EQ(up4.subject, "internet");
  EXPECT_EQ(up4.field("address")->text, "203.0.113.45");
  EXPECT_EQ(up4.field("count")->number, 1);
  const Event &up6 = find("up", Family::kIpv6);
  // The value has the form address/length, while the fields below give the address and the length
  // separately.
  EXPECT_EQ(up6.new_value, "2001:db8:100::45/64");
  EXPECT_EQ(up6.field("address")->text, "2001:db8:100::45");
  EXPECT_EQ(up6.field("prefix_len")->number, 64);
  EXPECT_EQ(up6.field("count")->number, 2);
  const Event &err = find("error", Family::kIpv4);
  // The detail is signed, and its sign must survive the way into the field.
  EXPECT_EQ(err.field("error_detail")->number, -2);
  EXPECT_EQ(err.field("error_text")->text, "PPP timeout");
  const Event &routes = find("routes", Family::kNone);
  // An ASSERT, because the pointer is dereferenced right after; field() gives null for a name the
  // event lacks.
  ASSERT_NE(routes.field("added"), nullptr);
  EXPECT_EQ(routes.field("added")->list, std::vector<std::string>{"key 1 state 2 values 10, -20, 30, 40"});
  // With nothing removed the field is still there, with an empty list.
  EXPECT_TRUE(routes.field("removed")->list.empty());
  // Tables belong to no connection, which is -1, as 0 is a real connection.
  EXPECT_EQ(routes.conn, -1);
}

// An error report reads the same in an event, in show and in top's table:
// its text, when there is one, then code/detail/extra.
TEST(BoardEvents, AnErrorIsWordedAsTheViewsWordIt) {
  const struct {
    ErrorReport report;
    std::string words;
  } cases[] = {
      {error(7, -2, 3, "PPP timeout"), "PPP timeout (7/-2/3)"},
      {error(691, 2, 0, ""), "691/2/0"},
      {error(5, 0, 0, "bad\x1b[2J"), "bad\\x1b[2J (5/0/0)"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(error_line(c.report), c.words);
    Board b = running_board();
    b.conns[0].error = c.report;
    // Without this flag the loop would pass unnoticed if no error event came at all.
    bool seen = false;
    for (const Event &e : board_events(running_board(), b)) {
      if (std::string(e.name) != "error") continue;
      seen = true;
      EXPECT_NE(e.text.find("error " + c.words), std::string::npos) << e.text;
    }
    EXPECT_TRUE(seen) << c.words;
    Board cleared = running_board();
    for (const Event &e : board_events(b, cleared)) {
      if (std::string(e.name) == "error-cleared") {
        // The words come from the older board here, as the newer one no longer has the error.
        EXPECT_NE(e.text.find("(was " + c.words + ")"), std::string::npos) << e.text;
      }
    }
    // In the connection's text the same words are indented by two spaces and followed by " at ".
    EXPECT_NE(conn_text(b.conns[0]).find("  " + c.words + " at "), std::string::npos) << conn_text(b.conns[0]);
  }
}

// The pid tells the ways to end apart. A daemon that stops leaves pid 0, while one that dies
// leaves its pid behind with running false. A new pid after a different non-zero one is a restart,
// even when the old daemon was already dead.
TEST(BoardEvents, LineDaemonStartsStopsDiesAndRestarts) {
  const struct {
    // ran and was are the older poll's running flag and pid, runs and now the newer one's.
    bool ran;
    int32_t was;
    bool runs;
    int32_t now;
    std::vector<std::string> events;
  } cases[] = {
      {false, 0, true, 100, {"daemon-started - - > 100"}},
      {true, 100, false, 0, {"daemon-stopped - 100 > -"}},
      {true, 100, false, 100, {"daemon-died - 100 > -"}},
      {true, 100, true, 200, {"daemon-restarted - 100 > 200"}},
      {false, 100, true, 200, {"daemon-restarted - 100 > 200"}},  // after it died
      {false, 100, true, 100, {"daemon-started - - > 100"}},
      {false, 0, false, 300, {"daemon-started - - > 300", "daemon-died - 300 > -"}},  // both between two polls
      {false, 100, false, 100, {}},
      {true, 100, true, 100, {}},
  };
  for (const auto &c : cases) {
    // Empty boards have no connections or lines in use, so daemon events are all that can appear.
    Board a = empty_board(), b = empty_board();
    a.running = c.ran, a.writer_pid = c.was;
    b.running = c.runs, b.writer_pid = c.now;
    EXPECT_EQ(briefs(board_events(a, b)), c.events) << c.was << " -> " << c.now;
  }
}

// A saved image has no daemon behind it: its stamp (pid 1 runs everywhere)
// makes no daemon event, neither at first nor later.
TEST(BoardEvents, ASavedImageHasNoDaemonEvents) {
  Board b = empty_board();
  b.image = true, b.writer_pid = 1;
  // rfind with position 0 matches at the start of the string only, so this asks that no event name
  // begins with "daemon".
  for (const std::string &e : briefs(initial_events(b))) EXPECT_EQ(e.rfind("daemon", 0), std::string::npos) << e;
  Board a = b;
  // On a board that is no image, a pid going from 0 to another value brings daemon-started, as in
  // the table above.
  a.writer_pid = 0;
  EXPECT_EQ(briefs(board_events(a, b)), std::vector<std::string>{});
}

// The wanted list fixes the order: daemon, internet, roles, connections with IPv4 before IPv6,
// lines, tables. Whoever acts on these events at the start gets them in this order.
TEST(BoardEvents, InitialEventsDescribeTheStateWithoutOldValues) {
  Board b = running_board();
  // One role away from 0 makes the first role event differ from the others. Roles that are 0 are
  // reported as well, since 0 is a connection number.
  b.roles.voip = 1;
  b.conns[1].name = "voip";
  b.conns[1].in_use = true;
  // Connection 1 has neither addresses nor servers nor an MTU, so its two status events are all it
  // adds.
  b.conns[1].machine.status = WANBOARD_CONNSTATUS_CONNECTING;
  b.conns[2].mtu = 1500;  // not in use: nothing about it
  b.routes.push_back({0, 0, {0, 0, 1, 0}});
  const std::vector<std::string> got = briefs(initial_events(b));
  const std::vector<std::string> want = {
      "daemon-started - - > 100", "internet - - > 0", "role - - > 1", "role - - > 0", "role - - > 0", "role - - > 0",
      "role - - > 0", "role - - > 0", "role - - > 0", "role - - > 0", "role - - > 0", "role - - > 0",
      "status ipv4 - > connected", "up ipv4 - > 203.0.113.45", "dns ipv4 - > 198.51.100.53",
      "gateway ipv4 - > 203.0.113.1", "mtu ipv4 - > 1492", "status ipv6 - > connected",
      "up ipv6 - > 2001:db8:100::45/64", "dns ipv6 - > 2001:db8::53", "prefix-set ipv6 - > 2001:db8:200::/56",
      // A side that is not up has its status, no down: down hooks do not fire at boot.
      "status ipv4 - > connecting", "status ipv6 - > disabled", "line-in-use - - > vdsl", "sync-regained - - > 1",
      "line-mode - - > VDSL", "sync-bandwidth - - > 40000000 250000000", "max-rate - - > 5000000 31250000",
      "routes - - > 1"};
  EXPECT_EQ(got, want);
}

TEST(BoardEvents, FirstConnectIsAnUpAndAnUnsyncedLineStartsWithoutSyncLost) {
  Board a = running_board(), b = running_board();
  // Goes through pointers because a list of Board values would hold copies, and the change would
  // be lost.
  for (Board *x : {&a, &b}) x->conns[0].machine.connect_cnt = 0;
  a.conns[0].machine.status = WANBOARD_CONNSTATUS_CONNECTING;
  // From 0 to 1 together with the status change is an up alone. The same change from 1 to 2 adds a
  // reconnect, as the first row of the big table shows.
  b.conns[0].machine.connect_cnt = 1;
  EXPECT_EQ(briefs(board_events(a, b)),
            (std::vector<std::string>{"status ipv4 connecting > connected", "up ipv4 - > 203.0.113.45"}));
  // A later connect, also one between two polls, is a reconnect.
  a = b;
  b.conns[0].machine.connect_cnt = 2;
  EXPECT_EQ(briefs(board_events(a, b)), (std::vector<std::string>{"reconnect ipv4 1 > 2"}));

  Board c = running_board();
  // The initial events report sync where there is some; a line without it must not look as if it
  // had just lost it.
  c.lines[0].syncstatus = 0;
  for (const std::string &e : briefs(initial_events(c))) EXPECT_EQ(e.rfind("sync-lost", 0), std::string::npos) << e;
}

// Values the scenario format writes as addresses read as addresses, with the
// number beside; lifetimes carry the names every view uses.
TEST(BoardEvents, AddressValuesAndLifetimeNames) {
  Board a = running_board(), b = running_board();
  // The third value is 0xCB007101, or 3405803777, which as a signed 32-bit number is 3405803777 -
  // 4294967296 = -889163519. The small numbers and -1 must stay plain numbers.
  b.routes.push_back({3, 0, {0, 7, static_cast<int32_t>(ipv4_word(203, 0, 113, 1)), -1}});
  const std::vector<Event> ev = board_events(a, b);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].field("added")->list,
            std::vector<std::string>{"key 3 state 0 values 0, 7, 203.0.113.1 (-889163519), -1"});
  Board none = running_board();
  none.conns[0].v6.delegated.is_set = false;
  for (const Event &e : board_events(none, running_board())) {
    // The prefix is the sole difference between the boards, so any other event ends the test here,
    // before its fields are dereferenced.
    ASSERT_STREQ(e.name, "prefix-set");
    // Each lifetime can be read under two names: "valid" and "lifetime1" give one number,
    // "preferred" and "lifetime2" the other.
    EXPECT_EQ(e.field("valid")->number, 86400);
    EXPECT_EQ(e.field("preferred")->number, 14400);
    EXPECT_EQ(e.field("lifetime1")->number, 86400);
    EXPECT_EQ(e.field("lifetime2")->number, 14400);
  }
}

// Times are passed in, so the test needs no waiting. An event let through opens a window of 5000
// ms, and changes within it are merged until a later pass() finds the window over.
TEST(MaxRateLimit, OneEventPerLinePerWindowFromTheFirstOldToTheNewest) {
  Board a = running_board();
  std::vector<Board> ramp(6, a);
  // The upstream maximum climbs from 5000000 to 5500000 in five steps of 100000.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i].lines[0].max_us_bps = 5000000 + 100000 * i;
  MaxRateLimit limit(5000);
  std::vector<std::string> got;
  const auto poll = [&](const Board &x, const Board &y, int64_t t) {
    for (const std::string &s : briefs(limit.pass(board_events(x, y), t))) got.push_back(std::to_string(t) + " " + s);
  };
  // A ramp, one step every 200 ms: the first change at once, the rest as one
  // event when the window ends; nothing else is held back.
  for (size_t i = 1; i < ramp.size(); ++i) poll(ramp[i - 1], ramp[i], static_cast<int64_t>(i) * 200);
  // Nothing changes at this poll and the window opened at 200 runs until 5200, so the held change
  // stays back.
  poll(ramp.back(), ramp.back(), 4000);
  Board synced = ramp.back();
  synced.lines[0].syncstatus = 2;
  // An event of another kind passes at once, in the middle of the window.
  poll(ramp.back(), synced, 4800);
  // 200 + 5000 = 5200, so the window ends exactly here. The merged event starts from 5100000, the
  // value last reported, and not from the step before.
  poll(synced, synced, 5200);
  // Up and back down within a window: no event.
  Board higher = synced;
  // The event at 5200 has opened the next window, until 10200. This change and its return at 6200
  // both fall into it and cancel out, so the poll at 10300 brings nothing.
  higher.lines[0].max_ds_bps += 1;
  poll(synced, higher, 6000);
  poll(higher, synced, 6200);
  poll(synced, synced, 10300);
  const std::vector<std::string> want = {
      "200 max-rate - 5000000 31250000 > 5100000 31250000",
      "4800 sync-status - 1 > 2",
      "5200 max-rate - 5100000 31250000 > 5500000 31250000",
  };
  EXPECT_EQ(got, want);
  // The merged event reads like any other.
  Board x = ramp[0], y = ramp[5];
  MaxRateLimit quiet(5000);
  ASSERT_EQ(quiet.pass(board_events(x, ramp[1]), 0).size(), 1u);
  quiet.pass(board_events(ramp[1], y), 100);
  // An empty list of events still has to release what is due; polls must go on calling pass() when
  // nothing has changed.
  const std::vector<Event> merged = quiet.pass({}, 5000);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].line, 0);
  EXPECT_EQ(merged[0].subject, "vdsl");
  // The field keeps bytes per second, while the text below is in bits: 5500000 * 8 is 44.0 Mbit/s,
  // and 5100000 * 8 is 40.8 Mbit/s.
  EXPECT_EQ(merged[0].field("upstream")->number, 5500000);
  EXPECT_EQ(merged[0].text, "maximum rate up 44.0 Mbit/s, down 250 Mbit/s (was up 40.8 Mbit/s, down 250 Mbit/s)");
}

TEST(BoardEvents, RenderedAsLineJsonAndEnvironment) {
  Board a = running_board(), b = running_board();
  b.conns[0].masqaddr = ipv4_word(203, 0, 113, 46);
  b.conns[0].name = "in\x1bternet";
  const std::vector<Event> ev = board_events(a, b);
  ASSERT_EQ(ev.size(), 1u);
  const int64_t t = 1714564800123;  // 2024-05-01T12:00:00.123Z
  EXPECT_EQ(event_stamp(t), "2024-05-01T12:00:00.123Z");
  EXPECT_EQ(
      event_line(ev[0], t),
      "2024-05-01T12:00:00.123Z connection 0 (in\\x1bternet): IPv4 address changed from 203.0.113.45 to 203.0.113.46");
  // Parsed objects compare equal whatever the order of their members, which is why the order is
  // checked on the text afterwards.
  const json j = json::parse(event_json(ev[0], t));
  EXPECT_EQ(j, json::parse(R"({"time":"2024-05-01T12:00:00.123Z","seconds":1714564800.123,"event":"address","conn":0,
      "line":null,"name":"in\u001bternet","family":"ipv4","old":"203.0.113.45","new":"203.0.113.46","address":"203.0.113.46"})"));
  // Field order is stable too: the fixed ones first.
  EXPECT_EQ(event_json(ev[0], t).rfind(
                R"({"time":"2024-05-01T12:00:00.123Z","seconds":1714564800.123,"event":"address",)", 0),
            0u);
  const std::vector<std::string> env = event_environment(ev[0], t);
  // The event has no line: JSON says null for it, but the environment has no variable for it at
  // all.
  const std::vector<std::string> want = {"WANBOARD_EVENT=address",          "WANBOARD_TIME=2024-05-01T12:00:00.123Z",
                                         "WANBOARD_SECONDS=1714564800.123", "WANBOARD_CONN=0",
                                         "WANBOARD_NAME=in\x1bternet",      "WANBOARD_FAMILY=ipv4",
                                         "WANBOARD_OLD=203.0.113.45",       "WANBOARD_NEW=203.0.113.46",
                                         "WANBOARD_ADDRESS=203.0.113.46"};
  EXPECT_EQ(env, want);
}

}  // namespace
