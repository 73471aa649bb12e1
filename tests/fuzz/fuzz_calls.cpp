// libFuzzer target: a sequence of library calls chosen and parameterised by
// the input.  Built twice:
//  - HOSTILE_REGION=1: the region starts as bytes taken from the input and is
//    overwritten between calls, as another attached process may do;
//  - HOSTILE_REGION=0: the region starts zeroed and only the calls change it.
// Every buffer handed to the library is its own heap block of exactly the
// size the function's contract asks for, so AddressSanitizer reports any
// access past it; the region (the fake platform's, fake_platform.h) has
// inaccessible pages around it and read-only pages under the reader lock.
#include <fuzzer/FuzzedDataProvider.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "layout.h"
#include "wanboard.h"

namespace {

class Input {
 public:
  explicit Input(FuzzedDataProvider &fdp) : fdp_(fdp) {}
  ~Input() { release(); }

  // A connection, selector or sync-group number: mostly near the valid
  // range, sometimes anything.
  int number() {
    switch (fdp_.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: return fdp_.ConsumeIntegral<int>();
      case 1: return fdp_.PickValueInArray({INT32_MIN, INT32_MAX, -11, 16, 9});
      default: return fdp_.ConsumeIntegralInRange<int>(-12, 17);
    }
  }
  template <typename T>
  T scalar() {
    return fdp_.ConsumeIntegral<T>();
  }
  // A size or count: small mostly, at times negative where the type allows.
  template <typename T>
  T size() {
    return static_cast<T>(fdp_.ConsumeIntegralInRange<int>(T(-1) < T(0) ? -4 : 0, 700));
  }
  // Bytes for a buffer of the given size: at least one, as the formatted
  // getters write their terminator first.
  static size_t room(long long n) { return n < 1 ? 1 : static_cast<size_t>(n); }

  template <typename T>
  T *buffer(size_t count) {
    const size_t bytes = count * sizeof(T);
    void *p = malloc(bytes ? bytes : 1);
    std::vector<uint8_t> fill = fdp_.ConsumeBytes<uint8_t>(bytes);
    memset(p, 0xA5, bytes);
    if (!fill.empty()) memcpy(p, fill.data(), fill.size());
    blocks_.push_back(p);
    return static_cast<T *>(p);
  }
  template <typename T>
  T *output(bool nullable) {
    if (nullable && fdp_.ConsumeIntegralInRange<int>(0, 7) == 0) return nullptr;
    return buffer<T>(1);
  }
  // A text of its own block, exactly as long as the string.
  const char *text() {
    std::string s = fdp_.ConsumeRandomLengthString(300);
    char *p = static_cast<char *>(malloc(s.size() + 1));
    memcpy(p, s.c_str(), s.size() + 1);
    blocks_.push_back(p);
    return p;
  }
  template <typename F>
  F callback(F f) {
    stop_after_ = fdp_.ConsumeIntegralInRange<int>(-1, 200);
    return fdp_.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : f;
  }
  // A callback's result: negative (stops the walk) once its budget is used.
  int visit() { return stop_after_-- == 0 ? -1 : 0; }

  void result(long long r) { sink_ ^= static_cast<uint64_t>(r); }
  void looked_at_text(const char *s) {
    if (s != nullptr) sink_ += strlen(s);
  }
  void release() {
    for (void *p : blocks_) free(p);
    blocks_.clear();
  }
  FuzzedDataProvider &fdp() { return fdp_; }

 private:
  FuzzedDataProvider &fdp_;
  std::vector<void *> blocks_;
  int stop_after_ = -1;
  volatile uint64_t sink_ = 0;
};

struct Call {
  const char *name;
  void (*run)(Input &);
};

// The walk callbacks read what they are given, all of it.
int on_route(int, int, int32_t, int32_t, int32_t, int32_t, void *user) { return static_cast<Input *>(user)->visit(); }
int on_mc(int, int32_t, int32_t, void *user) { return static_cast<Input *>(user)->visit(); }
int on_nqos(const char *name1, const char *name2, int, int, int, int, void *user) {
  Input &in = *static_cast<Input *>(user);
  in.looked_at_text(name1);
  in.looked_at_text(name2);
  return in.visit();
}

#include "calls.inc"

constexpr size_t kCallCount = sizeof kCalls / sizeof kCalls[0];

// Overwrites a stretch of the region with input bytes.
void scribble(FuzzedDataProvider &fdp) {
  uint8_t *r = fake::get().region;
  const size_t at = fdp.ConsumeIntegralInRange<size_t>(0, WANBOARD_REGION_SIZE - 1);
  const size_t n = fdp.ConsumeIntegralInRange<size_t>(1, 64);
  std::vector<uint8_t> bytes = fdp.ConsumeBytes<uint8_t>(n);
  for (size_t i = 0; i < bytes.size() && at + i < WANBOARD_REGION_SIZE; ++i) r[at + i] = bytes[i];
}

void fill_region(FuzzedDataProvider &fdp) {
  uint8_t *r = fake::get().region;
  switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: memset(r, 0, WANBOARD_REGION_SIZE); break;
    case 1: memset(r, 0xFF, WANBOARD_REGION_SIZE); break;
    case 2: memset(r, 0x80, WANBOARD_REGION_SIZE); break;
    default: {
      // Noise from a seed: every field garbage at once.
      uint64_t x = fdp.ConsumeIntegral<uint64_t>() | 1;
      for (size_t i = 0; i < WANBOARD_REGION_SIZE; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        r[i] = static_cast<uint8_t>(x);
      }
    }
  }
  for (int patches = fdp.ConsumeIntegralInRange<int>(0, 16); patches > 0; --patches) scribble(fdp);
}

// Reserved bytes of the region: no call may write them, so on a region that
// only the calls change they stay zero.
struct reserved_range {
  size_t offset, size;
};

// The gap at gap_offset of each of count records of type Record from base.
template <typename Record>
void add_each(std::vector<reserved_range> &out, size_t base, int count, size_t gap_offset, size_t gap_size) {
  for (int i = 0; i < count; ++i)
    out.push_back({base + sizeof(Record) * static_cast<size_t>(i) + gap_offset, gap_size});
}

const std::vector<reserved_range> &reserved_ranges() {
  using namespace wb;
  static const std::vector<reserved_range> ranges = [] {
    std::vector<reserved_range> r;
    r.push_back({offsetof(wanboard_region, header) + offsetof(wanboard_header, reserved_308), 4});
    r.push_back({offsetof(wanboard_region, tail) + offsetof(wanboard_tail, reserved_277740), 4});
    const size_t sg = offsetof(wanboard_region, syncgroups);
    add_each<wanboard_syncgroup>(r, sg, kSyncGroups, offsetof(wanboard_syncgroup, reserved_252), 4);
    add_each<wanboard_syncgroup>(r, sg, kSyncGroups, offsetof(wanboard_syncgroup, reserved_276), 4);
    add_each<wanboard_syncgroup>(r, sg, kSyncGroups, offsetof(wanboard_syncgroup, reserved_347), 1);
    add_each<wanboard_syncgroup>(r, sg, kSyncGroups, offsetof(wanboard_syncgroup, reserved_636), 4);
    const size_t conns = offsetof(wanboard_region, conns);
    add_each<wanboard_conn>(r, conns, kConnections, offsetof(wanboard_conn, reserved_41), 3);
    add_each<wanboard_conn>(r, conns, kConnections,
                            offsetof(wanboard_conn, errorstatus) + offsetof(wanboard_errorstatus, reserved_detail), 2);
    add_each<wanboard_conn>(r, conns, kConnections, offsetof(wanboard_conn, reserved_6001), 3);
    const size_t v6 = offsetof(wanboard_region, ipv6conns);
    add_each<wanboard_ipv6conn>(
        r, v6, kConnections,
        offsetof(wanboard_ipv6conn, ipv6_errorstatus) + offsetof(wanboard_errorstatus, reserved_detail), 2);
    add_each<wanboard_ipv6conn>(r, v6, kConnections, offsetof(wanboard_ipv6conn, reserved_807), 1);
    // The 16 bytes after the raw counters of every rate history.
    for (int g = 0; g < kSyncGroups; ++g)
      for (int h = 0; h < 14; ++h)
        r.push_back({offsetof(wanboard_region, traffic) + sizeof(wanboard_traffic) * static_cast<size_t>(g) +
                         sizeof(wanboard_rate_history) * static_cast<size_t>(h) +
                         offsetof(wanboard_rate_history, reserved_824),
                     16});
    return r;
  }();
  return ranges;
}

void check_reserved(const char *after) {
  const uint8_t *region = fake::get().region;
  for (const reserved_range &g : reserved_ranges())
    for (size_t i = 0; i < g.size; ++i)
      if (region[g.offset + i] != 0) {
        fprintf(stderr, "reserved byte %zu written by %s\n", g.offset + i, after);
        abort();
      }
}

// Which processes run, for the fake's pidrunning: the odd ones.
int odd_pids_run(pid_t pid) { return pid > 0 && pid % 2; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  fake::platform &p = fake::reset();
  p.abort_on_fault = true;
  p.pid_runs = odd_pids_run;
  if (HOSTILE_REGION) fill_region(fdp);
  p.uptime = fdp.ConsumeIntegral<uint32_t>();
  wanboard_init();
  for (int steps = 0; steps < 64 && fdp.remaining_bytes() > 0; ++steps) {
    const size_t pick = fdp.ConsumeIntegralInRange<size_t>(0, kCallCount + (HOSTILE_REGION ? 8 : 0));
    if (pick >= kCallCount) {
      if (HOSTILE_REGION) scribble(fdp);
      continue;
    }
    Input in(fdp);
    kCalls[pick].run(in);
    fake::check_no_section_open(kCalls[pick].name);
    if (!HOSTILE_REGION) check_reserved(kCalls[pick].name);
  }
  wanboard_exit();
  return 0;
}
