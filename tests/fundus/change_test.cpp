// Changes of a region: the count every writer unlock advances, and the wait
// that a writer in another process ends (a futex on the shared control
// block), times out, or a signal interrupts; a read-only image never
// changes.
#include <signal.h>
#include <sys/stat.h>

#include "fundus_test_util.h"

using namespace fundus_test;

namespace {

class Change : public RegionDirTest {};

TEST_F(Change, EveryWriterUnlockAdvancesTheCountAndNoReaderDoes) {
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  const uint32_t c0 = crwmmap_changes(h);
  crwmmap_readerlock(h);
  crwmmap_readerunlock(h);
  EXPECT_EQ(crwmmap_changes(h), c0);
  for (int i = 1; i <= 3; i++) {
    crwmmap_writerlock(h);
    crwmmap_writerunlock(h);
    EXPECT_EQ(crwmmap_changes(h), c0 + i);
  }
  EXPECT_EQ(crwmmap_waitchange(h, c0, 1000), 1) << "a count no longer seen: at once";
  const double t0 = now_ms();
  EXPECT_EQ(crwmmap_waitchange(h, c0 + 3, 80), 0);
  EXPECT_GE(now_ms() - t0, 79);
  EXPECT_EQ(crwmmap_unmap(h), 0);
}

// Waiters in other processes, asleep before the write, wake on it (and only
// then: their timeout is far away).
// A writer process writes back to back, storing the count its write will
// make; readers in their sections read the count at the start and the end:
// it does not move while the reader lock is held, and it is the count of
// the write the section sees.
TEST_F(Change, TheCountHoldsStillInAReaderSectionAndCountsWhatItSees) {
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  pid_t writer = spawn([] {
    struct crwmmap *k = crwmmap_mapmem("board", 4096);
    if (!k) return 1;
    for (int i = 0; i < 200000; i++) {
      auto *p = static_cast<volatile uint32_t *>(crwmmap_writerlock(k));
      p[0] = crwmmap_changes(k) + 1;
      crwmmap_writerunlock(k);
    }
    return 0;
  });
  long sections = 0, moved = 0, other = 0;
  for (;;) {
    int st;
    bool done = waitpid(writer, &st, WNOHANG) == writer;
    auto *p = static_cast<volatile const uint32_t *>(crwmmap_readerlock(h));
    uint32_t before = crwmmap_changes(h), seen = p[0];
    for (int i = 0; i < 50; i++) (void)p[i & 7];
    uint32_t after = crwmmap_changes(h);
    crwmmap_readerunlock(h);
    sections++;
    moved += before != after;
    other += seen != 0 && seen != before;
    if (done) {
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
      break;
    }
  }
  EXPECT_EQ(moved, 0) << "of " << sections << " sections";
  EXPECT_EQ(other, 0) << "of " << sections << " sections";
  crwmmap_unmap(h);
}

TEST_F(Change, AWriterInAnotherProcessWakesEveryWaiter) {
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  const uint32_t seen = crwmmap_changes(h);
  Pipe ready;
  std::vector<pid_t> waiters;
  for (int i = 0; i < 3; i++)
    waiters.push_back(spawn([&] {
      struct crwmmap *w = crwmmap_mapmem("board", 4096);
      if (!w) return 1;
      ready.post();
      const int r = crwmmap_waitchange(w, seen, 20000);
      return r == 1 && crwmmap_changes(w) == seen + 1 ? 0 : 2;
    }));
  char c;
  for (size_t i = 0; i < waiters.size(); i++) ASSERT_EQ(read(ready.fd[0], &c, 1), 1);
  usleep(200 * 1000);  // asleep in their waits
  const double t0 = now_ms();
  crwmmap_writerlock(h);
  crwmmap_writerunlock(h);
  for (pid_t w : waiters) EXPECT_EQ(wait_exit(w), 0);
  EXPECT_LT(now_ms() - t0, 5000) << "woken by the write, not by their timeout";
  EXPECT_EQ(crwmmap_unmap(h), 0);
}

void on_usr1(int) {}

TEST_F(Change, ASignalEndsTheWait) {
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  Pipe ready;
  const pid_t waiter = spawn([&] {
    struct sigaction sa = {};
    sa.sa_handler = on_usr1;  // no SA_RESTART
    sigaction(SIGUSR1, &sa, nullptr);
    struct crwmmap *w = crwmmap_mapmem("board", 4096);
    if (!w) return 1;
    ready.post();
    return crwmmap_waitchange(w, crwmmap_changes(w), 20000) == -1 ? 0 : 2;
  });
  char c;
  ASSERT_EQ(read(ready.fd[0], &c, 1), 1);
  usleep(200 * 1000);
  const double t0 = now_ms();
  kill(waiter, SIGUSR1);
  EXPECT_EQ(wait_exit(waiter), 0);
  EXPECT_LT(now_ms() - t0, 5000);
  EXPECT_EQ(crwmmap_unmap(h), 0);
}

// A saved image read without a lock: its count stays 0 and a wait sleeps
// its timeout.
TEST_F(Change, AReadOnlyImageNeverChanges) {
  {
    int fd = open(path("r").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    close(fd);
  }
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  auto reader = [&] {
    struct crwmmap *h = crwmmap_mapmem("r", 4096);
    if (!h) return 1;
    crwmmap_writerlock(h);
    crwmmap_writerunlock(h);
    if (crwmmap_changes(h) != 0) return 2;
    const double t0 = now_ms();
    if (crwmmap_waitchange(h, 0, 60) != 0 || now_ms() - t0 < 59) return 3;
    return crwmmap_unmap(h) == 0 ? 0 : 4;
  };
  pid_t c = geteuid() == 0 ? spawn_as(4243, 4243, {}, reader) : spawn(reader);
  EXPECT_EQ(wait_exit(c), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
}

}  // namespace
