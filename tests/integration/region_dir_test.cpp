// The tests' region-directory helper itself: a directory it leaves behind
// would fill /tmp run after run, and one it cannot remove must be said.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "region_dir.h"

namespace {

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool make_file(const std::string &path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  return fd >= 0 && close(fd) == 0;
}

// What a test may leave: dot-files (a lock file's), a subdirectory with
// files of its own, and a directory whose write permission it took.
TEST(RegionDirHelper, RemovesEverythingInItWithDotFilesAndLockedDirectories) {
  std::string path;
  {
    RegionDir dir;
    path = dir.path();
    ASSERT_FALSE(path.empty());
    EXPECT_STREQ(getenv("FUNDUS_REGION_DIR"), path.c_str());
    ASSERT_TRUE(make_file(dir.file(".board.lock")));
    ASSERT_TRUE(make_file(dir.file("board")));
    ASSERT_EQ(mkdir(dir.file("run").c_str(), 0700), 0);
    ASSERT_TRUE(make_file(dir.file("run/.stamp")));
    ASSERT_EQ(mkdir(dir.file("run/deep").c_str(), 0700), 0);
    ASSERT_TRUE(make_file(dir.file("run/deep/x")));
    ASSERT_EQ(chmod(dir.file("run/deep").c_str(), 0500), 0);
    ASSERT_EQ(chmod(dir.file("run").c_str(), 0500), 0);
    ASSERT_EQ(chmod(path.c_str(), 0500), 0);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".board.lock", "board", "run"}));
  }
  EXPECT_FALSE(exists(path)) << path << " left behind";
  EXPECT_EQ(getenv("FUNDUS_REGION_DIR"), nullptr);
}

TEST(RegionDirHelper, LeavesTheEnvironmentAloneWhenAsked) {
  unsetenv("FUNDUS_REGION_DIR");
  std::string path;
  {
    RegionDir dir(RegionDir::leave_environment, "wanboard-other");
    path = dir.path();
    EXPECT_NE(path.find("/tmp/wanboard-other-"), std::string::npos) << path;
    EXPECT_EQ(getenv("FUNDUS_REGION_DIR"), nullptr);
    EXPECT_EQ(dir.remove(), "");
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(dir.remove(), "") << "a second removal has nothing to do";
  }
  EXPECT_FALSE(exists(path));
}

}  // namespace
