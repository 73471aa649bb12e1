// wanboard simulate: a stand-in line daemon.  It brings up a VDSL line on
// sync group 0 and a PPPoE connection on connection 0 step by step, then
// feeds one traffic sample per second per stream until it is stopped.
#include <arpa/inet.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <iostream>

#include "cli.h"
#include "format.h"
#include "loop.h"

namespace cli {

namespace {

// Turns a numeric IPv6 address into its 16 bytes in network order. The result of inet_pton is not
// looked at, so pass well-formed literals, as the calls here do.
std::array<uint8_t, 16> addr6(const char *text) {
  std::array<uint8_t, 16> a{};
  inet_pton(AF_INET6, text, a.data());
  return a;
}

const uint8_t kMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
const uint8_t kGwMac[6] = {0x02, 0x00, 0x5e, 0x20, 0x00, 0xfe};

// Line rates of the simulated VDSL line, bytes per second.
constexpr uint64_t kUpLine = 40000000 / 8, kDownLine = 250000000 / 8;

// A rate that rises and falls between lo and hi, a triangle over period
// samples starting at offset; integers only.
uint64_t wave(uint64_t lo, uint64_t hi, uint64_t t, uint64_t period, uint64_t offset) {
  // Multiplying before dividing keeps the precision that integers would lose. With period 30 and
  // offset 5, t = 0 gives 5 * 2000 / 30 = 333, and t = 10 gives 1000, the peak. period must not be
  // 0.
  const uint64_t p = ((t + offset) % period) * 2000 / period;  // 0 .. 1999
  const uint64_t x = p < 1000 ? p : 2000 - p;                   // 0 .. 1000 .. 0
  // hi must not be below lo, as the difference is unsigned. For 250000 to 4500000 and x = 333 the
  // result is 250000 + 1415250 = 1665250.
  return lo + (hi - lo) * x / 1000;
}

// Running totals of one stream. They grow from sample to sample and are never set back, since feed
// passes totals, not differences.
struct Counters {
  uint64_t bytes = 0, packets = 0, third = 0;
  // Adds rate bytes/s over interval_ms; packets of about 1000 bytes.
  void add(uint64_t rate, uint32_t interval_ms) {
    // 250000 bytes/s over 250 ms make 62500 bytes, 62 packets and nothing for third, which grows
    // by one per full 100000 bytes. Remainders are dropped in each call, not carried, so packets
    // can fall behind bytes / 1000.
    const uint64_t b = rate * interval_ms / 1000;
    bytes += b;
    packets += b / 1000;
    third += b / 100000;
  }
};

}  // namespace

// Reads the arguments, attaches unless a live daemon holds the board, then writes the line's
// stages and the samples. Each stage after the first is skipped once a stop is requested and the
// sample loop ends too, so an interrupted run still reaches wanboard_exit at the bottom.
int cmd_simulate(const Region &opt, const std::vector<std::string> &args) {
  long long seconds = -1, interval_ms = 1000;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << "usage: wanboard [--region DIR] simulate [--seconds N]\n"
                   "Plays the line daemon on the region: stamps its process id, brings up a\n"
                   "VDSL line (sync group 0, \"vdsl\") and a PPPoE connection (connection 0,\n"
                   "\"internet\") step by step with addresses, DNS and NTP servers, IPv6\n"
                   "prefix delegation and DNS servers, then feeds one traffic sample per\n"
                   "second per stream. It runs until interrupted, or N seconds of samples.\n"
                   "It resets the board first: use it on a region of its own (--region DIR).\n";
      return kOk;
    } else if (a == "--seconds" || a == "--interval-ms") {
      if (i + 1 >= args.size()) usage_error(a + " needs a number");
      // v has no value until parse_int sets it, so the code counts on usage_error not returning.
      long long v;
      const bool secs = a == "--seconds";
      // The ++i consumes the number, so args[i] in the message is the bad value and not the
      // option. The lower limit of 10 keeps step above 0: 10 / 4 is 2.
      if (!parse_int(args[++i], secs ? 0 : 10, secs ? 100000000LL : 60000, v))
        usage_error("bad " + a + " '" + printable(args[i]) + "': give a whole number" +
                    (secs ? " of 0 or more" : " from 10 to 60000"));
      (secs ? seconds : interval_ms) = v;
    } else {
      usage_error("simulate takes only --seconds N, got '" + printable(a) + "'");
    }
  }
  const Region r = locate_region(opt.dir);
  // A region that does not exist yet is created: this is the writer.
  attach_writer(r);
  // This test has to come before wanboard_set_my_pid, which would replace the other daemon's
  // stamp. The pid is fetched while still attached, for the message after wanboard_exit.
  if (wanboard_is_running()) {
    const int32_t pid = wanboard_get_writer_pid();
    wanboard_exit();
    failure("a line daemon (pid " + std::to_string(pid) + ") is writing " + printable(r.path) +
            ": stop it, or use --region DIR for a region of its own");
  }
  catch_stop_signals();

  const uint32_t interval = static_cast<uint32_t>(interval_ms);
  // Four sleeps of this length precede the first traffic sample, so it comes about one interval
  // after the start: 4 * 250 ms at the default of 1000.
  const long step = static_cast<long>(interval_ms / 4);
  const int c = 0, voip = 1, sg = 0;

  // A daemon that starts knows nothing yet.
  wanboard_set_my_pid();
  // The board may still hold an earlier run's values. Clearing comes ahead of the setters, as it
  // would otherwise undo what they wrote.
  for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) wanboard_reset_connection(n);
  wanboard_reset_sync_groups();
  for (int n = 0; n < WANBOARD_SYNC_GROUPS; ++n) wanboard_init_tc_sg(n);
  wanboard_clear_routes(-1, -1);
  wanboard_clear_mc_from_wan(-1);
  wanboard_clear_mc_to_wan(-1);
  wanboard_clear_nqosbridges();

  // The line.
  wanboard_set_primary_syncgroup(sg);
  wanboard_set_sync_group_name(sg, "vdsl");
  wanboard_set_mode_sg(sg, WANBOARD_MODE_VDSL);
  wanboard_set_max_frame_size(sg, 1526);
  wanboard_set_ui_lineid_sg(sg, "DEU.EXAMPLE.4711");
  wanboard_set_ui_tr069_sg(sg, "VDSL2 17a", "G.993.2");
  wanboard_set_syncstatus(sg, 0);
  wanboard_set_active_provider("Example ISP");
  wanboard_set_wandmanager_name("lnkd (simulated)");
  wanboard_set_wandmanager_stateinfo("training");

  // The connection, not yet connected.
  wanboard_set_name(c, "internet");
  wanboard_set_sg_name(c, "vdsl");
  wanboard_set_ifacename(c, "ppp0");
  wanboard_set_active_internet_connection(c);
  wanboard_set_ipv4iface(c);
  wanboard_set_ipv6iface(c);
  wanboard_set_ipv4mode(c, 1);
  wanboard_set_ipv4actmode(c, 2);
  wanboard_set_ipv6mode(c, 1);
  wanboard_set_ipv6actmode(c, 1);
  wanboard_set_vlaninfo(c, 1, 7, 0, 0);
  wanboard_set_macaddr(c, kMac);
  wanboard_set_connstatus(c, WANBOARD_CONNSTATUS_NO_SYNC);
  wanboard_set_ipv6_connstatus(c, WANBOARD_CONNSTATUS_NO_SYNC);
  // Telephony and device management run on a connection of their own.
  wanboard_set_name(voip, "voip");
  wanboard_set_sg_name(voip, "vdsl");
  wanboard_set_ifacename(voip, "ppp1");
  wanboard_set_voip_connection(voip);
  wanboard_set_voip1_connection(voip);
  wanboard_set_voip2_connection(voip);
  wanboard_set_tr069_connection(voip);
  wanboard_set_vlaninfo(voip, 1, 8, 0, 0);
  wanboard_set_connstatus(voip, WANBOARD_CONNSTATUS_NO_SYNC);
  std::cout << "simulate: line daemon pid " << getpid() << " on " << printable(r.path) << std::endl;
  sleep_ms(step);

  // Sync.
  if (!stop_requested()) {
    wanboard_set_syncstatus(sg, 1);
    wanboard_set_sync_bandwidth_sg(sg, 40000000, 250000000);
    wanboard_set_brutto_bandwidth_sg(sg, 46720000, 292000000);
    wanboard_set_effective_brutto_bandwidth_sg(sg, 42000000, 262500000);
    // The maximum rates are in bytes per second, the sync bandwidths above in bits: 40000000 / 8 =
    // 5000000 and 250000000 / 8 = 31250000.
    wanboard_set_max_us_bps_sg(sg, kUpLine);
    wanboard_set_max_ds_bps_sg(sg, kDownLine);
    wanboard_set_wandmanager_stateinfo("showtime");
    wanboard_set_connstatus(c, WANBOARD_CONNSTATUS_DISCONNECTED);
    wanboard_set_ipv6_connstatus(c, WANBOARD_CONNSTATUS_DISCONNECTED);
    sleep_ms(step);
  }
  // PPPoE discovery and session.
  if (!stop_requested()) {
    wanboard_set_connstatus(c, WANBOARD_CONNSTATUS_CONNECTING);
    wanboard_set_ipv6_connstatus(c, WANBOARD_CONNSTATUS_CONNECTING);
    wanboard_set_acname(c, "BRAS-EXAMPLE-01");
    wanboard_set_gw_macaddr(c, kGwMac);
    sleep_ms(step);
  }
  // IPCP: addresses, DNS and NTP servers.
  if (!stop_requested()) {
    // Addresses and servers go in before the status turns to connected, so a reader that sees the
    // new status finds them in place.
    wanboard_set_ipaddresses(c, ipv4_word(203, 0, 113, 45), ipv4_word(255, 255, 255, 255), 0, ipv4_word(203, 0, 113, 1),
                             1492, ipv4_word(198, 51, 100, 53), ipv4_word(198, 51, 100, 54), 0);
    wanboard_set_dnsdomain(c, "isp.example");
    wanboard_set_ntp_servers(c, ipv4_word(192, 0, 2, 123), ipv4_word(192, 0, 2, 124));
    wanboard_set_sipserver(c, "sip.isp.example");
    wanboard_set_iface_attached(c, 1);
    wanboard_set_connstatus(c, WANBOARD_CONNSTATUS_CONNECTED);
    wanboard_set_ipaddresses(voip, ipv4_word(10, 64, 0, 23), ipv4_word(255, 255, 255, 255), 0, ipv4_word(10, 64, 0, 1),
                             1492, ipv4_word(10, 64, 0, 53), 0, 0);
    wanboard_set_sipserver(voip, "voip.isp.example");
    wanboard_set_voip_activated(voip, 1);
    wanboard_set_connstatus(voip, WANBOARD_CONNSTATUS_CONNECTED);
    wanboard_add_route(0, 0, 0, static_cast<int32_t>(ipv4_word(203, 0, 113, 1)), 0);
    wanboard_add_mc_from_wan(c, static_cast<int32_t>(ipv4_word(239, 35, 0, 1)), 8000);
    wanboard_add_nqosbridge("br-lan", "ppp0", 1, 100, 10, 20);
    uint8_t log[WANBOARD_MC_LOG_ENTRY_SIZE] = {0};
    snprintf(reinterpret_cast<char *>(log), sizeof log, "join 239.35.0.1 on ppp0");
    wanboard_add_mc_log_entry(log);
    sleep_ms(step);
  }
  // IPv6: address, prefix delegation, DNS and NTP servers.
  if (!stop_requested()) {
    const auto a = addr6("2001:db8:100::45"), p = addr6("2001:db8:200::"), gw = addr6("fe80::1");
    const auto d1 = addr6("2001:db8::53"), d2 = addr6("2001:db8::54");
    wanboard_set_ipv6_gw_macaddr(c, kGwMac);
    wanboard_set_ipv6_mtu(c, 1492);
    wanboard_set_ipv6_addrinfo(c, a.data(), 64, 14400, 7200);
    wanboard_set_deligated_prefix(c, 1, p.data(), 56, 86400, 14400, gw.data(), 0);
    wanboard_add_ipv6_dnsserver(c, 1, d1.data(), 3600);
    wanboard_add_ipv6_dnsserver(c, 1, d2.data(), 3600);
    wanboard_add_ipv6_ntpserver(c, 1, "ntp.isp.example");
    // DHCPv6 option 23 is the DNS server list, 16-byte addresses end to end; here it holds the
    // same two servers as the entries above.
    uint8_t dns[32];
    memcpy(dns, d1.data(), 16);
    memcpy(dns + 16, d2.data(), 16);
    wanboard_add_dhcpv6option(c, 23, sizeof dns, dns);
    // Option 24 is the domain search list in DNS wire form, a length byte before each label and a
    // 0 at the end: isp.example takes 1 + 3 + 1 + 7 + 1 = 13 bytes.
    const uint8_t domain[] = {3, 'i', 's', 'p', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0};
    wanboard_add_dhcpv6option(c, 24, sizeof domain, domain);
    wanboard_set_ipv6_connstatus(c, WANBOARD_CONNSTATUS_CONNECTED);
  }

  // Traffic: counters start where a line that has run a while would be.
  Counters up{5000000, 5000, 50}, down{40000000, 40000, 400}, mc{1000000, 1000, 10}, guest{200000, 200, 2};
  Counters cls[WANBOARD_TRAFFIC_CLASSES];
  // Passes the current totals of all streams with the time they cover. The capture is by
  // reference, so the starting values put into cls below and the later add calls are seen. The two
  // fix calls come last, once the new sample is in.
  const auto feed = [&](uint32_t ms) {
    wanboard_set_upstream_stat_sg(sg, ms, up.bytes, up.packets, up.third);
    for (unsigned t = 0; t < WANBOARD_TRAFFIC_CLASSES; ++t)
      wanboard_set_tclass_stat_sg(sg, t, ms, cls[t].bytes, cls[t].packets, cls[t].third);
    wanboard_set_downstream_stat_sg(sg, ms, down.bytes, down.packets, down.third);
    wanboard_set_mc_downstream_stat_sg(sg, ms, mc.bytes, mc.packets, mc.third);
    wanboard_set_guest_downstream_stat_sg(sg, ms, guest.bytes, guest.packets, guest.third);
    wanboard_fix_max_us_bps_sg(sg);
    wanboard_fix_max_ds_bps_sg(sg);
  };
  for (unsigned t = 0; t < WANBOARD_TRAFFIC_CLASSES; ++t) cls[t] = {100000 * (t + 1), 100 * (t + 1), t + 1};
  if (!stop_requested()) feed(interval);  // the first sample only sets the counters

  // With --seconds 5 five samples follow the opening one, with 0 none do, and a negative value
  // sets no limit.
  for (long long s = 0; !stop_requested() && (seconds < 0 || s < seconds); ++s) {
    sleep_ms(static_cast<long>(interval_ms));
    // A stop during the sleep may have cut the interval short, so it is not counted as a full one.
    if (stop_requested()) break;
    const uint64_t t = static_cast<uint64_t>(s);
    // Upstream repeats after 30 samples and downstream after 44, so the two drift against each
    // other. Upstream starts at 1665250, peaks at 4500000 for s = 10 and is lowest, 250000, at s =
    // 25.
    const uint64_t us = wave(kUpLine / 20, kUpLine * 9 / 10, t, 30, 5);
    const uint64_t ds = wave(kDownLine / 20, kDownLine * 9 / 10, t, 44, 14);
    // The classes share the upstream: class t gets a share of (t + 1) / 55.
    uint64_t sum = 0;
    for (unsigned k = 0; k < WANBOARD_TRAFFIC_CLASSES; ++k) {
      // The last class takes what is left, so the parts add up to us despite rounding: for us =
      // 1000 the first nine get 814 together and the last 186. 55 is the sum of 1 to 10 and fits
      // ten classes; another count needs another divisor.
      const uint64_t part = k + 1 < WANBOARD_TRAFFIC_CLASSES ? us * (k + 1) / 55 : us - sum;
      cls[k].add(part, interval);
      sum += part;
    }
    up.add(us, interval);
    down.add(ds, interval);
    mc.add(ds / 5, interval);
    guest.add(ds / 20, interval);
    feed(interval);
  }
  wanboard_exit();
  return kOk;
}

}  // namespace cli
