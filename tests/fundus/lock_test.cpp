// The region lock: exclusion, shared readers, no writer starvation, recovery
// from holders killed with SIGKILL, and the plain fallback form.
#include <sys/mman.h>

#include <atomic>
#include <random>
#include <vector>

#include "fundus_hooks.h"
#include "fundus_test_util.h"

using namespace fundus_test;

namespace {

// Runs a test once with the lock form the machine gives and once with the
// plain form forced, since both must keep the same guarantees except
// recovery from dead holders.
class Lock : public RegionDirTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    RegionDirTest::SetUp();
    if (GetParam()) setenv("FUNDUS_LOCK_FORCE_PLAIN", "1", 1);
  }
  struct crwmmap *map(size_t size = 4096) {
    struct crwmmap *h = crwmmap_mapmem("board", size);
    EXPECT_NE(h, nullptr);
    if (h && GetParam()) {
      EXPECT_EQ(fundus_lock_is_robust(h), 0);
    }
    return h;
  }
};

INSTANTIATE_TEST_SUITE_P(Forms, Lock, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Plain" : "Native"; });

// Writers fill a record word by word; readers must never see a mix, and no
// writer's increment may be lost.
TEST_P(Lock, WritersExcludeReadersAndEachOther) {
  const int words = 512, writers = 3, readers = 3, writes = 300;
  struct crwmmap *h = map(words * sizeof(uint32_t));
  ASSERT_NE(h, nullptr);
  std::vector<pid_t> kids;
  for (int w = 0; w < writers; w++)
    kids.push_back(spawn([&] {
      struct crwmmap *k = crwmmap_mapmem("board", words * sizeof(uint32_t));
      for (int i = 0; i < writes; i++) {
        auto *p = static_cast<volatile uint32_t *>(crwmmap_writerlock(k));
        if (!p) return 1;
        uint32_t v = p[0] + 1;
        for (int j = 0; j < words; j++) p[j] = v;
        if (crwmmap_writerunlock(k) != 0) return 2;
      }
      return 0;
    }));
  for (int r = 0; r < readers; r++)
    kids.push_back(spawn([&] {
      struct crwmmap *k = crwmmap_mapmem("board", words * sizeof(uint32_t));
      for (;;) {
        auto *p = static_cast<volatile uint32_t *>(crwmmap_readerlock(k));
        if (!p) return 1;
        uint32_t v = p[0];
        for (int j = 1; j < words; j++)
          if (p[j] != v) return 3;  // saw a half-written record
        if (crwmmap_readerunlock(k) != 0) return 2;
        if (v == (uint32_t)(writers * writes)) return 0;
      }
    }));
  for (pid_t k : kids) EXPECT_EQ(wait_exit(k), 0);
  auto *p = static_cast<uint32_t *>(crwmmap_readerlock(h));
  EXPECT_EQ(p[words - 1], (uint32_t)(writers * writes));
  crwmmap_readerunlock(h);
  crwmmap_unmap(h);
}

// Readers hold the lock together: eight of them are inside at once.
TEST_P(Lock, ReadersShareTheLock) {
  const int readers = 8;
  struct crwmmap *h = map();
  ASSERT_NE(h, nullptr);
  Pipe inside, release;
  std::vector<pid_t> kids;
  for (int r = 0; r < readers; r++)
    kids.push_back(spawn([&] {
      if (!crwmmap_readerlock(h)) return 1;
      inside.post();
      release.await_release();  // once all are inside
      return crwmmap_readerunlock(h) == 0 ? 0 : 2;
    }));
  EXPECT_EQ(inside.await(readers, 5000), readers);
  release.release();
  for (pid_t k : kids) EXPECT_EQ(wait_exit(k), 0);
  crwmmap_unmap(h);
}

// Readers write only their own slot's cache line: with the control block's
// header page (flags and gate) made read-only, concurrent readers in several
// processes still lock and unlock; a write there would fault the child.
TEST_P(Lock, ReadersLeaveTheSharedHeaderUntouched) {
  struct crwmmap *h = map();
  ASSERT_NE(h, nullptr);
  std::vector<pid_t> kids;
  for (int r = 0; r < 4; r++)
    kids.push_back(spawn([&] {
      if (fundus_test_seal_header(h) != 0) return 77;
      for (int i = 0; i < 20000; i++) {
        if (!crwmmap_readerlock(h) || crwmmap_readerunlock(h) != 0) return 1;
      }
      return 0;
    }));
  std::vector<int> codes;
  for (pid_t k : kids) codes.push_back(wait_exit(k));
  if (codes[0] == 77) GTEST_SKIP() << "page size too large to seal the header page";
  for (int rc : codes) EXPECT_EQ(rc, 0) << "a reader wrote to the shared header (SIGSEGV = 139)";
  // The writer still works with the header writable in this process.
  EXPECT_NE(crwmmap_writerlock(h), nullptr);
  EXPECT_EQ(crwmmap_writerunlock(h), 0);
  crwmmap_unmap(h);
}

// A writer keeps getting the lock while eight readers poll as fast as they
// can, each holding the lock for a while and taking it again at once, so
// that some reader is nearly always inside.  Each reader counts its passes in
// its own word, so the test knows the readers were busy while the writer was
// trying.
TEST_P(Lock, WriterIsNotStarvedByPollingReaders) {
  const int readers = 8, writes = 100;
  struct Board {
    uint32_t stop;
    uint32_t writes;
    uint32_t pad[14];
    std::atomic<uint32_t> passes[readers * 16];  // one cache line each
  };
  struct crwmmap *h = map(sizeof(Board));
  ASSERT_NE(h, nullptr);
  std::vector<pid_t> kids;
  for (int r = 0; r < readers; r++)
    kids.push_back(spawn([&, r] {
      for (;;) {
        auto *b = static_cast<Board *>(crwmmap_readerlock(h));
        if (!b) return 1;
        bool stop = __atomic_load_n(&b->stop, __ATOMIC_RELAXED);
        b->passes[r * 16].fetch_add(1, std::memory_order_relaxed);
        for (double t = now_ms(); now_ms() - t < 0.05;) {
        }
        crwmmap_readerunlock(h);
        if (stop) return 0;
      }
    }));
  auto *b = static_cast<Board *>(crwmmap_readerlock(h));
  crwmmap_readerunlock(h);
  double until = now_ms() + 20000;
  for (int r = 0; r < readers; r++)
    while (b->passes[r * 16].load() < 1000 && now_ms() < until) usleep(1000);
  double start = now_ms(), worst = 0;
  int done = 0;
  for (; done < writes && now_ms() - start < 10000; done++) {
    double t = now_ms();
    auto *w = static_cast<Board *>(crwmmap_writerlock(h));
    ASSERT_NE(w, nullptr);
    w->writes++;
    crwmmap_writerunlock(h);
    worst = std::max(worst, now_ms() - t);
    usleep(1000);
  }
  uint32_t before = 0;
  for (int r = 0; r < readers; r++) before += b->passes[r * 16].load();
  crwmmap_writerlock(h);
  b->stop = 1;
  crwmmap_writerunlock(h);
  for (pid_t k : kids) EXPECT_EQ(wait_exit(k), 0);
  EXPECT_EQ(done, writes) << "worst writer wait " << worst << " ms";
  EXPECT_EQ(b->writes, (uint32_t)writes);
  EXPECT_GT(before, (uint32_t)(readers * 1000)) << "readers were not polling";
  crwmmap_unmap(h);
}

TEST_P(Lock, UnlockWithoutHoldingIsRefused) {
  struct crwmmap *h = map();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(crwmmap_readerunlock(h), -1);
  EXPECT_EQ(crwmmap_writerunlock(h), -1);
  // A reader may not release the writer's hold either.
  ASSERT_NE(crwmmap_readerlock(h), nullptr);
  EXPECT_EQ(crwmmap_writerunlock(h), -1);
  EXPECT_EQ(crwmmap_readerunlock(h), 0);
  // The lock is intact: a writer in another process gets it.
  pid_t c = spawn([&] { return crwmmap_writerlock(h) && crwmmap_writerunlock(h) == 0 ? 0 : 1; });
  EXPECT_EQ(wait_exit(c), 0);
  crwmmap_unmap(h);
}

// ---- recovery from holders killed with SIGKILL -------------------------

enum class Holder { Reader, Writer, WaitingWriter };
struct DeadCase {
  const char *what;
  Holder holder;
  bool next_is_writer;
  bool plain = false;  // the plain form forced: its reader records are thread ids
  friend std::ostream &operator<<(std::ostream &os, const DeadCase &c) { return os << c.what; }
};

class DeadHolder : public RegionDirTest, public ::testing::WithParamInterface<DeadCase> {};

// Takes the lock in a child within a 5 s alarm; 0 when granted within 100 ms.
int next_lock_within_100ms(struct crwmmap *h, bool writer) {
  pid_t c = spawn([&] {
    alarm(5);
    double t = now_ms();
    void *p = writer ? crwmmap_writerlock(h) : crwmmap_readerlock(h);
    double took = now_ms() - t;
    if (!p) return 1;
    if ((writer ? crwmmap_writerunlock(h) : crwmmap_readerunlock(h)) != 0) return 2;
    return took < 100 ? 0 : 3;
  });
  return wait_exit(c);
}

TEST_P(DeadHolder, NextProcessGetsTheLockWithin100ms) {
  const DeadCase &dc = GetParam();
  if (dc.plain) setenv("FUNDUS_LOCK_FORCE_PLAIN", "1", 1);
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  if (!fundus_lock_is_robust(h) && dc.holder != Holder::Reader) {
    crwmmap_unmap(h);
    GTEST_SKIP() << "robust mutexes are not available here (e.g. under qemu user-mode "
                    "emulation), so a dead writer cannot be recovered";
  }
  Pipe ready;
  if (dc.holder == Holder::WaitingWriter) {
    ASSERT_NE(crwmmap_readerlock(h), nullptr);  // the writer will wait on this
  }
  pid_t victim = spawn([&] {
    bool waits = dc.holder == Holder::WaitingWriter;
    if (waits) ready.post();
    void *p = dc.holder == Holder::Reader ? crwmmap_readerlock(h) : crwmmap_writerlock(h);
    if (!p) return 1;
    if (!waits) ready.post();
    for (;;) pause();
  });
  ASSERT_EQ(ready.await(1, 5000), 1);
  if (dc.holder == Holder::WaitingWriter) usleep(50000);  // let it take the gate and block on this process's slot
  kill(victim, SIGKILL);
  EXPECT_EQ(wait_exit(victim), 128 + SIGKILL);
  if (dc.holder == Holder::WaitingWriter) {
    EXPECT_EQ(crwmmap_readerunlock(h), 0);
  }

  EXPECT_EQ(next_lock_within_100ms(h, dc.next_is_writer), 0);
  // And the board carries on for everyone afterwards.
  EXPECT_EQ(next_lock_within_100ms(h, !dc.next_is_writer), 0);
  ASSERT_NE(crwmmap_writerlock(h), nullptr);
  EXPECT_EQ(crwmmap_writerunlock(h), 0);
  ASSERT_NE(crwmmap_readerlock(h), nullptr);
  EXPECT_EQ(crwmmap_readerunlock(h), 0);
  crwmmap_unmap(h);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeadHolder,
                         ::testing::Values(DeadCase{"ReaderThenWriter", Holder::Reader, true},
                                           DeadCase{"ReaderThenReader", Holder::Reader, false},
                                           DeadCase{"WriterThenReader", Holder::Writer, false},
                                           DeadCase{"WriterThenWriter", Holder::Writer, true},
                                           DeadCase{"WaitingWriterThenWriter", Holder::WaitingWriter, true},
                                           DeadCase{"WaitingWriterThenReader", Holder::WaitingWriter, false},
                                           DeadCase{"PlainReaderThenWriter", Holder::Reader, true, true},
                                           DeadCase{"PlainReaderThenReader", Holder::Reader, false, true}),
                         [](const auto &info) { return std::string(info.param.what); });

// ---- the plain fallback ------------------------------------------------

class Fallback : public RegionDirTest {};

// With robust mutexes unavailable (forced here), regions use the plain form,
// the process says so once, and processes attaching later keep the form the
// creator chose.
TEST_F(Fallback, PlainFormIsSaidOnceAndSharedByAllAttachers) {
  int out;
  pid_t c = spawn_saying(&out, [&] {
    setenv("FUNDUS_LOCK_FORCE_PLAIN", "1", 1);
    struct crwmmap *a = crwmmap_mapmem("a", 64), *b = crwmmap_mapmem("b", 64);
    if (!a || !b || fundus_lock_is_robust(a) || fundus_lock_is_robust(b)) return 1;
    if (!crwmmap_writerlock(a) || crwmmap_writerunlock(a) || !crwmmap_readerlock(b) || crwmmap_readerunlock(b))
      return 2;
    return 0;
  });
  EXPECT_EQ(wait_exit(c), 0);
  std::string said = said_by(out);
  size_t first = said.find("robust mutexes unavailable");
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find("robust mutexes unavailable", first + 1), std::string::npos) << said;

  // This process does not force anything, yet attaches the plain form.
  struct crwmmap *a = crwmmap_mapmem("a", 64);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(fundus_lock_is_robust(a), 0);
  crwmmap_unmap(a);

  // And a region made robust stays robust for a process forcing plain.
  struct crwmmap *r = crwmmap_mapmem("r", 64);
  ASSERT_NE(r, nullptr);
  if (fundus_lock_is_robust(r)) {
    setenv("FUNDUS_LOCK_FORCE_PLAIN", "1", 1);
    struct crwmmap *r2 = crwmmap_mapmem("r", 64);
    ASSERT_NE(r2, nullptr);
    EXPECT_NE(fundus_lock_is_robust(r2), 0);
    crwmmap_unmap(r2);
  }
  crwmmap_unmap(r);
}

}  // namespace

namespace {

// ---- stuck and dead holders, damage -------------------------------------

class Holders : public RegionDirTest {};

// A reader stopped inside its section (SIGSTOP, a debugger, a frozen
// cgroup): a writer waiting for it holds new readers back only for a
// moment, so other readers still get the lock; the writer names the stopped
// process once, and everything goes on after SIGCONT.
TEST_F(Holders, StoppedReaderDelaysOnlyTheWriter) {
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  Pipe inside, wrote;
  pid_t stuck = spawn([&] {
    setpgid(0, 0);  // a group of its own: never orphaned while stopped
    if (!crwmmap_readerlock(h)) return 1;
    inside.post();
    raise(SIGSTOP);  // stopped while holding its slot
    return crwmmap_readerunlock(h) == 0 ? 0 : 2;
  });
  ASSERT_EQ(inside.await(1, 5000), 1);
  int st = 0;
  ASSERT_EQ(waitpid(stuck, &st, WUNTRACED), stuck);
  ASSERT_TRUE(WIFSTOPPED(st));

  int err;
  pid_t writer = spawn_saying(&err, [&] {
    auto *p = static_cast<uint32_t *>(crwmmap_writerlock(h));
    p[0] = 1;
    wrote.post();
    return crwmmap_writerunlock(h) == 0 ? 0 : 1;
  });
  usleep(100 * 1000);  // the writer waits for the stopped reader now

  // Other readers: each gets the lock within a second.
  for (int i = 0; i < 3; i++) {
    pid_t r = spawn([&] {
      double t = now_ms();
      if (!crwmmap_readerlock(h)) return 1;
      double took = now_ms() - t;
      crwmmap_readerunlock(h);
      return took < 1000 ? 0 : 2;
    });
    EXPECT_EQ(wait_exit(r), 0) << "reader " << i;
  }
  EXPECT_EQ(wrote.await(1, 3500), 0) << "the writer got in past a stopped reader";
  kill(stuck, SIGCONT);
  EXPECT_EQ(wait_exit(stuck), 0);
  EXPECT_EQ(wrote.await(1, 5000), 1);
  EXPECT_EQ(wait_exit(writer), 0);
  std::string said = said_by(err);
  std::string named = "writer lock has waited 3 s for a reader held by process " + std::to_string(stuck) + " (stopped)";
  size_t at = said.find(named);
  EXPECT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find("has waited", at + named.size()), std::string::npos) << "named more than once: " << said;
  EXPECT_NE(said.find("writer lock granted after"), std::string::npos) << said;
  auto *p = static_cast<uint32_t *>(crwmmap_readerlock(h));
  EXPECT_EQ(p[0], 1u);
  crwmmap_readerunlock(h);
  crwmmap_unmap(h);
}

// The plain form (no robust mutexes: the emulator's, or forced here) cannot
// take over the gate of a writer killed inside its section: the next
// process to want it finds the holder gone and stops with its report, and
// the process attaching after it replaces the control block and gets the
// lock, with the region's bytes kept.
TEST_F(Holders, PlainFormDeadWriterIsFoundOutAndTheNextAttacherGetsTheLock) {
  setenv("FUNDUS_LOCK_FORCE_PLAIN", "1", 1);
  Pipe ready;
  pid_t victim = spawn([&] {
    struct crwmmap *h = crwmmap_mapmem("board", 4096);
    if (!h || fundus_lock_is_robust(h)) return 1;
    auto *p = static_cast<uint32_t *>(crwmmap_writerlock(h));
    p[0] = 42;
    ready.post();
    for (;;) pause();
  });
  ASSERT_EQ(ready.await(1, 5000), 1);
  kill(victim, SIGKILL);
  EXPECT_EQ(wait_exit(victim), 128 + SIGKILL);
  pid_t finder = spawn([&] {
    struct crwmmap *h = crwmmap_mapmem("board", 4096);
    if (!h) return 1;
    crwmmap_writerlock(h);
    return 2; /* granted a lock whose holder died: wrong */
  });
  EXPECT_EQ(wait_exit(finder), 128 + SIGABRT);
  pid_t next = spawn([&] {
    struct crwmmap *h = crwmmap_mapmem("board", 4096);
    if (!h) return 1;
    auto *p = static_cast<uint32_t *>(crwmmap_writerlock(h));
    const int kept = p[0] == 42 ? 0 : 3;
    if (crwmmap_writerunlock(h) != 0) return 4;
    crwmmap_unmap(h);
    return kept;
  });
  EXPECT_EQ(wait_exit(next), 0);
  unsetenv("FUNDUS_LOCK_FORCE_PLAIN");
}

// A writer killed inside its section: the next process to take the lock
// says once that it recovered it and that the record may be half-written.
TEST_F(Holders, RecoveryFromADeadWriterIsSaidOnce) {
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  if (!fundus_lock_is_robust(h)) {
    crwmmap_unmap(h);
    GTEST_SKIP() << "robust mutexes are not available here (e.g. under qemu user-mode emulation)";
  }
  Pipe ready;
  pid_t victim = spawn([&] {
    if (!crwmmap_writerlock(h)) return 1;
    ready.post();
    for (;;) pause();
  });
  ASSERT_EQ(ready.await(1, 5000), 1);
  kill(victim, SIGKILL);
  EXPECT_EQ(wait_exit(victim), 128 + SIGKILL);
  std::string said = capture_stderr([&] {
    for (int i = 0; i < 3; i++) {
      EXPECT_NE(crwmmap_readerlock(h), nullptr);
      EXPECT_EQ(crwmmap_readerunlock(h), 0);
      EXPECT_NE(crwmmap_writerlock(h), nullptr);
      EXPECT_EQ(crwmmap_writerunlock(h), 0);
    }
  });
  std::string msg = "lock recovered from process " + std::to_string(victim) +
                    ", which died in a writer section; the record it was writing may be half-written";
  size_t at = said.find(msg);
  EXPECT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find("recovered", at + 20), std::string::npos) << "said more than once: " << said;
  crwmmap_unmap(h);
}

// Random bytes over the control block while processes are attached: their
// next lock call says so and stops the process (never a segfault or a null
// base); a writer started afterwards replaces the control block and runs.
// Once the last process that used a damaged control block is gone, the next
// attacher replaces it, says why, and finds the region's bytes kept (0x42
// at its start, as the tests wrote it).
void attach_replacing_the_lock(const char *why, struct crwmmap **out) {
  struct crwmmap *k = nullptr;
  const std::string said = capture_stderr([&] { k = crwmmap_mapmem("board", 4096); });
  *out = k;
  ASSERT_NE(k, nullptr) << said;
  EXPECT_NE(said.find(why), std::string::npos) << said;
  auto *p = static_cast<unsigned char *>(crwmmap_writerlock(k));
  EXPECT_EQ(p[0], 0x42) << "the region's bytes are kept";
  EXPECT_EQ(crwmmap_writerunlock(k), 0);
}

TEST_F(Holders, ControlBlockDamagedInPlaceStopsCleanlyAndTheNextWriterStarts) {
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  auto *p = static_cast<unsigned char *>(crwmmap_writerlock(h));
  p[0] = 0x42;
  crwmmap_writerunlock(h);
  // A reader and a writer attached, waiting to take the lock.
  Pipe attached, go;
  int err[2];
  pid_t kids[2];
  for (int w = 0; w < 2; w++) {
    kids[w] = spawn_saying(&err[w], [&] {
      struct crwmmap *k = crwmmap_mapmem("board", 4096);
      if (!k) return 1;
      attached.post();
      go.await_release();
      void *b = w ? crwmmap_writerlock(k) : crwmmap_readerlock(k);
      return b ? 3 : 2;  // neither may be reached
    });
  }
  ASSERT_EQ(attached.await(2, 5000), 2);
  int fd = open(path("board.lock").c_str(), O_RDWR);
  std::vector<unsigned char> junk(8192);
  for (size_t i = 0; i < junk.size(); i++) junk[i] = (unsigned char)(i * 131 + 7);
  ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 0), (ssize_t)junk.size());
  close(fd);
  go.release();
  for (int w = 0; w < 2; w++) {
    SCOPED_TRACE(w ? "writer" : "reader");
    EXPECT_EQ(wait_exit(kids[w]), 128 + SIGABRT);
    std::string said = said_by(err[w]);
    EXPECT_NE(said.find(path("board.lock") + ": control block overwritten while attached"), std::string::npos) << said;
  }
  crwmmap_unmap(h);  // the last process using the old lock
  struct crwmmap *k = nullptr;
  attach_replacing_the_lock(
      "not a control block (damaged or never initialised), and no process has the region attached: replaced", &k);
  crwmmap_unmap(k);
}

// ---- damaged lock words --------------------------------------------------

// A pid that no process has any more: a child that has exited and been
// reaped.
// The identity of this process's pid namespace, as holders record it.
uint32_t own_pid_namespace() {
  struct stat st;
  return stat("/proc/self/ns/pid", &st) == 0 ? (uint32_t)st.st_ino : 0;
}

pid_t gone_pid() {
  pid_t c = spawn([] { return 0; });
  wait_exit(c);
  return c;
}

// What is overwritten in the control block, as the probe found it: lock
// words only, the identity intact.
enum class Damage { GateKind, GateHolderNoThread, GateHeldByGone, SlotWord, RecordHeldByGone, RecordNoThread };
struct DamageCase {
  const char *what;
  Damage damage;
  const char *said;    // the finder's report names this
  bool plain = false;  // the plain form forced
  friend std::ostream &operator<<(std::ostream &os, const DamageCase &c) { return os << c.what; }
};

class DamagedLock : public RegionDirTest, public ::testing::WithParamInterface<DamageCase> {};

// A writer attached before the damage finds it at its next lock call (at
// once, or within a few seconds for a holder that is gone although its lock
// was never marked), says so and what to do, marks the control block
// unusable and stops; a reader attached then stops at its next lock call
// saying who marked it; the next process to attach alone replaces the block,
// and the board works again with its bytes kept.
TEST_P(DamagedLock, IsFoundOutReportedOnceAndReplacedByTheNextAttacher) {
  const DamageCase &dc = GetParam();
  if (dc.plain) setenv("FUNDUS_LOCK_FORCE_PLAIN", "1", 1);
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  const bool robust = fundus_lock_is_robust(h);
  if (!robust && dc.damage == Damage::RecordHeldByGone) {
    crwmmap_unmap(h);
    GTEST_SKIP() << "a plain record whose thread is gone is free again, not damage";
  }
  auto *p = static_cast<unsigned char *>(crwmmap_writerlock(h));
  p[0] = 0x42;
  crwmmap_writerunlock(h);

  Pipe attached, go[2];
  int err[2];
  pid_t kids[2];
  for (int w = 0; w < 2; w++) {
    kids[w] = spawn_saying(&err[w], [&, w] {
      alarm(15);               // a hang fails the test as SIGALRM
      close(go[1 - w].fd[1]);  // the other child's release only
      struct crwmmap *k = crwmmap_mapmem("board", 4096);
      if (!k) return 1;
      attached.post();
      go[w].await_release();
      for (int i = 0; i < 3; i++) {
        if (!(w ? crwmmap_writerlock(k) : crwmmap_readerlock(k))) return 2;
        (w ? crwmmap_writerunlock : crwmmap_readerunlock)(k);
      }
      return 3;  // the damage went unnoticed
    });
  }
  ASSERT_EQ(attached.await(2, 5000), 2);

  auto *gate = static_cast<pthread_mutex_t *>(fundus_test_lock_word(h, FUNDUS_TEST_GATE, 0));
  auto *slot3 = static_cast<uint32_t *>(fundus_test_lock_word(h, FUNDUS_TEST_SLOT, 3));
  auto *rec6 = static_cast<pthread_mutex_t *>(fundus_test_lock_word(h, FUNDUS_TEST_RECORD, 6));
  auto *tid6 = static_cast<uint32_t *>(fundus_test_lock_word(h, FUNDUS_TEST_RECORD_TID, 6));
  auto *ns6 = static_cast<uint32_t *>(fundus_test_lock_word(h, FUNDUS_TEST_RECORD_NS, 6));
  ASSERT_TRUE(gate && slot3 && rec6 && tid6 && ns6);
  const pid_t gone = gone_pid();
  switch (dc.damage) {
    case Damage::GateKind: gate->__data.__kind = 0x5a5a5a5a; break;
    case Damage::GateHolderNoThread:
      gate->__data.__lock = robust ? 826614017 : 1;
      gate->__data.__owner = 826614017;
      break;
    case Damage::GateHeldByGone:
      gate->__data.__lock = robust ? gone : 1;
      gate->__data.__owner = gone;
      break;
    case Damage::SlotWord: *slot3 = 0xdeadbeef; break;
    case Damage::RecordHeldByGone:
      rec6->__data.__lock = gone;
      rec6->__data.__owner = gone;
      *ns6 = own_pid_namespace();  // gone from this namespace
      *slot3 = 7;                  // record 6's mark
      break;
    case Damage::RecordNoThread:
      if (robust) rec6->__data.__owner = 826614017;
      else *tid6 = 826614017;
      *slot3 = 7;
      break;
  }

  double t0 = now_ms();
  go[1].release();  // the writer first
  EXPECT_EQ(wait_exit(kids[1]), 128 + SIGABRT);
  EXPECT_LT(now_ms() - t0, 5000) << "found out within a few seconds";
  std::string said = said_by(err[1]);
  EXPECT_NE(said.find(dc.said), std::string::npos) << said;
  EXPECT_NE(said.find("marked it unusable"), std::string::npos) << said;
  EXPECT_EQ(said.find("process 826614017"), std::string::npos) << "a garbage id named as a process: " << said;
  EXPECT_EQ(said.find("fundus:", said.find("fundus:") + 1), std::string::npos) << "said once: " << said;

  go[0].release();
  EXPECT_EQ(wait_exit(kids[0]), 128 + SIGABRT);
  said = said_by(err[0]);
  EXPECT_NE(said.find("control block marked unusable by process " + std::to_string(kids[1])), std::string::npos)
      << said;

  crwmmap_unmap(h);  // the last process using the old lock
  struct crwmmap *k = nullptr;
  attach_replacing_the_lock(
      "marked unusable (a damaged lock was found in it), and no process has the region attached: replaced", &k);
  if (!k) return;
  EXPECT_EQ(next_lock_within_100ms(k, false), 0);
  crwmmap_unmap(k);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedLock,
    ::testing::Values(
        DamageCase{"GateKind", Damage::GateKind, "writer lock: the writers' gate is damaged (its kind is not a lock's"},
        DamageCase{"GateHolderNoThread", Damage::GateHolderNoThread, "writer lock: the writers' gate is damaged"},
        DamageCase{"GateHeldByGone", Damage::GateHeldByGone, "writer lock: the writers' gate is held by process "},
        DamageCase{"SlotWord", Damage::SlotWord, "writer lock: a reader slot's word is damaged"},
        DamageCase{"RecordHeldByGone", Damage::RecordHeldByGone,
                   "writer lock: a reader's holder record is held by process "},
        DamageCase{"RecordNoThread", Damage::RecordNoThread, "writer lock: a reader's holder record is damaged"},
        DamageCase{"PlainRecordNoThread", Damage::RecordNoThread, "writer lock: a reader's holder record is damaged",
                   true}),
    [](const auto &info) { return std::string(info.param.what); });

// The probe: random bytes over the lock area (everything after the identity
// page) while a writer and readers run in processes of their own.  No
// process hangs or crashes (no glibc assertion, no SIGSEGV or SIGILL): each
// goes on or stops with its report, and afterwards a new writer starts
// without anyone deleting files.
TEST_F(Holders, RandomBytesOverTheLockAreaNeverHangOrCrashAndTheNextWriterStarts) {
  const size_t size = 4096;
  for (unsigned trial = 0; trial < 6; trial++) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    struct crwmmap *h = crwmmap_mapmem("board", size);
    ASSERT_NE(h, nullptr);
    crwmmap_unmap(h);  // only the runners below are attached
    Pipe running;
    std::vector<pid_t> kids;
    std::vector<int> errs;
    for (int w = 0; w < 4; w++) {
      int e;
      kids.push_back(spawn_saying(&e, [&, w] {
        alarm(15);
        struct crwmmap *k = crwmmap_mapmem("board", size);
        if (!k) return 1;
        double until = now_ms() + 3000;
        for (long n = 0; now_ms() < until; n++) {
          auto *b = static_cast<volatile uint32_t *>(w == 0 ? crwmmap_writerlock(k) : crwmmap_readerlock(k));
          if (!b) return 2;
          if (w == 0) b[0] = b[0] + 1;
          (w == 0 ? crwmmap_writerunlock : crwmmap_readerunlock)(k);
          if (n == 100) running.post();
        }
        return 0;
      }));
      errs.push_back(e);
    }
    ASSERT_EQ(running.await(4, 5000), 4);
    std::mt19937 rng(trial * 7919 + 1);
    const size_t header = 4096;  // the identity page
    std::vector<unsigned char> junk(fundus_test_ctl_size() - header);
    for (auto &b : junk) b = (unsigned char)rng();
    int fd = open(path("board.lock").c_str(), O_RDWR);
    ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), header), (ssize_t)junk.size());
    close(fd);
    for (size_t i = 0; i < kids.size(); i++) {
      int rc = wait_exit(kids[i]);
      std::string said = said_by(errs[i]);
      EXPECT_TRUE(rc == 0 || rc == 128 + SIGABRT) << "process " << i << " ended with " << rc << ": " << said;
      EXPECT_EQ(said.find("ssertion"), std::string::npos) << said;
      if (rc == 128 + SIGABRT) {
        EXPECT_NE(said.find("board.lock: "), std::string::npos) << "stopped without a report: " << said;
      }
    }
    // A writer started now gets the board.
    pid_t next = spawn([&] {
      alarm(10);
      struct crwmmap *k = crwmmap_mapmem("board", size);
      if (!k || !crwmmap_writerlock(k) || crwmmap_writerunlock(k) != 0 || !crwmmap_readerlock(k) ||
          crwmmap_readerunlock(k) != 0)
        return 1;
      return 0;
    });
    EXPECT_EQ(wait_exit(next), 0);
  }
}

// A control block of the previous layout (version 2, 5120 bytes) is another
// build's: refused with what to do, not taken for a damaged one and
// replaced under its processes.
TEST_F(Holders, ControlBlockOfThePreviousLayoutIsRefusedAsAnotherBuild) {
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  crwmmap_unmap(h);
  uint32_t old[2] = {0x66756e64u, 2};  // magic, version
  int fd = open(path("board.lock").c_str(), O_RDWR | O_TRUNC);
  ASSERT_EQ(pwrite(fd, old, sizeof old, 0), (ssize_t)sizeof old);
  ASSERT_EQ(ftruncate(fd, 5120), 0);
  close(fd);
  struct crwmmap *k = nullptr;
  std::string said = capture_stderr([&] { k = crwmmap_mapmem("board", 4096); });
  EXPECT_EQ(k, nullptr);
  EXPECT_NE(said.find("board.lock refused: a control block of another build (another version); delete it if no "
                      "process of that build uses the board"),
            std::string::npos)
      << said;
  if (k) crwmmap_unmap(k);
}

// A lock taken again by the thread that holds the writer lock would wait
// for itself forever: it is said, and the process stops there.
TEST_F(Holders, NestedLockByTheWriterStopsWithAMessage) {
  // A region for each case: the dead child leaves its lock held (for
  // good, in the plain form).
  struct crwmmap *a = crwmmap_mapmem("a", 4096), *b = crwmmap_mapmem("b", 4096);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  setenv("FUNDUS_BUGMSG_STDERR", "1", 1);
  EXPECT_DEATH((crwmmap_writerlock(a), crwmmap_readerlock(a)),
               "a.lock: reader lock taken by the holder of the writer lock failed");
  EXPECT_DEATH((crwmmap_writerlock(b), crwmmap_writerlock(b)), "b.lock: writer lock taken again by its holder failed");
  unsetenv("FUNDUS_BUGMSG_STDERR");
  crwmmap_unmap(a);
  crwmmap_unmap(b);
}

// One thread may hold the writer locks of two regions at once: each is
// released by its own unlock (not only the last one taken), so another
// process can take both afterwards.
TEST_P(Lock, WriterLocksOfTwoRegionsAreHeldAndReleasedApart) {
  struct crwmmap *a = crwmmap_mapmem("a", 4096), *b = crwmmap_mapmem("b", 4096);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(crwmmap_writerlock(a), nullptr);
  ASSERT_NE(crwmmap_writerlock(b), nullptr);
  EXPECT_EQ(crwmmap_writerunlock(a), 0);
  EXPECT_EQ(crwmmap_writerunlock(b), 0);
  EXPECT_EQ(crwmmap_writerunlock(a), -1);  // not held any more
  pid_t kid = spawn([] {
    struct crwmmap *ka = crwmmap_mapmem("a", 4096), *kb = crwmmap_mapmem("b", 4096);
    if (!ka || !kb) return 1;
    crwmmap_writerlock(ka);
    crwmmap_writerlock(kb);
    return crwmmap_writerunlock(kb) == 0 && crwmmap_writerunlock(ka) == 0 ? 0 : 2;
  });
  EXPECT_EQ(wait_exit(kid), 0);
  crwmmap_unmap(a);
  crwmmap_unmap(b);
}

// A writer whose region is removed while it writes says so (processes that
// attach now get another board), once.
TEST_F(Holders, WriterNoticesItsRegionWasRemoved) {
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(fundus_remove("board"), 0);
  std::string said = capture_stderr([&] {
    double until = now_ms() + 2500;
    while (now_ms() < until) {
      crwmmap_writerlock(h);
      crwmmap_writerunlock(h);
      usleep(20 * 1000);
    }
  });
  std::string msg = path("board") + " (and its .lock) was removed or replaced while this process writes the board";
  size_t at = said.find(msg);
  EXPECT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find("removed", at + msg.size()), std::string::npos) << said;
  crwmmap_unmap(h);
}

}  // namespace
