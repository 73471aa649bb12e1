// Shared helpers for libfundus tests: a fresh region directory per test,
// forked children, and capture of bugmsg's standard-error copy.
#ifndef FUNDUS_TEST_UTIL_H
#define FUNDUS_TEST_UTIL_H

#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fundus.h"
#include "pipe.h"
#include "region_dir.h"

namespace fundus_test {

// Gives every test its own FUNDUS_REGION_DIR so tests run side by side; the
// directory (region_dir.h) goes with everything in it after the test.
class RegionDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    region_dir_.reset(new RegionDir(RegionDir::set_environment, "fundus-test"));
    dir_ = region_dir_->path();
    ASSERT_FALSE(dir_.empty());
    unsetenv("FUNDUS_LOCK_FORCE_PLAIN");
    unsetenv("FUNDUS_BUGMSG_STDERR");
  }
  void TearDown() override { region_dir_.reset(); }

 public:
  std::string path(const std::string &obj) const { return region_dir_->file(obj); }
  // The names in the directory, sorted.
  std::vector<std::string> names() const { return region_dir_->names(); }

 protected:
  std::unique_ptr<RegionDir> region_dir_;
  std::string dir_;
};

// Runs fn in a forked child whose exit status is fn's result.  A child that
// hangs is ended by SIGALRM after a minute, so a deadlock fails the test
// instead of stalling it.
inline pid_t spawn(const std::function<int()> &fn) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    int rc = fn();
    _exit(rc);
  }
  return pid;
}

// Runs fn in a forked child as another user: numeric ids that need no
// account, with exactly the given supplementary groups.  Needs root.
inline pid_t spawn_as(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::function<int()> &fn) {
  return spawn([=] {
    if (setgroups(groups.size(), groups.data()) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
      return 90;
    return fn();
  });
}

// Reads what a child wrote into a pipe until it closes.
inline std::string drain(int fd) {
  std::string s;
  char buf[1024];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
  return s;
}

// Runs fn as spawn does, with bugmsg's copy to standard error switched on
// and standard error going to a pipe whose reading end is put in *said.
inline pid_t spawn_saying(int *said, const std::function<int()> &fn) {
  int p[2];
  if (pipe(p) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return -1;
  }
  pid_t pid = spawn([&] {
    dup2(p[1], 2);
    setenv("FUNDUS_BUGMSG_STDERR", "1", 1);
    return fn();
  });
  close(p[1]);
  *said = p[0];
  return pid;
}

// What a child of spawn_saying wrote, read until it closed its end; the
// reading end is closed then.
inline std::string said_by(int fd) {
  std::string s = drain(fd);
  close(fd);
  return s;
}

// Exit code of the child, or 128 + signal number when it was killed.
inline int wait_exit(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

inline double now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Runs fn with bugmsg's copy to standard error switched on and returns what
// was written to standard error meanwhile.
inline std::string capture_stderr(const std::function<void()> &fn) {
  fflush(stderr);
  FILE *tmp = tmpfile();
  int saved = dup(2);
  dup2(fileno(tmp), 2);
  setenv("FUNDUS_BUGMSG_STDERR", "1", 1);
  fn();
  unsetenv("FUNDUS_BUGMSG_STDERR");
  dup2(saved, 2);
  close(saved);
  std::string out;
  rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  fclose(tmp);
  return out;
}

// The pipe between a test and its child processes (tests/support/pipe.h).
using test_support::Pipe;

}  // namespace fundus_test

#endif
