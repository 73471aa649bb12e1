// wanboard serve with the clients it is for, all on loopback: a real
// Prometheus server scrapes it and answers a query with the board's
// series, and a real headless Chromium shows the dashboard updating while
// a scenario plays (its screenshot is kept in the build tree).  Native
// builds only; the programs come from Debian (scripts/install-deps).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "http_client.h"
#include "run_cli.h"

namespace {

using nlohmann::json;
using namespace run_cli;

// A port no one listens on now (the kernel's choice, let go at once).
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port field is still 0 from the empty initializer, which asks the kernel to pick a free
  // one; getsockname then writes the pick back into a, in network byte order.
  bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Encodes a query for use in a URL: {job="wanboard"} becomes %7Bjob%3D%22wanboard%22%7D. The loop
// variable is unsigned so that a byte above 127 prints as two hex digits and is a valid argument
// to isalnum.
std::string percent(const std::string &s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    if (isalnum(c) || c == '_' || c == '-' || c == '.') out += static_cast<char>(c);
    else snprintf(buf, sizeof buf, "%%%02X", c), out += buf;
  }
  return out;
}

// The samples of an exposition: "name{a="x",b="y"}" (labels sorted) to value.
std::map<std::string, double> samples_of(const std::string &text) {
  std::map<std::string, double> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The last space, not the first, since a label value may contain spaces. This expects lines
    // that end in the value, with no timestamp after it.
    const size_t space = line.rfind(' ');
    std::string series = line.substr(0, space);
    const std::string value = line.substr(space + 1);
    const size_t brace = series.find('{');
    std::set<std::string> labels;  // an empty value is no label (as Prometheus stores it)
    if (brace != std::string::npos) {
      // Minus 2 for the two braces: m{b="c"} has 8 characters with the brace at 1, which leaves
      // the 5 of b="c".
      std::string inner = series.substr(brace + 1, series.size() - brace - 2);
      size_t start = 0;
      bool quoted = false;
      // Runs one step past the end so that the last label, which no comma follows, is stored too.
      // Commas inside quotes belong to the value and do not split.
      for (size_t i = 0; i <= inner.size(); ++i) {
        if (i < inner.size() && inner[i] == '"' && (i == 0 || inner[i - 1] != '\\')) quoted = !quoted;
        if (i == inner.size() || (inner[i] == ',' && !quoted)) {
          const std::string label = inner.substr(start, i - start);
          if (label.size() < 3 || label.compare(label.size() - 3, 3, "=\"\"") != 0) labels.insert(label);
          start = i + 1;
        }
      }
      series = series.substr(0, brace);
    }
    // The set has sorted the labels, so m{b="2",a="1"} gets the key m{a="1",b="2",}. The comma
    // after the last label stays; the keys built from Prometheus's answer and those looked up by
    // hand must have it as well.
    std::string key = series + "{";
    for (const std::string &l : labels) key += l + ",";
    out[key + "}"] = value == "+Inf" ? HUGE_VAL : std::stod(value);
  }
  return out;
}

std::string program(const char *path, const char *package) {
  // A non-fatal failure, because a fatal gtest assertion cannot be used in a function that returns
  // a value. The caller has to return on the empty path itself.
  if (!*path) ADD_FAILURE() << package << " is not installed: scripts/install-deps installs it";
  return path;
}

TEST(ServeWeb, PrometheusScrapesTheBoardsSeriesWithTheBoardsValues) {
  const std::string prometheus = program(WANBOARD_PROMETHEUS, "prometheus");
  if (prometheus.empty()) return;
  TempDir d;
  ASSERT_TRUE(write_board(d.path, [] {
    wanboard_set_sync_group_name(0, "vdsl");
    wanboard_set_syncstatus(0, 1);
    wanboard_set_sync_bandwidth_sg(0, 40000000, 250000000);
    wanboard_set_name(0, "internet");
    wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTED);
  }));
  http::Server s(d.path);
  ASSERT_GT(s.port(), 0);
  const std::string exposition = http::get(s.port(), "/metrics").body;
  // The expected values are taken before Prometheus starts, and the board is not written again in
  // this test, so a later scrape can be compared with them exactly.
  const std::map<std::string, double> want = samples_of(exposition);
  ASSERT_GT(want.size(), 20u);

  TempDir prom;
  write_file(prom.path + "/prometheus.yml",
             "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
             "scrape_configs:\n  - job_name: wanboard\n    static_configs:\n      - targets: ['127.0.0.1:" +
                 std::to_string(s.port()) + "']\n");
  const int port = free_port();
  const std::string web = "127.0.0.1:" + std::to_string(port);
  const pid_t pid = spawn({prometheus, "--config.file=" + prom.path + "/prometheus.yml",
                           "--storage.tsdb.path=" + prom.path + "/data", "--web.listen-address=" + web},
                          nullptr, prom.path + "/log", nullptr);
  // Every series of the job with its value, once a scrape has been stored.
  json result;
  const bool answered = wait_until(
      [&] {
        // Until Prometheus is up and ready this gives something other than 200, and the wait goes
        // on.
        const http::Response r = http::get(port, "/api/v1/query?query=" + percent("{job=\"wanboard\"}"));
        if (r.status != 200) return false;
        result = json::parse(r.body, nullptr, false);
        // A body that is not JSON parses to a discarded value, so is_object comes first, before
        // any member is looked up. An empty but successful answer means nothing is stored yet:
        // with 21 series wanted, at least 11 must be there.
        return result.is_object() && result["status"] == "success" && result["data"]["result"].size() > want.size() / 2;
      },
      60000, 250);
  // Stopped before the assertion, which would otherwise leave the test with Prometheus still
  // running.
  kill(pid, SIGTERM);
  reap_within(pid, 10000);
  ASSERT_TRUE(answered) << read_file(prom.path + "/log");
  std::map<std::string, double> got;
  for (const json &r : result["data"]["result"]) {
    std::string name;
    std::set<std::string> labels;
    for (auto it = r["metric"].begin(); it != r["metric"].end(); ++it) {
      // Prometheus adds job and instance to what it scrapes, and the board's own exposition has
      // neither, so both are left out of the key.
      if (it.key() == "__name__") name = it.value();
      else if (it.key() != "job" && it.key() != "instance")
        labels.insert(it.key() + "=\"" + it.value().get<std::string>() + "\"");
    }
    if (name.compare(0, 9, "wanboard_") != 0) continue;  // up, scrape_duration_seconds, ...
    std::string key = name + "{";
    for (const std::string &l : labels) key += l + ",";
    // A sample is a pair of time and value, with the value sent as text.
    const std::string v = r["value"][1];
    got[key + "}"] = v == "+Inf" ? HUGE_VAL : std::stod(v);
  }
  // Comparing whole maps fails on a missing series and on an extra one, not just on a wrong value.
  EXPECT_EQ(got, want);
  // Values the board was given, by name through the query language.
  EXPECT_EQ(got["wanboard_connection_status{conn=\"0\",family=\"ipv4\",}"], WANBOARD_CONNSTATUS_CONNECTED);
  // Indexing a series that is absent gives 0, so expecting 1 also checks that it is there.
  EXPECT_EQ(got["wanboard_line_in_use{line=\"0\",}"], 1);
  EXPECT_EQ(got["wanboard_line_info{line=\"0\",mode=\"unset\",name=\"vdsl\",}"], 1);
}

// ---- the dashboard in a browser ---------------------------------------------

std::string base64_decode(const std::string &in) {
  std::string out;
  unsigned val = 0;
  // Counts the bits held beyond a full byte, so -8 means none held. For "UE5H" the second
  // character brings it to 4 and 1284 >> 4 gives 80, 'P'; the next two bring it to 2 and 0, for
  // 'N' and 'G', and it is back at -8.
  int bits = -8;
  for (unsigned char c : in) {
    int d;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    else if (c >= '0' && c <= '9') d = c - '0' + 52;
    else if (c == '+') d = 62;
    else if (c == '/') d = 63;
    else continue;
    // Padding and line breaks never get here. The mask drops bits already written out, so the
    // shift cannot overflow on long input.
    val = ((val << 6) | static_cast<unsigned>(d)) & 0xffffffu;
    bits += 6;
    if (bits >= 0) {
      out += static_cast<char>((val >> bits) & 0xff);
      bits -= 8;
    }
  }
  return out;
}

// Chromium driven over its DevTools pipe (file descriptors 3 and 4, one
// JSON message per NUL-terminated record): no port, no other program.
class Browser {
 public:
  // If the pipes or the fork fail, pid_ stays -1 and nothing is thrown; the caller notices when
  // its first call returns null.
  Browser(const std::string &chromium, const std::string &url, const std::string &profile) {
    // A browser that died must fail the test, not end the test program
    // (which would leave the server it started running).
    signal(SIGPIPE, SIG_IGN);
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Out of the way first: a pipe end may already be 3 or 4 (with
      // close-on-exec, which dup2 onto itself would keep).
      const int r = fcntl(to[0], F_DUPFD, 10), w = fcntl(from[1], F_DUPFD, 10);
      dup2(r, 3);
      dup2(w, 4);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::vector<std::string> args = {chromium,
                                       "--headless",
                                       "--no-sandbox",
                                       "--disable-gpu",
                                       "--no-first-run",
                                       "--remote-debugging-pipe",
                                       "--window-size=1200,1500",
                                       "--user-data-dir=" + profile,
                                       url};
      std::vector<char *> argv;
      // The pointers lead into the strings of args, which must stay unchanged until execv.
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails; _exit keeps the child from running the test program's own
      // exit handlers.
      _exit(127);
    }
    // The parent must not keep the child's ends: with from[1] open here, read would never report
    // the end after the browser died.
    close(to[0]);
    close(from[1]);
    out_ = to[1];
    in_ = from[0];
  }
  ~Browser() {
    if (pid_ > 0) {
      // The answer does not matter here, since a browser that stays is killed after the wait.
      call("Browser.close");
      if (reap_within(pid_, 5000) < 0) kill(pid_, SIGKILL);
    }
    if (out_ >= 0) close(out_);
    if (in_ >= 0) close(in_);
  }
  // Sends a command and waits for its answer (events in between are
  // dropped); null on a failure.
  json call(const std::string &method, const json &params = json::object(), const std::string &session = "") {
    json msg = {{"id", ++id_}, {"method", method}, {"params", params}};
    if (!session.empty()) msg["sessionId"] = session;
    // The NUL is added as a counted string; as a plain literal it would count as empty and the
    // record would have no end.
    const std::string text = msg.dump() + std::string(1, '\0');
    if (write(out_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return nullptr;
    for (;;) {
      size_t end;
      // buf_ outlives the call, so bytes read past one record are kept for the next. The 20
      // seconds limit each wait for data, not the whole call.
      while ((end = buf_.find('\0')) == std::string::npos) {
        struct pollfd p = {in_, POLLIN, 0};
        char tmp[65536];
        ssize_t n;
        if (poll(&p, 1, 20000) <= 0 || (n = read(in_, tmp, sizeof tmp)) <= 0) return nullptr;
        buf_.append(tmp, static_cast<size_t>(n));
      }
      json reply = json::parse(buf_.substr(0, end), nullptr, false);
      buf_.erase(0, end + 1);
      // Events carry no id and read as -1, while ids start at 1, so they never match. A reply
      // holding an error has no result and becomes null.
      if (reply.is_object() && reply.value("id", -1) == id_)
        return reply.contains("result") ? reply["result"] : json(nullptr);
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, in_ = -1, id_ = 0;
  std::string buf_;
};

TEST(ServeWeb, TheDashboardFollowsAPlayedScenarioInABrowser) {
  const std::string chromium = program(WANBOARD_CHROMIUM, "chromium");
  if (chromium.empty()) return;
  TempDir d, profile;
  // The scenario: the line comes up, PPPoE connects, then the downstream
  // rate ramps up sample by sample.
  run_cli::Child play = start({"--region", d.path, "play", WANBOARD_EXAMPLES "/dsl-pppoe-voip.json"}, scratch());
  ASSERT_TRUE(wait_until([&] { return fs::exists(d.region()); }));
  http::Server s(d.path);
  ASSERT_GT(s.port(), 0);

  // Declared after the server and the profile directory, so it is destroyed before them and the
  // browser closes while both still exist.
  Browser b(chromium, "http://127.0.0.1:" + std::to_string(s.port()) + "/", profile.path);
  const json targets = b.call("Target.getTargets");
  ASSERT_TRUE(targets.is_object()) << "chromium did not answer on its DevTools pipe";
  std::string target;
  for (const json &t : targets["targetInfos"])
    if (t["type"] == "page") target = t["targetId"];
  ASSERT_FALSE(target.empty()) << targets.dump();
  // In flattened mode, commands for the page go over the same pipe, marked with this session's id.
  const json attached = b.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
  ASSERT_TRUE(attached.is_object());
  const std::string session = attached["sessionId"];

  // What the page shows, read from its document.
  const std::string probe = R"JS(JSON.stringify({
      events: Number(document.body.dataset.events || 0),
      name: (document.getElementById('conn-0-name') || {}).textContent || '',
      state: (document.getElementById('conn-0-state') || {}).textContent || '',
      sync: (document.getElementById('line-0-sync') || {}).textContent || '',
      down: (document.getElementById('line-0-down') || {}).textContent || '',
      seen: ((document.getElementById('line-0') || {dataset: {}}).dataset.downRatesSeen || ''),
      charts: document.querySelectorAll('#line-0 svg polyline').length,
      tableHidden: document.getElementById('board-table').hidden }))JS";
  json page;
  const auto look = [&] {
    const json r = b.call("Runtime.evaluate", {{"expression", probe}, {"returnByValue", true}}, session);
    // The probe returns its object as JSON text, hence the second parse. Without a value the text
    // is "{}", whose absent fields read as null and fail the conditions of the wait.
    page = r.is_object() ? json::parse(r["result"].value("value", std::string("{}")), nullptr, false) : json();
    return page.is_object();
  };
  std::set<std::string> rates;
  const bool updated = wait_until(
      [&] {
        if (!look()) return false;
        if (page["seen"].is_string()) {
          std::istringstream in(page["seen"].get<std::string>());
          // Rates gather over all polls, and the page lists those it has shown, so one that came
          // and went between two looks still counts. "0,16000,32000" adds two: 0 is the line
          // without a rate.
          for (std::string r; std::getline(in, r, ',');)
            if (r != "0") rates.insert(r);
        }
        return page["events"] > 3 && page["state"] == "connected" && rates.size() >= 3;
      },
      40000, 500);
  // These checks are non-fatal, so a page that fails them can still be captured below.
  EXPECT_TRUE(updated) << page.dump();
  EXPECT_EQ(page["name"], "#0 internet");
  EXPECT_EQ(page["state"], "connected");
  EXPECT_EQ(page["sync"], "in sync");
  EXPECT_TRUE(std::regex_match(page["down"].get<std::string>(), std::regex(R"([0-9]+\.[0-9] Mbit/s)"))) << page.dump();
  EXPECT_EQ(page["charts"], 2);
  EXPECT_TRUE(page["tableHidden"].get<bool>());
  EXPECT_GE(rates.size(), 3u) << "the downstream rate shown did not change as the scenario played";

  const json shot = b.call("Page.captureScreenshot", {{"format", "png"}}, session);
  ASSERT_TRUE(shot.is_object());
  const std::string png = base64_decode(shot["data"].get<std::string>());
  // A PNG file begins with one non-text byte and then these three letters.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  fs::create_directories(WANBOARD_ARTIFACTS);
  write_file(WANBOARD_ARTIFACTS "/dashboard.png", png);
  // The scenario may have samples left to play, so it is told to stop before it is waited for.
  kill(play.pid, SIGTERM);
  finish(play);
}

}  // namespace
