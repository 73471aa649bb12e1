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

class Region : public RegionDir {
protected:
    void TearDown() override
    {
        fundus_sys = fundus_sys_defaults;
        unsetenv("FUNDUS_REGION_GROUP");
        RegionDir::TearDown();
    }
};

struct stat stat_of(const std::string &p)
{
    struct stat st;
    memset(&st, 0, sizeof st);
    lstat(p.c_str(), &st);
    return st;
}

void make_file(const std::string &p, size_t size, mode_t mode, unsigned char fill = 0)
{
    int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> bytes(size, fill);
    ASSERT_EQ(write(fd, bytes.data(), size), (ssize_t)size);
    ASSERT_EQ(fchmod(fd, mode), 0);
    close(fd);
}

// What was said, less the one-time note of a machine without robust mutexes.
std::string said_besides_plain_note(std::string msg)
{
    const std::string note = "fundus: robust mutexes unavailable; region locks are plain and a holder that dies leaves them locked\n";
    size_t at = msg.find(note);
    if (at != std::string::npos)
        msg.erase(at, note.size());
    return msg;
}

// Maps "r" and checks the first byte of the region, through the lock.
bool maps_with_first_byte(unsigned char want)
{
    struct crwmmap *h = crwmmap_mapmem("r", 4096);
    if (!h)
        return false;
    auto *p = static_cast<unsigned char *>(crwmmap_readerlock(h));
    bool ok = p[0] == want && crwmmap_readerunlock(h) == 0;
    crwmmap_unmap(h);
    return ok;
}

TEST_F(Region, CreatesZeroFilledSharedObjectsWithMode0660)
{
    mode_t old = umask(0077); // the library sets the mode itself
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
        if (!k)
            return 1;
        auto *q = static_cast<unsigned char *>(crwmmap_writerlock(k));
        for (size_t i = 0; i < size; i++)
            q[i] = (unsigned char)(i * 7 + 1);
        crwmmap_writerunlock(k);
        return crwmmap_unmap(k);
    });
    ASSERT_EQ(wait_exit(c), 0);
    p = static_cast<unsigned char *>(crwmmap_readerlock(h));
    for (size_t i = 0; i < size; i++)
        ASSERT_EQ(p[i], (unsigned char)(i * 7 + 1)) << "byte " << i;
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
TEST_F(Region, NewObjectsGetTheBoardsGroup)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files to another group needs root";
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

TEST_F(Region, NullHandle)
{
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
    const char *object; // named in the reason
    const char *reason;
    std::function<void(Region &)> setup;
};

class Refusal : public Region {
public:
    // A valid region "r" of 4096 bytes of 0x5a with its own control block.
    void valid_pair()
    {
        make_file(path("r"), 4096, 0660, 0x5a);
        struct crwmmap *h = crwmmap_mapmem("r", 4096);
        ASSERT_NE(h, nullptr);
        crwmmap_unmap(h);
    }
    void expect_refused(const std::vector<Unsafe> &cases)
    {
        for (const Unsafe &c : cases) {
            SCOPED_TRACE(c.what);
            for (const std::string &n : names())
                if (remove(path(n).c_str()) != 0)
                    rmdir(path(n).c_str());
            c.setup(*this);
            struct stat before = stat_of(path(c.object));
            struct crwmmap *h = nullptr;
            std::string msg = capture_stderr([&] { h = crwmmap_mapmem("r", 4096); });
            EXPECT_EQ(h, nullptr);
            EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
            EXPECT_NE(msg.find(path(c.object) + " refused"), std::string::npos) << msg;
            EXPECT_EQ(stat_of(path(c.object)).st_ino, before.st_ino) << "the object was replaced";
            if (h)
                crwmmap_unmap(h);
        }
    }
};

TEST_F(Refusal, UnsafeExistingObjects)
{
    expect_refused({
        {"region of wrong size", "r", "wrong size (100 bytes, want 4096): not this region",
         [](Region &t) { make_file(t.path("r"), 100, 0660); }},
        {"world-writable region", "r", "world-writable",
         [](Region &t) { make_file(t.path("r"), 4096, 0666); }},
        {"region through a symlink", "r", "symbolic link",
         [](Region &t) { make_file(t.path("target"), 4096, 0660);
                         ASSERT_EQ(symlink(t.path("target").c_str(), t.path("r").c_str()), 0); }},
        {"region that is a directory", "r", "Is a directory",
         [](Region &t) { ASSERT_EQ(mkdir(t.path("r").c_str(), 0770), 0); }},
        {"region that is a fifo", "r", "not a regular file",
         [](Region &t) { ASSERT_EQ(mkfifo(t.path("r").c_str(), 0660), 0); }},
        {"world-writable control block", "r.lock", "world-writable",
         [this](Region &t) { valid_pair(); chmod(t.path("r.lock").c_str(), 0666); }},
        {"control block through a symlink", "r.lock", "symbolic link",
         [this](Region &t) { valid_pair(); ASSERT_EQ(rename(t.path("r.lock").c_str(), t.path("target").c_str()), 0);
                             ASSERT_EQ(symlink(t.path("target").c_str(), t.path("r.lock").c_str()), 0); }},
        {"control block of another build", "r.lock", "another build (version 1,",
         [this](Region &t) { valid_pair();
                             int fd = open(t.path("r.lock").c_str(), O_RDWR);
                             uint32_t v = 1;
                             ASSERT_EQ(pwrite(fd, &v, sizeof v, 4), 4); // the version field
                             close(fd); }},
    });
}

// The message for a control block of another build says what to do.
TEST_F(Refusal, AnotherBuildsControlBlockSaysWhatToDo)
{
    valid_pair();
    int fd = open(path("r.lock").c_str(), O_RDWR);
    uint32_t swapped = __builtin_bswap32(0x66756e64u); // the magic, other byte order
    ASSERT_EQ(pwrite(fd, &swapped, sizeof swapped, 0), 4);
    close(fd);
    std::string msg = capture_stderr([&] { EXPECT_EQ(crwmmap_mapmem("r", 4096), nullptr); });
    EXPECT_NE(msg.find(path("r.lock") + " refused: a control block of another build (other byte order)"),
              std::string::npos) << msg;
    EXPECT_NE(msg.find("copy the image alone, without its .lock"), std::string::npos) << msg;
    // Done as it says, the image reads.
    ASSERT_EQ(unlink(path("r.lock").c_str()), 0);
    EXPECT_TRUE(maps_with_first_byte(0x5a));
}

// In a directory anyone can write, objects of other users are refused; in
// one only trusted users can write, they are accepted.
TEST_F(Refusal, ForeignOwnerDependsOnTheDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another uid";
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    expect_refused({
        {"region of a foreign owner", "r", "owned by another user, in a directory that anyone can write",
         [](Region &t) { make_file(t.path("r"), 4096, 0660);
                         ASSERT_EQ(chown(t.path("r").c_str(), 12345, 12345), 0); }},
        {"control block of a foreign owner", "r.lock", "owned by another user",
         [this](Region &t) { valid_pair(); ASSERT_EQ(chown(t.path("r.lock").c_str(), 12345, 12345), 0); }},
    });
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    EXPECT_TRUE(maps_with_first_byte(0x5a)) << "a trusted directory accepts the other user's objects";
}

// Objects no process has attached are repaired where that is safe: the
// region's bytes are kept, a broken control block is replaced (and said),
// an emptied region is made again.
TEST_F(Refusal, ObjectsNobodyUsesAreRepaired)
{
    struct Repair {
        const char *what;
        std::function<void(Refusal &)> setup;
        const char *said; // nullptr: silently
        unsigned char first;
    };
    auto scribble = [](const std::string &p, off_t at, size_t n) {
        int fd = open(p.c_str(), O_RDWR);
        std::vector<unsigned char> junk(n);
        for (size_t i = 0; i < n; i++)
            junk[i] = (unsigned char)(i * 37 + 11);
        EXPECT_EQ(pwrite(fd, junk.data(), n, at), (ssize_t)n);
        close(fd);
    };
    const std::vector<Repair> cases = {
        {"an image without its control block", [](Refusal &t) { make_file(t.path("r"), 4096, 0660, 0x5a); },
         nullptr, 0x5a},
        {"random bytes over the control block",
         [&](Refusal &t) { t.valid_pair(); scribble(t.path("r.lock"), 0, 8192); },
         "not a control block (damaged or never initialised), and no process has the region attached: replaced", 0x5a},
        {"a damaged identity", [&](Refusal &t) { t.valid_pair(); scribble(t.path("r.lock"), 16, 8); },
         "damaged: its check does not match", 0x5a},
        {"a control block of the wrong size",
         [](Refusal &t) { t.valid_pair(); ASSERT_EQ(truncate(t.path("r.lock").c_str(), 100), 0); },
         "wrong size (100 bytes", 0x5a},
        {"a control block of another region",
         [](Refusal &t) { t.valid_pair(); ASSERT_EQ(rename(t.path("r").c_str(), t.path("old").c_str()), 0);
                          make_file(t.path("r"), 4096, 0660, 0x33); },
         "the lock of another region file", 0x33},
        {"an emptied region", [](Refusal &t) { t.valid_pair(); ASSERT_EQ(truncate(t.path("r").c_str(), 0), 0); },
         "was empty (truncated) and no process had it attached: replaced by a new zero-filled region", 0},
        {"a stale control block and no region, planted as a symlink",
         [](Refusal &t) { make_file(t.path("target"), 10, 0600, 0x77);
                          ASSERT_EQ(symlink(t.path("target").c_str(), t.path("r.lock").c_str()), 0); },
         nullptr, 0},
    };
    for (const Repair &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &n : names())
            remove(path(n).c_str());
        c.setup(*this);
        bool ok = false;
        std::string msg = capture_stderr([&] { ok = maps_with_first_byte(c.first); });
        EXPECT_TRUE(ok) << msg;
        if (c.said)
            EXPECT_NE(msg.find(c.said), std::string::npos) << msg;
        else
            EXPECT_EQ(said_besides_plain_note(msg), "");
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
TEST_F(Refusal, ObjectsInUseAreNeverGivenASecondLock)
{
    struct InUse {
        const char *what;
        std::function<void(Refusal &)> damage;
        const char *said;
    };
    const std::vector<InUse> cases = {
        {"control block removed", [](Refusal &t) { ASSERT_EQ(unlink(t.path("r.lock").c_str()), 0); },
         "its control block " },
        {"control block replaced by another region's",
         [](Refusal &t) { struct crwmmap *o = crwmmap_mapmem("other", 4096);
                          ASSERT_NE(o, nullptr); crwmmap_unmap(o);
                          ASSERT_EQ(rename(t.path("other.lock").c_str(), t.path("r.lock").c_str()), 0); },
         "the lock of another region file, not of this one, while other processes have"},
        {"region emptied", [](Refusal &t) { ASSERT_EQ(truncate(t.path("r").c_str(), 0), 0); },
         "emptied while processes have it attached"},
    };
    for (const InUse &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &n : names())
            remove(path(n).c_str());
        valid_pair();
        Pipe attached, done;
        pid_t holder = spawn([&] {
            struct crwmmap *h = crwmmap_mapmem("r", 4096);
            if (!h)
                return 1;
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
        if (h)
            crwmmap_unmap(h);
    }
}

TEST_F(Refusal, BadNamesAndSizes)
{
    struct Bad {
        const char *name;
        size_t size;
    };
    std::string long_name(201, 'n');
    const Bad bad[] = {
        {nullptr, 64}, {"", 64}, {"a/b", 64}, {"/board", 64}, {".hidden", 64},
        {"board.lock", 64}, {long_name.c_str(), 64}, {"board", 0},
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

int fail_eio() { errno = EIO; return -1; }
int fail_fchmod(int, mode_t) { return fail_eio(); }
int fail_fchown(int, uid_t, gid_t) { return fail_eio(); }
int fail_ftruncate(int, off_t) { return fail_eio(); }
void *fail_mmap(void *, size_t, int, int, int, off_t) { errno = ENOMEM; return MAP_FAILED; }
int fail_linkat(int, const char *, int, const char *, int) { return fail_eio(); }
int fail_renameat(int, const char *, int, const char *) { return fail_eio(); }
int fail_flock(int, int) { return fail_eio(); }
int fail_openat(int, const char *, int, mode_t) { return fail_eio(); }
// Creating objects fails, opening existing ones works.
int fail_create(int dir, const char *p, int flags, mode_t mode)
{
    return flags & O_CREAT ? fail_eio() : fundus_sys_defaults.openat(dir, p, flags, mode);
}

// Each failing call: mapping a new region returns null, says which step
// failed and why, and leaves nothing behind; with the call back, it works.
TEST_F(Region, EveryFailingCallOfCreationIsReportedAndLeavesNothing)
{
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
    setenv("FUNDUS_REGION_GROUP", std::to_string(getegid()).c_str(), 1); // so fchown is called
    for (const Fail &c : cases) {
        SCOPED_TRACE(c.what);
        c.set(fundus_sys);
        struct crwmmap *h = nullptr;
        std::string msg = capture_stderr([&] { h = crwmmap_mapmem("board", 4096); });
        fundus_sys = fundus_sys_defaults;
        EXPECT_EQ(h, nullptr);
        EXPECT_NE(msg.find(c.said), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.what == std::string("mmap") ? "Cannot allocate memory" : "Input/output error"),
                  std::string::npos) << msg;
        EXPECT_TRUE(names().empty()) << names().size() << " objects left, first " << names()[0];
        h = crwmmap_mapmem("board", 4096);
        ASSERT_NE(h, nullptr);
        crwmmap_unmap(h);
        ASSERT_EQ(fundus_remove("board"), 0);
    }
}

// Names an attacker could guess are not used: files planted under the
// temporary names of the old scheme change nothing.
TEST_F(Region, PlantedTemporaryNamesDoNotBlockCreation)
{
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
TEST_F(Region, ConcurrentCreationIsRaceFree)
{
    const int procs = 12, rounds = 15;
    for (int r = 0; r < rounds; r++) {
        std::string name = "race" + std::to_string(r);
        Pipe go;
        std::vector<pid_t> kids;
        for (int i = 0; i < procs; i++)
            kids.push_back(spawn([&] {
                go.await_release(); // released together
                struct crwmmap *h = crwmmap_mapmem(name.c_str(), 256);
                if (!h)
                    return 1;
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
        for (pid_t k : kids)
            codes.push_back(wait_exit(k));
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

// An image this user cannot write, in a directory this user cannot write,
// reads without a lock, as a private copy: stores stay in the process.
TEST_F(Region, ReadOnlyImageInAReadOnlyDirectoryReads)
{
    make_file(path("r"), 4096, 0444, 0x5a);
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    auto reader = [&] {
        struct crwmmap *h = crwmmap_mapmem("r", 4096);
        if (!h)
            return 1;
        auto *p = static_cast<unsigned char *>(crwmmap_readerlock(h));
        if (p[0] != 0x5a || p[4095] != 0x5a || crwmmap_readerunlock(h) != 0)
            return 2;
        p = static_cast<unsigned char *>(crwmmap_writerlock(h)); // a store some readers make
        p[0] = 1;
        if (crwmmap_writerunlock(h) != 0 || fundus_lock_is_robust(h))
            return 3;
        return crwmmap_unmap(h) == 0 ? 0 : 4;
    };
    // Root may write anything: the reader is another user then.
    pid_t c = geteuid() == 0 ? spawn_as(4243, 4243, {}, reader) : spawn(reader);
    EXPECT_EQ(wait_exit(c), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    EXPECT_EQ(names(), std::vector<std::string>{"r"}) << "no control block was made";
    int fd = open(path("r").c_str(), O_RDONLY);
    unsigned char first = 0;
    ASSERT_EQ(read(fd, &first, 1), 1);
    close(fd);
    EXPECT_EQ(first, 0x5a) << "the store reached the image";
}

// A device's setup: the directory is root's, of the board's group, mode
// 2770.  Whoever of the group starts first, all share one board and one
// lock; a user outside the group can neither read nor block it.
TEST_F(Region, EveryStartOrderInAGroupSharedDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running as other users needs root";
    const gid_t board = 4242;
    const uid_t reader = 4243, daemon = 4244, outsider = 4245;
    ASSERT_EQ(chown(dir_.c_str(), 0, board), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 02770), 0);
    // Writes v into the first word (a writer), or checks it is v (a reader).
    auto run = [](bool write, uint32_t v) {
        return [=] {
            struct crwmmap *h = crwmmap_mapmem("board", 64);
            if (!h)
                return 1;
            auto *p = static_cast<uint32_t *>(write ? crwmmap_writerlock(h) : crwmmap_readerlock(h));
            bool ok = true;
            if (write)
                p[0] = v;
            else
                ok = p[0] == v;
            if ((write ? crwmmap_writerunlock(h) : crwmmap_readerunlock(h)) != 0)
                return 2;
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

} // namespace
