// A platform without the change calls (this program links no definition of
// them): the library links, keeps no count and sleeps the caller's timeout.
#include <time.h>

#include "fake_region_test.h"
#include "platform.h"

namespace {

using WaitFallback = FakeRegionTest;

int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST_F(WaitFallback, KeepsNoCountAndSleepsTheTimeout) {
  ASSERT_TRUE(crwmmap_waitchange == nullptr && crwmmap_changes == nullptr) << "this program must have no wait";
  wanboard_set_mtu(0, 1400);
  EXPECT_EQ(wanboard_get_change_count(), 0u);
  const int64_t t0 = now_ms();
  EXPECT_EQ(wanboard_wait_change(0, 60), 0);
  EXPECT_GE(now_ms() - t0, 60);
  EXPECT_EQ(p().locks(), 1) << "the wait takes no lock";
}

}  // namespace
