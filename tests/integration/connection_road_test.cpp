// A connection coming up, seen by a reader in another process: the writer
// reports connecting, fills in the parameters and reports connected; the
// reader polls with the sequence word and the connect count it saw last.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include "fundus.h"
#include "pipe.h"
#include "region_dir.h"
#include "wanboard.h"

namespace {

constexpr int kConn = 2;
constexpr uint32_t kAddress = 0x0A000102u, kMasq = 0x5DB81122u;

using test_support::Pipe;

// The reader's side; returns 0, or the number of the check that failed.
int reader(Pipe &to_reader, Pipe &to_writer) {
  if (wanboard_init() != 0) return 1;
  uint32_t seq = 0;
  int cnt = 0;
  int status = -1;
  uint32_t addr = 0;
  // These first calls take the baseline for seq and cnt. The writer waits for the 'r' that
  // follows, so its first change cannot slip in before the baseline.
  if (wanboard_connstatus_changed(kConn, &seq, &status, &addr) != 0) return 2;
  if (wanboard_is_reconnected(kConn, &cnt, nullptr, nullptr) != 0) return 2;
  to_writer.send('r');

  if (to_reader.receive() != 'c') return 3;  // connecting
  if (wanboard_connstatus_changed(kConn, &seq, &status, &addr) != 1) return 4;
  if (status != WANBOARD_CONNSTATUS_CONNECTING) return 5;
  // The call above stored the new sequence word in seq, so asking again reports no change.
  if (wanboard_connstatus_changed(kConn, &seq, &status, &addr) != 0) return 6;
  // Connecting alone does not count as a connect, so cnt stays 0.
  if (wanboard_is_reconnected(kConn, &cnt, &status, nullptr) != 0 || cnt != 0) return 6;
  // Connecting while staying always online is not yet usable.
  if (wanboard_internet_usable() != 0) return 6;
  to_writer.send('r');

  if (to_reader.receive() != 'u') return 7;  // connected
  const uint32_t before = seq;
  if (wanboard_connstatus_changed(kConn, &seq, &status, &addr) != 1) return 8;
  if (status != WANBOARD_CONNSTATUS_CONNECTED || addr != kMasq) return 9;
  // The top byte of the word is the connection number and the low 24 bits count changes:
  // 0x02000001 must become 0x02000002. A step of exactly one also means that the address, domain
  // and MAC setters the writer called in between did not advance it.
  if ((seq >> 24) != kConn || (seq & 0xFFFFFF) != ((before & 0xFFFFFF) + 1)) return 10;
  if (wanboard_internet_usable() != 1) return 11;
  // Cleared so that the address checked below can only come from wanboard_is_reconnected.
  addr = 0;
  if (wanboard_is_reconnected(kConn, &cnt, &status, &addr) != 1 || cnt != 1) return 12;
  if (status != WANBOARD_CONNSTATUS_CONNECTED || addr != kMasq) return 12;
  if (wanboard_is_reconnected(kConn, &cnt, nullptr, nullptr) != 0) return 12;
  if (wanboard_get_connect_cnt(kConn) != 1) return 12;
  // The stamps come from the writer's uptime, which the reader shares.
  const uint32_t start = wanboard_get_connectstarttime(kConn) - get_time_at_start();
  const uint32_t connect = wanboard_get_connect_uptime(kConn);
  // Both values are now uptime seconds, with start converted from wall-clock time. Equal values
  // pass, because connecting and connected may fall within the same second.
  if (start == 0 || start > connect || connect > get_uptime()) return 13;
  if (wanboard_get_connecttime(kConn) != connect + get_time_at_start()) return 13;
  if (wanboard_get_ipaddress(kConn) != kAddress) return 14;
  char domain[64];
  if (wanboard_get_dnsdomain(kConn, domain, sizeof domain) != 0 || strcmp(domain, "isp.example") != 0) return 15;
  uint8_t mac[6];
  wanboard_get_macaddr(kConn, mac);
  if (mac[0] != 0x02 || mac[5] != 0x66) return 16;
  wanboard_exit();
  return 0;
}

TEST(ConnectionRoad, AReaderInAnotherProcessFollowsAConnectionComingUp) {
  RegionDir dir;
  ASSERT_EQ(wanboard_init(), 0);
  wanboard_set_my_pid();
  // Both settings are made before the fork: the writer's status calls are expected to return 1 for
  // the active connection, and the reader checks usability with always-online set.
  wanboard_set_active_internet_connection(kConn);
  wanboard_set_stay_always_online(kConn, 1);
  Pipe to_reader, to_writer;
  pid_t child = fork();
  // _exit skips the destructors in the child, so its copy of dir does not remove the directory the
  // parent still uses. The number of the failed check becomes the exit status.
  if (child == 0) _exit(reader(to_reader, to_writer));
  ASSERT_EQ(to_writer.receive(), 'r');

  EXPECT_EQ(wanboard_set_connstatus(kConn, WANBOARD_CONNSTATUS_CONNECTING), 1);
  to_reader.send('c');
  ASSERT_EQ(to_writer.receive(), 'r');

  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};
  // The parameters go in before the connected state, so a reader that sees connected finds them
  // already filled in.
  wanboard_set_ipaddresses(kConn, kAddress, 0xFFFFFF00u, kMasq, 0x0A000101u, 1492, 0x08080808u, 0x01010101u, 0);
  wanboard_set_dnsdomain(kConn, "isp.example");
  wanboard_set_macaddr(kConn, mac);
  EXPECT_EQ(wanboard_set_connstatus(kConn, WANBOARD_CONNSTATUS_CONNECTED), 1)
      << "the active internet connection changed its state";
  to_reader.send('u');

  int status = -1;
  // The writer stays attached until the reader has ended, because its own exit would clear the
  // stamp while the checks still run.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the reader's check with this number failed";
  wanboard_exit();
}

}  // namespace
