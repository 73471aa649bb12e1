/*
 * Runs the library against a recording fake platform to check how a process attaches to the shared
 * region, stamps itself as the writer and has its connection and sync-group numbers checked. The
 * fixture attaches before each test, so platform counts start with that map until forget() drops
 * them. Tests plant raw big-endian fields, call the public function, then compare its result with
 * the messages, lock counts and region bytes. Setters pass on the writer unlock's value, so an odd
 * unlock result tells a completed call from a refused one.
 */
#include <limits.h>
#include <unistd.h>

#include "fake_region_test.h"
#include "region_at.h"

namespace {

constexpr size_t kWriterPid = header_at(FIELD(header, writer_pid));

using Attach = FakeRegionTest;

TEST_F(Attach, InitMapsTheRegionOnceByNameAndSize) {
  EXPECT_EQ(p().last_map_name, "lnkd_statsimple");
  EXPECT_EQ(p().last_map_size, 277744u);
  const int calls = p().calls();
  EXPECT_EQ(wanboard_init(), 0);
  EXPECT_EQ(p().calls(), calls) << "a second init must not call the platform";
}

TEST_F(Attach, FailedInitLeavesTheProcessDetachedAndMayBeRepeated) {
  wanboard_exit();
  p().map_fails = true;
  EXPECT_EQ(wanboard_init(), -1);
  const int locks = p().locks();
  EXPECT_EQ(wanboard_set_my_pid(), 0);
  EXPECT_EQ(wanboard_is_running(), 0);
  EXPECT_EQ(p().locks(), locks) << "a detached process must not lock";
  p().map_fails = false;
  EXPECT_EQ(wanboard_init(), 0);
  // Three maps in all: the fixture's own, the refused one and the repeat. The two calls made while
  // detached add none, so nothing attaches behind the caller's back.
  EXPECT_EQ(p().mapmem_calls, 3);
}

// This platform has no crwmmap_is_image (it is optional, declared weak):
// the library links and takes the region for a live one, attached or not.
TEST_F(Attach, WithoutThePlatformsImageCallNoBoardIsAnImage) {
  const int locks = p().locks();
  EXPECT_EQ(wanboard_is_image(), 0);
  EXPECT_EQ(p().locks(), locks) << "a property of the attachment, no lock";
  wanboard_exit();
  EXPECT_EQ(wanboard_is_image(), 0);
}

TEST_F(Attach, ExitWhileDetachedCallsNothing) {
  wanboard_exit();
  const int calls = p().calls();
  EXPECT_EQ(wanboard_exit(), 0);
  EXPECT_EQ(p().calls(), calls);
}

// Exit compares the stamp with the caller's pid under the writer lock. Here me is cleared to 0,
// while me + 1 survives, so a leaving process cannot make another writer look stopped.
TEST_F(Attach, ExitClearsOnlyTheCallersOwnStamp) {
  const uint32_t me = static_cast<uint32_t>(getpid());
  fake::put_be32(kWriterPid, me + 1);  // an earlier writer's stamp is overwritten
  p().writerunlock_result = 7;
  EXPECT_EQ(wanboard_set_my_pid(), 7) << "the setter result is the writer unlock's value";
  EXPECT_EQ(fake::be32_at(kWriterPid), me);
  EXPECT_EQ(fake::at(kWriterPid)[0], me >> 24) << "stored big-endian";
  EXPECT_EQ(wanboard_get_writer_pid(), static_cast<int32_t>(me));

  p().unmap_result = 5;
  EXPECT_EQ(wanboard_exit(), 5) << "exit returns the unmap result";
  EXPECT_EQ(fake::be32_at(kWriterPid), 0u);
  // One writer section belongs to the stamp setter, the other to exit.
  EXPECT_EQ(p().writerlocks, 2);

  ASSERT_EQ(wanboard_init(), 0);
  fake::put_be32(kWriterPid, me + 1);  // another process's stamp
  wanboard_exit();
  EXPECT_EQ(fake::be32_at(kWriterPid), me + 1);
}

// A stamp of 0 means no writer and is answered without asking the platform. Any other stamp is
// passed on as a signed pid, so 0xFFFFFFFF is looked up as -1. The stamp is read in one reader
// section in each case.
TEST_F(Attach, IsRunningAsksThePlatformOnlyForAStamp) {
  struct Case {
    uint32_t stamp;
    bool alive;
    int expected;
    int pidrunning_calls;
  } cases[] = {{0, false, 0, 0}, {4242, true, 1, 1}, {4242, false, 0, 1}, {0xFFFFFFFFu, true, 1, 1}};
  for (const Case &c : cases) {
    forget();
    fake::put_be32(kWriterPid, c.stamp);
    p().running_pids.clear();
    if (c.alive) p().running_pids.insert(static_cast<int>(c.stamp));
    EXPECT_EQ(wanboard_is_running(), c.expected) << c.stamp;
    EXPECT_EQ(p().pidrunning_calls, c.pidrunning_calls) << c.stamp;
    EXPECT_EQ(p().readerlocks, 1);
  }
}

// The shared checks, seen through a connection setter and a sync-group
// setter: the number taken as unsigned, reported as signed.
TEST_F(Attach, ValidatorsReportSignedNumbersAndPassTheRange) {
  // The expected 1 or 0 doubles as the number of writer locks the call takes. Connections run from
  // 0 to 8 and sync groups from 0 to 15, so 9 fails only the first check. Taken as unsigned, -1
  // becomes 4294967295 and fails the same upper bound, yet the message prints -1.
  struct Case {
    int n;
    int connection, sync_group;
  } cases[] = {{0, 1, 1}, {8, 1, 1}, {9, 0, 1}, {15, 0, 1}, {16, 0, 0}, {-1, 0, 0}, {INT_MIN, 0, 0}, {INT_MAX, 0, 0}};
  for (const Case &c : cases) {
    forget();
    wanboard_set_mtu(c.n, 1500);
    EXPECT_EQ(p().writerlocks, c.connection) << c.n;
    wanboard_set_mode_sg(c.n, 4);
    EXPECT_EQ(p().writerlocks, c.connection + c.sync_group) << c.n;
    std::vector<std::string> expected;
    if (!c.connection) expected.push_back(conn_msg(c.n));
    if (!c.sync_group) expected.push_back(sg_msg(c.n));
    EXPECT_EQ(messages(), expected) << c.n;
  }
}

// Every connection gets an MTU of its own, so the getter's result tells
// which connection a selector named (0: none).
class Selectors : public FakeRegionTest {
 protected:
  void SetUp() override {
    FakeRegionTest::SetUp();
    for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) wanboard_set_mtu(n, 1000 + n);
    // Drops the locks counted for the nine setters above; the exact lock counts in the tests
    // depend on it.
    forget();
  }
  // A refused selector makes the getter return 0, which maps to -100 so that it cannot be mistaken
  // for connection 0, whose MTU is 1000.
  static int resolved(int sel) {
    const int mtu = wanboard_get_mtu(sel);
    return mtu == 0 ? -100 : mtu - 1000;
  }
};

TEST_F(Selectors, ResolveThroughTheRoleFields) {
  // Each role field holds a distinct connection, so a swapped row shows.
  struct Role {
    // Offsets do not follow the selector order: -9 and -10 lie at 264 and 268, between the fields
    // of -1 and -2.
    int sel;
    size_t offset;
    uint32_t connection;
  } roles[] = {{-1, 260, 1}, {-2, 272, 2}, {-3, 276, 3}, {-4, 280, 4}, {-5, 284, 5},
               {-6, 288, 6}, {-7, 292, 7}, {-8, 296, 8}, {-9, 264, 4}, {-10, 268, 2}};
  for (const Role &r : roles) fake::put_be32(r.offset, r.connection);
  for (const Role &r : roles) EXPECT_EQ(resolved(r.sel), static_cast<int>(r.connection)) << r.sel;
  // Negative numbers without a role, here -11 and INT_MIN, fall back to connection 0 and are not
  // reported.
  EXPECT_EQ(resolved(-11), 0);
  EXPECT_EQ(resolved(INT_MIN), 0);
  EXPECT_EQ(resolved(5), 5);
  EXPECT_TRUE(messages().empty());
  // Ten roles plus -11, INT_MIN and 5, with one reader section for each lookup.
  EXPECT_EQ(p().readerlocks, 13);
}

TEST_F(Selectors, UnassignedRoleReadsConnectionZero) { EXPECT_EQ(resolved(WANBOARD_SEL_VOIP), 0); }

TEST_F(Selectors, BadSelectorIsReportedWithoutALock) {
  for (int sel : {9, INT_MAX}) {
    forget();
    EXPECT_EQ(resolved(sel), -100);
    EXPECT_EQ(messages(), one(conn_msg(sel)));
    EXPECT_EQ(p().locks(), 0);
  }
}

// The role field can only be read under the lock, so this check comes later than the one on the
// selector itself. Both sections must still be closed. A stored 0xFFFFFFFF is reported as -1 and
// not resolved again as the selector -1.
TEST_F(Selectors, RoleFieldOutsideTheConnectionsIsReportedAfterTheRelease) {
  fake::put_be32(header_at(FIELD(header, tv_connection)), 12);  // written by a foreign process
  fake::put_be32(header_at(FIELD(header, voip_connection)), 0xFFFFFFFFu);
  EXPECT_EQ(resolved(WANBOARD_SEL_TV), -100);
  EXPECT_EQ(resolved(WANBOARD_SEL_VOIP), -100);
  EXPECT_EQ(messages(), (std::vector<std::string>{conn_msg(12), conn_msg(-1)}));
  EXPECT_EQ(p().readerunlocks, 2);
}

TEST_F(Attach, SettersTakeNoSelectors) {
  const auto before = image();
  for (int n : {-1, 9, INT_MIN}) {
    forget();
    EXPECT_EQ(wanboard_set_mtu(n, 1), 0);
    EXPECT_EQ(messages(), one(conn_msg(n)));
    EXPECT_EQ(p().locks(), 0);
  }
  EXPECT_EQ(image(), before);
}

// This setter refuses with -1, where wanboard_set_mtu returns 0, and its message carries the
// function's name.
TEST_F(Attach, NamedCheckNamesTheFunction) {
  EXPECT_EQ(wanboard_set_zerotouch_status(9, 1), -1);
  EXPECT_EQ(messages(), one("wanboard_set_zerotouch_status: connection 9 out of range"));
  EXPECT_EQ(p().locks(), 0);
}

TEST_F(Attach, SyncGroupNumbersAreCheckedBeforeTheLock) {
  EXPECT_EQ(wanboard_get_max_frame_size(16), -1);
  EXPECT_EQ(messages(), one(sg_msg(16)));
  EXPECT_EQ(p().locks(), 0);
  p().writerunlock_result = 3;
  EXPECT_EQ(wanboard_set_mode_sg(15, 0x01020304), 3) << "the setter result is the writer unlock's value";
  // Sync-group records start at 312 and are 640 bytes apart; the mode lies 616 bytes into each.
  // For group 15 that is 312 + 9600 + 616 = 10528.
  EXPECT_EQ(fake::be32_at(312 + 15 * 640 + 616), 0x01020304u);
}

}  // namespace
