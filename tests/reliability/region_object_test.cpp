// Region objects that someone else put in place before the first process
// attached: the region file and its lock's control block, each with the
// wrong size, a foreign owner (in a directory anyone can write),
// world-writable, a symbolic link or a directory.  wanboard_init must refuse
// every one with -1, the diagnostic must say why, and the detached process
// must go on safely.  And a control block removed, or a copy put in its
// place, while processes use the board never gives a newcomer a second lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "workload.h"

#include "region_dir.h"
#include "wanboard.h"

namespace {

enum class fault { wrong_size, foreign_owner, world_writable, symlink, directory };

struct Case {
  const char *label;
  bool control_block;  // the lock's control block rather than the region itself
  fault what;
  const char *reason;  // what the diagnostic must say
};

const Case kCases[] = {
    {"RegionWrongSize", false, fault::wrong_size, "refused: wrong size"},
    {"RegionForeignOwner", false, fault::foreign_owner, "refused: owned by another user"},
    {"RegionWorldWritable", false, fault::world_writable, "refused: world-writable"},
    {"RegionSymlink", false, fault::symlink, "refused: a symbolic link"},
    {"RegionDirectory", false, fault::directory, "refused: Is a directory"},
    {"LockForeignOwner", true, fault::foreign_owner, "refused: owned by another user"},
    {"LockWorldWritable", true, fault::world_writable, "refused: world-writable"},
    {"LockSymlink", true, fault::symlink, "refused: a symbolic link"},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

// Collects what the process writes to stderr while it lives.
class Stderr {
 public:
  Stderr() : file_(tmpfile()), saved_(dup(2)) {
    fflush(stderr);
    dup2(fileno(file_), 2);
  }
  ~Stderr() {
    restore();
    fclose(file_);
  }
  std::string text() {
    restore();
    std::string s;
    rewind(file_);
    for (int ch; (ch = fgetc(file_)) != EOF;) s += static_cast<char>(ch);
    return s;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  FILE *file_;
  int saved_;
};

bool make_file(const std::string &path, off_t size, mode_t mode) {
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, size) == 0 && fchmod(fd, mode) == 0;
  close(fd);
  return ok;
}

class RegionObject : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { setenv("FUNDUS_BUGMSG_STDERR", "1", 1); }
  void TearDown() override {
    wanboard_exit();
    unsetenv("FUNDUS_BUGMSG_STDERR");
  }
  RegionDir dir;
};

TEST_P(RegionObject, InitRefusesItAndSaysWhy) {
  const Case &c = GetParam();
  const std::string name = c.control_block ? WANBOARD_REGION_NAME ".lock" : WANBOARD_REGION_NAME;
  const std::string path = dir.file(name.c_str());
  // A size that is right for the region; the control block is refused for
  // the other faults before its size is looked at.  Faults of the control
  // block are put next to a region of the right size: without its region a
  // control block is a leftover that the next process replaces.
  const off_t good_size = c.control_block ? 8192 : WANBOARD_REGION_SIZE;
  if (c.control_block) {
    ASSERT_TRUE(make_file(dir.file(WANBOARD_REGION_NAME), WANBOARD_REGION_SIZE, 0660));
  }
  switch (c.what) {
    case fault::wrong_size: ASSERT_TRUE(make_file(path, c.control_block ? 100 : WANBOARD_REGION_SIZE - 4, 0660)); break;
    case fault::foreign_owner:
      if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
      // Only a directory that anyone can write refuses other users' objects.
      ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
      ASSERT_TRUE(make_file(path, good_size, 0660));
      ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
      break;
    case fault::world_writable: ASSERT_TRUE(make_file(path, good_size, 0666)); break;
    case fault::symlink: {
      // A link to a file that would pass every other test.
      const std::string target = dir.file("elsewhere");
      ASSERT_TRUE(make_file(target, good_size, 0660));
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
      break;
    }
    case fault::directory: ASSERT_EQ(mkdir(path.c_str(), 0700), 0); break;
  }

  std::string said;
  {
    Stderr capture;
    EXPECT_EQ(wanboard_init(), -1);
    // Detached: every call gives its bad result and touches nothing.
    EXPECT_EQ(wanboard_is_running(), 0);
    EXPECT_EQ(wanboard_set_my_pid(), 0);
    EXPECT_EQ(wanboard_get_ipaddress(0), 0u);
    char buf[16] = "x";
    EXPECT_EQ(wanboard_get_name(0, buf, sizeof buf), -1);
    EXPECT_EQ(wanboard_walk_routes(
                  -1, [](int, int, int32_t, int32_t, int32_t, int32_t, void *) { return 0; }, nullptr),
              0)
        << "no callback while detached";
    EXPECT_EQ(wanboard_exit(), 0);
    said = capture.text();
  }
  EXPECT_NE(said.find("fundus: " + path + " " + c.reason), std::string::npos) << "stderr was: " << said;

  // Once the object is gone, the region can be made and attached.
  if (c.what == fault::directory) rmdir(path.c_str());
  else unlink(path.c_str());
  ASSERT_EQ(wanboard_init(), 0);
  EXPECT_EQ(wanboard_set_my_pid(), 0);
  EXPECT_EQ(wanboard_is_running(), 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, RegionObject, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.label); });

// Two 127-character names that differ in every byte: a reader that sees
// bytes of both read the field while it was being written.
std::string long_name(char c) { return std::string(127, c); }

// A byte-for-byte copy of a file put in its place: cp f .t && mv .t f.
bool copy_into_place(const std::string &f) {
  const std::string tmp = f + ".t";
  int in = open(f.c_str(), O_RDONLY), out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0660);
  bool ok = in >= 0 && out >= 0;
  char buf[4096];
  for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) > 0;) ok = write(out, buf, static_cast<size_t>(n)) == n;
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return ok && rename(tmp.c_str(), f.c_str()) == 0;
}

// The writer alternates a connection name between the two while readers
// check every copy; meanwhile the control block is removed, or a copy of it
// (with the mutex states of the moment) is put in its place.  A process
// attaching now is refused with the reason (a lock of its own, or the
// copy's, would not exclude the others), and the readers never see a torn
// name.
struct Damage {
  const char *what;
  bool (*apply)(const std::string &lock);
  const char *said;  // after the control block's path
};

class ControlBlockInUse : public ::testing::TestWithParam<Damage> {};

void PrintTo(const Damage &d, std::ostream *os) { *os << d.what; }

TEST_P(ControlBlockInUse, NeverGivesANewcomerASecondLock) {
  const Damage &damage = GetParam();
  RegionDir dir;
  setenv("FUNDUS_BUGMSG_STDERR", "1", 1);
  struct Shared {
    std::atomic<int> stop{0};
    std::atomic<uint32_t> reads{0}, torn{0};  // 32 bits: no libatomic on 32-bit targets
  };
  void *mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  Shared *sh = new (mem) Shared();
  const std::string a = long_name('a'), b = long_name('b');
  ASSERT_EQ(wanboard_init(), 0);
  ASSERT_EQ(wanboard_set_name(0, a.c_str()), 0);
  ASSERT_EQ(wanboard_exit(), 0);  // every process below attaches by itself
  std::vector<pid_t> kids;
  auto start = [&](auto body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    kids.push_back(pid);
  };
  start([&] {  // the writer
    if (wanboard_init() != 0) return 1;
    for (uint32_t k = 0; sh->stop.load() == 0; ++k) wanboard_set_name(0, (k & 1 ? b : a).c_str());
    return 0;
  });
  for (int r = 0; r < 2; r++)
    start([&] {
      if (wanboard_init() != 0) return 1;
      char buf[128];
      while (sh->stop.load() == 0) {
        if (wanboard_get_name(0, buf, sizeof buf) != 0 || (a != buf && b != buf)) sh->torn.fetch_add(1);
        sh->reads.fetch_add(1);
      }
      return 0;
    });
  const double settle = load::now_seconds() + 0.3;
  while (load::now_seconds() < settle) usleep(10000);
  const std::string lock = dir.file(WANBOARD_REGION_NAME ".lock");
  ASSERT_TRUE(damage.apply(lock));

  // A newcomer: refused, with the reason and what to do.
  Stderr capture;
  const int newcomer = in_child([] {
    alarm(10);  // one that hangs on a mutex held in the copy fails too
    if (wanboard_init() == 0) {
      char buf[128];
      // Had it attached, its lock would not exclude the writer.
      for (int i = 0; i < 100000; i++) wanboard_get_name(0, buf, sizeof buf);
      return 1;
    }
    return 0;
  });
  const std::string said = capture.text();
  EXPECT_EQ(newcomer, 0) << "a process attached with a lock of its own";
  EXPECT_NE(said.find(lock + damage.said), std::string::npos) << said;
  EXPECT_NE(said.find("stop the processes using the board"), std::string::npos) << said;

  const double until = load::now_seconds() + 0.5;
  while (load::now_seconds() < until) usleep(10000);
  sh->stop.store(1);
  for (pid_t k : kids) {
    int st = 0;
    EXPECT_EQ(waitpid(k, &st, 0), k);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  EXPECT_GT(sh->reads.load(), 1000u);
  EXPECT_EQ(sh->torn.load(), 0u) << "of " << sh->reads.load() << " reads";
  unsetenv("FUNDUS_BUGMSG_STDERR");
  munmap(mem, sizeof(Shared));
}

INSTANTIATE_TEST_SUITE_P(Damages, ControlBlockInUse,
                         ::testing::Values(Damage{"Removed",
                                                  [](const std::string &lock) { return unlink(lock.c_str()) == 0; },
                                                  " is missing while other processes"},
                                           Damage{"CopiedIntoPlace", copy_into_place,
                                                  " refused: a copy of a control block, not the file it was made as"}),
                         [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.what); });

}  // namespace
