// One process, several threads: a writer thread and reader threads share the
// process's one attachment.  Built also with ThreadSanitizer, which then
// reports any access to the region outside the lock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "region_dir.h"
#include "workload.h"

namespace {

TEST(Threads, ReaderThreadsNeverSeeAGroupHalfWritten) {
  RegionDir dir;
  const double seconds = load::setting("WANBOARD_STRESS_SECONDS", 2);
  const uint32_t max_rounds = static_cast<uint32_t>(load::setting("WANBOARD_STRESS_ROUNDS", 2e6));
  ASSERT_EQ(wanboard_init(), 0);
  ASSERT_EQ(wanboard_set_my_pid(), 0);
  load::Tally t;
  load::Writer w;
  w.prepare();

  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&t] {
      load::Reader r(t);
      while (t.stop.load() == 0) r.once();
    });
  uint32_t k = 1;
  const double start = load::now_seconds();
  for (; k <= max_rounds; ++k) {
    t.writes.fetch_add(static_cast<uint32_t>(w.round(k)), std::memory_order_relaxed);
    if (k % 64 == 0 && load::now_seconds() - start > seconds) break;
  }
  t.stop.store(1);
  for (std::thread &r : readers) r.join();
  printf("threads: %u writer rounds, %llu writes, %llu checked reads, %llu inconsistencies\n", k - 1,
         static_cast<unsigned long long>(t.writes.load()), static_cast<unsigned long long>(t.reads.load()),
         static_cast<unsigned long long>(t.bad.load()));
  EXPECT_EQ(t.bad.load(), 0u) << "first: " << t.first_bad;
  EXPECT_GT(t.reads.load(), 0u);
  wanboard_exit();
}

// Walk callbacks run after the lock is released, so a callback on one thread
// may call the library (here: a writer call) while other threads walk too.
TEST(Threads, WalkCallbacksMayCallTheLibraryWhileOthersWalk) {
  RegionDir dir;
  ASSERT_EQ(wanboard_init(), 0);
  wanboard_clear_routes(-1, -1);
  for (int i = 0; i < 50; ++i) wanboard_add_route(1, i, i, i, i);
  std::atomic<int> bad{0};
  std::vector<std::thread> walkers;
  for (int i = 0; i < 4; ++i)
    walkers.emplace_back([&bad] {
      for (int n = 0; n < 200; ++n) {
        int r = wanboard_walk_routes(
            1,
            [](int, int, int32_t v1, int32_t, int32_t, int32_t, void *) {
              // Re-adding a stored route from inside the callback updates it.
              wanboard_add_route(1, v1, v1, v1, v1);
              return 0;
            },
            nullptr);
        if (r != 50) bad.fetch_add(1);
      }
    });
  for (std::thread &w : walkers) w.join();
  EXPECT_EQ(bad.load(), 0) << "every walk sees the 50 routes, once each";
  wanboard_exit();
}

}  // namespace
