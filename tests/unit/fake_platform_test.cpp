// The recording fake itself: the protection that makes a store under the
// reader lock fault in every other unit test.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "platform.h"

namespace {

TEST(FakePlatform, RegionIsReadOnlyExactlyWhileAReaderSectionIsOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fake::reset();
  EXPECT_DEATH(
      {
        volatile uint8_t *base = static_cast<uint8_t *>(crwmmap_readerlock(nullptr));
        base[fake::platform::region_size - 1] = 1;
      },
      "");

  volatile uint8_t *base = static_cast<uint8_t *>(crwmmap_readerlock(nullptr));
  EXPECT_EQ(base[0], 0) << "readable under the reader lock";
  crwmmap_readerunlock(nullptr);
  base[0] = 1;  // writable again after the release
  base = static_cast<uint8_t *>(crwmmap_writerlock(nullptr));
  base[fake::platform::region_size - 1] = 2;
  crwmmap_writerunlock(nullptr);
  EXPECT_EQ(fake::at(0)[0], 1);
  EXPECT_EQ(fake::at(fake::platform::region_size - 1)[0], 2);
  fake::reset();
}

}  // namespace
