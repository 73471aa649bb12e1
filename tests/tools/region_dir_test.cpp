// Writers make their region directory: `play` and `simulate` on a fresh
// machine, as the README's examples run them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "run_cli.h"

namespace {

using run_cli::Result;
using run_cli::run;
using run_cli::TempDir;

mode_t mode_of(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Where there is none, a writer makes the directory as the device setup has
// it (2770, missing parents 0755), from --region or the environment, and
// readers then read the board.
TEST(Writers, MakeTheirRegionDirectory) {
  TempDir t;
  const std::string dir = t.path + "/run/wanboard";
  const Result sim = run({"--region", dir, "simulate", "--seconds", "0"});
  ASSERT_EQ(sim.status, 0) << sim.err;
  EXPECT_EQ(mode_of(dir), static_cast<mode_t>(S_IFDIR | 02770));
  EXPECT_EQ(mode_of(t.path + "/run"), static_cast<mode_t>(S_IFDIR | 0755));
  const Result status = run({"--region", dir, "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("internet"), std::string::npos) << status.out;

  const std::string other = t.path + "/wan";
  setenv("FUNDUS_REGION_DIR", other.c_str(), 1);
  const Result play = run({"play", "--speed", "10000", WANBOARD_EXAMPLES "/lte-fallback.json"});
  unsetenv("FUNDUS_REGION_DIR");
  EXPECT_EQ(play.status, 0) << play.err;
  EXPECT_EQ(mode_of(other), static_cast<mode_t>(S_IFDIR | 02770));
  EXPECT_EQ(run({"--region", other, "status"}).status, 0);
}

// Below a directory others can change, nothing is made, and it says so.
TEST(Writers, MakeNoRegionDirectoryBelowAnUnsafeOne) {
  TempDir t;
  const std::string open_dir = t.path + "/open";
  ASSERT_EQ(mkdir(open_dir.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
  setenv("FUNDUS_BUGMSG_STDERR", "1", 1);
  const Result r = run({"--region", open_dir + "/board", "simulate", "--seconds", "0"});
  unsetenv("FUNDUS_BUGMSG_STDERR");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("fundus: region directory " + open_dir + "/board refused: " + open_dir +
                       " on the way to it is writable by others than its owner"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("wanboard: cannot make the region directory " + open_dir + "/board"), std::string::npos)
      << r.err;
  EXPECT_EQ(mode_of(open_dir + "/board"), 0u);
}

}  // namespace
