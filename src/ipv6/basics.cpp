// The basic fields of a connection's IPv6 record: modes and opaque values,
// the IPv6 MTU, the IPv6 gateway's MAC address and the connection's IPv6
// address with its prefix length and lifetimes.
#include "frame.h"
#include "lifetime.h"
#include "wanboard.h"

namespace wb {
namespace {

using ipv6_value = bei32 wanboard_ipv6conn::*;

template <ipv6_value F>
int set_value(int conn, int32_t value) {
  return write_conn(conn, 0, [&](const conn_ref &c) { c.ipv6.*F = value; });
}

template <ipv6_value F>
int get_value(int sel) {
  return read_conn(sel, 0, [](const conn_ref &c) { return static_cast<int>(c.ipv6.*F); });
}

}  // namespace
}  // namespace wb

using namespace wb;

int wanboard_set_ipv6mode(int conn, int32_t v) { return set_value<&wanboard_ipv6conn::ipv6mode>(conn, v); }
int wanboard_set_ipv6actmode(int conn, int32_t v) { return set_value<&wanboard_ipv6conn::ipv6actmode>(conn, v); }
int wanboard_set_ipv4mode(int conn, int32_t v) { return set_value<&wanboard_ipv6conn::ipv4mode>(conn, v); }
int wanboard_set_ipv4actmode(int conn, int32_t v) { return set_value<&wanboard_ipv6conn::ipv4actmode>(conn, v); }
int wanboard_set_ipv6_conn_prop(int conn, int32_t v) { return set_value<&wanboard_ipv6conn::ipv6_conn_prop>(conn, v); }
int wanboard_set_ipv6_addr_learned(int conn, int32_t v) {
  return set_value<&wanboard_ipv6conn::ipv6_addr_learned>(conn, v);
}
int wanboard_set_ipv6_mtu(int conn, int32_t v) { return set_value<&wanboard_ipv6conn::ipv6_mtu>(conn, v); }
int wanboard_set_pppoeservice_ipv6_connstatus(int conn, int32_t v) {
  return set_value<&wanboard_ipv6conn::pppoeservice_ipv6_connstatus>(conn, v);
}

int wanboard_get_ipv6mode(int sel) { return get_value<&wanboard_ipv6conn::ipv6mode>(sel); }
int wanboard_get_ipv6actmode(int sel) { return get_value<&wanboard_ipv6conn::ipv6actmode>(sel); }
int wanboard_get_ipv4mode(int sel) { return get_value<&wanboard_ipv6conn::ipv4mode>(sel); }
int wanboard_get_ipv4actmode(int sel) { return get_value<&wanboard_ipv6conn::ipv4actmode>(sel); }
int wanboard_get_ipv6_conn_prop(int sel) { return get_value<&wanboard_ipv6conn::ipv6_conn_prop>(sel); }
int wanboard_get_ipv6_addr_learned(int sel) { return get_value<&wanboard_ipv6conn::ipv6_addr_learned>(sel); }
int wanboard_get_pppoeservice_ipv6_connstatus(int sel) {
  return get_value<&wanboard_ipv6conn::pppoeservice_ipv6_connstatus>(sel);
}

int wanboard_set_ipv6_gw_macaddr(int conn, const uint8_t *mac) {
  return write_conn(conn, 0, [&](const conn_ref &c) { mac_store(c.ipv6.ipv6_gw_macaddr, mac); });
}

// The NULL test comes before the selector is looked at: no message for it.
void wanboard_get_ipv6_mtu(int sel, int32_t *mtu) {
  if (mtu == nullptr) return;
  struct seen {
    bool found;
    int32_t mtu;
  };
  const seen s = read_conn(sel, seen{}, [](const conn_ref &c) { return seen{true, c.ipv6.ipv6_mtu}; });
  if (s.found) *mtu = s.mtu;
}

int wanboard_get_ipv6_gw_macaddr(int sel, uint8_t *mac) {
  uint8_t local[6];
  if (read_conn(sel, -1, [&](const conn_ref &c) { mac_copy(local, c.ipv6.ipv6_gw_macaddr); return 0; }) != 0) return -1;
  mac_copy(mac, local);
  return 0;
}

int wanboard_set_ipv6_addrinfo(int conn, const uint8_t *address, int32_t prefix_len, uint32_t lifetime1,
                               uint32_t lifetime2) {
  const uint32_t now = get_uptime();
  return write_conn(conn, 0, [&](const conn_ref &c) {
    wanboard_ipv6_addrinfo &a = c.ipv6.addrinfo;
    addr6_copy(a.address, address);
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
  const uint32_t now = get_uptime();
  struct seen {
    bool found;
    uint8_t address[16];
    int32_t prefix_len;
    uint32_t lifetime1, lifetime2;
  } s{};
  s.found = read_conn(sel, false, [&](const conn_ref &c) {
    const wanboard_ipv6_addrinfo &a = c.ipv6.addrinfo;
    addr6_copy(s.address, a.address);
    s.prefix_len = a.prefix_len;
    s.lifetime1 = remaining_lifetime(a.lifetime1, a.uptime, now);
    s.lifetime2 = remaining_lifetime(a.lifetime2, a.uptime, now);
    return true;
  });
  if (!s.found) return;
  if (address != nullptr) addr6_copy(address, s.address);
  if (prefix_len != nullptr) *prefix_len = s.prefix_len;
  if (lifetime1 != nullptr) *lifetime1 = s.lifetime1;
  if (lifetime2 != nullptr) *lifetime2 = s.lifetime2;
}
