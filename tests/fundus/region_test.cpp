// Regions: creation, sharing, refusal of unsafe objects, race-free creation.
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "fundus_test_util.h"

using namespace fundus_test;

namespace {

class Region : public RegionDir {};

mode_t mode_of(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void make_file(const std::string &p, size_t size, mode_t mode)
{
    int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)size), 0);
    ASSERT_EQ(fchmod(fd, mode), 0);
    close(fd);
}

TEST_F(Region, CreatesZeroFilledSharedObjectsWithMode0660)
{
    mode_t old = umask(0077); // the library sets the mode itself
    const size_t size = 10000;
    struct crwmmap *h = crwmmap_mapmem("board", size);
    umask(old);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(mode_of(path("board")), 0660u);
    EXPECT_EQ(mode_of(path("board.lock")), 0660u);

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
    EXPECT_EQ(access(path("board").c_str(), F_OK), -1);
    EXPECT_EQ(access(path("board.lock").c_str(), F_OK), -1);
    h = crwmmap_mapmem("board", size);
    ASSERT_NE(h, nullptr);
    p = static_cast<unsigned char *>(crwmmap_readerlock(h));
    EXPECT_EQ(memcmp(p, zero.data(), size), 0);
    crwmmap_readerunlock(h);
    crwmmap_unmap(h);
}

TEST_F(Region, NullHandleIsRefused)
{
    EXPECT_EQ(crwmmap_unmap(nullptr), -1);
    EXPECT_EQ(crwmmap_readerlock(nullptr), nullptr);
    EXPECT_EQ(crwmmap_writerlock(nullptr), nullptr);
    EXPECT_EQ(crwmmap_readerunlock(nullptr), -1);
    EXPECT_EQ(crwmmap_writerunlock(nullptr), -1);
    EXPECT_EQ(fundus_lock_is_robust(nullptr), 0);
}

// Each case prepares the directory, then mapping "r" (4096 bytes) must be
// refused with a reason naming the object.
struct Unsafe {
    const char *what;
    const char *object; // named in the reason
    const char *reason;
    std::function<void(Region &)> setup;
};

class Refusal : public Region {
protected:
    // Copies a valid control block (of region "good") to the given object.
    void copy_ctl(const std::string &to)
    {
        if (access(path("good.lock").c_str(), F_OK) != 0) {
            struct crwmmap *good = crwmmap_mapmem("good", 4096);
            ASSERT_NE(good, nullptr);
            crwmmap_unmap(good);
        }
        std::string cmd = "cp " + path("good.lock") + " " + path(to);
        ASSERT_EQ(system(cmd.c_str()), 0);
        ASSERT_EQ(chmod(path(to).c_str(), 0660), 0);
    }
    void expect_refused(const std::vector<Unsafe> &cases)
    {
        for (const Unsafe &c : cases) {
            SCOPED_TRACE(c.what);
            remove(path("r").c_str());
            remove(path("r.lock").c_str());
            c.setup(*this);
            struct crwmmap *h = nullptr;
            std::string msg = capture_stderr([&] { h = crwmmap_mapmem("r", 4096); });
            EXPECT_EQ(h, nullptr);
            EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
            EXPECT_NE(msg.find(std::string(c.object) + " refused"), std::string::npos) << msg;
            if (h)
                crwmmap_unmap(h);
            remove(path("target").c_str());
            remove(path("target.lock").c_str());
        }
    }
};

TEST_F(Refusal, UnsafeExistingObjects)
{
    expect_refused({
        {"region of wrong size", "r", "wrong size",
         [](Region &t) { make_file(t.path("r"), 100, 0660); }},
        {"control block of wrong size", "r.lock", "wrong size",
         [](Region &t) { make_file(t.path("r.lock"), 100, 0660); }},
        {"world-writable region", "r", "world-writable",
         [](Region &t) { make_file(t.path("r"), 4096, 0666); }},
        {"world-writable control block", "r.lock", "world-writable",
         [this](Region &t) { copy_ctl("r.lock"); chmod(t.path("r.lock").c_str(), 0666); }},
        {"region through a symlink", "r", "symbolic link",
         [](Region &t) { make_file(t.path("target"), 4096, 0660);
                         ASSERT_EQ(symlink(t.path("target").c_str(), t.path("r").c_str()), 0); }},
        {"control block through a symlink", "r.lock", "symbolic link",
         [this](Region &t) { copy_ctl("target.lock");
                             ASSERT_EQ(symlink(t.path("target.lock").c_str(), t.path("r.lock").c_str()), 0); }},
        {"region that is a directory", "r", "directory",
         [](Region &t) { ASSERT_EQ(mkdir(t.path("r").c_str(), 0770), 0); }},
        {"region that is a fifo", "r", "not a regular file",
         [](Region &t) { ASSERT_EQ(mkfifo(t.path("r").c_str(), 0660), 0); }},
        {"control block of the right size but never initialised", "r.lock", "not a control block",
         [this](Region &t) { copy_ctl("r.lock");
                             struct stat st; ASSERT_EQ(stat(t.path("r.lock").c_str(), &st), 0);
                             make_file(t.path("r.lock"), (size_t)st.st_size, 0660); }},
    });
}

TEST_F(Refusal, ForeignOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another uid";
    expect_refused({
        {"region of a foreign owner", "r", "another user",
         [](Region &t) { make_file(t.path("r"), 4096, 0660);
                         ASSERT_EQ(chown(t.path("r").c_str(), 12345, 12345), 0); }},
        {"control block of a foreign owner", "r.lock", "another user",
         [this](Region &t) { copy_ctl("r.lock");
                             ASSERT_EQ(chown(t.path("r.lock").c_str(), 12345, 12345), 0); }},
    });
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
                close(go.fd[1]);
                char c;
                (void)!read(go.fd[0], &c, 1); // released together by EOF
                struct crwmmap *h = crwmmap_mapmem(name.c_str(), 256);
                if (!h)
                    return 1;
                auto *n = static_cast<volatile uint32_t *>(crwmmap_writerlock(h));
                if (!n)
                    return 2;
                uint32_t v = *n;
                usleep(200);
                *n = v + 1;
                crwmmap_writerunlock(h);
                int robust = fundus_lock_is_robust(h);
                crwmmap_unmap(h);
                return 10 + robust;
            }));
        close(go.fd[1]);
        go.fd[1] = open("/dev/null", O_WRONLY);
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

} // namespace
