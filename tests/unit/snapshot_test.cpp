// Snapshots: one reader section copies the region, and the thread's getters
// then read the copy without a lock until it is released; the change count
// and the wait are the platform's, passed through.
#include <unistd.h>

#include <thread>

#include "fake_region_test.h"
#include "region_at.h"

namespace {

using Snapshot = FakeRegionTest;

TEST_F(Snapshot, OneReaderSectionThenGettersReadTheCopyWithoutLocks) {
  uint8_t block[WANBOARD_CONN_STATISTIC_SIZE];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>(i + 1);
  wanboard_set_mtu(0, 1400);
  wanboard_set_name(8, "before");
  wanboard_set_conn_statistic(0, block);
  wanboard_clear_routes(-1, -1);
  wanboard_add_route(7, 1, 2, 3, 4);
  // Noted after the last setup write and before the take; the getter must still return it once
  // four more setters have run.
  const uint32_t count = p().changes;
  forget();

  wanboard_snapshot snap;
  ASSERT_EQ(wanboard_snapshot_take(&snap), 0);
  EXPECT_EQ(p().readerlocks, 1);
  EXPECT_EQ(p().readerunlocks, 1);
  EXPECT_EQ(p().writerlocks, 0);

  // Setters write the region itself; the copy keeps the moment it was taken.
  uint8_t zeros[WANBOARD_CONN_STATISTIC_SIZE] = {};
  wanboard_set_mtu(0, 1500);
  wanboard_set_name(8, "after");
  wanboard_set_conn_statistic(0, zeros);
  // The only trace of key 7 is then in the copy, so the walk below that counts one match cannot
  // have read the region.
  wanboard_clear_routes(-1, -1);
  EXPECT_EQ(p().writerlocks, 4);
  EXPECT_EQ(wanboard_get_mtu(0), 1400);
  char name[128] = {};
  EXPECT_EQ(wanboard_get_name(8, name, sizeof name), 0);
  EXPECT_STREQ(name, "before");
  uint8_t out[WANBOARD_CONN_STATISTIC_SIZE] = {};
  EXPECT_EQ(wanboard_get_conn_statistic(0, out), 0);
  EXPECT_EQ(memcmp(out, block, sizeof out), 0);
  int routes = 0;
  wanboard_walk_routes(
      -1,
      [](int key, int, int32_t, int32_t, int32_t, int32_t, void *user) {
        if (key == 7) ++*static_cast<int *>(user);
        return 0;
      },
      &routes);
  EXPECT_EQ(routes, 1);
  EXPECT_EQ(wanboard_get_change_count(), count) << "the count of the moment it was taken";
  EXPECT_EQ(p().readerlocks, 1) << "no reader section while the snapshot is set";
  EXPECT_EQ(p().writerlocks, 4) << "the statistics block too is read from the copy";

  // A release returns 1 when it ended a snapshot and 0 when the thread had none. Reads then go
  // back to the region: the next getter sees 1500 and opens the second reader section.
  EXPECT_EQ(wanboard_snapshot_release(), 1);
  EXPECT_EQ(wanboard_snapshot_release(), 0);
  EXPECT_EQ(wanboard_get_mtu(0), 1500);
  EXPECT_EQ(p().readerlocks, 2);
  EXPECT_EQ(wanboard_get_change_count(), p().changes);
}

TEST_F(Snapshot, AReconnectionQueryReportsFromTheCopyAndConsumesNothing) {
  wanboard_set_ipv4iface(3);  // moves the IPv4 role: the changed flag goes up
  // The caller's count equals the stored one, so the result of 1 in both rounds can only come from
  // the raised flag.
  int cnt = wanboard_get_connect_cnt(0);
  wanboard_snapshot snap;
  ASSERT_EQ(wanboard_snapshot_take(&snap), 0);
  forget();
  for (int i = 0; i < 2; ++i) {
    // The query overwrites the caller's count, so each round starts from a fresh copy.
    int c = cnt;
    EXPECT_EQ(wanboard_is_reconnected(0, &c, nullptr, nullptr), 1) << "round " << i;
  }
  EXPECT_EQ(p().locks(), 0);
  wanboard_snapshot_release();
  // The flag is still up in the region: the first query there consumes it.
  int c = cnt;
  EXPECT_EQ(wanboard_is_reconnected(0, &c, nullptr, nullptr), 1);
  c = cnt;
  EXPECT_EQ(wanboard_is_reconnected(0, &c, nullptr, nullptr), 0);
  // Only the two queries made after the release took the writer lock; the counters were cleared
  // before the two rounds.
  EXPECT_EQ(p().writerlocks, 2);
}

TEST_F(Snapshot, IsTheCallingThreadsOnly) {
  wanboard_set_mtu(0, 1400);
  wanboard_snapshot snap;
  ASSERT_EQ(wanboard_snapshot_take(&snap), 0);
  wanboard_set_mtu(0, 1500);
  int other = 0;
  // join() comes before the check, so the other thread's write to the captured variable is
  // finished and visible.
  std::thread([&] { other = wanboard_get_mtu(0); }).join();
  EXPECT_EQ(other, 1500);
  EXPECT_EQ(wanboard_get_mtu(0), 1400);
  // A second take replaces the view with the region as it is now.
  wanboard_snapshot again;
  ASSERT_EQ(wanboard_snapshot_take(&again), 0);
  EXPECT_EQ(wanboard_get_mtu(0), 1500);
  wanboard_snapshot_release();
}

TEST_F(Snapshot, RefusedWithoutStorageOrAttachmentAndEndedByExit) {
  wanboard_set_mtu(0, 1400);
  forget();
  EXPECT_EQ(wanboard_snapshot_take(nullptr), -1);
  EXPECT_EQ(p().locks(), 0);
  EXPECT_EQ(wanboard_snapshot_release(), 0) << "a refused take sets no view";

  wanboard_snapshot snap;
  ASSERT_EQ(wanboard_snapshot_take(&snap), 0);
  // Exit comes while the snapshot is still set. A getter still bound to it would count no reader
  // section after the new init; the value alone proves nothing, as copy and region both hold 1400.
  wanboard_exit();
  EXPECT_EQ(wanboard_snapshot_take(&snap), -1) << "detached";
  ASSERT_EQ(wanboard_init(), 0);
  forget();
  EXPECT_EQ(wanboard_get_mtu(0), 1400);
  EXPECT_EQ(p().readerlocks, 1) << "exit released the thread's snapshot";
}

TEST_F(Snapshot, ExitOfAProcessThatNeverStampedItselfTakesNoLock) {
  const uint32_t me = static_cast<uint32_t>(getpid());
  fake::put_be32(header_at(FIELD(header, writer_pid)), me);  // the same number as the writer's (another pid namespace)
  forget();
  // Nothing in this test has written through the library, so the equal number alone must not make
  // exit treat the stamp as its own.
  wanboard_exit();
  EXPECT_EQ(p().writerlocks, 0);
  EXPECT_EQ(fake::be32_at(header_at(FIELD(header, writer_pid))), me) << "the stamp is left alone";
  ASSERT_EQ(wanboard_init(), 0);
}

// What the time getters count from the present, read at once.
struct Times {
  uint32_t addr_lifetime1 = 0, addr_lifetime2 = 0, dns_lifetime = 0, prefix_lifetime1 = 0, prefix_lifetime2 = 0;
  uint32_t connect_time = 0, ipv6_connect_time = 0, connectstart_time = 0;
  int error_time = 0;
};
Times read_times() {
  Times t;
  wanboard_get_ipv6_addrinfo(1, nullptr, nullptr, &t.addr_lifetime1, &t.addr_lifetime2);
  int32_t tag = 0;
  uint8_t address[16];
  wanboard_get_ipv6_dnsserver(1, 0, &tag, address, &t.dns_lifetime);
  wanboard_get_deligated_prefix(1, nullptr, nullptr, nullptr, &t.prefix_lifetime1, &t.prefix_lifetime2, nullptr,
                                nullptr, nullptr);
  t.connect_time = wanboard_get_connecttime(1);
  t.ipv6_connect_time = wanboard_get_ipv6_connecttime(1);
  t.connectstart_time = wanboard_get_connectstarttime(1);
  t.error_time = wanboard_get_errortime(1);
  return t;
}
void expect_times(const Times &t, uint32_t elapsed, uint32_t boot, const char *when) {
  EXPECT_EQ(t.addr_lifetime1, 300 - elapsed) << when;
  EXPECT_EQ(t.addr_lifetime2, 600 - elapsed) << when;
  EXPECT_EQ(t.dns_lifetime, 400 - elapsed) << when;
  EXPECT_EQ(t.prefix_lifetime1, 86400 - elapsed) << when;
  EXPECT_EQ(t.prefix_lifetime2, 14400 - elapsed) << when;
  EXPECT_EQ(t.connect_time, 1000 + boot) << when;
  EXPECT_EQ(t.ipv6_connect_time, 1000 + boot) << when;
  EXPECT_EQ(t.connectstart_time, 1000 + boot) << when;
  EXPECT_EQ(t.error_time, static_cast<int>(1000 + boot)) << when;
}

TEST_F(Snapshot, TimesCountFromTheMomentItWasTakenWithoutReadingTheClock) {
  const uint8_t address[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
  p().uptime = 1000;
  p().time_at_start = 1700000000;
  wanboard_set_ipv6_addrinfo(1, address, 64, 300, 600);
  wanboard_add_ipv6_dnsserver(1, 1, address, 400);
  wanboard_set_deligated_prefix(1, 1, address, 56, 86400, 14400, address, 0);
  wanboard_set_connstatus(1, WANBOARD_CONNSTATUS_CONNECTING);
  wanboard_set_connstatus(1, WANBOARD_CONNSTATUS_CONNECTED);
  wanboard_set_ipv6_connstatus(1, WANBOARD_CONNSTATUS_CONNECTED);
  wanboard_set_errorstatus(1, 5, 0, 0);

  p().uptime = 1100;
  wanboard_snapshot snap;
  ASSERT_EQ(wanboard_snapshot_take(&snap), 0);
  // The clock moves on, and the calendar time of boot is stepped, while
  // the snapshot is read: its times stay those of its moment.
  p().uptime = 1250;
  p().time_at_start = 1700000050;
  forget();
  const int clock_reads = p().uptime_calls;
  expect_times(read_times(), 100, 1700000000, "from the snapshot");
  expect_times(read_times(), 100, 1700000000, "from the snapshot, again");
  EXPECT_EQ(p().uptime_calls, clock_reads) << "no getter read the clock";
  EXPECT_EQ(p().locks(), 0);

  // A setter stamps with the clock itself, not with the snapshot's moment.
  wanboard_set_connstatus(2, WANBOARD_CONNSTATUS_CONNECTED);
  wanboard_snapshot_release();
  EXPECT_EQ(wanboard_get_connect_uptime(2), 1250u);

  // Released: the getters count from the clock again.
  expect_times(read_times(), 250, 1700000050, "from the region");
  // A new snapshot has the new moment.
  p().uptime = 1260;
  ASSERT_EQ(wanboard_snapshot_take(&snap), 0);
  p().uptime = 1299;
  expect_times(read_times(), 260, 1700000050, "from a second snapshot");
  wanboard_snapshot_release();
}

TEST_F(Snapshot, ChangeCountAndWaitAreThePlatformsPassedThrough) {
  wanboard_set_mtu(0, 1400);
  EXPECT_EQ(wanboard_get_change_count(), p().changes);
  struct Case {
    // The last row shows the one change made on the way through: a negative timeout such as -5
    // reaches the platform as 0. Results, -1 included, come back as they are.
    int result, timeout, passed_timeout;
  } cases[] = {{1, 250, 250}, {0, 0, 0}, {-1, -5, 0}};
  for (const Case &c : cases) {
    p().waitchange_result = c.result;
    EXPECT_EQ(wanboard_wait_change(41, c.timeout), c.result);
    EXPECT_EQ(p().waitchange_seen, 41u);
    EXPECT_EQ(p().waitchange_timeout, c.passed_timeout);
  }
  EXPECT_EQ(p().locks(), 1) << "only the setter's";
  wanboard_exit();
  // Noted while detached, to show that the wait below returns 0 without calling the platform.
  const int calls = p().waitchange_calls;
  EXPECT_EQ(wanboard_wait_change(0, 1000), 0) << "detached: at once";
  EXPECT_EQ(wanboard_get_change_count(), 0u);
  EXPECT_EQ(p().waitchange_calls, calls);
  ASSERT_EQ(wanboard_init(), 0);
}

}  // namespace
