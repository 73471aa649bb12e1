// The lock in the shapes processes take on a device: a signal handler that
// reads the board while its thread is in a lock call or a section, readers
// and writers in pid namespaces of their own, and a process that is alone
// with a damaged lock.
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>

#include <fcntl.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "fundus_hooks.h"
#include "fundus_test_util.h"

using namespace fundus_test;

namespace {

class Shapes : public RegionDirTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    RegionDirTest::SetUp();
    if (GetParam()) setenv("FUNDUS_LOCK_FORCE_PLAIN", "1", 1);
  }
};

INSTANTIATE_TEST_SUITE_P(Forms, Shapes, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Plain" : "Native"; });

constexpr int kWords = 64;
constexpr int kSlots = 16;

// Shared between a test's processes: set by the parent, read by children.
struct Shared {
  std::atomic<int> stop{0};
  std::atomic<long> writes{0};
};

Shared *shared_page() {
  void *p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : new (p) Shared;
}

// A writer child: fills the record word by word until told to stop.
int write_until_stopped(Shared *sh) {
  struct crwmmap *k = crwmmap_mapmem("board", kWords * 4);
  if (!k) return 1;
  while (!sh->stop.load()) {
    auto *p = static_cast<volatile uint32_t *>(crwmmap_writerlock(k));
    uint32_t v = p[0] + 1;
    for (int j = 0; j < kWords; j++) p[j] = v;
    if (crwmmap_writerunlock(k) != 0) return 2;
    sh->writes++;
  }
  return 0;
}

// Every reader slot free: nobody is inside a section.
bool slots_free(struct crwmmap *h) {
  for (int i = 0; i < kSlots; i++) {
    auto *w = static_cast<volatile uint32_t *>(fundus_test_lock_word(h, FUNDUS_TEST_SLOT, i));
    if (!w || *w != 0) return false;
  }
  return true;
}

struct crwmmap *g_handle;
volatile sig_atomic_t g_bad, g_runs;

void read_in_handler(int) {
  int saved = errno;
  auto *p = static_cast<volatile const uint32_t *>(crwmmap_readerlock(g_handle));
  for (int j = 1; j < kWords; j++)
    if (p[j] != p[0]) g_bad = 1;
  if (crwmmap_readerunlock(g_handle) != 0) g_bad = 2;
  g_runs = g_runs + 1;
  errno = saved;
}

// A thread loops reader sections (some nested) while another thread
// signals it as fast as it can and a writer process writes; the handler
// takes a reader section of its own.  Nobody sees a half-written record,
// no slot is left marked, and the writer keeps writing once the signals
// stop.
TEST_P(Shapes, ReaderSectionInASignalHandlerLeavesNoTrace) {
  struct crwmmap *h = crwmmap_mapmem("board", kWords * 4);
  ASSERT_NE(h, nullptr);
  Shared *sh = shared_page();
  ASSERT_NE(sh, nullptr);
  pid_t writer = spawn([&] { return write_until_stopped(sh); });
  pid_t reader = spawn([&] {
    g_handle = crwmmap_mapmem("board", kWords * 4);
    if (!g_handle) return 10;
    crwmmap_readerlock(g_handle);
    crwmmap_readerunlock(g_handle);
    struct sigaction sa = {};
    sa.sa_handler = read_in_handler;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
    std::atomic<bool> signalling{true};
    pthread_t self = pthread_self();
    std::thread signaller([&] {
      double end = now_ms() + 1500;
      while (now_ms() < end) {
        pthread_kill(self, SIGUSR1);
        for (int i = 0; i < 200; i++) std::atomic_signal_fence(std::memory_order_seq_cst);
      }
      signalling = false;
    });
    int bad = 0;
    for (long n = 0; signalling.load(); n++) {
      auto *p = static_cast<volatile const uint32_t *>(crwmmap_readerlock(g_handle));
      bool again = (n & 7) == 0;
      if (again && crwmmap_readerlock(g_handle) != p) bad = 11;
      for (int j = 1; j < kWords; j++)
        if (p[j] != p[0]) bad = 12;
      if (again && crwmmap_readerunlock(g_handle) != 0) bad = 13;
      if (crwmmap_readerunlock(g_handle) != 0) bad = 14;
    }
    signaller.join();
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    if (bad) return bad;
    if (g_bad) return 20 + g_bad;
    if (g_runs < 100) return 30;  // the handler must have run, many times
    if (!slots_free(g_handle)) return 40;
    // Still a normal reader afterwards.
    if (!crwmmap_readerlock(g_handle) || crwmmap_readerunlock(g_handle) != 0) return 41;
    return slots_free(g_handle) ? 0 : 42;
  });
  EXPECT_EQ(wait_exit(reader), 0);
  long before = sh->writes.load();
  usleep(100 * 1000);
  EXPECT_GT(sh->writes.load(), before);
  sh->stop = 1;
  EXPECT_EQ(wait_exit(writer), 0);
  EXPECT_TRUE(slots_free(h));
  munmap(sh, sizeof *sh);
  crwmmap_unmap(h);
}

// Readers killed while they spun on a writer leave the count of spinners
// high (readers spin only while it is below the processors): the next
// writer starts it again from nothing, and it comes back to nothing once
// the readers that spin on it are done.
TEST_P(Shapes, ASpinnersCountLeftByKilledReadersHeals) {
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  auto *spinners = static_cast<std::atomic<uint32_t> *>(fundus_test_lock_word(h, FUNDUS_TEST_SPINNERS, 0));
  ASSERT_NE(spinners, nullptr);
  spinners->store(15);  // as fifteen readers killed while they spun leave it
  Pipe held;
  pid_t writer = spawn([&] {
    struct crwmmap *k = crwmmap_mapmem("board", 4096);
    if (!k || !crwmmap_writerlock(k)) return 1;
    held.post();
    usleep(20 * 1000);
    return crwmmap_writerunlock(k) == 0 ? 0 : 2;
  });
  ASSERT_EQ(held.await(1, 5000), 1);
  EXPECT_EQ(spinners->load(), 0u) << "started again by the writer";
  EXPECT_NE(crwmmap_readerlock(h), nullptr);  // spins, then waits for the writer
  EXPECT_EQ(crwmmap_readerunlock(h), 0);
  EXPECT_EQ(wait_exit(writer), 0);
  EXPECT_EQ(spinners->load(), 0u);
  crwmmap_unmap(h);
}

// The plain form (no robust mutexes, as under the emulator): readers that
// wait for a writer are killed over and over while a writer writes back to
// back.  The writer keeps writing and nobody stops: a reader killed while it
// waited held nothing that stays locked.
class PlainForm : public RegionDirTest {};

TEST_F(PlainForm, ReadersKilledWhileTheyWaitForAWriterLeaveNothingLocked) {
  setenv("FUNDUS_LOCK_FORCE_PLAIN", "1", 1);
  struct crwmmap *h = crwmmap_mapmem("board", kWords * 4);
  ASSERT_NE(h, nullptr);
  Shared *sh = shared_page();
  ASSERT_NE(sh, nullptr);
  int err;
  pid_t writer = spawn_saying(&err, [&] { return write_until_stopped(sh); });
  auto reader = [] {
    return spawn([] {
      struct crwmmap *k = crwmmap_mapmem("board", kWords * 4);
      for (;;) {
        auto *p = static_cast<volatile const uint32_t *>(crwmmap_readerlock(k));
        for (int j = 1; j < kWords; j++)
          if (p[j] != p[0]) return 3;
        crwmmap_readerunlock(k);
      }
    });
  };
  std::vector<pid_t> readers;
  for (int i = 0; i < 12; i++) readers.push_back(reader());
  std::mt19937 rng(7);
  double end = now_ms() + 2500;
  while (now_ms() < end) {
    usleep(100 + rng() % 400);
    size_t i = rng() % readers.size();
    kill(readers[i], SIGKILL);
    EXPECT_EQ(wait_exit(readers[i]), 128 + SIGKILL);
    readers[i] = reader();
  }
  long before = sh->writes.load();
  usleep(200 * 1000);
  EXPECT_GT(sh->writes.load(), before) << "the writer still writes";
  for (pid_t r : readers) {
    kill(r, SIGKILL);
    EXPECT_EQ(wait_exit(r), 128 + SIGKILL) << "a reader that saw a half-written record exits 3";
  }
  sh->stop = 1;
  EXPECT_EQ(wait_exit(writer), 0);
  std::string said = said_by(err);
  EXPECT_EQ(said.find("unusable"), std::string::npos) << said;
  munmap(sh, sizeof *sh);
  crwmmap_unmap(h);
}

// ---- pid namespaces --------------------------------------------------------

// Runs fn in a child that is pid 1 of a pid namespace of its own with a
// /proc of that namespace, as `unshare -pf --mount-proc` runs a command; the
// child returned waits for it and exits with its status (97: refused).
pid_t spawn_in_namespace(const std::function<int()> &fn) {
  return spawn([&] {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return 97;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 97;
    pid_t inner = fork();
    if (inner == 0) {
      alarm(60);
      if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) _exit(97);
      _exit(getpid() == 1 ? fn() : 98);
    }
    return wait_exit(inner);
  });
}

enum class Role { Reader, Writer };
enum class Place { Host, Own };
struct NsCase {
  const char *name;
  Role holder;
  Place holder_at;
  Role waiter;
  Place waiter_at;
};

class Namespaces : public RegionDirTest, public ::testing::WithParamInterface<std::tuple<bool, NsCase>> {
 protected:
  void SetUp() override {
    RegionDirTest::SetUp();
    if (std::get<0>(GetParam())) setenv("FUNDUS_LOCK_FORCE_PLAIN", "1", 1);
  }
};

struct Hold {
  std::atomic<int> held{0}, released{0};
};

void *lock_as(Role r, struct crwmmap *k) { return r == Role::Reader ? crwmmap_readerlock(k) : crwmmap_writerlock(k); }
int unlock_as(Role r, struct crwmmap *k) {
  return r == Role::Reader ? crwmmap_readerunlock(k) : crwmmap_writerunlock(k);
}

// One process holds the lock for longer than a holder that is gone is
// given (a second) while another, in another pid namespace or each pid 1
// of its own, waits for it: the waiter neither stops nor takes the lock
// over; it gets the lock once the holder lets go, and not before.
TEST_P(Namespaces, AHolderElsewhereIsWaitedForNeverTakenOver) {
  const NsCase &nc = std::get<1>(GetParam());
  pid_t probe = spawn_in_namespace([] { return 0; });
  if (wait_exit(probe) != 0) GTEST_SKIP() << "a pid and mount namespace of its own is refused here (needs root)";
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  void *page = mmap(nullptr, sizeof(Hold), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  Hold *hold = new (page) Hold;
  auto run = [](Place at, const std::function<int()> &fn) {
    return at == Place::Own ? spawn_in_namespace(fn) : spawn(fn);
  };
  pid_t holder = run(nc.holder_at, [&] {
    struct crwmmap *k = crwmmap_mapmem("board", 4096);
    if (!k || !lock_as(nc.holder, k)) return 1;
    hold->held = 1;
    usleep(1500 * 1000);
    hold->released = 1;
    return unlock_as(nc.holder, k) == 0 ? 0 : 2;
  });
  pid_t waiter = run(nc.waiter_at, [&] {
    struct crwmmap *k = crwmmap_mapmem("board", 4096);
    if (!k) return 1;
    while (!hold->held) usleep(1000);
    if (!lock_as(nc.waiter, k)) return 2;
    int entered_early = !hold->released;
    if (unlock_as(nc.waiter, k) != 0) return 3;
    return entered_early ? 4 : 0;
  });
  EXPECT_EQ(wait_exit(holder), 0);
  EXPECT_EQ(wait_exit(waiter), 0) << "4: entered beside the holder; 134: stopped";
  // The lock goes on as usual afterwards.
  ASSERT_NE(crwmmap_writerlock(h), nullptr);
  EXPECT_EQ(crwmmap_writerunlock(h), 0);
  munmap(page, sizeof(Hold));
  crwmmap_unmap(h);
}

const NsCase kNsCases[] = {
    {"ReaderInNamespaceWriterOnHost", Role::Reader, Place::Own, Role::Writer, Place::Host},
    {"ReaderOnHostWriterInNamespace", Role::Reader, Place::Host, Role::Writer, Place::Own},
    {"WriterInNamespaceReaderOnHost", Role::Writer, Place::Own, Role::Reader, Place::Host},
    {"WriterOnHostReaderInNamespace", Role::Writer, Place::Host, Role::Reader, Place::Own},
    {"WriterInNamespaceWriterOnHost", Role::Writer, Place::Own, Role::Writer, Place::Host},
    {"EachPidOneReaderHolds", Role::Reader, Place::Own, Role::Writer, Place::Own},
    {"EachPidOneWriterHolds", Role::Writer, Place::Own, Role::Reader, Place::Own},
    {"EachPidOneWritersBoth", Role::Writer, Place::Own, Role::Writer, Place::Own},
};

INSTANTIATE_TEST_SUITE_P(Shapes, Namespaces,
                         ::testing::Combine(::testing::Values(false, true), ::testing::ValuesIn(kNsCases)),
                         [](const auto &info) {
                           return std::string(std::get<1>(info.param).name) +
                                  (std::get<0>(info.param) ? "Plain" : "Native");
                         });

// ---- damage found by a process alone ----------------------------------------

struct LoneCase {
  const char *name;
  size_t from, to;  // the bytes overwritten in the control block (to 0: its end)
};

class LoneDamage : public RegionDirTest, public ::testing::WithParamInterface<std::tuple<bool, LoneCase>> {
 protected:
  void SetUp() override {
    RegionDirTest::SetUp();
    if (std::get<0>(GetParam())) setenv("FUNDUS_LOCK_FORCE_PLAIN", "1", 1);
  }
};

// Random bytes over the lock's words while nobody has the region attached:
// the next writer, alone with it, finds the damage as it attaches, says so,
// replaces the control block and writes; the region's bytes are kept.
TEST_P(LoneDamage, TheNextWriterAloneReplacesTheBlockAndGoesOn) {
  const LoneCase &lc = std::get<1>(GetParam());
  for (unsigned seed = 1; seed <= 3; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    struct crwmmap *h = crwmmap_mapmem("board", 4096);
    ASSERT_NE(h, nullptr);
    static_cast<unsigned char *>(crwmmap_writerlock(h))[0] = 0x5a;
    crwmmap_writerunlock(h);
    crwmmap_unmap(h);  // nobody attached now
    std::mt19937 rng(seed);
    std::vector<unsigned char> junk((lc.to ? lc.to : fundus_test_ctl_size()) - lc.from);
    for (auto &b : junk) b = (unsigned char)rng();
    int fd = open(path("board.lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), (off_t)lc.from), (ssize_t)junk.size());
    close(fd);
    int err;
    pid_t writer = spawn_saying(&err, [] {
      struct crwmmap *k = crwmmap_mapmem("board", 4096);
      if (!k) return 1;
      auto *p = static_cast<unsigned char *>(crwmmap_writerlock(k));
      int kept = p[0] == 0x5a;
      p[0] = 0x5b;
      crwmmap_writerunlock(k);
      if (!crwmmap_readerlock(k) || crwmmap_readerunlock(k) != 0) return 2;
      return kept ? 0 : 3;
    });
    EXPECT_EQ(wait_exit(writer), 0);
    std::string said = said_by(err);
    EXPECT_NE(said.find("damaged"), std::string::npos) << said;
    EXPECT_NE(said.find("no process has the region attached: replaced"), std::string::npos) << said;
  }
}

constexpr size_t kHeader = 4096;  // the identity page; the slots begin after it
const LoneCase kLoneCases[] = {
    {"SlotsAndRecords", kHeader, 0},
    {"Slots", kHeader, kHeader + kSlots * 64},
};

INSTANTIATE_TEST_SUITE_P(Shapes, LoneDamage,
                         ::testing::Combine(::testing::Values(false, true), ::testing::ValuesIn(kLoneCases)),
                         [](const auto &info) {
                           return std::string(std::get<1>(info.param).name) +
                                  (std::get<0>(info.param) ? "Plain" : "Native");
                         });

}  // namespace
