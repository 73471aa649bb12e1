// Blank connections: every byte of a connection's records zero.
#include <string>
#include <vector>

#include "fake_region_test.h"
#include "region_at.h"

namespace {

using Blank = FakeRegionTest;

// Each case puts one nonzero byte into the region (through a setter, or
// into a byte no setter writes: the first and the last of each record) and
// names the connection that holds it.
TEST_F(Blank, OneNonzeroByteAnywhereInARecordMakesItNotBlank) {
  struct Case {
    const char *what;
    int conn;  // the connection the byte is in (-1: none)
    void (*write)();
  } cases[] = {
      {"nothing written", -1, [] {}},
      {"an MTU", 3, [] { wanboard_set_mtu(3, 1400); }},
      {"the first byte of a connection record", 0, [] { *fake::at(conn_at(0)) = 1; }},
      {"the last byte of a connection record", 8, [] { *fake::at(conn_at(8, sizeof(wb::wanboard_conn) - 1)) = 1; }},
      {"the IPv6 side", 5, [] { *fake::at(ipv6_at(5, sizeof(wb::wanboard_ipv6conn) - 1)) = 0x80; }},
      {"the last byte of a statistics block", 4,
       [] { *fake::at(statistic_at(4) + WANBOARD_CONN_STATISTIC_SIZE - 1) = 1; }},
      {"a DHCP option", 6,
       [] {
         const uint8_t data[1] = {7};
         wanboard_add_dhcpoption(6, 1, 1, data);
       }},
      {"a line's name", -1, [] { wanboard_set_sync_group_name(2, "vdsl"); }},
      {"a line's rate sample", -1, [] { wanboard_set_upstream_stat_sg(7, 1000, 5000, 10, 1); }},
      {"the board's own header", -1, [] { wanboard_set_primary_syncgroup(3); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    wanboard_exit();
    fake::reset();
    ASSERT_EQ(wanboard_init(), 0);
    c.write();
    forget();
    for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) EXPECT_EQ(wanboard_is_blank_conn(n), n == c.conn ? 0 : 1) << n;
    EXPECT_EQ(p().readerlocks, WANBOARD_CONNECTIONS) << "one reader section each";
    EXPECT_EQ(p().writerlocks, 0);
  }
}

TEST_F(Blank, BadNumbersAreReportedWithoutALock) {
  for (int n : {-1, -5, 9, 1000}) {
    forget();
    EXPECT_EQ(wanboard_is_blank_conn(n), -1) << n;
    EXPECT_EQ(messages(), one(conn_msg(n)));
    EXPECT_EQ(p().locks(), 0);
  }
}

TEST_F(Blank, WithASnapshotTheCopyIsLookedAtWithoutALock) {
  wanboard_snapshot snap;
  ASSERT_EQ(wanboard_snapshot_take(&snap), 0);
  wanboard_set_mtu(2, 1400);
  forget();
  EXPECT_EQ(wanboard_is_blank_conn(2), 1) << "the snapshot was taken before the write";
  EXPECT_EQ(p().locks(), 0);
  wanboard_snapshot_release();
  EXPECT_EQ(wanboard_is_blank_conn(2), 0);
}

}  // namespace
