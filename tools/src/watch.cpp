// wanboard watch: one timestamped line per connection event.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <iostream>

#include "cli.h"
#include "format.h"
#include "loop.h"

namespace cli {

namespace {

// Polls the board and prints the differences between rounds. cmd_watch() first records a baseline
// per connection in Seen, then sleeps, queries each connection again and compares. The sequence
// numbers and connect counts in Seen are handed back to the library by pointer at each query,
// while the stored addresses are compared here. Lines get their time from stamp() and their
// subject from who().
struct Seen {
  uint32_t seq4 = 0, seq6 = 0;
  int cnt4 = 0, cnt6 = 0;
  int status4 = 0, status6 = 0;
  uint32_t addr4 = 0;
  std::array<uint8_t, 16> addr6{};
};

// Drops the last character of utc_time()'s text to put the milliseconds before a closing Z;
// 45678901 ns gives ".045".
std::string stamp() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  char ms[16];
  snprintf(ms, sizeof ms, ".%03ld", ts.tv_nsec / 1000000L);
  std::string t = utc_time(ts.tv_sec);
  return t.substr(0, t.size() - 1) + ms + "Z";
}

// A failed lookup or an empty name leaves just the number. strnlen() bounds the copy even if the
// name fills the buffer without a terminator.
std::string who(int n) {
  char buf[128] = "";
  std::string name;
  if (wanboard_get_name(n, buf, sizeof buf) == 0) name = std::string(buf, strnlen(buf, sizeof buf));
  return "connection " + std::to_string(n) + (name.empty() ? "" : " (" + printable(name) + ")");
}

}  // namespace

int cmd_watch(const Region &opt, const std::vector<std::string> &args) {
  // A count of -1 means no limit; the option accepts only 1 and up, so it cannot collide.
  long long count = -1, poll_ms = 200;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << "usage: wanboard [--region DIR] watch [--count N]\n"
                   "Prints one line per event of every connection (IPv4 or IPv6 up, down,\n"
                   "address changed, reconnected), with the UTC time, until interrupted;\n"
                   "--count N stops after N events.\n";
      return kOk;
    } else if (a == "--count" || a == "--poll-ms") {
      if (i + 1 >= args.size()) usage_error(a + " needs a number");
      long long v;
      // The increment steps onto the value, so args[i] in the error text is the value while a is
      // still the option.
      if (!parse_int(args[++i], a == "--count" ? 1 : 1, a == "--count" ? 1000000000LL : 60000, v))
        usage_error("bad " + a + " '" + printable(args[i]) + "': give a whole number from 1" +
                    (a == "--count" ? "" : " to 60000"));
      (a == "--count" ? count : poll_ms) = v;
    } else {
      usage_error("watch takes only --count N, got '" + printable(a) + "'");
    }
  }
  // Attached only after the options are parsed, so --help and usage errors need no region.
  const Region r = locate_region(opt.dir);
  attach_reader(r);
  catch_stop_signals();

  // The first round takes the board as it is; only changes after it are events.
  Seen seen[WANBOARD_CONNECTIONS];
  for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) {
    Seen &s = seen[n];
    wanboard_connstatus_changed(n, &s.seq4, &s.status4, &s.addr4);
    wanboard_ipv6_connstatus_changed(n, &s.seq6, &s.status6, s.addr6.data());
    wanboard_is_reconnected(n, &s.cnt4, nullptr, nullptr);
    wanboard_ipv6_is_reconnected(n, &s.cnt6, nullptr, nullptr);
  }

  long long events = 0;
  // std::endl flushes each line, so a reader on a pipe sees it at once. The events counter ends
  // both loops below.
  const auto event = [&](const std::string &text) {
    std::cout << stamp() << " " << text << std::endl;
    ++events;
  };
  while (!stop_requested() && (count < 0 || events < count)) {
    sleep_ms(static_cast<long>(poll_ms));
    for (int n = 0; n < WANBOARD_CONNECTIONS && (count < 0 || events < count); ++n) {
      Seen &s = seen[n];
      int status = 0;
      uint32_t addr = 0;
      const bool changed4 = wanboard_connstatus_changed(n, &s.seq4, &status, &addr) == 1;
      // Asked even when changed4 is set, so that a reconnect arriving with a status change is not
      // left to print as a second event next round.
      const bool re4 = wanboard_is_reconnected(n, &s.cnt4, nullptr, nullptr) == 1;
      if (changed4) {
        event(who(n) + ": IPv4 " + (status == WANBOARD_CONNSTATUS_CONNECTED ? "up, address " + ipv4(addr)
                                                                           : std::string("down, ") + lnkd_connstatus2str(status)));
      } else if (re4) {
        event(who(n) + ": IPv4 reconnected, connect " + std::to_string(s.cnt4) + ", address " + ipv4(addr));
      } else if (status == WANBOARD_CONNSTATUS_CONNECTED && addr != s.addr4) {
        event(who(n) + ": IPv4 address changed from " + ipv4(s.addr4) + " to " + ipv4(addr));
      }
      // Stored only after the comparison above, which needs the previous round's address.
      s.status4 = status;
      s.addr4 = addr;

      std::array<uint8_t, 16> a6{};
      const bool changed6 = wanboard_ipv6_connstatus_changed(n, &s.seq6, &status, a6.data()) == 1;
      const bool re6 = wanboard_ipv6_is_reconnected(n, &s.cnt6, nullptr, nullptr) == 1;
      // The IPv4 event may have used up the limit: with --count 1 and both families changed, only
      // the IPv4 line is printed.
      if (count >= 0 && events >= count) break;
      if (changed6) {
        event(who(n) + ": IPv6 " + (status == WANBOARD_CONNSTATUS_CONNECTED ? "up, address " + ipv6(a6.data())
                                                                           : std::string("down, ") + lnkd_connstatus2str(status)));
      } else if (re6) {
        event(who(n) + ": IPv6 reconnected, connect " + std::to_string(s.cnt6) + ", address " + ipv6(a6.data()));
      } else if (status == WANBOARD_CONNSTATUS_CONNECTED && a6 != s.addr6) {
        event(who(n) + ": IPv6 address changed from " + ipv6(s.addr6.data()) + " to " + ipv6(a6.data()));
      }
      s.status6 = status;
      s.addr6 = a6;
    }
  }
  wanboard_exit();
  return kOk;
}

}  // namespace cli
