// Torn reads under load: one writer process and several reader processes on
// one region, bounded in time (WANBOARD_STRESS_SECONDS) and in writer rounds
// (WANBOARD_STRESS_ROUNDS).  Prints what it did and how much was wrong.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "region_dir.h"
#include "workload.h"

namespace {

#ifdef WANBOARD_EMULATED
constexpr double kDefaultSeconds = 2;
constexpr int kReaders = 2;
#else
constexpr double kDefaultSeconds = 5;
constexpr int kReaders = 4;
#endif

// Mapped shared and anonymous before the fork, so the parent and every reader process update the
// same counters and see the same stop flag; ordinary memory would be copied into each child. Gives
// nullptr when the mapping fails.
load::Tally *shared_tally() {
  void *p = mmap(nullptr, sizeof(load::Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : new (p) load::Tally;
}

// Runs in a forked child, and its result becomes the exit status: 2 when attaching fails, which
// the parent counts as a reader failure.
int run_reader(load::Tally &t) {
  if (wanboard_init() != 0) return 2;
  load::Reader r(t);
  while (t.stop.load() == 0) r.once();
  r.once();  // one more pass over the final state
  wanboard_exit();
  return 0;
}

TEST(Stress, ReadersNeverSeeAGroupHalfWritten) {
  RegionDir dir;
  const double seconds = load::setting("WANBOARD_STRESS_SECONDS", kDefaultSeconds);
  const uint32_t max_rounds = static_cast<uint32_t>(load::setting("WANBOARD_STRESS_ROUNDS", 5e6));
  load::Tally *t = shared_tally();
  ASSERT_NE(t, nullptr);

  ASSERT_EQ(wanboard_init(), 0);
  ASSERT_EQ(wanboard_set_my_pid(), 0);
  load::Writer w;
  w.prepare();

  std::vector<pid_t> readers;
  for (int i = 0; i < kReaders; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child without running destructors, so dir is cleaned up by the parent alone.
    if (pid == 0) _exit(run_reader(*t));
    readers.push_back(pid);
  }

  const double start = load::now_seconds();
  uint32_t k = 1;
  for (; k <= max_rounds; ++k) {
    t->writes.fetch_add(static_cast<uint32_t>(w.round(k)), std::memory_order_relaxed);
    // The clock is read only on every 64th round, to keep the writer busy; a run can therefore
    // pass its time limit by up to 64 rounds.
    if (k % 64 == 0 && load::now_seconds() - start > seconds) break;
  }
  // Must come before the waits below: readers loop until they see it, and waitpid would block
  // forever.
  t->stop.store(1);
  int reader_failures = 0;
  for (pid_t pid : readers) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++reader_failures;
  }
  const double elapsed = load::now_seconds() - start;
  printf("stress: %d readers, %.1f s, %u writer rounds, %llu writes, %llu checked reads, %llu inconsistencies\n",
         kReaders, elapsed, k - 1, static_cast<unsigned long long>(t->writes.load()),
         static_cast<unsigned long long>(t->reads.load()), static_cast<unsigned long long>(t->bad.load()));
  EXPECT_EQ(reader_failures, 0);
  EXPECT_EQ(t->bad.load(), 0u) << "first: " << t->first_bad;
  EXPECT_GT(t->reads.load(), 0u);
  // With max_rounds at 0 the loop body never runs, k stays 1 and this fails.
  EXPECT_GT(k, 1u);
  wanboard_exit();
  munmap(t, sizeof *t);
}

}  // namespace
