// wanboard publish and fleet against a real mosquitto broker on a free
// loopback port, with a configuration each test writes, observed with the
// real client mosquitto_sub: the retained topics, the events, the last will,
// the state sent again to a broker that restarted, TLS with certificates
// made here by openssl, refused credentials, and a fleet of twenty devices.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <nlohmann/json.hpp>

#include "broker.h"
#include "drop_time.h"
#include "run_cli.h"

namespace {

using nlohmann::json;
using namespace run_cli;
using namespace mqtt_broker;

void set_board() {
  wanboard_set_sync_group_name(0, "vdsl");
  wanboard_set_mode_sg(0, WANBOARD_MODE_VDSL);
  wanboard_set_syncstatus(0, 1);
  wanboard_set_sync_bandwidth_sg(0, 40000000, 250000000);
  wanboard_set_name(0, "internet");
  wanboard_set_ipaddresses(0, v4(203, 0, 113, 45), v4(255, 255, 255, 255), 0, v4(203, 0, 113, 1), 1492,
                           v4(198, 51, 100, 53), 0, 0);
  wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTED);
  wanboard_set_name(1, "voip");
  wanboard_set_connstatus(1, WANBOARD_CONNSTATUS_CONNECTING);
}

// A publisher in the background; killed at the end when still running.
struct Publisher {
  Publisher(const std::string &region, const std::vector<std::string> &args) {
    std::vector<std::string> w = {"--region", region, "publish"};
    w.insert(w.end(), args.begin(), args.end());
    child = start(w, scratch());
  }
  ~Publisher() {
    if (!child.reaped) kill(child.pid, SIGKILL);
    finish(child);
  }
  // Its end after sig: the exit status and standard error.
  Result end(int sig = SIGTERM) {
    kill(child.pid, sig);
    ended_within(child, 10000);
    Result r = finish(child);
    child.reaped = true;
    return r;
  }
  Child child;
};

class Mqtt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!program_runs()) GTEST_SKIP() << "the wanboard program cannot be started on this host";
    for (const char *p : {"mosquitto", "mosquitto_sub"})
      ASSERT_TRUE(have(p)) << p << " is missing: scripts/install-deps installs it";
    ASSERT_TRUE(write_board(dir.path, set_board));
  }
  TempDir dir;
};

TEST_F(Mqtt, RetainedStatusBoardAndObjectsAndAnEventPerChange) {
  Broker b;
  ASSERT_TRUE(b.start());
  Writer w(dir.path, {set_board, [] { wanboard_set_connstatus(1, WANBOARD_CONNSTATUS_CONNECTED); },
                      [] {
                        wanboard_set_name(1, "");
                        wanboard_set_connstatus(1, 0);
                      }});
  ASSERT_TRUE(w.attached());
  ASSERT_TRUE(w.play(0));
  Publisher p(dir.path, {"--broker", b.url(), "--device", "dev1"});
  std::map<std::string, std::string> kept;
  ASSERT_TRUE(wait_until([&] {
    kept = b.retained("wanboard/dev1/#");
    return kept.count("wanboard/dev1/line/vdsl") && kept["wanboard/dev1/status"] == "online";
  }));
  // The document is what wanboard json prints.
  json board = json::parse(kept["wanboard/dev1/board"]);
  json local = json::parse(run({"--region", dir.path, "json"}).out);
  drop_time(board);
  drop_time(local);
  EXPECT_EQ(board, local);
  // Each object alone, as wanboard json conn/line prints it.
  for (const char *what : {"conn internet", "conn voip", "line vdsl"}) {
    const std::string kind = std::string(what).substr(0, 4), name = std::string(what).substr(5);
    json mine = json::parse(run({"--region", dir.path, "json", kind, name}).out);
    json sent = json::parse(kept["wanboard/dev1/" + kind + "/" + name]);
    drop_time(mine);
    drop_time(sent);
    EXPECT_EQ(sent, mine) << what;
  }
  EXPECT_FALSE(kept.count("wanboard/dev1/events")) << "events are not retained";

  // A change: its event on P/ID/events.
  Child sub;
  sub.out_path = scratch() + "/events." + std::to_string(getpid());
  sub.err_path = sub.out_path + ".err";
  sub.pid = spawn({"mosquitto_sub", "-p", std::to_string(b.port()), "-h", "127.0.0.1", "-q", "1", "-C", "1", "-W", "10",
                   "-t", "wanboard/dev1/events"},
                  nullptr, sub.out_path, sub.err_path.c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // subscribed before the change
  ASSERT_TRUE(w.play(1));
  const Result got = finish(sub);
  ASSERT_EQ(got.status, 0) << got.err;
  const json e = json::parse(got.out);
  EXPECT_EQ(e["event"], "status");
  EXPECT_EQ(e["name"], "voip");
  EXPECT_EQ(e["new"], "connected");
  // The object of the connection follows.
  EXPECT_TRUE(wait_until([&] {
    const std::string voip = b.retained_one("wanboard/dev1/conn/voip");
    return !voip.empty() && json::parse(voip)["ipv4"]["status"]["status_text"] == "connected";
  }));
  // A connection that leaves use: its retained object is cleared.
  ASSERT_TRUE(w.play(2));
  EXPECT_TRUE(wait_until([&] {
    const auto now = b.retained("wanboard/dev1/#");
    return !now.count("wanboard/dev1/conn/voip") && now.count("wanboard/dev1/conn/internet");
  }));
}

TEST_F(Mqtt, StatusOfflineAfterACleanStopAndAsTheLastWillAfterAKill) {
  Broker b;
  ASSERT_TRUE(b.start());
  for (const int sig : {SIGTERM, SIGKILL}) {
    Publisher p(dir.path, {"--broker", b.url(), "--device", "dev1"});
    ASSERT_TRUE(wait_until([&] { return b.retained_one("wanboard/dev1/status") == "online"; })) << sig;
    const Result r = p.end(sig);
    if (sig == SIGTERM) EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(wait_until([&] { return b.retained_one("wanboard/dev1/status") == "offline"; })) << sig;
  }
}

TEST_F(Mqtt, TheRetainedStateIsSentAgainToABrokerThatRestarted) {
  Broker b;  // without persistence: a restarted broker has nothing retained
  ASSERT_TRUE(b.start());
  Publisher p(dir.path, {"--broker", b.url(), "--device", "dev1"});
  ASSERT_TRUE(wait_until([&] { return !b.retained_one("wanboard/dev1/board").empty(); }));
  b.stop();
  ASSERT_TRUE(b.start());
  EXPECT_TRUE(wait_until([&] {
    const auto kept = b.retained("wanboard/dev1/#");
    return kept.count("wanboard/dev1/board") && kept.count("wanboard/dev1/conn/internet") &&
           kept.count("wanboard/dev1/line/vdsl") && kept.count("wanboard/dev1/status") &&
           kept.at("wanboard/dev1/status") == "online";
  }));
  const Result r = p.end();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("trying again"), std::string::npos) << r.err;
}

TEST_F(Mqtt, EventsWhileTheBrokerIsAwayWaitInABoundedQueue) {
  Broker b("", true);
  ASSERT_TRUE(b.start());
  // A subscriber's session that outlives the broker's restart: what is
  // published for it while it is away waits at the broker.
  const std::vector<std::string> session = {
      "mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(b.port()), "-c", "-i",
      "queue-test",    "-q", "1",         "-t", "wanboard/dev1/events"};
  std::vector<std::string> join = session;
  join.insert(join.end(), {"-W", "1"});
  run_program(join);
  Writer w(dir.path, {[] { wanboard_set_connstatus(1, WANBOARD_CONNSTATUS_CONNECTED); },
                      [] { wanboard_set_connstatus(1, WANBOARD_CONNSTATUS_CONNECTING); }});
  ASSERT_TRUE(w.attached());
  Publisher p(dir.path, {"--broker", b.url(), "--device", "dev1", "--queue", "3"});
  ASSERT_TRUE(wait_until([&] { return b.retained_one("wanboard/dev1/status") == "online"; }));
  b.stop();
  // Eight changes the publisher sees one by one while the broker is away.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(w.play(i % 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  ASSERT_TRUE(b.start());
  ASSERT_TRUE(wait_until([&] { return read_file(p.child.err_path).find(": connected") != std::string::npos; }));
  std::vector<std::string> collect = session;
  collect.insert(collect.end(), {"-W", "3"});
  std::vector<json> got;
  std::istringstream in(run_program(collect).out);
  for (std::string line; std::getline(in, line);) got.push_back(json::parse(line));
  // First the count of the dropped, then the newest three, of the last
  // change (to connecting) among them.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0]["event"], "dropped");
  EXPECT_GE(got[0]["count"], 5);
  bool last_change = false;
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i]["name"], "voip") << got[i];
    last_change = last_change || (got[i]["event"] == "status" && got[i]["new"] == "connecting");
  }
  EXPECT_TRUE(last_change);
}

TEST_F(Mqtt, HomeAssistantDiscoveryAndItsRepublishWhenHomeAssistantComesOnline) {
  ASSERT_TRUE(have("mosquitto_pub"));
  TempDir second;
  ASSERT_TRUE(write_board(second.path, set_board));
  Broker b;
  ASSERT_TRUE(b.start());
  Publisher p(dir.path, {"--broker", b.url(), "--device", "dev1", "--homeassistant"});
  const std::string online = "homeassistant/binary_sensor/wanboard_dev1/online/config",
                    up = "homeassistant/sensor/wanboard_dev1/line_vdsl_upstream/config",
                    down = "homeassistant/sensor/wanboard_dev1/line_vdsl_downstream/config";
  std::map<std::string, std::string> kept;
  ASSERT_TRUE(wait_until([&] {
    kept = b.retained("homeassistant/#");
    return kept.count(online) && kept.count(up) && kept.count(down);
  }));
  const json sensor = json::parse(kept[online]), rate = json::parse(kept[up]);
  EXPECT_EQ(sensor["state_topic"], "wanboard/dev1/status");
  EXPECT_EQ(sensor["payload_on"], "online");
  EXPECT_EQ(sensor["device_class"], "connectivity");
  EXPECT_EQ(rate["state_topic"], "wanboard/dev1/line/vdsl");
  EXPECT_EQ(rate["availability_topic"], "wanboard/dev1/status");
  EXPECT_EQ(rate["value_template"], "{{ value_json.current_bandwidth.upstream_bps }}");
  EXPECT_NE(sensor["unique_id"], rate["unique_id"]);
  // Cleared, then Home Assistant says it is online: the configs come again.
  const std::string port = std::to_string(b.port());
  ASSERT_EQ(run_program({"mosquitto_pub", "-h", "127.0.0.1", "-p", port, "-r", "-n", "-t", online}).status, 0);
  ASSERT_FALSE(b.retained("homeassistant/#").count(online));
  ASSERT_EQ(run_program({"mosquitto_pub", "-h", "127.0.0.1", "-p", port, "-t", "homeassistant/status", "-m", "online"})
                .status,
            0);
  EXPECT_TRUE(wait_until([&] { return b.retained("homeassistant/#").count(online) == 1; }));
  // Another discovery prefix.
  Publisher other(second.path, {"--broker", b.url(), "--device", "dev2", "--homeassistant=ha/test"});
  EXPECT_TRUE(
      wait_until([&] { return b.retained("ha/test/#").count("ha/test/binary_sensor/wanboard_dev2/online/config"); }));
}

// A line that leaves use: its discovery configs are cleared with an empty
// retained message, so Home Assistant drops its sensors; the device's own
// binary sensor stays.
TEST_F(Mqtt, HomeAssistantConfigsOfALineThatLeavesUseAreCleared) {
  Broker b;
  ASSERT_TRUE(b.start());
  Writer w(dir.path, {set_board, [] { wanboard_set_sync_group_name(0, ""); }});
  ASSERT_TRUE(w.attached());
  ASSERT_TRUE(w.play(0));
  Publisher p(dir.path, {"--broker", b.url(), "--device", "dev1", "--homeassistant"});
  const std::string online = "homeassistant/binary_sensor/wanboard_dev1/online/config",
                    up = "homeassistant/sensor/wanboard_dev1/line_vdsl_upstream/config",
                    down = "homeassistant/sensor/wanboard_dev1/line_vdsl_downstream/config";
  std::map<std::string, std::string> kept;
  ASSERT_TRUE(wait_until([&] {
    kept = b.retained("homeassistant/#");
    return kept.count(online) && kept.count(up) && kept.count(down);
  }));
  ASSERT_TRUE(w.play(1));
  // Each look is a subscriber's two seconds: a second between them.
  EXPECT_TRUE(wait_until(
      [&] {
        kept = b.retained("homeassistant/#");
        return !kept.count(up) && !kept.count(down);
      },
      20000, 1000))
      << kept.size();
  EXPECT_EQ(b.retained_one(up), "");
  EXPECT_EQ(b.retained_one(down), "");
  EXPECT_TRUE(kept.count(online));
  EXPECT_TRUE(b.retained("wanboard/dev1/#").count("wanboard/dev1/conn/internet"));
  EXPECT_FALSE(b.retained("wanboard/dev1/#").count("wanboard/dev1/line/vdsl"));
}

// A CA and a certificate it signs for localhost and 127.0.0.1, made with
// openssl in dir: NAME-ca.pem, NAME.pem, NAME.key.
bool make_certificates(const std::string &dir, const std::string &name) {
  const std::string ca = dir + "/" + name + "-ca", crt = dir + "/" + name;
  const std::string script = "set -e; cd '" + dir +
                             "'; exec >/dev/null 2>&1\n"
                             "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" +
                             name + " test CA' -keyout '" + ca + ".key' -out '" + ca +
                             ".pem'\n"
                             "openssl req -newkey rsa:2048 -nodes -subj '/CN=localhost' -keyout '" +
                             crt + ".key' -out '" + crt +
                             ".csr'\n"
                             "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > '" +
                             crt +
                             ".ext'\n"
                             "openssl x509 -req -in '" +
                             crt + ".csr' -CA '" + ca + ".pem' -CAkey '" + ca +
                             ".key' -CAcreateserial -days 2"
                             " -extfile '" +
                             crt + ".ext' -out '" + crt +
                             ".pem'\n"
                             "chmod 644 '" +
                             crt + ".key'\n";
  return run_program({"sh", "-c", script}).status == 0;
}

TEST_F(Mqtt, TlsWithTheBrokersCaAndARefusalOfAnother) {
  if (WANBOARD_CROSSCOMPILED)
    GTEST_SKIP() << "the target's libmosquitto is built without TLS (scripts/build-mosquitto)";
  ASSERT_TRUE(have("openssl"));
  TempDir certs;
  ASSERT_TRUE(make_certificates(certs.path, "broker"));
  ASSERT_TRUE(make_certificates(certs.path, "stranger"));
  Broker b("cafile " + certs.path + "/broker-ca.pem\ncertfile " + certs.path + "/broker.pem\nkeyfile " + certs.path +
           "/broker.key\n");
  ASSERT_TRUE(b.start());
  {
    Publisher p(dir.path, {"--broker", b.url("mqtts", "localhost"), "--cafile", certs.path + "/broker-ca.pem",
                           "--device", "dev1"});
    EXPECT_TRUE(wait_until([&] {
      return b.retained("wanboard/dev1/status", {"--cafile", certs.path + "/broker-ca.pem", "-h", "localhost"})
          .count("wanboard/dev1/status");
    }));
  }
  // A broker whose certificate no CA of --cafile signed: one line, exit 1.
  const Result r = run({"--region", dir.path, "publish", "--broker", b.url("mqtts", "localhost"), "--cafile",
                        certs.path + "/stranger-ca.pem", "--device", "dev2"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("TLS"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // A broker that asks for a client certificate signed by its client CA.
  Broker mutual("cafile " + certs.path + "/stranger-ca.pem\ncertfile " + certs.path + "/broker.pem\nkeyfile " +
                certs.path + "/broker.key\nrequire_certificate true\n");
  ASSERT_TRUE(mutual.start());
  Publisher with_cert(
      dir.path, {"--broker", mutual.url("mqtts", "localhost"), "--cafile", certs.path + "/broker-ca.pem", "--cert",
                 certs.path + "/stranger.pem", "--key", certs.path + "/stranger.key", "--device", "dev3"});
  EXPECT_TRUE(wait_until([&] {
    return mutual
        .retained("wanboard/dev3/status", {"--cafile", certs.path + "/broker-ca.pem", "-h", "localhost", "--cert",
                                           certs.path + "/stranger.pem", "--key", certs.path + "/stranger.key"})
        .count("wanboard/dev3/status");
  }));
  // Without a client certificate: one line, exit 1, not retries without end.
  const Result no_cert = run({"--region", dir.path, "publish", "--broker", mutual.url("mqtts", "localhost"), "--cafile",
                              certs.path + "/broker-ca.pem", "--device", "dev4"});
  EXPECT_EQ(no_cert.status, 1) << no_cert.err;
  EXPECT_NE(no_cert.err.find("client certificate"), std::string::npos) << no_cert.err;
  EXPECT_EQ(std::count(no_cert.err.begin(), no_cert.err.end(), '\n'), 1) << no_cert.err;
  // Plain MQTT to a TLS listener is no TLS option.
  EXPECT_EQ(
      run({"--region", dir.path, "publish", "--broker", b.url(), "--cafile", certs.path + "/broker-ca.pem"}).status, 2);
}

TEST_F(Mqtt, CredentialsFromAPasswordFileAndTheirRefusal) {
  ASSERT_TRUE(have("mosquitto_passwd"));
  Broker b;
  ASSERT_EQ(run_program({"mosquitto_passwd", "-b", "-c", b.file("passwd"), "device", "right-password"}).status, 0);
  Broker secured("allow_anonymous false\npassword_file " + b.file("passwd") + "\n");
  ASSERT_TRUE(secured.start());
  const std::string good = dir.path + "/../good-pw." + std::to_string(getpid()),
                    bad = dir.path + "/../bad-pw." + std::to_string(getpid()),
                    open_file = dir.path + "/../open-pw." + std::to_string(getpid());
  write_file(good, "right-password\n", 0600);
  write_file(bad, "wrong-password\n", 0600);
  write_file(open_file, "right-password\n", 0644);
  struct Case {
    const char *what;
    std::vector<std::string> login;
    int status;
    const char *says;
  } cases[] = {
      {"wrong password", {"--user", "device", "--password-file", bad}, 1, "refused"},
      {"no credentials", {}, 1, "refused"},
      {"password file others may read", {"--user", "device", "--password-file", open_file}, 1, "chmod 600"},
      {"password file without a user", {"--password-file", good}, 2, "--user"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> w = {"--region", dir.path, "publish", "--broker", secured.url(), "--device", "dev1"};
    w.insert(w.end(), c.login.begin(), c.login.end());
    const Result r = run(w);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
  }
  Publisher p(dir.path, {"--broker", secured.url(), "--device", "dev1", "--user", "device", "--password-file", good});
  EXPECT_TRUE(wait_until([&] {
    return secured.retained("wanboard/dev1/status", {"-u", "device", "-P", "right-password"})["wanboard/dev1/status"] ==
           "online";
  }));
  // Logged in, but an ACL that lets the user read only: one line, exit 1.
  write_file(b.file("acl"), "user device\ntopic read wanboard/#\n");
  Broker read_only("allow_anonymous false\npassword_file " + b.file("passwd") + "\nacl_file " + b.file("acl") + "\n");
  ASSERT_TRUE(read_only.start());
  const Result r = run({"--region", dir.path, "publish", "--broker", read_only.url(), "--device", "dev1", "--user",
                        "device", "--password-file", good});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("refused publishing to wanboard/dev1/"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  for (const std::string &f : {good, bad, open_file}) unlink(f.c_str());
}

// Twenty devices: the first two with a line daemon that runs (stamped and
// alive), the rest with a board whose daemon is not running.  The internet
// column says online only where the daemon runs and the connection is
// up: a board left by a daemon that stopped is down, whatever its
// connection's last state, and so is one of a daemon that stops later.
TEST_F(Mqtt, AFleetOfTwentyDevicesListedByFleet) {
  Broker b;
  ASSERT_TRUE(b.start());
  std::vector<std::unique_ptr<TempDir>> regions;
  std::vector<std::unique_ptr<Writer>> daemons;
  std::vector<std::unique_ptr<Publisher>> pubs;
  constexpr size_t kRunning = 2;
  for (size_t i = 0; i < 20; ++i) {
    regions.push_back(std::make_unique<TempDir>());
    if (i < kRunning) {
      daemons.push_back(std::make_unique<Writer>(regions.back()->path, std::vector<Writer::Step>{[] {
                                                   wanboard_set_my_pid();
                                                   set_board();
                                                 }}));
      ASSERT_TRUE(daemons.back()->attached());
      ASSERT_TRUE(daemons.back()->play(0));
    } else {
      ASSERT_TRUE(write_board(regions.back()->path, set_board));
    }
    pubs.push_back(std::make_unique<Publisher>(
        regions.back()->path,
        std::vector<std::string>{"--broker", b.url(), "--device", "dev" + std::to_string(100 + i)}));
  }
  json list;
  ASSERT_TRUE(wait_until([&] {
    const Result r = run({"fleet", "--broker", b.url(), "--json"});
    list = json::parse(r.out, nullptr, false);
    if (list.is_discarded() || !list.is_array() || list.size() != 20) return false;
    for (const json &d : list)
      if (d["status"] != "online" || !d["internet"].is_object()) return false;
    return true;
  }));
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i]["device"], "dev" + std::to_string(100 + i));
    EXPECT_EQ(list[i]["internet"]["usable"], true) << i;
    EXPECT_EQ(list[i]["internet"]["online"], i < kRunning) << i;
    EXPECT_EQ(list[i]["daemon"]["state"], i < kRunning ? "running" : "not running") << i;
    EXPECT_EQ(list[i]["connections"][0]["name"], "internet");
    EXPECT_EQ(list[i]["connections"][0]["status"], "connected");
  }
  // One device stopped: offline in the table, its board's daemon down.
  pubs[3]->end();
  EXPECT_TRUE(wait_until([&] {
    return has_line(run({"fleet", "--broker", b.url()}).out,
                    std::regex("^dev103 +offline +down: daemon not running +internet connected"));
  }));
  // The line daemon of dev101 stops: its publisher sends the board that
  // says so, and the device is no longer online.
  ASSERT_TRUE(daemons[1]->finish());
  std::string seen;
  EXPECT_TRUE(wait_until([&] {
    return has_line(seen = run({"fleet", "--broker", b.url()}).out,
                    std::regex("^dev101 +online +down: daemon not running +internet connected"));
  })) << seen;
  const Result table = run({"fleet", "--broker", b.url()});
  EXPECT_TRUE(has_line(table.out, std::regex("^DEVICE +STATUS +INTERNET +CONNECTIONS +LINES$"))) << table.out;
  EXPECT_TRUE(
      has_line(table.out, std::regex("^dev100 +online +online +internet connected, voip connecting +vdsl sync")))
      << table.out;
  EXPECT_TRUE(has_line(table.out, std::regex("^dev102 +online +down: daemon not running +internet connected")))
      << table.out;
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n') - 1, 20) << table.out;
  const std::regex internet_online("^dev\\d+ +(online|offline) +online ");
  size_t online = 0;
  std::istringstream rows(table.out);
  for (std::string row; std::getline(rows, row);) online += std::regex_search(row, internet_online);
  EXPECT_EQ(online, 1u) << "only dev100 is online\n" << table.out;
}

TEST_F(Mqtt, FleetWatchKeepsTheTableOnTheScreenAndQuitsOnQ) {
#ifdef WANBOARD_CLI_EMULATOR
  GTEST_SKIP() << "the terminal tests run natively";
#endif
  if (!have("tmux")) GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
  Broker b;
  ASSERT_TRUE(b.start());
  TempDir files, second;
  ASSERT_TRUE(write_board(second.path, set_board));
  const std::string tmux =
      "env -u TMUX LC_ALL=C.UTF-8 tmux -u -S " + shell_quote(files.path + "/tmux") + " -f /dev/null ";
  const std::string status = files.path + "/status";
  Publisher one(dir.path, {"--broker", b.url(), "--device", "dev1"});
  ASSERT_TRUE(wait_until([&] { return b.retained_one("wanboard/dev1/status") == "online"; }));
  const std::string cmd = shell_quote(WANBOARD_CLI) + " fleet --watch --broker " + b.url() + "; echo $? > " +
                          shell_quote(status) + "; exec sleep 600";
  shell_output(tmux + "new-session -d -s f -x 120 -y 30 " + shell_quote(cmd) + " </dev/null >/dev/null 2>&1");
  const auto screen = [&] { return shell_output(tmux + "capture-pane -p -t f"); };
  std::string seen;
  EXPECT_TRUE(wait_until(
      [&] { return has_line(seen = screen(), std::regex("^dev1 +online +down: daemon not running")); }, 10000, 50))
      << seen;
  // A device that comes online appears without a key.
  Publisher two(second.path, {"--broker", b.url(), "--device", "dev2"});
  EXPECT_TRUE(wait_until(
      [&] { return has_line(seen = screen(), std::regex("^dev2 +online +down: daemon not running")); }, 10000, 50))
      << seen;
  EXPECT_TRUE(has_line(seen, std::regex("2 devices, 2 online"))) << seen;
  shell_output(tmux + "send-keys -t f q");
  EXPECT_TRUE(wait_until([&] { return read_file(status) == "0\n"; }, 10000, 50)) << screen();
  // The alternate screen is left: the table is gone from the pane.
  EXPECT_FALSE(has_line(screen(), std::regex("^dev1 "))) << screen();
  shell_output(tmux + "kill-server 2>/dev/null");
}

// A broker lost under the live table: a status line says so and counts
// down to the next attempt while the table stays as last seen (dev1 as its
// last will, which a broker that stops hands out, says); when the
// broker is back on its port the table is built again from what it
// retains: a device published after the restart is there, one that only
// the lost broker kept is gone.
TEST_F(Mqtt, FleetWatchWaitsForALostBrokerAndBuildsTheTableAgain) {
#ifdef WANBOARD_CLI_EMULATOR
  GTEST_SKIP() << "the terminal tests run natively";
#endif
  if (!have("tmux")) GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
  ASSERT_TRUE(have("mosquitto_pub"));
  Broker b;  // without persistence: a restarted broker has nothing retained
  ASSERT_TRUE(b.start());
  TempDir files, second;
  ASSERT_TRUE(write_board(second.path, set_board));
  const std::string tmux =
      "env -u TMUX LC_ALL=C.UTF-8 tmux -u -S " + shell_quote(files.path + "/tmux") + " -f /dev/null ";
  const std::string status = files.path + "/status";
  Publisher one(dir.path, {"--broker", b.url(), "--device", "dev1"});
  ASSERT_TRUE(wait_until([&] { return b.retained_one("wanboard/dev1/status") == "online"; }));
  ASSERT_EQ(run_program({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(b.port()), "-r", "-t",
                         "wanboard/ghost/status", "-m", "online"})
                .status,
            0);
  const std::string cmd = shell_quote(WANBOARD_CLI) + " fleet --watch --broker " + b.url() + "; echo $? > " +
                          shell_quote(status) + "; exec sleep 600";
  shell_output(tmux + "new-session -d -s f -x 120 -y 30 " + shell_quote(cmd) + " </dev/null >/dev/null 2>&1");
  const auto screen = [&] { return shell_output(tmux + "capture-pane -p -t f"); };
  std::string seen;
  EXPECT_TRUE(wait_until(
      [&] {
        seen = screen();
        return has_line(seen, std::regex("^dev1 +online")) && has_line(seen, std::regex("^ghost +online"));
      },
      10000, 50))
      << seen;
  b.stop();
  const std::regex lost("^broker lost: reconnecting in \\d+ s \\(.+\\); the table as last seen$");
  EXPECT_TRUE(wait_until(
      [&] {
        seen = screen();
        return has_line(seen, lost) && has_line(seen, std::regex("^dev1 "));
      },
      10000, 50))
      << seen;
  ASSERT_TRUE(b.start());
  Publisher two(second.path, {"--broker", b.url(), "--device", "dev2"});
  EXPECT_TRUE(wait_until(
      [&] {
        seen = screen();
        return has_line(seen, std::regex("^dev2 +online +down: daemon not running")) &&
               has_line(seen, std::regex("^dev1 +online")) && !has_line(seen, std::regex("^broker lost"));
      },
      20000, 50))
      << seen;
  EXPECT_FALSE(has_line(seen, std::regex("^ghost "))) << seen;
  EXPECT_TRUE(has_line(seen, std::regex("2 devices, 2 online"))) << seen;
  shell_output(tmux + "send-keys -t f q");
  EXPECT_TRUE(wait_until([&] { return read_file(status) == "0\n"; }, 10000, 50)) << screen();
  shell_output(tmux + "kill-server 2>/dev/null");
}

// Without a terminal the tables follow one another, the status line in the
// one drawn when the broker goes; a broker that comes back refusing the
// client ends the watch with one line and exit status 1, as publish ends.
TEST_F(Mqtt, FleetWatchEndsWhenTheBrokerComesBackRefusingIt) {
  ASSERT_TRUE(have("mosquitto_passwd"));
  Broker b;
  ASSERT_TRUE(b.start());
  Publisher one(dir.path, {"--broker", b.url(), "--device", "dev1"});
  ASSERT_TRUE(wait_until([&] { return b.retained_one("wanboard/dev1/status") == "online"; }));
  Child fleet = start({"fleet", "--watch", "--broker", b.url()}, scratch());
  struct Reaper {
    Child &c;
    ~Reaper() {
      if (!c.reaped && kill(c.pid, SIGKILL) == 0) waitpid(c.pid, nullptr, 0);
    }
  } reaper{fleet};
  ASSERT_TRUE(wait_until([&] { return has_line(read_file(fleet.out_path), std::regex("^dev1 +online")); }))
      << read_file(fleet.out_path);
  b.stop();
  EXPECT_TRUE(wait_until([&] {
    return has_line(read_file(fleet.out_path),
                    std::regex("^broker lost: reconnecting \\(.+\\); the table as last seen$"));
  })) << read_file(fleet.out_path);
  ASSERT_EQ(run_program({"mosquitto_passwd", "-b", "-c", b.file("passwd"), "device", "a-password"}).status, 0);
  b.listen_with("allow_anonymous false\npassword_file " + b.file("passwd") + "\n");
  ASSERT_TRUE(b.start());
  ASSERT_TRUE(ended_within(fleet, 20000)) << read_file(fleet.out_path);
  const Result r = finish(fleet);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// The MQTT and TLS libraries are loaded by publish and fleet alone: every
// other command starts without them.
TEST_F(Mqtt, OnlyTheBrokerCommandsLoadTheMqttLibrary) {
#ifdef WANBOARD_CLI_EMULATOR
  GTEST_SKIP() << "the maps under the emulator are the emulator's";
#endif
  Broker b;
  ASSERT_TRUE(b.start());
  Publisher p(dir.path, {"--broker", b.url(), "--device", "dev1"});
  Child watch = start({"--region", dir.path, "watch"}, scratch());
  ASSERT_TRUE(wait_until([&] { return b.retained_one("wanboard/dev1/status") == "online"; }));
  const auto maps = [](pid_t pid) { return read_file("/proc/" + std::to_string(pid) + "/maps"); };
  EXPECT_NE(maps(p.child.pid).find("libmosquitto"), std::string::npos);
  const std::string watching = maps(watch.pid);
  EXPECT_NE(watching.find("libwanboard"), std::string::npos) << "the maps of a running program";
  EXPECT_EQ(watching.find("libmosquitto"), std::string::npos);
  EXPECT_EQ(watching.find("libssl"), std::string::npos);
  kill(watch.pid, SIGTERM);
  finish(watch);
}

// What devices send is outside input: a board that is no JSON, or of other
// types, and topics of other shapes give rows with what is known.
TEST_F(Mqtt, FleetTakesWhatDevicesSendAsOutsideInput) {
  ASSERT_TRUE(have("mosquitto_pub"));
  Broker b;
  ASSERT_TRUE(b.start());
  const auto retain = [&](const std::string &topic, const std::string &payload) {
    return run_program(
               {"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(b.port()), "-r", "-t", topic, "-m", payload})
        .status;
  };
  ASSERT_EQ(retain("wanboard/garbled/status", "online"), 0);
  ASSERT_EQ(retain("wanboard/garbled/board", "{\"internet\": {\"usable\": tru"), 0);
  ASSERT_EQ(retain("wanboard/odd/status", "sideways"), 0);
  ASSERT_EQ(retain("wanboard/odd/board", "{\"internet\": 7, \"connections\": {\"in_use\": true}, \"syncgroups\": [1]}"),
            0);
  ASSERT_EQ(retain("wanboard/odd/board/extra", "x"), 0);
  ASSERT_EQ(retain("wanboard/onlyboard/board", "[]"), 0);
  const Result r = run({"fleet", "--broker", b.url(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json list = json::parse(r.out);
  ASSERT_TRUE(list.is_array());
  std::map<std::string, json> by;
  for (const json &d : list) by[d["device"]] = d;
  ASSERT_EQ(by.size(), 3u) << r.out;
  EXPECT_EQ(by["garbled"]["status"], "online");
  EXPECT_TRUE(by["garbled"]["internet"].is_null());
  EXPECT_EQ(by["odd"]["status"], "offline");
  EXPECT_EQ(by["odd"]["internet"], json::object());
  EXPECT_EQ(by["odd"]["connections"], json::array());
  EXPECT_EQ(by["onlyboard"]["status"], "offline");
  const Result table = run({"fleet", "--broker", b.url()});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(has_line(table.out, std::regex("^garbled +online +- +- +-$"))) << table.out;
}

// The internet column from what a board says of its internet and daemon:
// online only where the board says online; one that gives only usable (a
// connection that dials on demand is usable) is never called online.
TEST_F(Mqtt, FleetSaysOnlineOnlyWhereTheBoardDoes) {
  ASSERT_TRUE(have("mosquitto_pub"));
  Broker b;
  ASSERT_TRUE(b.start());
  const struct {
    const char *device, *board, *cell;
  } cases[] = {
      {"up", R"({"internet": {"online": true, "usable": true}, "daemon": {"state": "running"}})", "online"},
      {"dialler", R"({"internet": {"online": false, "usable": true}, "daemon": {"state": "running"}})",
       "down: dials on demand"},
      {"stopped", R"({"internet": {"online": false, "usable": true}, "daemon": {"state": "not running"}})",
       "down: daemon not running"},
      {"image", R"({"internet": {"online": null, "usable": true}, "daemon": {"state": "unknown"}})",
       "unknown: a saved image"},
      {"usableonly", R"({"internet": {"usable": true}, "daemon": {"state": "running"}})",
       "usable \\(maybe on demand\\)"},
      {"oddroles",
       R"({"internet": {"online": false, "usable": false}, "daemon": {"state": "running"},)"
       R"( "connections": [{"in_use": true, "roles": 7}, {"in_use": true, "roles": [1, "internet"], "name": "wan",)"
       R"( "ipv4": {"status": {"status_text": "disconnected"}}}]})",
       "down: wan disconnected"},
  };
  for (const auto &c : cases) {
    const std::string topic = std::string("wanboard/") + c.device;
    ASSERT_EQ(run_program({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(b.port()), "-r", "-t",
                           topic + "/status", "-m", "online"})
                  .status,
              0);
    ASSERT_EQ(run_program({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(b.port()), "-r", "-t",
                           topic + "/board", "-m", c.board})
                  .status,
              0);
  }
  const Result table = run({"fleet", "--broker", b.url()});
  ASSERT_EQ(table.status, 0) << table.err;
  for (const auto &c : cases)
    EXPECT_TRUE(has_line(table.out, std::regex(std::string("^") + c.device + " +online +" + c.cell + "( |$)")))
        << c.device << "\n"
        << table.out;
}

TEST_F(Mqtt, FleetWithoutABrokerIsAClearFailure) {
  const Result r = run({"fleet", "--broker", "mqtt://127.0.0.1:" + std::to_string(free_port())});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot reach the broker"), std::string::npos) << r.err;
}

}  // namespace
