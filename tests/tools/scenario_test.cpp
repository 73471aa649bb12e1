// Scenarios: wanboard play and wanboard record, run for real against
// private region directories; what they wrote is read back through the
// library's getters or `wanboard json`.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_cli.h"
#include "scenario/scenario.h"
#include "wanboard.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace run_cli;

// A file of the given name in the scratch space; its path.
std::string scratch_file(const std::string &name, const std::string &text) {
  // The path depends on the name alone beneath scratch(), so a second call with the same name
  // reuses the file's path. The loops below rely on that for bad.json and big.json, and files
  // needed at the same time must have different names.
  const std::string path = scratch() + "/" + name;
  write_file(path, text);
  return path;
}

// The whole board as the json command prints it. A failed run is noted with EXPECT because ASSERT
// cannot be used in a function that returns a value. If the output is then not JSON, parse throws,
// which fails the test as well.
json board_of(const TempDir &d) {
  const Result r = run({"--region", d.path, "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  return json::parse(r.out);
}

// Waits until the region in d can be read (a writer started in the
// background has created it); false after about five seconds.
bool region_ready(const TempDir &d) {
  // A successful status command is the sign that the region exists and can be read. Each try
  // starts a new process, so the real wait can run a little past the 5000 ms.
  return wait_until([&] { return run({"--region", d.path, "status"}).status == 0; }, 5000, 20);
}

// Attaches this test process to the region in dir as a reader would.
struct Attached {
  // The library is told where the region is through the environment, so the variable has to be set
  // before wanboard_init runs. The environment belongs to the whole process, so two of these must
  // not be alive at once.
  explicit Attached(const std::string &dir) {
    setenv("FUNDUS_REGION_DIR", dir.c_str(), 1);
    ok = wanboard_init() == 0;
  }
  // Detaches first and only then takes the variable away, so that a later test in this process
  // starts with neither an attachment nor a directory left from this one.
  ~Attached() {
    wanboard_exit();
    unsetenv("FUNDUS_REGION_DIR");
  }
  // False until wanboard_init has returned 0. A test asserts this before it calls a getter,
  // because a constructor cannot report the failure itself.
  bool ok = false;
};

// Works for getters of the shape (connection, buffer, size). The buffer starts empty, so a getter
// that writes nothing gives "". At 512 bytes it is longer than the 127 characters the board keeps
// of an acname, so a cut seen in that result was made by the board and not here.
std::string text_of(int (*get)(int, char *, unsigned), int n) {
  char buf[512] = "";
  get(n, buf, sizeof buf);
  return buf;
}

// The sixteen bytes in network order, the form inet_pton writes and the getters are compared in.
// As a std::array the result can be compared as a whole with EXPECT_EQ.
std::array<uint8_t, 16> v6(const char *text) {
  std::array<uint8_t, 16> a{};
  inet_pton(AF_INET6, text, a.data());
  return a;
}

// The rate getters put the latest sample at index 0 and older ones after it, as the ramp check
// below shows with 4000, 3000, 2000. The array starts zeroed, so a history without samples reads
// as a rate of 0.
wanboard_rate_sample newest(int (*get)(int, wanboard_rate_sample *, uint32_t), int line) {
  wanboard_rate_sample s[WANBOARD_RATE_SAMPLES] = {};
  get(line, s, WANBOARD_RATE_SAMPLES);
  return s[0];
}

// Every action kind with values away from zero, then a step that takes
// some of them back; three seconds of traffic on two lines.
const char kEveryAction[] = R"json({
  "wanboard_scenario": 1,
  "duration": 3,
  "steps": [
    {"time": 0, "actions": [
      {"action": "reset"},
      {"action": "board", "primary_syncgroup": 2, "active_provider": "Provider", "wandmanager_name": "lnkd-test",
       "wandmanager_stateinfo": "showtime", "carrier_targetarch": 3, "token": 77, "voip_backup_state": 1,
       "pppoefw_active": 1, "pppoefw_config": [1, -2, 3, -4], "ipbridge": {"ifname": "br0", "word": 5, "half1": 6, "half2": -7},
       "hybrid_backup_active": 1, "hybrid_enabled": 1, "hybrid_fallback_mode": 2},
      {"action": "line", "sg": 2, "name": "lte", "mode": "LTE", "syncstatus": 1, "docsis_initstate": "ranging",
       "max_frame_size": 1600, "sync_bandwidth": [10, 20], "brutto_bandwidth": [30, 40], "effective_brutto_bandwidth": [50, 60],
       "manual_brutto_bandwidth": {"flag": 1, "bandwidth": [70, 80]}, "ui_brutto_bandwidth": {"flag": 1, "bandwidth": [90, 100]},
       "ui_dsbr": 11, "ui_lineid": "LINE-1", "ui_tr069": ["first", "second"], "ui_wg_code": 12, "autodetect_state": 13,
       "autodetect_state_ex": 14, "zerotouch_status": 15, "zerotouch_failcount": 16, "max_us_rate": 1000000, "max_ds_rate": 2000000},
      {"action": "line", "sg": 3, "name": "ramp", "mode": 42},
      {"action": "line", "sg": 4, "name": "gone"},
      {"action": "conn", "nr": 3, "name": "wan3", "sg_name": "lte", "ifacename": "wwan0", "dnsdomain": "d.example",
       "sipserver": "sip.example", "vcc_ifname": "vcc0", "vcc_net_us_master": "m0", "acname": "LONG_ACNAME",
       "roles": ["VoIP", "TV", "IPsec"], "macaddr": "02:00:00:00:00:03", "gw_macaddr": "02:00:00:00:00:fe",
       "ipv4": {"address": "192.0.2.3", "netmask": "255.255.255.0", "masqaddr": "192.0.2.99", "gateway": "192.0.2.1",
                "mtu": 1400, "dns": ["192.0.2.53", "192.0.2.54"], "dhcpflag": 1},
       "ntp": ["192.0.2.123", "192.0.2.124"], "ipv4mode": 2, "ipv4actmode": 7, "vlan": [1, 42, 3, 4], "vcc": [1, 2, 3, 4],
       "qos": [5, 6, 7], "voip_activated": 1, "walled_garden_check_state": 2, "conn_prop": 3, "stay_always_online": 1,
       "iproute_routes_enabled": 1, "ip6_route_routes_enabled": 1, "iproute_control_automatic": 1,
       "pppoeservice_connstatus": 4, "pppoeservice_enabled": 200, "iface_attached": true, "zerotouch_status": 5,
       "zerotouch_failcount": 6, "statistic": "0102", "error": {"code": 7, "detail": -8, "extra": 9, "text": "auth failed"},
       "redial": [2, 30], "next_disconnect_time": 3600,
       "dhcp": [{"code": 1, "data": "ffffff00"}, {"code": 3}], "dhcpv6": [{"code": 23, "data": "20010db8000000000000000000000053"}],
       "status": "connected"},
      {"action": "ipv6", "nr": 3, "ipv6mode": 1, "ipv6actmode": 2, "conn_prop": 3, "addr_learned": 1, "mtu": 1280,
       "pppoeservice_connstatus": 5, "ds_lite_active": 1, "gw_macaddr": "02:00:00:00:06:fe",
       "address": {"address": "2001:db8::3", "prefix_len": 64, "lifetimes": [4294967295, 4294967295]},
       "delegated_prefix": {"prefix": "2001:db8:300::", "prefix_len": 56, "flag": 1, "second_address": "fe80::1", "second_value": 9},
       "dns_servers": [{"address": "2001:db8::53", "tag": 2}], "ntp_servers": [{"name": "ntp.example", "tag": 3}],
       "aftr": "2001:db8::aa", "aftr_fqdn": "aftr.example", "xlat": {"prefix": "64:ff9b::", "first": 96, "second": 1},
       "port_restriction": [1, 2, 3, 4000], "error": {"code": 11, "detail": 12, "extra": 13, "text": "v6 error"},
       "status": "connecting"},
      {"action": "conn", "nr": 5, "name": "short-lived", "status": 77},
      {"action": "ipv6", "nr": 4, "address": {"address": "2001:db8::4", "prefix_len": 64},
       "delegated_prefix": {"prefix": "2001:db8:400::", "prefix_len": 56}},
      {"action": "routes", "routes": [{"key": 3, "values": [1, 2, "192.0.2.1", 4], "state": 2}, {"key": 4, "values": [5, 6, 7, 8]}]},
      {"action": "multicast", "from_wan": [{"key": 3, "group": "239.1.2.3", "value": 100}],
       "to_wan": [{"key": 3, "group": "239.1.2.4", "value": 7}]},
      {"action": "mc_log", "text": "hello"},
      {"action": "mc_log", "hex": "0102"},
      {"action": "nqos", "bridges": [{"name1": "br-lan", "name2": "wwan0", "values": [1, 2, 3, 4]}]},
      {"action": "traffic", "sg": 2, "interval_ms": 1000, "upstream": 1000, "downstream": 50000, "mc_downstream": 10000,
       "guest_downstream": 5000, "tclass": [100, 200, 700]},
      {"action": "traffic", "sg": 3, "upstream": {"from": 1000, "to": 4000, "seconds": 3}, "tclass_shares": [1, 1, 0, 0, 0, 0, 0, 0, 0, 0]}
    ]},
    {"time": 1.5, "actions": [
      {"action": "conn", "nr": 5, "in_use": false},
      {"action": "line", "sg": 4, "in_use": false},
      {"action": "ipv6", "nr": 4, "address": null, "delegated_prefix": null}
    ]}
  ]
})json";

// The player has ended before the first getter is called, so what is checked is the state it left
// in the region. Reading goes through the library in this process and not through the json
// command, which keeps the two ways of reading apart.
TEST(Play, EveryActionKindReadsBackThroughTheGetters) {
  TempDir d;
  // A copy, because the story is shared with the Record test further down, which puts a short name
  // where this one puts an over-long one.
  std::string text = kEveryAction;
  const std::string long_acname(140, 'a');
  // The 11 is the length of the placeholder LONG_ACNAME. The 140 characters that replace it are 13
  // more than the 127 the board keeps, which brings on the one warning expected below. The action
  // stands at index 5 of step 0, hence /steps/0/actions/5 in the message.
  text.replace(text.find("LONG_ACNAME"), 11, long_acname);
  // At speed 100 the three seconds of story take about 30 ms. Rates and deltas are still those of
  // the story's own time, as the traffic checks below require.
  const Result r = run({"--region", d.path, "play", "--speed", "100", scratch_file("every.json", text)});
  ASSERT_EQ(r.status, 0) << r.err;
  // The over-long text is played, cut by the setter, with one warning.
  EXPECT_TRUE(std::regex_match(
      r.err,
      std::regex(
          R"(wanboard: warning: .*every\.json: step 0, /steps/0/actions/5/acname: 140 characters, the board keeps 127: cut to "a{127}"\n)")))
      << r.err;

  // Attached only now, after play has returned. The object stays alive to the end of the test
  // because the getters below read through it.
  Attached a(d.path);
  ASSERT_TRUE(a.ok);
  // The player's stamp is cleared when it ends.
  EXPECT_EQ(wanboard_is_running(), 0);
  // No writer is left, so the pid reads 0 just as the running flag does.
  EXPECT_EQ(wanboard_get_writer_pid(), 0);

  // board
  char buf[128];
  EXPECT_EQ(wanboard_get_primary_syncgroup(), 2);
  wanboard_get_active_provider(buf, sizeof buf);
  EXPECT_STREQ(buf, "Provider");
  wanboard_get_wandmanager_name(buf, sizeof buf);
  EXPECT_STREQ(buf, "lnkd-test");
  wanboard_get_wandmanager_stateinfo(buf, sizeof buf);
  EXPECT_STREQ(buf, "showtime");
  EXPECT_EQ(wanboard_get_carrier_targetarch(), 3);
  EXPECT_EQ(wanboard_get_token(), 77);
  EXPECT_EQ(wanboard_get_voip_backup_state(), 1);
  EXPECT_EQ(wanboard_get_pppoefw_active(), 1);
  // The first two values of the pppoefw configuration come back as 32-bit and the last two as
  // 16-bit integers. The scenario gives a negative number of each width, -2 and -4, so a lost sign
  // would show.
  int32_t w1, w2, word;
  int16_t h1, h2;
  wanboard_get_pppoefw_config(&w1, &w2, &h1, &h2);
  EXPECT_EQ(std::vector<int>({w1, w2, h1, h2}), std::vector<int>({1, -2, 3, -4}));
  char ifname[16];
  wanboard_get_ipbridge_config(ifname, sizeof ifname, &word, &h1, &h2);
  EXPECT_STREQ(ifname, "br0");
  EXPECT_EQ(std::vector<int>({word, h1, h2}), std::vector<int>({5, 6, -7}));
  EXPECT_EQ(wanboard_get_hybrid_advanced_failure_backup_active(), 1);
  EXPECT_EQ(wanboard_get_hybrid_enabled(), 1);
  EXPECT_EQ(wanboard_get_hybrid_fallback_mode(), 2);

  // line
  const int line = 2;
  wanboard_get_sync_group_name(line, buf, sizeof buf);
  EXPECT_STREQ(buf, "lte");
  EXPECT_EQ(wanboard_get_mode_sg(line), WANBOARD_MODE_LTE);
  EXPECT_EQ(wanboard_get_mode_sg(3), 42);
  EXPECT_EQ(wanboard_get_syncstatus(line), 1);
  wanboard_get_docsis_initstate(line, buf, sizeof buf);
  EXPECT_STREQ(buf, "ranging");
  EXPECT_EQ(wanboard_get_max_frame_size(line), 1600);
  // These variables are reused by the checks that follow. The expected pairs differ from one to
  // the next (10 and 20, then 30 and 40, and so on), so a getter that wrote nothing would show the
  // previous pair and fail.
  uint64_t x = 0, y = 0;
  int32_t flag = 0, v = 0, e = 0;
  wanboard_get_sync_bandwidth_sg(line, &x, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(uint64_t{10}, uint64_t{20}));
  wanboard_get_brutto_bandwidth_sg(line, &x, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(uint64_t{30}, uint64_t{40}));
  wanboard_get_effective_brutto_bandwidth_sg(line, &x, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(uint64_t{50}, uint64_t{60}));
  wanboard_get_manual_brutto_bandwidth_sg(line, &flag, &x, &y);
  EXPECT_EQ(std::make_tuple(flag, x, y), std::make_tuple(1, uint64_t{70}, uint64_t{80}));
  wanboard_get_ui_brutto_bandwidth_sg(line, &flag, &x, &y);
  EXPECT_EQ(std::make_tuple(flag, x, y), std::make_tuple(1, uint64_t{90}, uint64_t{100}));
  wanboard_get_ui_dsbr_sg(line, &v);
  EXPECT_EQ(v, 11);
  char lineid[47], t1[132], t2[132];
  wanboard_get_ui_lineid_sg(line, lineid, sizeof lineid);
  EXPECT_STREQ(lineid, "LINE-1");
  wanboard_get_ui_tr069_sg(line, t1, sizeof t1, t2, sizeof t2);
  EXPECT_STREQ(t1, "first");
  EXPECT_STREQ(t2, "second");
  wanboard_get_ui_wg_code_sg(line, &v);
  EXPECT_EQ(v, 12);
  wanboard_get_autodetect_state_sg_ex(line, &v, &e);
  EXPECT_EQ(std::make_pair(v, e), std::make_pair(13, 14));
  EXPECT_EQ(wanboard_get_zerotouch_status_sg(line), 15);
  EXPECT_EQ(wanboard_get_zerotouch_failcount_sg(line), 16);
  wanboard_get_max_us_bps_sg(line, &x);
  wanboard_get_max_ds_bps_sg(line, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(uint64_t{1000000}, uint64_t{2000000}));
  // A line taken out of use is empty again.
  wanboard_get_sync_group_name(4, buf, sizeof buf);
  EXPECT_STREQ(buf, "");

  // traffic: constant rates exactly as given, three samples after the
  // priming one; the classes as listed, corrected into the upstream.
  wanboard_rate_sample up[WANBOARD_RATE_SAMPLES];
  wanboard_get_upstream_stat_cur_sg(line, up, WANBOARD_RATE_SAMPLES);
  // Three seconds at an interval of 1000 ms give samples at seconds 1, 2 and 3, which stand at
  // indexes 0 to 2. The sample at index 3 comes from the start of the traffic, when no time had
  // passed yet.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(up[i].bytes_rate, 1000u) << i;
  EXPECT_EQ(up[3].bytes_rate, 0u);   // priming sample
  EXPECT_EQ(up[4].bytes_delta, 0u);  // never written
  // One second at 1000 bytes per second is a delta of 1000 bytes, whatever speed the story was
  // played at.
  EXPECT_EQ(up[0].bytes_delta, 1000u);
  EXPECT_EQ(up[0].second_delta, 1u);  // packets of 1000 bytes
  EXPECT_EQ(newest(wanboard_get_downstream_stat_cur_sg, line).bytes_rate, 50000u);
  EXPECT_EQ(newest(wanboard_get_mc_downstream_stat_cur_sg, line).bytes_rate, 10000u);
  EXPECT_EQ(newest(wanboard_get_guest_downstream_stat_cur_sg, line).bytes_rate, 5000u);
  // The scenario lists three classes, and the classes it leaves out must read 0. The three add up
  // to 1000, the upstream rate of this line.
  const uint64_t classes[] = {100, 200, 700, 0, 0, 0, 0, 0, 0, 0};
  for (unsigned t = 0; t < WANBOARD_TRAFFIC_CLASSES; ++t) {
    wanboard_rate_sample s[1] = {};
    wanboard_get_tclass_stat_cur_sg(line, t, s, 1);
    EXPECT_EQ(s[0].bytes_rate, classes[t]) << t;
  }
  wanboard_get_current_bandwidth_sg(line, &x, &y);
  // These are bits per second: 1000 bytes upstream times 8 is 8000, and 50000 bytes downstream
  // times 8 is 400000.
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(uint64_t{8000}, uint64_t{400000}));
  wanboard_get_us_bps_curr_max_sg(line, &x);
  // Here the figure is the upstream rate in bytes per second, 1000, and not the 8000 of the check
  // before. Since x held 8000 until now, a getter that left it alone would fail.
  EXPECT_EQ(x, 1000u);  // the correction ran
  // The ramp: 1000 to 4000 bytes/s over three seconds, the classes halves of it.
  wanboard_get_upstream_stat_cur_sg(3, up, WANBOARD_RATE_SAMPLES);
  // The rate grows by 1000 each second, so it is 2000 after one second, 3000 after two and 4000
  // after three, listed newest first. This traffic action names no interval_ms, and the values
  // show that its samples are still one second apart.
  EXPECT_EQ(std::vector<uint64_t>({up[0].bytes_rate, up[1].bytes_rate, up[2].bytes_rate}),
            std::vector<uint64_t>({4000, 3000, 2000}));
  // The shares are 1 and 1 with eight zeros, so each of the first two classes gets half of the
  // latest upstream rate: 4000 / 2 = 2000.
  for (unsigned t = 0; t < 2; ++t) {
    wanboard_rate_sample s[1] = {};
    wanboard_get_tclass_stat_cur_sg(3, t, s, 1);
    EXPECT_EQ(s[0].bytes_rate, 2000u) << t;
  }

  // conn
  const int n = 3;
  EXPECT_EQ(text_of(wanboard_get_name, n), "wan3");
  EXPECT_EQ(text_of(wanboard_get_sg_name, n), "lte");
  // The scenario names only the group, "lte", and never its number. The 2 comes from the line
  // action that gave that name to sync group 2.
  EXPECT_EQ(wanboard_get_sg(n), 2);
  EXPECT_EQ(text_of(wanboard_get_ifacename, n), "wwan0");
  EXPECT_EQ(text_of(wanboard_get_dnsdomain, n), "d.example");
  EXPECT_EQ(text_of(wanboard_get_sipserver, n), "sip.example");
  EXPECT_EQ(text_of(wanboard_get_acname, n), std::string(127, 'a'));
  wanboard_get_vcc_ifname(n, buf, sizeof buf);
  EXPECT_STREQ(buf, "vcc0");
  wanboard_get_vcc_net_us_master(n, buf, sizeof buf);
  EXPECT_STREQ(buf, "m0");
  EXPECT_EQ(wanboard_get_voip_connection(), n);
  EXPECT_EQ(wanboard_get_tv_connection(), n);
  EXPECT_EQ(wanboard_get_ipseciface(), n);
  // TR-069 is missing from the roles of the story, so no connection holds it and the getter
  // answers 0. The three roles that are listed all point to connection 3.
  EXPECT_EQ(wanboard_get_tr069_connection(), 0);
  uint8_t m[6];
  wanboard_get_macaddr(n, m);
  EXPECT_EQ(std::vector<uint8_t>(m, m + 6), std::vector<uint8_t>({2, 0, 0, 0, 0, 3}));
  wanboard_get_gw_macaddr(n, m);
  EXPECT_EQ(m[5], 0xfe);
  EXPECT_EQ(wanboard_get_ipaddress(n), 0xC0000203u);
  EXPECT_EQ(wanboard_get_netmask(n), 0xFFFFFF00u);
  EXPECT_EQ(wanboard_get_masqaddr(n), 0xC0000263u);
  EXPECT_EQ(wanboard_get_gateway(n), 0xC0000201u);
  EXPECT_EQ(wanboard_get_mtu(n), 1400);
  EXPECT_EQ(wanboard_get_dns1(n), 0xC0000235u);
  EXPECT_EQ(wanboard_get_dns2(n), 0xC0000236u);
  EXPECT_EQ(wanboard_get_dhcpflag(n), 1);
  uint32_t ntp1 = 0, ntp2 = 0;
  wanboard_get_ntp_servers(n, &ntp1, &ntp2);
  EXPECT_EQ(std::make_pair(ntp1, ntp2), std::make_pair(0xC000027Bu, 0xC000027Cu));
  EXPECT_EQ(wanboard_get_ipv4mode(n), 2);
  EXPECT_EQ(wanboard_get_ipv4actmode(n), 7);
  int32_t vl[4];
  wanboard_get_vlaninfo(n, &vl[0], &vl[1], &vl[2], &vl[3]);
  EXPECT_EQ(std::vector<int>(vl, vl + 4), std::vector<int>({1, 42, 3, 4}));
  uint16_t vc[4];
  wanboard_get_vcc(n, &vc[0], &vc[1], &vc[2], &vc[3]);
  EXPECT_EQ(std::vector<int>(vc, vc + 4), std::vector<int>({1, 2, 3, 4}));
  int32_t q[3];
  wanboard_get_qos(n, &q[0], &q[1], &q[2]);
  EXPECT_EQ(std::vector<int>(q, q + 3), std::vector<int>({5, 6, 7}));
  EXPECT_EQ(wanboard_get_voip_activated(n), 1);
  EXPECT_EQ(wanboard_get_walled_garden_check_state(n), 2);
  EXPECT_EQ(wanboard_get_conn_prop(n), 3);
  EXPECT_EQ(wanboard_get_stay_always_online(n), 1);
  EXPECT_EQ(wanboard_get_iproute_routes_enabled(n), 1);
  EXPECT_EQ(wanboard_get_ip6_route_routes_enabled(n), 1);
  EXPECT_EQ(wanboard_get_iproute_control_automatic(n), 1);
  EXPECT_EQ(wanboard_get_pppoeservice_connstatus(n), 4);
  // 200 does not fit a signed byte, which would give -56 here.
  EXPECT_EQ(wanboard_get_pppoeservice_enabled(n), 200);
  EXPECT_EQ(wanboard_get_iface_attached(n), 1);
  EXPECT_EQ(wanboard_get_zerotouch_status(n), 5);
  EXPECT_EQ(wanboard_get_zerotouch_failcount(n), 6);
  uint8_t stat[WANBOARD_CONN_STATISTIC_SIZE];
  wanboard_get_conn_statistic(n, stat);
  // The scenario gives two bytes as hex, "0102", for a field that is longer. The third byte shows
  // that what follows the given bytes reads as zero.
  EXPECT_EQ(std::vector<uint8_t>(stat, stat + 3), std::vector<uint8_t>({1, 2, 0}));
  int32_t code, extra;
  int16_t detail;
  wanboard_get_errorstatus(n, &code, &detail, &extra);
  // The detail is a 16-bit value and is given as -8, so it must keep its sign on the way through
  // the board.
  EXPECT_EQ(std::make_tuple(code, detail, extra), std::make_tuple(7, int16_t{-8}, 9));
  wanboard_get_errorstring(n, buf, sizeof buf);
  EXPECT_STREQ(buf, "auth failed");
  wanboard_get_redialinfo(n, &v, &e);
  EXPECT_EQ(std::make_pair(v, e), std::make_pair(2, 30));
  EXPECT_EQ(wanboard_get_next_disconnect_time(n), 3600);
  wanboard_dhcpoption opt;
  // Options are read by position, starting at 0, and the getter returns 0 while there is one. The
  // first carries the four bytes of "ffffff00", the second has no data and so a length of 0, and
  // asking for a third fails.
  ASSERT_EQ(wanboard_get_dhcpoption(n, 0, &opt), 0);
  EXPECT_EQ(opt.code, 1);
  EXPECT_EQ(std::vector<uint8_t>(opt.data, opt.data + opt.len), std::vector<uint8_t>({0xff, 0xff, 0xff, 0}));
  ASSERT_EQ(wanboard_get_dhcpoption(n, 1, &opt), 0);
  EXPECT_EQ(std::make_pair(opt.code, opt.len), std::make_pair(uint16_t{3}, uint16_t{0}));
  EXPECT_NE(wanboard_get_dhcpoption(n, 2, &opt), 0);
  ASSERT_EQ(wanboard_get_dhcpv6option(n, 0, &opt), 0);
  // The 32 hex digits of the story are 16 bytes, the size of one IPv6 address.
  EXPECT_EQ(std::make_pair(opt.code, opt.len), std::make_pair(uint16_t{23}, uint16_t{16}));
  EXPECT_EQ(wanboard_get_connstatus(n), WANBOARD_CONNSTATUS_CONNECTED);
  // The story sets this connection to connected once, so the library has counted one connect.
  EXPECT_EQ(wanboard_get_connect_cnt(n), 1);
  // A connection taken out of use is empty again.
  EXPECT_EQ(text_of(wanboard_get_name, 5), "");
  // Connection 5 had been given status 77 in step 0. Taking it out of use must clear the status
  // too and not just the name.
  EXPECT_EQ(wanboard_get_connstatus(5), 0);

  // ipv6
  EXPECT_EQ(wanboard_get_ipv6mode(n), 1);
  EXPECT_EQ(wanboard_get_ipv6actmode(n), 2);
  EXPECT_EQ(wanboard_get_ipv6_conn_prop(n), 3);
  EXPECT_EQ(wanboard_get_ipv6_addr_learned(n), 1);
  wanboard_get_ipv6_mtu(n, &v);
  EXPECT_EQ(v, 1280);
  EXPECT_EQ(wanboard_get_pppoeservice_ipv6_connstatus(n), 5);
  EXPECT_EQ(wanboard_get_ds_lite_active(n), 1);
  wanboard_get_ipv6_gw_macaddr(n, m);
  EXPECT_EQ(m[4], 6);
  std::array<uint8_t, 16> addr{};
  uint32_t l1 = 0, l2 = 0;
  wanboard_get_ipv6_addrinfo(n, addr.data(), &v, &l1, &l2);
  EXPECT_EQ(addr, v6("2001:db8::3"));
  EXPECT_EQ(v, 64);
  // The story writes both lifetimes as 4294967295, which is 0xFFFFFFFF and stands for infinity in
  // IPv6. The value uses all 32 bits, so it must not pass through a signed field on its way.
  EXPECT_EQ(std::make_pair(l1, l2), std::make_pair(0xFFFFFFFFu, 0xFFFFFFFFu));
  std::array<uint8_t, 16> second{};
  int32_t second_value = 0, scode = 0;
  wanboard_get_deligated_prefix(n, &flag, addr.data(), &v, &l1, &l2, second.data(), &second_value, &scode);
  EXPECT_EQ(addr, v6("2001:db8:300::"));
  EXPECT_EQ(std::make_tuple(flag, v, second_value), std::make_tuple(1, 56, 9));
  EXPECT_EQ(second, v6("fe80::1"));
  EXPECT_EQ(l1, 0xFFFFFFFFu);  // lifetimes default to infinite
  EXPECT_EQ(wanboard_deligated_prefix_is_set(n), 1);
  ASSERT_EQ(wanboard_get_ipv6_dnsserver(n, 0, &v, addr.data(), &l1), 0);
  EXPECT_EQ(addr, v6("2001:db8::53"));
  EXPECT_EQ(v, 2);
  // The story gives a single DNS server, so position 1 is already past the end and the getter must
  // not return 0.
  EXPECT_NE(wanboard_get_ipv6_dnsserver(n, 1, &v, addr.data(), &l1), 0);
  ASSERT_EQ(wanboard_get_ipv6_ntpserver(n, 0, &v, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "ntp.example");
  EXPECT_EQ(v, 3);
  wanboard_get_ipv6_aftr(n, addr.data());
  EXPECT_EQ(addr, v6("2001:db8::aa"));
  wanboard_get_ipv6_aftrfqdn(n, buf, sizeof buf);
  EXPECT_STREQ(buf, "aftr.example");
  wanboard_get_ip4_464xlat_prefix(n, addr.data(), &v, &e);
  EXPECT_EQ(addr, v6("64:ff9b::"));
  EXPECT_EQ(std::make_pair(v, e), std::make_pair(96, 1));
  uint8_t b2 = 0, b3 = 0;
  uint16_t pv = 0;
  // The first of the four numbers, 1, comes back as the return value. The other three come through
  // the pointers: 2 and 3 as bytes and 4000 as a 16-bit number.
  EXPECT_EQ(wanboard_get_ip4_port_restriction(n, &b2, &b3, &pv), 1);
  EXPECT_EQ(std::make_tuple(b2, b3, pv), std::make_tuple(uint8_t{2}, uint8_t{3}, uint16_t{4000}));
  wanboard_get_ipv6_errorstatus(n, &code, &detail, &extra);
  EXPECT_EQ(std::make_tuple(code, detail, extra), std::make_tuple(11, int16_t{12}, 13));
  wanboard_get_ipv6_errorstring(n, buf, sizeof buf);
  EXPECT_STREQ(buf, "v6 error");
  EXPECT_EQ(wanboard_get_ipv6_connstatus(n), WANBOARD_CONNSTATUS_CONNECTING);
  // Cleared again by the second step.
  wanboard_get_ipv6_addrinfo(4, addr.data(), &v, &l1, &l2);
  // Before this call v still held 96 from the xlat check, so the 0 can only have been written by
  // the getter. Connection 4 had a prefix length of 64 until the second step set its address to
  // null.
  EXPECT_EQ(v, 0);
  EXPECT_EQ(wanboard_deligated_prefix_is_set(4), 0);

  // tables
  std::vector<std::vector<int>> routes;
  wanboard_walk_routes(
      -1,
      [](int key, int state, int32_t a1, int32_t a2, int32_t a3, int32_t a4, void *u) {
        static_cast<std::vector<std::vector<int>> *>(u)->push_back({key, state, a1, a2, a3, a4});
        return 0;
      },
      &routes);
  EXPECT_EQ(routes,
            (std::vector<std::vector<int>>{{3, 2, 1, 2, static_cast<int32_t>(0xC0000201u), 4}, {4, 0, 5, 6, 7, 8}}));
  std::vector<std::vector<int>> mc;
  // One callback serves both walks, and a row with a negative key is left out of the comparison.
  const auto mc_cb = [](int key, int32_t group, int32_t value, void *u) {
    if (key >= 0) static_cast<std::vector<std::vector<int>> *>(u)->push_back({key, group, value});
    return 0;
  };
  wanboard_walk_mc_from_wan(-1, mc_cb, &mc);
  wanboard_walk_mc_to_wan(-1, mc_cb, &mc);
  EXPECT_EQ(mc, (std::vector<std::vector<int>>{{3, static_cast<int32_t>(0xEF010203u), 100},
                                               {3, static_cast<int32_t>(0xEF010204u), 7}}));
  // The log must hold exactly the two entries of this story, in the order they were given: the
  // first as text, the second as the hex bytes 01 02. The third byte of the second entry shows
  // that the rest is zero.
  ASSERT_EQ(wanboard_get_mc_log_len(), 2);
  uint8_t entry[WANBOARD_MC_LOG_ENTRY_SIZE];
  wanboard_get_mc_log_entry(entry, 0);
  EXPECT_STREQ(reinterpret_cast<char *>(entry), "hello");
  wanboard_get_mc_log_entry(entry, 1);
  EXPECT_EQ(std::vector<uint8_t>(entry, entry + 3), std::vector<uint8_t>({1, 2, 0}));
  std::vector<std::string> bridges;
  wanboard_walk_nqosbridges(
      [](const char *a1, const char *a2, int v1, int v2, int v3, int v4, void *u) {
        static_cast<std::vector<std::string> *>(u)->push_back(std::string(a1) + " " + a2 + " " + std::to_string(v1) +
                                                              std::to_string(v2) + std::to_string(v3) +
                                                              std::to_string(v4));
        return 0;
      },
      &bridges);
  // The four values are joined without separators, so 1, 2, 3 and 4 read as "1234".
  EXPECT_EQ(bridges, std::vector<std::string>({"br-lan wwan0 1234"}));
}

// "0, 0, ..., 0": n zeros.
std::string many_zeros(size_t n) {
  // The first zero is written before the loop, so n has to be at least 1. The tests below ask for
  // 20000, which is over the limit of 16384 values.
  std::string l = "0";
  for (size_t i = 1; i < n; ++i) l += ", 0";
  return l;
}

// A scenario of one step with the given actions.
std::string one_step(const std::string &actions, const std::string &more_steps = "") {
  // The actions under test go into step 1, behind a step 0 that is in order, so messages name step
  // 1 and a player that wrote before checking the whole file would be caught. The text before the
  // actions is 94 characters long and the first action starts at column 96 minus 1, that is 95.
  // The columns in the expected messages depend on this, so changing the text here changes them.
  return R"({"steps": [{"time": 0, "actions": [{"action": "board", "token": 1}]}, {"time": 1, "actions": [)" + actions +
         "]}" + more_steps + "]}";
}

// The whole file is checked before the board is opened for writing, so a fault in a late step must
// leave no trace of the earlier ones. Each case gives a file and the message it must bring, which
// names the step and the JSON path of the value at fault.
TEST(Play, BadFilesNameTheStepAndPathAndWriteNothing) {
  // An excerpt in a message shows 37 characters and then three dots. A text counts with its
  // opening quote, so it appears as a quote and 36 characters, while a long key, shown without the
  // quote, appears with 37. A character that is shown escaped still counts as one.
  const struct {
    const char *what;
    std::string text;
    std::string message;  // regular expression for what follows "wanboard: FILE: "
  } cases[] = {
      {"syntax error", one_step(R"({"action": "conn", "nr": 0,, "name": "x"})"),
       R"(step 1, /steps/1/actions/0/nr: not valid JSON at line 1, column \d+: .*)"},
      {"not a scenario", "42", R"(/: give a scenario as an object \{"steps": \[...\]\} or a list of steps, not 42)"},
      {"unknown action", one_step(R"({"action": "explode"})"),
       R"(step 1, /steps/1/actions/0/action: unknown action "explode": give writer, reset, board, .*)"},
      {"missing action", one_step(R"({"nr": 0})"),
       R"(step 1, /steps/1/actions/0: missing field 'action' of an action)"},
      {"unknown field", one_step(R"({"action": "conn", "nr": 0, "nmae": "x"})"),
       R"(step 1, /steps/1/actions/0/nmae: unknown field 'nmae' of the conn action \(its fields: action, nr, in_use, name, .*\))"},
      {"a key and its older name", one_step(R"({"action": "conn", "nr": 0, "ipv4": {"status": 5}, "status": 5})"),
       R"(step 1, /steps/1/actions/0/status: give 'ipv4/status' or its older name 'status', not both)"},
      {"unknown field inside an object of the document's keys",
       one_step(R"({"action": "conn", "nr": 0, "ipv4": {"adress": "192.0.2.1"}})"),
       R"(step 1, /steps/1/actions/0/ipv4/adress: unknown field 'adress' of the ipv4 object \(its fields: .*ipaddress.*\))"},
      {"connection out of range", one_step(R"({"action": "conn", "nr": 9})"),
       R"(step 1, /steps/1/actions/0/nr: 9 is out of range: give 0 to 8)"},
      {"sync group out of range", one_step(R"({"action": "line", "sg": -1})"),
       R"(step 1, /steps/1/actions/0/sg: -1 is out of range: give 0 to 15)"},
      {"detail out of range", one_step(R"({"action": "conn", "nr": 0, "error": {"detail": 40000}})"),
       R"(step 1, /steps/1/actions/0/error/detail: 40000 is out of range: give -32768 to 32767)"},
      {"prefix length out of range",
       one_step(R"({"action": "ipv6", "nr": 0, "address": {"address": "2001:db8::1", "prefix_len": 129}})"),
       R"(step 1, /steps/1/actions/0/address/prefix_len: 129 is out of range: give 0 to 128)"},
      {"rate out of range",
       one_step(R"({"action": "traffic", "sg": 0, "tclass": [1, 2, {"from": 0, "to": 1e20, "seconds": 1}]})"),
       R"(step 1, /steps/1/actions/0/tclass/2/to: give a whole number from 0 to 1000000000000, not 1e\+20)"},
      {"too many entries",
       one_step(R"({"action": "ipv6", "nr": 0, "ntp_servers": [{"name": "a"}, {"name": "b"}, {"name": "c"}]})"),
       R"(step 1, /steps/1/actions/0/ntp_servers: give at most 2 entries for the IPv6 NTP servers, not 3)"},
      {"wrong type: number for a text", one_step(R"({"action": "conn", "nr": 0, "name": 5})"),
       R"(step 1, /steps/1/actions/0/name: give a text, not 5)"},
      {"wrong type: fraction for a whole number", one_step(R"({"action": "line", "sg": 0, "syncstatus": 1.5})"),
       R"(step 1, /steps/1/actions/0/syncstatus: give a whole number from -2147483648 to 2147483647, not 1.5)"},
      {"wrong type: text for a flag", one_step(R"({"action": "conn", "nr": 0, "iface_attached": "yes"})"),
       R"(step 1, /steps/1/actions/0/iface_attached: give true or false, not "yes")"},
      {"bad address", one_step(R"({"action": "conn", "nr": 0, "ipv4": {"address": "300.1.2.3"}})"),
       R"(step 1, /steps/1/actions/0/ipv4/address: give an IPv4 address such as "192\.0\.2\.1", not "300\.1\.2\.3")"},
      {"bad status", one_step(R"({"action": "conn", "nr": 0, "status": "up"})"),
       R"(step 1, /steps/1/actions/0/status: unknown connection status "up": give disabled, no sync, .*)"},
      {"missing time", one_step(R"({"action": "board", "token": 2})", R"(, {"actions": []})"),
       R"(step 2, /steps/2: missing field 'time' of a step)"},
      {"time going back", one_step(R"({"action": "board", "token": 2})", R"(, {"time": 0.5, "actions": []})"),
       R"(step 2, /steps/2/time: the steps go back in time: .*)"},
      {"duration before the last step", R"({"duration": 1, "steps": [{"time": 2, "actions": []}]})",
       R"(/duration: the scenario ends before its last step \(at 2\.0 s\))"},
      // The documented ranges, at and beyond their lower bounds too.
      {"traffic interval 0", one_step(R"({"action": "traffic", "sg": 0, "interval_ms": 0})"),
       R"(step 1, /steps/1/actions/0/interval_ms: 0 is out of range: give 10 to 60000)"},
      {"traffic interval 9", one_step(R"({"action": "traffic", "sg": 0, "interval_ms": 9})"),
       R"(step 1, /steps/1/actions/0/interval_ms: 9 is out of range: give 10 to 60000)"},
      {"traffic interval 60001", one_step(R"({"action": "traffic", "sg": 0, "interval_ms": 60001})"),
       R"(step 1, /steps/1/actions/0/interval_ms: 60001 is out of range: give 10 to 60000)"},
      {"traffic interval negative", one_step(R"({"action": "traffic", "sg": 0, "interval_ms": -10})"),
       R"(step 1, /steps/1/actions/0/interval_ms: -10 is out of range: give 10 to 60000)"},
      {"format version 0", R"({"wanboard_scenario": 0, "steps": []})",
       R"(/wanboard_scenario: 0 is out of range: give 1 to 1)"},
      {"format version 2", R"({"wanboard_scenario": 2, "steps": []})",
       R"(/wanboard_scenario: 2 is out of range: give 1 to 1)"},
      {"class share above 1000",
       one_step(R"({"action": "traffic", "sg": 0, "tclass_shares": [1, 0, 0, 0, 0, 0, 0, 0, 0, 1001]})"),
       R"(step 1, /steps/1/actions/0/tclass_shares/9: 1001 is out of range: give 0 to 1000)"},
      {"bridge value below -1",
       one_step(R"({"action": "nqos", "bridges": [{"name1": "a", "name2": "b", "values": [-2, 0, 0, 0]}]})"),
       R"(step 1, /steps/1/actions/0/bridges/0/values/0: -2 is out of range: give -1 to 2147483647)"},
      {"prefix flag 2",
       one_step(
           R"({"action": "ipv6", "nr": 0, "delegated_prefix": {"prefix": "2001:db8::", "prefix_len": 56, "flag": 2}})"),
       R"(step 1, /steps/1/actions/0/delegated_prefix/flag: 2 is out of range: give 0 to 1)"},
      {"ramp of 0 seconds",
       one_step(R"({"action": "traffic", "sg": 0, "upstream": {"from": 0, "to": 5, "seconds": 0}})"),
       R"(step 1, /steps/1/actions/0/upstream/seconds: give the ramp's length in seconds, above 0 and at most 10000000, not 0)"},
      {"time below 0", one_step(R"({"action": "board", "token": 2})", R"(, {"time": -1, "actions": []})"),
       R"(step 2, /steps/2/time: -1 is out of range: give 0 to 10000000 seconds)"},
      // Control characters of a key are shown escaped, in the path and in the text.
      {"unknown key with ESC and BEL", one_step(R"({"action": "conn", "nr": 0, "\u001b]0;owned\u0007\u009b": 1})"),
       R"(step 1, /steps/1/actions/0/\\x1b\]0;owned\\x07\\xc2\\x9b: unknown field '\\x1b\]0;owned\\x07\\xc2\\x9b' of the conn action .*)"},
      // Nesting: refused at the limit, before any of it is built.
      {"nested 80000 deep", "[" + std::string(80000, '[') + std::string(80000, ']') + "]",
       R"(step 0, (/0){64}: values nested more than 64 levels deep: a scenario needs far fewer)"},
      // A bad value is shown by its start only.
      {"a 4000-character text for a number", one_step(R"({"action": "conn", "nr": ")" + std::string(4000, 'x') + "\"}"),
       R"(step 1, /steps/1/actions/0/nr: give a whole number from 0 to 8, not "x{36}\.\.\.)"},
      // A file over 16 MiB is refused by its size before it is parsed.
      {"a 20 MB file", one_step(R"({"action": "conn", "nr": ")" + std::string(20000000, 'x') + "\"}"),
       R"(20000126 bytes, more than a scenario may have \(16777216 bytes, 16 MiB\): play a shorter story)"},
      {"a 4000-character key", one_step(R"({"action": "conn", "nr": 0, ")" + std::string(4000, 'k') + R"(": 1})"),
       R"(step 1, /steps/1/actions/0/k{37}\.\.\.: unknown field 'k{37}\.\.\.' of the conn action \(its fields: [a-z0-9_, /]+\))"},
      {"a 64-character number", one_step(R"({"action": "conn", "nr": 9)" + std::string(59, '0') + "e400}"),
       R"(step 1, /steps/1/actions/0/nr: not valid JSON at line 1, column \d+: number overflow parsing '90{36}\.\.\.')"},
      {"a 4000-character text cut by a bad character",
       one_step(R"({"action": "conn", "nr": 0, "name": ")" + std::string(4000, 'n') + "\x01\"}"),
       R"(step 1, /steps/1/actions/0/name: not valid JSON at line 1, column \d+: syntax error while parsing value - )"
       R"(invalid string: control character U\+0001 \(SOH\) must be escaped to \\\\u0001; last read: '"n{36}\.\.\.')"},
      {"a 4000-character action name", one_step(R"({"action": ")" + std::string(4000, 'a') + "\"}"),
       R"(step 1, /steps/1/actions/0/action: unknown action "a{36}\.\.\.: give writer, reset, board, [a-z0-9_, ]+)"},
      // Texts over 4096 characters and numbers over 64 are refused before
      // the parser reads them, where they stand.
      {"a 15 MB text for a number", one_step(R"({"action": "conn", "nr": ")" + std::string(15000000, 'x') + "\"}"),
       R"(step 1, /steps/1/actions/0/nr: a text longer than 4096 characters at line 1, column 120 \("x{37}\.\.\."\): )"
       R"(no value of a scenario is that long)"},
      {"a 10 MB key", one_step(R"({"action": "conn", "nr": 0, ")" + std::string(10000000, 'k') + R"(": 1})"),
       R"(step 1, /steps/1/actions/0/k{37}\.\.\.: a key longer than 4096 characters at line 1, column 123 \("k{37}\.\.\."\): )"
       R"(no value of a scenario is that long)"},
      {"a 4097-character first key", one_step("{\"" + std::string(4097, 'k') + R"(": 1})"),
       R"(step 1, /steps/1/actions/0/k{37}\.\.\.: a key longer than 4096 characters at line 1, column 96 .*)"},
      {"a 10 MB number", one_step(R"({"action": "conn", "nr": )" + std::string(10000000, '9') + "}"),
       R"(step 1, /steps/1/actions/0/nr: a number longer than 64 characters at line 1, column 120 \(9{37}\.\.\.\): )"
       R"(no value of a scenario is that long)"},
      {"a 65-character fraction in a list",
       one_step(R"({"action": "traffic", "sg": 0, "tclass": [1, 2, 0.)" + std::string(63, '5') + "]}"),
       R"(step 1, /steps/1/actions/0/tclass/2: a number longer than 64 characters at line 1, column 143 \(0\.5{35}\.\.\.\): .*)"},
      {"a long number where a key belongs", one_step(R"({"action": "conn", )" + std::string(100, '1') + "}"),
       R"(step 1, /steps/1/actions/0: a number longer than 64 characters at line 1, column 114 .*)"},
      {"a 10 MB text cut by a bad character",
       one_step(R"({"action": "conn", "nr": 0, "name": ")" + std::string(10000000, 'n') + "\x01\"}"),
       R"(step 1, /steps/1/actions/0/name: a text longer than 4096 characters at line 1, column 131 \("n{37}\.\.\."\): .*)"},
      {"a 10 MB action name", one_step(R"({"action": ")" + std::string(10000000, 'a') + "\"}"),
       R"(step 1, /steps/1/actions/0/action: a text longer than 4096 characters at line 1, column 106 \("a{37}\.\.\."\): .*)"},
      {"a long text on a later line",
       "{\"steps\": [\n  {\"time\": 0,\n   \"note\": \"" + std::string(5000, 'n') + "\", \"actions\": []}]}",
       R"(step 0, /steps/0/note: a text longer than 4096 characters at line 3, column 12 .*)"},
      {"a long text's escapes shown escaped",
       one_step(R"({"action": "conn", "nr": 0, "name": ")" + std::string(40, '\x1b') + std::string(5000, 'n') + "\"}"),
       R"(step 1, /steps/1/actions/0/name: a text longer than 4096 characters at line 1, column 131 \("(\\x1b){37}\.\.\."\): .*)"},
      {"a long text with an escaped quote inside",
       one_step(R"({"action": "conn", "nr": 0, "name": ")" + std::string(3000, 'n') + R"(\")" + std::string(2000, 'n') +
                "\"}"),
       R"(step 1, /steps/1/actions/0/name: a text longer than 4096 characters at line 1, column 131 .*)"},
      // A syntax error before a long value is the one reported.
      {"a syntax error before a long text",
       one_step(R"({"action": "conn",, "name": ")" + std::string(5000, 'n') + "\"}"),
       R"(step 1, /steps/1/actions/0/action: not valid JSON at line 1, column 113: .*)"},
      {"a large object for an action", one_step("[" + std::string(5000, '[') + std::string(5000, ']') + "]"),
       R"(step 1, /steps/1/actions/0(/0)+: values nested more than 64 levels deep: .*)"},
      {"a long list for an action",
       one_step("[" +
                [] {
                  // Builds 100001 ones. The message shows the opening bracket and 18 times "1,",
                  // which makes the 37 characters of an excerpt.
                  std::string l = "1";
                  for (int i = 0; i < 100000; ++i) l += ",1";
                  return l;
                }() +
                "]"),
       R"(step 1, /steps/1/actions/0: give an action as an object \{...\}, not \[(1,){18}\.\.\.)"},
      // The document is read piece by piece; its faults come in the order
      // of the checks: the scenario's own fields, then each step's own
      // fields, then its actions.
      {"a bad field of the scenario after its steps",
       R"({"steps": [{"time": 0, "actions": [{"action": "explode"}]}], "description": 5})",
       R"(/description: give a text, not 5)"},
      {"a bad time after the actions", R"({"steps": [{"actions": [{"action": "explode"}], "time": -1}]})",
       R"(step 0, /steps/0/time: -1 is out of range: give 0 to 10000000 seconds)"},
      {"actions given twice", R"({"steps": [{"time": 0, "actions": [{"action": "explode"}], "actions": {"a": 1}}]})",
       R"(step 0, /steps/0/actions: give the actions as a list \[...\], not \{"a":1\})"},
      {"steps given twice", R"({"steps": [5], "steps": [{"time": 0, "actions": [{"action": "conn", "nr": 9}]}]})",
       R"(step 0, /steps/0/actions/0/nr: 9 is out of range: give 0 to 8)"},
      {"a long list for a step, an object first",
       R"([{"time": 0, "actions": []}, [{"b": "x", "a": {"d": null, "c": 1.5}}, )" + many_zeros(20000) + "]]",
       R"(step 1, /1: give a step as an object \{...\}, not \[\{"a":\{"c":1\.5,"d":null\},"b":"x"\},0,0\.\.\.)"},
      // An object of more values than any action takes is refused before
      // any value is checked.
      {"an action of too many values",
       R"({"description": 5, "steps": [{"time": 0, "actions": [{"action": "board", "routes": [)" + many_zeros(20000) +
           "]}]}]}",
       R"(step 0, /steps/0/actions/0/routes: more than 16384 values in one action \(20000 entries in this list\): )"
       R"(no action needs that many)"},
      // Named by the list that holds too much, not the small one inside it
      // where the count went over.
      {"an action of too many values in small lists",
       R"({"steps": [{"time": 0, "actions": [{"action": "board", "routes": [)" +
           [] {
             // 3000 rows of six zeros are 18000 values, over the limit of 16384, although no row
             // holds more than six. The limit is crossed inside one of the rows, and the message
             // still has to name the outer list with its 3000 entries.
             std::string rows;
             for (int i = 0; i < 3000; ++i) rows += std::string(i ? "," : "") + "[0,0,0,0,0,0]";
             return rows;
           }() +
           "]}]}]}",
       R"(step 0, /steps/0/actions/0/routes: more than 16384 values in one action \(3000 entries in this list\): )"
       R"(no action needs that many)"},
      {"a step of too many values",
       R"({"steps": [{"time": 0, "actions": [], "x": {"a": [)" + many_zeros(20000) + "]}}]}",
       R"(step 0, /steps/0/x/a: more than 16384 values in the step beside its actions \(20000 entries in this )"
       R"(list\): a step needs far fewer)"},
      {"a scenario of too many values", R"({"x": {"a": [)" + many_zeros(20000) + R"(]}, "steps": []})",
       R"(/x/a: more than 16384 values in the scenario's own fields \(20000 entries in this list\): a )"
       R"(scenario needs far fewer)"},
  };
  // Each file goes once to an empty directory (no region may appear) and
  // once to a board that exists (its bytes may not change).
  TempDir board;
  ASSERT_EQ(run({"--region", board.path, "play", scratch_file("base.json", one_step(""))}).status, 0);
  const std::string before = read_file(board.region());
  for (const auto &c : cases) {
    const std::string file = scratch_file("bad.json", c.text);
    // New for each case, so a region left by one case cannot hide or cause a failure in the next.
    TempDir empty;
    // Both directories have to give the same answer: whether a region already exists must make no
    // difference to how a faulty file is refused.
    for (const std::string &dir : {empty.path, board.path}) {
      const Result r = run({"--region", dir, "play", "--speed", "1000", file});
      // Status 2 stands for a file whose content is at fault. A file that cannot be read at all
      // gives 1, as the Commands test below checks.
      EXPECT_EQ(r.status, 2) << c.what << ": " << r.err;
      EXPECT_EQ(r.out, "") << c.what;
      // The path goes into the pattern as plain text, so its special characters are escaped first:
      // bad.json becomes bad\.json. regex_match has to cover all of stderr, and a dot does not
      // match a line break, so a second line of output would fail the check.
      EXPECT_TRUE(std::regex_match(
          r.err, std::regex("wanboard: " + std::regex_replace(file, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                            ": " + c.message + "\n")))
          << c.what << ": " << r.err;
    }
    EXPECT_TRUE(fs::is_empty(empty.path)) << c.what;
    // Compared inside EXPECT_TRUE and not with EXPECT_EQ, which would print the bytes of both
    // regions when they differ.
    EXPECT_TRUE(read_file(board.region()) == before) << c.what;
  }
}

// A key given twice keeps its last value: the actions played are those of
// the last list, and the warnings those of its texts.
TEST(Play, AKeyGivenTwiceKeepsItsLastValue) {
  TempDir d;
  // The 200 characters stand in the list that is dropped. Were its texts checked against the board
  // as well, a warning about the name could appear, and the empty stderr asserted below rules that
  // out.
  const std::string name(200, 'n');
  const Result r = run({"--region", d.path, "play",
                        scratch_file("twice.json", R"({"steps": [{"time": 0, "actions": [{"action": "line", "nr": 0, )"
                                                   R"("name": ")" +
                                                       name +
                                                       R"("}, {"action": "board", "token": 1}], )"
                                                       R"("actions": [{"action": "board", "token": 2}]}]})")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const json board = json::parse(run({"--region", d.path, "json"}).out);
  // 2 is the token of the last list. A 1 would mean that the first list had been played, or played
  // after it.
  EXPECT_EQ(board["token"], 2);
}

// Escapes are followed: an escaped quote does not end a text, an escaped
// backslash before a quote does, so digits inside a text are no number.
TEST(Play, TextsWithEscapedQuotesAndBackslashesAreNoLongValues) {
  TempDir d;
  const std::string digits(100, '1');
  const Result r = run({"--region", d.path, "play",
                        scratch_file("escapes.json", one_step(R"({"action": "conn", "nr": 0, "name": "x\")" + digits +
                                                                  R"("}, {"action": "board", "token": 7})",
                                                              R"(, {"time": 2, "note": "a\\", "actions": []}, )"
                                                              R"({"time": 3, "note": ")" +
                                                                  digits + R"(", "actions": []})"))});
  // A value wrongly taken for too long would be refused with status 2 before anything was played,
  // so status 0 together with token 7 shows that both texts were read in full.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(run({"--region", d.path, "json"}).out)["token"], 7);
}

// The result of the program run with its standard input fed by feed (which
// writes to the descriptor it is given until it is done or the program
// stops reading).
struct Measured {
  // Keeps its default when no process could be started or when it did not exit by itself.
  Result r;
};
// Forks and runs the program directly, so that the caller can write to its standard input while it
// runs. The output goes to files and not to pipes: this process is busy feeding and reads nothing
// meanwhile, so a full output pipe could bring both sides to a halt.
Measured run_measured(const std::vector<std::string> &args, const std::function<void(int)> &feed = {}) {
  Measured m;
  // The pid keeps test processes that run side by side apart. Within one process the names repeat,
  // so these runs have to come one after the other, as they do here.
  const std::string base = scratch() + "/measured." + std::to_string(getpid());
  int in[2];
  // With O_CLOEXEC the child's own copies of both pipe ends vanish at exec. If the write end
  // stayed open in the child, it would never see the end of its input. The copy that dup2 puts on
  // standard input does not carry the flag and stays open.
  if (pipe2(in, O_CLOEXEC) != 0) return m;
  const std::vector<std::string> words = command_line(args);
  const pid_t pid = fork();
  if (pid == 0) {
    // From here to _exit the code runs in the child. The three standard streams are replaced
    // before exec, so the program finds its input on the pipe and its output in the two files.
    dup2(in[0], STDIN_FILENO);
    dup2(open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    dup2(open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    // The pointers lead into words, of which the child has its own copy after the fork. execvp
    // needs the list to end in a null pointer.
    std::vector<char *> argv;
    for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp failed. _exit leaves without running the exit handlers or flushing
    // the buffers inherited from the test, and 127 is none of the statuses the tests expect.
    _exit(127);
  }
  // With the read end open here as well, a write after the program had stopped would not fail, and
  // feed would block as soon as the pipe was full.
  close(in[0]);
  // Makes a write to a program that has stopped reading return an error, where the signal would
  // end the whole test. It is set after the fork because an ignored signal stays ignored across
  // exec, and the program should start with the usual handling.
  void (*was)(int) = signal(SIGPIPE, SIG_IGN);
  if (feed && pid > 0) feed(in[1]);
  // Closing the write end is what gives the program the end of its input. Without a feed that
  // happens at once, so it sees an empty input.
  close(in[1]);
  signal(SIGPIPE, was);
  int st = 0;
  // The status is taken over only after a normal exit. If the program was ended by a signal, the
  // default of Result stays.
  if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) m.r.status = WEXITSTATUS(st);
  m.r.out = read_file(base + ".out");
  // The messages are compared to the letter below, so lines that do not come from the program
  // itself are taken out first.
  m.r.err = without_emulator_notes(read_file(base + ".err"));
  for (const char *ext : {".out", ".err"}) unlink((base + ext).c_str());
  return m;
}

// Whatever the size of the input, play answers in one short line: a file
// over 16 MiB is refused before it is parsed (a regular file by its size,
// before it is read; a pipe once it has given that much), a big key, number
// or text within that size is refused by its start, and a file of texts as
// long as they may be plays.  What each costs in memory is shown by
// bench/play_memory.py.
TEST(Play, BigInputsGiveShortMessages) {
  TempDir d;
  // 256 MiB, 268435456 bytes, which is sixteen times the limit. It is far more than a player needs
  // to see before it refuses, and it also bounds the feed below.
  constexpr size_t kOffered = size_t(256) << 20;
  // Stops in the middle of a key, so it is no valid JSON. A player that parsed first would report
  // a syntax error and not the size.
  const std::string head = R"({"steps": [{"time": 0, "actions": [{"action": "conn", "nr": 0, ")";
  const std::string huge = scratch() + "/huge.json";
  {
    // Sparse: only its size counts.
    const int fd = open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // Extends the file to its full length without writing the bytes between, so the test needs
    // hardly any disk space.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kOffered)), 0);
    close(fd);
  }
  const Measured by_size = run_measured({"--region", d.path, "play", huge});
  EXPECT_EQ(by_size.r.status, 2) << by_size.r.err;
  EXPECT_EQ(by_size.r.err, "wanboard: " + huge +
                               ": 268435456 bytes, more than a scenario may have (16777216 bytes, 16 MiB): play a "
                               "shorter story\n");
  // A pipe has no size to ask for, so the message cannot name one and the program has to count as
  // it reads. The feed ends when a write fails or comes back short because the reader has gone,
  // and at 256 MiB at the latest.
  const Measured by_pipe = run_measured({"--region", d.path, "play", "-"}, [&](int fd) {
    const std::string chunk(1 << 20, 'k');
    size_t given = 0;
    for (bool ok = write(fd, head.data(), head.size()) > 0; ok && given < kOffered; given += chunk.size())
      ok = write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
  });
  EXPECT_EQ(by_pipe.r.status, 2) << by_pipe.r.err;
  EXPECT_EQ(by_pipe.r.err,
            "wanboard: -: more than a scenario may have (16777216 bytes, 16 MiB): play a shorter story\n");
  // Neither of the two refusals may have made a region in the shared directory.
  EXPECT_TRUE(fs::is_empty(d.path));

  // Ten million bytes are below the 16777216 allowed, so these files get past the check of the
  // size and reach the limits on single values.
  constexpr size_t kBig = 10000000;
  const std::string refused = R"(: no value of a scenario is that long)";
  const struct {
    const char *what;
    std::string text;
    int status;
    std::string message;  // regular expression of what follows "wanboard: "
  } cases[] = {
      {"a key", one_step(R"({"action": "conn", "nr": 0, ")" + std::string(kBig, 'k') + R"(": 1})"), 2,
       R"(.*/big\.json: step 1, /steps/1/actions/0/k{37}\.\.\.: a key longer than 4096 characters at line 1, column 123 \("k{37}\.\.\."\))" +
           refused},
      {"a number", one_step(R"({"action": "conn", "nr": )" + std::string(kBig, '9') + "}"), 2,
       R"(.*/big\.json: step 1, /steps/1/actions/0/nr: a number longer than 64 characters at line 1, column 120 \(9{37}\.\.\.\))" +
           refused},
      {"a name", one_step(R"({"action": "conn", "nr": 0, "name": ")" + std::string(kBig, 'n') + "\"}"), 2,
       R"(.*/big\.json: step 1, /steps/1/actions/0/name: a text longer than 4096 characters at line 1, column 131 \("n{37}\.\.\."\))" +
           refused},
      {"a text", R"({"description": ")" + std::string(kBig, 'd') + R"(", "steps": []})", 2,
       R"(.*/big\.json: /description: a text longer than 4096 characters at line 1, column 17 \("d{37}\.\.\."\))" +
           refused},
      // As large a file of texts each as long as they may be: it plays.
      {"long texts",
       [] {
         // 4096 characters is the longest text that is accepted, as 4097 are refused above. With
         // some 4136 bytes per step it takes about 2400 steps to pass kBig, and the file stays
         // under 16 MiB. All steps are at time 0, so playing them takes no waiting.
         std::string steps;
         const std::string note(4096, 'n');
         while (steps.size() < kBig)
           steps += std::string(steps.empty() ? "" : ", ") + R"({"time": 0, "note": ")" + note + R"(", "actions": []})";
         return R"({"steps": [)" + steps + "]}";
       }(),
       0, ""},
  };
  for (const auto &c : cases) {
    const std::string file = scratch_file("big.json", c.text);
    // A new directory for each case, since the last case does play and leaves a region behind.
    TempDir board;
    const Measured m = run_measured({"--region", board.path, "play", file});
    // Cut to 1000 characters, so that a message which repeats a huge value does not flood the
    // test's own output.
    EXPECT_EQ(m.r.status, c.status) << c.what << ": " << m.r.err.substr(0, 1000);
    if (c.status == 0) {
      EXPECT_EQ(m.r.err, "") << c.what;
    } else {
      EXPECT_TRUE(std::regex_match(m.r.err, std::regex("wanboard: " + c.message + "\n")))
          << c.what << ": " << m.r.err.substr(0, 1000);
      EXPECT_TRUE(fs::is_empty(board.path)) << c.what;
    }
    // One line, of the message's own words and the excerpts.
    EXPECT_LT(m.r.err.size(), 1000u) << c.what;
  }
}

// Starts `play` of a long scenario in the background and waits until its
// first step is on the board (at most about five seconds).
Child start_long_play(const TempDir &d, const std::string &first_actions) {
  // Token 4711 stands last in the first step, so once it can be read the actions before it have
  // been applied. With a duration of 30 seconds and no further step, the player then stays alive
  // and leaves the board as it is until the test stops it.
  const std::string file = scratch_file("long.json", R"({"duration": 30, "steps": [{"time": 0, "actions": [)" +
                                                         first_actions + R"(, {"action": "board", "token": 4711}]}]})");
  Child c = start({"--region", d.path, "play", file}, scratch());
  wait_until(
      [&] {
        // Until the region exists the json command fails, so its status is looked at before the
        // output is parsed.
        const Result r = run({"--region", d.path, "json"});
        return r.status == 0 && json::parse(r.out)["token"] == 4711;
      },
      5000, 20);
  return c;
}

// The second player has to find out from the stamp in the region that another writer is at work,
// and leave before it changes anything.
TEST(Play, RefusesABoardALiveWriterStampedAndStopsOnSigterm) {
  TempDir d;
  Child first = start_long_play(d, R"({"action": "line", "sg": 0, "name": "first"})");
  const Result during = run({"--region", d.path, "status"});
  ASSERT_NE(during.out.find("line daemon: running, pid " + std::to_string(first.pid)), std::string::npos) << during.out;
  // The first player has played its only step and is waiting for its end, so the region stands
  // still. A difference found later would have come from the second player.
  const std::string before = read_file(d.region());
  const Result second =
      run({"--region", d.path, "play", scratch_file("second.json", one_step(R"({"action": "board", "token": 2})"))});
  // Status 1, unlike the 2 for a faulty file: the scenario is in order and would play in another
  // region.
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(std::regex_match(second.err,
                               std::regex("wanboard: a line daemon \\(pid " + std::to_string(first.pid) +
                                          "\\) is writing .*: stop it, or use --region DIR for a region of its own\n")))
      << second.err;
  EXPECT_TRUE(read_file(d.region()) == before);
  kill(first.pid, SIGTERM);
  const Result done = finish(first);
  // SIGTERM is an orderly end: the player exits with 0 and clears its stamp on the way, which the
  // status command confirms in the next line.
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_NE(run({"--region", d.path, "status"}).out.find("line daemon: not running"), std::string::npos);
}

// What keeps a second player out is the stamp and not the process. The first player clears its own
// stamp through the writer action and goes on running, and the second is let in.
TEST(Play, AWriterThatClearsItsStampLetsAnotherOneIn) {
  TempDir d;
  Child first = start_long_play(d, R"({"action": "writer", "running": false})");
  EXPECT_NE(run({"--region", d.path, "status"}).out.find("line daemon: not running"), std::string::npos);
  const Result second = run({"--region", d.path, "play", "--speed", "100",
                             scratch_file("second.json", one_step(R"({"action": "board", "token": 2})"))});
  EXPECT_EQ(second.status, 0) << second.err;
  // The second player's 2 has replaced the 4711 that start_long_play waited for, so it did write
  // to the same region.
  EXPECT_EQ(board_of(d)["token"], 2);
  kill(first.pid, SIGTERM);
  EXPECT_EQ(finish(first).status, 0);
}

TEST(Play, LoopRepeatsTheScenario) {
  TempDir d;
  const std::string file = scratch_file(
      "loop.json", R"({"duration": 0.05, "steps": [{"time": 0, "actions": [{"action": "mc_log", "text": "again"}]}]})");
  Child c = start({"--region", d.path, "play", "--loop", file}, scratch());
  ASSERT_TRUE(region_ready(d));
  // Waits for up to 100 rounds of 20 ms and the time the json command takes, and leaves the loop
  // as soon as three passes are in the log. Whether they came is checked once the player has been
  // stopped.
  for (int i = 0; i < 100 && board_of(d)["multicast_log"].size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(c.pid, SIGTERM);
  EXPECT_EQ(finish(c).status, 0);
  EXPECT_GE(board_of(d)["multicast_log"].size(), 3u);
  // A scenario that takes no time cannot loop.
  const Result zero = run(
      {"--region", d.path, "play", "--loop", scratch_file("zero.json", R"({"steps": [{"time": 0, "actions": []}]})")});
  // Without a duration and with its only step at time 0, the scenario lasts no time at all. That
  // is refused as a faulty input, status 2.
  EXPECT_EQ(zero.status, 2);
  EXPECT_NE(zero.err.find("--loop needs a scenario that lasts"), std::string::npos) << zero.err;
}

// Drops what the library derives from the moment of writing: times, remaining
// lifetimes, connect counts, the rate histories and what is computed from them.
void drop_derived(json &j) {
  if (j.is_object()) {
    // The loop has no step of its own: erase returns the entry after the one removed, and the
    // other branch moves on with it++. Advancing after an erase as well would skip a neighbour.
    for (auto it = j.begin(); it != j.end();) {
      // The reference leads into the entry itself, so it may be used only until the erase.
      // Matching on a part of the key removes the whole value beneath it, so a new key with "time"
      // in its name would drop out of the comparison too.
      const std::string &k = it.key();
      if (k == "region" || k.find("time") != std::string::npos || k.find("lifetime") != std::string::npos ||
          k.find("uptime") != std::string::npos || k == "connect_count" || k == "rates" || k == "current_bandwidth" ||
          k.find("curr_max") != std::string::npos)
        it = j.erase(it);
      else drop_derived(*it++);
    }
  } else if (j.is_array()) {
    // Entries of a list have no keys to judge by. They are kept and searched for objects inside.
    for (json &e : j) drop_derived(e);
  }
}

// Plays a recording of original into a fresh region: the same board, what
// the library derives aside.
void expect_replayed_the_same(const TempDir &original, const std::string &recording) {
  // A directory without a region, so all that the copy shows comes from the recording.
  TempDir copy;
  const std::string file = scratch_file("recording.json", recording);
  const Result replay = run({"--region", copy.path, "play", "--speed", "100", file});
  // An ASSERT in a helper ends only the helper, and the calling test goes on. Both callers have
  // this as their last statement, so nothing runs on a failed replay.
  ASSERT_EQ(replay.status, 0) << replay.err;
  // Warnings count as a failure here: a recording must not hold texts the board would cut.
  EXPECT_EQ(replay.err, "");
  json a = board_of(original), b = board_of(copy);
  // Both sides are reduced in the same way before they are compared, so a value that depends on
  // when it was written cannot make equal boards differ.
  drop_derived(a);
  drop_derived(b);
  EXPECT_EQ(a, b) << "original: " << a.dump() << "\nreplayed: " << b.dump();
}

// The parameter is the name of an example file, without its directory.
class RoundTrip : public ::testing::TestWithParam<const char *> {};

TEST_P(RoundTrip, ARecordingPlayedIntoAFreshRegionGivesTheSameBoard) {
  TempDir original;
  // Another writer plays the story while record watches it.
  Child writer =
      start({"--region", original.path, "play", "--speed", "100", std::string(WANBOARD_EXAMPLES "/") + GetParam()},
            scratch());
  // record is a reader and does not make a region, so it may be started only after the player has
  // created one.
  ASSERT_TRUE(region_ready(original));
  // Two seconds at 0.02 give about a hundred looks at the board. At speed 100 they cover some 200
  // seconds of story, so a longer example would need a longer recording to hold its end.
  const Result rec = run({"--region", original.path, "record", "--seconds", "2", "--interval", "0.02"});
  // Called only after record has returned, so the writer runs beside it and is not waited for
  // beforehand.
  const Result played = finish(writer);
  ASSERT_EQ(played.status, 0) << played.err;
  ASSERT_EQ(rec.status, 0) << rec.err;
  EXPECT_EQ(rec.err, "");
  const json recording = json::parse(rec.out);
  // Step 0, then at least the writer's end (its stamp cleared), which record outlasts.
  EXPECT_GE(recording["steps"].size(), 2u);

  expect_replayed_the_same(original, rec.out);
}

INSTANTIATE_TEST_SUITE_P(Examples, RoundTrip,
                         ::testing::Values("lte-fallback.json", "ipv6-prefix-change.json", "dsl-pppoe-voip.json"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           // The names of parameterised tests may hold letters, digits and
                           // underscores only. The file's name is used up to its first dot with
                           // other characters replaced, so lte-fallback.json becomes lte_fallback.
                           // The cast is needed because isalnum is undefined for negative values.
                           std::string n;
                           for (const char *p = i.param; *p && *p != '.'; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

TEST(Record, ABoardOfEveryActionKindRecordsAndReplaysTheSame) {
  TempDir original;
  std::string text = kEveryAction;
  // A name short enough to be kept whole, so that playing the story brings no warning and the
  // original holds the text as written.
  text.replace(text.find("LONG_ACNAME"), 11, "concentrator");
  ASSERT_EQ(run({"--region", original.path, "play", "--speed", "100", scratch_file("every.json", text)}).status, 0);
  // With 0 seconds record looks at the board once and ends. The player has already finished, so
  // that one look is the final state.
  const Result rec = run({"--region", original.path, "record", "--seconds", "0"});
  ASSERT_EQ(rec.status, 0) << rec.err;
  expect_replayed_the_same(original, rec.out);
}

TEST(Record, OnlyReadsTheBoard) {
  TempDir d;
  ASSERT_EQ(run({"--region", d.path, "play", "--speed", "1000", WANBOARD_EXAMPLES "/connection-flap.json"}).status, 0);
  // Taken after the player has ended, so a difference found after recording could come only from
  // record itself.
  const std::string before = read_file(d.region());
  const Result rec = run({"--region", d.path, "record", "--seconds", "0"});
  ASSERT_EQ(rec.status, 0) << rec.err;
  EXPECT_TRUE(read_file(d.region()) == before);
  // A board that does not change is one step; the story's end is in it.
  const json r = json::parse(rec.out);
  // Steps are written for changes, and nothing writes to this board any more.
  ASSERT_EQ(r["steps"].size(), 1u);
  // Without this flag the loop would pass silently if no action matched. It is asserted after the
  // loop.
  bool flap_seen = false;
  for (const json &a : r["steps"][0]["actions"])
    if (a["action"] == "conn" && a["nr"] == 0 && a.contains("name")) {  // not the "connecting" before it
      flap_seen = true;
      EXPECT_EQ(a["ipv4"]["ipaddress"], "203.0.113.99");
      EXPECT_EQ(a["ipv4"]["status"], "connected");
      // The redial information of the finished story is back at zero, and the recording gives it
      // as a list of two numbers.
      EXPECT_EQ(a["redialinfo"], json::array({0, 0}));
    }
  EXPECT_TRUE(flap_seen) << rec.out;
  // A reader never makes a region.
  TempDir empty;
  const Result none = run({"--region", empty.path, "record", "--seconds", "0"});
  // A missing region is an error of its own, status 1, and the directory has to stay empty.
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(fs::is_empty(empty.path));
}

TEST(Record, WritesWhatItSawWhenInterrupted) {
  TempDir d;
  ASSERT_EQ(
      run({"--region", d.path, "play", "--speed", "1000", WANBOARD_EXAMPLES "/dsl-resync-lower-rate.json"}).status, 0);
  // Started without --seconds, so it goes on recording until the signal arrives.
  Child rec = start({"--region", d.path, "record", "--interval", "0.05"}, scratch());
  // Half a second is about ten intervals of 0.05. The wait also gives the program time to start: a
  // SIGINT that came before it handles the signal would simply end it, without a document.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // started and sampling
  kill(rec.pid, SIGINT);
  const Result r = finish(rec);
  ASSERT_EQ(r.status, 0) << r.err;
  const json doc = json::parse(r.out);
  EXPECT_GT(doc["duration"].get<double>(), 0.0);
  // The board does not change while it is watched, so the one step of the start is all there is,
  // however many times it was looked at.
  ASSERT_EQ(doc["steps"].size(), 1u);
  // Searched as text because the order of the keys counts here, with the action and its number
  // first. A parsed object would not tell, as nlohmann's json sorts its keys.
  const std::string text = r.out;
  EXPECT_NE(text.find(R"({"action":"line","nr":0,"name":"vdsl","in_use":true,"mode":"VDSL","syncstatus":1,)"),
            std::string::npos)
      << text;
}

// A recording while a writer changes the board every 50 ms, ended by sig
// once the file holds at least five steps; the file's text.
std::string record_until(int sig, int &wait_status) {
  TempDir d;
  // Ten steps, 50 ms apart from 0 to 0.45, set the tokens 1 to 10 in turn. With the duration of
  // 0.5 the loop goes round without a pause, so the board keeps changing for as long as record
  // runs.
  std::string story = R"({"duration": 0.5, "steps": [)";
  for (int i = 0; i < 10; ++i)
    story += std::string(i ? "," : "") + R"({"time": )" + std::to_string(i * 0.05) +
             R"(, "actions": [{"action": "board", "token": )" + std::to_string(i + 1) + "}]}";
  story += "]}";
  Child writer = start({"--region", d.path, "play", "--loop", scratch_file("tokens.json", story)}, scratch());
  EXPECT_TRUE(region_ready(d));
  // Named after the signal, so the recordings of the two tests do not overwrite each other.
  const std::string file = scratch() + "/recording." + std::to_string(sig);
  // record looks every 20 ms at a value that changes every 50 ms, so it normally sees each token,
  // and five steps take about a quarter of a second.
  Child rec = start({"--region", d.path, "record", "--interval", "0.02"}, scratch(), file.c_str());
  const auto steps = [&] {
    const std::string t = read_file(file);
    size_t n = 0;
    // Counts the places where a step opens. The search text relies on the space that record writes
    // after "time":, and the ++at moves past a match so that it is not found again.
    for (size_t at = 0; (at = t.find(R"({"time": )", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // Steps are in the file while it records: nothing waits for its end.
  EXPECT_TRUE(wait_until([&] { return steps() >= 5; })) << read_file(file);
  kill(rec.pid, sig);
  // The raw wait status is needed, because the callers have to tell an exit from an end by signal.
  // The process can be waited for only once, so it is marked as reaped before finish tidies up the
  // rest.
  wait_status = reap_within(rec.pid, 5000);
  rec.reaped = true;
  finish(rec);
  // The writer goes on until the recording has ended. Were it stopped first, the board would fall
  // still and the signal would no longer hit a recording in progress.
  kill(writer.pid, SIGTERM);
  finish(writer);
  return read_file(file);
}

// After SIGHUP record still has the time to close its list and write the duration, so the file
// must parse as it stands and play without the notice about a cut file.
TEST(Record, AHangUpEndsItWithTheDocumentClosed) {
  int st = 0;
  const std::string text = record_until(SIGHUP, st);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  // With exceptions switched off, parse returns a discarded value for broken JSON, so the failure
  // can be reported together with the text.
  const json doc = json::parse(text, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << text;
  EXPECT_GE(doc["steps"].size(), 5u);
  EXPECT_GT(doc["duration"].get<double>(), 0.0);
  TempDir copy;
  const Result r = run({"--region", copy.path, "play", "--speed", "100", scratch_file("closed.json", text)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// SIGKILL cannot be handled, so nothing is written after it and the document stays open. What is
// on the file by then has to be enough to play.
TEST(Record, AfterSigkillTheFileHoldsEveryStepWrittenAndPlays) {
  int st = 0;
  const std::string text = record_until(SIGKILL, st);
  ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
  ASSERT_TRUE(json::parse(text, nullptr, false).is_discarded()) << "the document was closed after all: " << text;
  // The complete steps, as play takes them: up to the end of the last one.
  const std::string complete = text.substr(0, text.rfind("]}") + 2) + "]}";
  const json doc = json::parse(complete, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << text;
  ASSERT_GE(doc["steps"].size(), 5u);
  // A step holds a board action only where one was recorded, so the last one found in the whole
  // list is the token the board should end with. The -1 stays if there was none, which the ASSERT
  // below reports.
  int last_token = -1;
  for (const json &step : doc["steps"])
    for (const json &a : step["actions"])
      if (a["action"] == "board") last_token = a["token"];
  ASSERT_GT(last_token, 0) << complete;
  TempDir copy;
  // The file is played as it was cut and not in the form completed above. The notice has to name
  // the same number of steps that the completion gave, and the board has to end with the same
  // token.
  const Result r = run({"--region", copy.path, "play", "--speed", "100", scratch_file("cut.json", text)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the file ends inside its list of steps (a recording that was cut off?): playing the " +
                       std::to_string(doc["steps"].size()) + " complete steps"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(board_of(copy)["token"], last_token);
}

// A file cut inside its list of steps plays its complete steps; cut
// anywhere else it is a syntax error.
TEST(Play, AFileCutInsideItsListOfStepsPlaysItsCompleteSteps) {
  const std::string full = R"({"wanboard_scenario": 1, "steps": [
    {"time": 0, "actions": [{"action": "board", "token": 1}]},
    {"time": 0.01, "actions": [{"action": "board", "token": 2}, {"action": "conn", "nr": 0, "name": "a]}\"["}]}
  ], "duration": 0.02})";
  // Offsets into the text: just behind the bracket that opens the list, just behind the first
  // step, and just behind the second. The second is found by the quote before its "}]}", because a
  // plain search for "]}" would stop inside the name, which holds these characters on purpose of
  // the case below.
  const size_t list = full.find('[') + 1, first_end = full.find("]}") + 2, second_end = full.find("\"}]}") + 4;
  const struct {
    // The number of characters of the full text that are kept.
    size_t cut;
    int token;  // -1: refused
  } cases[] = {
      {list, 0},                            // no step yet
      {list + 20, 0},                       // inside the first step
      {first_end, 1},                       // after it
      {first_end + 1, 1},                   // after its comma
      {full.find("a]}") + 3, 1},            // inside a text that holds ]}
      {second_end, 2},                      // after the second step
      {full.rfind(']') + 1, -1},            // the list closed, the document not
      {full.find("\"duration\"") + 4, -1},  // inside a key after the list
  };
  // A token of 0 means that no step was complete and the board was still made. The cut inside the
  // name ends in "]}" as a finished step would, and must still count as inside the second step,
  // leaving token 1.
  for (const auto &c : cases) {
    TempDir d;
    const Result r =
        run({"--region", d.path, "play", "--speed", "100", scratch_file("cut.json", full.substr(0, c.cut))});
    if (c.token < 0) {
      // Once the list is closed, the cut is in the document and not in the list. That is refused
      // like other bad JSON, even though both steps are complete.
      EXPECT_EQ(r.status, 2) << c.cut << ": " << r.err;
      EXPECT_NE(r.err.find("not valid JSON"), std::string::npos) << c.cut << ": " << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << c.cut << ": " << r.err;
    // The notice is expected for every cut that plays, also where it falls exactly at the end of a
    // step.
    EXPECT_NE(r.err.find("the file ends inside its list of steps"), std::string::npos) << c.cut << ": " << r.err;
    EXPECT_EQ(board_of(d)["token"], c.token) << c.cut;
  }
}

TEST(Commands, HelpAndArgumentErrorsNeedNoRegion) {
  // One directory for all the commands of this test. It is checked at the end, so a region made by
  // any of them would show.
  TempDir empty;
  for (const char *cmd : {"play", "record"}) {
    const Result r = run({"--region", empty.path, cmd, "--help"});
    EXPECT_EQ(r.status, 0) << cmd;
    // rfind with a start of 0 looks at the beginning only, so this asks whether the output starts
    // with the usage line.
    EXPECT_EQ(r.out.rfind(std::string("usage: wanboard [--region DIR] ") + cmd, 0), 0u) << r.out;
  }
  // Status 2 is for arguments that are wrong in themselves, and 1 for a file that cannot be read.
  // The limits are tried just outside: 0.005 seconds and 5 ms are both below the shortest interval
  // of 10 ms.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"play"}, 2, "play needs a scenario file: wanboard play FILE"},
      {{"play", "a.json", "b.json"}, 2, "play takes one scenario file, got 'b.json' too"},
      {{"play", "--speed", "0", "a.json"}, 2, "bad --speed '0': give a number from 0.01 to 10000"},
      {{"play", "--speed", "fast", "a.json"}, 2, "bad --speed 'fast': give a number from 0.01 to 10000"},
      {{"play", "--fast", "a.json"}, 2, "unknown option '--fast': play takes --speed X, --loop and a file"},
      {{"play", "/nonexistent/a.json"}, 1, "cannot read scenario /nonexistent/a.json: No such file or directory"},
      {{"play", "/"}, 1, "cannot read scenario /: Is a directory"},
      {{"record", "--interval", "0.005"}, 2, "bad --interval '0.005': give seconds from 0.01 to 60"},
      {{"record", "--interval-ms", "5"}, 2, "bad --interval-ms '5': give a whole number from 10 to 60000"},
      {{"record", "--seconds"}, 2, "--seconds needs a number"},
      {{"record", "now"}, 2, "record takes only --seconds N and --interval S, got 'now'"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> a{"--region", empty.path};
    a.insert(a.end(), c.args.begin(), c.args.end());
    const Result r = run(a);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    // Compared to the letter, so one line is all that may appear on stderr.
    EXPECT_EQ(r.err, "wanboard: " + c.message + "\n");
  }
  EXPECT_TRUE(fs::is_empty(empty.path));
}

TEST(Examples, EveryExamplePlaysAndEndsConnected) {
  // Counted because the loop would pass without a single check if the directory held no examples.
  int played = 0;
  for (const auto &e : fs::directory_iterator(WANBOARD_EXAMPLES)) {
    if (e.path().extension() != ".json") continue;
    ++played;
    TempDir d;
    const Result r = run({"--region", d.path, "play", "--speed", "1000", e.path().string()});
    EXPECT_EQ(r.status, 0) << e.path() << ": " << r.err;
    // An example may not even bring a warning, such as one for a text that is cut.
    EXPECT_EQ(r.err, "") << e.path();
    const json b = board_of(d);
    EXPECT_TRUE(b["internet"]["usable"].get<bool>()) << e.path();
    // The active connection is given as an index into the list of connections, so it leads
    // straight to the one that should be connected.
    const json &c = b["connections"][b["internet"]["active_connection"].get<int>()];
    EXPECT_EQ(c["ipv4"]["status"]["status_text"], "connected") << e.path();
  }
  // The number of example files. It has to be changed together with the directory when an example
  // is added or taken away.
  EXPECT_EQ(played, 5);
}

// A ramp's rate at a moment: rounded to the nearest byte per second, halves
// away from zero, up or down the ramp, bouncing, and held at its end.
TEST(Ramp, RatesRoundToTheNearestHalvesAwayFromZero) {
  // ramp_ms is the length of the ramp and at_ms the moment asked for, both in milliseconds. From 0
  // to 3 over 2000 ms the rate at 1000 ms is 3 * 1000 / 2000 = 1.5, which gives 2. On the way down
  // from 10 to 0 it is 10 - 2.5 = 7.5 and gives 8; rounding the drop of 2.5 to 3 first would give
  // 7.
  struct Case {
    uint64_t from, to;
    int64_t ramp_ms;
    bool bounce;
    int64_t at_ms;
    uint64_t rate;
  } cases[] = {
      {0, 1, 2000, false, 1000, 1},   // 0.5
      {0, 3, 2000, false, 1000, 2},   // 1.5
      {0, 10, 3000, false, 1000, 3},  // 3.33
      {0, 10, 3000, false, 2000, 7},  // 6.67
      {10, 0, 4000, false, 1000, 8},  // 7.5 on the way down
      {10, 0, 4000, false, 3000, 3},  // 2.5
      {5, 5, 1000, false, 500, 5},    // no ramp
      {0, 4, 1000, false, 9000, 4},   // past the end: held
      {0, 4, 1000, true, 1500, 2},    // on the way back
      {0, 4, 1000, false, -50, 0},    // before the start
      {0, 1000000000000ULL, 3, false, 1, 333333333333ULL},
      {0, 1000000000000ULL, 2, false, 1, 500000000000ULL},
  };
  // Calls the calculation directly, without a player or a region. With bounce, 1500 ms on a ramp
  // of 1000 ms is 500 ms into the way back, so 4 has fallen to 2. The last two rows use the
  // highest rate a scenario accepts, 1000000000000, where a third must still be exact to the byte.
  for (const Case &c : cases) {
    cli::Rate r;
    r.from = c.from, r.to = c.to, r.ramp_ms = c.ramp_ms, r.bounce = c.bounce;
    EXPECT_EQ(r.at(c.at_ms), c.rate) << c.from << " to " << c.to << " over " << c.ramp_ms << " ms at " << c.at_ms;
  }
}

}  // namespace
