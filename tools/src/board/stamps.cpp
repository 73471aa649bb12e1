/*
 * Works out times from the board's uptime stamps and gathers the few values the leading line
 * needs. The newest stamp is found by bringing uptimes and calendar times to one scale, with the
 * boot time as the offset between them. That stamp can then serve as the "now" against which
 * stored lifetimes are counted down, so a saved board is not measured against the running
 * machine's clock. The values come through the library's getters, except in the lifetime
 * functions, which work on stored values alone.
 */
#include "board/stamps.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "board/board.h"
#include "wanboard.h"

namespace cli {
inline namespace board {

// A connect time of 1700000600 with a stamp of 600 gives a boot time of 1700000000.
uint32_t boot_time() { return wanboard_get_connecttime(0) - wanboard_get_connect_uptime(0); }

uint32_t newest_stamp(const std::array<bool, WANBOARD_CONNECTIONS> &blank) {
  const uint32_t boot = boot_time();
  // A calendar time the library derived from a stamp, back to the stamp;
  // the boot time itself stands for a stamp that was never made.
  const auto stamp_of = [boot](uint32_t calendar) { return calendar - boot; };
  uint32_t newest = 0;
  bool blank_read = false;
  for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) {
    // Only the first blank connection is read; later ones would repeat the same stamps at the cost
    // of all the getter calls below.
    if (blank[static_cast<size_t>(n)]) {
      if (blank_read) continue;
      blank_read = true;
    }
    const uint32_t stamps[] = {wanboard_get_connect_uptime(n),
                               wanboard_get_ipv6_connect_uptime(n),
                               stamp_of(wanboard_get_connectstarttime(n)),
                               stamp_of(wanboard_get_ipv6_connectstarttime(n)),
                               stamp_of(static_cast<uint32_t>(wanboard_get_errortime(n))),
                               wanboard_get_redial_report_uptime(n)};
    // A stamp never made comes out as 0 here and cannot raise the maximum.
    for (uint32_t s : stamps) newest = std::max(newest, s);
    uint32_t stamp = 0;
    // stamp counts only when the getter returns 0, here and in the calls below.
    if (wanboard_get_ipv6_addrinfo_stamped(n, &stamp, nullptr, nullptr) == 0) newest = std::max(newest, stamp);
    if (wanboard_get_deligated_prefix_stamped(n, &stamp, nullptr, nullptr) == 0) newest = std::max(newest, stamp);
    for (unsigned i = 0; i < WANBOARD_IPV6_DNSSERVERS; ++i)
      if (wanboard_get_ipv6_dnsserver_stamped(n, i, &stamp, nullptr) == 0) newest = std::max(newest, stamp);
  }
  return newest;
}

uint32_t remaining_at(uint32_t lifetime, uint32_t stamp, uint32_t at) {
  // Tested before the stamp, so an infinite lifetime stays infinite even when its stamp is 0.
  if (lifetime == 0xFFFFFFFFu) return lifetime;
  if (stamp == 0) return 0;
  // Without this the unsigned subtraction below would wrap to a huge elapsed time and the lifetime
  // would read as used up.
  if (stamp > at) return lifetime;
  const uint32_t elapsed = at - stamp;
  // A lifetime of 3600 stored at 1000 has 3000 left at 1600, and 0 from 4600 on.
  return lifetime > elapsed ? lifetime - elapsed : 0;
}

// Reckons from the stored values and overwrites only the results, so it can be repeated with
// another at.
void lifetimes_as_of(Ipv6 &v, uint32_t at) {
  v.lifetime1 = remaining_at(v.addr_stored.lifetime1, v.addr_stored.stamp, at);
  v.lifetime2 = remaining_at(v.addr_stored.lifetime2, v.addr_stored.stamp, at);
  auto &d = v.delegated;
  d.lifetime1 = remaining_at(d.stored.lifetime1, d.stored.stamp, at);
  d.lifetime2 = remaining_at(d.stored.lifetime2, d.stored.stamp, at);
  for (Ipv6DnsServer &s : v.dns) s.lifetime = remaining_at(s.stored.lifetime1, s.stored.stamp, at);
}

namespace {

// The text of a getter that hands out at most 127 characters.
std::string text(int (*get)(int, char *, unsigned), int n) {
  // The zeroed buffer makes the text empty when the getter writes nothing; its return value is not
  // looked at.
  char buf[128] = {};
  get(n, buf, sizeof buf);
  return std::string(buf, strnlen(buf, sizeof buf));
}

ErrorReport error_of(void (*status)(int, int32_t *, int16_t *, int32_t *), int (*get)(int, char *, unsigned), int n) {
  ErrorReport e;
  // The zeros stand if the status getter leaves an output unwritten, as it returns no result to
  // check.
  int32_t code = 0, extra = 0;
  int16_t detail = 0;
  status(n, &code, &detail, &extra);
  e.code = code, e.detail = detail, e.extra = extra;
  e.text = text(get, n);
  return e;
}

}  // namespace

Lead read_lead(int conn) {
  Lead l;
  l.conn = conn;
  // A number out of range gives a Lead with only conn set, and no getter is called with it.
  if (conn < 0 || conn >= WANBOARD_CONNECTIONS) return l;
  l.name = text(wanboard_get_name, conn);
  l.v4.status = wanboard_get_connstatus(conn);
  l.v4.connect_uptime = wanboard_get_connect_uptime(conn);
  l.v4.connect_time = wanboard_get_connecttime(conn);
  l.v6.status = wanboard_get_ipv6_connstatus(conn);
  l.v6.connect_uptime = wanboard_get_ipv6_connect_uptime(conn);
  l.v6.connect_time = wanboard_get_ipv6_connecttime(conn);
  l.error = error_of(wanboard_get_errorstatus, wanboard_get_errorstring, conn);
  l.v6_error = error_of(wanboard_get_ipv6_errorstatus, wanboard_get_ipv6_errorstring, conn);
  l.always_online = wanboard_get_stay_always_online(conn) != 0;
  wanboard_get_redialinfo(conn, &l.redial_first, &l.redial_second);
  // A name alone is enough to count as in use, even with both sides at status 0.
  l.in_use = !l.name.empty() || l.v4.status != 0 || l.v6.status != 0;
  return l;
}

}  // namespace board
}  // namespace cli
