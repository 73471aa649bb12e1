// Reader throughput: many readers calling a value getter at once, as
// threads of one process and as separate processes.
#include <benchmark/benchmark.h>

#include "board.h"

namespace bench {
namespace {

void BM_ReaderThreads(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(wanboard_get_connstatus(kReadConn));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ReaderThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// Each child polls for a fixed wall time; the window is the manual time, so
// items_per_second is the calls of all children per second.
constexpr double kWindowSeconds = 0.4;

void BM_ReaderProcesses(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  uint64_t total = 0;
  for (auto _ : state) {
    reader_crew crew(n, 10 * kWindowSeconds);
    if (!crew.ok() || !crew.start()) {
      state.SkipWithError("reader processes did not start");
      break;
    }
    const uint64_t t0 = now_ns();
    const struct timespec window = {0, static_cast<long>(kWindowSeconds * 1e9)};
    nanosleep(&window, nullptr);
    const uint64_t t1 = now_ns();
    uint64_t calls = 0;
    if (!crew.stop(&calls)) {
      state.SkipWithError("a reader process failed");
      break;
    }
    total += calls;
    state.SetIterationTime(static_cast<double>(t1 - t0) * 1e-9);
  }
  state.SetItemsProcessed(static_cast<int64_t>(total));
  state.counters["processes"] = n;
}
BENCHMARK(BM_ReaderProcesses)->ArgName("processes")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime();

}  // namespace
}  // namespace bench
