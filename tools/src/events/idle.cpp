// What an idle watcher looks at when it wakes without a change (events.h).
#include "events/events.h"
#include "fundus.h"
#include "wanboard.h"

namespace cli {
inline namespace events {

namespace {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Whether a remaining lifetime read elapsed seconds ago may be used up now.
bool may_be_used_up(uint32_t remaining, uint32_t elapsed) { return remaining != kInfinite && remaining <= elapsed; }

}  // namespace

bool may_have_changed(const Board &b) {
  if (b.changes == 0 || wanboard_get_change_count() != b.changes) return true;
  // A new stamp is a write; a writer that dies leaves its stamp behind.
  if (!b.image && (wanboard_is_running() != 0) != b.running) return true;
  // The uptime of the read was taken before it, so this counts at least
  // the seconds gone since: a prefix is looked at again rather than late.
  const uint32_t elapsed = get_uptime() - b.uptime;
  for (const Conn &c : b.conns) {
    const auto &d = c.v6.delegated;
    const bool used_up = d.lifetime1 == 0 && d.lifetime2 == 0;
    if (d.is_set && !used_up && may_be_used_up(d.lifetime1, elapsed) && may_be_used_up(d.lifetime2, elapsed))
      return true;
  }
  return false;
}

}  // namespace events
}  // namespace cli
