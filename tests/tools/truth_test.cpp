// What the board says of the internet and of its line daemon, with real
// writers: a connection that only dials, one that fails authentication, a
// daemon killed without a word, and a saved image from a device that ran
// for a month.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "http_client.h"
#include "region_at.h"
#include "run_cli.h"

namespace {

using namespace run_cli;
using nlohmann::json;

std::vector<std::string> on(const TempDir &d, std::vector<std::string> args) {
  args.insert(args.begin(), {"--region", d.path});
  return args;
}

json board_json(const TempDir &d) {
  const Result r = run(on(d, {"json"}));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0 ? json::parse(r.out) : json();
}

// The value of an unlabelled series in an exposition, "" when absent.
std::string sample(const std::string &text, const std::string &name) {
  std::smatch m;
  return std::regex_search(text, m, std::regex("\n" + name + " ([^\n]+)\n")) ? m[1].str() : "";
}

std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

// A scenario of one step, played by a real `play` that stays the board's
// writer (its stamp set) until the test ends.
struct Played {
  TempDir dir;
  Child player;
  explicit Played(const std::string &actions) {
    const std::string file = scratch() + "/truth." + std::to_string(getpid()) + "." + std::to_string(++seq) + ".json";
    write_file(file, R"({"duration": 600, "steps": [{"time": 0, "actions": [)" + actions + "]}]}");
    player = start(on(dir, {"play", file}), scratch());
  }
  ~Played() {
    kill(player.pid, SIGTERM);
    finish(player);
  }
  // Once the board holds what was played, with the player stamped.
  bool ready(const char *conn_status) const {
    return wait_until([&] {
      const Result r = run(on(dir, {"json"}));  // the region may not be there yet
      if (r.status != 0) return false;
      const json b = json::parse(r.out);
      return b["daemon"]["state"] == "running" && b["connections"][0]["ipv4"]["status"]["status_text"] == conn_status;
    });
  }
  static int seq;
};
int Played::seq = 0;

const char kLine[] = R"({"action": "reset"},
  {"action": "line", "sg": 0, "name": "vdsl", "mode": "VDSL", "syncstatus": 1},)";

// A connection that is not online, as each view tells it: status and show
// lead with why, wait internet fails while wait internet --on-demand takes
// a connection that dials, json and metrics tell online from usable.
TEST(NotOnline, EachViewSaysWhyAndOnlyUsableWaitsForADialler) {
  const struct {
    const char *what;
    std::string actions;
    const char *status;  // connection 0's IPv4 status once played
    const char *lead;    // the first line of status and of show
    bool usable;
  } cases[] = {
      {"only dials", std::string(kLine) + R"(
         {"action": "conn", "nr": 0, "name": "internet", "roles": ["internet"], "status": "connecting"})",
       "connecting", "offline: dials on demand (internet (connection 0) is connecting)", true},
      {"fails authentication", std::string(kLine) + R"(
         {"action": "conn", "nr": 0, "name": "internet", "roles": ["internet"], "status": "disconnected",
          "redial": [1, 30], "error": {"code": 7, "detail": 691, "extra": 1, "text": "authentication failed"}})",
       "disconnected", "offline: authentication failed (error 7/691), retrying", true},
      {"stays online and fails", std::string(kLine) + R"(
         {"action": "conn", "nr": 0, "name": "internet", "roles": ["internet"], "stay_always_online": 1,
          "status": "disconnected", "error": {"code": 7, "detail": 691, "text": "authentication failed"}})",
       "disconnected", "offline: authentication failed (error 7/691), retrying", false},
      {"no sync", std::string(kLine) + R"(
         {"action": "conn", "nr": 0, "name": "internet", "roles": ["internet"], "status": "no sync"})",
       "no sync", "offline: internet (connection 0) is no sync (IPv6 disabled)", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Played p(c.actions);
    ASSERT_TRUE(p.ready(c.status));
    const Result status = run(on(p.dir, {"status"}));
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(first_line(status.out), c.lead) << status.out;
    EXPECT_NE(status.out.find("\ninternet:    offline; " + std::string(c.usable ? "usable" : "not usable")),
              std::string::npos)
        << status.out;
    const Result show = run(on(p.dir, {"show", "line", "0"}));
    EXPECT_EQ(first_line(show.out), c.lead) << show.out;

    const Result online = run(on(p.dir, {"wait", "--timeout", "0", "internet"}));
    EXPECT_EQ(online.status, 1);
    EXPECT_EQ(online.err, "wanboard: timed out after 0 s: " + std::string(c.lead) + "\n");
    const Result usable = run(on(p.dir, {"wait", "--timeout", "0", "internet", "--on-demand"}));
    EXPECT_EQ(usable.status, c.usable ? 0 : 1) << usable.err;

    const json b = board_json(p.dir);
    EXPECT_EQ(b["internet"]["online"], false);
    EXPECT_EQ(b["internet"]["usable"], c.usable);
    const Result m = run(on(p.dir, {"metrics"}));
    EXPECT_EQ(sample(m.out, "wanboard_internet_online"), "0") << m.out;
    EXPECT_EQ(sample(m.out, "wanboard_internet_usable"), c.usable ? "1" : "0") << m.out;
  }
}

// The daemon killed with -9 leaves its stamp and every value behind: each
// view says it is not running, wait fails at once, watch reports the end
// once.
TEST(KilledDaemon, EveryViewSaysSoAndWaitFails) {
  TempDir d;
  Child sim = start(on(d, {"simulate", "--interval", "0.1"}), scratch());
  ASSERT_EQ(run(on(d, {"wait", "--timeout", "20", "internet"})).status, 0);
  ASSERT_EQ(run(on(d, {"wait", "--timeout", "20", "conn", "internet", "both"})).status, 0);
  const Result up = run(on(d, {"status"}));
  EXPECT_TRUE(std::regex_match(first_line(up.out), std::regex(R"(online via internet \(dual stack\) for \d+s)")))
      << up.out;
  const std::string watch_out = scratch() + "/truth.watch." + std::to_string(getpid());
  Child watch = start(on(d, {"watch", "--json"}), scratch(), watch_out.c_str());
  ASSERT_TRUE(wait_until([&] { return run(on(d, {"json"})).status == 0 && access(watch_out.c_str(), F_OK) == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // watch has its first snapshot
  const time_t killed_at = time(nullptr);
  kill(sim.pid, SIGKILL);
  finish(sim);

  const auto died_events = [&] {
    const std::string text = read_file(watch_out);
    size_t n = 0;
    for (size_t at = 0; (at = text.find("\"daemon-died\"", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_TRUE(wait_until([&] { return died_events() > 0; })) << read_file(watch_out);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a further look of watch's finds no new end
  EXPECT_EQ(died_events(), 1u) << read_file(watch_out);
  kill(watch.pid, SIGTERM);
  EXPECT_EQ(finish(watch).status, 0);

  const Result status = run(on(d, {"status"}));
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(std::regex_match(first_line(status.out),
                               std::regex(R"(line daemon not running, last seen \S+Z: last known values below)")))
      << status.out;
  EXPECT_NE(status.out.find("\nline daemon: not running (pid " + std::to_string(sim.pid) + " is gone"),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("\ninternet:    offline: no line daemon runs\n"), std::string::npos) << status.out;
  // No connection goes on being up for longer.
  EXPECT_TRUE(has_line(status.out, std::regex(R"(^  0  internet .* connected  203\.0\.113\.45  -  )"))) << status.out;
  const Result show = run(on(d, {"show", "conn", "internet"}));
  EXPECT_EQ(first_line(show.out), first_line(status.out));

  for (const char *cond : {"internet", "line", "conn"}) {
    std::vector<std::string> args = on(d, {"wait", "--timeout", "20", cond});
    if (std::string(cond) != "internet") args.push_back("0");
    const Result w = run(args);
    EXPECT_EQ(w.status, 1) << cond;
    EXPECT_EQ(w.err.rfind("wanboard: cannot wait: the line daemon is not running (pid " + std::to_string(sim.pid) +
                              " is gone; last seen ",
                          0),
              0u)
        << cond << ": " << w.err;
  }

  const json b = board_json(d);
  EXPECT_EQ(b["daemon"]["state"], "not running");
  EXPECT_EQ(b["daemon"]["running"], false);
  EXPECT_TRUE(b["daemon"]["pid"].is_null());
  ASSERT_TRUE(b["daemon"]["last_seen_time"].is_number()) << b["daemon"];
  EXPECT_LE(b["daemon"]["last_seen_time"].get<int64_t>(), static_cast<int64_t>(killed_at));
  EXPECT_EQ(b["internet"]["online"], false);

  const Result m = run(on(d, {"metrics"}));
  EXPECT_EQ(sample(m.out, "wanboard_daemon_running"), "0") << m.out;
  EXPECT_EQ(sample(m.out, "wanboard_internet_online"), "0") << m.out;
  EXPECT_EQ(sample(m.out, "wanboard_daemon_pid"), "") << m.out;
#if WANBOARD_SERVE_BUILT
  // The dashboard's data: the board as served.
  http::Server s(d.path);
  ASSERT_GT(s.port(), 0);
  const json served = json::parse(http::get(s.port(), "/api/board").body, nullptr, false);
  ASSERT_TRUE(served.is_object());
  EXPECT_EQ(served["daemon"]["state"], "not running");
  EXPECT_EQ(served["internet"]["online"], false);
#endif
}

// The big-endian word at offset at of the region file.
uint32_t word_at(const std::string &file, size_t at) {
  std::ifstream f(file, std::ios::binary);
  unsigned char b[4] = {};
  f.seekg(static_cast<std::streamoff>(at));
  f.read(reinterpret_cast<char *>(b), 4);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// Adds seconds to the stamp at offset at of the region file, unless it is
// 0 (never stamped).
void add_to_stamp(const std::string &file, size_t at, uint32_t seconds) {
  uint32_t v = word_at(file, at);
  if (v == 0) return;
  v += seconds;
  const unsigned char o[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(reinterpret_cast<const char *>(o), 4);
}

size_t dns_stamp_at(int n, int k) {
  return ipv6_at(n, FIELD(ipv6conn, ipv6_dnsserver) + sizeof(wb::wanboard_ipv6_dnsserver) * static_cast<size_t>(k) +
                        offsetof(wb::wanboard_ipv6_dnsserver, uptime));
}

// Adds seconds to every uptime stamp of the connections in the region
// file, as on a device that had run that much longer.
void age_stamps(const std::string &file, uint32_t seconds) {
  for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) {
    for (size_t field : {FIELD(conn, connect_uptime), FIELD(conn, connectstart_uptime), FIELD(conn, error_uptime),
                         FIELD(conn, redial_report_uptime)})
      add_to_stamp(file, conn_at(n, field), seconds);
    for (size_t field : {FIELD(ipv6conn, ipv6_connect_uptime), FIELD(ipv6conn, ipv6_connectstart_uptime),
                         FIELD(ipv6conn, ipv6_error_uptime), FIELD(ipv6conn, addrinfo.uptime),
                         FIELD(ipv6conn, deligated_prefix.info.uptime)})
      add_to_stamp(file, ipv6_at(n, field), seconds);
    for (int k = 0; k < wb::kIpv6DnsServers; ++k) add_to_stamp(file, dns_stamp_at(n, k), seconds);
  }
}

// Every calendar time in text ("2027-01-04T05:10:22Z"), as seconds.
std::vector<int64_t> calendar_times(const std::string &text) {
  std::vector<int64_t> out;
  const std::regex re(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)Z)");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    struct tm t = {};
    t.tm_year = std::stoi((*it)[1]) - 1900;
    t.tm_mon = std::stoi((*it)[2]) - 1;
    t.tm_mday = std::stoi((*it)[3]);
    t.tm_hour = std::stoi((*it)[4]);
    t.tm_min = std::stoi((*it)[5]);
    t.tm_sec = std::stoi((*it)[6]);
    out.push_back(static_cast<int64_t>(timegm(&t)));
  }
  return out;
}

// A saved image from a device 30 days further on than this machine: its
// times are the device's uptimes, told against the newest stamp in it;
// none becomes a calendar time here, and nothing counts on between reads.
TEST(SavedImageClock, TimesAreDeviceUptimesThatDoNotCountOn) {
  TempDir d;
  const Result sim = run(on(d, {"simulate", "--seconds", "0"}));
  ASSERT_EQ(sim.status, 0) << sim.err;
  ASSERT_EQ(unlink((d.region() + ".lock").c_str()), 0);
  constexpr uint32_t kMonth = 30 * 86400;
  age_stamps(d.region(), kMonth);
  // The address stored 5 minutes and the second DNS server 10 minutes
  // before the rest: their lifetimes have run that much at the newest stamp.
  add_to_stamp(d.region(), ipv6_at(0, FIELD(ipv6conn, addrinfo.uptime)), static_cast<uint32_t>(-300));
  add_to_stamp(d.region(), dns_stamp_at(0, 1), static_cast<uint32_t>(-600));
  ASSERT_EQ(chmod(d.region().c_str(), 0444), 0);

  const std::vector<std::vector<std::string>> views = {
      {"status"}, {"show", "conn", "0"}, {"show", "ipv6", "0"}, {"json", "--pretty"}, {"metrics"}};
  std::vector<std::string> first;
  for (const auto &v : views) {
    const Result r = run(on(d, v));
    ASSERT_EQ(r.status, 0) << v[0] << ": " << r.err;
    first.push_back(r.out);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const time_t now = time(nullptr);
  for (size_t i = 0; i < views.size(); ++i) {
    const Result r = run(on(d, views[i]));
    std::string a = first[i], b = r.out;
    if (views[i][0] == "json") {
      // The moment of reading is the one calendar time of the document.
      json ja = json::parse(a), jb = json::parse(b);
      ja.erase("time"), jb.erase("time");
      a = ja.dump(1), b = jb.dump(1);
    }
    EXPECT_EQ(a, b) << views[i][0] << " " << (views[i].size() > 1 ? views[i][1] : "");
    for (int64_t t : calendar_times(r.out)) EXPECT_LE(t, static_cast<int64_t>(now)) << r.out;
  }

  const std::string &status = first[0];
  EXPECT_TRUE(std::regex_match(
      first_line(status), std::regex(R"(saved image: the internet was up via internet \(dual stack\) when saved)")))
      << status;
  EXPECT_TRUE(has_line(status, std::regex(R"(^times: +device uptimes; the newest stamp is 30d \d+h \d+m \d+s$)")))
      << status;
  const std::string &conn = first[1];
  EXPECT_TRUE(
      has_line(conn, std::regex(R"(^    connected since: +device uptime 30d \d+h \d+m \d+s )"
                                R"(\((the newest stamp in the image|\S.* before the newest stamp in the image)\)$)")))
      << conn;
  EXPECT_EQ(conn.find("in the future"), std::string::npos) << conn;

  const json doc = json::parse(first[3]);
  EXPECT_EQ(doc["region"]["image"], true);
  EXPECT_GE(doc["region"]["newest_stamp_uptime"].get<int64_t>(), kMonth);
  EXPECT_EQ(doc["daemon"]["state"], "unknown");
  EXPECT_TRUE(doc["internet"]["online"].is_null());
  const json &v4 = doc["connections"][0]["ipv4"]["status"];
  EXPECT_GE(v4["connect_uptime"].get<int64_t>(), kMonth);
  EXPECT_TRUE(v4["connect_time"].is_null()) << v4;
  EXPECT_TRUE(v4["connect_time_utc"].is_null()) << v4;

  // The remaining IPv6 lifetimes are those at the newest stamp, from what the
  // file stores: not reckoned against this machine's uptime, which is a
  // month before the stamps.
  const uint32_t newest = doc["region"]["newest_stamp_uptime"].get<uint32_t>();
  const auto left_at_newest = [&](size_t stamp_at, size_t lifetime_at) {
    const uint32_t stamp = word_at(d.region(), stamp_at), lifetime = word_at(d.region(), lifetime_at);
    EXPECT_GE(stamp, kMonth);
    EXPECT_LE(stamp, newest);
    EXPECT_GT(lifetime, newest - stamp) << "the fixture's lifetime runs past the newest stamp";
    EXPECT_LT(lifetime, 0xFFFFFFFFu) << "the fixture's lifetime is finite";
    return static_cast<int64_t>(lifetime - (newest - stamp));
  };
  const json &v6 = doc["connections"][0]["ipv6"];
  const int64_t valid =
      left_at_newest(ipv6_at(0, FIELD(ipv6conn, addrinfo.uptime)), ipv6_at(0, FIELD(ipv6conn, addrinfo.lifetime1)));
  EXPECT_EQ(v6["valid_lifetime"], valid) << v6;
  EXPECT_EQ(v6["preferred_lifetime"], left_at_newest(ipv6_at(0, FIELD(ipv6conn, addrinfo.uptime)),
                                                     ipv6_at(0, FIELD(ipv6conn, addrinfo.lifetime2))));
  const int64_t prefix_valid = left_at_newest(ipv6_at(0, FIELD(ipv6conn, deligated_prefix.info.uptime)),
                                              ipv6_at(0, FIELD(ipv6conn, deligated_prefix.info.lifetime1)));
  EXPECT_EQ(v6["delegated_prefix"]["valid_lifetime"], prefix_valid) << v6;
  ASSERT_EQ(v6["dns_servers"].size(), 2u) << v6;
  for (int k = 0; k < 2; ++k)
    EXPECT_EQ(v6["dns_servers"][k]["lifetime"],
              left_at_newest(dns_stamp_at(0, k), dns_stamp_at(0, k) + offsetof(wb::wanboard_ipv6_dnsserver, lifetime) -
                                                     offsetof(wb::wanboard_ipv6_dnsserver, uptime)))
        << k;
  const std::string &show6 = first[2];
  for (const char *label : {"address", "delegated prefix", "DNS server 1"})
    EXPECT_TRUE(has_line(
        show6,
        std::regex(std::string("^ *") + label +
                   R"(: .* at the newest stamp in the image, stored at device uptime 30d )"
                   R"(\d+h \d+m \d+s \((the newest stamp in the image|\S.* before the newest stamp in the image)\))")))
        << label << "\n"
        << show6;

  const std::string &m = first[4];
  EXPECT_EQ(sample(m, "wanboard_region_image"), "1");
  EXPECT_EQ(sample(m, R"(wanboard_delegated_prefix_lifetime_remaining_seconds\{conn="0",lifetime="valid"\})"),
            std::to_string(prefix_valid))
      << m;
  EXPECT_EQ(m.find("wanboard_connection_last_connect_timestamp_seconds"), std::string::npos) << m;
  EXPECT_NE(m.find("wanboard_connection_last_connect_uptime_seconds{conn=\"0\",family=\"ipv4\"} "), std::string::npos)
      << m;
}

// The first byte of text that could move a terminal, as "at N: 0xNN", or
// "": C0 controls but the newline, DEL, and the C1 controls (U+0080 to
// U+009F, 0xC2 0x80..0x9F in UTF-8).
std::string raw_control(const std::string &text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if ((c < 0x20 && c != '\n') || c == 0x7F || c1) {
      char buf[32];
      snprintf(buf, sizeof buf, "at %zu: 0x%02x", i, c1 ? 0x80 + (text[i + 1] & 0x3F) : c);
      return buf;
    }
  }
  return "";
}

// Every JSON the command writes escapes a region text's control bytes.
TEST(JsonOutput, EveryPathEscapesControlBytes) {
  TempDir d;
  ASSERT_TRUE(write_board(d.path, [] {
    const char name[] =
        "a\x7f"
        "b\xc2\x85"
        "c\x1b[31m\x01\x09d";
    wanboard_set_name(0, name);
    wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTED);
    wanboard_set_sync_group_name(0, name);
    wanboard_set_ipv4_errorstring(0, name);
  }));
  const std::vector<std::vector<std::string>> commands = {{"json"},
                                                          {"json", "--pretty"},
                                                          {"json", "conn", "0"},
                                                          {"json", "line", "0"},
                                                          {"record", "--seconds", "0"},
                                                          {"watch", "--initial", "--json", "--count", "3"}};
  for (const auto &c : commands) {
    const Result r = run(on(d, c));
    std::string what;
    for (const std::string &w : c) what += w + " ";
    EXPECT_EQ(r.status, 0) << what << r.err;
    EXPECT_NE(r.out.find("\\u007f"), std::string::npos) << what << r.out;
    EXPECT_EQ(raw_control(r.out), "") << what;
  }
#if WANBOARD_SERVE_BUILT
  http::Server s(d.path);
  ASSERT_GT(s.port(), 0);
  for (const char *target : {"/api/board", "/api/conn/0", "/api/line/0", "/api/conn/9"}) {
    const http::Response a = http::get(s.port(), target);
    EXPECT_EQ(raw_control(a.body), "") << target;
  }
#endif
}

#if WANBOARD_SERVE_BUILT
// An answer of the API is JSON, a refusal too, whatever it refuses.
TEST(ServeApi, EveryRefusalUnderApiIsJson) {
  TempDir d;
  ASSERT_TRUE(write_board(d.path, [] { wanboard_set_name(0, "internet"); }));
  http::Server s(d.path);
  ASSERT_GT(s.port(), 0);
  for (const char *target : {"/api/conn/9", "/api/line/nosuch", "/api/nothing"}) {
    const http::Response a = http::get(s.port(), target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.header("content-type").rfind("application/json", 0), 0u) << target << ": " << a.header("content-type");
    const json j = json::parse(a.body, nullptr, false);
    EXPECT_TRUE(j.is_object() && j["error"].is_string()) << target << ": " << a.body;
  }
  // Outside the API a missing page is text.
  EXPECT_EQ(http::get(s.port(), "/nothing").header("content-type").rfind("text/plain", 0), 0u);
}
#endif

}  // namespace
