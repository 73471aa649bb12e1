/*
 * Takes the reduced picture of the board that watching for events works from. The general reader
 * is called with globals, sync groups and connections switched off, and the records of the latter
 * two are then filled here, getter by getter, with just the fields events need. A record is added
 * for every number in rising order, used or not, and in_use tells them apart. The writer's pid and
 * liveness are read last. All of it goes through the library's current attachment, so the caller
 * has to be attached.
 */
#include "snapshot.h"

#include <string.h>

namespace cli {

namespace {

// The fields of a sync group that events are made of.
void read_line(SyncGroup &g, int n) {
  g.nr = n;
  // One byte more than the getter is told of, and zeroed. Together with the bound on strnlen this
  // copes with a name that fills all 128 bytes and has no terminator.
  char name[129] = "";
  wanboard_get_sync_group_name(n, name, 128);
  g.name = std::string(name, strnlen(name, 128));
  g.in_use = !g.name.empty();
  g.syncstatus = wanboard_get_syncstatus(n);
  g.mode = wanboard_get_mode_sg(n);
  g.mode_text = wanboard_mode2str(static_cast<unsigned>(g.mode));
  wanboard_get_sync_bandwidth_sg(n, &g.sync_bw[0], &g.sync_bw[1]);
  wanboard_get_max_us_bps_sg(n, &g.max_us_bps);
  wanboard_get_max_ds_bps_sg(n, &g.max_ds_bps);
}

std::string text_of(const char *buf, size_t size) { return std::string(buf, strnlen(buf, size)); }

// Shared by IPv4 and IPv6, whose getters have the same signatures and come in as function
// pointers. The locals have the exact types the status getter writes through; the assignments then
// convert to the report's own.
void read_error(ErrorReport &e, int n, void (*status)(int, int32_t *, int16_t *, int32_t *), int (*text)(int, char *, unsigned)) {
  int32_t code = 0, extra = 0;
  int16_t detail = 0;
  status(n, &code, &detail, &extra);
  e.code = code, e.detail = detail, e.extra = extra;
  char buf[128] = "";
  text(n, buf, sizeof buf);
  e.text = text_of(buf, sizeof buf);
}

// The fields of a connection that events are made of.
void read_connection(Conn &c, int n) {
  c.nr = n;
  char name[129] = "";
  wanboard_get_name(n, name, 128);
  c.name = text_of(name, 128);
  c.machine.status = wanboard_get_connstatus(n);
  c.machine.connect_cnt = wanboard_get_connect_cnt(n);
  c.masqaddr = wanboard_get_masqaddr(n);
  c.gateway = wanboard_get_gateway(n);
  c.dns1 = wanboard_get_dns1(n);
  c.dns2 = wanboard_get_dns2(n);
  wanboard_get_ntp_servers(n, &c.ntp1, &c.ntp2);
  c.mtu = wanboard_get_mtu(n);
  read_error(c.error, n, wanboard_get_errorstatus, wanboard_get_errorstring);
  c.error_time = static_cast<uint32_t>(wanboard_get_errortime(n));
  wanboard_get_redialinfo(n, &c.redial_first, &c.redial_second);
  c.redial_report_uptime = wanboard_get_redial_report_uptime(n);
  Ipv6 &v = c.v6;
  v.machine.status = wanboard_get_ipv6_connstatus(n);
  v.machine.connect_cnt = wanboard_get_ipv6_connect_cnt(n);
  wanboard_get_ipv6_addrinfo(n, v.addr.data(), &v.prefix_len, &v.lifetime1, &v.lifetime2);
  wanboard_get_ipv6_mtu(n, &v.mtu);
  read_error(v.error, n, wanboard_get_ipv6_errorstatus, wanboard_get_ipv6_errorstring);
  auto &d = v.delegated;
  wanboard_get_deligated_prefix(n, &d.flag, d.prefix.data(), &d.prefix_len, &d.lifetime1, &d.lifetime2,
                                d.second_addr.data(), &d.second_value, &d.scode);
  d.is_set = wanboard_deligated_prefix_is_set(n) != 0;
  // Slots whose getter does not return 0 are left out, so a position in the list is not the slot
  // number. index keeps that: with slots 0 and 2 filled, the second entry has index 2.
  for (unsigned i = 0; i < WANBOARD_IPV6_DNSSERVERS; ++i) {
    Ipv6DnsServer s;
    s.index = static_cast<int>(i);
    if (wanboard_get_ipv6_dnsserver(n, i, &s.tag, s.addr.data(), &s.lifetime) == 0) v.dns.push_back(s);
  }
  for (unsigned i = 0; i < WANBOARD_IPV6_NTPSERVERS; ++i) {
    Ipv6NtpServer s;
    s.index = static_cast<int>(i);
    char buf[128] = "";
    if (wanboard_get_ipv6_ntpserver(n, i, &s.tag, buf, sizeof buf) == 0) {
      s.name = text_of(buf, sizeof buf);
      v.ntp.push_back(s);
    }
  }
  v.ds_lite_active = wanboard_get_ds_lite_active(n);
  wanboard_get_ipv6_aftr(n, v.aftr.data());
  char fqdn[128] = "";
  wanboard_get_ipv6_aftrfqdn(n, fqdn, sizeof fqdn);
  v.aftr_fqdn = text_of(fqdn, sizeof fqdn);
  wanboard_get_ip4_464xlat_prefix(n, v.xlat_prefix.data(), &v.xlat_first, &v.xlat_second);
  // Comes after the name and both statuses are read. A connection without a name still counts as
  // used if its IPv4 or IPv6 status is not 0, while a sync group goes by its name alone.
  c.in_use = !c.name.empty() || c.machine.status != 0 || v.machine.status != 0;
}

}  // namespace

Board watch_snapshot() {
  ReadScope scope;
  scope.globals = false;
  scope.sgs = false;
  scope.conns = false;
  Board b = read_board(scope);
  b.conns.reserve(WANBOARD_CONNECTIONS);
  b.sgs.reserve(WANBOARD_SYNC_GROUPS);
  for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) {
    Conn c;
    read_connection(c, n);
    b.conns.push_back(std::move(c));
  }
  for (int n = 0; n < WANBOARD_SYNC_GROUPS; ++n) {
    SyncGroup g;
    read_line(g, n);
    b.sgs.push_back(std::move(g));
  }
  // The stamp and the liveness of its process are two calls: take them as
  // a pair that belongs together, the stamp unchanged around the test.
  for (int tries = 0; tries < 3; ++tries) {
    // If a new writer stamps itself between the two reads, the liveness may belong to the other
    // process, so both are taken again. After three tries the last pair stands, which keeps a
    // changing stamp from holding up the snapshot.
    b.writer_pid = wanboard_get_writer_pid();
    b.running = wanboard_is_running() != 0;
    if (wanboard_get_writer_pid() == b.writer_pid) break;
  }
  return b;
}

}  // namespace cli
