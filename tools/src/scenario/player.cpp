// The player: plays a scenario file as the board's writer, through the
// public setters only.  Time runs on the scenario's clock; --speed scales
// how fast it passes, --loop starts over at the end.  Traffic is fed as
// running counters at the traffic action's interval, so the library
// computes the rate histories and maxima as it does on a device.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "base/failure.h"
#include "region/region.h"
#include "base/diagnostics.h"
#include "base/options.h"
#include "base/format.h"
#include "region/loop.h"
#include "scenario/scenario.h"

namespace cli {
inline namespace scenario {

namespace {

// Running counters of one stream: bytes, and the second and third counters
// derived from them (packets of 1000 bytes, units of 100000 bytes).  They
// start where a line that has run a while would be, so that the first
// sample after the priming one has a rate.
struct Counter {
  uint64_t bytes = 1000000, rest = 0;  // rest: byte-milliseconds not yet a whole byte
  void add(uint64_t rate, uint32_t interval_ms) {
    const uint64_t scaled = rate * interval_ms + rest;
    bytes += scaled / 1000;
    rest = scaled % 1000;
  }
};

constexpr int64_t kMaxIntervalMs = 3600000;

struct Feed {
  bool active = false;
  Traffic t;
  int64_t started_ms = 0, next_ms = 0;
};

}  // namespace

struct Player {
  int64_t now_ms = 0;  // scenario time of the current iteration
  Feed feeds[WANBOARD_SYNC_GROUPS];
  Counter counters[WANBOARD_SYNC_GROUPS][kStreams];
  int64_t last_feed_ms[WANBOARD_SYNC_GROUPS];  // -1: not fed in this iteration

  Player() { reset_iteration(); }
  void reset_iteration() {
    for (int line = 0; line < WANBOARD_SYNC_GROUPS; ++line) {
      feeds[line].active = false;
      last_feed_ms[line] = -1;
    }
  }

  // One sample of every stream of line line at now_ms.
  void feed(int line) {
    const Traffic &t = feeds[line].t;
    int64_t since = last_feed_ms[line] < 0 ? t.interval_ms : now_ms - last_feed_ms[line];
    if (since <= 0) return;  // fed at this moment already
    // A feed started again long after the line's last sample counts at most
    // an hour, which keeps rate x interval (and the library's increase x
    // 1000) inside 64 bits for every rate a scenario may give.
    if (since > kMaxIntervalMs) since = kMaxIntervalMs;
    const auto interval = static_cast<uint32_t>(since);
    last_feed_ms[line] = now_ms;
    const int64_t elapsed = now_ms - feeds[line].started_ms;
    uint64_t rates[kStreams];
    for (int s = 0; s < kStreams; ++s) rates[s] = t.rate[s].at(elapsed);
    if (t.shares) {
      // Each class takes its share of the upstream; the last class with a
      // share takes what rounding leaves, so the classes add up to it.
      uint32_t total = 0;
      int last = 0;
      for (int k = 0; k < WANBOARD_TRAFFIC_CLASSES; ++k) {
        total += t.share[k];
        if (t.share[k]) last = k;
      }
      uint64_t sum = 0;
      for (int k = 0; k < WANBOARD_TRAFFIC_CLASSES; ++k) {
        const uint64_t part = k == last ? rates[kUpstream] - sum : rates[kUpstream] * t.share[k] / total;
        rates[kFirstClass + k] = part;
        sum += part;
      }
    }
    for (int s = 0; s < kStreams; ++s) counters[line][s].add(rates[s], interval);
    const auto put = [&](int s, int (*set)(int, uint32_t, uint64_t, uint64_t, uint64_t)) {
      const uint64_t b = counters[line][s].bytes;
      set(line, interval, b, b / 1000, b / 100000);
    };
    put(kUpstream, wanboard_set_upstream_stat_sg);
    for (unsigned k = 0; k < WANBOARD_TRAFFIC_CLASSES; ++k) {
      const uint64_t b = counters[line][kFirstClass + k].bytes;
      wanboard_set_tclass_stat_sg(line, k, interval, b, b / 1000, b / 100000);
    }
    put(kDownstream, wanboard_set_downstream_stat_sg);
    put(kMcDownstream, wanboard_set_mc_downstream_stat_sg);
    put(kGuestDownstream, wanboard_set_guest_downstream_stat_sg);
    if (t.fix_max) {
      wanboard_fix_max_us_bps_sg(line);
      wanboard_fix_max_ds_bps_sg(line);
    }
  }
};

void player_traffic(Player &p, const Traffic &t) {
  Feed &f = p.feeds[t.line];
  if (t.stop) {
    f.active = false;
    return;
  }
  f.active = true;
  f.t = t;
  f.started_ms = p.now_ms;
  p.feed(t.line);
  f.next_ms = p.now_ms + t.interval_ms;
}

void player_writer(Player &, bool running) {
  if (running) {
    wanboard_set_my_pid();
  } else {
    // A writer that stops cleanly clears its stamp; stay attached for the
    // rest of the story.
    wanboard_exit();
    wanboard_init();
  }
}

int play_plan(const Region &opt, const Plan &plan, const PlayOptions &o, const std::string &who) {
  // A region (and its directory) that does not exist yet is created: this
  // is the writer.
  const Region r = locate_region(opt.dir, true);
  attach_writer(r);
  if (wanboard_is_image()) {
    wanboard_exit();
    failure(printable(r.path) +
            " is a saved image (a file this process may not write, or mode a-w): a writer "
            "cannot write it; use --region DIR for a region of its own");
  }
  if (wanboard_is_running() && wanboard_get_writer_pid() != static_cast<int32_t>(getpid())) {
    const int32_t pid = wanboard_get_writer_pid();
    wanboard_exit();
    failure("a line daemon (pid " + std::to_string(pid) + ") is writing " + printable(r.path) +
            ": stop it, or use --region DIR for a region of its own");
  }
  catch_stop_signals();
  wanboard_set_my_pid();
  if (!who.empty()) std::cout << who << ": line daemon pid " << getpid() << " on " << printable(r.path) << std::endl;

  Player p;
  const int64_t start = monotonic_ms();
  // Waits until scenario time t of iteration k; false when stopped.
  const auto wait_for = [&](int64_t k, int64_t t) {
    const double at = static_cast<double>(k * (plan.end_ms > 0 ? plan.end_ms : 0) + t) / o.speed;
    for (;;) {
      const int64_t left = start + static_cast<int64_t>(at) - monotonic_ms();
      if (left <= 0) return !stop_requested();
      if (!sleep_ms(static_cast<long>(left > 1000 ? 1000 : left))) return false;
    }
  };
  for (int64_t k = 0;; ++k) {
    p.reset_iteration();
    size_t i = 0;
    bool stopped = false;
    for (;;) {
      int64_t next = INT64_MAX;
      if (i < plan.steps.size()) next = plan.steps[i].time_ms;
      for (const Feed &f : p.feeds)
        if (f.active && f.next_ms < next) next = f.next_ms;
      if (next == INT64_MAX || (plan.end_ms >= 0 && next > plan.end_ms)) break;
      if (!wait_for(k, next)) {
        stopped = true;
        break;
      }
      p.now_ms = next;
      for (; i < plan.steps.size() && plan.steps[i].time_ms <= p.now_ms; ++i)
        for (const Call &c : plan.steps[i].calls) c(p);
      for (int line = 0; line < WANBOARD_SYNC_GROUPS; ++line) {
        Feed &f = p.feeds[line];
        if (f.active && f.next_ms <= p.now_ms) {
          p.feed(line);
          f.next_ms = p.now_ms + f.t.interval_ms;
        }
      }
    }
    if (stopped || plan.end_ms < 0 || !wait_for(k, plan.end_ms) || !o.loop) break;
  }
  wanboard_exit();
  return kOk;
}

}  // namespace scenario
}  // namespace cli
