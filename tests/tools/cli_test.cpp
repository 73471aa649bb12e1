// The wanboard program, run for real against private region directories.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "run_cli.h"
#include "wanboard.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using namespace run_cli;

// One simulated board for the reading tests: a few seconds of samples.
class SimulatedBoard : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The four simulated seconds leave four rate
  // samples after a priming one, and JsonHoldsWhatTheSimulationSet checks the history by those
  // indexes, so a change of --seconds here has to be carried through to that test.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // The run has ended before any test starts, so every test of the suite sees the board of a
    // stopped daemon. The result is kept instead of checked here;
    // SimulationRanAndLeftItsStampCleared looks at its status and its error output.
    sim_ = new Result(run({"--region", dir_->path, "simulate", "--seconds", "4", "--interval", "0.1"}));
  }
  static void TearDownTestSuite() {
    delete sim_;
    delete dir_;
  }
  // Takes the arguments by value, so putting the region option in front changes only this copy and
  // a table of cases can be passed again unchanged.
  static Result read(std::vector<std::string> args) {
    args.insert(args.begin(), {"--region", dir_->path});
    return run(args);
  }
  // A fresh run and parse on each call, so two calls can differ in times and remaining lifetimes;
  // see drop_volatile. The status check is an EXPECT because a gtest ASSERT cannot be used in a
  // function that returns a value. If the output is not JSON, parse throws and the calling test
  // fails.
  static json board() {
    const Result r = read({"json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
  }
  // One directory and one result are shared by all tests of the suite, so a test may only read
  // this board. A test that needs to change one makes its own TempDir, or copies the region file
  // as SavedImageInAnotherDirectoryReadsTheSame does.
  static TempDir *dir_;
  static Result *sim_;
};
TempDir *SimulatedBoard::dir_ = nullptr;
Result *SimulatedBoard::sim_ = nullptr;

TEST_F(SimulatedBoard, SimulationRanAndLeftItsStampCleared) {
  ASSERT_EQ(sim_->status, 0) << sim_->err;
  EXPECT_EQ(sim_->err, "");
  const Result r = read({"status"});
  ASSERT_EQ(r.status, 0) << r.err;
  // What follows is what the stopped daemon left, and the first line says so.
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex("^line daemon not running, last seen [-0-9T:]+Z: last known values below\n")))
      << r.out;
  // The same fact is asked for twice in different words: the first line of the output carries the
  // warning, and this line is the daemon's own entry, which adds that no process is stamped.
  EXPECT_TRUE(has_line(r.out, std::regex("^line daemon: not running \\(none is stamped; last seen .*\\)$"))) << r.out;
}

TEST_F(SimulatedBoard, StatusShowsConnectionsAndLineAtAGlance) {
  const Result r = read({"status"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The daemon is gone: nothing is online, and no connection is up for
  // any time, whatever status it left.
  EXPECT_NE(r.out.find("\ninternet:    offline: no line daemon runs\n"), std::string::npos) << r.out;
  // Roles give way to fit 80 columns: as many as fit, then how many more.
  EXPECT_TRUE(has_line(r.out, std::regex(R"(^  0  internet  internet,TV,NTP,\+4 +connected  203\.0\.113\.45  - +1$)")))
      << r.out;
  // Connection 1 has four roles, VoIP, VoIP1, VoIP2 and TR-069. Three of them fit the column, so
  // the fourth is counted as +1.
  EXPECT_TRUE(has_line(r.out, std::regex(R"(^  1  voip +VoIP,VoIP1,VoIP2,\+1 +connected +10\.64\.0\.23 +- +1$)")))
      << r.out;
  // The IPv6 sides that are not disabled have their own table.
  EXPECT_TRUE(has_line(r.out, std::regex(R"(^  0  internet  connected  2001:db8:100::45/64  - +off$)"))) << r.out;
  // Connection 1 has IPv6 disabled, so it must be left out of the IPv6 table instead of being
  // listed there with that status.
  EXPECT_FALSE(has_line(r.out, std::regex(R"(^  1  voip +disabled)"))) << r.out;
  std::istringstream lines(r.out);
  // The limit holds for each line of the output, whatever table it belongs to, so a wider column
  // anywhere in status shows up here.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_TRUE(
      has_line(r.out, std::regex(R"(^  0  vdsl  VDSL  1 +[0-9.]+ Mbit/s +[0-9.]+ Mbit/s +40\.0 Mbit/s +250 Mbit/s$)")))
      << r.out;
  // Connections and lines not in use have no line.
  EXPECT_FALSE(has_line(r.out, std::regex(R"(^  2  )"))) << r.out;
}

TEST_F(SimulatedBoard, ShowLabelsEveryPartInUsualNotation) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // regular expressions, each must match a line
  } cases[] = {
      {{"show", "conn", "0"},
       {R"(^  name: +internet$)", R"(^  address: +203\.0\.113\.45 netmask 255\.255\.255\.255$)",
        R"(^  gateway: +203\.0\.113\.1$)", R"(^  DNS servers: +198\.51\.100\.53, 198\.51\.100\.54$)",
        R"(^  NTP servers: +192\.0\.2\.123, 192\.0\.2\.124$)", R"(^  MAC address: +02:00:5e:10:00:01$)",
        R"(^  access concentrator: +BRAS-EXAMPLE-01$)", R"(^  DNS domain: +isp\.example$)", R"(^  VLAN: +id 7 )",
        R"(^    connected since: +\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \(\d+s ago\)$)",
        R"(^  sync group: +vdsl \(line 0\)$)", R"(^  last IPv4 error: +none$)"}},
      {{"show", "ipv6", "0"},
       {R"(^  IPv6 status: +connected \(5\)$)",
        R"(^  address: +2001:db8:100::45/64, valid (4h 0m 0s|3h 59m \d+s), preferred (2h 0m 0s|1h 59m \d+s)$)",
        R"(^  delegated prefix: +2001:db8:200::/56, valid (1d 0h 0m 0s|23h 59m \d+s), preferred (4h 0m 0s|3h 59m \d+s), flag 1$)",
        R"(^    second address: +fe80::1, with value 0$)",
        R"(^  DNS server 0: +2001:db8::53, lifetime (1h 0m 0s|59m \d+s), tag 1$)",
        R"(^  DNS server 1: +2001:db8::54, )", R"(^  NTP server 0: +ntp\.isp\.example, tag 1$)"}},
      {{"show", "dhcp", "0"},
       {R"(^DHCPv4 options: none$)", R"(^  0  code 23  32 bytes  20010db8000000000000000000000053)",
        R"(^  1  code 24  13 bytes  03697370076578616d706c6500 +"\\x03isp\\x07example\\x00"$)"}},
      {{"show", "line", "0"},
       {R"(^  name: +vdsl$)", R"(^  mode: +VDSL \(4\)$)",
        R"(^  maximum rate: +up 40\.0 Mbit/s \(5000000 bytes/s\), down 250 Mbit/s)",
        R"(^  sync bandwidth: +40\.0 Mbit/s / 250 Mbit/s$)", R"(^  UI line id: +DEU\.EXAMPLE\.4711$)",
        R"(^  upstream \(newest first, the 5 newest of 20; all in wanboard json, as bars in wanboard top\):$)",
        R"(^    all 20: lowest [0-9.]+ [kM]?bit/s, average [0-9.]+ [kM]?bit/s, highest [0-9.]+ [kM]?bit/s$)",
        R"(^  upstream traffic classes \(newest sample\):$)"}},
      {{"show", "line", "0"}, {R"(^  highest at last correction: +up [0-9.]+ Mbit/s, down [0-9.]+ Mbit/s$)"}},
      {{"show", "routes"}, {R"(^routes: 1$)", R"(^  0 +0 +0 +0 +203\.0\.113\.1 \(-889163519\) +0$)"}},
      {{"show", "mcast"},
       {R"(^from WAN: 1$)", R"(^  0 +0 +239\.35\.0\.1 \(-282918911\) +8000$)", R"(^to WAN: none$)",
        R"(^IPTV: connection 0, group 239\.35\.0\.1 \(-282918911\), value 8000$)"}},
      {{"show", "log"},
       {R"(^multicast log: 1 entries, oldest first$)",
        // The 23 bytes of the entry, and a word about the zeros after them.
        R"(^  0  "join 239\.35\.0\.1 on ppp0" \(then 49 zero bytes\)$)",
        R"(^     6a6f696e203233392e33352e302e31206f6e2070707030$)"}},
      {{"show", "nqos"}, {R"(^NQoS bridges: 1$)", R"(^  0  br-lan  ppp0 +1 +100 +10 +20$)"}},
      {{"show", "board"},
       {R"(^board$)", R"(^  WAN manager: +lnkd \(simulated\)$)", R"(^  active provider: +Example ISP$)",
        R"(^  roles: +voip 1, voip1 1, voip2 1, tr069 1, tv 0, .*active_internet_connection 0$)",
        R"(^  IPTV: +selected yes, connection 0, group -282918911, group_ipv4 239\.35\.0\.1, value 8000$)"}},
  };
  // The messages below name a case by c.args[1], so each case needs at least two arguments.
  for (const auto &c : cases) {
    const Result r = read(c.args);
    // An ASSERT, as without a successful run every pattern of the case would fail as well and bury
    // the reason in r.err.
    ASSERT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
    for (const std::string &re : c.lines)
      EXPECT_TRUE(has_line(r.out, std::regex(re))) << c.args[1] << ": " << re << "\n" << r.out;
  }
  // Connected, the connect time is said once, as the time since when.
  for (const char *what : {"conn", "ipv6"}) {
    // Connection 0 is connected over IPv4 and over IPv6, so both views have to use the "connected
    // since" wording.
    const Result r = read({"show", what, "0"});
    EXPECT_FALSE(has_line(r.out, std::regex("last connect:"))) << r.out;
  }
}

// Declared ahead because the next test uses it before its definition further down. Both stand in
// the same unnamed namespace; moved out of it, the declaration would name a different function.
void drop_volatile(json &j);

// Connections and lines by name: the same views as by number, and json's
// one object is the object of the whole document.
TEST_F(SimulatedBoard, NamesAddressConnectionsAndLines) {
  // Each pair is a command by name and the same command by number. The third argument of the first
  // one is the name, which labels a failure.
  for (const auto &pair : std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {{"show", "conn", "internet"}, {"show", "conn", "0"}},
           {{"show", "ipv6", "voip"}, {"show", "ipv6", "1"}},
           {{"show", "dhcp", "internet"}, {"show", "dhcp", "0"}},
           {{"show", "line", "vdsl"}, {"show", "line", "0"}}}) {
    const Result by_name = read(pair.first), by_number = read(pair.second);
    ASSERT_EQ(by_name.status, 0) << by_name.err;
    // Ages and remaining lifetimes count on between the two reads.
    const auto timeless = [](const std::string &text) {
      // The inner replacement turns "12s ago" into "ago", the outer one cuts the durations: "valid
      // 3h 59m 58s, preferred 1h 59m 58s" becomes "valid T, preferred T". The character class has
      // no comma, so the match stops there and the text after it, such as a tag or flag, is still
      // compared.
      return std::regex_replace(std::regex_replace(text, std::regex(R"(\d+s ago)"), "ago"),
                                std::regex(R"((valid|preferred|lifetime) [0-9dhms ]+)"), "$1 T");
    };
    EXPECT_EQ(timeless(by_name.out), timeless(by_number.out)) << pair.first[2];
  }
  json whole = board();
  // Done before the table below copies its parts out of the document, so the expected objects are
  // already without their volatile members. Each object read on its own gets the same treatment
  // before it is compared.
  drop_volatile(whole);
  const struct {
    std::vector<std::string> args;
    json expected;
  } objects[] = {
      {{"json", "conn", "internet"}, whole["connections"][0]},
      {{"json", "conn", "1"}, whole["connections"][1]},
      {{"json", "line", "vdsl"}, whole["syncgroups"][0]},
      {{"json", "--pretty", "line", "3"}, whole["syncgroups"][3]},
  };
  for (const auto &o : objects) {
    const Result r = read(o.args);
    ASSERT_EQ(r.status, 0) << r.err;
    json one = json::parse(r.out);
    drop_volatile(one);
    EXPECT_EQ(one, o.expected) << o.args.back();
  }
  // Two spaces before the key mean that the object itself is the top level of the output, not
  // wrapped in a document or an array.
  EXPECT_NE(read({"json", "--pretty", "line", "3"}).out.find("\n  \"nr\": 3,"), std::string::npos);
  // A name that is not found is a usage error: status 2, nothing on standard output, and a message
  // that lists the names that would have worked.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } errors[] = {
      {{"show", "conn", "nosuch"}, "wanboard: no connection named 'nosuch' (the names are internet, voip)\n"},
      {{"json", "line", "adsl"}, "wanboard: no line named 'adsl' (the names are vdsl)\n"},
  };
  for (const auto &e : errors) {
    const Result r = read(e.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, e.err);
  }
}

// A name that several connections have names none of them.
TEST(Names, ANameOfSeveralIsAnError) {
  TempDir d;
  // Connections 2 and 5 share a name, and connection 6 is named with the digit of another
  // connection. The two halves of the test use one each.
  ASSERT_TRUE(write_board(d.path, [] {
    wanboard_set_name(2, "wan");
    wanboard_set_name(5, "wan");
    wanboard_set_name(6, "7");
  }));
  const Result twice = run({"--region", d.path, "show", "conn", "wan"});
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.err, "wanboard: the name 'wan' belongs to connections 2 and 5: give the number\n");
  // A number is a number, even where a connection is named like one.
  const Result number = run({"--region", d.path, "json", "conn", "7"});
  ASSERT_EQ(number.status, 0) << number.err;
  // Connection 6 is the one named "7". Getting nr 7 shows that an argument of digits is taken as a
  // number before names are looked at; with names first this would be 6.
  EXPECT_EQ(json::parse(number.out)["nr"], 7);
}

// The line view's highest rates are those of the 20 samples of the history,
// also when the line daemon never corrects the samples (which is what sets
// the stored current maxima).
TEST(LineView, HighestRatesAreThoseOfTheHistory) {
  TempDir d;
  ASSERT_TRUE(write_board(d.path, [] {
    wanboard_set_sync_group_name(0, "dsl");
    // The setters take running byte counters, not rates. A rate comes from the difference between
    // two calls, so the first pair of calls only gives the starting point.
    uint64_t up = 1000000, down = 9000000;
    wanboard_set_upstream_stat_sg(0, 1000, up, 0, 0);
    wanboard_set_downstream_stat_sg(0, 1000, down, 0, 0);
    // Three samples; the middle one is the highest.
    for (uint64_t rate : {1000000u, 2500000u, 1500000u}) {
      // The counter grows by the wanted rate in each step, and 1000 as the interval makes the
      // difference a rate per second. The middle step gives 2500000 bytes/s upstream, which is
      // 20.0 Mbit/s, and four times that downstream, 80.0 Mbit/s. These are the figures expected
      // below.
      wanboard_set_upstream_stat_sg(0, 1000, up += rate, 0, 0);
      wanboard_set_downstream_stat_sg(0, 1000, down += rate * 4, 0, 0);
    }
  }));
  const Result r = run({"--region", d.path, "show", "line", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has_line(r.out, std::regex(R"(^  highest of last 20: +up 20\.0 Mbit/s, down 80\.0 Mbit/s$)"))) << r.out;
  // Nothing here corrects the samples, so the stored maxima are still zero. If the view took its
  // highest rates from them, the line before this one would show 0 bit/s too.
  EXPECT_TRUE(has_line(r.out, std::regex(R"(^  highest at last correction: +up 0 bit/s, down 0 bit/s$)"))) << r.out;
}

// A line not in use (no name) is read without its histories, whatever
// samples a writer left in them; named, the same line shows them.
TEST(LineView, ALineNotInUseIsReadWithoutHistories) {
  TempDir d;
  const auto feed = [] {
    uint64_t up = 1000000;
    for (int i = 0; i < 3; ++i) wanboard_set_upstream_stat_sg(1, 1000, up += 2500000, 0, 0);
  };
  ASSERT_TRUE(write_board(d.path, feed));
  for (const bool named : {false, true}) {
    // The second pass adds only the name and feeds nothing. The rates that then appear are those
    // written before the first pass, which shows that the reader had left them out and that they
    // were in the region all the time.
    if (named) ASSERT_TRUE(write_board(d.path, [] { wanboard_set_sync_group_name(1, "dsl"); }));
    const Result show = run({"--region", d.path, "show", "line", "1"});
    ASSERT_EQ(show.status, 0) << show.err;
    // Both passes share the checks: one of the two lines is expected without a name and the other
    // with it, so each pass also proves that the opposite line is absent.
    EXPECT_EQ(has_line(show.out, std::regex(R"(^  rate histories: none \(the line is not in use\)$)")), !named)
        << show.out;
    EXPECT_EQ(has_line(show.out, std::regex(R"(^  highest of last 20: +up 20\.0 Mbit/s)")), named) << show.out;
    const Result j = run({"--region", d.path, "json", "line", "1"});
    ASSERT_EQ(j.status, 0) << j.err;
    const json rates = json::parse(j.out)["rates"];
    EXPECT_EQ(rates.is_null(), !named) << j.out;
    // Without a name, rates is null and has no member to look into, so the value is checked only
    // in the second pass.
    if (named) {
      EXPECT_EQ(rates["upstream"][0]["bytes_rate"], 2500000) << j.out;
    }
  }
}

TEST_F(SimulatedBoard, JsonHoldsWhatTheSimulationSet) {
  const json b = board();
  // The daemon's end shows in several members that must agree: not running, no pid, a state in
  // words, and a time when it was last seen.
  EXPECT_FALSE(b["daemon"]["running"].get<bool>());
  EXPECT_TRUE(b["daemon"]["pid"].is_null());
  // The stopped daemon's board: usable as the library has it, never online.
  EXPECT_EQ(b["daemon"]["state"], "not running");
  EXPECT_TRUE(b["daemon"]["last_seen_time"].is_number()) << b["daemon"];
  EXPECT_TRUE(b["internet"]["usable"].get<bool>());
  EXPECT_FALSE(b["internet"]["online"].get<bool>());
  EXPECT_EQ(b["internet"]["active_connection"], 0);
  EXPECT_TRUE(b["internet"]["dualstack"].get<bool>());
  // The roles map a role to a connection number. The voip object further down holds the same
  // assignment seen from the connection, as its list of roles.
  EXPECT_EQ(b["roles"]["voip"], 1);
  EXPECT_EQ(b["roles"]["tr069"], 1);
  EXPECT_EQ(b["roles"]["tv"], 0);
  EXPECT_EQ(b["primary_syncgroup"], 0);
  EXPECT_EQ(b["active_provider"], "Example ISP");
  EXPECT_EQ(b["wandmanager"]["stateinfo"], "showtime");

  // The array has an entry for each connection number, 0 to 8, whether in use or not, so the index
  // is the number. Connection 2 below is present with in_use false.
  ASSERT_EQ(b["connections"].size(), 9u);
  const json &c = b["connections"][0];
  EXPECT_EQ(c["nr"], 0);
  EXPECT_TRUE(c["in_use"].get<bool>());
  EXPECT_EQ(c["name"], "internet");
  EXPECT_EQ(c["sg_name"], "vdsl");
  EXPECT_EQ(c["syncgroup"], 0);
  EXPECT_EQ(c["ifacename"], "ppp0");
  EXPECT_EQ(c["acname"], "BRAS-EXAMPLE-01");
  EXPECT_EQ(c["macaddr"], "02:00:5e:10:00:01");
  EXPECT_EQ(c["gw_macaddr"], "02:00:5e:20:00:fe");
  EXPECT_EQ(c["vlanid"], 7);
  const json &v4 = c["ipv4"];
  EXPECT_EQ(v4["status"]["status"], 5);
  EXPECT_EQ(v4["status"]["status_text"], "connected");
  EXPECT_EQ(v4["status"]["connect_count"], 1);
  EXPECT_TRUE(v4["status"]["connect_time"].is_number());
  // Both are absolute times, the connect time set by the simulation and the document's own time of
  // reading. The 30 seconds leave room for the simulation and for the tests of the suite that ran
  // before this one.
  EXPECT_LE(std::abs(v4["status"]["connect_time"].get<int64_t>() - b["time"].get<int64_t>()), 30);
  EXPECT_EQ(v4["ipaddress"], "203.0.113.45");
  EXPECT_EQ(v4["masqaddr"], "203.0.113.45");
  EXPECT_EQ(v4["netmask"], "255.255.255.255");
  EXPECT_EQ(v4["gateway"], "203.0.113.1");
  EXPECT_EQ(v4["mtu"], 1492);
  EXPECT_EQ(v4["dns"], json::array({"198.51.100.53", "198.51.100.54"}));
  // No error was ever reported: no time, not the boot time.
  EXPECT_TRUE(v4["error_time"].is_null()) << v4["error_time"];
  EXPECT_TRUE(v4["error_time_utc"].is_null()) << v4["error_time_utc"];
  EXPECT_EQ(v4["ntp"], json::array({"192.0.2.123", "192.0.2.124"}));
  EXPECT_EQ(c["dnsdomain"], "isp.example");
  EXPECT_EQ(c["sipserver"], "sip.isp.example");
  ASSERT_EQ(c["dhcpv6options"].size(), 2u);
  EXPECT_EQ(c["dhcpv6options"][0]["code"], 23);
  EXPECT_EQ(c["dhcpv6options"][0]["len"], 32);
  EXPECT_EQ(c["dhcpv6options"][1]["data"], "03697370076578616d706c6500");
  EXPECT_TRUE(c["dhcpoptions"].empty());

  const json &v6 = c["ipv6"];
  EXPECT_EQ(v6["status"]["status"], 5);
  EXPECT_EQ(v6["address"], "2001:db8:100::45");
  EXPECT_EQ(v6["prefix_len"], 64);
  // The lifetime was set to 14400 s and counts down, so anything above 14340 and up to 14400 is
  // accepted. Equality would fail as soon as a second has passed.
  EXPECT_GT(v6["lifetime1"].get<uint32_t>(), 14400u - 60);
  EXPECT_LE(v6["lifetime1"].get<uint32_t>(), 14400u);
  EXPECT_TRUE(v6["delegated_prefix"]["set"].get<bool>());
  EXPECT_EQ(v6["delegated_prefix"]["prefix"], "2001:db8:200::");
  EXPECT_EQ(v6["delegated_prefix"]["prefix_len"], 56);
  EXPECT_EQ(v6["delegated_prefix"]["second_address"], "fe80::1");
  ASSERT_EQ(v6["dns_servers"].size(), 2u);
  EXPECT_EQ(v6["dns_servers"][0]["address"], "2001:db8::53");
  EXPECT_EQ(v6["dns_servers"][1]["address"], "2001:db8::54");
  ASSERT_EQ(v6["ntp_servers"].size(), 1u);
  EXPECT_EQ(v6["ntp_servers"][0]["name"], "ntp.isp.example");
  EXPECT_EQ(v6["ds_lite_active"], 0);

  const json &voip = b["connections"][1];
  EXPECT_EQ(voip["name"], "voip");
  EXPECT_EQ(voip["roles"], json::array({"VoIP", "VoIP1", "VoIP2", "TR-069"}));
  EXPECT_EQ(voip["ipv4"]["ipaddress"], "10.64.0.23");
  EXPECT_EQ(voip["voip_activated"], 1);
  EXPECT_FALSE(b["connections"][2]["in_use"].get<bool>());

  ASSERT_EQ(b["syncgroups"].size(), 16u);
  const json &g = b["syncgroups"][0];
  EXPECT_EQ(g["name"], "vdsl");
  EXPECT_EQ(g["mode"], 4);
  EXPECT_EQ(g["mode_text"], "VDSL");
  EXPECT_EQ(g["syncstatus"], 1);
  // Two units stand side by side: sync_bandwidth is in bits per second, upstream first, and the
  // maximum rates are in bytes per second. 5000000 * 8 is 40000000, and 31250000 * 8 is 250000000.
  EXPECT_EQ(g["sync_bandwidth"], json::array({40000000, 250000000}));
  EXPECT_EQ(g["max_us_rate"], 5000000);
  EXPECT_EQ(g["max_ds_rate"], 31250000);
  EXPECT_EQ(g["ui_tr069"], json::array({"VDSL2 17a", "G.993.2"}));
  EXPECT_TRUE(b["syncgroups"][1]["rates"].is_null());

  // The traffic: four samples after the priming one, rates within the line's
  // limits, the newest one the current bandwidth, classes adding up to it.
  const json &up = g["rates"]["upstream"];
  // The array always has 20 entries, newest first, and places without a measured rate hold 0. The
  // size is asserted because the indexes below depend on it.
  ASSERT_EQ(up.size(), 20u);
  // The upper bound is the line's max_us_rate from above, in bytes per second as the samples are.
  for (int i = 0; i < 4; ++i) {
    EXPECT_GT(up[i]["bytes_rate"].get<uint64_t>(), 0u) << i;
    EXPECT_LE(up[i]["bytes_rate"].get<uint64_t>(), 5000000u) << i;
  }
  EXPECT_EQ(up[4]["bytes_rate"], 0);                    // the priming sample
  EXPECT_EQ(up[5]["bytes_rate"], 0);                    // never written
  EXPECT_NE(up[0]["bytes_rate"], up[1]["bytes_rate"]);  // rates move
  // The factor 8 is the step from the samples' bytes per second to the bits per second of
  // current_bandwidth.
  EXPECT_EQ(g["current_bandwidth"]["upstream_bps"].get<uint64_t>(), up[0]["bytes_rate"].get<uint64_t>() * 8);
  EXPECT_EQ(g["current_bandwidth"]["downstream_bps"].get<uint64_t>(),
            g["rates"]["downstream"][0]["bytes_rate"].get<uint64_t>() * 8);
  uint64_t sum = 0;
  // Each traffic class has a history of its own in the same order, so cls[0] is the class's part
  // of the newest sample and the sum is compared with up[0].
  for (const json &cls : g["rates"]["tclass"]) sum += cls[0]["bytes_rate"].get<uint64_t>();
  EXPECT_EQ(sum, up[0]["bytes_rate"].get<uint64_t>());

  ASSERT_EQ(b["routes"].size(), 1u);
  EXPECT_EQ(b["routes"][0]["values"][2], static_cast<int32_t>(0xCB007101u));
  ASSERT_EQ(b["multicast"]["from_wan"].size(), 1u);
  EXPECT_EQ(b["multicast"]["from_wan"][0]["group_ipv4"], "239.35.0.1");
  EXPECT_TRUE(b["multicast"]["to_wan"].empty());
  EXPECT_TRUE(b["iptv"]["selected"].get<bool>());
  EXPECT_EQ(b["iptv"]["value"], 8000);
  ASSERT_EQ(b["multicast_log"].size(), 1u);
  // Two hexadecimal digits stand for one byte, so the first eight are the first four bytes of the
  // entry.
  EXPECT_EQ(b["multicast_log"][0].get<std::string>().substr(0, 8), "6a6f696e");  // "join"
  ASSERT_EQ(b["nqos_bridges"].size(), 1u);
  EXPECT_EQ(b["nqos_bridges"][0]["name1"], "br-lan");
  EXPECT_EQ(b["nqos_bridges"][0]["values"], json::array({1, 100, 10, 20}));
}

// An error time is a time once an error was reported, and null before.
TEST(JsonView, ErrorTimeOnlyOnceReported) {
  TempDir d;
  // Both connections are named and only connection 0 gets an error, so connection 1 shows what the
  // members look like when nothing was reported.
  ASSERT_TRUE(write_board(d.path, [] {
    wanboard_set_name(0, "wan");
    wanboard_set_name(1, "other");
    wanboard_set_ipv4_errorstatus(0, 7, 1, 2);
  }));
  const Result r = run({"--region", d.path, "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json b = json::parse(r.out);
  const json &reported = b["connections"][0]["ipv4"], &never = b["connections"][1]["ipv4"];
  EXPECT_EQ(reported["error"]["code"], 7);
  ASSERT_TRUE(reported["error_time"].is_number()) << reported;
  EXPECT_LE(std::abs(reported["error_time"].get<int64_t>() - b["time"].get<int64_t>()), 30);
  EXPECT_TRUE(std::regex_match(reported["error_time_utc"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_TRUE(never["error_time"].is_null()) << never;
  EXPECT_TRUE(never["error_time_utc"].is_null()) << never;
  const Result show = run({"--region", d.path, "show", "conn", "0"});
  // The three numbers given to the setter come back as 7/1/2, followed by the time and the age.
  // The document checked above has the same error time as a number and as UTC text.
  EXPECT_TRUE(
      has_line(show.out, std::regex(R"(^  last IPv4 error: +7/1/2 at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \(\d+s ago\)$)")))
      << show.out;
}

// Drops what depends on the moment or the place of reading.
void drop_volatile(json &j) {
  // Goes through objects and arrays to any depth and edits the value in place. Only the exact key
  // "time" is dropped, not keys that end in it: connect_time and error_time are stored moments and
  // have to be equal in two reads. Keys that contain "lifetime", such as lifetime1, are dropped
  // because those values count down.
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end();) {
      const std::string &k = it.key();
      // erase returns the iterator after the removed member, which is why the loop header does not
      // advance. The reference k points into the removed member and must not be used after this.
      if (k == "time" || k == "region" || k.find("lifetime") != std::string::npos) it = j.erase(it);
      else drop_volatile(*it++);
    }
  } else if (j.is_array()) {
    for (json &e : j) drop_volatile(e);
  }
}

TEST_F(SimulatedBoard, SavedImageInAnotherDirectoryReadsTheSame) {
  TempDir copy;
  // Only the region file is copied, so what the second read prints must come from that file alone,
  // not from its path or from anything else in the directory.
  fs::copy_file(dir_->region(), copy.region());
  json original = board();
  const Result r = run({"--region", copy.path, "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  json copied = json::parse(r.out);
  drop_volatile(original);
  drop_volatile(copied);
  EXPECT_EQ(original, copied);
  // These two outputs are compared without any masking, so the line view may not print an age or
  // the directory it was read from.
  const Result s1 = read({"show", "line", "0"}), s2 = run({"--region", copy.path, "show", "line", "0"});
  EXPECT_EQ(s1.out, s2.out);
}

TEST(Simulate, RefusesASecondWriterAndStopsCleanlyOnSigterm) {
  TempDir d;
  // Without --seconds the simulation goes on until it is told to stop, so it is started in the
  // background and ended by the signal below.
  Child first = start({"--region", d.path, "simulate", "--interval-ms", "50"}, scratch());
  // start returns before the program has stamped the region, so this waits until status reports a
  // running daemon. Otherwise the second simulation could come first and find no writer. The wait
  // ends after 100 tries, and if no daemon has shown up by then the checks below fail.
  for (int i = 0; i < 100 && run({"--region", d.path, "status"}).out.find("line daemon: running") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // With 0 seconds this run would end soon even if it were let in, so a missing refusal fails the
  // test and does not hang it.
  const Result second = run({"--region", d.path, "simulate", "--seconds", "0"});
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(has_line(
      second.err, std::regex(R"(^wanboard: a line daemon \(pid \d+\) is writing .*: stop it, or use --region DIR)")))
      << second.err;
  // The pid must still be the first one's: the refused run may not have put its own stamp on the
  // region.
  const Result during = run({"--region", d.path, "status"});
  EXPECT_NE(during.out.find("line daemon: running, pid " + std::to_string(first.pid)), std::string::npos) << during.out;
  kill(first.pid, SIGTERM);
  // finish waits for the process to end, so the status asked for next describes the region after
  // the simulation has cleaned up behind itself.
  const Result done = finish(first);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_NE(run({"--region", d.path, "status"}).out.find("line daemon: not running"), std::string::npos);
}

TEST(RegionTexts, ArePrintedSafely) {
  TempDir d;
  const std::string evil = "evil\x1b]0;owned\x07\x1b[2J";
  // Written through the library, as a misbehaving writer would.
  ASSERT_TRUE(write_board(d.path, [&] { wanboard_set_name(0, evil.c_str()); }));
  for (const auto &args : {std::vector<std::string>{"status"}, std::vector<std::string>{"show", "conn", "0"}}) {
    std::vector<std::string> a{"--region", d.path};
    a.insert(a.end(), args.begin(), args.end());
    const Result r = run(a);
    ASSERT_EQ(r.status, 0) << r.err;
    // Escaped, not dropped: each control byte has to appear as the four characters of its \x form,
    // so the name stays recognizable and a terminal does not act on it.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("evil\\x1b]0;owned\\x07\\x1b[2J"), std::string::npos) << r.out;
  }
  const Result j = run({"--region", d.path, "json"});
  ASSERT_EQ(j.status, 0);
  EXPECT_EQ(j.out.find('\x1b'), std::string::npos);
  // JSON has its own escape for control characters, so none is in the raw output, and parsing
  // gives back the exact bytes that were set.
  EXPECT_EQ(json::parse(j.out)["connections"][0]["name"], evil);
}

// Where text carries a control character that a terminal would act on:
// a byte below 0x20 other than newline and tab, DEL, or a C1 control as
// UTF-8 (C2 80 to C2 9F); npos when there is none.
size_t control_at(const std::string &text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // A plain char may be signed. A byte such as 0xC2 would then be negative and count as below
    // 0x20, so each byte is converted before it is compared.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return i;
    // The two bytes count as one control and the index is that of the first. C2 9B is reported,
    // while C2 A0, a printable character, is not. The length test keeps a C2 at the very end from
    // reading past the text.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return i;
  }
  return std::string::npos;
}

// The text near a find for a failure message, up to 40 bytes on either side, with everything
// outside printable ASCII written as <1b>, so that the test's own output stays harmless to a
// terminal. For npos the start lies far beyond the text, the loop does not run and the result is
// empty.
std::string around(const std::string &text, size_t at) {
  std::string out;
  for (size_t i = at < 40 ? 0 : at - 40; i < std::min(text.size(), at + 40); ++i) {
    // The longest form is four characters and the ending zero, so eight bytes are enough.
    char b[8];
    snprintf(
        b, sizeof b,
        static_cast<unsigned char>(text[i]) < 0x20 || static_cast<unsigned char>(text[i]) >= 0x7F ? "<%02x>" : "%c",
        static_cast<unsigned char>(text[i]));
    out += b;
  }
  return out;
}

// Boards of garbage: every byte of the region drawn at random, from all
// bytes or from bytes rich in terminal controls (ESC, BEL, CR, DEL, C1 as
// UTF-8); and a board whose every text the setters take holds them.  No
// command prints one of them raw, on standard output or standard error.
TEST(RegionTexts, NoCommandPrintsAControlCharacterFromTheRegion) {
  // The literal is split where a hexadecimal escape is followed by a character that is also a
  // hexadecimal digit. In one piece, \x9b and 31m would be read as the single escape \x9b31, and
  // \x1b and c as \x1bc.
  const std::string controls =
      "evil\x1b]0;owned\x07\x1b[2J\r\x7f\xc2\x9b"
      "31m\xc2\x85\x08\x0b\x0c\x1b"
      "c";
  // Held by pointer so that the directories stay where they are while the vector grows, and live
  // until every command has read them.
  std::vector<std::unique_ptr<TempDir>> boards;
  // Kind 0 is random bytes, kind 1 is bytes picked from controls, and kind 2 goes through the
  // library's setters, so its structure is valid and only its texts are hostile.
  for (int kind = 0; kind < 3; ++kind) {
    boards.push_back(std::make_unique<TempDir>());
    const TempDir &d = *boards.back();
    if (kind == 2) {
      ASSERT_TRUE(write_board(d.path, [&] {
        const char *t = controls.c_str();
        wanboard_set_my_pid();
        for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) {
          // A braced list of functions in a range-for needs one common type, so only setters with
          // the signature number and text can stand here. Those with other parameters are called
          // one by one.
          for (auto set :
               {wanboard_set_name, wanboard_set_sg_name, wanboard_set_ifacename, wanboard_set_dnsdomain,
                wanboard_set_sipserver, wanboard_set_vcc_ifname, wanboard_set_vcc_net_us_master, wanboard_set_acname,
                wanboard_set_ipv4_errorstring, wanboard_set_ipv6_errorstring, wanboard_set_ipv6_aftrfqdn})
            set(n, t);
          wanboard_add_ipv6_ntpserver(n, 1, t);
          wanboard_set_connstatus(n, WANBOARD_CONNSTATUS_CONNECTED);
          // The length is passed explicitly and does not include the ending zero, since an option
          // is raw data and not a C string.
          wanboard_add_dhcpoption(n, 15, static_cast<unsigned>(controls.size()), reinterpret_cast<const uint8_t *>(t));
        }
        for (int g = 0; g < WANBOARD_SYNC_GROUPS; ++g) {
          for (auto set : {wanboard_set_sync_group_name, wanboard_set_docsis_initstate, wanboard_set_ui_lineid_sg})
            set(g, t);
          wanboard_set_ui_tr069_sg(g, t, t);
        }
        for (auto set :
             {wanboard_set_active_provider, wanboard_set_wandmanager_name, wanboard_set_wandmanager_stateinfo})
          set(t);
        wanboard_set_ipbridge_config(t, 0, 0, 0);
        wanboard_add_nqosbridge(t, t, 1, 2, 3, 4);
        uint8_t entry[WANBOARD_MC_LOG_ENTRY_SIZE] = {};
        // At most all but one byte is copied into the zeroed entry, so it ends in a zero byte even
        // if the text is longer than an entry.
        memcpy(entry, t, std::min(controls.size(), sizeof entry - 1));
        wanboard_add_mc_log_entry(entry);
      }));
      continue;
    }
    // Exactly the size of a region, because a file of another size is refused before its contents
    // are looked at, and the garbage would then never be printed.
    std::string bytes(WANBOARD_REGION_SIZE, '\0');
    // The seed is fixed and differs by kind, so every run of the test builds the same boards and a
    // failure can be repeated.
    uint32_t x = 2463534242u + static_cast<uint32_t>(kind);
    for (char &b : bytes) {
      // One step of a 32-bit xorshift generator. From a state other than zero it never reaches
      // zero, so the sequence does not get stuck.
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      b = kind == 0 ? static_cast<char>(x) : controls[x % controls.size()];
    }
    write_file(d.region(), bytes);
  }
  // Commands that end by themselves; record is given 0 seconds for that reason. The watcher does
  // not end without a limit and is handled separately below.
  std::vector<std::vector<std::string>> commands = {
      {"status"},           {"show", "routes"}, {"show", "mcast"},
      {"show", "log"},      {"show", "nqos"},   {"json"},
      {"json", "--pretty"}, {"metrics"},        {"record", "--seconds", "0"}};
  for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) {
    // Connections are asked for by number, as the names on these boards are garbage.
    for (const char *what : {"conn", "ipv6", "dhcp"}) commands.push_back({"show", what, std::to_string(n)});
    commands.push_back({"json", "conn", std::to_string(n)});
  }
  for (int g = 0; g < WANBOARD_SYNC_GROUPS; ++g) {
    commands.push_back({"show", "line", std::to_string(g)});
    commands.push_back({"json", "line", std::to_string(g), "--pretty"});
  }
  for (size_t b = 0; b < boards.size(); ++b) {
    const std::string &dir = boards[b]->path;
    // Looks at both streams, because an error message can quote text from the region as well.
    const auto check = [&](const std::string &what, const Result &r) {
      const size_t out = control_at(r.out), err = control_at(r.err);
      EXPECT_EQ(out, std::string::npos) << "board " << b << ", " << what << ": " << around(r.out, out);
      EXPECT_EQ(err, std::string::npos) << "board " << b << ", " << what << ": " << around(r.err, err);
    };
    for (const auto &c : commands) {
      std::vector<std::string> a{"--region", dir};
      a.insert(a.end(), c.begin(), c.end());
      const Result r = run(a);
      // Garbage in a region of the right size is not an error for a reader: each command has to
      // get through it and report success.
      EXPECT_EQ(r.status, 0) << "board " << b << ", " << c[0] << ": " << r.err;
      check(c[0] + (c.size() > 1 ? " " + c[1] : ""), r);
    }
    // The watcher's events of the whole board, as JSON and as lines.
    for (const bool as_json : {true, false}) {
      // Nothing writes to these boards, so without --initial there would be no changes to report
      // and nothing to check. The output is required to be non-empty below for the same reason.
      std::vector<std::string> a{"--region", dir, "watch", "--initial", "--interval", "0.02"};
      if (as_json) a.push_back("--json");
      Child w = start(a, scratch());
      // Time enough for the watcher to start and print the initial events. SIGTERM is then its
      // normal way to end, with status 0.
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      kill(w.pid, SIGTERM);
      const Result r = finish(w);
      EXPECT_EQ(r.status, 0) << "board " << b << ": " << r.err;
      EXPECT_FALSE(r.out.empty()) << "board " << b;
      check(as_json ? "watch --json" : "watch", r);
    }
    // The server's JSON answers, a refusal naming what was asked for too.
    if (!WANBOARD_SERVE_BUILT) continue;
    http::Server s(dir);
    ASSERT_GT(s.port(), 0) << "board " << b;
    // The second path asks for a name with ESC, DEL and a C1 control in percent encoding. No
    // connection has it, so the server answers with a refusal that quotes it, and the quote is
    // checked like the texts of the board.
    std::vector<std::string> paths = {"/api/board", "/api/conn/evil%1b%7f%c2%9b"};
    for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) paths.push_back("/api/conn/" + std::to_string(n));
    for (int g = 0; g < WANBOARD_SYNC_GROUPS; ++g) paths.push_back("/api/line/" + std::to_string(g));
    for (const std::string &p : paths) {
      const http::Response r = http::get(s.port(), p);
      // Holds for the refusal too: errors under /api are JSON like the answers.
      EXPECT_EQ(r.header("content-type"), "application/json") << "board " << b << ", " << p;
      const size_t at = control_at(r.body);
      EXPECT_EQ(at, std::string::npos) << "board " << b << ", " << p << ": " << around(r.body, at);
    }
    EXPECT_EQ(s.stop().status, 0) << "board " << b;
  }
}

TEST(Errors, OneLineWithStatusAndAdvice) {
  TempDir empty, wrong, sized;
  {
    // The inner block closes the stream, so the bytes are in the file before the first command
    // reads it.
    std::ofstream f(wrong.region(), std::ios::binary);
    f << std::string(1000, '\0');
  }
  {
    std::ofstream f(sized.region(), std::ios::binary);
    // The right size and all zeros: this board is accepted and has no names at all, which is why
    // the messages about unknown names say that none has one.
    f << std::string(WANBOARD_REGION_SIZE, '\0');
  }
  // Status 1 stands for a region or directory that cannot be used, status 2 for a command line
  // that is wrong. The messages are regular expressions, so parentheses, question marks and bars
  // that are meant literally are escaped. The number of twenty nines does not fit 64 bits and must
  // be reported as a bad number, not wrapped into a valid one or taken for a name.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;  // regular expression for the whole line
  } cases[] = {
      {{"--region", empty.path, "status"},
       1,
       "no region lnkd_statsimple in " + empty.path +
           ": no line daemon has run yet; start the line daemon or use --region DIR"},
      {{"--region", empty.path, "json"}, 1, "no region lnkd_statsimple in .*start the line daemon or use --region DIR"},
      {{"--region", empty.path, "show", "routes"}, 1, "no region lnkd_statsimple in .*"},
      {{"--region", wrong.path, "status"},
       1,
       ".*/lnkd_statsimple has 1000 bytes, a board region has 277744: it is not a board \\(or from another version\\)"},
      {{"--region", empty.path + "/missing", "status"},
       1,
       "region directory .*/missing does not exist or is not a directory: .*"},
      {{"--region", sized.path, "show", "conn", "9"}, 2, "bad connection number '9': give 0 to 8"},
      {{"--region", sized.path, "show", "conn", "-1"}, 2, "bad connection number '-1': give 0 to 8"},
      {{"--region", sized.path, "show", "ipv6", "x"}, 2, "no connection named 'x' \\(none has a name\\)"},
      {{"--region", sized.path, "show", "dhcp", "99999999999999999999"}, 2, "bad connection number '9+': give 0 to 8"},
      {{"--region", sized.path, "show", "line", "16"}, 2, "bad sync group number '16': give 0 to 15"},
      {{"--region", sized.path, "show", "conn"}, 2, "show conn needs one connection: a number 0-8 or a name"},
      {{"--region", sized.path, "json", "line", "99"}, 2, "bad sync group number '99': give 0 to 15"},
      {{"--region", sized.path, "json", "conn"}, 2, "conn needs a connection: a number 0-8 or a name"},
      {{"--region", sized.path, "show"}, 2, "show needs what to show: .*"},
      {{"--region", sized.path, "show", "everything"}, 2, "cannot show 'everything': give conn N, .*"},
      {{"--region", sized.path, "show", "conn", "\x1b[31m"},
       2,
       "no connection named '\\\\x1b\\[31m' \\(none has a name\\)"},
      {{"--region", sized.path, "frobnicate"},
       2,
       "unknown command 'frobnicate': the commands are status, show, json, watch, simulate(, [a-z]+)* \\(see wanboard --help\\)"},
      {{"--region", sized.path, "status", "extra"}, 2, "status takes no arguments, got 'extra'"},
      {{"--region", sized.path, "status", "--bogus"}, 2, "unknown option '--bogus': status takes no arguments"},
      {{"--region", sized.path, "stauts"}, 2, "unknown command 'stauts': did you mean status\\? the commands are .*"},
      {{"--region", sized.path, "wach", "--json"}, 2, "unknown command 'wach': did you mean watch\\? .*"},
      {{"--region", sized.path, "watch", "--jsno"},
       2,
       "unknown option '--jsno' \\(did you mean --json\\?\\): see wanboard watch --help"},
      {{"status", "--region"}, 2, "--region needs a directory: wanboard --region DIR COMMAND"},
      {{"status", "--region", empty.path + "/missing"},
       1,
       "region directory .*/missing does not exist or is not a directory: .*"},
      {{"help", "frobnicate"}, 2, "unknown command 'frobnicate': .*"},
      {{"--region", sized.path, "json", "--ugly"},
       2,
       "unknown option '--ugly': json takes only --pretty and conn N\\|NAME or line N\\|NAME"},
      {{"--region", sized.path, "json", "--pretty", "--pretty"}, 2, "--pretty given twice: give it once"},
      {{"--version", "extra"}, 2, "--version takes nothing after it, got 'extra'"},
      {{"-V", "status"}, 2, "-V takes nothing after it, got 'status'"},
      {{"--region", sized.path, "watch", "--count", "0"}, 2, "bad --count '0': give a whole number from 1"},
      {{"--region", sized.path, "watch", "--count"}, 2, "--count needs a number"},
      {{"--region", sized.path, "simulate", "--seconds", "-3"},
       2,
       "bad --seconds '-3': give a whole number of 0 or more"},
      {{"--region"}, 2, "--region needs a directory: wanboard --region DIR COMMAND"},
      {{"--verbose", "status"}, 2, "unknown option '--verbose': see wanboard --help"},
      {{}, 2, "no command given: try wanboard status, or wanboard --help"},
  };
  for (const auto &c : cases) {
    const Result r = run(c.args);
    // The last argument labels a case. The case without arguments needs a label of its own, since
    // back() may not be called on an empty vector.
    const std::string what = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
    EXPECT_EQ(r.out, "") << what;
    ASSERT_FALSE(r.err.empty()) << what;
    // Exactly one newline: the advice belongs on the same line as the error, and no usage text may
    // follow it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
    // regex_match wants the whole output to fit, so anything before the prefix or after the
    // message fails the case.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("wanboard: " + c.message + "\n"))) << what << ": " << r.err;
  }
  // A reader never makes a region where there was none.
  EXPECT_TRUE(fs::is_empty(empty.path));
  // The refused file has kept its length, so the program did not extend it to the size of a region
  // either.
  EXPECT_EQ(fs::file_size(wrong.region()), 1000u);
}

// A refused region: the platform's reason is on standard error without any
// setting (no syslog needed), once with FUNDUS_BUGMSG_STDERR=1 too, and the
// command's own line points at it instead of at a variable.
TEST(Errors, TheReasonOfARefusedRegionIsShown) {
  TempDir d;
  ASSERT_TRUE(write_board(d.path, [] { wanboard_set_name(0, "internet"); }));
  // Write permission for everyone is what gets this region refused. Its contents are valid, so no
  // other reason comes into play.
  ASSERT_EQ(chmod(d.region().c_str(), 0666), 0);
  // Both lines in this order and nothing else. As the whole output has to match, a reason that is
  // printed twice fails, which is the case to watch when the variable is 1.
  const std::regex want("fundus: " + d.region() + " refused: world-writable[^\n]*\nwanboard: cannot attach " +
                        d.region() + ": its objects were refused \\(see above\\)\n");
  const char *old = getenv("FUNDUS_BUGMSG_STDERR");
  // Copied into a string at once, because the pointer from getenv need not stay valid after the
  // setenv calls below.
  const std::string saved = old ? old : "";
  // The null pointer stands for the variable not being set. Its cast gives the list one element
  // type, which could not be deduced from nullptr and text together.
  for (const char *setting : {static_cast<const char *>(nullptr), "1", "0"}) {
    if (setting) setenv("FUNDUS_BUGMSG_STDERR", setting, 1);
    else unsetenv("FUNDUS_BUGMSG_STDERR");
    for (const char *cmd : {"status", "json", "metrics"}) {
      const Result r = run({"--region", d.path, cmd});
      EXPECT_EQ(r.status, 1) << cmd;
      EXPECT_EQ(r.out, "") << cmd;
      EXPECT_TRUE(std::regex_match(r.err, want))
          << cmd << " with FUNDUS_BUGMSG_STDERR " << (setting ? setting : "unset") << ": " << r.err;
    }
  }
  // Puts back what was there, unset or its old value, as later tests in this process hand the same
  // environment to the programs they run. The checks in the loop are EXPECTs, so a failure does
  // not skip this.
  if (old) setenv("FUNDUS_BUGMSG_STDERR", saved.c_str(), 1);
  else unsetenv("FUNDUS_BUGMSG_STDERR");
}

TEST(Errors, NoRegionThroughTheEnvironmentToo) {
  TempDir empty;
  // The variable is set in the test's own process and the program inherits it. No --region is
  // given, so the directory can only come from there.
  setenv("FUNDUS_REGION_DIR", empty.path.c_str(), 1);
  const Result r = run({"status"});
  // A directory that is not there is named as such.
  setenv("FUNDUS_REGION_DIR", (empty.path + "/nonexistent").c_str(), 1);
  const Result missing = run({"status"});
  // Removed as soon as both runs are done and before anything is checked, so the tests that follow
  // do not inherit it.
  unsetenv("FUNDUS_REGION_DIR");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no region lnkd_statsimple in " + empty.path), std::string::npos) << r.err;
  EXPECT_EQ(missing.status, 1);
  // The message names the variable beside the directory and advises to fix it, since that is where
  // the path came from. With --region the same failure is reported without it.
  EXPECT_EQ(missing.err, "wanboard: region directory " + empty.path +
                             "/nonexistent (FUNDUS_REGION_DIR) does not exist or is not a directory:"
                             " create it or fix FUNDUS_REGION_DIR\n");
  EXPECT_TRUE(fs::is_empty(empty.path));
}

// The global options work after the command too, in both spellings.
TEST_F(SimulatedBoard, GlobalOptionsAfterTheCommand) {
  const Result before = read({"show", "conn", "0"});
  ASSERT_EQ(before.status, 0) << before.err;
  // The option is put at the very end in one case and between the command and its arguments in the
  // other, once as two words and once with an equals sign.
  for (const auto &args : {std::vector<std::string>{"show", "conn", "0", "--region", dir_->path},
                           std::vector<std::string>{"show", "--region=" + dir_->path, "conn", "0"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Compared only up to "connected since", because the age after it moves on between the runs.
    EXPECT_EQ(r.out.substr(0, r.out.find("connected since")), before.out.substr(0, before.out.find("connected since")));
  }
}

// Output that cannot be written fails the command, whatever it printed.
TEST(Errors, UnwritableOutputFailsEveryCommand) {
  // Writing to this device fails as if the disk were full. Not every platform has it, and without
  // it the test has nothing to provoke the error with.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TempDir d;
  // Zero seconds are enough to leave a board behind, which the reading commands below need in
  // order to get as far as their output.
  ASSERT_EQ(run({"--region", d.path, "simulate", "--seconds", "0", "--interval-ms", "10"}).status, 0);
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},         {"help", "status"},  {"status"}, {"json"}, {"show", "conn", "0"},
      {"show", "routes"}, {"status", "--help"}};
  for (const auto &c : cases) {
    std::vector<std::string> a{"--region", d.path};
    a.insert(a.end(), c.begin(), c.end());
    // The commands themselves succeed here; the failure comes only from writing. Status 1 shows
    // that the result of the write is looked at before the program ends, also for help texts.
    const Result r = run_with_stdout(a, "/dev/full");
    EXPECT_EQ(r.status, 1) << c[0];
    EXPECT_EQ(r.err, "wanboard: cannot write the output: " + std::string(strerror(ENOSPC)) + "\n") << c[0];
  }
  // Usage errors keep their status.
  const Result u = run_with_stdout({"--region", d.path, "status", "extra"}, "/dev/full");
  // A usage error prints nothing on standard output, so the full device does not matter and the
  // status stays 2 instead of turning into 1.
  EXPECT_EQ(u.status, 2) << u.err;
}

TEST(Help, EveryCommandExplainsItselfWithoutARegion) {
  TempDir empty;
  const std::vector<std::vector<std::string>> cases = {
    {"--help"},
    {"status", "--help"},
    {"show", "--help"},
    {"json", "--help"},
    {"watch", "--help"},
    {"simulate", "--help"},
    {"play", "--help"},
    {"record", "--help"},
    {"metrics", "--help"},
    {"top", "--help"},
#if WANBOARD_SERVE_BUILT
    {"serve", "--help"},
#endif
  };
  for (const auto &c : cases) {
    // The directory has no region, so a help option that is looked at only after attaching to the
    // board would fail here with status 1.
    std::vector<std::string> a{"--region", empty.path};
    a.insert(a.end(), c.begin(), c.end());
    const Result r = run(a);
    EXPECT_EQ(r.status, 0) << c[0];
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the usage line.
    EXPECT_EQ(r.out.rfind("usage: wanboard", 0), 0u) << c[0] << ": " << r.out;
    EXPECT_EQ(r.err, "");
    // wanboard help COMMAND prints the same text.
    if (c.size() == 2) {
      // The plain --help case has one element and no command to ask for, so only the cases with
      // two come here. This run gets no --region at all.
      const Result h = run({"help", c[0]});
      EXPECT_EQ(h.status, 0) << c[0];
      EXPECT_EQ(h.out, r.out) << c[0];
    }
  }
  EXPECT_EQ(run({"help"}).out, run({"--help"}).out);
  // Asking for help on help gives the general text and is not treated as an unknown command.
  EXPECT_EQ(run({"help", "--help"}).out, run({"--help"}).out);
  // The JSON help gives the units the document has.
  EXPECT_NE(run({"json", "--help"}).out.find("current_bandwidth is bits per second"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(empty.path));
}

// Nothing that only looks at the board writes it: every reading command
// leaves a saved image as it was, byte for byte, also the flags that the
// reconnection queries consume (raised here by moving the interfaces).
TEST(ReadingCommands, LeaveASavedImageUnchangedByteForByte) {
  // The board is made in one directory and read from a copy in another, as a saved image would be.
  // The third directory takes the file that metrics writes, which must not land beside the region.
  TempDir made, copy, textfile;
  ASSERT_TRUE(write_board(made.path, [] {
    wanboard_set_my_pid();
    wanboard_set_name(0, "internet");
    wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTED);
    wanboard_set_ipv6_connstatus(0, WANBOARD_CONNSTATUS_CONNECTED);
    wanboard_set_sync_group_name(0, "vdsl");
    wanboard_set_syncstatus(0, 1);
    // Two calls, because the first only sets the starting point of the counter. The second gives
    // the line one real sample, so the histories are not empty for the readers.
    wanboard_set_upstream_stat_sg(0, 1000, 1000000, 0, 0);
    wanboard_set_upstream_stat_sg(0, 1000, 2000000, 0, 0);
    wanboard_add_route(0, 1, 0, 0, 0);
    wanboard_set_ipv4iface(1);
    wanboard_set_ipv6iface(1);
  }));
  fs::copy_file(made.region(), copy.region());
  const std::string before = read_file(copy.region());
  // Makes sure that the comparison covers a complete image; an empty or short read would make
  // every later check meaningless.
  ASSERT_EQ(before.size(), static_cast<size_t>(WANBOARD_REGION_SIZE));
  // Each command ends by itself: record has 0 seconds and watch stops after three events. A new
  // command that only reads belongs in this list.
  const std::vector<std::vector<std::string>> commands = {
      {"status"},
      {"show", "conn", "0"},
      {"show", "ipv6", "0"},
      {"show", "dhcp", "0"},
      {"show", "line", "0"},
      {"show", "conn", "internet"},
      {"json", "line", "vdsl"},
      {"show", "routes"},
      {"show", "mcast"},
      {"show", "log"},
      {"show", "nqos"},
      {"json"},
      {"metrics"},
      {"metrics", "--textfile", textfile.path},
      {"record", "--seconds", "0"},
      {"watch", "--initial", "--count", "3", "--interval", "0.01"},
  };
  for (const auto &c : commands) {
    std::vector<std::string> a{"--region", copy.path};
    a.insert(a.end(), c.begin(), c.end());
    const Result r = run(a);
    EXPECT_EQ(r.status, 0) << c[0] << ": " << r.err;
    // A plain comparison inside EXPECT_TRUE, as EXPECT_EQ would print both images, hundreds of
    // thousands of bytes, on a failure. It is done after each command, so the message names the
    // one that wrote.
    EXPECT_TRUE(read_file(copy.region()) == before)
        << c[0] << " " << (c.size() > 1 ? c[1] : "") << " changed the image";
  }
  // The flag is still raised, and consuming it is a change the check sees.
  EXPECT_EQ(ask_reconnected(copy.path), 1);
  EXPECT_FALSE(read_file(copy.region()) == before);
}

}  // namespace
