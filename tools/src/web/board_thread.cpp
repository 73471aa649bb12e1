// The board thread of wanboard serve: it follows the region file as it
// comes and goes, waits for the board to change and turns each change
// into events for the streams.
#include "fundus.h"
#include "wanboard.h"

#include <string>

#include "base/failure.h"
#include "base/system.h"
#include "events/events.h"
#include "region/loop.h"
#include "web/serve.h"
#include "web/server.h"

namespace cli {
inline namespace web {

// A snapshot of the attached region; false while there is none.
bool Server::snapshot(const ReadScope &scope, Board &b) {
  std::lock_guard<std::mutex> lock(board_mutex);
  if (!attached_) return false;
  b = read_board(scope);
  return true;
}

bool Server::current_key(AnswerKey &k) {
  std::lock_guard<std::mutex> lock(board_mutex);
  if (!attached_) return false;
  k.epoch = epoch_;
  k.changes = wanboard_get_change_count();
  k.uptime = get_uptime();
  k.time = now_seconds();
  return true;
}

// Waits for the region file (saying once that it is missing) and attaches
// it; prev is then the board the first events are compared with: an empty
// one for a region that came into being while waited for.  A file that
// cannot be attached (a wrong size, objects refused) is said once and
// tried again every second.  False when the server stops first.
bool Server::attach_region(Board &prev) {
  const auto wait = [this](int64_t deadline) {
    // Woken by the loop's signal when the server stops.
    const int64_t left = deadline - monotonic_ms();
    if (!stop_ && left > 0) sleep_ms(static_cast<long>(left));
  };
  while (!stop_) {
    if (!follower_.wait_ready(kIdleLookMs, wait) || stop_) return false;
    try {
      std::lock_guard<std::mutex> lock(board_mutex);
      follower_.attach();
      attached_ = true;
      ++epoch_;
    } catch (const Failure &f) {
      if (f.what() != attach_failure_) warn(f.what());
      attach_failure_ = f.what();
      wait(monotonic_ms() + kIdleLookMs);
      continue;
    }
    attach_failure_.clear();
    prev = follower_.waited() ? empty_board() : read_board_serialised(event_scope());
    return true;
  }
  return false;
}

// Looks whether the region file was replaced, and attaches the new one;
// true when it did.  A new file that cannot be attached leaves none
// attached (requests are then answered 503) until attach_region succeeds.
bool Server::follow_region() {
  std::lock_guard<std::mutex> lock(board_mutex);
  try {
    const bool renewed = follower_.follow();
    if (renewed) ++epoch_;
    return renewed;
  } catch (const Failure &f) {
    attached_ = false;  // the old one was let go before the new one was refused
    warn(f.what());
    attach_failure_ = f.what();
    return false;
  }
}

// The board thread: waits for the region, then turns each change into
// events in the ring and wakes the loop.  A region removed and made anew
// (a line daemon starting over) changes no count: it is looked for every
// second, whatever the board does, and the new one is compared with the
// last snapshot of the old.
void Server::board_loop() {
  Board prev;
  if (!attach_region(prev)) return;
  int64_t next_look = monotonic_ms() + kIdleLookMs;
  while (!stop_) {
    Board cur;
    const bool changed = wait_board_change(prev, cur, kIdleLookMs, stop_);
    if (stop_) break;
    bool renewed = false;
    if (monotonic_ms() >= next_look) {
      renewed = follow_region();
      next_look = monotonic_ms() + kIdleLookMs;
      bool attached;
      {
        std::lock_guard<std::mutex> lock(board_mutex);
        attached = attached_;
      }
      if (!attached) {
        // The new file could not be attached: waited for as at the start,
        // then compared with what the old one showed last.
        Board last = std::move(prev);
        if (!attach_region(prev)) break;
        prev = std::move(last);
        renewed = true;
      }
    }
    if (renewed) cur = read_board_serialised(event_scope());
    else if (!changed) continue;
    publish(board_events(prev, cur));
    prev = std::move(cur);
  }
}

Board read_board_serialised(const ReadScope &scope) {
  std::lock_guard<std::mutex> lock(board_mutex);
  return read_board(scope);
}

bool wait_board_change(const Board &since, Board &now, long timeout_ms, const std::atomic<bool> &stop) {
  const int64_t deadline = monotonic_ms() + timeout_ms;
  uint32_t seen = since.changes;
  // `stop` is set by the main thread once it has seen a stop signal, and
  // the thread's wake-up signal then ends the wait.
  while (!stop) {
    const int64_t left = deadline - monotonic_ms();
    const Wake w = left > 0 ? wait_change(seen, left) : Wake::kTimeout;
    if (w == Wake::kStop) return false;
    // Read after a change, and once at the deadline all the same (the
    // daemon's death changes no count; a platform may count no changes).
    if (w == Wake::kChanged || left <= 0) {
      now = read_board_serialised(event_scope());
      seen = now.changes;
      if (!board_events(since, now).empty()) return true;
      if (left <= 0) return false;
    }
  }
  return false;
}

}  // namespace web
}  // namespace cli
