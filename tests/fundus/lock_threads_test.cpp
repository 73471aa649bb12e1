// The region lock between threads of one process (also built with
// ThreadSanitizer, which then reports any access to the region that the
// lock does not order): readers never see a record half-written, no
// writer's increment is lost, and the threads' holder records come back when
// threads end.
#include <atomic>
#include <thread>
#include <vector>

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

}  // namespace
