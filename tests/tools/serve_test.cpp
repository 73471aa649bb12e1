// wanboard serve, run for real on a free loopback port: its endpoints
// against what the commands print, the event stream against watch --json,
// and the server's defences (methods, paths, sizes, slow and idle clients,
// the connection cap, the token).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "http_client.h"
#include "run_cli.h"

namespace {

using nlohmann::json;
using namespace run_cli;

// Under an emulator every step of the server is many times slower.
constexpr bool kEmulated = WANBOARD_CROSSCOMPILED;

uint32_t v4(int a, int b, int c, int d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
         static_cast<uint32_t>(d);
}

void set_board() {
  wanboard_set_sync_group_name(0, "vdsl");
  wanboard_set_mode_sg(0, WANBOARD_MODE_VDSL);
  wanboard_set_syncstatus(0, 1);
  wanboard_set_sync_bandwidth_sg(0, 40000000, 250000000);
  uint64_t up = 1000, down = 9000;
  for (uint64_t rate : {100000u, 250000u, 150000u}) {
    wanboard_set_upstream_stat_sg(0, 1000, up += rate, 0, 0);
    wanboard_set_downstream_stat_sg(0, 1000, down += rate * 4, 0, 0);
  }
  wanboard_set_name(0, "internet");
  wanboard_set_ipaddresses(0, v4(203, 0, 113, 45), v4(255, 255, 255, 255), 0, v4(203, 0, 113, 1), 1492,
                           v4(198, 51, 100, 53), 0, 0);
  wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTED);
  wanboard_set_name(1, "voip");
  wanboard_set_connstatus(1, WANBOARD_CONNSTATUS_CONNECTING);
}

bool program_runs() {
  static const bool runs = run({"--help"}).status == 0;
  return runs;
}

// Every test serves a board written by a daemon that has ended, where the
// program can be started.
class Serve : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!program_runs()) GTEST_SKIP() << "the wanboard program cannot be started on this host";
    ASSERT_TRUE(write_board(dir.path, set_board));
  }
  TempDir dir;
};

// Drops what depends on the moment of reading.
void drop_time(json &j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end();) {
      if (it.key() == "time" || it.key() == "seconds") it = j.erase(it);
      else drop_time(*it++);
    }
  } else if (j.is_array()) {
    for (json &e : j) drop_time(e);
  }
}

TEST_F(Serve, EndpointsAnswerWhatTheCommandsPrintAndTheRegionStaysAsItWas) {
  const std::string before = read_file(dir.region());
  ASSERT_EQ(before.size(), static_cast<size_t>(WANBOARD_REGION_SIZE));
  http::Server s(dir.path);
  ASSERT_GT(s.port(), 0);

  const http::Response m = http::get(s.port(), "/metrics");
  EXPECT_EQ(m.status, 200);
  EXPECT_EQ(m.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(m.body, run({"--region", dir.path, "metrics"}).out);
  EXPECT_FALSE(m.has("access-control-allow-origin"));  // no CORS unless asked

  const struct {
    std::string path;
    std::vector<std::string> command;
  } same[] = {
      {"/api/board", {"json"}},
      {"/api/conn/internet", {"json", "conn", "0"}},
      {"/api/conn/1", {"json", "conn", "voip"}},
      {"/api/line/vdsl", {"json", "line", "0"}},
      {"/api/line/15", {"json", "line", "15"}},
  };
  for (const auto &c : same) {
    const http::Response r = http::get(s.port(), c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.header("content-type"), "application/json") << c.path;
    std::vector<std::string> args = {"--region", dir.path};
    args.insert(args.end(), c.command.begin(), c.command.end());
    json served = json::parse(r.body), printed = json::parse(run(args).out);
    drop_time(served);
    drop_time(printed);
    EXPECT_EQ(served, printed) << c.path;
  }
  for (const char *path : {"/api/conn/tv", "/api/conn/9", "/api/line/-1", "/api/line/"}) {
    const http::Response r = http::get(s.port(), path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(json::parse(r.body).contains("error")) << path << ": " << r.body;
  }

  // The page: the board as a table for a browser without script, with the
  // script and style from the program itself.
  const http::Response page = http::get(s.port(), "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("content-security-policy").find("default-src 'self'"), 0u);
  EXPECT_NE(page.body.find("<td>internet</td><td>connected</td><td>203.0.113.45</td>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<td>vdsl</td><td>VDSL</td><td>1</td>"), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("http"), std::string::npos) << "the page refers to nothing outside";
  for (const char *asset : {"/dashboard.js", "/dashboard.css"}) {
    const http::Response a = http::get(s.port(), asset);
    EXPECT_EQ(a.status, 200) << asset;
    EXPECT_GT(a.body.size(), 500u) << asset;
  }

  // HEAD: the head of GET without the body.
  const http::Response head = http::request(s.port(), "HEAD", "/metrics");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), m.header("content-type"));
  EXPECT_EQ(head.body, "");

  const Result stopped = s.stop();
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_TRUE(read_file(dir.region()) == before) << "the region changed while it was served";
}

TEST_F(Serve, OnlyGetAndHeadOfItsOwnPathsWithinTheSizeLimits) {
  http::Server s(dir.path);
  ASSERT_GT(s.port(), 0);
  for (const char *method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    const http::Response r = http::request(s.port(), method, "/metrics", {"Content-Length: 0"});
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_EQ(r.header("allow"), "GET, HEAD") << method;
  }
  // No path reaches the file system: whatever climbs out is not found.
  for (const char *path : {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd",
                           "/..%2f..%2fetc%2fpasswd", "/api/conn/..%2f..%2fetc%2fpasswd", "/api/../metrics",
                           "/dashboard.js/../../etc/passwd", "/%252e%252e/etc/passwd", "//etc/passwd", "/etc/passwd",
                           "/index.html%00.js", "/api/board/"}) {
    const http::Response r = http::get(s.port(), path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body.find("root:"), std::string::npos) << path;
  }
  // A head of a megabyte is refused.
  const int fd = http::connect_loopback(s.port());
  ASSERT_GE(fd, 0);
  http::send_all(fd, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n");
  const http::Response big = http::read_response(fd);
  close(fd);
  EXPECT_EQ(big.status, 431);
  EXPECT_TRUE(big.closed);
  EXPECT_EQ(http::get(s.port(), "/metrics").status, 200);
}

TEST_F(Serve, SlowAndIdleClientsAreCutOff) {
  http::Server s(dir.path, {"--timeout", "2"});
  ASSERT_GT(s.port(), 0);
  // A byte a second: the head is not complete within 2 s, so the server
  // closes the connection though the client keeps sending.
  const int slow = http::connect_loopback(s.port()), idle = http::connect_loopback(s.port());
  ASSERT_GE(slow, 0);
  ASSERT_GE(idle, 0);
  const std::string request =
      "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(60, 'x') + "\r\n\r\n";
  const int64_t start = http::now_ms();
  bool cut = false;
  std::string got;
  for (size_t i = 0; i < 12 && !cut; ++i) {
    if (!http::send_all(slow, request.substr(i, 1)) || http::read_some(slow, got, 1000) < 0) cut = true;
  }
  const int64_t slow_ms = http::now_ms() - start;
  EXPECT_TRUE(cut) << "still connected after " << slow_ms << " ms";
  EXPECT_LT(slow_ms, 8000);
  EXPECT_EQ(got.find("200 OK"), std::string::npos);
  // The idle connection, which sent nothing at all, is closed too.
  std::string idle_got;
  EXPECT_EQ(http::read_some(idle, idle_got, 6000), -1);
  close(slow);
  close(idle);
  EXPECT_EQ(http::get(s.port(), "/api/board").status, 200);
}

TEST_F(Serve, ConnectionsBeyondTheCapAreAnswered503) {
  http::Server s(dir.path, {"--max-clients", "4"});
  ASSERT_GT(s.port(), 0);
  // Four connections kept open after an answer each.
  std::vector<int> kept;
  for (int i = 0; i < 4; ++i) {
    const int fd = http::connect_loopback(s.port());
    ASSERT_GE(fd, 0);
    http::send_all(fd, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(http::read_response(fd).status, 200);
    kept.push_back(fd);
  }
  const http::Response over = http::get(s.port(), "/metrics");
  EXPECT_EQ(over.status, 503);
  EXPECT_EQ(over.header("retry-after"), "1");
  close(kept.back());
  kept.pop_back();
  EXPECT_TRUE(wait_until([&] { return http::get(s.port(), "/metrics").status == 200; }, 5000, 50));
  for (int fd : kept) close(fd);
}

TEST_F(Serve, TwoHundredIdleConnectionsDoNotHoldUpARequest) {
  struct rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < 512) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 1024);
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  http::Server s(dir.path, {"--timeout", "60"});
  ASSERT_GT(s.port(), 0);
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    const int fd = http::connect_loopback(s.port());
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  http::send_all(idle[0], "GET /metr");  // and one that stopped in its head
  const int64_t start = http::now_ms();
  const http::Response r = http::get(s.port(), "/api/board");
  const int64_t took = http::now_ms() - start;
  EXPECT_EQ(r.status, 200);
  EXPECT_LT(took, 1000);
  for (int fd : idle) close(fd);
}

// The stream carries the objects of watch --json, each with an id, soon
// after the setter; Last-Event-ID resumes while the events are held.
TEST_F(Serve, EventsAreThoseOfWatchSentSoonAfterTheChangeAndResumable) {
  http::Server s(dir.path, {"--history", "8"});
  ASSERT_GT(s.port(), 0);
  std::vector<Writer::Step> steps;
  for (int i = 0; i < 6; ++i)
    steps.push_back(
        [i] { wanboard_set_connstatus(1, i % 2 ? WANBOARD_CONNSTATUS_CONNECTING : WANBOARD_CONNSTATUS_CONNECTED); });
  steps.push_back([] { wanboard_set_sync_bandwidth_sg(0, 50000000, 300000000); });
  Writer w(dir.path, steps);
  ASSERT_TRUE(w.attached());
  // The writer's start is an event of its own; it has come once the stream
  // answers with nothing new.
  run_cli::Child watch = start({"--region", dir.path, "watch", "--json", "--interval", "0.01"}, scratch());
  http::EventStream es(s.port());
  ASSERT_TRUE(es.ok()) << es.head();
  EXPECT_NE(es.head().find("Content-Type: text/event-stream"), std::string::npos) << es.head();
  http::SseEvent e;
  while (es.next(e, 1000)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the watch has taken its first snapshot

  std::vector<json> served;
  std::vector<int64_t> delays;
  std::vector<long long> ids;
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(w.play(i));
    const int64_t set = http::now_ms();
    ASSERT_TRUE(es.next(e, 5000)) << "no event for step " << i;
    delays.push_back(http::now_ms() - set);
    ids.push_back(std::stoll(e.id));
    served.push_back(json::parse(e.data));
    while (es.next(e, i == 6 ? 300 : 100)) {  // the rest of the same change
      ids.push_back(std::stoll(e.id));
      served.push_back(json::parse(e.data));
    }
  }
  std::sort(delays.begin(), delays.end());
  EXPECT_LE(delays[delays.size() / 2], kEmulated ? 500 : 50) << "median delay from the setter to the event";
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);

  // The same objects as watch --json saw.
  ASSERT_TRUE(wait_until([&] {
    const std::string out = read_file(watch.out_path);
    return std::count(out.begin(), out.end(), '\n') >= static_cast<long>(served.size());
  }));
  kill(watch.pid, SIGTERM);
  const Result watched = finish(watch);
  std::vector<json> expected;
  std::istringstream in(watched.out);
  for (std::string line; std::getline(in, line);) expected.push_back(json::parse(line));
  ASSERT_EQ(expected.size(), served.size()) << watched.out;
  for (size_t i = 0; i < served.size(); ++i) {
    drop_time(served[i]);
    drop_time(expected[i]);
    EXPECT_EQ(served[i], expected[i]) << i;
  }
  EXPECT_EQ(served.back()["event"], "sync-bandwidth");

  // Resumed from the id before the last three: those three, at once.
  {
    http::EventStream again(s.port(), {"Last-Event-ID: " + std::to_string(ids.back() - 3)});
    ASSERT_TRUE(again.ok());
    for (long long want = ids.back() - 2; want <= ids.back(); ++want) {
      ASSERT_TRUE(again.next(e, 2000)) << want;
      EXPECT_EQ(e.id, std::to_string(want));
      EXPECT_EQ(e.event, "");
    }
    EXPECT_FALSE(again.next(e, 200));
  }
  // From an id no longer held (8 are): a resync notice instead.
  http::EventStream old(s.port(), {"Last-Event-ID: 1"});
  ASSERT_TRUE(old.ok());
  ASSERT_TRUE(old.next(e, 2000));
  EXPECT_EQ(e.event, "resync");
  EXPECT_EQ(json::parse(e.data)["last_event_id"], 1);
  EXPECT_FALSE(old.next(e, 200));
  EXPECT_TRUE(w.finish());
}

TEST_F(Serve, TokenOffLoopbackAndCorsOnlyWhenAsked) {
  const std::string token = scratch() + "/token";
  write_file(token, "0123456789abcdef-secret\n", 0644);
  // Refused before anything is bound: no token off loopback, a token file
  // that others may read.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } refused[] = {
      {{"--listen", "0.0.0.0:0"},
       2,
       "--listen 0.0.0.0:0 is not a loopback address: give --token FILE .* or --insecure"},
      {{"--listen", "[::]:0"}, 2, "--listen \\[::\\]:0 is not a loopback address: .*"},
      {{"--listen", "localhost:80"}, 2, "bad address in --listen 'localhost:80': .*"},
      {{"--listen", "127.0.0.1:65536"}, 2, "bad port in --listen .*"},
      {{"--token", token}, 1, "the token file .* may be read or written by others \\(mode 644\\): .*chmod 600.*"},
  };
  for (const auto &c : refused) {
    std::vector<std::string> args = {"--region", dir.path, "serve"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex("wanboard: " + c.message + "\n"))) << r.err;
  }
  chmod(token.c_str(), 0600);
  http::Server s(dir.path, {"--token", token, "--cors", "https://ops.example"});
  ASSERT_GT(s.port(), 0);
  for (const std::vector<std::string> &h :
       std::vector<std::vector<std::string>>{{},
                                             {"Authorization: Bearer 0123456789abcdef-secreT"},
                                             {"Authorization: Bearer 0123456789abcdef-secret2"},
                                             {"Authorization: 0123456789abcdef-secret"}}) {
    const http::Response r = http::get(s.port(), "/api/board", h);
    EXPECT_EQ(r.status, 401) << (h.empty() ? "none" : h[0]);
    EXPECT_EQ(r.header("www-authenticate"), "Bearer realm=\"wanboard\"");
  }
  const http::Response ok = http::get(s.port(), "/metrics", {"Authorization: Bearer 0123456789abcdef-secret"});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("access-control-allow-origin"), "https://ops.example");
  // The page, its script and its style load without the token, and the
  // page then holds no board data (the script asks for the token).
  const http::Response page = http::get(s.port(), "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("<td>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("id=\"login\""), std::string::npos) << page.body;
  for (const char *asset : {"/dashboard.js", "/dashboard.css"})
    EXPECT_EQ(http::get(s.port(), asset).status, 200) << asset;
  unlink(token.c_str());
}

}  // namespace
