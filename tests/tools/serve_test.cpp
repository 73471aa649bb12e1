// wanboard serve, run for real on a free loopback port: its endpoints
// against what the commands print, the event stream against watch --json,
// and the server's defences (methods, paths, sizes, slow and idle clients,
// the connection cap, the token).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "drop_time.h"
#include "http_client.h"
#include "run_cli.h"

namespace {

using nlohmann::json;
using namespace run_cli;

// Under an emulator every step of the server is many times slower.
constexpr bool kEmulated = WANBOARD_CROSSCOMPILED;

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
  // A number with leading zeros, however many, is that number, as on the
  // command line.
  const json one = json::parse(run({"--region", dir.path, "json", "conn", "1"}).out);
  for (const std::string zeros : {"01", "00000000000000000000000000001"}) {
    const http::Response r = http::get(s.port(), "/api/conn/" + zeros);
    EXPECT_EQ(r.status, 200) << zeros << ": " << r.body;
    json served = json::parse(r.body), printed = json::parse(run({"--region", dir.path, "json", "conn", zeros}).out);
    drop_time(served);
    drop_time(printed);
    EXPECT_EQ(served, printed) << zeros;
    json expected = one;
    drop_time(expected);
    EXPECT_EQ(served, expected) << zeros;
  }
  // What is not there: 404 with the message of the command line, its text
  // made printable once (an escape shows as \x1b, a backslash as \\).
  const struct {
    std::string path, error;
  } missing[] = {
      {"/api/conn/tv", "no connection named 'tv' (the names are internet, voip)"},
      {"/api/conn/a%1bb", "no connection named 'a\\x1bb' (the names are internet, voip)"},
      {"/api/conn/a%5cb%22", "no connection named 'a\\\\b\"' (the names are internet, voip)"},
      {"/api/conn/9", "no connection 9: give 0 to 8 or a name"},
      {"/api/conn/000000000000000000000000000009",
       "no connection 000000000000000000000000000009: give 0 to 8 or a name"},
      {"/api/line/-1", "no line -1: give 0 to 15 or a name"},
      {"/api/line/", "no line named '' (the names are vdsl)"},
  };
  for (const auto &c : missing) {
    const http::Response r = http::get(s.port(), c.path);
    EXPECT_EQ(r.status, 404) << c.path;
    EXPECT_EQ(json::parse(r.body).value("error", ""), c.error) << c.path << ": " << r.body;
  }
  const Result escaped = run({"--region", dir.path, "json", "conn",
                              "a\x1b"
                              "b"});
  EXPECT_EQ(escaped.err, "wanboard: " + missing[1].error + "\n");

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
  // A head of 4 KB in 16 lines is served; a larger one is answered 431
  // and closed: one the connection's memory cannot hold, and one it holds
  // with too little room left for an answer's head; more lines leave less
  // room.
  const auto head_of = [](size_t bytes, int lines) {
    std::string h = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const size_t each = (bytes - h.size() - 2) / static_cast<size_t>(lines - 1);
    for (int i = 1; i < lines; ++i) {
      const std::string name = "X-Pad-" + std::to_string(100 + i) + ": ";
      const size_t fill = i + 1 < lines ? each : bytes - h.size() - 2;
      h += name + std::string(fill - name.size() - 2, 'a') + "\r\n";
    }
    return h + "\r\n";
  };
  const struct {
    const char *what;
    std::string head;
    int status;
  } heads[] = {
      {"4 KB in 16 lines", head_of(4096, 16), 200},  {"2 KB in 32 lines", head_of(2048, 32), 200},
      {"5.2 KB in 2 lines", head_of(5200, 2), 431},  {"5.9 KB in 2 lines", head_of(5900, 2), 431},
      {"4 KB in 40 lines", head_of(4096, 40), 431},  {"7 KB in 2 lines", head_of(7000, 2), 431},
      {"1 MB in 2 lines", head_of(1 << 20, 2), 431},
  };
  for (const auto &h : heads) {
    const int fd = http::connect_loopback(s.port());
    ASSERT_GE(fd, 0);
    http::send_all(fd, h.head);
    const http::Response r = http::read_response(fd);
    close(fd);
    EXPECT_EQ(r.status, h.status) << h.what << ", " << h.head.size() << " bytes";
    if (h.status != 200) {
      EXPECT_TRUE(r.closed) << h.what;
    }
    EXPECT_EQ(http::get(s.port(), "/metrics").status, 200) << "after " << h.what;
  }
  EXPECT_EQ(heads[0].head.size(), 4096u) << "the largest head served";
}

// Requests whose body a proxy in front could frame otherwise than the
// server: each is refused with 400 and its connection closed, so what
// follows it is never answered as a request of its own.
TEST_F(Serve, AmbiguousBodyFramingIsRefusedAndTheConnectionClosed) {
  http::Server s(dir.path);
  ASSERT_GT(s.port(), 0);
  const std::string smuggled = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const struct {
    const char *what;
    std::string request;
  } cases[] = {
      {"two Content-Lengths, 0 then the smuggled request's",
       "GET /api/board HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nContent-Length: " +
           std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled},
      {"a list of two lengths",
       "GET /api/board HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0, 44\r\n\r\n" + smuggled},
      {"Content-Length and chunked",
       "GET /api/board HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
           smuggled},
      {"chunked and Content-Length",
       "GET /api/board HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" +
           smuggled},
      {"an unknown coding", "GET /api/board HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled},
      {"a chunked body on a GET", "GET /api/board HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                      std::to_string(smuggled.size()) + "\r\n" + smuggled + "\r\n0\r\n\r\n" + smuggled},
      {"a body on a GET", "GET /api/board HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled + smuggled},
      {"a body on a HEAD", "HEAD /api/board HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                               std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled + smuggled},
      {"a space before the colon", "GET /api/board HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length : " +
                                       std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled + smuggled},
      {"no Host in HTTP/1.1", "GET /api/board HTTP/1.1\r\n\r\n" + smuggled},
  };
  for (const auto &c : cases) {
    const int fd = http::connect_loopback(s.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(http::send_all(fd, c.request)) << c.what;
    const int64_t start = http::now_ms();
    const http::Response r = http::read_response(fd, false, 3000);
    EXPECT_EQ(r.status, 400) << c.what;
    // Nothing after the answer but the end of the connection, soon.
    std::string rest;
    int got;
    while ((got = http::read_some(fd, rest, 3000)) > 0) {
    }
    EXPECT_EQ(got, -1) << c.what << ": the connection stayed open";
    EXPECT_EQ(rest.find("HTTP/1.1"), std::string::npos) << c.what << ": " << rest;
    EXPECT_LT(http::now_ms() - start, 3000) << c.what;
    close(fd);
  }
  // A body of length 0 is no body: answered, and the connection kept for
  // the next request.
  const int fd = http::connect_loopback(s.port());
  ASSERT_GE(fd, 0);
  http::send_all(fd, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n" + smuggled);
  // Both answers, which may come in one read.
  std::string both;
  const auto answers = [&] {
    size_t n = 0;
    for (size_t at = both.find("HTTP/1.1 200 OK\r\n"); at != std::string::npos;
         at = both.find("HTTP/1.1 200 OK\r\n", at + 1))
      ++n;
    return n;
  };
  const int64_t until = http::now_ms() + 5000;
  while (answers() < 2 && http::now_ms() < until && http::read_some(fd, both, 200) >= 0) {
  }
  EXPECT_EQ(answers(), 2u) << both.substr(0, 400);
  close(fd);
}

TEST_F(Serve, SlowAndIdleClientsAreCutOff) {
  http::Server s(dir.path, {"--timeout", "2"});
  ASSERT_GT(s.port(), 0);
  // A byte a second: the head is not complete within 2 s, so the server
  // closes the connection though the client keeps sending; so too for the
  // next request on a connection kept open after an answer.
  const int idle = http::connect_loopback(s.port());
  ASSERT_GE(idle, 0);
  const std::string request =
      "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(60, 'x') + "\r\n\r\n";
  for (const bool after_answer : {false, true}) {
    const int slow = http::connect_loopback(s.port());
    ASSERT_GE(slow, 0);
    if (after_answer) {
      http::send_all(slow, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      ASSERT_EQ(http::read_response(slow).status, 200);
    }
    const int64_t start = http::now_ms();
    bool cut = false;
    std::string got;
    for (size_t i = 0; i < 12 && !cut; ++i) {
      if (!http::send_all(slow, request.substr(i, 1)) || http::read_some(slow, got, 1000) < 0) cut = true;
    }
    const int64_t slow_ms = http::now_ms() - start;
    EXPECT_TRUE(cut) << "still connected after " << slow_ms << " ms" << (after_answer ? ", after an answer" : "");
    EXPECT_LT(slow_ms, 8000);
    EXPECT_EQ(got.find("200 OK"), std::string::npos);
    close(slow);
  }
  // The idle connection, which sent nothing at all, is closed too.
  std::string idle_got;
  EXPECT_EQ(http::read_some(idle, idle_got, 6000), -1);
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

  // Full again.  Once the kept connections have waited 2 s for their next
  // request, a new one takes the place of the one that has waited longest.
  const int young = http::connect_loopback(s.port());
  ASSERT_GE(young, 0);
  http::send_all(young, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(http::read_response(young).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(http::get(s.port(), "/metrics").status, 200);
  std::string got;
  EXPECT_EQ(http::read_some(kept.front(), got, 2000), -1) << "the longest waiting connection is still open";
  EXPECT_EQ(http::read_some(young, got, 100), 0) << "the youngest connection was closed";
  close(young);
  for (int fd : kept) close(fd);
}

// Event streams are counted apart from requests, and each client address
// holds at most its share of either.
TEST_F(Serve, EventStreamsHaveALimitOfTheirOwnAndEachAddressAShare) {
  http::Server s(dir.path, {"--max-clients", "2", "--max-streams", "3", "--max-per-address", "2"});
  ASSERT_GT(s.port(), 0);
  const auto refused = [](const http::EventStream &e) { return e.head().compare(0, 12, "HTTP/1.1 503") == 0; };
  http::EventStream a1(s.port()), a2(s.port());
  EXPECT_TRUE(a1.ok() && a2.ok()) << a1.head() << a2.head();
  http::EventStream a3(s.port());
  EXPECT_TRUE(refused(a3)) << "beyond the address's share: " << a3.head();
  http::EventStream b1(s.port(), {}, "127.0.0.2");
  EXPECT_TRUE(b1.ok()) << b1.head();
  http::EventStream c1(s.port(), {}, "127.0.0.3");
  EXPECT_TRUE(refused(c1)) << "beyond --max-streams: " << c1.head();
  // The requests' places are all free: two kept connections of one
  // address, and a third from another address refused.
  std::vector<int> kept;
  for (const char *from : {"127.0.0.4", "127.0.0.4"}) {
    const int fd = http::connect_loopback(s.port(), from);
    ASSERT_GE(fd, 0);
    http::send_all(fd, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(http::read_response(fd).status, 200) << from;
    kept.push_back(fd);
  }
  const int fd = http::connect_loopback(s.port(), "127.0.0.5");
  ASSERT_GE(fd, 0);
  http::send_all(fd, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const http::Response r = http::read_response(fd);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.header("retry-after"), "1");
  close(fd);
  for (int k : kept) close(k);
}

TEST_F(Serve, TwoHundredIdleConnectionsDoNotHoldUpARequest) {
  struct rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < 512) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 1024);
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  http::Server s(dir.path, {"--timeout", "60", "--max-per-address", "256"});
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

// Started before any line daemon: /metrics says there is no board and
// the rest is 503 until the region is made; then that region is served,
// and when it is removed and made anew by another daemon, the new one.
TEST(ServeRegion, WaitsForTheRegionAndFollowsANewOne) {
  if (!program_runs()) GTEST_SKIP() << "the wanboard program cannot be started on this host";
  TempDir d, other;
  http::Server s(d.path);
  ASSERT_GT(s.port(), 0);
  const std::string waiting =
      "wanboard: waiting for region lnkd_statsimple in " + d.path + ": no line daemon has run yet\n";
  ASSERT_TRUE(wait_until([&] { return s.err().find(waiting) != std::string::npos; })) << s.err();
  const http::Response none = http::get(s.port(), "/metrics");
  EXPECT_EQ(none.status, 200);
  EXPECT_NE(none.body.find("\nwanboard_up 0\n"), std::string::npos) << none.body;
  for (const char *path : {"/api/board", "/api/conn/0", "/api/line/0", "/"}) {
    const http::Response r = http::get(s.port(), path);
    EXPECT_EQ(r.status, 503) << path;
    EXPECT_EQ(r.header("retry-after"), "1") << path;
    EXPECT_EQ(json::parse(r.body).value("error", ""),
              "no region lnkd_statsimple in " + d.path + " yet: waiting for a line daemon to make it")
        << path;
  }
  http::EventStream es(s.port());
  ASSERT_TRUE(es.ok()) << es.head();
  const auto name_of_conn0 = [&] {
    const http::Response r = http::get(s.port(), "/api/conn/0");
    return r.status == 200 ? json::parse(r.body).value("name", "") : std::string();
  };
  // Events until one about connection 0 with the given status.
  const auto status_event = [&](const std::string &status) {
    http::SseEvent e;
    while (es.next(e, 5000)) {
      const json j = json::parse(e.data);
      if (j.value("event", "") == "status" && j.value("conn", -1) == 0 && j.value("new", "") == status) return true;
    }
    return false;
  };

  ASSERT_TRUE(write_board(d.path, set_board));
  EXPECT_TRUE(wait_until([&] { return name_of_conn0() == "internet"; })) << s.err();
  EXPECT_NE(http::get(s.port(), "/metrics").body.find("\nwanboard_up 1\n"), std::string::npos);
  EXPECT_TRUE(status_event("connected")) << "what the first daemon wrote, as changes from nothing";

  // Another daemon starts over on a region of its own, put in place of the
  // old one.
  ASSERT_TRUE(write_board(other.path, [] {
    wanboard_set_name(0, "fibre");
    wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTING);
  }));
  fs::copy_file(other.region(), d.path + "/tmp-region");
  fs::rename(d.path + "/tmp-region", d.region());
  EXPECT_TRUE(wait_until([&] { return name_of_conn0() == "fibre"; })) << s.err();
  EXPECT_TRUE(status_event("connecting")) << "the new region compared with the last of the old";
  const std::string maps = read_file("/proc/" + std::to_string(s.pid()) + "/maps");
  EXPECT_EQ(maps.find(d.region() + " (deleted)"), std::string::npos) << "the old region is still mapped";
  const Result r = s.stop();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("wanboard: region " + d.region() + " is a new one; watching it\n"), std::string::npos) << r.err;
}

// A socket connecting to 127.0.0.1:port without waiting for the
// handshake; -1 when none could be made.
int connect_later(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// One GET /metrics on a connection of its own from `from`: whether it was
// answered 200 within a second of the connection's start.
bool metrics_within_a_second(int port, const char *from) {
  const int64_t start = http::now_ms();
  const int fd = http::connect_loopback(port, from);
  if (fd < 0) return false;
  http::Response r;
  if (http::send_all(fd, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
    r = http::read_response(fd, false, 1000);
  close(fd);
  return r.status == 200 && http::now_ms() - start <= 1000;
}

// The share of `probes` probes of /metrics from `from`, a tenth of a
// second apart, answered within a second.
double answered_share(int port, const char *from, int probes) {
  int answered = 0;
  for (int i = 0; i < probes; ++i) {
    if (metrics_within_a_second(port, from)) ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return static_cast<double>(answered) / probes;
}

// A load test, bounded in connections (1500), probes (2 x 40, each given a
// second) and so in time (some 10 s; under two minutes whatever happens),
// on loopback: one local client holds 500 event
// streams and 1000 idle connections, and a scraper's /metrics is still
// answered within a second for at least 95 % of its probes, from another
// address at once, and from the same address once the idle connections
// have had their 2 s to send a request.  The figures are reported.
TEST_F(Serve, OneClientsIdleConnectionsAndStreamsDoNotShutOutAScraper) {
  struct rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < 2048) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  if (rl.rlim_cur < 2048) GTEST_SKIP() << "needs 2048 descriptors, the hard limit is " << rl.rlim_max;
  if (kEmulated) GTEST_SKIP() << "a load test for native builds";
  http::Server s(dir.path);
  ASSERT_GT(s.port(), 0);
  std::vector<std::unique_ptr<http::EventStream>> streams;
  for (int i = 0; i < 500; ++i) streams.push_back(std::make_unique<http::EventStream>(s.port()));
  // The client's share of the streams is held; beyond it, 503 at once,
  // while another address still gets a stream of its own.
  http::EventStream one_more(s.port()), elsewhere(s.port(), {}, "127.0.0.3");
  EXPECT_EQ(one_more.head().compare(0, 12, "HTTP/1.1 503"), 0) << one_more.head();
  EXPECT_TRUE(elsewhere.ok()) << elsewhere.head();
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    const int fd = connect_later(s.port());
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  const int64_t held = http::now_ms();

  const double other = answered_share(s.port(), "127.0.0.2", 40);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max<int64_t>(0, held + 2500 - http::now_ms())));
  const double same = answered_share(s.port(), "127.0.0.1", 40);
  std::cout << "[ figures  ] /metrics answered within 1 s with 1000 idle connections and 500 streams held: "
            << 100 * other << " % from another address, " << 100 * same << " % from the same address\n";
  RecordProperty("answered_from_another_address_percent", std::to_string(100 * other));
  RecordProperty("answered_from_the_same_address_percent", std::to_string(100 * same));
  EXPECT_GE(other, 0.95);
  EXPECT_GE(same, 0.95);
  for (int fd : idle) close(fd);
}

// A client that keeps its address's share full of idle connections by
// reconnecting each the moment the server closes it: a scraper from the
// same address, which brings its request with its connection, is still
// answered within a second for at least 95 % of 40 probes (bounded: 300
// connections churned while the probes last).  The figure is reported.
TEST_F(Serve, AClientReconnectingItsIdleConnectionsDoesNotShutOutItsOwnAddress) {
  struct rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < 1024) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  if (rl.rlim_cur < 1024) GTEST_SKIP() << "needs 1024 descriptors, the hard limit is " << rl.rlim_max;
  if (kEmulated) GTEST_SKIP() << "a load test for native builds";
  http::Server s(dir.path);
  ASSERT_GT(s.port(), 0);
  std::atomic<bool> done{false};
  std::atomic<long> reconnects{0};
  std::thread churn([&] {
    std::vector<struct pollfd> fds;
    for (int i = 0; i < 300; ++i) fds.push_back({connect_later(s.port()), POLLIN, 0});
    while (!done) {
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (struct pollfd &p : fds) {
        if (!p.revents) continue;
        char buf[4096];
        if (p.fd >= 0 && recv(p.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) continue;
        if (p.fd >= 0) close(p.fd);
        p.fd = connect_later(s.port());
        ++reconnects;
      }
    }
    for (struct pollfd &p : fds)
      if (p.fd >= 0) close(p.fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the first 2 s of the idle ones
  const double same = answered_share(s.port(), "127.0.0.1", 40);
  done = true;
  churn.join();
  std::cout << "[ figures  ] /metrics answered within 1 s from the address of a client churning 300 idle connections ("
            << reconnects << " reconnections): " << 100 * same << " %\n";
  RecordProperty("answered_while_churned_percent", std::to_string(100 * same));
  EXPECT_GE(same, 0.95);
  EXPECT_GT(reconnects, 0) << "the server closed none of the idle connections";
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
  // Files that hold no usable token.
  const struct {
    std::string text, message;
  } bad_tokens[] = {
      {" \t  \n0123456789abcdef-secret\n", "the token file .* has no token: its first line is empty or only spaces"},
      {"\n", "the token file .* has no token: .*"},
      {"0123456789 abcdef-secret\n", "the token in .* has a space or a control character: .*"},
      {"short\n", "the token in .* is shorter than 16 characters: .*"},
  };
  const std::string bad = scratch() + "/bad-token";
  for (const auto &c : bad_tokens) {
    write_file(bad, c.text, 0600);
    const Result r = run({"--region", dir.path, "serve", "--token", bad});
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_TRUE(std::regex_match(r.err, std::regex("wanboard: " + c.message + "\n"))) << c.text << ": " << r.err;
  }
  unlink(bad.c_str());

  chmod(token.c_str(), 0600);
  http::Server s(dir.path, {"--token", token, "--cors", "https://ops.example"});
  ASSERT_GT(s.port(), 0);
  for (const std::vector<std::string> &h :
       std::vector<std::vector<std::string>>{{},
                                             {"Authorization: Bearer 0123456789abcdef-secreT"},
                                             {"Authorization: Bearer 0123456789abcdef-secret2"},
                                             {"Authorization: 0123456789abcdef-secret"},
                                             {"Authorization: Bearer"},
                                             {"Authorization: Bearer "},
                                             {"Authorization: Bearerx 0123456789abcdef-secret"},
                                             {"Authorization: Basic 0123456789abcdef-secret"}}) {
    const http::Response r = http::get(s.port(), "/api/board", h);
    EXPECT_EQ(r.status, 401) << (h.empty() ? "none" : h[0]);
    EXPECT_EQ(r.header("www-authenticate"), "Bearer realm=\"wanboard\"");
  }
  // The scheme's name in any case, with one space or more.
  for (const char *h :
       {"Authorization: Bearer 0123456789abcdef-secret", "Authorization: bearer 0123456789abcdef-secret",
        "Authorization: BEARER   0123456789abcdef-secret"}) {
    const http::Response ok = http::get(s.port(), "/metrics", {h});
    EXPECT_EQ(ok.status, 200) << h;
    EXPECT_EQ(ok.header("access-control-allow-origin"), "https://ops.example");
  }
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

// A user made for a test and removed after it; only root can.
class OtherUser {
 public:
  OtherUser() : name_("wbsrv" + std::to_string(getpid())) {
    if (geteuid() != 0) return;
    if (system(("useradd -M -N -r -s /usr/sbin/nologin " + name_ + " >/dev/null 2>&1").c_str()) != 0) return;
    const struct passwd *pw = getpwnam(name_.c_str());
    if (pw) uid_ = pw->pw_uid, gid_ = pw->pw_gid;
    made_ = true;
  }
  OtherUser(const OtherUser &) = delete;
  OtherUser &operator=(const OtherUser &) = delete;
  ~OtherUser() {
    if (made_ && system(("userdel " + name_ + " >/dev/null 2>&1").c_str()) != 0) {
    }
  }
  bool ok() const { return made_ && uid_ > 0; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  std::string name_;
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// The token file of another user, though only its owner may read it, is
// not the server's secret: that user could change it.  Root's is.
TEST_F(Serve, TokenFileOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user";
  OtherUser other;
  if (!other.ok()) GTEST_SKIP() << "useradd could not make a user";
  const std::string token = scratch() + "/token";
  write_file(token, "0123456789abcdef-secret\n", 0600);
  ASSERT_EQ(chown(token.c_str(), other.uid(), other.gid()), 0);
  const Result r = run({"--region", dir.path, "serve", "--token", token});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(
      std::regex_match(r.err, std::regex("wanboard: the token file .* belongs to user " + std::to_string(other.uid()) +
                                         ": it must be the server's user's \\(0\\) or root's\n")))
      << r.err;
  ASSERT_EQ(chown(token.c_str(), 0, 0), 0);
  http::Server s(dir.path, {"--token", token});
  ASSERT_GT(s.port(), 0);
  EXPECT_EQ(http::get(s.port(), "/metrics", {"Authorization: Bearer 0123456789abcdef-secret"}).status, 200);
  unlink(token.c_str());
}

}  // namespace

// The board's answers are kept while the board is as it was: each brings
// an ETag that If-None-Match revalidates (304, no body), and a change to
// the board gives a new body, the one the command prints then.
TEST_F(Serve, KeptAnswersRevalidateAndFollowAChange) {
  http::Server s(dir.path);
  ASSERT_GT(s.port(), 0);
  const struct {
    std::string path;
    std::vector<std::string> command;
  } answers[] = {
      {"/api/board", {"json"}},
      {"/metrics", {}},
      {"/api/conn/internet", {"json", "conn", "0"}},
      {"/api/line/0", {"json", "line", "vdsl"}},
  };
  // Two requests within one second of the calendar and of the uptime: the
  // second second can move between them, which gives a new ETag.
  const auto revalidated = [&](const std::string &path, const std::vector<std::string> &extra) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const http::Response first = http::get(s.port(), path);
      const std::string tag = first.header("etag");
      if (tag.empty()) return http::Response();
      std::vector<std::string> h;
      for (const std::string &e : extra) h.push_back("If-None-Match: " + (e.empty() ? tag : e + tag));
      const http::Response again = http::get(s.port(), path, h);
      if (again.status == 304 || again.header("etag") == tag) return again;
    }
    return http::Response();
  };
  for (const auto &a : answers) {
    const http::Response r = http::get(s.port(), a.path);
    EXPECT_EQ(r.status, 200) << a.path;
    EXPECT_EQ(r.header("cache-control"), "no-cache") << a.path;
    EXPECT_EQ(r.header("etag").front(), '"') << a.path << ": " << r.header("etag");
    for (const std::vector<std::string> &form :
         std::vector<std::vector<std::string>>{{""}, {"W/"}, {"\"other\", "}, {"\"a\",W/"}}) {
      const http::Response n = revalidated(a.path, form);
      EXPECT_EQ(n.status, 304) << a.path << " with If-None-Match " << form[0] << "ETAG";
      EXPECT_EQ(n.body, "") << a.path;
      EXPECT_FALSE(n.header("etag").empty()) << a.path;
    }
    const http::Response other = http::get(s.port(), a.path, {"If-None-Match: \"not-this-one\""});
    EXPECT_EQ(other.status, 200) << a.path;
    EXPECT_FALSE(other.body.empty()) << a.path;
  }

  std::map<std::string, http::Response> before;
  for (const auto &a : answers) before[a.path] = http::get(s.port(), a.path);
  ASSERT_TRUE(write_board(dir.path, [] {
    wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTING);
    wanboard_set_syncstatus(0, 0);
  }));
  for (const auto &a : answers) {
    const http::Response r = http::get(s.port(), a.path, {"If-None-Match: " + before[a.path].header("etag")});
    EXPECT_EQ(r.status, 200) << a.path << ": the board changed";
    EXPECT_NE(r.header("etag"), before[a.path].header("etag")) << a.path;
    std::vector<std::string> args = {"--region", dir.path};
    args.insert(args.end(), a.command.begin(), a.command.end());
    if (a.command.empty()) {
      args.push_back("metrics");
      EXPECT_NE(r.body, before[a.path].body) << a.path;
      EXPECT_EQ(r.body, run(args).out) << a.path;
      continue;
    }
    json served = json::parse(r.body), printed = json::parse(run(args).out), old = json::parse(before[a.path].body);
    drop_time(served);
    drop_time(printed);
    drop_time(old);
    EXPECT_EQ(served, printed) << a.path;
    EXPECT_NE(served, old) << a.path;
  }
}
