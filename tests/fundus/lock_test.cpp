// The region lock: exclusion, shared readers, no writer starvation, recovery
// from holders killed with SIGKILL, and the plain fallback form.
#include <sys/mman.h>

#include <atomic>
#include <vector>

#include "fundus_hooks.h"
#include "fundus_test_util.h"

using namespace fundus_test;

namespace {

// Runs a test once with the lock form the machine gives and once with the
// plain form forced, since both must keep the same guarantees except
// recovery from dead holders.
class Lock : public RegionDir, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        RegionDir::SetUp();
        if (GetParam())
            setenv("FUNDUS_LOCK_FORCE_PLAIN", "1", 1);
    }
    struct crwmmap *map(size_t size = 4096)
    {
        struct crwmmap *h = crwmmap_mapmem("board", size);
        EXPECT_NE(h, nullptr);
        if (h && GetParam()) {
            EXPECT_EQ(fundus_lock_is_robust(h), 0);
        }
        return h;
    }
};

INSTANTIATE_TEST_SUITE_P(Forms, Lock, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Plain" : "Native"; });

// Writers fill a record word by word; readers must never see a mix, and no
// writer's increment may be lost.
TEST_P(Lock, WritersExcludeReadersAndEachOther)
{
    const int words = 512, writers = 3, readers = 3, writes = 300;
    struct crwmmap *h = map(words * sizeof(uint32_t));
    ASSERT_NE(h, nullptr);
    std::vector<pid_t> kids;
    for (int w = 0; w < writers; w++)
        kids.push_back(spawn([&] {
            struct crwmmap *k = crwmmap_mapmem("board", words * sizeof(uint32_t));
            for (int i = 0; i < writes; i++) {
                auto *p = static_cast<volatile uint32_t *>(crwmmap_writerlock(k));
                if (!p)
                    return 1;
                uint32_t v = p[0] + 1;
                for (int j = 0; j < words; j++)
                    p[j] = v;
                if (crwmmap_writerunlock(k) != 0)
                    return 2;
            }
            return 0;
        }));
    for (int r = 0; r < readers; r++)
        kids.push_back(spawn([&] {
            struct crwmmap *k = crwmmap_mapmem("board", words * sizeof(uint32_t));
            for (;;) {
                auto *p = static_cast<volatile uint32_t *>(crwmmap_readerlock(k));
                if (!p)
                    return 1;
                uint32_t v = p[0];
                for (int j = 1; j < words; j++)
                    if (p[j] != v)
                        return 3; // saw a half-written record
                if (crwmmap_readerunlock(k) != 0)
                    return 2;
                if (v == (uint32_t)(writers * writes))
                    return 0;
            }
        }));
    for (pid_t k : kids)
        EXPECT_EQ(wait_exit(k), 0);
    auto *p = static_cast<uint32_t *>(crwmmap_readerlock(h));
    EXPECT_EQ(p[words - 1], (uint32_t)(writers * writes));
    crwmmap_readerunlock(h);
    crwmmap_unmap(h);
}

// Readers hold the lock together: eight of them are inside at once.
TEST_P(Lock, ReadersShareTheLock)
{
    const int readers = 8;
    struct crwmmap *h = map();
    ASSERT_NE(h, nullptr);
    Pipe inside, release;
    std::vector<pid_t> kids;
    for (int r = 0; r < readers; r++)
        kids.push_back(spawn([&] {
            if (!crwmmap_readerlock(h))
                return 1;
            inside.post();
            release.await_release(); // once all are inside
            return crwmmap_readerunlock(h) == 0 ? 0 : 2;
        }));
    EXPECT_EQ(inside.await(readers, 5000), readers);
    release.release();
    for (pid_t k : kids)
        EXPECT_EQ(wait_exit(k), 0);
    crwmmap_unmap(h);
}

// Readers write only their own slot's cache line: with the control block's
// header page (flags and gate) made read-only, concurrent readers in several
// processes still lock and unlock; a write there would fault the child.
TEST_P(Lock, ReadersLeaveTheSharedHeaderUntouched)
{
    struct crwmmap *h = map();
    ASSERT_NE(h, nullptr);
    std::vector<pid_t> kids;
    for (int r = 0; r < 4; r++)
        kids.push_back(spawn([&] {
            if (fundus_test_seal_header(h) != 0)
                return 77;
            for (int i = 0; i < 20000; i++) {
                if (!crwmmap_readerlock(h) || crwmmap_readerunlock(h) != 0)
                    return 1;
            }
            return 0;
        }));
    std::vector<int> codes;
    for (pid_t k : kids)
        codes.push_back(wait_exit(k));
    if (codes[0] == 77)
        GTEST_SKIP() << "page size too large to seal the header page";
    for (int rc : codes)
        EXPECT_EQ(rc, 0) << "a reader wrote to the shared header (SIGSEGV = 139)";
    // The writer still works with the header writable in this process.
    EXPECT_NE(crwmmap_writerlock(h), nullptr);
    EXPECT_EQ(crwmmap_writerunlock(h), 0);
    crwmmap_unmap(h);
}

// A writer keeps getting the lock while eight readers poll as fast as they
// can, each holding the lock for a while and taking it again at once, so
// that some reader is nearly always inside.  Each reader counts its passes in
// its own word, so the test knows the readers were busy while the writer was
// trying.
TEST_P(Lock, WriterIsNotStarvedByPollingReaders)
{
    const int readers = 8, writes = 100;
    struct Board {
        uint32_t stop;
        uint32_t writes;
        uint32_t pad[14];
        std::atomic<uint32_t> passes[readers * 16]; // one cache line each
    };
    struct crwmmap *h = map(sizeof(Board));
    ASSERT_NE(h, nullptr);
    std::vector<pid_t> kids;
    for (int r = 0; r < readers; r++)
        kids.push_back(spawn([&, r] {
            for (;;) {
                auto *b = static_cast<Board *>(crwmmap_readerlock(h));
                if (!b)
                    return 1;
                bool stop = __atomic_load_n(&b->stop, __ATOMIC_RELAXED);
                b->passes[r * 16].fetch_add(1, std::memory_order_relaxed);
                for (double t = now_ms(); now_ms() - t < 0.05;) {
                }
                crwmmap_readerunlock(h);
                if (stop)
                    return 0;
            }
        }));
    auto *b = static_cast<Board *>(crwmmap_readerlock(h));
    crwmmap_readerunlock(h);
    double until = now_ms() + 20000;
    for (int r = 0; r < readers; r++)
        while (b->passes[r * 16].load() < 1000 && now_ms() < until)
            usleep(1000);
    double start = now_ms(), worst = 0;
    int done = 0;
    for (; done < writes && now_ms() - start < 10000; done++) {
        double t = now_ms();
        auto *w = static_cast<Board *>(crwmmap_writerlock(h));
        ASSERT_NE(w, nullptr);
        w->writes++;
        crwmmap_writerunlock(h);
        worst = std::max(worst, now_ms() - t);
        usleep(1000);
    }
    uint32_t before = 0;
    for (int r = 0; r < readers; r++)
        before += b->passes[r * 16].load();
    crwmmap_writerlock(h);
    b->stop = 1;
    crwmmap_writerunlock(h);
    for (pid_t k : kids)
        EXPECT_EQ(wait_exit(k), 0);
    EXPECT_EQ(done, writes) << "worst writer wait " << worst << " ms";
    EXPECT_EQ(b->writes, (uint32_t)writes);
    EXPECT_GT(before, (uint32_t)(readers * 1000)) << "readers were not polling";
    crwmmap_unmap(h);
}

TEST_P(Lock, UnlockWithoutHoldingIsRefused)
{
    struct crwmmap *h = map();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(crwmmap_readerunlock(h), -1);
    EXPECT_EQ(crwmmap_writerunlock(h), -1);
    // A reader may not release the writer's hold either.
    ASSERT_NE(crwmmap_readerlock(h), nullptr);
    EXPECT_EQ(crwmmap_writerunlock(h), -1);
    EXPECT_EQ(crwmmap_readerunlock(h), 0);
    // The lock is intact: a writer in another process gets it.
    pid_t c = spawn([&] { return crwmmap_writerlock(h) && crwmmap_writerunlock(h) == 0 ? 0 : 1; });
    EXPECT_EQ(wait_exit(c), 0);
    crwmmap_unmap(h);
}

// ---- recovery from holders killed with SIGKILL -------------------------

enum class Holder { Reader, Writer, WaitingWriter };
struct DeadCase {
    const char *what;
    Holder holder;
    bool next_is_writer;
    friend std::ostream &operator<<(std::ostream &os, const DeadCase &c) { return os << c.what; }
};

class DeadHolder : public RegionDir, public ::testing::WithParamInterface<DeadCase> {};

// Takes the lock in a child within a 5 s alarm; 0 when granted within 100 ms.
int next_lock_within_100ms(struct crwmmap *h, bool writer)
{
    pid_t c = spawn([&] {
        alarm(5);
        double t = now_ms();
        void *p = writer ? crwmmap_writerlock(h) : crwmmap_readerlock(h);
        double took = now_ms() - t;
        if (!p)
            return 1;
        if ((writer ? crwmmap_writerunlock(h) : crwmmap_readerunlock(h)) != 0)
            return 2;
        return took < 100 ? 0 : 3;
    });
    return wait_exit(c);
}

TEST_P(DeadHolder, NextProcessGetsTheLockWithin100ms)
{
    const DeadCase &dc = GetParam();
    struct crwmmap *h = crwmmap_mapmem("board", 4096);
    ASSERT_NE(h, nullptr);
    if (!fundus_lock_is_robust(h)) {
        crwmmap_unmap(h);
        GTEST_SKIP() << "robust mutexes are not available here (e.g. under qemu user-mode "
                        "emulation), so a dead holder cannot be recovered";
    }
    Pipe ready;
    if (dc.holder == Holder::WaitingWriter) {
        ASSERT_NE(crwmmap_readerlock(h), nullptr); // the writer will wait on this
    }
    pid_t victim = spawn([&] {
        bool waits = dc.holder == Holder::WaitingWriter;
        if (waits)
            ready.post();
        void *p = dc.holder == Holder::Reader ? crwmmap_readerlock(h) : crwmmap_writerlock(h);
        if (!p)
            return 1;
        if (!waits)
            ready.post();
        for (;;)
            pause();
    });
    ASSERT_EQ(ready.await(1, 5000), 1);
    if (dc.holder == Holder::WaitingWriter)
        usleep(50000); // let it take the gate and block on this process's slot
    kill(victim, SIGKILL);
    EXPECT_EQ(wait_exit(victim), 128 + SIGKILL);
    if (dc.holder == Holder::WaitingWriter) {
        EXPECT_EQ(crwmmap_readerunlock(h), 0);
    }

    EXPECT_EQ(next_lock_within_100ms(h, dc.next_is_writer), 0);
    // And the board carries on for everyone afterwards.
    EXPECT_EQ(next_lock_within_100ms(h, !dc.next_is_writer), 0);
    ASSERT_NE(crwmmap_writerlock(h), nullptr);
    EXPECT_EQ(crwmmap_writerunlock(h), 0);
    ASSERT_NE(crwmmap_readerlock(h), nullptr);
    EXPECT_EQ(crwmmap_readerunlock(h), 0);
    crwmmap_unmap(h);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeadHolder,
    ::testing::Values(DeadCase{"ReaderThenWriter", Holder::Reader, true},
                      DeadCase{"ReaderThenReader", Holder::Reader, false},
                      DeadCase{"WriterThenReader", Holder::Writer, false},
                      DeadCase{"WriterThenWriter", Holder::Writer, true},
                      DeadCase{"WaitingWriterThenWriter", Holder::WaitingWriter, true},
                      DeadCase{"WaitingWriterThenReader", Holder::WaitingWriter, false}),
    [](const auto &info) { return std::string(info.param.what); });

// ---- the plain fallback ------------------------------------------------

class Fallback : public RegionDir {};

// With robust mutexes unavailable (forced here), regions use the plain form,
// the process says so once, and processes attaching later keep the form the
// creator chose.
TEST_F(Fallback, PlainFormIsSaidOnceAndSharedByAllAttachers)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t c = spawn([&] {
        dup2(out[1], 2);
        setenv("FUNDUS_BUGMSG_STDERR", "1", 1);
        setenv("FUNDUS_LOCK_FORCE_PLAIN", "1", 1);
        struct crwmmap *a = crwmmap_mapmem("a", 64), *b = crwmmap_mapmem("b", 64);
        if (!a || !b || fundus_lock_is_robust(a) || fundus_lock_is_robust(b))
            return 1;
        if (!crwmmap_writerlock(a) || crwmmap_writerunlock(a) || !crwmmap_readerlock(b) ||
            crwmmap_readerunlock(b))
            return 2;
        return 0;
    });
    close(out[1]);
    EXPECT_EQ(wait_exit(c), 0);
    std::string said;
    char buf[1024];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        said.append(buf, (size_t)n);
    close(out[0]);
    size_t first = said.find("robust mutexes unavailable");
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find("robust mutexes unavailable", first + 1), std::string::npos) << said;

    // This process does not force anything, yet attaches the plain form.
    struct crwmmap *a = crwmmap_mapmem("a", 64);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fundus_lock_is_robust(a), 0);
    crwmmap_unmap(a);

    // And a region made robust stays robust for a process forcing plain.
    struct crwmmap *r = crwmmap_mapmem("r", 64);
    ASSERT_NE(r, nullptr);
    if (fundus_lock_is_robust(r)) {
        setenv("FUNDUS_LOCK_FORCE_PLAIN", "1", 1);
        struct crwmmap *r2 = crwmmap_mapmem("r", 64);
        ASSERT_NE(r2, nullptr);
        EXPECT_NE(fundus_lock_is_robust(r2), 0);
        crwmmap_unmap(r2);
    }
    crwmmap_unmap(r);
}

} // namespace

namespace {

// ---- stuck and dead holders, damage -------------------------------------

class Holders : public RegionDir {};

// A reader stopped inside its section (SIGSTOP, a debugger, a frozen
// cgroup): a writer waiting for it holds new readers back only for a
// moment, so other readers still get the lock; the writer names the stopped
// process once, and everything goes on after SIGCONT.
TEST_F(Holders, StoppedReaderDelaysOnlyTheWriter)
{
    struct crwmmap *h = crwmmap_mapmem("board", 4096);
    ASSERT_NE(h, nullptr);
    Pipe inside, wrote;
    pid_t stuck = spawn([&] {
        setpgid(0, 0); // a group of its own: never orphaned while stopped
        if (!crwmmap_readerlock(h))
            return 1;
        inside.post();
        raise(SIGSTOP); // stopped while holding its slot
        return crwmmap_readerunlock(h) == 0 ? 0 : 2;
    });
    ASSERT_EQ(inside.await(1, 5000), 1);
    int st = 0;
    ASSERT_EQ(waitpid(stuck, &st, WUNTRACED), stuck);
    ASSERT_TRUE(WIFSTOPPED(st));

    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t writer = spawn([&] {
        dup2(err[1], 2);
        setenv("FUNDUS_BUGMSG_STDERR", "1", 1);
        auto *p = static_cast<uint32_t *>(crwmmap_writerlock(h));
        p[0] = 1;
        wrote.post();
        return crwmmap_writerunlock(h) == 0 ? 0 : 1;
    });
    close(err[1]);
    usleep(100 * 1000); // the writer waits for the stopped reader now

    // Other readers: each gets the lock within a second.
    for (int i = 0; i < 3; i++) {
        pid_t r = spawn([&] {
            double t = now_ms();
            if (!crwmmap_readerlock(h))
                return 1;
            double took = now_ms() - t;
            crwmmap_readerunlock(h);
            return took < 1000 ? 0 : 2;
        });
        EXPECT_EQ(wait_exit(r), 0) << "reader " << i;
    }
    EXPECT_EQ(wrote.await(1, 3500), 0) << "the writer got in past a stopped reader";
    kill(stuck, SIGCONT);
    EXPECT_EQ(wait_exit(stuck), 0);
    EXPECT_EQ(wrote.await(1, 5000), 1);
    EXPECT_EQ(wait_exit(writer), 0);
    std::string said = drain(err[0]);
    close(err[0]);
    std::string named = "writer lock has waited 3 s for a reader held by process " + std::to_string(stuck) + " (stopped)";
    size_t at = said.find(named);
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find("has waited", at + named.size()), std::string::npos) << "named more than once: " << said;
    EXPECT_NE(said.find("writer lock granted after"), std::string::npos) << said;
    auto *p = static_cast<uint32_t *>(crwmmap_readerlock(h));
    EXPECT_EQ(p[0], 1u);
    crwmmap_readerunlock(h);
    crwmmap_unmap(h);
}

// A writer killed inside its section: the next process to take the lock
// says once that it recovered it and that the record may be half-written.
TEST_F(Holders, RecoveryFromADeadWriterIsSaidOnce)
{
    struct crwmmap *h = crwmmap_mapmem("board", 4096);
    ASSERT_NE(h, nullptr);
    if (!fundus_lock_is_robust(h)) {
        crwmmap_unmap(h);
        GTEST_SKIP() << "robust mutexes are not available here (e.g. under qemu user-mode emulation)";
    }
    Pipe ready;
    pid_t victim = spawn([&] {
        if (!crwmmap_writerlock(h))
            return 1;
        ready.post();
        for (;;)
            pause();
    });
    ASSERT_EQ(ready.await(1, 5000), 1);
    kill(victim, SIGKILL);
    EXPECT_EQ(wait_exit(victim), 128 + SIGKILL);
    std::string said = capture_stderr([&] {
        for (int i = 0; i < 3; i++) {
            EXPECT_NE(crwmmap_readerlock(h), nullptr);
            EXPECT_EQ(crwmmap_readerunlock(h), 0);
            EXPECT_NE(crwmmap_writerlock(h), nullptr);
            EXPECT_EQ(crwmmap_writerunlock(h), 0);
        }
    });
    std::string msg = "lock recovered from process " + std::to_string(victim) +
                      ", which died in a writer section; the record it was writing may be half-written";
    size_t at = said.find(msg);
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find("recovered", at + 20), std::string::npos) << "said more than once: " << said;
    crwmmap_unmap(h);
}

// Random bytes over the control block while processes are attached: their
// next lock call says so and stops the process (never a segfault or a null
// base); a writer started afterwards replaces the control block and runs.
TEST_F(Holders, ControlBlockDamagedInPlaceStopsCleanlyAndTheNextWriterStarts)
{
    struct crwmmap *h = crwmmap_mapmem("board", 4096);
    ASSERT_NE(h, nullptr);
    auto *p = static_cast<unsigned char *>(crwmmap_writerlock(h));
    p[0] = 0x42;
    crwmmap_writerunlock(h);
    // A reader and a writer attached, waiting to take the lock.
    Pipe attached, go;
    int err[2][2];
    pid_t kids[2];
    for (int w = 0; w < 2; w++) {
        ASSERT_EQ(pipe(err[w]), 0);
        kids[w] = spawn([&] {
            dup2(err[w][1], 2);
            setenv("FUNDUS_BUGMSG_STDERR", "1", 1);
            struct crwmmap *k = crwmmap_mapmem("board", 4096);
            if (!k)
                return 1;
            attached.post();
            go.await_release();
            void *b = w ? crwmmap_writerlock(k) : crwmmap_readerlock(k);
            return b ? 3 : 2; // neither may be reached
        });
        close(err[w][1]);
    }
    ASSERT_EQ(attached.await(2, 5000), 2);
    int fd = open(path("board.lock").c_str(), O_RDWR);
    std::vector<unsigned char> junk(8192);
    for (size_t i = 0; i < junk.size(); i++)
        junk[i] = (unsigned char)(i * 131 + 7);
    ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 0), (ssize_t)junk.size());
    close(fd);
    go.release();
    for (int w = 0; w < 2; w++) {
        SCOPED_TRACE(w ? "writer" : "reader");
        EXPECT_EQ(wait_exit(kids[w]), 128 + SIGABRT);
        std::string said = drain(err[w][0]);
        close(err[w][0]);
        EXPECT_NE(said.find(path("board.lock") + ": control block overwritten while attached"), std::string::npos)
            << said;
    }
    crwmmap_unmap(h); // the last process using the old lock
    struct crwmmap *k = nullptr;
    std::string said = capture_stderr([&] { k = crwmmap_mapmem("board", 4096); });
    ASSERT_NE(k, nullptr) << said;
    EXPECT_NE(said.find("not a control block (damaged or never initialised), and no process has the region "
                        "attached: replaced"), std::string::npos) << said;
    p = static_cast<unsigned char *>(crwmmap_writerlock(k));
    EXPECT_EQ(p[0], 0x42) << "the region's bytes are kept";
    EXPECT_EQ(crwmmap_writerunlock(k), 0);
    crwmmap_unmap(k);
}

// A lock taken again by the thread that holds the writer lock would wait
// for itself forever: it is said, and the process stops there.
TEST_F(Holders, NestedLockByTheWriterStopsWithAMessage)
{
    // A region for each case: the dead child leaves its lock held (for
    // good, in the plain form).
    struct crwmmap *a = crwmmap_mapmem("a", 4096), *b = crwmmap_mapmem("b", 4096);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    setenv("FUNDUS_BUGMSG_STDERR", "1", 1);
    EXPECT_DEATH((crwmmap_writerlock(a), crwmmap_readerlock(a)),
                 "a.lock: reader lock taken by the holder of the writer lock failed");
    EXPECT_DEATH((crwmmap_writerlock(b), crwmmap_writerlock(b)),
                 "b.lock: writer lock taken again by its holder failed");
    unsetenv("FUNDUS_BUGMSG_STDERR");
    crwmmap_unmap(a);
    crwmmap_unmap(b);
}

// A writer whose region is removed while it writes says so (processes that
// attach now get another board), once.
TEST_F(Holders, WriterNoticesItsRegionWasRemoved)
{
    struct crwmmap *h = crwmmap_mapmem("board", 4096);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(fundus_remove("board"), 0);
    std::string said = capture_stderr([&] {
        double until = now_ms() + 2500;
        while (now_ms() < until) {
            crwmmap_writerlock(h);
            crwmmap_writerunlock(h);
            usleep(20 * 1000);
        }
    });
    std::string msg = path("board") + " (and its .lock) was removed or replaced while this process writes the board";
    size_t at = said.find(msg);
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find("removed", at + msg.size()), std::string::npos) << said;
    crwmmap_unmap(h);
}

} // namespace
