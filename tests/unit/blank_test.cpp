// Blank records: a connection or a sync group whose every byte is zero.
#include <string>
#include <vector>

#include "fake_region_test.h"
#include "region_at.h"

namespace {

using Blank = FakeRegionTest;

// Each case puts one nonzero byte into the region (through a setter, or
// into a byte no setter writes: the first and the last of each record, and
// reserved ones) and names the connection or sync group that holds it.
TEST_F(Blank, OneNonzeroByteAnywhereInARecordMakesItNotBlank) {
  struct Case {
    const char *what;
    int conn, sg;  // the record the byte is in (-1: none of that kind)
    void (*write)();
  } cases[] = {
      {"nothing written", -1, -1, [] {}},
      {"an MTU", 3, -1, [] { wanboard_set_mtu(3, 1400); }},
      {"the first byte of a connection record", 0, -1, [] { *fake::at(conn_at(0)) = 1; }},
      {"the last byte of a connection record", 8, -1, [] { *fake::at(conn_at(8, sizeof(wb::wanboard_conn) - 1)) = 1; }},
      {"the IPv6 side", 5, -1, [] { *fake::at(ipv6_at(5, sizeof(wb::wanboard_ipv6conn) - 1)) = 0x80; }},
      {"the last byte of a statistics block", 4, -1,
       [] { *fake::at(statistic_at(4) + WANBOARD_CONN_STATISTIC_SIZE - 1) = 1; }},
      {"a DHCP option", 6, -1,
       [] {
         const uint8_t data[1] = {7};
         wanboard_add_dhcpoption(6, 1, 1, data);
       }},
      {"a line's name", -1, 2, [] { wanboard_set_sync_group_name(2, "vdsl"); }},
      {"a reserved byte of a line", -1, 9, [] { *fake::at(sg_at(9, FIELD(syncgroup, reserved_636))) = 1; }},
      {"a rate sample", -1, 7, [] { wanboard_set_upstream_stat_sg(7, 1000, 5000, 10, 1); }},
      {"the last byte of a line's rate histories", -1, 15,
       [] { *fake::at(traffic_at(15, sizeof(wb::wanboard_traffic) - 1)) = 1; }},
      {"the board's own header, in no record", -1, -1, [] { wanboard_set_primary_syncgroup(3); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    wanboard_exit();
    fake::reset();
    ASSERT_EQ(wanboard_init(), 0);
    c.write();
    forget();
    for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) EXPECT_EQ(wanboard_is_blank_conn(n), n == c.conn ? 0 : 1) << n;
    for (int n = 0; n < WANBOARD_SYNC_GROUPS; ++n) EXPECT_EQ(wanboard_is_blank_sg(n), n == c.sg ? 0 : 1) << n;
    EXPECT_EQ(p().readerlocks, WANBOARD_CONNECTIONS + WANBOARD_SYNC_GROUPS) << "one reader section each";
    EXPECT_EQ(p().writerlocks, 0);
  }
}

TEST_F(Blank, ASelectorNamesTheConnectionOfItsRoleAndBadNumbersAreReported) {
  wanboard_set_voip_connection(4);
  wanboard_set_mtu(4, 1400);
  forget();
  EXPECT_EQ(wanboard_is_blank_conn(WANBOARD_SEL_VOIP), 0);
  EXPECT_EQ(wanboard_is_blank_conn(WANBOARD_SEL_TV), 1) << "a role never given names connection 0";
  EXPECT_EQ(messages(), std::vector<std::string>{});
  EXPECT_EQ(wanboard_is_blank_conn(9), -1);
  EXPECT_EQ(messages(), one(conn_msg(9)));
  forget();
  EXPECT_EQ(wanboard_is_blank_sg(-1), -1);
  EXPECT_EQ(wanboard_is_blank_sg(16), -1);
  EXPECT_EQ(messages(), std::vector<std::string>({sg_msg(-1), sg_msg(16)}));
  EXPECT_EQ(p().locks(), 0) << "a bad number takes no lock";
}

TEST_F(Blank, WithASnapshotTheCopyIsLookedAtWithoutALock) {
  wanboard_snapshot snap;
  ASSERT_EQ(wanboard_snapshot_take(&snap), 0);
  wanboard_set_mtu(2, 1400);
  wanboard_set_sync_group_name(1, "lte");
  forget();
  EXPECT_EQ(wanboard_is_blank_conn(2), 1) << "the snapshot was taken before the write";
  EXPECT_EQ(wanboard_is_blank_sg(1), 1);
  EXPECT_EQ(p().locks(), 0);
  wanboard_snapshot_release();
  EXPECT_EQ(wanboard_is_blank_conn(2), 0);
  EXPECT_EQ(wanboard_is_blank_sg(1), 0);
}

}  // namespace
