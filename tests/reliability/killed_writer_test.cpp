// A writer killed with SIGKILL at random moments, inside or outside its lock
// sections, and started again, many times (WANBOARD_KILL_ROUNDS, within
// WANBOARD_KILL_SECONDS).  Readers keep reading all along.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "fundus.h"
#include "region_dir.h"
#include "workload.h"

namespace {

constexpr double kCallBound = 2.0;  // seconds one pass of reader calls may take at most

struct Watch {
  load::Tally tally;
  std::atomic<int32_t> slowest_pass_us{0};
  std::atomic<uint32_t> passes{0};
};

bool lock_is_robust() {
  struct crwmmap *h = crwmmap_mapmem(WANBOARD_REGION_NAME, WANBOARD_REGION_SIZE);
  if (h == nullptr) return false;
  const bool robust = fundus_lock_is_robust(h) != 0;
  crwmmap_unmap(h);
  return robust;
}

// A reader process: every pass of calls is timed; one that hangs is ended
// by the alarm, which the parent sees as a reader killed by a signal.
int run_reader(Watch &w) {
  if (wanboard_init() != 0) return 2;
  load::Reader r(w.tally);
  r.check_traffic = false;
  r.strict_connects = false;
  while (w.tally.stop.load() == 0) {
    alarm(10);
    const double t0 = load::now_seconds();
    r.once();
    wanboard_is_running();
    const int32_t us = static_cast<int32_t>((load::now_seconds() - t0) * 1e6);
    int32_t prev = w.slowest_pass_us.load();
    while (us > prev && !w.slowest_pass_us.compare_exchange_weak(prev, us)) {
    }
    w.passes.fetch_add(1);
  }
  alarm(0);
  wanboard_exit();
  return 0;
}

// A writer process: stamps itself, says so (0), then reports every round it
// completed through the pipe.  It ends only by the parent's SIGKILL, or after
// a safety limit.
[[noreturn]] void run_writer(int fd, uint32_t first) {
  if (wanboard_init() != 0 || wanboard_set_my_pid() != 0) _exit(3);
  uint32_t zero = 0;
  if (write(fd, &zero, sizeof zero) != sizeof zero) _exit(4);
  load::Writer w;
  w.traffic = false;
  const double start = load::now_seconds();
  for (uint32_t k = first;; ++k) {
    w.round(k);
    if (write(fd, &k, sizeof k) != sizeof k) _exit(5);
    if (load::now_seconds() - start > 30) _exit(6);
  }
}

// Reads one report, waiting at most timeout_ms; false on end of pipe or timeout.
bool next_report(int fd, uint32_t *k, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return false;
  return read(fd, k, sizeof *k) == sizeof *k;
}

int collect_route(int, int, int32_t v1, int32_t, int32_t, int32_t, void *user) {
  static_cast<std::vector<int32_t> *>(user)->push_back(v1);
  return 0;
}

TEST(KilledWriter, ReadersGoOnAndCompletedWritesStay) {
  RegionDir dir;
  if (!lock_is_robust()) GTEST_SKIP() << "the region lock here is the plain form: a killed holder leaves it locked";
  const int rounds = static_cast<int>(load::setting("WANBOARD_KILL_ROUNDS", 40));
  const double seconds = load::setting("WANBOARD_KILL_SECONDS", 8);

  ASSERT_EQ(wanboard_init(), 0);
  wanboard_clear_routes(-1, -1);
  void *mem = mmap(nullptr, sizeof(Watch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  Watch *w = new (mem) Watch;

  std::vector<pid_t> readers;
  for (int i = 0; i < 2; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(run_reader(*w));
    readers.push_back(pid);
  }

  unsigned seed = static_cast<unsigned>(getpid());
  uint32_t next = 1, confirmed = 0;
  int kills = 0, running_wrong = 0, lost = 0;
  const double start = load::now_seconds();
  for (int i = 0; i < rounds && load::now_seconds() - start < seconds; ++i) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      close(fds[0]);
      run_writer(fds[1], next);
    }
    close(fds[1]);
    uint32_t report = 1;
    ASSERT_TRUE(next_report(fds[0], &report, 5000) && report == 0) << "the writer did not stamp itself";
    if (wanboard_is_running() != 1) ++running_wrong;
    usleep(static_cast<useconds_t>(rand_r(&seed) % 20000));
    kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ++kills;
    while (next_report(fds[0], &report, 0)) confirmed = std::max(confirmed, report);
    close(fds[0]);
    if (wanboard_is_running() != 0) ++running_wrong;

    // The newest completed round of every connection is still there.
    for (uint32_t k = confirmed; k + load::kConns > confirmed && k >= 1; --k) {
      const int c = static_cast<int>(k % load::kConns);
      int32_t v[4];
      if (wanboard_get_vlaninfo(c, &v[0], &v[1], &v[2], &v[3]) != 0 || static_cast<uint32_t>(v[0]) < k) ++lost;
      if ((wanboard_get_ipaddress(c) ^ load::kSalt[0]) < k) ++lost;
    }
    // So is its route, unless the round after it (done, not yet reported) cleared the table.
    if (confirmed >= 1 && (confirmed + 1) % load::kRoutesPerClear != 0) {
      std::vector<int32_t> seen;
      wanboard_walk_routes(-1, collect_route, &seen);
      if (std::find(seen.begin(), seen.end(), static_cast<int32_t>(confirmed)) == seen.end()) ++lost;
    }
    next = confirmed + 1;
  }
  w->tally.stop.store(1);
  int readers_failed = 0;
  for (pid_t pid : readers) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++readers_failed;
  }
  printf(
      "killed writer: %d kills, %u rounds completed, %llu reader passes, slowest pass %.3f s, "
      "%llu values read torn or out of order (a kill inside a write may leave one)\n",
      kills, confirmed, static_cast<unsigned long long>(w->passes.load()), w->slowest_pass_us.load() / 1e6,
      static_cast<unsigned long long>(w->tally.bad.load()));
  EXPECT_GE(kills, 5);
  EXPECT_GT(confirmed, 0u);
  EXPECT_EQ(readers_failed, 0) << "a reader hung (ended by its alarm) or failed";
  EXPECT_LT(w->slowest_pass_us.load() / 1e6, kCallBound) << "a reader waited too long";
  EXPECT_GT(w->passes.load(), 0u);
  EXPECT_EQ(running_wrong, 0) << "wanboard_is_running disagreed with the writer's life";
  EXPECT_EQ(lost, 0) << "a completed write was lost";
  wanboard_exit();
  munmap(mem, sizeof(Watch));
}

}  // namespace
