// Saved board images read with the real program: a read-only copy in a
// directory the user cannot write or in the user's own, an image next to a
// control block of another build, and an image's stamp, which says nothing
// about a daemon on this machine.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "run_cli.h"

namespace {

using run_cli::TempDir;

// A board image made by the simulator, without its control block.
void make_image(const TempDir &d) {
  const run_cli::Result sim = run_cli::run({"--region", d.path, "simulate", "--seconds", "0"});
  ASSERT_EQ(sim.status, 0) << sim.err;
  ASSERT_EQ(unlink((d.region() + ".lock").c_str()), 0);
}

// Runs the program as user uid (numeric, no account needed; root runs it
// as itself when uid is 0) with bugmsg's copy on standard error.
run_cli::Result run_as(uid_t uid, const std::vector<std::string> &args) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const std::vector<std::string> words = run_cli::command_line(args);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
      _exit(126);
    setenv("FUNDUS_BUGMSG_STDERR", "1", 1);
    std::vector<char *> argv;
    for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  run_cli::Result r;
  r.out = run_cli::slurp(out[0]);
  r.err = run_cli::slurp(err[0]);
  close(out[0]);
  close(err[0]);
  int st = 0;
  if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

TEST(SavedImage, ReadOnlyCopyInAReadOnlyDirectoryReads) {
  TempDir d;
  make_image(d);
  ASSERT_EQ(chmod(d.region().c_str(), 0444), 0);
  ASSERT_EQ(chmod(d.path.c_str(), 0555), 0);
  // Root may write anything; the engineer reading the copy is another user.
  const run_cli::Result r = run_as(geteuid() == 0 ? 4243 : 0, {"--region", d.path, "status"});
  chmod(d.path.c_str(), 0755);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("connections:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("internet"), std::string::npos) << r.out;
  EXPECT_NE(access((d.region() + ".lock").c_str(), F_OK), 0) << "a control block was made";
}

TEST(SavedImage, ControlBlockOfAnotherBuildIsNamedWithWhatToDo) {
  TempDir d;
  make_image(d);
  // A control block as another build (another byte order) left it.
  const run_cli::Result first = run_as(0, {"--region", d.path, "status"});
  ASSERT_EQ(first.status, 0) << first.err;
  {
    std::fstream f(d.region() + ".lock", std::ios::in | std::ios::out | std::ios::binary);
    char magic[4];
    f.read(magic, 4);
    const char swapped[4] = {magic[3], magic[2], magic[1], magic[0]};
    f.seekp(0);
    f.write(swapped, 4);
  }
  const run_cli::Result r = run_as(0, {"--region", d.path, "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(d.region() + ".lock refused: a control block of another build"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("copy the image alone, without its .lock"), std::string::npos) << r.err;
  // Done as it says, the image reads.
  ASSERT_EQ(unlink((d.region() + ".lock").c_str()), 0);
  EXPECT_EQ(run_as(0, {"--region", d.path, "status"}).status, 0);
}

// A saved image as a user keeps it: the user's own read-only copy in the user's own
// (writable) directory.
TEST(SavedImage, OwnReadOnlyCopyInOwnDirectoryReads) {
  TempDir d;
  make_image(d);
  const uid_t user = geteuid() == 0 ? 4243 : geteuid();
  ASSERT_EQ(chmod(d.region().c_str(), 0444), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(d.region().c_str(), user, user), 0);
    ASSERT_EQ(chown(d.path.c_str(), user, user), 0);
  }
  const run_cli::Result r = run_as(geteuid() == 0 ? user : 0, {"--region", d.path, "status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("internet"), std::string::npos) << r.out;
  EXPECT_NE(access((d.region() + ".lock").c_str(), F_OK), 0) << "a control block was made";
}

// A writer does not play onto an image, where its writes would stay in its
// own copy: it says so, and the image stays as it was.
TEST(SavedImage, WritersRefuseIt) {
  TempDir d;
  make_image(d);
  ASSERT_EQ(chmod(d.region().c_str(), 0444), 0);
  const std::string before = run_cli::read_file(d.region());
  const run_cli::Result r = run_as(0, {"--region", d.path, "simulate", "--seconds", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("wanboard: " + d.region() + " is a saved image"), std::string::npos) << r.err;
  EXPECT_TRUE(run_cli::read_file(d.region()) == before) << "the image changed";
}

// An image stamped by pid 1 (which runs on every machine) does not make a
// running daemon: status, json and metrics say the daemon's state is
// unknown; a live board beside it says what it knows.
TEST(SavedImage, StampSaysNothingAboutADaemonHere) {
  TempDir d;
  make_image(d);
  const run_cli::Result live = run_as(0, {"--region", d.path, "metrics"});
  ASSERT_EQ(live.status, 0) << live.err;
  EXPECT_NE(live.out.find("\nwanboard_region_image 0\n"), std::string::npos) << live.out;
  EXPECT_NE(live.out.find("\nwanboard_daemon_running 0\n"), std::string::npos) << live.out;
  ASSERT_EQ(unlink((d.region() + ".lock").c_str()), 0);
  {
    std::fstream f(d.region(), std::ios::in | std::ios::out | std::ios::binary);
    const char pid1[4] = {0, 0, 0, 1};  // the writer's stamp, big-endian, at the start
    f.write(pid1, 4);
  }
  ASSERT_EQ(chmod(d.region().c_str(), 0444), 0);  // a saved image, even for root

  const run_cli::Result status = run_as(0, {"--region", d.path, "status"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("\nline daemon: unknown (the board is a saved image, stamped by pid 1)\n"),
            std::string::npos)
      << status.out;
  EXPECT_EQ(status.out.find("running"), std::string::npos) << status.out;

  const run_cli::Result js = run_as(0, {"--region", d.path, "json"});
  ASSERT_EQ(js.status, 0) << js.err;
  const nlohmann::json doc = nlohmann::json::parse(js.out);
  EXPECT_EQ(doc["daemon"]["state"], "unknown");
  EXPECT_TRUE(doc["daemon"]["running"].is_null());
  EXPECT_TRUE(doc["daemon"]["pid"].is_null());
  EXPECT_EQ(doc["region"]["image"], true);

  const run_cli::Result m = run_as(0, {"--region", d.path, "metrics"});
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_NE(m.out.find("\nwanboard_region_image 1\n"), std::string::npos) << m.out;
  EXPECT_EQ(m.out.find("# TYPE wanboard_daemon_"), std::string::npos) << m.out;
  EXPECT_NE(access((d.region() + ".lock").c_str(), F_OK), 0) << "a control block was made";
}

}  // namespace
