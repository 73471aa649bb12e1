// The library against libfundus, across real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "region_dir.h"
#include "wanboard.h"

namespace {

// TearDown runs before the members are destroyed, so the region is detached while its directory
// still exists. It also runs after tests that have already called wanboard_exit or whose init
// failed.
class Processes : public ::testing::Test {
 protected:
  void TearDown() override { wanboard_exit(); }
  RegionDir dir;
};

// A reader in its own process: what it sees of the writer.
int reader_sees_running() {
  // 100 lies outside the answers 0 and 1, so a failed attach cannot pass for either.
  if (wanboard_init() != 0) return 100;
  int running = wanboard_is_running();
  wanboard_exit();
  return running;
}

TEST_F(Processes, ReadersSeeTheWriterAndOnlyItsOwnExitClearsTheStamp) {
  ASSERT_EQ(wanboard_init(), 0);
  EXPECT_EQ(in_child(reader_sees_running), 0) << "no writer stamped yet";
  wanboard_set_my_pid();
  EXPECT_EQ(in_child(reader_sees_running), 1);
  EXPECT_EQ(in_child(reader_sees_running), 1) << "a reader's exit must leave the writer's stamp";
  EXPECT_EQ(wanboard_is_running(), 1);
  EXPECT_EQ(wanboard_exit(), 0);
  EXPECT_EQ(in_child(reader_sees_running), 0) << "the writer's exit clears its stamp";
}

TEST_F(Processes, AWriterThatDiesLeavesAStampOfNoRunningProcess) {
  EXPECT_EQ(in_child([] {
              if (wanboard_init() != 0) return 100;
              wanboard_set_my_pid();
              return 0;  // ends without wanboard_exit
            }),
            0);
  ASSERT_EQ(wanboard_init(), 0);
  EXPECT_EQ(wanboard_is_running(), 0);
  // The stamp is still there: a new writer overwrites it.
  wanboard_set_my_pid();
  EXPECT_EQ(wanboard_is_running(), 1);
}

TEST_F(Processes, InitAfterExitMapsTheSameRegionAgain) {
  ASSERT_EQ(wanboard_init(), 0);
  wanboard_set_my_pid();
  // The answer 1 can only come from the stamp the parent wrote, so the second init must have found
  // the same region and not a fresh one. 100 and 101 tell which of the two attaches failed.
  EXPECT_EQ(in_child([] {
              if (wanboard_init() != 0) return 100;
              wanboard_exit();
              if (wanboard_init() != 0) return 101;
              return wanboard_is_running();
            }),
            1);
}

TEST_F(Processes, ARegionObjectOfTheWrongSizeIsRefused) {
  // The file has to exist before the first init, and O_EXCL makes the test fail if something
  // already created it.
  int fd = open(dir.file(WANBOARD_REGION_NAME).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0660);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  close(fd);
  EXPECT_EQ(wanboard_init(), -1);
  EXPECT_EQ(wanboard_is_running(), 0) << "a detached process reads nothing";
}

}  // namespace
