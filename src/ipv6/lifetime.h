// Remaining lifetimes of IPv6 addresses, prefixes and servers.
#ifndef WANBOARD_LIFETIME_H
#define WANBOARD_LIFETIME_H

#include <stdint.h>

#include "layout.h"

namespace wb {

constexpr uint32_t kInfiniteLifetime = 0xFFFFFFFFu;

// What is left of lifetime at uptime now, for a value stamped at stamp
// (0 = never set).  Infinite stays infinite; once used up the result stays 0,
// whatever the wrap-around of the uptime.
constexpr uint32_t remaining_lifetime(uint32_t lifetime, uint32_t stamp, uint32_t now) {
  if (lifetime == kInfiniteLifetime) return kInfiniteLifetime;
  if (stamp == 0) return 0;
  const uint32_t elapsed = now - stamp;
  return lifetime > elapsed ? lifetime - elapsed : 0;
}

// The stamp and the two lifetimes of a copied sub-record, as stored, into
// the non-NULL outputs.
inline void stamped_out(const wanboard_ipv6_addrinfo &a, uint32_t *stamp, uint32_t *lifetime1, uint32_t *lifetime2) {
  if (stamp != nullptr) *stamp = a.uptime;
  if (lifetime1 != nullptr) *lifetime1 = a.lifetime1;
  if (lifetime2 != nullptr) *lifetime2 = a.lifetime2;
}

}  // namespace wb

#endif
