// wanboard metrics: the Prometheus text of a simulated board and of a board
// with hostile names, checked by promtool, written atomically into a
// textfile directory, and served by node_exporter.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "render/metrics.h"
#include "run_cli.h"
#include "wanboard.h"

namespace {

namespace fs = std::filesystem;
using namespace run_cli;

// Why the build machine's promtool or node_exporter cannot be used, or "".
std::string unusable(const char *path, const char *package) {
#if WANBOARD_CROSSCOMPILED
  (void)path;
  return std::string("cross-compiled: ") + package + " of the build machine does not run beside the target's program";
#else
  if (!*path) return std::string(package) + " is not installed (scripts/install-deps installs it)";
  return "";
#endif
}
const char kPromtool[] = WANBOARD_PROMTOOL;
const char kNodeExporter[] = WANBOARD_NODE_EXPORTER;

std::set<std::string> entries(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Runs a program of the build machine with input on stdin; its exit status
// (-1 when it had to be killed) and what it wrote to stdout and stderr.
Result run_tool(const std::vector<std::string> &argv, const std::string &input) {
  const std::string base = scratch() + "/tool." + std::to_string(getpid());
  write_file(base + ".in", input);
  const int st = reap_within(spawn(argv, (base + ".in").c_str(), base + ".out", nullptr), 20000);
  Result r;
  r.status = st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = read_file(base + ".out");
  unlink((base + ".in").c_str());
  unlink((base + ".out").c_str());
  return r;
}

// The samples of an exposition: "name{label=value,...}" with the labels
// sorted, unescaped and empty ones left out (Prometheus reads an empty label
// as none), mapped to the value.  A malformed line, a duplicate series or a
// sample without # HELP and # TYPE before it is a test failure.
std::map<std::string, double> parse_samples(const std::string &text, const std::string &prefix = "") {
  std::map<std::string, double> out;
  std::set<std::string> helped, typed;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line.compare(0, 7, "# HELP ") == 0 || line.compare(0, 7, "# TYPE ") == 0) {
      const std::string name = line.substr(7, line.find(' ', 7) - 7);
      (line[2] == 'H' ? helped : typed).insert(name);
      continue;
    }
    if (line[0] == '#') continue;
    size_t i = line.find_first_of("{ ");
    if (i == std::string::npos) {
      ADD_FAILURE() << "no value: " << line;
      continue;
    }
    const std::string name = line.substr(0, i);
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!helped.count(name) || !typed.count(name)) ADD_FAILURE() << "no # HELP or # TYPE before " << name;
    std::map<std::string, std::string> labels;
    if (line[i] == '{') {
      ++i;
      while (i < line.size() && line[i] != '}') {
        const size_t eq = line.find("=\"", i);
        if (eq == std::string::npos) break;
        const std::string key = line.substr(i, eq - i);
        std::string value;
        for (i = eq + 2; i < line.size() && line[i] != '"'; ++i) {
          if (line[i] == '\\' && i + 1 < line.size()) {
            const char c = line[++i];
            value += c == 'n' ? '\n' : c;
          } else {
            value += line[i];
          }
        }
        ++i;  // the closing quote
        if (i < line.size() && line[i] == ',') ++i;
        if (!value.empty()) labels[key] = value;
      }
      if (i >= line.size() || line[i] != '}') {
        ADD_FAILURE() << "malformed labels: " << line;
        continue;
      }
      ++i;
    }
    std::string key = name + "{";
    for (const auto &l : labels) key += l.first + "=" + l.second + ",";
    key += "}";
    char *end = nullptr;
    const std::string value = line.substr(i + 1);
    const double v = strtod(value.c_str(), &end);
    if (line[i] != ' ' || value.empty() || *end != '\0') ADD_FAILURE() << "bad value: " << line;
    if (!out.emplace(key, v).second) ADD_FAILURE() << "duplicate series: " << line;
  }
  return out;
}

// The key of parse_samples for a series given with its labels in any order.
std::string key(const std::string &name, std::map<std::string, std::string> labels = {}) {
  std::string k = name + "{";
  for (const auto &l : labels) k += l.first + "=" + l.second + ",";
  return k + "}";
}

// Series are identified by their number labels; names and modes are on the
// _info series.
const std::map<std::string, std::string> kInternet = {{"conn", "0"}};
const std::map<std::string, std::string> kLine = {{"line", "0"}};
std::map<std::string, std::string> plus(std::map<std::string, std::string> l, const std::string &k,
                                        const std::string &v) {
  l[k] = v;
  return l;
}

// Names no honest line daemon would choose: every character the format must
// escape, a try to end the sample and start one of its own, and bytes that
// are not UTF-8 (a lone 0xFF, and a sequence cut short at the end).
const std::string kHostileName = "q\"b\\s\nx\"} 1\nwanboard_injected 1\n# \xff\xc3";
const std::string kHostileNameRead = "q\"b\\s\nx\"} 1\nwanboard_injected 1\n# \xEF\xBF\xBD\xEF\xBF\xBD";
const std::string kHostileNameEscaped = "q\\\"b\\\\s\\nx\\\"} 1\\nwanboard_injected 1\\n# \xEF\xBF\xBD\xEF\xBF\xBD";
const std::string kHostileIface = "p\"\\\n\xfe";  // fits the 16-byte field
const std::string kHostileLine = "\xe2\x82line\" 1";
// A name that would retitle and clear a terminal, with DEL and a C1 CSI.
const std::string kTerminalLine =
    "\x1b]0;owned\a\x1b[2J\x7f\xc2\x9b"
    "1m";

// Writes a board with hostile names into dir through the public setters, in
// a child process as a misbehaving writer would.
void write_hostile_board(const std::string &dir) {
  ASSERT_TRUE(write_board(dir, [] {
    wanboard_set_name(0, kHostileName.c_str());
    wanboard_set_ifacename(0, kHostileIface.c_str());
    wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTED);
    wanboard_set_sync_group_name(3, kHostileLine.c_str());
    wanboard_set_mode_sg(3, 99);  // outside the table of modes
    wanboard_set_sync_bandwidth_sg(3, 1001, 7);
    wanboard_set_sync_group_name(4, kTerminalLine.c_str());
  })) << "the hostile writer failed";
}

TEST(MetricsLabelValue, EscapesWhatTheFormatNeedsAndReplacesInvalidUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"vdsl", "vdsl"},
      {"", ""},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"a\nb", "a\\nb"},
      {"\\n", "\\\\n"},  // a backslash before n stays two characters
      // Other control characters from the region are shown as printable() shows
      // them (the format has no escape for them): ESC, BEL, tab, DEL, C1 U+009B.
      {"\x1b]0;owned\a\x1b[2J", "\\\\x1b]0;owned\\\\x07\\\\x1b[2J"},
      {"tab\tcr\r\x7f", "tab\\\\x09cr\\\\x0d\\\\x7f"},
      {"\xc2\x9b"
       "1m\xc2\xa0",
       "\\\\xc2\\\\x9b1m\xc2\xa0"},  // a C1 control; U+00A0 is no control and stays
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // é € and an emoji stay
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF, the last code point
      {"a\xff"
       "b",
       "a" + fffd + "b"},
      {"\x80", fffd},                                   // a lone continuation byte
      {"\xc0\xaf", fffd + fffd},                        // overlong: C0 never starts a sequence
      {"\xe0\x80\x80", fffd + fffd + fffd},             // overlong three-byte form
      {"\xed\xa0\x80", fffd + fffd + fffd},             // a surrogate
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xf5", fffd},
      {"\xe2\x82", fffd},  // cut short at the end: one replacement
      {"\xe2\x82"
       "A",
       fffd + "A"},  // cut short by an ASCII byte, which stays
      {"\xf0\x9f\x98", fffd},
      {"\xe2\x82\"", fffd + "\\\""},  // a quote that ends a cut sequence is still escaped
  };
  for (const auto &c : cases) EXPECT_EQ(cli::label_value(c.in), c.out) << c.in;
}

// One simulated board for the reading tests.  The simulation is stopped once
// traffic flows, so the board stays as it is; the metrics of the running
// daemon are kept as well.
class MetricsOfSimulatedBoard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    running_ = new std::string;
    Child sim = start({"--region", dir_->path, "simulate", "--interval-ms", "100"}, scratch());
    sim_pid_ = sim.pid;
    const std::regex traffic(R"(^wanboard_line_rate_bytes_per_second\{[^}]*stream="upstream"\} [1-9])");
    for (int i = 0; i < 200; ++i) {
      const Result r = run({"--region", dir_->path, "metrics"});
      if (r.status == 0 && has_line(r.out, traffic)) {
        *running_ = r.out;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill(sim.pid, SIGTERM);
    if (!ended_within(sim, 5000)) kill(sim.pid, SIGKILL);
    sim_ = new Result(finish(sim));
  }
  static void TearDownTestSuite() {
    delete sim_;
    delete running_;
    delete dir_;
  }
  static Result metrics(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--region", dir_->path, "metrics"});
    return run(args);
  }
  static TempDir *dir_;
  static std::string *running_;
  static pid_t sim_pid_;
  static Result *sim_;
};
TempDir *MetricsOfSimulatedBoard::dir_ = nullptr;
std::string *MetricsOfSimulatedBoard::running_ = nullptr;
pid_t MetricsOfSimulatedBoard::sim_pid_ = 0;
Result *MetricsOfSimulatedBoard::sim_ = nullptr;

TEST_F(MetricsOfSimulatedBoard, ShowTheDaemonWhileItRuns) {
  ASSERT_FALSE(running_->empty()) << "the simulation brought no traffic within 5 s";
  EXPECT_EQ(sim_->status, 0) << sim_->err;
  const auto during = parse_samples(*running_);
  EXPECT_EQ(during.at(key("wanboard_daemon_running")), 1);
  EXPECT_EQ(during.at(key("wanboard_daemon_pid")), sim_pid_);
  const Result after = metrics();
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.err, "");
  const auto now = parse_samples(after.out);
  EXPECT_EQ(now.at(key("wanboard_daemon_running")), 0);
  EXPECT_EQ(now.count(key("wanboard_daemon_pid")), 0u) << "no pid while no daemon runs";
}

TEST_F(MetricsOfSimulatedBoard, SeriesHoldWhatTheSimulationSet) {
  const Result r = metrics();
  ASSERT_EQ(r.status, 0) << r.err;
  const auto s = parse_samples(r.out);
  const auto v4 = plus(kInternet, "family", "ipv4"), v6 = plus(kInternet, "family", "ipv6");
  const auto voip4 = std::map<std::string, std::string>{{"conn", "1"}, {"family", "ipv4"}};
  const auto named4 = plus(v4, "name", "internet"), named6 = plus(v6, "name", "internet");
  const std::pair<std::string, double> expected[] = {
      {key("wanboard_internet_usable"), 1},
      {key("wanboard_internet_dualstack"), 1},
      {key("wanboard_internet_active_connection"), 0},
      {key("wanboard_connection_up", v4), 1},
      {key("wanboard_connection_up", v6), 1},
      {key("wanboard_connection_up", voip4), 1},
      {key("wanboard_connection_status", v4), 5},
      {key("wanboard_connection_connects_total", v4), 1},
      {key("wanboard_connection_error_code", v4), 0},
      {key("wanboard_connection_info",
           plus(plus(plus(named4, "interface", "ppp0"), "address", "203.0.113.45"), "prefix_length", "32")),
       1},
      {key("wanboard_connection_info",
           plus(plus(plus(named6, "interface", "ppp0"), "address", "2001:db8:100::45"), "prefix_length", "64")),
       1},
      {key("wanboard_delegated_prefix_set", kInternet), 1},
      {key("wanboard_delegated_prefix_info", plus(kInternet, "prefix", "2001:db8:200::/56")), 1},
      {key("wanboard_ipv6_dns_servers", kInternet), 2},
      {key("wanboard_line_in_use", kLine), 1},
      {key("wanboard_line_in_use", {{"line", "1"}}), 0},
      {key("wanboard_line_info", {{"line", "0"}, {"name", "vdsl"}, {"mode", "VDSL"}}), 1},
      {key("wanboard_build_info", {{"version", "1.0.0"}, {"library_version", wanboard_version()}}), 1},
      {key("wanboard_up"), 1},
      {key("wanboard_line_sync_status", kLine), 1},
      {key("wanboard_line_sync_bandwidth_bytes_per_second", plus(kLine, "direction", "upstream")), 40000000 / 8},
      {key("wanboard_line_sync_bandwidth_bytes_per_second", plus(kLine, "direction", "downstream")), 250000000 / 8},
      {key("wanboard_line_max_rate_bytes_per_second", plus(kLine, "direction", "upstream")), 5000000},
      {key("wanboard_line_max_rate_bytes_per_second", plus(kLine, "direction", "downstream")), 31250000},
      {key("wanboard_routes"), 1},
      {key("wanboard_multicast_memberships", {{"direction", "from_wan"}}), 1},
      {key("wanboard_multicast_memberships", {{"direction", "to_wan"}}), 0},
  };
  for (const auto &e : expected) {
    ASSERT_EQ(s.count(e.first), 1u) << e.first << "\n" << r.out;
    EXPECT_EQ(s.at(e.first), e.second) << e.first;
  }
  // Connections and lines not in use have no series but line_in_use; an
  // IPv6 side that is disabled (voip's) has none either; names and modes
  // are on the _info series only.
  for (const auto &kv : s) {
    EXPECT_FALSE(kv.first.find("conn=1,") != std::string::npos && kv.first.find("family=ipv6") != std::string::npos)
        << kv.first;
    if (kv.first.find("_info{") == std::string::npos) {
      EXPECT_EQ(kv.first.find("name="), std::string::npos) << kv.first;
      EXPECT_EQ(kv.first.find("mode="), std::string::npos) << kv.first;
    }
    EXPECT_EQ(kv.first.find("conn=2,"), std::string::npos) << kv.first;
    if (kv.first.compare(0, 20, "wanboard_line_in_use") != 0) {
      EXPECT_EQ(kv.first.find("line=1,"), std::string::npos) << kv.first;
    }
  }

  const double connected = s.at(key("wanboard_connection_last_connect_timestamp_seconds", v4));
  EXPECT_LE(std::fabs(connected - static_cast<double>(time(nullptr))), 60) << "the connect was moments ago";
  const double valid =
      s.at(key("wanboard_delegated_prefix_lifetime_remaining_seconds", plus(kInternet, "lifetime", "valid")));
  EXPECT_GT(valid, 86400 - 60);
  EXPECT_LE(valid, 86400);

  // Traffic: the current bandwidth is the newest upstream sample; the classes
  // were cut to the line's maximum and the upstream is their sum; the
  // downstream parts fit into the downstream.
  const auto rate = [&](const std::string &stream) {
    return s.at(key("wanboard_line_rate_bytes_per_second", plus(kLine, "stream", stream)));
  };
  const double up = rate("upstream");
  EXPECT_GT(up, 0);
  EXPECT_EQ(s.at(key("wanboard_line_bandwidth_bytes_per_second", plus(kLine, "direction", "upstream"))), up);
  EXPECT_EQ(s.at(key("wanboard_line_bandwidth_bytes_per_second", plus(kLine, "direction", "downstream"))),
            rate("downstream"));
  double classes = 0;
  for (int t = 0; t < WANBOARD_TRAFFIC_CLASSES; ++t)
    classes += s.at(key("wanboard_line_traffic_class_rate_bytes_per_second", plus(kLine, "class", std::to_string(t))));
  EXPECT_EQ(classes, up);
  EXPECT_LE(up, 5000000);
  EXPECT_LE(rate("multicast_downstream") + rate("guest_downstream"), rate("downstream"));
  EXPECT_GE(s.at(key("wanboard_line_recent_max_rate_bytes_per_second", plus(kLine, "direction", "upstream"))), up);
}

TEST_F(MetricsOfSimulatedBoard, PromtoolAcceptsIt) {
  const std::string why = unusable(kPromtool, "promtool (Debian prometheus)");
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_FALSE(running_->empty());
  const Result stopped = metrics();
  ASSERT_EQ(stopped.status, 0) << stopped.err;
  for (const std::string &text : {*running_, stopped.out}) {
    const Result check = run_tool({kPromtool, "check", "metrics"}, text);
    EXPECT_EQ(check.status, 0) << check.out << "\n" << text;
    EXPECT_EQ(check.out, "") << "promtool's lint has objections";
  }
}

// The metrics of a board with hostile names.
class MetricsOfHostileBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    write_hostile_board(dir_.path);
    out_ = run({"--region", dir_.path, "metrics"});
    ASSERT_EQ(out_.status, 0) << out_.err;
  }
  TempDir dir_;
  Result out_;
};

TEST_F(MetricsOfHostileBoard, NamesCannotBreakTheFileOrAddSeries) {
  const std::string &text = out_.out;
  EXPECT_FALSE(has_line(text, std::regex("^wanboard_injected"))) << text;
  // The escaped label values as they stand in the file.
  EXPECT_NE(text.find("wanboard_connection_info{conn=\"0\",name=\"" + kHostileNameEscaped + "\",family=\"ipv4\","),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("interface=\"p\\\"\\\\\\n\xEF\xBF\xBD\""), std::string::npos) << text;
  EXPECT_NE(text.find("wanboard_line_info{line=\"3\",name=\"\xEF\xBF\xBDline\\\" 1\",mode=\"99\"} 1\n"),
            std::string::npos)
      << text;
  // Read back, they are the region's texts with the invalid bytes replaced,
  // and there are exactly the series of one connection and one line.
  const auto s = parse_samples(text);
  const auto conn = std::map<std::string, std::string>{{"conn", "0"}};
  EXPECT_EQ(s.at(key("wanboard_connection_up", plus(conn, "family", "ipv4"))), 1);
  EXPECT_EQ(s.at(key("wanboard_connection_info", {{"conn", "0"},
                                                  {"name", kHostileNameRead},
                                                  {"family", "ipv4"},
                                                  {"interface", "p\"\\\n\xEF\xBF\xBD"},
                                                  {"address", "0.0.0.0"},
                                                  {"prefix_length", "0"}})),
            1);
  EXPECT_EQ(s.at(key("wanboard_line_info", {{"line", "3"}, {"name", "\xEF\xBF\xBDline\" 1"}, {"mode", "99"}})), 1);
  const auto line = std::map<std::string, std::string>{{"line", "3"}};
  EXPECT_EQ(s.at(key("wanboard_line_sync_bandwidth_bytes_per_second", plus(line, "direction", "upstream"))), 125.125);
  EXPECT_EQ(s.at(key("wanboard_line_sync_bandwidth_bytes_per_second", plus(line, "direction", "downstream"))), 0.875);
  // Terminal controls: no raw byte of them in the file, their visible
  // escapes in the label value.
  for (const char c : std::string("\x1b\a\x7f\x9b")) EXPECT_EQ(text.find(c), std::string::npos) << static_cast<int>(c);
  EXPECT_EQ(s.at(key("wanboard_line_info",
                     {{"line", "4"}, {"name", "\\x1b]0;owned\\x07\\x1b[2J\\x7f\\xc2\\x9b1m"}, {"mode", "unset"}})),
            1);
  size_t up = 0;
  for (const auto &kv : s) up += kv.first.compare(0, 23, "wanboard_connection_up{") == 0;
  EXPECT_EQ(up, 1u);  // IPv4 of connection 0; its IPv6 side is disabled
}

TEST_F(MetricsOfHostileBoard, PromtoolAcceptsIt) {
  const std::string why = unusable(kPromtool, "promtool (Debian prometheus)");
  if (!why.empty()) GTEST_SKIP() << why;
  const Result check = run_tool({kPromtool, "check", "metrics"}, out_.out);
  EXPECT_EQ(check.status, 0) << check.out << "\n" << out_.out;
  EXPECT_EQ(check.out, "");
}

TEST_F(MetricsOfSimulatedBoard, TextfileIsReplacedWhole) {
  TempDir t;
  write_file(t.path + "/wanboard.prom", "old\n");
  write_file(t.path + "/other.prom", "# another collector's file\n");
  const Result r = metrics({"--textfile", t.path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(entries(t.path), (std::set<std::string>{"wanboard.prom", "other.prom"})) << "no temporary file stays";
  const std::string text = read_file(t.path + "/wanboard.prom");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto s = parse_samples(text);
  EXPECT_EQ(s.at(key("wanboard_routes")), 1);
  EXPECT_EQ(s.size(), parse_samples(metrics().out).size());
  struct stat st;
  ASSERT_EQ(stat((t.path + "/wanboard.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "node_exporter may run as a user of its own";
}

TEST_F(MetricsOfSimulatedBoard, FailedWriteLeavesThePreviousFile) {
  TempDir t;
  write_file(t.path + "/wanboard.prom", "previous\n");
  // Files of the program may grow to 1000 bytes only: the metrics do not fit,
  // the one-line message does.
  struct rlimit old, small = {1000, 1000};
  getrlimit(RLIMIT_FSIZE, &old);
  small.rlim_max = old.rlim_max;
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Child c = start({"--region", dir_->path, "metrics", "--textfile", t.path}, scratch());
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  const Result r = finish(c);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      std::regex_match(r.err, std::regex("wanboard: cannot write " + t.path +
                                         "/wanboard.prom: write: File too large; the previous file is unchanged\n")))
      << r.err;
  EXPECT_EQ(read_file(t.path + "/wanboard.prom"), "previous\n");
  EXPECT_EQ(entries(t.path), std::set<std::string>{"wanboard.prom"}) << "the temporary file is removed";
}

// A process id that no process has: a child that ended.
pid_t dead_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int st = 0;
  waitpid(pid, &st, 0);
  return pid;
}

TEST_F(MetricsOfSimulatedBoard, TemporariesOfKilledWritersAreRemovedAtStart) {
  TempDir t;
  const std::regex temp(R"(\.wanboard\.prom\.\d+\.[A-Za-z0-9]{6})");
  const auto temporaries = [&] {
    size_t n = 0;
    for (const std::string &e : entries(t.path)) n += std::regex_match(e, temp);
    return n;
  };
  // Writers that die during a write: the file may grow to 1000 bytes, and
  // the write beyond it kills the program (SIGXFSZ, which it does not catch).
  struct rlimit old, small = {1000, 1000};
  getrlimit(RLIMIT_FSIZE, &old);
  small.rlim_max = old.rlim_max;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Child c = start({"--region", dir_->path, "metrics", "--textfile", t.path}, scratch());
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(ended_within(c, 10000));
    EXPECT_TRUE(WIFSIGNALED(c.wait_status) && WTERMSIG(c.wait_status) == SIGXFSZ) << c.wait_status;
    finish(c);
    // Each left its temporary file, and removed the one before at its start.
    EXPECT_EQ(temporaries(), 1u) << i;
  }
  // Writers killed with SIGKILL at random moments of their loop.
  for (int i = 0; i < 10; ++i) {
    Child c = start({"--region", dir_->path, "metrics", "--textfile", t.path, "--interval", "1"}, scratch());
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 37 * i));
    kill(c.pid, SIGKILL);
    finish(c);
  }
  // What must stay: a live writer's file (this process), a file a writer
  // holds locked (one of another pid namespace, whose id means nothing
  // here), another user's file, a link and what it points at, other names.
  const std::string prefix = t.path + "/.wanboard.prom.";
  const std::string live = ".wanboard.prom." + std::to_string(getpid()) + ".Live00";
  const std::string locked = ".wanboard.prom." + std::to_string(dead_pid()) + ".Lock00";
  const std::string foreign = ".wanboard.prom." + std::to_string(dead_pid()) + ".Other0";
  const std::string link = ".wanboard.prom." + std::to_string(dead_pid()) + ".Link00";
  std::set<std::string> kept = {"wanboard.prom",       live,      locked, link, ".wanboard.prom.XYZ123",
                                ".wanboard.prom.12.x", "keep.txt"};
  for (const std::string &name :
       {live, locked, foreign, std::string(".wanboard.prom.XYZ123"), std::string(".wanboard.prom.12.x")})
    write_file(t.path + "/" + name, "partial");
  write_file(t.path + "/keep.txt", "a file of someone's");
  ASSERT_EQ(symlink((t.path + "/keep.txt").c_str(), (t.path + "/" + link).c_str()), 0);
  const int lock_fd = open((t.path + "/" + locked).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(lock_fd, LOCK_EX), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown((t.path + "/" + foreign).c_str(), 4243, 4243), 0);
    kept.insert(foreign);
  }
  const Result r = metrics({"--textfile", t.path});
  close(lock_fd);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::set<std::string> left = entries(t.path);
  if (geteuid() != 0) left.erase(foreign);  // our own, of a process that is gone: removed
  EXPECT_EQ(left, kept);
  EXPECT_EQ(read_file(t.path + "/keep.txt"), "a file of someone's");
}

TEST_F(MetricsOfSimulatedBoard, BadArgumentsAndDirectoriesGetOneLine) {
  TempDir t;
  write_file(t.path + "/plain", "x");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;  // regular expression for the whole line
  } cases[] = {
      {{"--textfile", t.path + "/missing"},
       1,
       "textfile directory " + t.path + "/missing: No such file or directory: create it .* or fix --textfile"},
      {{"--textfile", t.path + "/plain"},
       1,
       "textfile directory " + t.path + "/plain is not a directory: fix --textfile"},
      {{"--textfile"}, 2, "--textfile needs a directory"},
      {{"--interval", "5"}, 2, "--interval needs --textfile DIR: .*"},
      {{"--textfile", t.path, "--interval", "0"}, 2, "bad --interval '0': give seconds from 1 to 86400"},
      {{"--textfile", t.path, "--interval", "0.5"}, 2, "bad --interval '0.5': give seconds from 1 to 86400"},
      {{"--textfile", t.path, "--interval", "1s"}, 2, "bad --interval '1s': .*"},
      {{"--pretty"}, 2, "unknown option '--pretty': metrics takes only --textfile DIR and --interval S"},
  };
  for (const auto &c : cases) {
    const Result r = metrics(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex("wanboard: " + c.message + "\n"))) << r.err;
  }
  // A directory the program may not write in (root may write anywhere).
  if (geteuid() != 0) {
    fs::create_directory(t.path + "/locked");
    chmod((t.path + "/locked").c_str(), 0500);
    const Result r = metrics({"--textfile", t.path + "/locked"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        std::regex_match(r.err, std::regex("wanboard: cannot create a file in the textfile directory .*/locked: "
                                           "Permission denied \\(it must exist and be writable\\)\n")))
        << r.err;
    EXPECT_TRUE(fs::is_empty(t.path + "/locked"));
  }
  EXPECT_EQ(entries(t.path), std::set<std::string>{"plain"});
  const Result help = metrics({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--textfile DIR"), std::string::npos);
}

TEST_F(MetricsOfSimulatedBoard, IntervalRewritesUntilStopped) {
  TempDir t;
  const std::string file = t.path + "/wanboard.prom";
  const auto appears = [&](int ms) {
    for (int waited = 0; waited <= ms; waited += 10) {
      if (fs::exists(file)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  Child c = start({"--region", dir_->path, "metrics", "--textfile", t.path, "--interval", "1"}, scratch());
  EXPECT_TRUE(appears(5000)) << "the first write";
  fs::remove(file);
  EXPECT_TRUE(appears(5000)) << "the write a second later";
  kill(c.pid, SIGTERM);
  EXPECT_TRUE(ended_within(c, 5000)) << "SIGTERM ends the loop";
  if (!c.reaped) kill(c.pid, SIGKILL);
  const Result r = finish(c);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(entries(t.path), std::set<std::string>{"wanboard.prom"});
  EXPECT_FALSE(parse_samples(read_file(file)).empty());
}

// node_exporter with only the textfile collector, on a free loopback port.
class NodeExporter {
 public:
  explicit NodeExporter(const std::string &textfile_dir) {
    log_ = scratch() + "/node_exporter." + std::to_string(getpid()) + ".log";
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
      port_ = free_port();
      pid_ = fork();
      if (pid_ == 0) {
        const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        const std::string dir = "--collector.textfile.directory=" + textfile_dir;
        const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port_);
        execl(kNodeExporter, kNodeExporter, "--collector.disable-defaults", "--collector.textfile", dir.c_str(),
              listen.c_str(), static_cast<char *>(nullptr));
        _exit(127);
      }
      // Ready once it accepts connections; ended early when the port was
      // taken in the meantime, and then tried again on another.
      for (int waited = 0; waited < 10000 && !ready_; waited += 20) {
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        ready_ = can_connect();
        if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!ready_) stop();
    }
  }
  ~NodeExporter() { stop(); }
  bool ready() const { return ready_; }
  std::string log() const { return read_file(log_); }

  // GET /metrics; the body, or "" after a failure (reported).
  std::string scrape() const {
    const int fd = connect_fd();
    if (fd < 0) {
      ADD_FAILURE() << "cannot connect to node_exporter: " << strerror(errno);
      return "";
    }
    const std::string req = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::string resp;
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[8192];
      ssize_t n;
      while ((n = recv(fd, buf, sizeof buf, 0)) > 0) resp.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    const size_t body = resp.find("\r\n\r\n");
    if (resp.compare(0, 12, "HTTP/1.0 200") != 0 && resp.compare(0, 12, "HTTP/1.1 200") != 0) {
      ADD_FAILURE() << "scrape failed: " << resp.substr(0, 200);
      return "";
    }
    return body == std::string::npos ? "" : resp.substr(body + 4);
  }

 private:
  static int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    close(fd);
    return port;
  }
  int connect_fd() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const timeval tv = {5, 0};  // every wait on the exporter is bounded
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      const int err = errno;
      close(fd);
      errno = err;
      return -1;
    }
    return fd;
  }
  bool can_connect() const {
    const int fd = connect_fd();
    if (fd >= 0) close(fd);
    return fd >= 0;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (reap_within(pid_, 5000) < 0) ADD_FAILURE() << "node_exporter did not stop on SIGTERM within 5 s";
    pid_ = -1;
  }
  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool ready_ = false;
};

// Every wanboard series of the file is served with its value, and the
// collector read the file without error.
void expect_served(const NodeExporter &exporter, const std::string &file_text) {
  const std::string body = exporter.scrape();
  const auto served = parse_samples(body, "wanboard_");
  const auto written = parse_samples(file_text);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(served, written) << body;
  EXPECT_TRUE(has_line(body, std::regex("^node_textfile_scrape_error 0$"))) << body;
  EXPECT_TRUE(has_line(body, std::regex(R"(^node_textfile_mtime_seconds\{file=".*/wanboard\.prom"\} )"))) << body;
}

TEST_F(MetricsOfSimulatedBoard, NodeExporterServesTheTextfile) {
  const std::string why = unusable(kNodeExporter, "prometheus-node-exporter");
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir t;
  const Result w = metrics({"--textfile", t.path});
  ASSERT_EQ(w.status, 0) << w.err;
  NodeExporter exporter(t.path);
  ASSERT_TRUE(exporter.ready()) << "node_exporter did not listen within 10 s:\n" << exporter.log();
  expect_served(exporter, read_file(t.path + "/wanboard.prom"));

  // The collector reads the file at every scrape: the hostile board's file
  // comes back with the same label values once node_exporter has parsed and
  // re-encoded it.
  TempDir hostile;
  write_hostile_board(hostile.path);
  const Result h = run({"--region", hostile.path, "metrics", "--textfile", t.path});
  ASSERT_EQ(h.status, 0) << h.err;
  const std::string text = read_file(t.path + "/wanboard.prom");
  ASSERT_NE(text.find(kHostileNameEscaped), std::string::npos);
  expect_served(exporter, text);
}

}  // namespace

namespace {

// Without a region the exposition says so, as exporters export up; a
// textfile writer keeps going and reads the board once it is there.
TEST(MetricsWithoutRegion, PresenceGaugeUntilTheRegionComes) {
  TempDir d, t;
  const Result none = run({"--region", d.path, "metrics"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.err, "");
  const auto s = parse_samples(none.out);
  EXPECT_EQ(s.at(key("wanboard_up")), 0);
  EXPECT_EQ(s.at(key("wanboard_build_info", {{"version", "1.0.0"}, {"library_version", wanboard_version()}})), 1);
  EXPECT_EQ(s.size(), 2u) << none.out;

  Child writer = start({"--region", d.path, "metrics", "--textfile", t.path, "--interval", "1"}, scratch());
  const std::string file = t.path + "/wanboard.prom";
  ASSERT_TRUE(wait_until([&] { return read_file(file).find("wanboard_up 0\n") != std::string::npos; }))
      << read_file(file);
  ASSERT_TRUE(write_board(d.path, [] { wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTED); }));
  EXPECT_TRUE(wait_until([&] {
    const std::string text = read_file(file);
    return text.find("wanboard_up 1\n") != std::string::npos &&
           text.find("wanboard_connection_up{conn=\"0\",family=\"ipv4\"} 1\n") != std::string::npos;
  })) << read_file(file);
  kill(writer.pid, SIGTERM);
  const Result r = finish(writer);
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
