// Writer latency: every call of the setter timed on its own, on an idle
// board and with reader processes polling a getter as fast as they can.
#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

#include "board.h"

namespace bench {
namespace {

constexpr size_t kSamples = 20000;
// Writes are spaced like a busy line daemon's, not fired back to back: a
// setter should meet readers that are polling, not readers still queued
// behind the previous write.  The spacing is a busy wait, so the core stays
// awake on the idle board too.
constexpr uint64_t kSpacingNs = 5000;
// Collection stops early when a lock starves the writer this long.
constexpr uint64_t kBudgetNs = 8000000000ull;

void BM_WriterLatency(benchmark::State &state) {
  const int readers = static_cast<int>(state.range(0));
  const int flip[2] = {WANBOARD_CONNSTATUS_DISCONNECTED, WANBOARD_CONNSTATUS_CONNECTED};
  std::vector<uint64_t> ns;
  ns.reserve(kSamples);
  for (auto _ : state) {
    // The readers' own deadline lies past the budget, so a starved setter
    // completes at the latest when they give up.
    reader_crew crew(readers, 2.0 * static_cast<double>(kBudgetNs) * 1e-9);
    if (!crew.ok() || !crew.start()) {
      state.SkipWithError("reader processes did not start");
      break;
    }
    // Let every reader reach its polling loop before the first write.
    const uint64_t settle = now_ns() + 20000000;
    while (now_ns() < settle) {
    }
    const uint64_t begin = now_ns();
    unsigned i = 0;
    while (ns.size() < kSamples && now_ns() - begin < kBudgetNs) {
      const uint64_t t0 = now_ns();
      benchmark::DoNotOptimize(wanboard_set_connstatus(kWriteConn, flip[++i & 1]));
      const uint64_t t1 = now_ns();
      ns.push_back(t1 - t0);
      while (now_ns() - t1 < kSpacingNs) {
      }
    }
    const uint64_t end = now_ns();
    if (!crew.stop(nullptr)) {
      state.SkipWithError("a reader process failed");
      break;
    }
    state.SetIterationTime(static_cast<double>(end - begin) * 1e-9);
  }
  if (ns.empty()) return;
  std::sort(ns.begin(), ns.end());
  const size_t n = ns.size();
  auto rank = [&](double q) {
    return static_cast<double>(ns[std::min(n - 1, static_cast<size_t>(q * static_cast<double>(n)))]);
  };
  state.counters["median_ns"] = rank(0.5);
  state.counters["p99_ns"] = rank(0.99);
  state.counters["max_ns"] = static_cast<double>(ns.back());
  state.counters["samples"] = static_cast<double>(n);
  state.counters["readers"] = readers;
}
BENCHMARK(BM_WriterLatency)->ArgName("readers")->Arg(0)->Arg(8)->Iterations(1)->Repetitions(1)->UseManualTime();

}  // namespace
}  // namespace bench
