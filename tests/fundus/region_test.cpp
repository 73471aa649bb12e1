// Regions: creation, sharing, refusal of unsafe objects, repair of objects
// nobody uses, refusal of a second lock for a region in use, the failure
// branches of creation, and race-free creation.
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "fundus_hooks.h"
#include "fundus_test_util.h"

using namespace fundus_test;

namespace {

class Region : public RegionDirTest {
 protected:
  void TearDown() override {
    fundus_sys_reset();
    unsetenv("FUNDUS_REGION_GROUP");
    RegionDirTest::TearDown();
  }
};

struct stat stat_of(const std::string &p) {
  struct stat st;
  memset(&st, 0, sizeof st);
  lstat(p.c_str(), &st);
  return st;
}

void make_file(const std::string &p, size_t size, mode_t mode, unsigned char fill = 0) {
  int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::vector<unsigned char> bytes(size, fill);
  ASSERT_EQ(write(fd, bytes.data(), size), (ssize_t)size);
  ASSERT_EQ(fchmod(fd, mode), 0);
  close(fd);
}

// A byte-for-byte copy of the file src put in place of dst, as `cp src .t
// && mv .t dst` does: the same bytes in another file.
void copy_into_place(const std::string &src, const std::string &dst) {
  const std::string tmp = dst + ".copy";
  int in = open(src.c_str(), O_RDONLY), out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0660);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  char buf[4096];
  ssize_t n;
  while ((n = read(in, buf, sizeof buf)) > 0) ASSERT_EQ(write(out, buf, (size_t)n), n);
  close(in);
  close(out);
  ASSERT_EQ(rename(tmp.c_str(), dst.c_str()), 0);
}

// What was said, less the one-time note of a machine without robust mutexes.
std::string said_besides_plain_note(std::string msg) {
  const std::string note =
      "fundus: robust mutexes unavailable; region locks are plain and a holder that dies leaves them locked\n";
  size_t at = msg.find(note);
  if (at != std::string::npos) msg.erase(at, note.size());
  return msg;
}

// Maps "r" and checks the first byte of the region, through the lock.
bool maps_with_first_byte(unsigned char want) {
  struct crwmmap *h = crwmmap_mapmem("r", 4096);
  if (!h) return false;
  auto *p = static_cast<unsigned char *>(crwmmap_readerlock(h));
  bool ok = p[0] == want && crwmmap_readerunlock(h) == 0;
  crwmmap_unmap(h);
  return ok;
}

TEST_F(Region, CreatesZeroFilledSharedObjectsWithMode0660) {
  mode_t old = umask(0077);  // the library sets the mode itself
  const size_t size = 10000;
  struct crwmmap *h = crwmmap_mapmem("board", size);
  umask(old);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(stat_of(path("board")).st_mode & 07777, 0660u);
  EXPECT_EQ(stat_of(path("board.lock")).st_mode & 07777, 0660u);
  // Built under temporary names, nothing else is left in the directory.
  EXPECT_EQ(names(), (std::vector<std::string>{"board", "board.lock"}));

  auto *p = static_cast<unsigned char *>(crwmmap_readerlock(h));
  ASSERT_NE(p, nullptr);
  std::vector<unsigned char> zero(size, 0);
  EXPECT_EQ(memcmp(p, zero.data(), size), 0);
  EXPECT_EQ(crwmmap_readerunlock(h), 0);

  // Another process attaches and writes; this one sees the bytes.
  pid_t c = spawn([&] {
    struct crwmmap *k = crwmmap_mapmem("board", size);
    if (!k) return 1;
    auto *q = static_cast<unsigned char *>(crwmmap_writerlock(k));
    for (size_t i = 0; i < size; i++) q[i] = (unsigned char)(i * 7 + 1);
    crwmmap_writerunlock(k);
    return crwmmap_unmap(k);
  });
  ASSERT_EQ(wait_exit(c), 0);
  p = static_cast<unsigned char *>(crwmmap_readerlock(h));
  for (size_t i = 0; i < size; i++) ASSERT_EQ(p[i], (unsigned char)(i * 7 + 1)) << "byte " << i;
  crwmmap_readerunlock(h);
  EXPECT_EQ(crwmmap_unmap(h), 0);

  // Removing drops both objects; the next map starts from zero again.
  EXPECT_EQ(fundus_remove("board"), 0);
  EXPECT_TRUE(names().empty());
  h = crwmmap_mapmem("board", size);
  ASSERT_NE(h, nullptr);
  p = static_cast<unsigned char *>(crwmmap_readerlock(h));
  EXPECT_EQ(memcmp(p, zero.data(), size), 0);
  crwmmap_readerunlock(h);
  crwmmap_unmap(h);
}

// With FUNDUS_REGION_GROUP new objects belong to that group (a number or
// a name); a setting that names no group refuses.
TEST_F(Region, NewObjectsGetTheBoardsGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to another group needs root";
  setenv("FUNDUS_REGION_GROUP", "4242", 1);
  struct crwmmap *h = crwmmap_mapmem("board", 64);
  ASSERT_NE(h, nullptr);
  crwmmap_unmap(h);
  EXPECT_EQ(stat_of(path("board")).st_gid, 4242u);
  EXPECT_EQ(stat_of(path("board.lock")).st_gid, 4242u);

  setenv("FUNDUS_REGION_GROUP", "no-such-group-here", 1);
  std::string msg = capture_stderr([&] { EXPECT_EQ(crwmmap_mapmem("other", 64), nullptr); });
  EXPECT_NE(msg.find("FUNDUS_REGION_GROUP=no-such-group-here names no group"), std::string::npos) << msg;
}

TEST_F(Region, NullHandle) {
  EXPECT_EQ(crwmmap_unmap(nullptr), -1);
  EXPECT_EQ(crwmmap_readerunlock(nullptr), -1);
  EXPECT_EQ(crwmmap_writerunlock(nullptr), -1);
  EXPECT_EQ(fundus_lock_is_robust(nullptr), 0);
  // A lock call never hands back a null base: it says why and stops.
  setenv("FUNDUS_BUGMSG_STDERR", "1", 1);
  EXPECT_DEATH(crwmmap_readerlock(nullptr), "crwmmap_readerlock called without a region handle");
  EXPECT_DEATH(crwmmap_writerlock(nullptr), "crwmmap_writerlock called without a region handle");
  unsetenv("FUNDUS_BUGMSG_STDERR");
}

// Each case prepares the directory, then mapping "r" (4096 bytes) must be
// refused with a reason naming the object; the objects stay as they were.
struct Unsafe {
  const char *what;
  const char *object;  // named in the reason
  const char *reason;
  std::function<void(Region &)> setup;
};

class Refusal : public Region {
 public:
  // A valid region "r" of 4096 bytes of 0x5a with its own control block.
  void valid_pair() {
    make_file(path("r"), 4096, 0660, 0x5a);
    struct crwmmap *h = crwmmap_mapmem("r", 4096);
    ASSERT_NE(h, nullptr);
    crwmmap_unmap(h);
  }
  void expect_refused(const std::vector<Unsafe> &cases) {
    for (const Unsafe &c : cases) {
      SCOPED_TRACE(c.what);
      for (const std::string &n : names())
        if (remove(path(n).c_str()) != 0) rmdir(path(n).c_str());
      c.setup(*this);
      struct stat before = stat_of(path(c.object));
      struct crwmmap *h = nullptr;
      std::string msg = capture_stderr([&] { h = crwmmap_mapmem("r", 4096); });
      EXPECT_EQ(h, nullptr);
      EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
      EXPECT_NE(msg.find(path(c.object) + " refused"), std::string::npos) << msg;
      EXPECT_EQ(stat_of(path(c.object)).st_ino, before.st_ino) << "the object was replaced";
      if (h) crwmmap_unmap(h);
    }
  }
};

TEST_F(Refusal, UnsafeExistingObjects) {
  expect_refused({
      {"region of wrong size", "r", "wrong size (100 bytes, want 4096): not this region",
       [](Region &t) { make_file(t.path("r"), 100, 0660); }},
      {"world-writable region", "r", "world-writable", [](Region &t) { make_file(t.path("r"), 4096, 0666); }},
      {"region through a symlink", "r", "symbolic link",
       [](Region &t) {
         make_file(t.path("target"), 4096, 0660);
         ASSERT_EQ(symlink(t.path("target").c_str(), t.path("r").c_str()), 0);
       }},
      {"region that is a directory", "r", "Is a directory",
       [](Region &t) { ASSERT_EQ(mkdir(t.path("r").c_str(), 0770), 0); }},
      {"region that is a fifo", "r", "not a regular file",
       [](Region &t) { ASSERT_EQ(mkfifo(t.path("r").c_str(), 0660), 0); }},
      {"world-writable control block", "r.lock", "world-writable",
       [this](Region &t) {
         valid_pair();
         chmod(t.path("r.lock").c_str(), 0666);
       }},
      {"control block through a symlink", "r.lock", "symbolic link",
       [this](Region &t) {
         valid_pair();
         ASSERT_EQ(rename(t.path("r.lock").c_str(), t.path("target").c_str()), 0);
         ASSERT_EQ(symlink(t.path("target").c_str(), t.path("r.lock").c_str()), 0);
       }},
      {"control block of another build", "r.lock", "another build (version 1,",
       [this](Region &t) {
         valid_pair();
         int fd = open(t.path("r.lock").c_str(), O_RDWR);
         uint32_t v = 1;
         ASSERT_EQ(pwrite(fd, &v, sizeof v, 4), 4);  // the version field
         close(fd);
       }},
  });
}

// The message for a control block of another build says what to do.
TEST_F(Refusal, AnotherBuildsControlBlockSaysWhatToDo) {
  valid_pair();
  int fd = open(path("r.lock").c_str(), O_RDWR);
  uint32_t swapped = __builtin_bswap32(0x66756e64u);  // the magic, other byte order
  ASSERT_EQ(pwrite(fd, &swapped, sizeof swapped, 0), 4);
  close(fd);
  std::string msg = capture_stderr([&] { EXPECT_EQ(crwmmap_mapmem("r", 4096), nullptr); });
  EXPECT_NE(msg.find(path("r.lock") + " refused: a control block of another build (other byte order)"),
            std::string::npos)
      << msg;
  EXPECT_NE(msg.find("copy the image alone, without its .lock"), std::string::npos) << msg;
  // Done as it says, the image reads.
  ASSERT_EQ(unlink(path("r.lock").c_str()), 0);
  EXPECT_TRUE(maps_with_first_byte(0x5a));
}

// In a directory anyone can write, objects of other users are refused; in
// one only trusted users can write, they are accepted.
TEST_F(Refusal, ForeignOwnerDependsOnTheDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another uid";
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  expect_refused({
      {"region of a foreign owner", "r", "owned by another user, in a directory that anyone can write",
       [](Region &t) {
         make_file(t.path("r"), 4096, 0660);
         ASSERT_EQ(chown(t.path("r").c_str(), 12345, 12345), 0);
       }},
      {"control block of a foreign owner", "r.lock", "owned by another user",
       [this](Region &t) {
         valid_pair();
         ASSERT_EQ(chown(t.path("r.lock").c_str(), 12345, 12345), 0);
       }},
  });
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  EXPECT_TRUE(maps_with_first_byte(0x5a)) << "a trusted directory accepts the other user's objects";
}

// Objects no process has attached are repaired where that is safe: the
// region's bytes are kept, a broken control block is replaced (and said),
// an emptied region is made again.
TEST_F(Refusal, ObjectsNobodyUsesAreRepaired) {
  struct Repair {
    const char *what;
    std::function<void(Refusal &)> setup;
    const char *said;  // nullptr: silently
    unsigned char first;
  };
  auto scribble = [](const std::string &p, off_t at, size_t n) {
    int fd = open(p.c_str(), O_RDWR);
    std::vector<unsigned char> junk(n);
    for (size_t i = 0; i < n; i++) junk[i] = (unsigned char)(i * 37 + 11);
    EXPECT_EQ(pwrite(fd, junk.data(), n, at), (ssize_t)n);
    close(fd);
  };
  const std::vector<Repair> cases = {
      {"an image without its control block", [](Refusal &t) { make_file(t.path("r"), 4096, 0660, 0x5a); }, nullptr,
       0x5a},
      {"random bytes over the control block",
       [&](Refusal &t) {
         t.valid_pair();
         scribble(t.path("r.lock"), 0, 8192);
       },
       "not a control block (damaged or never initialised), and no process has the region attached: replaced", 0x5a},
      {"a damaged identity",
       [&](Refusal &t) {
         t.valid_pair();
         scribble(t.path("r.lock"), 16, 8);
       },
       "damaged: its check does not match", 0x5a},
      {"a control block of the wrong size",
       [](Refusal &t) {
         t.valid_pair();
         ASSERT_EQ(truncate(t.path("r.lock").c_str(), 100), 0);
       },
       "wrong size (100 bytes", 0x5a},
      {"a copy of the control block put in its place",
       [](Refusal &t) {
         t.valid_pair();
         copy_into_place(t.path("r.lock"), t.path("r.lock"));
       },
       "a copy of a control block, not the file it was made as", 0x5a},
      {"a control block of another region",
       [](Refusal &t) {
         t.valid_pair();
         ASSERT_EQ(rename(t.path("r").c_str(), t.path("old").c_str()), 0);
         make_file(t.path("r"), 4096, 0660, 0x33);
       },
       "the lock of another region file", 0x33},
      {"an emptied region",
       [](Refusal &t) {
         t.valid_pair();
         ASSERT_EQ(truncate(t.path("r").c_str(), 0), 0);
       },
       "was empty (truncated) and no process had it attached: replaced by a new zero-filled region", 0},
      {"a stale control block and no region, planted as a symlink",
       [](Refusal &t) {
         make_file(t.path("target"), 10, 0600, 0x77);
         ASSERT_EQ(symlink(t.path("target").c_str(), t.path("r.lock").c_str()), 0);
       },
       nullptr, 0},
  };
  for (const Repair &c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string &n : names()) remove(path(n).c_str());
    c.setup(*this);
    bool ok = false;
    std::string msg = capture_stderr([&] { ok = maps_with_first_byte(c.first); });
    EXPECT_TRUE(ok) << msg;
    if (c.said) EXPECT_NE(msg.find(c.said), std::string::npos) << msg;
    else EXPECT_EQ(said_besides_plain_note(msg), "");
    EXPECT_EQ(stat_of(path("r.lock")).st_mode & S_IFMT, (mode_t)S_IFREG);
    if (access(path("target").c_str(), F_OK) == 0) {
      EXPECT_EQ(stat_of(path("target")).st_size, 10) << "a symlink's target was written";
    }
    // And it is now a sound pair that the next process attaches silently.
    msg = capture_stderr([&] { ok = maps_with_first_byte(c.first); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(said_besides_plain_note(msg), "");
  }
}

// While another process has the region attached, a pair that is not one is
// refused, never given a second lock that would not exclude that process.
TEST_F(Refusal, ObjectsInUseAreNeverGivenASecondLock) {
  struct InUse {
    const char *what;
    std::function<void(Refusal &)> damage;
    const char *said;
  };
  const std::vector<InUse> cases = {
      {"control block removed", [](Refusal &t) { ASSERT_EQ(unlink(t.path("r.lock").c_str()), 0); },
       "its control block "},
      {"control block replaced by another region's",
       [](Refusal &t) {
         struct crwmmap *o = crwmmap_mapmem("other", 4096);
         ASSERT_NE(o, nullptr);
         crwmmap_unmap(o);
         ASSERT_EQ(rename(t.path("other.lock").c_str(), t.path("r.lock").c_str()), 0);
       },
       "the lock of another region file, not of this one, while other processes have"},
      {"control block copied into place (cp r.lock .t && mv .t r.lock)",
       [](Refusal &t) { copy_into_place(t.path("r.lock"), t.path("r.lock")); },
       "a copy of a control block, not the file it was made as (made as inode "},
      {"region emptied", [](Refusal &t) { ASSERT_EQ(truncate(t.path("r").c_str(), 0), 0); },
       "emptied while processes have it attached"},
  };
  for (const InUse &c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string &n : names()) remove(path(n).c_str());
    valid_pair();
    Pipe attached, done;
    pid_t holder = spawn([&] {
      struct crwmmap *h = crwmmap_mapmem("r", 4096);
      if (!h) return 1;
      attached.post();
      done.await_release();
      return 0;
    });
    ASSERT_EQ(attached.await(1, 5000), 1);
    c.damage(*this);
    struct crwmmap *h = nullptr;
    std::string msg = capture_stderr([&] { h = crwmmap_mapmem("r", 4096); });
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(msg.find(c.said), std::string::npos) << msg;
    EXPECT_NE(msg.find("stop the processes using the board"), std::string::npos) << msg;
    done.release();
    EXPECT_EQ(wait_exit(holder), 0);
    // Once nobody uses them, the next process repairs and attaches.
    h = crwmmap_mapmem("r", 4096);
    EXPECT_NE(h, nullptr);
    if (h) crwmmap_unmap(h);
  }
}

TEST_F(Refusal, BadNamesAndSizes) {
  struct Bad {
    const char *name;
    size_t size;
  };
  std::string long_name(201, 'n');
  const Bad bad[] = {
      {nullptr, 64},           {"", 64},     {"a/b", 64}, {"/board", 64}, {".hidden", 64}, {"board.lock", 64},
      {long_name.c_str(), 64}, {"board", 0},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name ? b.name : "(null)");
    struct crwmmap *h = nullptr;
    std::string msg = capture_stderr([&] { h = crwmmap_mapmem(b.name, b.size); });
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(msg.find("refused"), std::string::npos) << msg;
    if (b.size) {
      EXPECT_EQ(fundus_remove(b.name), -1);
    }
  }
  // The longest allowed name still works, with its control block.
  std::string ok_name(200, 'n');
  struct crwmmap *h = crwmmap_mapmem(ok_name.c_str(), 64);
  ASSERT_NE(h, nullptr);
  crwmmap_unmap(h);
}

// ---- failures of the system calls that make a region ----------------------

int fail_eio() {
  errno = EIO;
  return -1;
}
int fail_fchmod(int, mode_t) { return fail_eio(); }
int fail_fchown(int, uid_t, gid_t) { return fail_eio(); }
int fail_ftruncate(int, off_t) { return fail_eio(); }
void *fail_mmap(void *, size_t, int, int, int, off_t) {
  errno = ENOMEM;
  return MAP_FAILED;
}
int fail_linkat(int, const char *, int, const char *, int) { return fail_eio(); }
int fail_renameat(int, const char *, int, const char *) { return fail_eio(); }
int fail_flock(int, int) { return fail_eio(); }
int fail_openat(int, const char *, int, mode_t) { return fail_eio(); }
// Creating objects fails, opening existing ones works.
int fail_create(int dir, const char *p, int flags, mode_t mode) {
  return flags & O_CREAT ? fail_eio() : fundus_sys_defaults.openat(dir, p, flags, mode);
}

// Each failing call: mapping a new region returns null, says which step
// failed and why, and leaves nothing behind; with the call back, it works.
TEST_F(Region, EveryFailingCallOfCreationIsReportedAndLeavesNothing) {
  struct Fail {
    const char *what;
    std::function<void(fundus_syscalls &)> set;
    const char *said;
  };
  const std::vector<Fail> cases = {
      {"fchmod", [](fundus_syscalls &s) { s.fchmod = fail_fchmod; }, "cannot create "},
      {"fchown", [](fundus_syscalls &s) { s.fchown = fail_fchown; }, "cannot create "},
      {"ftruncate", [](fundus_syscalls &s) { s.ftruncate = fail_ftruncate; }, "cannot create "},
      {"mmap", [](fundus_syscalls &s) { s.mmap = fail_mmap; }, "Cannot allocate memory"},
      {"linkat", [](fundus_syscalls &s) { s.linkat = fail_linkat; }, "cannot link "},
      {"renameat", [](fundus_syscalls &s) { s.renameat = fail_renameat; }, "cannot link "},
      {"flock", [](fundus_syscalls &s) { s.flock = fail_flock; }, "cannot lock "},
      {"openat (create)", [](fundus_syscalls &s) { s.openat = fail_create; }, "cannot create "},
      {"openat (directory)", [](fundus_syscalls &s) { s.openat = fail_openat; }, "cannot open region directory"},
  };
  setenv("FUNDUS_REGION_GROUP", std::to_string(getegid()).c_str(), 1);  // so fchown is called
  for (const Fail &c : cases) {
    SCOPED_TRACE(c.what);
    c.set(fundus_sys);
    struct crwmmap *h = nullptr;
    std::string msg = capture_stderr([&] { h = crwmmap_mapmem("board", 4096); });
    fundus_sys_reset();
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(msg.find(c.said), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.what == std::string("mmap") ? "Cannot allocate memory" : "Input/output error"),
              std::string::npos)
        << msg;
    EXPECT_TRUE(names().empty()) << names().size() << " objects left, first " << names()[0];
    h = crwmmap_mapmem("board", 4096);
    ASSERT_NE(h, nullptr);
    crwmmap_unmap(h);
    ASSERT_EQ(fundus_remove("board"), 0);
  }
}

// Names an attacker could guess are not used: files planted under the
// temporary names of the old scheme change nothing.
TEST_F(Region, PlantedTemporaryNamesDoNotBlockCreation) {
  for (int i = 0; i < 8; i++) {
    make_file(path(".board." + std::to_string(getpid()) + "." + std::to_string(i)), 1, 0600);
    make_file(path(".board.lock." + std::to_string(getpid()) + "." + std::to_string(i)), 1, 0600);
  }
  struct crwmmap *h = crwmmap_mapmem("board", 64);
  ASSERT_NE(h, nullptr);
  crwmmap_unmap(h);
  EXPECT_EQ(names().size(), 18u);
}

// Many processes attach one new region at the same moment: all succeed,
// agree on the lock form, and the lock excludes them from each other.
TEST_F(Region, ConcurrentCreationIsRaceFree) {
  const int procs = 12, rounds = 15;
  for (int r = 0; r < rounds; r++) {
    std::string name = "race" + std::to_string(r);
    Pipe go;
    std::vector<pid_t> kids;
    for (int i = 0; i < procs; i++)
      kids.push_back(spawn([&] {
        go.await_release();  // released together
        struct crwmmap *h = crwmmap_mapmem(name.c_str(), 256);
        if (!h) return 1;
        auto *n = static_cast<volatile uint32_t *>(crwmmap_writerlock(h));
        uint32_t v = *n;
        usleep(200);
        *n = v + 1;
        crwmmap_writerunlock(h);
        int robust = fundus_lock_is_robust(h);
        crwmmap_unmap(h);
        return 10 + robust;
      }));
    go.release();
    std::vector<int> codes;
    for (pid_t k : kids) codes.push_back(wait_exit(k));
    for (int c : codes) {
      EXPECT_GE(c, 10) << "round " << r;
      EXPECT_EQ(c, codes[0]) << "round " << r << ": processes disagree on the lock form";
    }
    struct crwmmap *h = crwmmap_mapmem(name.c_str(), 256);
    ASSERT_NE(h, nullptr);
    auto *n = static_cast<uint32_t *>(crwmmap_readerlock(h));
    EXPECT_EQ(*n, (uint32_t)procs) << "round " << r;
    crwmmap_readerunlock(h);
    crwmmap_unmap(h);
  }
}

// ---- saved images and users ----------------------------------------------------

// Runs fn in a child as uid (root: as itself), with bugmsg's copy on
// standard error; its exit code and what it said.
std::pair<int, std::string> said_as(uid_t uid, const std::function<int()> &fn) {
  int out[2];
  if (pipe(out) != 0) return {-1, ""};
  auto body = [&] {
    dup2(out[1], 2);
    setenv("FUNDUS_BUGMSG_STDERR", "1", 1);
    return fn();
  };
  pid_t c = uid == 0 ? spawn(body) : spawn_as(uid, uid, {}, body);
  close(out[1]);
  std::string said = drain(out[0]);
  close(out[0]);
  return {wait_exit(c), said};
}

// A saved image of "r": 4096 bytes of 0x5a, of the given owner and mode, in
// this test's directory given the owner and mode of the layout.
struct Layout {
  const char *what;
  uid_t dir_owner;
  mode_t dir_mode;
  uid_t owner;
  mode_t mode;
  uid_t reader;
};

class Image : public Region {
 protected:
  void put(const Layout &l) {
    for (const std::string &n : names()) remove(path(n).c_str());
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    make_file(path("r"), 4096, l.mode, 0x5a);
    ASSERT_EQ(chown(path("r").c_str(), l.owner, l.owner), 0);
    ASSERT_EQ(chown(dir_.c_str(), l.dir_owner, l.dir_owner), 0);
    ASSERT_EQ(chmod(dir_.c_str(), l.dir_mode), 0);
  }
  void TearDown() override {
    chown(dir_.c_str(), 0, 0);
    Region::TearDown();
  }
};

// Maps "r" as an image, checks its bytes, makes a store some readers make,
// and exits 0 when everything is as an image should be.
int read_as_image() {
  struct crwmmap *h = crwmmap_mapmem("r", 4096);
  if (!h) return 1;
  auto *p = static_cast<unsigned char *>(crwmmap_readerlock(h));
  if (p[0] != 0x5a || p[4095] != 0x5a || crwmmap_readerunlock(h) != 0) return 2;
  p = static_cast<unsigned char *>(crwmmap_writerlock(h));  // a store some readers make
  p[0] = 1;
  if (crwmmap_writerunlock(h) != 0 || fundus_lock_is_robust(h) || crwmmap_is_image(h) != 1) return 3;
  return crwmmap_unmap(h) == 0 ? 0 : 4;
}

// Any image the process can read reads, wherever it lies and whoever owns
// it: without a lock, as a private copy (a store stays in the process), and
// without making a control block beside it.
TEST_F(Image, ReadableInEveryLayout) {
  if (geteuid() != 0) GTEST_SKIP() << "files of other users need root";
  const uid_t me = 4243, other = 4244;
  const Layout layouts[] = {
      {"the user's own read-only copy in the user's own directory", me, 0700, me, 0444, me},
      {"root's read-only image in a sticky directory anyone can write", 0, 01777, 0, 0444, me},
      {"root's image in a directory the reader cannot write", 0, 0555, 0, 0444, me},
      {"another user's image in that user's directory", other, 0755, other, 0644, me},
      {"another user's read-only image in that user's read-only directory", other, 0555, other, 0444, me},
      {"a read-only image, read by root, who may write anything", other, 0755, other, 0444, 0},
  };
  for (const Layout &l : layouts) {
    SCOPED_TRACE(l.what);
    put(l);
    auto [rc, said] = said_as(l.reader, read_as_image);
    EXPECT_EQ(rc, 0) << said;
    EXPECT_EQ(said_besides_plain_note(said), "");
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    EXPECT_EQ(names(), std::vector<std::string>{"r"}) << "a control block was made";
    int fd = open(path("r").c_str(), O_RDONLY);
    unsigned char first = 0;
    ASSERT_EQ(read(fd, &first, 1), 1);
    close(fd);
    EXPECT_EQ(first, 0x5a) << "the store reached the image";
  }
}

// What is still refused, each with its true reason: an image someone else
// may have planted where anyone can write, a board in use that the reader
// may not write (it cannot take the board's lock), and a region that root
// could write but whose directory another user can change under a writer.
TEST_F(Image, RefusalsNameTheTrueReason) {
  if (geteuid() != 0) GTEST_SKIP() << "files of other users need root";
  const uid_t me = 4243, other = 4244;
  struct Case {
    Layout l;
    bool in_use;  // a process of root's has it attached meanwhile
    const char *reason;
  };
  const Case cases[] = {
      {{"another user's image in a directory anyone can write", 0, 01777, other, 0444, me},
       false,
       "refused: owned by another user, in a directory that anyone can write: anyone could have put it there"},
      {{"a board in use that the reader may not write", 0, 0755, 0, 0644, me},
       true,
       "refused: in use by processes that have it attached (a board, not a saved image), and this process "
       "cannot take its lock: this process may not write it"},
      {{"a read-only file of a board in use", 0, 0755, 0, 0444, 0},
       true,
       "refused: in use by processes that have it attached (a board, not a saved image), and this process "
       "cannot take its lock: its mode allows nobody to write it"},
      {{"another user's writable region in that user's directory, read by root", other, 0755, other, 0644, 0},
       false,
       "refused: owned by another user, in a directory of another user than root and this one"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.l.what);
    put(c.l);
    Pipe attached, done;
    pid_t holder = -1;
    if (c.in_use) {
      ASSERT_EQ(chmod(path("r").c_str(), 0644), 0);
      holder = spawn([&] {
        struct crwmmap *h = crwmmap_mapmem("r", 4096);
        if (!h) return 1;
        attached.post();
        done.await_release();
        return 0;
      });
      ASSERT_EQ(attached.await(1, 5000), 1);
      ASSERT_EQ(chmod(path("r").c_str(), c.l.mode), 0);
    }
    auto [rc, said] = said_as(c.l.reader, [] { return crwmmap_mapmem("r", 4096) == nullptr ? 0 : 1; });
    EXPECT_EQ(rc, 0) << "mapped: " << said;
    EXPECT_NE(said.find(path("r") + " " + c.reason), std::string::npos) << said;
    if (!(c.l.dir_mode & S_IWOTH)) {
      EXPECT_EQ(said.find("anyone can write"), std::string::npos) << said;
    }
    if (c.in_use) {
      done.release();
      EXPECT_EQ(wait_exit(holder), 0);
    }
  }
}

// A device's setup: the directory is root's, of the board's group, mode
// 2770.  Whoever of the group starts first, all share one board and one
// lock; a user outside the group can neither read nor block it.
TEST_F(Region, EveryStartOrderInAGroupSharedDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
  const gid_t board = 4242;
  const uid_t reader = 4243, daemon = 4244, outsider = 4245;
  ASSERT_EQ(chown(dir_.c_str(), 0, board), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 02770), 0);
  // Writes v into the first word (a writer), or checks it is v (a reader).
  auto run = [](bool write, uint32_t v) {
    return [=] {
      struct crwmmap *h = crwmmap_mapmem("board", 64);
      if (!h) return 1;
      auto *p = static_cast<uint32_t *>(write ? crwmmap_writerlock(h) : crwmmap_readerlock(h));
      bool ok = true;
      if (write) p[0] = v;
      else ok = p[0] == v;
      if ((write ? crwmmap_writerunlock(h) : crwmmap_readerunlock(h)) != 0) return 2;
      crwmmap_unmap(h);
      return ok ? 0 : 3;
    };
  };
  struct Who {
    uid_t uid;
    std::vector<gid_t> groups;
  };
  const Who root{0, {}}, member{reader, {board}}, member_daemon{daemon, {board}};
  struct Order {
    const char *what;
    Who first, writer, then;
  };
  const Order orders[] = {
      {"a reader of the group first, then the root daemon", member, root, member},
      {"the root daemon first, then a reader of the group", root, root, member},
      {"a daemon of the group that is not root, readers of other users", member_daemon, member_daemon, member},
      {"a reader first, a daemon of the group that is not root", member, member_daemon, root},
  };
  uint32_t v = 1;
  for (const Order &o : orders) {
    SCOPED_TRACE(o.what);
    fundus_remove("board");
    auto as = [](const Who &w, const std::function<int()> &fn) {
      return w.uid == 0 ? spawn(fn) : spawn_as(w.uid, w.uid, w.groups, fn);
    };
    EXPECT_EQ(wait_exit(as(o.first, run(false, 0))), 0);
    EXPECT_EQ(wait_exit(as(o.writer, run(true, ++v))), 0);
    EXPECT_EQ(wait_exit(as(o.then, run(false, v))), 0);
    EXPECT_EQ(stat_of(path("board")).st_gid, board);
    EXPECT_EQ(stat_of(path("board")).st_mode & 07777, 0660u);
  }
  // Outside the group: refused, with the reason, and nothing planted.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  fundus_remove("board");
  pid_t c = spawn_as(outsider, outsider, {}, [&] {
    dup2(out[1], 2);
    setenv("FUNDUS_BUGMSG_STDERR", "1", 1);
    return crwmmap_mapmem("board", 64) == nullptr ? 0 : 1;
  });
  close(out[1]);
  EXPECT_EQ(wait_exit(c), 0);
  std::string said = drain(out[0]);
  close(out[0]);
  EXPECT_NE(said.find("cannot open region directory " + dir_ + ": Permission denied"), std::string::npos) << said;
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(wait_exit(spawn(run(true, 7))), 0) << "the daemon starts";
}

// ---- the region directory ----------------------------------------------------------

// A writer makes a missing region directory as the device setup has it
// (2770, the board's group; missing parents 0755), whatever the umask, and
// the objects made there get the group.  An existing one is left as it is.
TEST_F(Region, WriterMakesTheRegionDirectory) {
  const bool root = geteuid() == 0;
  const std::string board = path("run/wanboard");
  setenv("FUNDUS_REGION_DIR", board.c_str(), 1);
  if (root) setenv("FUNDUS_REGION_GROUP", "4242", 1);
  mode_t old = umask(0077);
  std::string said = capture_stderr([] { EXPECT_EQ(fundus_make_region_dir(), 0); });
  umask(old);
  EXPECT_EQ(said, "");
  EXPECT_EQ(stat_of(path("run")).st_mode & 07777, 0755u);
  EXPECT_EQ(stat_of(board).st_mode & 07777, 02770u);
  EXPECT_EQ(stat_of(board).st_uid, geteuid());
  if (root) {
    EXPECT_EQ(stat_of(board).st_gid, 4242u);
  }
  unsetenv("FUNDUS_REGION_GROUP");  // the directory's set-group-ID bit gives the group now
  struct crwmmap *h = crwmmap_mapmem("board", 64);
  ASSERT_NE(h, nullptr);
  crwmmap_unmap(h);
  EXPECT_EQ(stat_of(board + "/board").st_gid, stat_of(board).st_gid);

  ASSERT_EQ(chmod(board.c_str(), 0700), 0);
  EXPECT_EQ(fundus_make_region_dir(), 0);
  EXPECT_EQ(stat_of(board).st_mode & 07777, 0700u) << "an existing directory was changed";
  EXPECT_EQ(fundus_remove("board"), 0);
  ASSERT_EQ(rmdir(board.c_str()), 0);
  ASSERT_EQ(rmdir(path("run").c_str()), 0);
}

// A directory on the way that someone else could change is refused with
// the name and the reason, and nothing is made below it; a sticky one (as
// /tmp) is fine.
TEST_F(Region, RegionDirectoryOnlyBelowSafeDirectories) {
  struct Case {
    const char *what;
    std::function<void(Region &)> setup;
    const char *below;  // the region directory is made here, below the test's
    const char *said;   // nullptr: made
  };
  const bool root = geteuid() == 0;
  std::vector<Case> cases = {
      {"a parent anyone can write",
       [](Region &t) {
         ASSERT_EQ(mkdir(t.path("open").c_str(), 0700), 0);
         ASSERT_EQ(chmod(t.path("open").c_str(), 0777), 0);
       },
       "open/board", "/open on the way to it is writable by others than its owner"},
      {"a parent its group can write",
       [](Region &t) {
         ASSERT_EQ(mkdir(t.path("group").c_str(), 0700), 0);
         ASSERT_EQ(chmod(t.path("group").c_str(), 0770), 0);
       },
       "group/a/board", "/group on the way to it is writable by others than its owner"},
      {"a sticky parent anyone can write",
       [](Region &t) {
         ASSERT_EQ(mkdir(t.path("tmp").c_str(), 0700), 0);
         ASSERT_EQ(chmod(t.path("tmp").c_str(), 01777), 0);
       },
       "tmp/board", nullptr},
      {"a file in the way", [](Region &t) { make_file(t.path("file"), 1, 0600); }, "file/board",
       "cannot reach region directory"},
  };
  if (root) {
    cases.push_back({"a parent of another user",
                     [](Region &t) {
                       ASSERT_EQ(mkdir(t.path("theirs").c_str(), 0755), 0);
                       ASSERT_EQ(chown(t.path("theirs").c_str(), 4244, 4244), 0);
                     },
                     "theirs/board", "/theirs on the way to it is owned by another user"});
    cases.push_back({"a symbolic link of another user",
                     [](Region &t) {
                       ASSERT_EQ(mkdir(t.path("real").c_str(), 0755), 0);
                       ASSERT_EQ(symlink(t.path("real").c_str(), t.path("link").c_str()), 0);
                       ASSERT_EQ(lchown(t.path("link").c_str(), 4244, 4244), 0);
                     },
                     "link/board", "/link on the way to it is a symbolic link of another user"});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.setup(*this);
    const std::string want = path(c.below);
    setenv("FUNDUS_REGION_DIR", want.c_str(), 1);
    int rc = 0;
    std::string said = capture_stderr([&] { rc = fundus_make_region_dir(); });
    struct stat st;
    const bool made = stat(want.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (c.said) {
      EXPECT_EQ(rc, -1);
      EXPECT_FALSE(made);
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_NE(said.find("region directory " + want), std::string::npos) << said;
    } else {
      EXPECT_EQ(rc, 0) << said;
      EXPECT_TRUE(made);
      rmdir(want.c_str());
    }
  }
  for (const char *sub : {"group/a", "real"}) rmdir(path(sub).c_str());
}

// ---- the region directory and paths, as the command asks for them ---------

// The directory in use follows FUNDUS_REGION_DIR (unset or empty: the
// default), fundus_set_region_dir sets that variable for the programs this
// one starts, and a region's path is the file crwmmap_mapmem makes there.
TEST_F(Region, DirectoryAndPathFollowTheSetting) {
  struct Case {
    const char *what;
    std::function<int()> set;  // the setting's change, its result
    std::string want;          // fundus_region_dir() afterwards
  };
  const std::string mine = dir_;
  const std::string too_long(PATH_MAX, 'd');
  const std::vector<Case> cases = {
      {"variable unset", [] { return unsetenv("FUNDUS_REGION_DIR"); }, FUNDUS_DEFAULT_REGION_DIR},
      {"variable empty", [] { return setenv("FUNDUS_REGION_DIR", "", 1); }, FUNDUS_DEFAULT_REGION_DIR},
      {"variable set", [&] { return setenv("FUNDUS_REGION_DIR", mine.c_str(), 1); }, mine},
      {"set to a directory", [&] { return fundus_set_region_dir((mine + "/sub").c_str()); }, mine + "/sub"},
      {"set empty", [] { return fundus_set_region_dir(""); }, FUNDUS_DEFAULT_REGION_DIR},
      {"set back", [&] { return fundus_set_region_dir(mine.c_str()); }, mine},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.set(), 0);
    EXPECT_EQ(std::string(fundus_region_dir()), c.want);
    const char *env = getenv("FUNDUS_REGION_DIR");
    EXPECT_EQ(std::string(env && *env ? env : FUNDUS_DEFAULT_REGION_DIR), c.want);
    char buf[PATH_MAX];
    ASSERT_EQ(fundus_region_path("board", buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), c.want + "/board");
  }
  // A directory too long for a path is refused and leaves the setting.
  errno = 0;
  EXPECT_EQ(fundus_set_region_dir(too_long.c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(std::string(fundus_region_dir()), mine);
  // The path names the region file the library makes.
  char buf[PATH_MAX];
  ASSERT_EQ(fundus_region_path("board", buf, sizeof buf), 0);
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(S_ISREG(stat_of(buf).st_mode));
  crwmmap_unmap(h);
  ASSERT_EQ(fundus_remove("board"), 0);
}

// A path that does not fit its buffer, a name no region may have and no
// buffer are clear errors, never a cut path.
TEST_F(Region, RegionPathRefusesWhatItCannotGive) {
  const std::string full = dir_ + "/board";
  struct Case {
    const char *what;
    const char *name;
    size_t size;
    int err;  // 0: given
  };
  const std::vector<Case> cases = {
      {"exact fit", "board", full.size() + 1, 0},
      {"one byte short", "board", full.size(), ERANGE},
      {"no room at all", "board", 1, ERANGE},
      {"name with a slash", "a/b", PATH_MAX, EINVAL},
      {"name of a control block", "board.lock", PATH_MAX, EINVAL},
      {"empty name", "", PATH_MAX, EINVAL},
      {"no name", nullptr, PATH_MAX, EINVAL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> buf(c.size, 'x');
    errno = 0;
    int rc = fundus_region_path(c.name, buf.data(), buf.size());
    EXPECT_EQ(rc, c.err ? -1 : 0);
    EXPECT_EQ(errno, c.err);
    if (c.err == 0) EXPECT_EQ(std::string(buf.data()), full);
    else EXPECT_EQ(buf[0], c.err == ERANGE ? '\0' : 'x');  // emptied, or untouched
  }
  errno = 0;
  EXPECT_EQ(fundus_region_path("board", nullptr, 16), -1);
  EXPECT_EQ(errno, EINVAL);
}

// What a reader waiting for a region finds of its file: nothing, a file
// still empty, the region, something that is no file; a replaced file has
// another identity; a bad name or an unreadable directory is an error.
TEST_F(Region, LookingAtTheRegionFileSaysWhatIsThere) {
  struct Case {
    const char *what;
    std::function<void()> make;
    int state;
    long long size;
  };
  const std::string p = dir_ + "/board";
  const std::vector<Case> cases = {
      {"nothing", [] {}, FUNDUS_REGION_MISSING, 0},
      {"an empty file", [&] { make_file(p, 0, 0600); }, FUNDUS_REGION_EMPTY, 0},
      {"a region", [&] { make_file(p, 4096, 0600); }, FUNDUS_REGION_PRESENT, 4096},
      {"a directory", [&] { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, FUNDUS_REGION_NOT_FILE, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    fundus_region_file f;
    memset(&f, 0xff, sizeof f);
    ASSERT_EQ(fundus_look_region("board", &f), 0);
    EXPECT_EQ(f.state, c.state);
    if (c.size >= 0) EXPECT_EQ(f.size, c.size);
    if (c.state == FUNDUS_REGION_NOT_FILE) rmdir(p.c_str());
    else unlink(p.c_str());
  }
  // The same file keeps its identity; one put in its place has another.
  make_file(p, 4096, 0600);
  fundus_region_file a, b, c;
  ASSERT_EQ(fundus_look_region("board", &a), 0);
  ASSERT_EQ(fundus_look_region("board", &b), 0);
  make_file(p + ".new", 4096, 0600);
  ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
  ASSERT_EQ(fundus_look_region("board", &c), 0);
  EXPECT_TRUE(a.dev == b.dev && a.ino == b.ino);
  EXPECT_FALSE(a.dev == c.dev && a.ino == c.ino);
  unlink(p.c_str());
  // Errors: a name no region may have, no result, a directory it may not search.
  fundus_region_file f;
  errno = 0;
  EXPECT_EQ(fundus_look_region("a/b", &f), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(fundus_look_region("board", nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(dir_.c_str(), 0600), 0);
    errno = 0;
    EXPECT_EQ(fundus_look_region("board", &f), -1);
    EXPECT_EQ(errno, EACCES);
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  }
}

// ---- failures of calls outside creation's main steps ---------------------

int fail_eagain_mutex_init(pthread_mutex_t *, const pthread_mutexattr_t *) { return EAGAIN; }
ssize_t fail_getrandom(void *, size_t, unsigned int) {
  errno = ENOSYS;
  return -1;
}
FILE *fail_fopen(const char *, const char *) {
  errno = ENOENT;
  return nullptr;
}
int fail_mkdirat(int, const char *, mode_t) { return fail_eio(); }
int fail_unlinkat(int, const char *, int) { return fail_eio(); }

// Each failing call is reported with its reason and leaves nothing behind,
// and without it the same call works.
TEST_F(Region, FailuresOfTheOtherCallsAreReported) {
  struct Fail {
    const char *what;
    std::function<void(fundus_syscalls &)> set;
    std::function<int()> call;  // 0 when it worked
    const char *said;           // part of the report, or null when none is due
  };
  auto map = [] {
    struct crwmmap *h = crwmmap_mapmem("board", 4096);
    if (!h) return -1;
    crwmmap_unmap(h);
    return fundus_remove("board");
  };
  const std::string sub = path("sub");
  const std::vector<Fail> cases = {
      {"mutex_init", [](fundus_syscalls &s) { s.mutex_init = fail_eagain_mutex_init; }, map,
       "cannot create the control block of "},
      // getrandom missing: /dev/urandom instead, and without either no name.
      {"getrandom", [](fundus_syscalls &s) { s.getrandom = fail_getrandom; }, map, nullptr},
      {"getrandom and fopen",
       [](fundus_syscalls &s) {
         s.getrandom = fail_getrandom;
         s.fopen = fail_fopen;
       },
       map, "No such file or directory"},
      {"mkdirat", [](fundus_syscalls &s) { s.mkdirat = fail_mkdirat; },
       [&] {
         setenv("FUNDUS_REGION_DIR", sub.c_str(), 1);
         int rc = fundus_make_region_dir();
         setenv("FUNDUS_REGION_DIR", dir_.c_str(), 1);
         rmdir(sub.c_str());
         return rc;
       },
       "cannot reach region directory "},
  };
  for (const Fail &c : cases) {
    SCOPED_TRACE(c.what);
    c.set(fundus_sys);
    int rc = 0;
    std::string msg = capture_stderr([&] { rc = c.call(); });
    fundus_sys_reset();
    EXPECT_EQ(rc, c.said ? -1 : 0) << msg;
    if (c.said) {  // said once: a failure is not taken for a race and tried again
      const size_t at = msg.find(c.said);
      EXPECT_NE(at, std::string::npos) << msg;
      EXPECT_EQ(msg.find(c.said, at + 1), std::string::npos) << msg;
    }
    EXPECT_TRUE(names().empty()) << names().size() << " objects left, first " << names()[0];
    EXPECT_EQ(c.call(), 0);
  }
  // A region that cannot be removed says so.
  struct crwmmap *h = crwmmap_mapmem("board", 4096);
  ASSERT_NE(h, nullptr);
  crwmmap_unmap(h);
  fundus_sys.unlinkat = fail_unlinkat;
  EXPECT_EQ(fundus_remove("board"), -1);
  fundus_sys_reset();
  EXPECT_EQ(fundus_remove("board"), 0);
  EXPECT_TRUE(names().empty());
}

}  // namespace
