// The lock in the shapes processes take on a device: a signal handler that
// reads the board while its thread is in a lock call or a section, and
// threads that read several regions in turn.
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <thread>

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

}  // namespace
