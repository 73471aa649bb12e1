// Traffic rate histories of the lines and their maxima.  Every line has
// fourteen histories (upstream, ten traffic classes, downstream, multicast
// and guest downstream), each a ring of the last 20 samples that turns the
// writer's running counters into increases and per-second rates.
//
// next_index comes from shared memory: a value of 20 or more is taken
// modulo 20 wherever it picks a slot, and the next update stores a value
// in range again, so no value of it reaches outside the 20 samples.
#include <string.h>

#include "divide.h"
#include "frame.h"
#include "wanboard.h"

namespace wb {
namespace {

using history = wanboard_rate_history;
using sample = wanboard_rate_sample_be;

unsigned next_slot(const history &h) { return static_cast<uint32_t>(h.next_index) % kRateSamples; }

sample &newest(history &h) { return h.samples[(next_slot(h) + kRateSamples - 1) % kRateSamples]; }

uint64_t rate(uint64_t delta, uint64_t previous, uint32_t interval) {
  if (interval == 0 || previous == 0) return 0;
  return divide(delta * 1000u, interval);  // the product wraps at 64 bits before the division
}

// Largest bytes_rate among the 20 samples.
uint64_t largest_rate(const history &h) {
  uint64_t largest = 0;
  for (const sample &s : h.samples)
    if (s.bytes_rate > largest) largest = s.bytes_rate;
  return largest;
}

// One update of a history with the writer's running counters.  The byte
// counter going backwards (the counting source restarted) repeats the
// previous sample and re-bases the counters.
void update_rate_history(history &h, uint32_t interval, uint64_t bytes, uint64_t second, uint64_t third) {
  const unsigned slot = next_slot(h);
  sample &s = h.samples[slot];
  if (bytes >= h.last_bytes) {
    const uint64_t bytes_delta = bytes - h.last_bytes;
    const uint64_t second_delta = second - h.last_second;
    uint64_t bytes_rate = rate(bytes_delta, h.last_bytes, interval);
    if (bytes_rate > h.max_rate) {
      if (h.max_fixed != 0u) bytes_rate = h.max_rate;
      else h.max_rate = bytes_rate;
    }
    s.bytes_delta = bytes_delta;
    s.second_delta = second_delta;
    s.third_delta = third - h.last_third;
    s.bytes_rate = bytes_rate;
    s.second_rate = rate(second_delta, h.last_second, interval);
  } else {
    s = newest(h);
  }
  h.last_bytes = bytes;
  h.last_second = second;
  h.last_third = third;
  h.next_index = slot + 1 == static_cast<unsigned>(kRateSamples) ? 0u : slot + 1;
}

}  // namespace
}  // namespace wb

using namespace wb;

namespace {

// Which history of a line a call acts on: a member, or a traffic class (null
// for a class out of range).
struct pick {
  history wanboard_traffic::*member;
  uint32_t tclass;

  template <typename Traffic>
  auto *operator()(Traffic &t) const {
    return member != nullptr ? &(t.*member)
                             : (tclass < static_cast<uint32_t>(kTrafficClasses) ? &t.traffic_class[tclass] : nullptr);
  }
};

constexpr pick upstream{&wanboard_traffic::upstream, 0};
constexpr pick downstream{&wanboard_traffic::downstream, 0};
constexpr pick mc_downstream{&wanboard_traffic::mc_downstream, 0};
constexpr pick guest_downstream{&wanboard_traffic::guest_downstream, 0};
pick traffic_class(uint32_t tclass) { return {nullptr, tclass}; }

int update(int sg, pick which, uint32_t interval, uint64_t bytes, uint64_t second, uint64_t third) {
  return write_sg(sg, 0, [&](const sg_ref &s) {
    if (history *h = which(s.traffic)) update_rate_history(*h, interval, bytes, second, third);
  });
}

// Copies the newest min(count, 20) samples, newest first, out of the lock.
int read_newest(sg_number s, pick which, wanboard_rate_sample *buf, uint32_t count) {
  if (!s) return -1;
  if (which.member == nullptr && which.tclass >= static_cast<uint32_t>(kTrafficClasses)) return -1;
  if (buf == nullptr) return 1;
  const unsigned n = count < static_cast<uint32_t>(kRateSamples) ? count : static_cast<unsigned>(kRateSamples);
  wanboard_rate_sample copy[kRateSamples];
  const bool ok = read_sg(s, false, [&](const sg_view &v) {
    const history &h = *which(v.traffic);
    const unsigned next = next_slot(h);
    for (unsigned i = 0; i < n; ++i) {
      const sample &from = h.samples[(next + 2 * kRateSamples - 1 - i) % kRateSamples];
      copy[i] = {from.bytes_delta, from.second_delta, from.third_delta, from.bytes_rate, from.second_rate};
    }
    return true;
  });
  if (!ok) return -1;
  memcpy(buf, copy, n * sizeof copy[0]);
  return 0;
}

using u64_field = be64 history::*;

int set_max(int sg, bool up, uint64_t max) {
  return write_sg(sg, -1, [&](const sg_ref &s) {
    auto fix = [max](history &h) {
      h.max_rate = max;
      h.max_fixed = 1u;
    };
    if (up) {
      fix(s.traffic.upstream);
      for (history &h : s.traffic.traffic_class) fix(h);
    } else {
      fix(s.traffic.downstream);
      fix(s.traffic.mc_downstream);
      fix(s.traffic.guest_downstream);
    }
    return 0;
  });
}

int get_value(int sg, pick which, u64_field field, uint64_t *out) {
  const sg_number s = valid_sync_group(sg);
  if (!s) return -1;
  if (out == nullptr) return -2;
  uint64_t value = 0;
  if (!read_sg(s, false, [&](const sg_view &v) {
        value = which(v.traffic)->*field;
        return true;
      }))
    return -1;
  *out = value;
  return 0;
}

// Cuts the newest class rates, from class 9 down, until their sum fits the
// upstream maximum, and makes that sum the upstream's newest rate.
void fix_upstream(wanboard_traffic &t) {
  uint64_t sum = 0;
  for (history &h : t.traffic_class) sum += newest(h).bytes_rate;
  const uint64_t limit = t.upstream.max_rate;
  for (int j = kTrafficClasses - 1; j >= 0 && limit < sum; --j) {
    sample &s = newest(t.traffic_class[j]);
    const uint64_t excess = sum - limit;
    const uint64_t class_rate = s.bytes_rate;
    const uint64_t cut = excess < class_rate ? excess : class_rate;
    s.bytes_rate = class_rate - cut;
    sum -= cut;
  }
  newest(t.upstream).bytes_rate = sum;
  t.upstream.cur_max_rate = largest_rate(t.upstream);
}

// Cuts the newest guest and then multicast rate until together they fit the
// downstream's newest rate.
void fix_downstream(wanboard_traffic &t) {
  const uint64_t ds = newest(t.downstream).bytes_rate;
  sample &mc = newest(t.mc_downstream);
  sample &guest = newest(t.guest_downstream);
  uint64_t parts = mc.bytes_rate + guest.bytes_rate;
  sample *const order[] = {&guest, &mc};
  for (sample *part : order) {
    if (ds >= parts) break;
    const uint64_t excess = parts - ds;
    const uint64_t part_rate = part->bytes_rate;
    const uint64_t cut = excess < part_rate ? excess : part_rate;
    part->bytes_rate = part_rate - cut;
    parts -= cut;
  }
  t.downstream.cur_max_rate = largest_rate(t.downstream);
}

}  // namespace

// ---- updates ------------------------------------------------------------------------

int wanboard_set_upstream_stat_sg(int sg, uint32_t interval, uint64_t bytes, uint64_t second, uint64_t third) {
  return update(sg, upstream, interval, bytes, second, third);
}
int wanboard_set_tclass_stat_sg(int sg, uint32_t tclass, uint32_t interval, uint64_t bytes, uint64_t second,
                                uint64_t third) {
  return update(sg, traffic_class(tclass), interval, bytes, second, third);
}
int wanboard_set_downstream_stat_sg(int sg, uint32_t interval, uint64_t bytes, uint64_t second, uint64_t third) {
  return update(sg, downstream, interval, bytes, second, third);
}
int wanboard_set_mc_downstream_stat_sg(int sg, uint32_t interval, uint64_t bytes, uint64_t second, uint64_t third) {
  return update(sg, mc_downstream, interval, bytes, second, third);
}
int wanboard_set_guest_downstream_stat_sg(int sg, uint32_t interval, uint64_t bytes, uint64_t second, uint64_t third) {
  return update(sg, guest_downstream, interval, bytes, second, third);
}

int wanboard_init_tc_sg(int sg) {
  return write_sg(sg, -1, [](const sg_ref &s) {
    memset(&s.traffic, 0, sizeof s.traffic);
    return 0;
  });
}

int wanboard_init_tc(void) { return wanboard_init_tc_sg(wanboard_get_primary_syncgroup()); }

// ---- readers --------------------------------------------------------------------------

int wanboard_get_upstream_stat_cur_sg(int sg, wanboard_rate_sample *buf, uint32_t count) {
  return read_newest(valid_sync_group(sg), upstream, buf, count);
}
int wanboard_get_tclass_stat_cur_sg(int sg, uint32_t tclass, wanboard_rate_sample *buf, uint32_t count) {
  return read_newest(valid_sync_group(sg), traffic_class(tclass), buf, count);
}
int wanboard_get_downstream_stat_cur_sg(int sg, wanboard_rate_sample *buf, uint32_t count) {
  return read_newest(valid_sync_group(sg), downstream, buf, count);
}
int wanboard_get_mc_downstream_stat_cur_sg(int sg, wanboard_rate_sample *buf, uint32_t count) {
  return read_newest(valid_sync_group(sg), mc_downstream, buf, count);
}
int wanboard_get_guest_downstream_stat_cur_sg(int sg, wanboard_rate_sample *buf, uint32_t count) {
  return read_newest(valid_sync_group(sg), guest_downstream, buf, count);
}

// The newest upstream and downstream rates in bit/s, each read in a section
// of its own.
int wanboard_get_current_bandwidth_sg(int sg, uint64_t *us, uint64_t *ds) {
  const sg_number s = valid_sync_group(sg);
  if (!s || !attached()) return -1;
  wanboard_rate_sample newest_sample;
  if (us != nullptr) *us = read_newest(s, upstream, &newest_sample, 1) == 0 ? newest_sample.bytes_rate * 8u : 0u;
  if (ds != nullptr) *ds = read_newest(s, downstream, &newest_sample, 1) == 0 ? newest_sample.bytes_rate * 8u : 0u;
  return 0;
}

// ---- maxima -----------------------------------------------------------------------------

int wanboard_set_max_us_bps_sg(int sg, uint64_t max) { return set_max(sg, true, max); }
int wanboard_set_max_ds_bps_sg(int sg, uint64_t max) { return set_max(sg, false, max); }

int wanboard_get_max_us_bps_sg(int sg, uint64_t *out) { return get_value(sg, upstream, &history::max_rate, out); }
int wanboard_get_max_ds_bps_sg(int sg, uint64_t *out) { return get_value(sg, downstream, &history::max_rate, out); }
int wanboard_get_us_bps_curr_max_sg(int sg, uint64_t *out) {
  return get_value(sg, upstream, &history::cur_max_rate, out);
}
int wanboard_get_ds_bps_curr_max_sg(int sg, uint64_t *out) {
  return get_value(sg, downstream, &history::cur_max_rate, out);
}

int wanboard_fix_max_us_bps_sg(int sg) {
  return write_sg(sg, -1, [](const sg_ref &s) {
    fix_upstream(s.traffic);
    return 0;
  });
}

int wanboard_fix_max_ds_bps_sg(int sg) {
  return write_sg(sg, -1, [](const sg_ref &s) {
    fix_downstream(s.traffic);
    return 0;
  });
}
