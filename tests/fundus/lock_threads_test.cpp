// The region lock between threads of one process (also built with
// ThreadSanitizer, which then reports any access to the region that the
// lock does not order): readers never see a record half-written, no
// writer's increment is lost, and the threads' holder records come back when
// threads end, when a thread turns to other regions, and when a handle is
// unmapped while other threads read.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fundus_hooks.h"

#include "fundus_test_util.h"

using namespace fundus_test;

namespace {

class LockThreads : public RegionDirTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    RegionDirTest::SetUp();
    if (GetParam()) setenv("FUNDUS_LOCK_FORCE_PLAIN", "1", 1);
  }
};

INSTANTIATE_TEST_SUITE_P(Forms, LockThreads, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Plain" : "Native"; });

constexpr int kWords = 64;

// Writers fill the record word by word, readers compare every word; the
// threads use two handles of the same region (a seat each), and some
// readers take the reader lock again inside their section.
TEST_P(LockThreads, ReadersNeverSeeAHalfWrittenRecordAndNoWriteIsLost) {
  struct crwmmap *h[2] = {crwmmap_mapmem("board", kWords * 4), crwmmap_mapmem("board", kWords * 4)};
  ASSERT_NE(h[0], nullptr);
  ASSERT_NE(h[1], nullptr);
  const int writers = 2, readers = 6, writes = 3000;
  std::atomic<int> bad{0}, done{0}, reading{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> ts;
  for (int w = 0; w < writers; w++)
    ts.emplace_back([&, w] {
      // The writes begin once every reader reads, so that they meet.
      while (reading.load() < readers) std::this_thread::yield();
      for (int i = 0; i < writes; i++) {
        auto *p = static_cast<uint32_t *>(crwmmap_writerlock(h[(i + w) & 1]));
        uint32_t v = p[0] + 1;
        for (int j = 0; j < kWords; j++) p[j] = v;
        if (crwmmap_writerunlock(h[(i + w) & 1]) != 0) bad++;
      }
      done++;
    });
  for (int r = 0; r < readers; r++)
    ts.emplace_back([&, r] {
      reading++;
      for (long n = 0; done.load() < writers; n++) {
        struct crwmmap *k = h[(n + r) & 1];
        auto *p = static_cast<const uint32_t *>(crwmmap_readerlock(k));
        bool again = (n & 7) == 0;
        if (again && crwmmap_readerlock(k) != p) bad++;
        for (int j = 1; j < kWords; j++)
          if (p[j] != p[0]) bad++;
        if (again && crwmmap_readerunlock(k) != 0) bad++;
        if (crwmmap_readerunlock(k) != 0) bad++;
        reads++;
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  auto *p = static_cast<const uint32_t *>(crwmmap_readerlock(h[0]));
  EXPECT_EQ(p[kWords - 1], (uint32_t)(writers * writes));
  crwmmap_readerunlock(h[0]);
  crwmmap_unmap(h[1]);
  crwmmap_unmap(h[0]);
}

// More threads than the lock has holder records come and go, one after the
// other, each leaving its record behind when it ends: the records are taken
// again, every thread gets the lock at once, and a writer still does.
TEST_P(LockThreads, RecordsOfEndedThreadsAreTakenAgain) {
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  int slow = 0;
  for (int i = 0; i < 600; i++) {
    double took = 0;
    std::thread t([&] {
      double t0 = now_ms();
      if (crwmmap_readerlock(h) && crwmmap_readerunlock(h) == 0) took = now_ms() - t0;
      else took = 1e9;
    });
    t.join();
    slow += took > 1000;
  }
  EXPECT_EQ(slow, 0);
  ASSERT_NE(crwmmap_writerlock(h), nullptr);
  EXPECT_EQ(crwmmap_writerunlock(h), 0);
  crwmmap_unmap(h);
}

// The holder records in h held by thread tid (of this namespace).
int records_of(struct crwmmap *h, pid_t tid) {
  int n = 0;
  bool robust = fundus_lock_is_robust(h);
  for (int r = 0;; r++) {
    void *m = fundus_test_lock_word(h, FUNDUS_TEST_RECORD, r);
    if (!m) break;
    pid_t holder = robust ? static_cast<pthread_mutex_t *>(m)->__data.__owner
                          : *static_cast<pid_t *>(fundus_test_lock_word(h, FUNDUS_TEST_RECORD_TID, r));
    n += holder == tid;
  }
  return n;
}

// Mappings of the named file in this process.
int mappings_of(const std::string &file) {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) n += line.find(file) != std::string::npos;
  return n;
}

// A thread with a small stack, so that hundreds fit a 32-bit address space.
struct SmallThread {
  explicit SmallThread(std::function<void()> fn) : fn_(std::move(fn)) {
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setstacksize(&a, 256 * 1024);
    started_ = pthread_create(&t_, &a, run, this) == 0;
    pthread_attr_destroy(&a);
  }
  ~SmallThread() {
    if (started_) pthread_join(t_, nullptr);
  }
  static void *run(void *self) {
    static_cast<SmallThread *>(self)->fn_();
    return nullptr;
  }
  std::function<void()> fn_;
  pthread_t t_;
  bool started_;
};

// 600 threads live at once, each with its reader lock taken: every one
// gets it (more than a pool of 512 records would hold), while the others
// still hold theirs.
TEST_P(LockThreads, SixHundredLiveThreadsAllGetTheirReaderLock) {
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  const int threads = 600;
  std::atomic<int> got{0}, bad{0};
  std::atomic<bool> leave{false};
  {
    std::vector<std::unique_ptr<SmallThread>> ts;
    for (int i = 0; i < threads; i++) {
      ts.emplace_back(new SmallThread([&] {
        if (crwmmap_readerlock(h) && crwmmap_readerunlock(h) == 0) got++;
        else bad++;
        while (!leave.load()) usleep(1000);
      }));
      ASSERT_TRUE(ts.back()->started_) << "thread " << i;
    }
    double end = now_ms() + 30000;  // only a bound on a hang: they wait for records that never come
    while (got.load() + bad.load() < threads && now_ms() < end) usleep(1000);
    EXPECT_EQ(got.load(), threads);
    leave = true;
  }
  ASSERT_NE(crwmmap_writerlock(h), nullptr);
  EXPECT_EQ(crwmmap_writerunlock(h), 0);
  crwmmap_unmap(h);
}

// One thread reads several regions in turn, more of them than it keeps
// seats for and as many as it does: it finishes, and holds one record in
// each at most.
TEST_P(LockThreads, ThreadReadingRegionsRoundRobinFinishesWithoutLeakingRecords) {
  for (int regions : {6, 12}) {
    std::vector<struct crwmmap *> hs;
    for (int i = 0; i < regions; i++) {
      hs.push_back(crwmmap_mapmem(("board" + std::to_string(i)).c_str(), 4096));
      ASSERT_NE(hs.back(), nullptr);
    }
    alarm(120);  // a hang fails as SIGALRM
    int bad = 0;
    for (int round = 0; round < 2000; round++)
      for (struct crwmmap *h : hs)
        if (!crwmmap_readerlock(h) || crwmmap_readerunlock(h) != 0) bad++;
    alarm(0);
    EXPECT_EQ(bad, 0) << regions << " regions";
    pid_t me = (pid_t)syscall(SYS_gettid);
    for (struct crwmmap *h : hs) {
      EXPECT_LE(records_of(h, me), 1) << regions << " regions";
      ASSERT_NE(crwmmap_writerlock(h), nullptr);
      EXPECT_EQ(crwmmap_writerunlock(h), 0);
    }
    for (struct crwmmap *h : hs) crwmmap_unmap(h);
  }
}

// A thread reads through a handle that another thread unmaps and maps
// again, 2000 times: the records and the control block's mappings of the
// old handles come back, so neither runs out nor grows.
TEST_P(LockThreads, RemapWhileAnotherThreadReadsLeaksNoRecordOrMapping) {
  std::mutex swap;
  struct crwmmap *cur = crwmmap_mapmem("board", 4096);
  ASSERT_NE(cur, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<pid_t> reader_tid{0};
  std::thread reader([&] {
    reader_tid = (pid_t)syscall(SYS_gettid);
    while (!done.load()) {
      std::lock_guard<std::mutex> g(swap);
      if (!crwmmap_readerlock(cur) || crwmmap_readerunlock(cur) != 0) bad++;
    }
  });
  alarm(120);
  for (int cycle = 0; cycle < 2000; cycle++) {
    std::lock_guard<std::mutex> g(swap);
    crwmmap_unmap(cur);
    cur = crwmmap_mapmem("board", 4096);
    if (!cur) {
      bad++;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> g(swap);
    EXPECT_LE(records_of(cur, reader_tid.load()), 9) << "the reader's seats at most";
    EXPECT_LE(mappings_of(path("board.lock")), 10);
  }
  done = true;
  reader.join();
  alarm(0);
  EXPECT_EQ(bad.load(), 0);
  crwmmap_unmap(cur);
}

}  // namespace
