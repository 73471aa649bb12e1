// The basic fields of a connection's IPv6 record: modes and opaque values,
// the IPv6 MTU, the IPv6 gateway's MAC address and the connection's IPv6
// address with its prefix length and lifetimes (remaining, or as stamped).
#include "frame.h"
#include "lifetime.h"
#include "wanboard.h"

namespace wb {
namespace {

using ipv6_value = bei32 wanboard_ipv6conn::*;

WB_INLINE int set_value(int conn, ipv6_value field, int32_t value) {
  return write_conn(conn, 0, [&](const conn_ref &c) { c.ipv6.*field = value; });
}

WB_INLINE int get_value(int sel, ipv6_value field) {
  return read_selected(sel, 0, [&](const conn_view &c) { return static_cast<int>(c.ipv6.*field); });
}

}  // namespace
}  // namespace wb

using namespace wb;

int wanboard_set_ipv6mode(int conn, int32_t v) { return set_value(conn, &wanboard_ipv6conn::ipv6mode, v); }
int wanboard_set_ipv6actmode(int conn, int32_t v) { return set_value(conn, &wanboard_ipv6conn::ipv6actmode, v); }
int wanboard_set_ipv4mode(int conn, int32_t v) { return set_value(conn, &wanboard_ipv6conn::ipv4mode, v); }
int wanboard_set_ipv4actmode(int conn, int32_t v) { return set_value(conn, &wanboard_ipv6conn::ipv4actmode, v); }
int wanboard_set_ipv6_conn_prop(int conn, int32_t v) { return set_value(conn, &wanboard_ipv6conn::ipv6_conn_prop, v); }
int wanboard_set_ipv6_addr_learned(int conn, int32_t v) {
  return set_value(conn, &wanboard_ipv6conn::ipv6_addr_learned, v);
}
int wanboard_set_ipv6_mtu(int conn, int32_t v) { return set_value(conn, &wanboard_ipv6conn::ipv6_mtu, v); }
int wanboard_set_pppoeservice_ipv6_connstatus(int conn, int32_t v) {
  return set_value(conn, &wanboard_ipv6conn::pppoeservice_ipv6_connstatus, v);
}

int wanboard_get_ipv6mode(int sel) { return get_value(sel, &wanboard_ipv6conn::ipv6mode); }
int wanboard_get_ipv6actmode(int sel) { return get_value(sel, &wanboard_ipv6conn::ipv6actmode); }
int wanboard_get_ipv4mode(int sel) { return get_value(sel, &wanboard_ipv6conn::ipv4mode); }
int wanboard_get_ipv4actmode(int sel) { return get_value(sel, &wanboard_ipv6conn::ipv4actmode); }
int wanboard_get_ipv6_conn_prop(int sel) { return get_value(sel, &wanboard_ipv6conn::ipv6_conn_prop); }
int wanboard_get_ipv6_addr_learned(int sel) { return get_value(sel, &wanboard_ipv6conn::ipv6_addr_learned); }
int wanboard_get_pppoeservice_ipv6_connstatus(int sel) {
  return get_value(sel, &wanboard_ipv6conn::pppoeservice_ipv6_connstatus);
}

int wanboard_set_ipv6_gw_macaddr(int conn, const uint8_t *mac) {
  const mac_arg m(mac);
  return write_conn(conn, 0, [&](const conn_ref &c) { mac_store(c.ipv6.ipv6_gw_macaddr, m.get()); });
}

// The NULL test comes before the selector is looked at: no message for it.
void wanboard_get_ipv6_mtu(int sel, int32_t *mtu) {
  if (mtu == nullptr) return;
  int32_t value = 0;
  if (read_selected(sel, false, [&](const conn_view &c) {
        value = c.ipv6.ipv6_mtu;
        return true;
      }))
    *mtu = value;
}

int wanboard_get_ipv6_gw_macaddr(int sel, uint8_t *mac) {
  uint8_t local[6];
  if (!read_selected(sel, false, [&](const conn_view &c) {
        mac_copy(local, c.ipv6.ipv6_gw_macaddr);
        return true;
      }))
    return -1;
  mac_copy(mac, local);
  return 0;
}

// The address is required: NULL is refused (after the number's check, before
// any lock) with the bad result 0 and changes nothing.
int wanboard_set_ipv6_addrinfo(int conn, const uint8_t *address, int32_t prefix_len, uint32_t lifetime1,
                               uint32_t lifetime2) {
  const uint32_t now = get_uptime();
  const conn_number n = valid_connection(conn);
  if (!n || address == nullptr) return 0;
  const addr6_arg given(address);
  return write_conn(n, 0, [&](const conn_ref &c) {
    wanboard_ipv6_addrinfo &a = c.ipv6.addrinfo;
    addr6_copy(a.address, given.get());
    a.prefix_len = prefix_len;
    a.lifetime1 = lifetime1;
    a.lifetime2 = lifetime2;
    a.uptime = now;
  });
}

int wanboard_clr_ipv6_addrinfo(int conn) {
  return write_conn(conn, 0, [](const conn_ref &c) {
    wanboard_ipv6_addrinfo &a = c.ipv6.addrinfo;
    a.uptime = 0;
    a.prefix_len = 0;
    a.lifetime1 = 0;
    a.lifetime2 = 0;
  });
}

// Address, prefix length and remaining lifetimes are read in one section, so
// they belong together; the caller's outputs are filled after the release.
void wanboard_get_ipv6_addrinfo(int sel, uint8_t *address, int32_t *prefix_len, uint32_t *lifetime1,
                                uint32_t *lifetime2) {
  const uint32_t now = present_uptime();
  struct {
    uint8_t address[16];
    int32_t prefix_len;
    uint32_t lifetime1, lifetime2;
  } s{};
  const bool found = read_selected(sel, false, [&](const conn_view &c) {
    const wanboard_ipv6_addrinfo &a = c.ipv6.addrinfo;
    addr6_copy(s.address, a.address);
    s.prefix_len = a.prefix_len;
    s.lifetime1 = remaining_lifetime(a.lifetime1, a.uptime, now);
    s.lifetime2 = remaining_lifetime(a.lifetime2, a.uptime, now);
    return true;
  });
  if (!found) return;
  if (address != nullptr) addr6_copy(address, s.address);
  if (prefix_len != nullptr) *prefix_len = s.prefix_len;
  if (lifetime1 != nullptr) *lifetime1 = s.lifetime1;
  if (lifetime2 != nullptr) *lifetime2 = s.lifetime2;
}

// The stored values themselves, for a reader whose clock is not this
// machine's (a saved image): no remaining lifetime is computed.
int wanboard_get_ipv6_addrinfo_stamped(int sel, uint32_t *stamp, uint32_t *lifetime1, uint32_t *lifetime2) {
  wanboard_ipv6_addrinfo a{};
  if (!read_selected(sel, false, [&](const conn_view &c) {
        a = c.ipv6.addrinfo;
        return true;
      }))
    return -1;
  stamped_out(a, stamp, lifetime1, lifetime2);
  return 0;
}
