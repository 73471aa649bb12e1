// Fairness both ways, with real processes on a region of their own:
//   stuck:        one reader stopped (SIGSTOP) inside its section for 2 s
//                 while a writer tries to write every millisecond and four
//                 other readers read in loops;
//   back to back: a writer whose 20 us sections follow each other without a
//                 pause, and four readers reading in loops.
// For each: the share of the readers' time spent in calls over 10 ms (the
// most of any reader), their longest call, and the writes done.  A program
// of its own, run by hand: out/bench/bench/bench_fairness
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fundus.h"

namespace {

constexpr int kReaders = 4;
constexpr uint64_t kSlowNs = 10 * 1000 * 1000;
constexpr int kRunMs = 2000;
constexpr size_t kSize = 4096;
const char *const kName = "fairness";

uint64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

struct alignas(64) Reader {
  std::atomic<uint64_t> slow_ns{0}, max_ns{0}, calls{0}, ready{0};
};

struct Shared {
  std::atomic<int> go{0}, stop{0};
  std::atomic<uint64_t> writes{0};
  Reader reader[kReaders];
};

pid_t child(const std::function<int()> &fn) {
  pid_t p = fork();
  if (p == 0) _exit(fn());
  return p;
}

int read_in_loops(Shared *sh, Reader &me) {
  struct crwmmap *k = crwmmap_mapmem(kName, kSize);
  if (!k) return 1;
  me.ready = 1;
  while (!sh->go.load()) usleep(100);
  while (!sh->stop.load(std::memory_order_relaxed)) {
    uint64_t t0 = now_ns();
    auto *p = static_cast<volatile const uint32_t *>(crwmmap_readerlock(k));
    uint32_t v = p[0];
    (void)v;
    crwmmap_readerunlock(k);
    uint64_t took = now_ns() - t0;
    if (took > kSlowNs) me.slow_ns += took;
    if (took > me.max_ns) me.max_ns = took;
    me.calls++;
    usleep(20);
  }
  return 0;
}

struct Result {
  double slow_share;  // of the run, the most of any reader
  double longest_ms;
  uint64_t writes;
};

// Runs the readers and the writer `write` for kRunMs; `before` and `after`
// run around the measured time.
template <typename Write, typename Before, typename After>
Result run(Write write, Before before, After after) {
  void *page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  Shared *sh = new (page) Shared;
  struct crwmmap *h = crwmmap_mapmem(kName, kSize);
  before();
  std::vector<pid_t> kids;
  for (int r = 0; r < kReaders; r++) kids.push_back(child([&] { return read_in_loops(sh, sh->reader[r]); }));
  for (int r = 0; r < kReaders; r++)
    while (!sh->reader[r].ready.load()) usleep(100);
  kids.push_back(child([&] {
    struct crwmmap *k = crwmmap_mapmem(kName, kSize);
    while (!sh->go.load()) usleep(100);
    while (!sh->stop.load(std::memory_order_relaxed)) {
      write(k);
      sh->writes++;
    }
    return 0;
  }));
  uint64_t t0 = now_ns();
  sh->go = 1;
  usleep(kRunMs * 1000);
  uint64_t span = now_ns() - t0;
  after();
  sh->stop = 1;
  for (pid_t k : kids) waitpid(k, nullptr, 0);
  Result res{0, 0, sh->writes.load()};
  for (auto &r : sh->reader) {
    res.slow_share = std::max(res.slow_share, (double)r.slow_ns.load() / (double)span);
    res.longest_ms = std::max(res.longest_ms, r.max_ns.load() / 1e6);
  }
  crwmmap_unmap(h);
  munmap(page, sizeof(Shared));
  return res;
}

void print(const char *what, const Result &r) {
  printf("%-34s %6.1f %%  %8.1f ms  %8llu\n", what, 100 * r.slow_share, r.longest_ms, (unsigned long long)r.writes);
}

}  // namespace

int main() {
  char dir[] = "/tmp/bench-fairness-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("FUNDUS_REGION_DIR", dir, 1);
  printf("%-34s %8s  %11s  %8s\n", "", "in >10ms", "longest", "writes");

  pid_t stuck = 0;
  Result a = run(
      [](struct crwmmap *k) {
        auto *p = static_cast<volatile uint32_t *>(crwmmap_writerlock(k));
        p[0] = p[0] + 1;
        crwmmap_writerunlock(k);
        usleep(1000);
      },
      [&] {
        int ready[2];
        if (pipe(ready) != 0) exit(1);
        stuck = child([&] {
          struct crwmmap *k = crwmmap_mapmem(kName, kSize);
          crwmmap_readerlock(k);
          (void)!write(ready[1], "x", 1);
          raise(SIGSTOP);  // stopped inside its section
          crwmmap_readerunlock(k);
          return 0;
        });
        char c;
        (void)!read(ready[0], &c, 1);
        close(ready[0]);
        close(ready[1]);
      },
      [&] {
        kill(stuck, SIGCONT);
        waitpid(stuck, nullptr, 0);
      });
  print("one reader stopped for 2 s", a);

  Result b = run(
      [](struct crwmmap *k) {
        auto *p = static_cast<volatile uint32_t *>(crwmmap_writerlock(k));
        uint64_t until = now_ns() + 20000;
        while (now_ns() < until) p[0] = p[0] + 1;
        crwmmap_writerunlock(k);
      },
      [] {}, [] {});
  print("writer back to back (20 us sections)", b);

  fundus_remove(kName);
  rmdir(dir);
  return 0;
}
