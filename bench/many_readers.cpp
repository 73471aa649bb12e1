// Many readers: N reader processes (64, 200: more than the machine has
// processors) call wanboard_get_connstatus in tight loops while the writer
// sets a status every millisecond.  What counts is the writer's longest
// wait for its call, and the longest single reader call.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "board.h"

namespace bench {
namespace {

// Sizes the slot array, so no Arg in the registration below may exceed it.
constexpr int kMaxReaders = 256;
constexpr double kSeconds = 3.0;          // writes measured per run
constexpr uint64_t kSpacingNs = 1000000;  // one write per millisecond

// One cache line per reader, so a child's stores do not disturb its neighbours.
struct alignas(64) reader_slot {
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> max_ns{0};
  std::atomic<int> ready{0};
};

struct crowd {
  alignas(64) std::atomic<int> go{0};
  alignas(64) std::atomic<int> halt{0};
  reader_slot reader[kMaxReaders];
};

// Runs in a child; the result becomes its exit status, 3 if any read was wrong. Waiting for go
// sleeps instead of spinning, because the readers may outnumber the processors.
int read_until_halted(crowd &c, reader_slot &me, uint64_t deadline_ns) {
  benchmark::DoNotOptimize(wanboard_get_connstatus(kReadConn));
  me.ready.store(1);
  while (!c.go.load(std::memory_order_acquire)) usleep(1000);
  uint64_t calls = 0, worst = 0;
  bool right = true;
  const uint64_t until = now_ns() + deadline_ns;
  while (!c.halt.load(std::memory_order_relaxed)) {
    // Wall time, so worst also includes time in which the process was not scheduled.
    const uint64_t t0 = now_ns();
    right &= wanboard_get_connstatus(kReadConn) == WANBOARD_CONNSTATUS_CONNECTED;
    const uint64_t took = now_ns() - t0;
    worst = std::max(worst, took);
    // Tested every 4096 calls against the t0 already at hand, so the deadline needs no further
    // clock read.
    if ((++calls & 0xfff) == 0 && t0 > until) break;
  }
  me.calls.store(calls);
  me.max_ns.store(worst);
  return right ? 0 : 3;
}

void BM_ManyReadersWriterWait(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  void *mem = mmap(nullptr, sizeof(crowd), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    state.SkipWithError("no shared memory for the readers");
    return;
  }
  crowd *c = new (mem) crowd();
  std::vector<pid_t> pids;
  for (int i = 0; i < n; i++) {
    const pid_t pid = fork();
    // The deadline is 4 * 3.0 = 12 seconds from go, well past the 3 seconds of writes, and ends
    // the readers if halt never comes.
    if (pid == 0) _exit(read_until_halted(*c, c->reader[i], static_cast<uint64_t>(4 * kSeconds * 1e9)));
    // The readers already made still run and are reaped; the short count marks the run as failed
    // below.
    if (pid < 0) break;
    pids.push_back(pid);
  }
  for (int i = 0; i < static_cast<int>(pids.size()); i++)
    while (!c->reader[i].ready.load()) usleep(1000);

  const int flip[2] = {WANBOARD_CONNSTATUS_DISCONNECTED, WANBOARD_CONNSTATUS_CONNECTED};
  std::vector<uint64_t> ns;
  uint64_t go = 0;
  for (auto _ : state) {
    go = now_ns();
    c->go.store(1, std::memory_order_release);
    usleep(100000);  // every reader in its loop
    // Taken after the settling time, so that time is not part of the iteration; the read rate is
    // counted from go instead.
    const uint64_t begin = now_ns();
    unsigned k = 0;
    while (now_ns() - begin < static_cast<uint64_t>(kSeconds * 1e9)) {
      const uint64_t t0 = now_ns();
      benchmark::DoNotOptimize(wanboard_set_connstatus(kWriteConn, flip[++k & 1]));
      // The pause runs from here, the end of the call, so a write that waited 5 ms is still
      // followed by a full millisecond.
      const uint64_t t1 = now_ns();
      ns.push_back(t1 - t0);
      while (now_ns() - t1 < kSpacingNs) usleep(100);
    }
    state.SetIterationTime(static_cast<double>(now_ns() - begin) * 1e-9);
  }
  c->halt.store(1);
  const double read_seconds = static_cast<double>(now_ns() - go) * 1e-9;
  bool failed = static_cast<int>(pids.size()) != n;
  uint64_t calls = 0, reader_max = 0;
  for (size_t i = 0; i < pids.size(); i++) {
    int st = 0;
    if (waitpid(pids[i], &st, 0) != pids[i] || !WIFEXITED(st) || WEXITSTATUS(st) != 0) failed = true;
    calls += c->reader[i].calls.load();
    reader_max = std::max(reader_max, c->reader[i].max_ns.load());
  }
  munmap(mem, sizeof(crowd));
  if (failed || ns.empty()) {
    state.SkipWithError("a reader process failed");
    return;
  }
  std::sort(ns.begin(), ns.end());
  // ns is sorted, so a quantile is an index: with 2990 writes rank(0.5) reads entry 1495 and
  // rank(0.99) entry 2960. The clamp keeps the index inside the array.
  auto rank = [&](double q) {
    return static_cast<double>(ns[std::min(ns.size() - 1, static_cast<size_t>(q * ns.size()))]);
  };
  state.counters["readers"] = n;
  state.counters["writes"] = static_cast<double>(ns.size());
  state.counters["writer_median_us"] = rank(0.5) / 1e3;
  state.counters["writer_p99_us"] = rank(0.99) / 1e3;
  state.counters["writer_max_ms"] = static_cast<double>(ns.back()) / 1e6;
  state.counters["reader_max_ms"] = static_cast<double>(reader_max) / 1e6;
  state.counters["reads_per_s"] = static_cast<double>(calls) / read_seconds;
}
// One iteration, because the body itself writes for 3 seconds and reports that time by hand.
BENCHMARK(BM_ManyReadersWriterWait)->ArgName("readers")->Arg(16)->Arg(64)->Arg(200)->Iterations(1)->UseManualTime();

}  // namespace
}  // namespace bench
