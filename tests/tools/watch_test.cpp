// wanboard watch run for real: a writer process plays a story through the
// public header, step by step, and watch --json reports it.
//
// The watcher is stopped (SIGSTOP) while the writer plays a step and
// continued after it, so each step is one change between two polls however
// loaded the machine is; waits are bounded, never exact timings.
#include <fcntl.h>
#include <stdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "other_user.h"
#include "run_cli.h"
#include "wanboard.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace run_cli;

// Generous bounds: a loaded two-core machine, or an emulator.
constexpr int kWaitMs = 15000;

std::array<uint8_t, 16> v6(const char *text) {
  std::array<uint8_t, 16> a{};
  inet_pton(AF_INET6, text, a.data());
  return a;
}

// A running wanboard watch and what it has written so far.
class Watch {
 public:
  explicit Watch(std::vector<std::string> args) : child_(start(args, scratch())) {}
  ~Watch() {
    if (!done_) end();
  }
  pid_t pid() const { return child_.pid; }
  std::vector<json> events() const {
    std::vector<json> out;
    const std::string text = read_file(child_.out_path);
    size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
      out.push_back(json::parse(text.substr(start, nl - start), nullptr, false));
      start = nl + 1;
    }
    return out;
  }
  std::string out() const { return read_file(child_.out_path); }
  std::string err() const { return read_file(child_.err_path); }
  bool wait_events(size_t n, int ms = kWaitMs) const {
    return wait_until([&] { return events().size() >= n; }, ms);
  }
  bool wait_err(const std::string &text, int ms = kWaitMs) const {
    return wait_until([&] { return err().find(text) != std::string::npos; }, ms);
  }
  // Holds the watcher between two polls while the writer plays a step.
  void pause() {
    kill(child_.pid, SIGSTOP);
    int st = 0;
    waitpid(child_.pid, &st, WUNTRACED);
  }
  void resume() { kill(child_.pid, SIGCONT); }
  // Plays a step of w while the watcher is held between two reads.  One
  // stopped inside its reader section holds the writer back for as long as
  // it is stopped: then it goes on for a moment and is held again.
  bool play_held(Writer &w, int step) {
    pause();
    bool done = w.begin(step);
    for (int tries = 0; done && !w.played(200); ++tries) {
      resume();
      usleep(20000);
      pause();
      if (tries == 250) done = false;
    }
    resume();
    return done;
  }
  bool ended_within(int ms) { return run_cli::ended_within(child_, ms); }
  // Stops it with SIGTERM unless it has ended by itself.
  Result end(int ms = kWaitMs) {
    done_ = true;
    if (!run_cli::ended_within(child_, 0)) {
      kill(child_.pid, SIGCONT);
      kill(child_.pid, SIGTERM);
      if (!run_cli::ended_within(child_, ms)) kill(child_.pid, SIGKILL);
    }
    return finish(child_);
  }

 private:
  Child child_;
  bool done_ = false;
};

// actual holds every key of pattern with the same value.
bool matches(const json &actual, const json &pattern) {
  if (!actual.is_object()) return false;
  for (auto it = pattern.begin(); it != pattern.end(); ++it)
    if (!actual.contains(it.key()) || actual[it.key()] != it.value()) return false;
  return true;
}

// The events [from, from + want.size()) are want, in any order; nothing else.
::testing::AssertionResult same_events(const std::vector<json> &got, size_t from, const std::vector<json> &want) {
  std::string dump;
  for (size_t i = from; i < got.size(); ++i) dump += "\n  " + got[i].dump();
  if (got.size() - from != want.size())
    return ::testing::AssertionFailure() << "want " << want.size() << " events, got " << got.size() - from << ":"
                                         << dump;
  std::vector<bool> used(want.size(), false);
  for (size_t i = from; i < got.size(); ++i) {
    bool found = false;
    for (size_t k = 0; k < want.size() && !found; ++k)
      if (!used[k] && matches(got[i], want[k])) used[k] = found = true;
    if (!found) return ::testing::AssertionFailure() << "unexpected " << got[i].dump() << "\nall:" << dump;
  }
  return ::testing::AssertionSuccess();
}

json ev(const char *name, json fields = json::object()) {
  fields["event"] = name;
  return fields;
}

#define REQUIRE_PROGRAM()                                                \
  if (!program_runs())                                                   \
  GTEST_SKIP() << "the wanboard program cannot be started on this host " \
                  "(cross build without an emulator for its programs)"

// A board with connection 0 up on both sides, connection 1 up for VoIP and
// line 0 in sync, written by a daemon that then ended.
void prepare_board(const std::string &dir, const char *name0 = "internet") {
  Writer w(dir, {[name0] {
             wanboard_set_my_pid();
             wanboard_set_sync_group_name(0, "vdsl");
             wanboard_set_mode_sg(0, WANBOARD_MODE_VDSL);
             wanboard_set_syncstatus(0, 1);
             wanboard_set_sync_bandwidth_sg(0, 40000000, 250000000);
             wanboard_set_name(0, name0);
             wanboard_set_ipaddresses(0, v4(203, 0, 113, 45), v4(255, 255, 255, 255), 0, v4(203, 0, 113, 1), 1492,
                                      v4(198, 51, 100, 53), 0, 0);
             wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTED);
             const auto a = v6("2001:db8:100::45"), p = v6("2001:db8:200::"), gw = v6("fe80::1");
             wanboard_set_ipv6_addrinfo(0, a.data(), 64, 14400, 7200);
             wanboard_set_deligated_prefix(0, 1, p.data(), 56, 86400, 14400, gw.data(), 0);
             wanboard_set_ipv6_connstatus(0, WANBOARD_CONNSTATUS_CONNECTED);
             wanboard_set_name(1, "voip");
             wanboard_set_ipaddresses(1, v4(10, 64, 0, 23), v4(255, 255, 255, 255), 0, 0, 0, 0, 0, 0);
             wanboard_set_connstatus(1, WANBOARD_CONNSTATUS_CONNECTED);
             wanboard_set_voip_connection(1);
             // Moving the IPv4 interface raises the flag the reconnection
             // queries consume; a watcher must leave it set.
             wanboard_set_ipv4iface(1);
           }});
  ASSERT_TRUE(w.attached());
  ASSERT_TRUE(w.play(0));
  ASSERT_TRUE(w.finish());
}

// ---- the story -----------------------------------------------------------------

TEST(Watch, ReportsEveryChangeOfAStoryInOrderWithItsValues) {
  REQUIRE_PROGRAM();
  TempDir d;
  const auto p1 = v6("2001:db8:200::"), p2 = v6("2001:db8:300::"), gw = v6("fe80::1");
  const auto a6 = v6("2001:db8:100::45"), dns6 = v6("2001:db8::53"), aftr = v6("2001:db8::a"), xlat = v6("64:ff9b::");
  struct Step {
    Writer::Step play;
    std::vector<json> events;
  };
  const json c0 = {{"conn", 0}, {"name", "internet"}}, ip4 = {{"conn", 0}, {"family", "ipv4"}},
             ip6 = {{"conn", 0}, {"family", "ipv6"}}, l0 = {{"line", 0}};
  const auto with = [](json base, json more) {
    base.update(more);
    return base;
  };
  std::vector<Step> story = {
      {[] {
         wanboard_set_my_pid();
         // A new region's tables read as full of empty slots until cleared.
         wanboard_clear_routes(-1, -1);
         wanboard_clear_mc_from_wan(-1);
         wanboard_clear_nqosbridges();
       },
       {}},  // expected: daemon-started, filled in below
      {[] {
         wanboard_set_sync_group_name(0, "vdsl");
         wanboard_set_mode_sg(0, WANBOARD_MODE_VDSL);
       },
       {ev("line-in-use", with(l0, {{"name", "vdsl"}, {"new", "vdsl"}})),
        ev("line-mode", with(l0, {{"old", "unset"}, {"new", "VDSL"}, {"mode", 4}}))}},
      {[] {
         wanboard_set_syncstatus(0, 1);
         wanboard_set_sync_bandwidth_sg(0, 40000000, 250000000);
         wanboard_set_max_us_bps_sg(0, 5000000);
         wanboard_set_max_ds_bps_sg(0, 31250000);
       },
       {ev("sync-regained", with(l0, {{"old", "0"}, {"new", "1"}, {"upstream", 40000000}, {"downstream", 250000000}})),
        ev("sync-bandwidth", with(l0, {{"old", "0 0"}, {"new", "40000000 250000000"}})),
        ev("max-rate", with(l0, {{"new", "5000000 31250000"}, {"upstream", 5000000}}))}},
      {[] {
         wanboard_set_name(0, "internet");
         wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTING);
       },
       {ev("status", with(ip4, {{"name", "internet"}, {"old", "disabled"}, {"new", "connecting"}}))}},
      {[] {
         wanboard_set_ipaddresses(0, v4(203, 0, 113, 45), v4(255, 255, 255, 255), 0, v4(203, 0, 113, 1), 1492,
                                  v4(198, 51, 100, 53), v4(198, 51, 100, 54), 0);
         wanboard_set_ntp_servers(0, v4(192, 0, 2, 123), 0);
         wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTED);
       },
       {ev("status", with(ip4, {{"old", "connecting"}, {"new", "connected"}})),
        ev("up", with(ip4, {{"old", nullptr}, {"new", "203.0.113.45"}, {"address", "203.0.113.45"}, {"count", 1}})),
        ev("dns", with(ip4, {{"old", nullptr},
                             {"new", "198.51.100.53 198.51.100.54"},
                             {"servers", {"198.51.100.53", "198.51.100.54"}}})),
        ev("ntp", with(ip4, {{"new", "192.0.2.123"}})), ev("gateway", with(ip4, {{"new", "203.0.113.1"}})),
        ev("mtu", with(ip4, {{"old", "0"}, {"new", "1492"}}))}},
      {[&] {
         wanboard_set_ipv6_addrinfo(0, a6.data(), 64, 14400, 7200);
         wanboard_set_ipv6_mtu(0, 1480);
         wanboard_set_ipv6_connstatus(0, WANBOARD_CONNSTATUS_CONNECTED);
       },
       {ev("status", with(ip6, {{"old", "disabled"}, {"new", "connected"}})),
        ev("up", with(ip6, {{"new", "2001:db8:100::45/64"}, {"address", "2001:db8:100::45"}, {"prefix_len", 64}})),
        ev("mtu", with(ip6, {{"new", "1480"}}))}},
      {[&] {
         wanboard_set_deligated_prefix(0, 1, p1.data(), 56, 86400, 14400, gw.data(), 0);
         wanboard_add_ipv6_dnsserver(0, 1, dns6.data(), 3600);
         wanboard_add_ipv6_ntpserver(0, 1, "ntp.isp.example");
       },
       {ev("prefix-set", with(ip6, {{"old", nullptr}, {"new", "2001:db8:200::/56"}, {"prefix", "2001:db8:200::/56"}})),
        ev("dns", with(ip6, {{"new", "2001:db8::53"}})), ev("ntp", with(ip6, {{"new", "ntp.isp.example"}}))}},
      {[] {
         wanboard_set_ipv4_errorstatus(0, 7, 3, 9);
         wanboard_set_ipv4_errorstring(0, "PPP timeout");
         wanboard_set_redialinfo(0, 30, 2);
       },
       {ev("error", with(ip4, {{"new", "7"},
                               {"error_code", 7},
                               {"error_detail", 3},
                               {"error_extra", 9},
                               {"error_text", "PPP timeout"}})),
        ev("redial", with(c0, {{"family", nullptr}, {"new", "30 2"}}))}},
      // Down and up again between two polls: no status change to see.
      {[] {
         wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_DISCONNECTED);
         wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTED);
       },
       {ev("reconnect", with(ip4, {{"old", "1"}, {"new", "2"}, {"count", 2}, {"address", "203.0.113.45"}}))}},
      {[] {
         wanboard_set_ipaddresses(0, v4(203, 0, 113, 46), v4(255, 255, 255, 255), 0, v4(203, 0, 113, 1), 1492,
                                  v4(198, 51, 100, 53), v4(198, 51, 100, 54), 0);
       },
       {ev("address", with(ip4, {{"old", "203.0.113.45"}, {"new", "203.0.113.46"}}))}},
      {[] { wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_DISCONNECTED); },
       {ev("status", with(ip4, {{"old", "connected"}, {"new", "disconnected"}})),
        ev("down",
           with(ip4, {{"old", "203.0.113.46"}, {"new", nullptr}, {"error_code", 7}, {"error_text", "PPP timeout"}}))}},
      {[] {
         wanboard_set_ipv4_errorstatus(0, 0, 0, 0);
         wanboard_set_ipv4_errorstring(0, "");
       },
       {ev("error-cleared", with(ip4, {{"old", "7"}}))}},
      {[&] { wanboard_set_deligated_prefix(0, 1, p2.data(), 48, 86400, 14400, gw.data(), 0); },
       {ev("prefix-changed", with(ip6, {{"old", "2001:db8:200::/56"}, {"new", "2001:db8:300::/48"}}))}},
      {[] { wanboard_clr_deligated_prefix(0, 6); },
       {ev("prefix-cleared", with(ip6, {{"old", "2001:db8:300::/48"}, {"new", nullptr}, {"scode", 6}}))}},
      {[&] {
         wanboard_set_ipv6_ds_lite_active(0, 1);
         wanboard_set_ipv6_aftr(0, aftr.data());
         wanboard_set_ipv6_aftrfqdn(0, "aftr.isp.example");
         wanboard_set_ip4_464xlat_prefix(0, xlat.data(), 96, 0);
       },
       {ev("ds-lite-on", with(ip6, {{"new", "1"}})),
        ev("aftr", with(ip6, {{"new", "2001:db8::a aftr.isp.example"}, {"aftr_name", "aftr.isp.example"}})),
        ev("xlat-prefix", with(ip6, {{"new", "64:ff9b::"}, {"first", 96}}))}},
      {[] { wanboard_set_ipv6_ds_lite_active(0, 0); }, {ev("ds-lite-off", with(ip6, {{"old", "1"}, {"new", "0"}}))}},
      // Roles move; moving the IPv4 interface is no reconnect.
      {[] {
         wanboard_set_name(1, "voip");
         wanboard_set_voip_connection(1);
         wanboard_set_ipv4iface(1);
         wanboard_set_active_internet_connection(1);
       },
       {ev("role", {{"conn", 1}, {"name", "voip"}, {"role", "VoIP"}, {"old", "0"}, {"new", "1"}}),
        ev("role", {{"conn", 1}, {"role", "IPv4"}, {"old", "0"}, {"new", "1"}}),
        ev("internet", {{"conn", 1}, {"old", "0"}, {"new", "1"}})}},
      {[] {
         wanboard_add_route(0, 1, 2, static_cast<int32_t>(v4(203, 0, 113, 1)), 0);
         wanboard_add_mc_from_wan(0, static_cast<int32_t>(v4(239, 35, 0, 1)), 8000);
         wanboard_add_nqosbridge("br-lan", "ppp0", 1, 100, 10, 20);
       },
       {ev("routes", {{"conn", nullptr}, {"old", "0"}, {"new", "1"}, {"removed", json::array()}}),
        ev("multicast", {{"added", {"from-wan key 0 group 239.35.0.1 value 8000"}}}),
        ev("nqos", {{"added", {"br-lan ppp0 values 1 100 10 20"}}})}},
      {[] { wanboard_clear_routes(-1, -1); }, {ev("routes", {{"old", "1"}, {"new", "0"}, {"added", json::array()}})}},
      {[] { wanboard_set_syncstatus(0, 0); }, {ev("sync-lost", with(l0, {{"old", "1"}, {"new", "0"}}))}},
      {[] { wanboard_set_sync_group_name(0, ""); }, {ev("line-gone", with(l0, {{"name", "vdsl"}, {"old", "vdsl"}}))}},
      // A prefix that runs out while nothing is written: set now, expired
      // one to two seconds later (lifetimes count in whole seconds of uptime).
      {[&] { wanboard_set_deligated_prefix(0, 1, p1.data(), 56, 2, 2, gw.data(), 0); },
       {ev("prefix-set", with(ip6, {{"new", "2001:db8:200::/56"}}))}},
  };

  std::vector<Writer::Step> plays;
  for (const Step &s : story) plays.push_back(s.play);
  Writer w(d.path, plays);
  ASSERT_TRUE(w.attached());
  story[0].events = {
      ev("daemon-started", {{"conn", nullptr}, {"old", nullptr}, {"new", std::to_string(w.pid())}, {"pid", w.pid()}})};

  Watch watch({"--region", d.path, "watch", "--json", "--initial", "--interval", "0.02"});
  // The state of a new region: no daemon, every role on connection 0.
  ASSERT_TRUE(watch.wait_events(12)) << watch.err();
  std::vector<json> initial = {ev("daemon-stopped"), ev("internet", {{"conn", 0}, {"old", nullptr}, {"new", "0"}})};
  for (const char *role : {"VoIP", "VoIP1", "VoIP2", "TR-069", "TV", "NTP", "IPv4", "IPv6", "IPsec", "WireGuard"})
    initial.push_back(ev("role", {{"role", role}, {"conn", 0}}));
  ASSERT_TRUE(same_events(watch.events(), 0, initial));

  size_t seen = 12;
  for (size_t i = 0; i < story.size(); ++i) {
    ASSERT_TRUE(watch.play_held(w, static_cast<int>(i))) << "step " << i;
    ASSERT_TRUE(watch.wait_events(seen + story[i].events.size())) << "step " << i << ": " << watch.out() << watch.err();
    ASSERT_TRUE(same_events(watch.events(), seen, story[i].events)) << "step " << i;
    seen += story[i].events.size();
  }
  ASSERT_TRUE(watch.wait_events(seen + 1, 5000)) << "the prefix did not expire";
  EXPECT_TRUE(same_events(watch.events(), seen, {ev("prefix-expired", with(ip6, {{"new", "2001:db8:200::/56"}}))}));
  ++seen;

  // The daemon dies, another one starts, and that one stops.
  const pid_t first = w.pid();
  w.kill_it();
  ASSERT_TRUE(watch.wait_events(seen + 1)) << watch.err();
  EXPECT_TRUE(same_events(watch.events(), seen, {ev("daemon-died", {{"old", std::to_string(first)}, {"pid", first}})}));
  ++seen;
  Writer second(d.path, {[] { wanboard_set_my_pid(); }});
  ASSERT_TRUE(second.play(0));
  ASSERT_TRUE(watch.wait_events(seen + 1)) << watch.err();
  EXPECT_TRUE(
      same_events(watch.events(), seen,
                  {ev("daemon-restarted", {{"old", std::to_string(first)}, {"new", std::to_string(second.pid())}})}));
  ++seen;
  const pid_t second_pid = second.pid();
  ASSERT_TRUE(second.finish());
  ASSERT_TRUE(watch.wait_events(seen + 1)) << watch.err();
  EXPECT_TRUE(same_events(watch.events(), seen,
                          {ev("daemon-stopped", {{"old", std::to_string(second_pid)}, {"new", nullptr}})}));
  ++seen;

  const Result r = watch.end();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Every line is one JSON object with the fixed fields; times move forward.
  std::istringstream lines(r.out);
  double last = 0;
  size_t n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    const json j = json::parse(line);
    for (const char *k : {"time", "seconds", "event", "conn", "line", "name", "family", "old", "new"})
      EXPECT_TRUE(j.contains(k)) << k << " in " << line;
    EXPECT_TRUE(std::regex_match(j["time"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << line;
    EXPECT_GE(j["seconds"].get<double>(), last);
    last = j["seconds"].get<double>();
  }
  EXPECT_EQ(n, seen);

  // The IPv4 interface moved in the story and nobody has asked since: the
  // flag that the reconnection query consumes is still set, so the watcher
  // did not consume it.
  EXPECT_EQ(ask_reconnected(d.path), 1);
}

// ---- the current state, filters, the human line ----------------------------------

TEST(Watch, InitialStateAndFilters) {
  REQUIRE_PROGRAM();
  TempDir d;
  prepare_board(d.path);
  const struct {
    std::vector<std::string> args;
    std::vector<json> events;
  } cases[] = {
      {{"--conn", "1"},
       {ev("role", {{"conn", 1}, {"role", "VoIP"}}), ev("role", {{"conn", 1}, {"role", "IPv4"}}),
        ev("status", {{"conn", 1}, {"family", "ipv4"}, {"new", "connected"}}),
        ev("up", {{"conn", 1}, {"family", "ipv4"}, {"new", "10.64.0.23"}}),
        ev("status", {{"conn", 1}, {"family", "ipv6"}, {"new", "disabled"}})}},
      {{"--event", "up", "--event", "prefix-set"},
       {ev("up", {{"conn", 0}, {"family", "ipv4"}}), ev("up", {{"conn", 0}, {"family", "ipv6"}}),
        ev("prefix-set", {{"conn", 0}, {"new", "2001:db8:200::/56"}}), ev("up", {{"conn", 1}, {"family", "ipv4"}})}},
      {{"--line", "0", "--event", "line-in-use,sync-regained,sync-bandwidth"},
       {ev("line-in-use", {{"line", 0}, {"new", "vdsl"}}), ev("sync-regained", {{"line", 0}}),
        ev("sync-bandwidth", {{"line", 0}, {"new", "40000000 250000000"}})}},
      {{"--event", "daemon-died,daemon-stopped"}, {ev("daemon-stopped", {{"old", nullptr}})}},
      // By name: the same connection and line as by number.
      {{"--conn", "voip", "--event", "up"}, {ev("up", {{"conn", 1}, {"family", "ipv4"}, {"new", "10.64.0.23"}})}},
      {{"--line", "vdsl", "--event", "line-in-use"}, {ev("line-in-use", {{"line", 0}, {"new", "vdsl"}})}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"--region", d.path,      "watch",
                                     "--json",   "--initial", "--interval",
                                     "0.02",     "--count",   std::to_string(c.events.size())};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Watch w(args);
    // --count ends it by itself.
    EXPECT_TRUE(w.ended_within(kWaitMs)) << c.args[1];
    const Result r = w.end();
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<json> got;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) got.push_back(json::parse(line));
    EXPECT_TRUE(same_events(got, 0, c.events)) << c.args[1];
    // Initial events have no old values.
    for (const json &j : got) EXPECT_TRUE(j["old"].is_null()) << j.dump();
  }

  // A name that no connection has is a usage error that lists the names.
  const Result unknown = run({"--region", d.path, "watch", "--conn", "tv"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "wanboard: no connection named 'tv' (the names are internet, voip)\n");

  // The human line.
  Watch human({"--region", d.path, "watch", "--initial", "--conn", "0", "--event", "up", "--count", "2"});
  ASSERT_TRUE(human.ended_within(kWaitMs));
  const Result r = human.end();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string ts = R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
  EXPECT_TRUE(has_line(r.out, std::regex(ts + R"(connection 0 \(internet\): IPv4 up, address 203\.0\.113\.45$)")))
      << r.out;
  EXPECT_TRUE(has_line(r.out, std::regex(ts + R"(connection 0 \(internet\): IPv6 up, address 2001:db8:100::45/64$)")))
      << r.out;
}

TEST(Watch, BadArgumentsAreUsageErrors) {
  REQUIRE_PROGRAM();
  TempDir d;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;  // regular expression for the whole line
  } cases[] = {
      {{"--event", "upp"}, 2, "unknown event 'upp': the events are status, up, down, reconnect, .*, daemon-restarted"},
      {{"--event", "up,,down"}, 2, "unknown event '': the events are .*"},
      {{"--interval", "0.009"}, 2, "bad --interval '0.009': give seconds from 0.01 to 60"},
      {{"--interval", "61"}, 2, "bad --interval '61': give seconds from 0.01 to 60"},
      {{"--interval-ms", "9"}, 2, "bad --interval-ms '9': give a whole number from 10 to 60000"},
      {{"--poll-ms", "60001"}, 2, "bad --poll-ms '60001': give a whole number from 10 to 60000"},
      {{"--exec-timeout", "0"}, 2, "bad --exec-timeout '0': give a whole number of seconds from 1 to 3600"},
      {{"--conn", "9"}, 2, "bad connection number '9': give 0 to 8"},
      {{"--line", "16"}, 2, "bad sync group number '16': give 0 to 15"},
      {{"--count"}, 2, "--count needs a number"},
      {{"--frobnicate"}, 2, "unknown option '--frobnicate': see wanboard watch --help"},
      {{"--exec", d.path + "/missing"}, 1, "hook program .*/missing is not an executable file"},
      {{"--exec", "no-such-hook-program-anywhere"},
       1,
       "hook program no-such-hook-program-anywhere not found in PATH: give its path"},
      {{"--exec-dir", d.path + "/missing"}, 1, "hook directory .*/missing does not exist or is not a directory"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"--region", d.path, "watch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex("wanboard: " + c.message + "\n"))) << c.args[0] << ": " << r.err;
  }
  EXPECT_TRUE(fs::is_empty(d.path));
}

// ---- hooks ---------------------------------------------------------------------

TEST(Watch, HooksGetTheEventAsArgumentEnvironmentAndInput) {
  REQUIRE_PROGRAM();
  TempDir d, hooks;
  // A name that a shell would expand: no shell may ever see it.
  const std::string tricky = "$(touch " + hooks.path + "/pwned)";
  prepare_board(d.path, tricky.c_str());
  const std::string log = hooks.path + "/log";
  // Each run appends its name, arguments, WANBOARD_* variables and input.
  // A script is run by the descriptor of the file checked: its $0 is
  // that descriptor's /dev/fd/N (/proc/self/fd/N where the C library
  // executes a descriptor through /proc, as under an emulator).
  const auto record = [&](const std::string &name) {
    return "#!/bin/sh\n{ echo \"run " + name +
           " $# $1\"; echo \"path $0\"; env | grep '^WANBOARD_' | sort; "
           "echo \"input $(cat)\"; echo end; } >> " +
           log + "\n";
  };
  fs::create_directory(hooks.path + "/dir");
  write_file(hooks.path + "/first", record("first"), 0755);
  write_file(hooks.path + "/dir/20-record", record("20-record"), 0755);
  write_file(hooks.path + "/dir/10-fail", "#!/bin/sh\necho \"no $1 today\" >&2\nexit 3\n", 0755);
  write_file(hooks.path + "/dir/.hidden", record(".hidden"), 0755);
  write_file(hooks.path + "/dir/30-not-executable", record("30-not-executable"), 0644);
  // A stale variable of the watcher's own environment does not reach hooks.
  setenv("WANBOARD_OLD", "stale", 1);
  Watch w({"--region", d.path, "watch", "--json", "--initial", "--conn", "0", "--event", "up,dns", "--count", "3",
           "--interval", "0.02", "--exec", hooks.path + "/first", "--exec-dir", hooks.path + "/dir"});
  unsetenv("WANBOARD_OLD");
  ASSERT_TRUE(w.ended_within(kWaitMs));
  const Result r = w.end();
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<json> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  ASSERT_EQ(out.size(), 3u) << r.out;  // IPv4 up, IPv4 DNS, IPv6 up

  // Every run, in event order and for each event in name order, after the
  // program given with --exec.
  std::vector<std::vector<std::string>> runs;
  std::istringstream lg(read_file(log));
  for (std::string line; std::getline(lg, line);) {
    if (line.rfind("run ", 0) == 0) runs.emplace_back();
    ASSERT_FALSE(runs.empty()) << line;
    if (line != "end") runs.back().push_back(line);
  }
  ASSERT_EQ(runs.size(), 6u) << read_file(log);
  for (size_t i = 0; i < runs.size(); ++i) {
    const json &e = out[i / 2];
    const std::string name = e["event"];
    EXPECT_EQ(runs[i][0], std::string("run ") + (i % 2 ? "20-record" : "first") + " 1 " + name);
    EXPECT_TRUE(std::regex_match(runs[i][1], std::regex("path /(dev|proc/self)/fd/[0-9]+"))) << runs[i][1];
    // The input is the event's JSON object, as printed.
    EXPECT_EQ(json::parse(runs[i].back().substr(6)), e);
  }
  const std::vector<std::string> up_env(runs[0].begin() + 2, runs[0].end() - 1);
  const std::vector<std::string> want = {"WANBOARD_ADDRESS=203.0.113.45",
                                         "WANBOARD_CONN=0",
                                         "WANBOARD_COUNT=1",
                                         "WANBOARD_EVENT=up",
                                         "WANBOARD_FAMILY=ipv4",
                                         "WANBOARD_NAME=" + tricky,
                                         "WANBOARD_NEW=203.0.113.45",
                                         "WANBOARD_SECONDS=" +
                                             [&] {
                                               char s[32];
                                               snprintf(s, sizeof s, "%.3f", out[0]["seconds"].get<double>());
                                               return std::string(s);
                                             }(),
                                         "WANBOARD_TIME=" + out[0]["time"].get<std::string>()};
  EXPECT_EQ(up_env, want);
  EXPECT_NE(std::find(runs[2].begin(), runs[2].end(), "WANBOARD_SERVERS=198.51.100.53"), runs[2].end());
  EXPECT_FALSE(fs::exists(hooks.path + "/pwned"));
  // The failing hook's status and standard error, per run.
  EXPECT_TRUE(has_line(r.err, std::regex(R"(^wanboard: hook 10-fail \(event up\) exited with status 3$)"))) << r.err;
  EXPECT_TRUE(has_line(r.err, std::regex(R"(^wanboard: hook 10-fail \(event up\): no up today$)"))) << r.err;
  EXPECT_TRUE(has_line(r.err, std::regex(R"(^wanboard: hook 10-fail \(event dns\): no dns today$)"))) << r.err;
  // The file that is not executable is skipped with a word, once for all
  // three events.
  const std::string skipped = "30-not-executable is not executable, skipped";
  const size_t at = r.err.find(skipped);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(skipped, at + 1), std::string::npos) << r.err;
}

// Hooks run as the watcher's user: a program or directory that someone
// else could change is refused, at the start and at each run, with the
// reason.  Cases with other owners need root (as in CI) and are left out
// otherwise.
TEST(Watch, HooksOthersCouldChangeAreRefusedWithTheReason) {
  REQUIRE_PROGRAM();
  TempDir d;
  prepare_board(d.path);
  const bool root = geteuid() == 0;
  const struct {
    const char *what;
    bool as_dir;  // --exec-dir DIR/dir, else --exec DIR/dir/hook
    int dir_mode, hook_mode;
    uid_t dir_owner, hook_owner;  // 0: the test's own user
    bool needs_root;
    std::string refused;  // regular expression of the refusal, empty: it runs
  } cases[] = {
      {"a hook of this user", false, 0755, 0755, 0, 0, false, ""},
      {"a world-writable hook", false, 0755, 0777, 0, 0, false,
       "hook program .*/dir/hook refused: it can be written by anyone \\(mode 0777\\)"},
      {"a group-writable hook", false, 0755, 0775, 0, 0, false,
       "hook program .*/dir/hook refused: it can be written by its group \\(mode 0775\\)"},
      {"a hook of another user", false, 0755, 0755, 0, 4243, true,
       "hook program .*/dir/hook refused: it is owned by user 4243, neither root nor this user"},
      {"a hook in a world-writable directory", false, 0777, 0755, 0, 0, false,
       "hook program .*/dir/hook refused: its directory .*/dir can be written by anyone \\(mode 0777\\)"},
      {"a hook in a directory of another user", false, 0755, 0755, 4243, 0, true,
       "hook program .*/dir/hook refused: its directory .*/dir is owned by user 4243, neither root nor this user"},
      {"a hook of this user in a sticky directory", false, 01777, 0755, 0, 0, false, ""},
      {"a hook directory of this user", true, 0755, 0755, 0, 0, false, ""},
      {"a sticky world-writable hook directory", true, 01777, 0755, 0, 0, false,
       "hook directory .*/dir refused: .*/dir can be written by anyone \\(mode 1777\\)"},
      {"a group-writable hook directory", true, 0775, 0755, 0, 0, false,
       "hook directory .*/dir refused: .*/dir can be written by its group \\(mode 0775\\)"},
      {"a hook directory of another user", true, 0755, 0755, 4243, 0, true,
       "hook directory .*/dir refused: .*/dir is owned by user 4243, neither root nor this user"},
  };
  for (const auto &c : cases) {
    if (c.needs_root && !root) continue;
    TempDir hooks;
    const std::string dir = hooks.path + "/dir", hook = dir + "/hook", marker = hooks.path + "/ran";
    fs::create_directory(dir);
    write_file(hook, "#!/bin/sh\ntouch " + marker + "\n", c.hook_mode);
    ASSERT_EQ(chmod(hook.c_str(), static_cast<mode_t>(c.hook_mode)), 0);
    if (c.hook_owner) {
      ASSERT_EQ(chown(hook.c_str(), c.hook_owner, c.hook_owner), 0);
    }
    if (c.dir_owner) {
      ASSERT_EQ(chown(dir.c_str(), c.dir_owner, c.dir_owner), 0);
    }
    ASSERT_EQ(chmod(dir.c_str(), static_cast<mode_t>(c.dir_mode)), 0);
    const Result r = run({"--region", d.path, "watch", "--initial", "--count", "1", "--conn", "0", "--event", "up",
                          c.as_dir ? "--exec-dir" : "--exec", c.as_dir ? dir : hook});
    if (c.refused.empty()) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_EQ(r.err, "") << c.what;
      EXPECT_TRUE(fs::exists(marker)) << c.what << ": the hook did not run";
    } else {
      EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
      EXPECT_TRUE(std::regex_match(r.err, std::regex("wanboard: " + c.refused + "\n"))) << c.what << ": " << r.err;
      EXPECT_FALSE(fs::exists(marker)) << c.what << ": the hook ran";
    }
  }
}

// The programs of a hook directory are checked at each run: one that others
// can write, or a link in it to such a file, is not run; the others are.
TEST(Watch, HooksOfADirectoryThatOthersCanChangeAreNotRun) {
  REQUIRE_PROGRAM();
  TempDir d, hooks, elsewhere;
  prepare_board(d.path);
  const std::string dir = hooks.path + "/dir", marker = hooks.path + "/ran";
  fs::create_directory(dir);
  write_file(dir + "/10-good", "#!/bin/sh\necho good >> " + marker + "\n", 0755);
  write_file(dir + "/20-open", "#!/bin/sh\necho open >> " + marker + "\n", 0755);
  ASSERT_EQ(chmod((dir + "/20-open").c_str(), 0777), 0);
  write_file(elsewhere.path + "/open", "#!/bin/sh\necho linked >> " + marker + "\n", 0755);
  ASSERT_EQ(chmod((elsewhere.path + "/open").c_str(), 0777), 0);
  ASSERT_EQ(symlink((elsewhere.path + "/open").c_str(), (dir + "/30-link").c_str()), 0);
  const Result r = run(
      {"--region", d.path, "watch", "--initial", "--count", "1", "--conn", "0", "--event", "up", "--exec-dir", dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(marker), "good\n");
  EXPECT_TRUE(has_line(
      r.err,
      std::regex(
          R"(^wanboard: hook 20-open \(event up\) not run: refused: it can be written by anyone \(mode 0777\)$)")))
      << r.err;
  EXPECT_TRUE(has_line(r.err, std::regex("^wanboard: hook 30-link \\(event up\\) not run: refused: " + elsewhere.path +
                                         "/open can be written by anyone \\(mode 0777\\)$")))
      << r.err;
}

// A hook's whole way from "/" is checked, links and their targets too, so
// that another user cannot change which program runs: each case refused
// with its reason, and the same ways through links and directories of
// root's accepted.  Cases with another user's files need root (as in CI).
TEST(Watch, HooksWhoseWayAnotherUserCouldChangeAreRefused) {
  REQUIRE_PROGRAM();
  TempDir d, b;
  prepare_board(d.path);
  other_user::OtherUser other;
  const std::string base = b.path, marker = base + "/ran", home = base + "/home", sticky = base + "/sticky";
  ASSERT_EQ(chmod(base.c_str(), 0755), 0);
  const auto dir = [](const std::string &path, int mode) {
    fs::create_directory(path);
    return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
  };
  const std::string hook = "#!/bin/sh\ntouch " + marker + "\n";
  ASSERT_TRUE(dir(base + "/good", 0755));
  write_file(base + "/good/hook", hook, 0755);
  ASSERT_TRUE(dir(home, 0755));
  ASSERT_TRUE(dir(home + "/rootdir", 0755));
  write_file(home + "/rootdir/hook", hook, 0755);
  ASSERT_TRUE(dir(sticky, 01777));
  ASSERT_TRUE(dir(base + "/open", 0777));
  ASSERT_TRUE(dir(base + "/open/sub", 0755));
  write_file(base + "/open/sub/hook", hook, 0755);
  // Links of this user's, and links given to the other user.
  const auto link = [&](const std::string &to, const std::string &at, bool others) {
    return symlink(to.c_str(), at.c_str()) == 0 && (!others || lchown(at.c_str(), other.uid(), other.gid()) == 0);
  };
  ASSERT_TRUE(link(base + "/good/hook", sticky + "/root-link", false));
  ASSERT_TRUE(link("../good", sticky + "/root-dirlink", false));
  ASSERT_TRUE(link(base + "/open/sub/hook", base + "/to-open", false));
  if (other.made()) {
    ASSERT_EQ(chown(home.c_str(), other.uid(), other.gid()), 0);
    ASSERT_TRUE(link(base + "/good/hook", base + "/their-link", true));
    ASSERT_TRUE(link(base + "/good/hook", sticky + "/their-link", true));
    ASSERT_TRUE(link(base + "/good", sticky + "/their-dirlink", true));
  }
  const std::string them = "owned by user " + std::to_string(other.uid()) + ", neither root nor this user";
  const struct {
    const char *what;
    bool needs_other;
    const char *option;
    std::string path;
    std::string refused;  // the whole message, empty: it runs
  } cases[] = {
      {"another user's link to a good hook", true, "--exec", base + "/their-link",
       "hook program " + base + "/their-link refused: the link " + base + "/their-link is " + them},
      {"another user's link to a good hook in a sticky directory anyone can write", true, "--exec",
       sticky + "/their-link",
       "hook program " + sticky + "/their-link refused: the link " + sticky + "/their-link is " + them},
      {"a hook in a directory of root's inside another user's home", true, "--exec", home + "/rootdir/hook",
       "hook program " + home + "/rootdir/hook refused: its directory " + home + " is " + them},
      {"a hook directory of root's inside another user's home", true, "--exec-dir", home + "/rootdir",
       "hook directory " + home + "/rootdir refused: its directory " + home + " is " + them},
      {"another user's link to a hook directory", true, "--exec-dir", sticky + "/their-dirlink",
       "hook directory " + sticky + "/their-dirlink refused: the link " + sticky + "/their-dirlink is " + them},
      {"a hook through another user's link to its directory", true, "--exec", sticky + "/their-dirlink/hook",
       "hook program " + sticky + "/their-dirlink/hook refused: the link " + sticky + "/their-dirlink is " + them},
      {"a hook below a directory anyone can write", false, "--exec", base + "/open/sub/hook",
       "hook program " + base + "/open/sub/hook refused: its directory " + base +
           "/open can be written by anyone (mode 0777)"},
      {"a link to a hook below a directory anyone can write", false, "--exec", base + "/to-open",
       "hook program " + base + "/to-open refused: its directory " + base +
           "/open can be written by anyone (mode 0777)"},
      {"this user's link to a good hook in a sticky directory", false, "--exec", sticky + "/root-link", ""},
      {"this user's link to a hook directory, relative", false, "--exec-dir", sticky + "/root-dirlink", ""},
      {"a hook through this user's link to its directory", false, "--exec", sticky + "/root-dirlink/hook", ""},
  };
  for (const auto &c : cases) {
    if (c.needs_other && !other.made()) continue;
    unlink(marker.c_str());
    const Result r = run(
        {"--region", d.path, "watch", "--initial", "--count", "1", "--conn", "0", "--event", "up", c.option, c.path});
    if (c.refused.empty()) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_EQ(r.err, "") << c.what;
      EXPECT_TRUE(fs::exists(marker)) << c.what << ": the hook did not run";
    } else {
      EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
      EXPECT_EQ(r.err, "wanboard: " + c.refused + "\n") << c.what;
      EXPECT_FALSE(fs::exists(marker)) << c.what << ": the hook ran";
    }
  }
  if (!other.made()) GTEST_SKIP() << "the cases of another user's files left out: " << other.why_not();
}

// Another user who keeps re-pointing a link of theirs (a new link renamed
// over it) and exchanging two directories of their home (one of them root's,
// with a good hook) while hooks run at a high rate never gets their own
// program run: the ways through their home are refused at every run, and
// what runs is the file that was checked.
TEST(Watch, AnotherUserSwappingLinksAndDirectoriesNeverGetsTheirProgramRun) {
  REQUIRE_PROGRAM();
  other_user::OtherUser other;
  if (!other.made()) GTEST_SKIP() << other.why_not();
  static constexpr int kRaceMs = 4000;
  TempDir d, b;
  const std::string base = b.path, home = base + "/home", hooks = base + "/hooks", pwned = base + "/pwned",
                    runs = base + "/runs";
  ASSERT_EQ(chmod(base.c_str(), 0755), 0);
  for (const std::string &p : {base + "/good", home, home + "/x", home + "/y", home + "/evil", hooks})
    ASSERT_TRUE(fs::create_directory(p)) << p;
  const std::string good = "#!/bin/sh\necho run >> " + runs + "\n", evil = "#!/bin/sh\ntouch " + pwned + "\n";
  write_file(base + "/good/hook", good, 0755);
  write_file(home + "/x/hook", good, 0755);  // root's, in root's directory x
  write_file(home + "/y/hook", evil, 0755);
  write_file(home + "/evil/hook", evil, 0755);
  // The evil program does leave its marker when it runs.
  ASSERT_EQ(other_user::run_quietly({home + "/evil/hook"}), 0);
  ASSERT_TRUE(fs::exists(pwned));
  ASSERT_EQ(unlink(pwned.c_str()), 0);
  for (const std::string &p : {home, home + "/y", home + "/y/hook", home + "/evil", home + "/evil/hook"})
    ASSERT_EQ(chown(p.c_str(), other.uid(), other.gid()), 0) << p;
  ASSERT_EQ(symlink((base + "/good").c_str(), (home + "/cur").c_str()), 0);
  ASSERT_EQ(lchown((home + "/cur").c_str(), other.uid(), other.gid()), 0);
  // Root's hook directory: a good hook, and root's links into the other
  // user's home.
  ASSERT_EQ(symlink((base + "/good/hook").c_str(), (hooks + "/10-good").c_str()), 0);
  ASSERT_EQ(symlink((home + "/cur/hook").c_str(), (hooks + "/20-repointed").c_str()), 0);
  ASSERT_EQ(symlink((home + "/x/hook").c_str(), (hooks + "/30-exchanged").c_str()), 0);

  Writer w(d.path, {[] {
             const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRaceMs);
             for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
               wanboard_set_mtu(0, 1400 + i % 2);
               usleep(2000);
             }
           }});
  ASSERT_TRUE(w.attached());
  Watch watch({"--region", d.path, "watch", "--event", "mtu", "--interval", "0.01", "--exec-dir", hooks});
  const auto until = [](int ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); };
  const auto race_end = until(kRaceMs + 500);
  const pid_t repointer = other.as([&] {
    const std::string cur = home + "/cur", next = home + "/cur.next";
    for (long i = 0; std::chrono::steady_clock::now() < race_end; ++i) {
      unlink(next.c_str());
      const std::string to = i % 2 ? home + "/evil" : base + "/good";
      if (symlink(to.c_str(), next.c_str()) != 0 || rename(next.c_str(), cur.c_str()) != 0) return 1;
      usleep(100);  // thousands of swaps a second, leaving the machine to the others
    }
    return 0;
  });
  const pid_t exchanger = other.as([&] {
    while (std::chrono::steady_clock::now() < race_end) {
      if (renameat2(AT_FDCWD, (home + "/x").c_str(), AT_FDCWD, (home + "/y").c_str(), RENAME_EXCHANGE) != 0) return 1;
      usleep(100);
    }
    return 0;
  });
  ASSERT_TRUE(w.play(0));
  EXPECT_EQ(other_user::wait_status(repointer), 0) << "the other user could not re-point their link";
  EXPECT_EQ(other_user::wait_status(exchanger), 0) << "the other user could not exchange their directories";
  const Result r = watch.end();
  EXPECT_FALSE(fs::exists(pwned)) << "the other user's program ran";
  const std::string ran = read_file(runs);
  EXPECT_GE(std::count(ran.begin(), ran.end(), '\n'), 10) << "too few hook runs to race with:\n"
                                                          << r.err.substr(0, 2000);
  const std::string them = " is owned by user " + std::to_string(other.uid()) + ", neither root nor this user";
  for (const char *name : {"20-repointed", "30-exchanged"})
    EXPECT_TRUE(has_line(r.err, std::regex(std::string("^wanboard: hook ") + name +
                                           " \\(event mtu\\) not run: refused: its directory " + home + them + "$")))
        << name << ":\n"
        << r.err.substr(0, 2000);
}

TEST(Watch, AHangingHookIsKilledAtItsLimitWhileEventsGoOn) {
  REQUIRE_PROGRAM();
  TempDir d, hooks;
  Writer w(d.path, {[] { wanboard_set_mtu(0, 1000); }, [] { wanboard_set_mtu(0, 1001); },
                    [] { wanboard_set_mtu(0, 1002); }, [] { wanboard_set_mtu(0, 1003); }});
  ASSERT_TRUE(w.attached());
  const std::string log = hooks.path + "/log";
  // The first run hangs (in a child of the script, which the kill must
  // reach too), after starting a child in a session of its own, which the
  // kill of the hook's process group does not reach; later runs log their
  // value and end.
  write_file(
      hooks.path + "/hook",
      "#!/bin/sh\n[ \"$WANBOARD_EVENT\" = mtu ] || exit 0\nif [ \"$WANBOARD_NEW\" = 1000 ]; then setsid sleep 61 "
      "</dev/null >/dev/null 2>&1 & echo $! > " +
          hooks.path + "/escaped; sleep 60 & echo $! > " + hooks.path +
          "/sleeper; wait; fi\necho \"ran $WANBOARD_NEW\" >> " + log + "\n",
      0755);
  // The initial state of the line daemon tells that the first snapshot is made.
  Watch watch({"--region", d.path, "watch", "--json", "--initial", "--interval", "0.02", "--event",
               "mtu,daemon-stopped", "--exec", hooks.path + "/hook", "--exec-timeout", "3", "--exec-queue", "1"});
  ASSERT_TRUE(watch.wait_events(1)) << watch.err();
  const auto step = [&](int i) {
    ASSERT_TRUE(watch.play_held(w, i));
    ASSERT_TRUE(watch.wait_events(static_cast<size_t>(i) + 2)) << watch.err();
  };
  step(0);
  ASSERT_TRUE(wait_until([&] { return fs::exists(hooks.path + "/sleeper"); })) << watch.err();
  // While the hook hangs, events are still reported: one waits, two are dropped.
  step(1);
  step(2);
  step(3);
  const std::string before_kill = watch.err();
  ASSERT_TRUE(watch.wait_err("ran longer than its limit of 3 s and was killed")) << watch.err();
  ASSERT_TRUE(watch.wait_err("2 hook runs dropped while the queue was full")) << watch.err();
  ASSERT_TRUE(wait_until([&] { return read_file(log) == "ran 1001\n"; })) << read_file(log);
  const Result r = watch.end();
  EXPECT_EQ(r.status, 0) << r.err;
  // All four events came out before the hang was ended.
  EXPECT_EQ(before_kill.find("killed"), std::string::npos) << before_kill;
  const std::vector<std::string> want_err = {
      "wanboard: hook queue full (1 runs waiting): dropping runs until it has room",
      "wanboard: hook hook (event mtu) ran longer than its limit of 3 s and was killed with its process group (not what it "
      "moved to a group of its own)",
      "wanboard: 2 hook runs dropped while the queue was full"};
  std::vector<std::string> err_lines;
  std::istringstream es(r.err);
  for (std::string line; std::getline(es, line);) err_lines.push_back(line);
  EXPECT_EQ(err_lines, want_err);
  // The hook's own child went with it.
  const pid_t sleeper = std::stoi(read_file(hooks.path + "/sleeper"));
  EXPECT_TRUE(wait_until([&] {
    const std::string stat = read_file("/proc/" + std::to_string(sleeper) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  }));
  // The one that left the group did not, as the report says.
  const pid_t escaped = std::stoi(read_file(hooks.path + "/escaped"));
  const std::string stat = read_file("/proc/" + std::to_string(escaped) + "/stat");
  EXPECT_TRUE(!stat.empty() && stat.find(") Z ") == std::string::npos) << stat;
  kill(escaped, SIGKILL);
}

TEST(Watch, SigtermEndsItAfterTheRunningHook) {
  REQUIRE_PROGRAM();
  TempDir d, hooks;
  Writer w(d.path, {[] { wanboard_set_mtu(0, 1000); }, [] { wanboard_set_mtu(0, 1001); }});
  ASSERT_TRUE(w.attached());
  const std::string log = hooks.path + "/log";
  write_file(hooks.path + "/hook",
             "#!/bin/sh\n[ \"$WANBOARD_EVENT\" = mtu ] || exit 0\necho start >> " + log + "\nsleep 2\necho end >> " +
                 log + "\n",
             0755);
  Watch watch({"--region", d.path, "watch", "--json", "--initial", "--interval", "0.02", "--event",
               "mtu,daemon-stopped", "--exec", hooks.path + "/hook"});
  ASSERT_TRUE(watch.wait_events(1)) << watch.err();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(watch.play_held(w, i));
    ASSERT_TRUE(watch.wait_events(static_cast<size_t>(i) + 2)) << watch.err();
  }
  ASSERT_TRUE(wait_until([&] { return read_file(log) == "start\n"; }));
  kill(watch.pid(), SIGTERM);
  ASSERT_TRUE(watch.ended_within(kWaitMs));
  // By the time it has ended, the running hook has ended too; the queued
  // one was not started.
  EXPECT_EQ(read_file(log), "start\nend\n");
  const Result r = watch.end();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "wanboard: 1 queued hook runs not started: stopping\n");
}

// ---- the region: waited for, replaced, never written ------------------------------

TEST(Watch, WaitsForTheRegionAndFollowsANewOne) {
  REQUIRE_PROGRAM();
  TempDir d, other;
  Watch watch({"--region", d.path, "watch", "--json", "--interval", "0.02"});
  ASSERT_TRUE(watch.wait_err("waiting for region lnkd_statsimple in " + d.path + ": no line daemon has run yet\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fs::is_empty(d.path));  // a reader never makes the region
  // A daemon starts: what it writes is reported as changes from nothing.
  Writer w(d.path, {[] {
             wanboard_set_my_pid();
             wanboard_set_name(3, "lte");
             wanboard_set_connstatus(3, WANBOARD_CONNSTATUS_CONNECTING);
           }});
  ASSERT_TRUE(w.attached());
  ASSERT_TRUE(w.play(0));
  ASSERT_TRUE(watch.wait_events(2)) << watch.err();
  EXPECT_TRUE(same_events(watch.events(), 0,
                          {ev("daemon-started", {{"new", std::to_string(w.pid())}}),
                           ev("status", {{"conn", 3}, {"name", "lte"}, {"old", "disabled"}, {"new", "connecting"}})}));
  // The region is replaced by another one (as a daemon starting over on a
  // fresh region): the watcher attaches it and reports the difference.
  prepare_board(other.path);
  fs::copy_file(other.region(), d.path + "/tmp-region");
  fs::rename(d.path + "/tmp-region", d.region());
  ASSERT_TRUE(watch.wait_err("region " + d.region() + " is a new one; watching it\n")) << watch.err();
  ASSERT_TRUE(wait_until([&] {
    for (const json &j : watch.events())
      if (j["event"] == "up" && j["conn"] == 1) return true;
    return false;
  })) << watch.out();
  const std::vector<json> got = watch.events();
  EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const json &j) {
    return matches(j, ev("status", {{"conn", 3}, {"new", "disabled"}}));
  })) << watch.out();
  const Result r = watch.end();
  EXPECT_EQ(r.status, 0) << r.err;
  // Said once each (the platform's own notes about the replaced objects,
  // "fundus: ...", come between).
  std::string own;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, 8, "fundus: ") != 0) own += line + "\n";
  EXPECT_EQ(own, "wanboard: waiting for region lnkd_statsimple in " + d.path +
                     ": no line daemon has run yet\nwanboard: region " + d.region() + " is a new one; watching it\n");
}

TEST(Watch, LeavesASavedImageUnchangedByteForByte) {
  REQUIRE_PROGRAM();
  TempDir made, copy;
  prepare_board(made.path);
  fs::copy_file(made.region(), copy.region());
  const std::string before = read_file(copy.region());
  ASSERT_EQ(before.size(), static_cast<size_t>(WANBOARD_REGION_SIZE));
  Watch watch({"--region", copy.path, "watch", "--json", "--initial", "--interval", "0.01"});
  ASSERT_TRUE(watch.wait_events(20)) << watch.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few dozen polls
  const Result r = watch.end();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(copy.region()) == before) << "the image changed";
}

}  // namespace
