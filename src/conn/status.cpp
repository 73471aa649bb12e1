// The connection status machines.  Each connection runs the same machine
// twice, once on the IPv4 fields of its connection record and once on the
// IPv6 fields of its IPv6 record; the rules are written once over a view of
// six fields, and a side type says by member pointers where the fields and
// the interface-changed flag of each side are, and what its address output is.
#include "frame.h"
#include "wanboard.h"

namespace wb {
namespace {

// The six fields of a status machine in a record.
template <typename Record>
struct machine_members {
  bei32 Record::*status;
  be32 Record::*connect_uptime;
  be32 Record::*connectstart_uptime;
  bei32 Record::*connect_cnt;
  bei32 Record::*reported_status;
  be32 Record::*change_seq;
};

// The six fields a status machine works on, read-only in a reader section.
template <access A>
struct machine {
  record<A, bei32> &status;
  record<A, be32> &connect_uptime;
  record<A, be32> &connectstart_uptime;
  record<A, bei32> &connect_cnt;
  record<A, bei32> &reported_status;
  record<A, be32> &change_seq;
};

template <typename Side, access A>
machine<A> machine_of(const conn_records<A> &c) {
  constexpr auto m = Side::members;
  return {c.field(m.status),      c.field(m.connect_uptime),  c.field(m.connectstart_uptime),
          c.field(m.connect_cnt), c.field(m.reported_status), c.field(m.change_seq)};
}

constexpr int kDisconnected = WANBOARD_CONNSTATUS_DISCONNECTED;
constexpr int kConnecting = WANBOARD_CONNSTATUS_CONNECTING;
constexpr int kConnected = WANBOARD_CONNSTATUS_CONNECTED;
constexpr uint32_t kChangeCountMask = 0xFFFFFFu;

// A 32-bit count that wraps instead of overflowing.
int32_t incremented(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) + 1u); }

struct ipv4_side {
  static constexpr machine_members<wanboard_conn> members{
      &wanboard_conn::connstatus,  &wanboard_conn::connect_uptime,  &wanboard_conn::connectstart_uptime,
      &wanboard_conn::connect_cnt, &wanboard_conn::reported_status, &wanboard_conn::change_seq};
  static constexpr bei32 wanboard_tail::*iface_changed = &wanboard_tail::ipv4iface_changed;

  // The masquerading address: masqaddr when set, otherwise the address.
  struct address {
    uint32_t value;
    template <access A>
    void take(const conn_records<A> &c) {
      const uint32_t masq = c.conn.masqaddr;
      value = masq != 0 ? masq : static_cast<uint32_t>(c.conn.ipaddress);
    }
    void give(uint32_t *out) const { *out = value; }
  };
  using address_out = uint32_t;

  // A disconnected connection whose IPv4 mode is 4 reads as disabled to the
  // change query; the mode is read in a section of its own.
  static void adjust_changed_status(int c, int *status) {
    if (status != nullptr && *status == kDisconnected && wanboard_get_ipv4mode(c) == 4)
      *status = WANBOARD_CONNSTATUS_DISABLED;
  }
};

struct ipv6_side {
  static constexpr machine_members<wanboard_ipv6conn> members{
      &wanboard_ipv6conn::ipv6_connstatus,          &wanboard_ipv6conn::ipv6_connect_uptime,
      &wanboard_ipv6conn::ipv6_connectstart_uptime, &wanboard_ipv6conn::ipv6_connect_cnt,
      &wanboard_ipv6conn::ipv6_reported_status,     &wanboard_ipv6conn::ipv6_change_seq};
  static constexpr bei32 wanboard_tail::*iface_changed = &wanboard_tail::ipv6iface_changed;

  struct address {
    uint8_t bytes[16];
    template <access A>
    void take(const conn_records<A> &c) {
      addr6_copy(bytes, c.ipv6.addrinfo.address);
    }
    void give(uint8_t *out) const { addr6_copy(out, bytes); }
  };
  using address_out = uint8_t;

  static void adjust_changed_status(int, int *) {}
};

template <typename Side>
int set_status(int conn, int status) {
  const uint32_t now = get_uptime();
  return write_conn(conn, 0, [&](const conn_ref &c) -> int {
    machine<access::write> m = machine_of<Side>(c);
    const int old = m.status;
    if (status == old) return 0;
    m.status = status;
    int coarse = kDisconnected;
    if (status == kConnecting) {
      m.connectstart_uptime = now;
    } else if (status == kConnected) {
      // Straight from disconnected to connected: the attempt starts and ends
      // now.  After connecting, the start stamp of that attempt stays.
      if (old == kDisconnected) m.connectstart_uptime = now;
      m.connect_uptime = now;
      m.connect_cnt = incremented(m.connect_cnt);
      coarse = kConnected;
    }
    if (coarse == m.reported_status) return 0;
    const uint32_t count = (static_cast<uint32_t>(m.change_seq) + 1u) & kChangeCountMask;
    m.change_seq = count | (static_cast<uint32_t>(c.n) << 24);
    m.reported_status = coarse;
    return c.n == 0 || c.n == c.region.tail.active_internet_connection ? 1 : 0;
  });
}

// One value of a machine, by selector; bad gives 0.
template <typename R, typename Record, typename T>
WB_INLINE R machine_value(int sel, T Record::*member) {
  return read_selected(sel, R(0), [&](const conn_view &c) { return static_cast<R>(c.field(member)); });
}

template <typename Side>
int get_status(int sel) {
  return machine_value<int>(sel, Side::members.status);
}
template <typename Side>
uint32_t get_connect_uptime(int sel) {
  return machine_value<uint32_t>(sel, Side::members.connect_uptime);
}
template <typename Side>
uint32_t get_connectstart_uptime(int sel) {
  return machine_value<uint32_t>(sel, Side::members.connectstart_uptime);
}
template <typename Side>
int get_connect_cnt(int sel) {
  return machine_value<int>(sel, Side::members.connect_cnt);
}

// The argument is evaluated, and its lock released, before the boot time is read.
uint32_t calendar(uint32_t stamp) { return stamp + present_time_at_start(); }

// Word, status and address are taken in one reader section; the caller's
// outputs are filled from that copy after the release.
template <typename Side>
int status_changed(int sel, uint32_t *seq, int *status, typename Side::address_out *addr) {
  if (seq == nullptr) return 0;
  struct taken {
    uint32_t word;
    int status;
    typename Side::address address;
    int c;
  } s{};
  const bool found = read_selected(sel, false, [&](const conn_view &c) {
    const machine<access::read> m = machine_of<Side>(c);
    s.word = m.change_seq;
    s.status = m.status;
    if (addr != nullptr) s.address.take(c);
    s.c = c.n;
    return true;
  });
  if (!found) return 0;
  if (status != nullptr) *status = s.status;
  if (addr != nullptr) s.address.give(addr);
  Side::adjust_changed_status(s.c, status);
  if (*seq == s.word) return 0;
  *seq = s.word;
  return 1;
}

// Holds the writer lock: it consumes the side's interface-changed flag, one
// word for the whole region, after which a count one higher is expected.
// On the thread's snapshot it reports the same from the copy and leaves the
// flag in the region for the next query there.
template <typename Side>
int is_reconnected(int sel, int *cnt, int *status, typename Side::address_out *addr) {
  if (cnt == nullptr) return 0;
  uint32_t expected = static_cast<uint32_t>(*cnt);
  struct taken {
    int cnt;
    int status;
    typename Side::address address;
    bool iface_changed;
  } s{};
  const bool found = consume_selected(sel, false, [&](const auto &c) {
    const auto m = machine_of<Side>(c);
    s.cnt = m.connect_cnt;
    s.status = m.status;
    if (addr != nullptr) s.address.take(c);
    auto &flag = c.region.tail.*Side::iface_changed;
    s.iface_changed = flag != 0;
    if constexpr (!std::is_const<std::remove_reference_t<decltype(flag)>>::value) {
      if (s.iface_changed) flag = 0;
    }
    return true;
  });
  if (!found) return 0;
  *cnt = s.cnt;
  if (status != nullptr) *status = s.status;
  if (addr != nullptr) s.address.give(addr);
  if (s.iface_changed) ++expected;
  return static_cast<uint32_t>(s.cnt) != expected ? 1 : 0;
}

}  // namespace
}  // namespace wb

using namespace wb;

// ---- IPv4 ---------------------------------------------------------------------

int wanboard_set_connstatus(int conn, int status) { return set_status<ipv4_side>(conn, status); }
int wanboard_get_connstatus(int sel) { return get_status<ipv4_side>(sel); }
uint32_t wanboard_get_connect_uptime(int sel) { return get_connect_uptime<ipv4_side>(sel); }
uint32_t wanboard_get_connecttime(int sel) { return calendar(wanboard_get_connect_uptime(sel)); }
uint32_t wanboard_get_connectstarttime(int sel) { return calendar(get_connectstart_uptime<ipv4_side>(sel)); }
int wanboard_get_connect_cnt(int sel) { return get_connect_cnt<ipv4_side>(sel); }

int wanboard_connstatus_changed(int sel, uint32_t *seq, int *status, uint32_t *addr) {
  return status_changed<ipv4_side>(sel, seq, status, addr);
}

int wanboard_is_reconnected(int sel, int *cnt, int *status, uint32_t *addr) {
  return is_reconnected<ipv4_side>(sel, cnt, status, addr);
}

int wanboard_internet_usable(void) {
  int ipv4 = 0, ipv6 = 0, stay_always_online = 0;
  const bool found = read_region(false, [&](const wanboard_region &r) {
    const int a = r.tail.active_internet_connection;
    if (!is_connection(a)) return false;
    ipv4 = r.conns[a].connstatus;
    ipv6 = r.ipv6conns[a].ipv6_connstatus;
    stay_always_online = r.conns[a].stay_always_online;
    return true;
  });
  if (!found) return 0;
  if (ipv4 == kConnected || ipv6 == kConnected) return 1;
  auto trying = [](int st) { return st == kDisconnected || st == kConnecting; };
  if (trying(ipv4) || trying(ipv6)) return stay_always_online == 0 ? 1 : 0;
  return 0;
}

const char *lnkd_connstatus2str(int status) {
  static const char *const texts[] = {"disabled", "no sync", "autodetect", "disconnected", "connecting", "connected"};
  if (static_cast<unsigned>(status) >= sizeof texts / sizeof texts[0]) return "????";
  return texts[status];
}

// ---- IPv6 ---------------------------------------------------------------------

int wanboard_set_ipv6_connstatus(int conn, int status) { return set_status<ipv6_side>(conn, status); }
int wanboard_get_ipv6_connstatus(int sel) { return get_status<ipv6_side>(sel); }
uint32_t wanboard_get_ipv6_connect_uptime(int sel) { return get_connect_uptime<ipv6_side>(sel); }
uint32_t wanboard_get_ipv6_connecttime(int sel) { return calendar(wanboard_get_ipv6_connect_uptime(sel)); }
uint32_t wanboard_get_ipv6_connectstarttime(int sel) { return calendar(get_connectstart_uptime<ipv6_side>(sel)); }
int wanboard_get_ipv6_connect_cnt(int sel) { return get_connect_cnt<ipv6_side>(sel); }

int wanboard_ipv6_connstatus_changed(int sel, uint32_t *seq, int *status, uint8_t *addr) {
  return status_changed<ipv6_side>(sel, seq, status, addr);
}

int wanboard_ipv6_is_reconnected(int sel, int *cnt, int *status, uint8_t *addr) {
  return is_reconnected<ipv6_side>(sel, cnt, status, addr);
}

// Connection 0, whatever the roles say; two reads, each with its own section.
int wanboard_is_dualstack_mode(void) {
  const int ipv6mode = wanboard_get_ipv6mode(0);
  const int ipv4actmode = wanboard_get_ipv4actmode(0);
  if (ipv6mode == 0) return 0;
  switch (ipv4actmode) {
    case 0:
    case 2:
    case 7:
    case 8:
    case 9:
    case 11: return 1;
    default: return 0;
  }
}
