// wanboard simulate: a stand-in line daemon.  It plays a built-in scenario:
// a VDSL line 0 and a PPPoE connection 0 come
// up step by step, a second connection carries VoIP, then traffic is fed
// once a second per stream until it is stopped.  The scenario goes through
// the same checks and the same player as `wanboard play`.
#include <iostream>

#include "base/failure.h"
#include "region/region.h"
#include "commands/commands.h"
#include "base/options.h"
#include "base/format.h"
#include "scenario/scenario.h"

namespace cli {
// Runs a scenario held in the program as text: it is parsed into a Plan, the plan's end is moved
// to suit the requested number of seconds, and play_plan() carries it out on the region. Two
// option types meet here: RunOptions takes what the user typed, and PlayOptions carries the clock
// speed derived from it to the player. The steps lie at 0, 0.25, 0.5, 0.75 and 1 scenario second,
// and the last one starts the traffic, so the help texts and the end computed below depend on
// those times.
inline namespace commands {

namespace {

// Times in seconds; the traffic's ramps go back and forth between 5 % and
// 90 % of the line's rates (40 Mbit/s up = 5000000 bytes/s, 250 Mbit/s down
// = 31250000 bytes/s).
const char kBuiltIn[] = R"json({
  "wanboard_scenario": 1,
  "description": "simulate: a VDSL line with a PPPoE connection for the internet and one for VoIP",
  "steps": [
    {"time": 0, "note": "a daemon that starts knows nothing yet", "actions": [
      {"action": "reset"},
      {"action": "board", "primary_syncgroup": 0, "active_provider": "Example ISP",
       "wandmanager_name": "lnkd (simulated)", "wandmanager_stateinfo": "training"},
      {"action": "line", "sg": 0, "name": "vdsl", "mode": "VDSL", "max_frame_size": 1526,
       "ui_lineid": "DEU.EXAMPLE.4711", "ui_tr069": ["VDSL2 17a", "G.993.2"], "syncstatus": 0},
      {"action": "conn", "nr": 0, "name": "internet", "sg_name": "vdsl", "ifacename": "ppp0",
       "roles": ["internet", "IPv4", "IPv6"], "ipv4mode": 1, "ipv4actmode": 2, "vlan": [1, 7, 0, 0],
       "macaddr": "02:00:5e:10:00:01", "status": "no sync"},
      {"action": "ipv6", "nr": 0, "ipv6mode": 1, "ipv6actmode": 1, "status": "no sync"},
      {"action": "conn", "nr": 1, "name": "voip", "sg_name": "vdsl", "ifacename": "ppp1",
       "roles": ["VoIP", "VoIP1", "VoIP2", "TR-069"], "vlan": [1, 8, 0, 0], "status": "no sync"}
    ]},
    {"time": 0.25, "note": "sync", "actions": [
      {"action": "line", "sg": 0, "syncstatus": 1, "sync_bandwidth": [40000000, 250000000],
       "brutto_bandwidth": [46720000, 292000000], "effective_brutto_bandwidth": [42000000, 262500000],
       "max_us_rate": 5000000, "max_ds_rate": 31250000},
      {"action": "board", "wandmanager_stateinfo": "showtime"},
      {"action": "conn", "nr": 0, "status": "disconnected"},
      {"action": "ipv6", "nr": 0, "status": "disconnected"}
    ]},
    {"time": 0.5, "note": "PPPoE discovery and session", "actions": [
      {"action": "conn", "nr": 0, "acname": "BRAS-EXAMPLE-01", "gw_macaddr": "02:00:5e:20:00:fe", "status": "connecting"},
      {"action": "ipv6", "nr": 0, "status": "connecting"}
    ]},
    {"time": 0.75, "note": "IPCP: addresses, DNS and NTP servers", "actions": [
      {"action": "conn", "nr": 0,
       "ipv4": {"address": "203.0.113.45", "netmask": "255.255.255.255", "gateway": "203.0.113.1", "mtu": 1492,
                "dns": ["198.51.100.53", "198.51.100.54"]},
       "dnsdomain": "isp.example", "ntp": ["192.0.2.123", "192.0.2.124"], "sipserver": "sip.isp.example",
       "iface_attached": true, "status": "connected"},
      {"action": "conn", "nr": 1,
       "ipv4": {"address": "10.64.0.23", "netmask": "255.255.255.255", "gateway": "10.64.0.1", "mtu": 1492,
                "dns": ["10.64.0.53"]},
       "sipserver": "voip.isp.example", "voip_activated": 1, "status": "connected"},
      {"action": "routes", "routes": [{"key": 0, "values": [0, 0, "203.0.113.1", 0]}]},
      {"action": "multicast", "from_wan": [{"key": 0, "group": "239.35.0.1", "value": 8000}]},
      {"action": "nqos", "bridges": [{"name1": "br-lan", "name2": "ppp0", "values": [1, 100, 10, 20]}]},
      {"action": "mc_log", "text": "join 239.35.0.1 on ppp0"}
    ]},
    {"time": 1, "note": "IPv6: address, prefix delegation, DNS and NTP servers; then traffic", "actions": [
      {"action": "conn", "nr": 0, "dhcpv6": [
        {"code": 23, "data": "20010db800000000000000000000005320010db8000000000000000000000054"},
        {"code": 24, "data": "03697370076578616d706c6500"}]},
      {"action": "ipv6", "nr": 0, "gw_macaddr": "02:00:5e:20:00:fe", "mtu": 1492,
       "address": {"address": "2001:db8:100::45", "prefix_len": 64, "lifetimes": [14400, 7200]},
       "delegated_prefix": {"prefix": "2001:db8:200::", "prefix_len": 56, "flag": 1, "lifetimes": [86400, 14400],
                            "second_address": "fe80::1"},
       "dns_servers": [{"address": "2001:db8::53", "lifetime": 3600, "tag": 1},
                       {"address": "2001:db8::54", "lifetime": 3600, "tag": 1}],
       "ntp_servers": [{"name": "ntp.isp.example", "tag": 1}],
       "status": "connected"},
      {"action": "traffic", "sg": 0, "interval_ms": 1000,
       "upstream": {"from": 250000, "to": 4500000, "seconds": 15, "bounce": true},
       "downstream": {"from": 1562500, "to": 28125000, "seconds": 22, "bounce": true},
       "mc_downstream": {"from": 312500, "to": 5625000, "seconds": 22, "bounce": true},
       "guest_downstream": {"from": 78125, "to": 1406250, "seconds": 22, "bounce": true},
       "tclass_shares": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]}
    ]}
  ]
})json";

// Fills o through the references its options hold, so o must live until parsing is over. The help
// describes the built-in scenario in words: a change to its sync group, connection numbers, names
// or step times needs a change here too.
OptionSpec simulate_table(RunOptions &o) {
  OptionSpec l("simulate", "",
               "Plays the line daemon on the region with a built-in scenario: stamps its\n"
               "process id, brings up a VDSL line (sync group 0, \"vdsl\") and a PPPoE\n"
               "connection (connection 0, \"internet\") step by step with addresses, DNS\n"
               "and NTP servers, IPv6 prefix delegation and DNS servers, and a VoIP\n"
               "connection (1), then feeds one traffic sample per second per stream.\n"
               "It runs until interrupted, or N seconds of samples.\n");
  // These are the same two option helpers that record uses, but the interval means something else
  // here: not the least time between two reads of the board, but the real time one scenario second
  // takes. With --interval 2 the steps come half a second apart and the samples two seconds apart.
  l.options = {
      run_seconds_option(o.seconds, "stop after N seconds of samples"),
      interval_option(o.interval_ms,
                      "let one scenario second pass in S seconds (0.01 to 60;\n"
                      "the steps are a quarter of it apart)"),
  };
  // The reset is the first action of the step at time 0, so whatever the board held before is lost
  // as soon as the scenario begins.
  l.more = "It resets the board first: use it on a region of its own (--region DIR).\n";
  return l;
}

}  // namespace

// Built from the same table that cmd_simulate() parses with, so a new option needs adding in one
// place only.
OptionSpec simulate_spec() { return table_texts(simulate_table); }

int cmd_simulate(const Region &opt, const std::vector<std::string> &args) {
  RunOptions o;
  if (!parse_options(simulate_table(o), args)) return kOk;
  // parse_scenario() needs somewhere to put its warnings. Unlike cmd_play(), this command does not
  // print them: the scenario's text is fixed, so the user could do nothing about one.
  std::vector<std::string> warnings;
  // The second argument stands where cmd_play() passes the file's name. The plan is not const, as
  // it is there, because its end is replaced next.
  Plan plan = parse_scenario(kBuiltIn, "simulate's scenario", warnings);
  // The traffic starts with the last step; N seconds of samples follow it.
  plan.end_ms = o.seconds < 0 ? -1 : plan.end_ms + o.seconds * 1000;
  PlayOptions play;
  // Speed is the inverse of the interval: 1000 ms gives 1, 250 ms gives 4 and 60000 ms gives one
  // sixtieth. The option's lower limit of 0.01 s, which is 10 ms and a speed of 100, keeps the
  // divisor above zero. Only the speed is set; the other play options keep their defaults.
  play.speed = 1000.0 / static_cast<double>(o.interval_ms);
  // The last argument is the command's own name, where cmd_play() passes an empty string; the
  // region, plan and options go the same way in both.
  return play_plan(opt, plan, play, "simulate");
}

}  // namespace commands
}  // namespace cli
