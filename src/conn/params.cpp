// Per-connection identity and IPv4 parameters: names, interface and VCC
// texts, MAC addresses, the IPv4 address set with DNS and NTP servers, VLAN,
// VCC and QoS values, single flags and the zero-touch values; the opaque
// statistics block; and the reset of a whole connection.
#include <string.h>

#include "frame.h"
#include "wanboard.h"

namespace wb {
namespace {

// ---- single values -----------------------------------------------------------------

// Stores value into the field of connection n.
template <typename T, typename V>
WB_INLINE int store(int n, T wanboard_conn::*field, V value) {
  return write_conn(n, 0, [&](const conn_ref &c) { c.conn.*field = value; });
}

// Reads the field of the connection that sel names; bad for a bad selector.
template <typename R, typename T>
WB_INLINE R load(int sel, R bad, T wanboard_conn::*field) {
  return read_selected(sel, bad, [&](const conn_view &c) { return static_cast<R>(c.conn.*field); });
}

// The zero-touch values check the number themselves and name the function in
// their message; setters give -1 and getters 0 for a bad number.
WB_INLINE int set_zerotouch(conn_number n, bei32 wanboard_conn::*field, int32_t value) {
  return write_conn(n, -1, [&](const conn_ref &c) {
    c.conn.*field = value;
    return 0;
  });
}

WB_INLINE int get_zerotouch(conn_number n, bei32 wanboard_conn::*field) {
  return read_conn(n, 0, [&](const conn_view &c) { return static_cast<int>(c.conn.*field); });
}

// ---- texts ---------------------------------------------------------------------------

// Stores s cut to the field, terminated, the bytes behind the terminator
// left as they are; NULL clears the whole field.  The text is taken before
// the lock.
template <size_t N>
WB_INLINE int set_text(int n, text<N> wanboard_conn::*field, const char *s) {
  const text_arg<N> t(s);
  return write_conn(n, 0, [&](const conn_ref &c) { t.store_or_clear(c.conn.*field); });
}

// Bounded text getter over a connection's text field; the number of
// characters copied, or -1.
template <size_t N>
WB_INLINE int get_text(int sel, char *buf, unsigned size, text<N> wanboard_conn::*field) {
  return bounded_text_get<N>(buf, size, [&](text_snapshot<N> &copy) {
    return read_selected(sel, false, [&](const conn_view &c) {
      copy.take(c.conn.*field);
      return true;
    });
  });
}

// The VCC names: an empty text gives an empty buf and -1; otherwise the text
// is formatted into buf bounded by size, and 0.
WB_INLINE int get_vcc_text(int sel, char *buf, int size, text<16> wanboard_conn::*field) {
  const int length = formatted_text_get<16>(buf, size, [&](text_snapshot<16> &copy) {
    return read_selected(sel, false, [&](const conn_view &c) {
      copy.take(c.conn.*field);
      return true;
    });
  });
  if (length <= 0) {
    buf[0] = '\0';
    return -1;
  }
  return 0;
}

// ---- MAC addresses --------------------------------------------------------------------

using mac_field = uint8_t (wanboard_conn::*)[6];

WB_INLINE int set_mac(int n, mac_field field, const uint8_t *mac) {
  const mac_arg m(mac);
  return write_conn(n, 0, [&](const conn_ref &c) { mac_store(c.conn.*field, m.get()); });
}

WB_INLINE int get_mac(int sel, mac_field field, uint8_t *mac) {
  uint8_t copy[6];
  if (!read_selected(sel, false, [&](const conn_view &c) {
        mac_copy(copy, c.conn.*field);
        return true;
      }))
    return -1;
  mac_copy(mac, copy);
  return 0;
}

// ---- groups of values ------------------------------------------------------------------

// Reads `count` values of one array field in one section and delivers them
// into the non-NULL outputs after the release; 0, or -1 for a bad selector
// (outputs untouched).
template <typename T, size_t count, typename Field>
WB_INLINE int get_values(int sel, T *const (&out)[count], Field (wanboard_conn::*field)[count]) {
  T copy[count];
  if (!read_selected(sel, false, [&](const conn_view &c) {
        for (size_t i = 0; i < count; ++i) copy[i] = static_cast<T>((c.conn.*field)[i]);
        return true;
      }))
    return -1;
  for (size_t i = 0; i < count; ++i)
    if (out[i] != nullptr) *out[i] = copy[i];
  return 0;
}

// As get_values, but a bad selector stores 0 into every non-NULL output.
template <typename T, size_t count, typename Field>
WB_INLINE void get_values_or_zero(int sel, T *const (&out)[count], Field (wanboard_conn::*field)[count]) {
  if (get_values(sel, out, field) == 0) return;
  for (size_t i = 0; i < count; ++i)
    if (out[i] != nullptr) *out[i] = 0;
}

}  // namespace
}  // namespace wb

using namespace wb;

// ---- whole connection and statistics block ---------------------------------------------

int wanboard_reset_connection(int conn) {
  return write_conn(conn, 0, [](const conn_ref &c) {
    memset(&c.conn, 0, sizeof c.conn);
    memset(&c.ipv6, 0, sizeof c.ipv6);
  });
}

int wanboard_set_conn_statistic(int conn, const void *stat) {
  const bytes_arg<sizeof(wanboard_conn_statistic::bytes)> block(stat);
  return write_conn(conn, 0, [&](const conn_ref &c) {
    if (block.given()) memcpy(c.statistic.bytes, block.get(), sizeof c.statistic.bytes);
    else memset(c.statistic.bytes, 0, sizeof c.statistic.bytes);
  });
}

// The writer lock, although this only reads: the block is copied while no
// other reader or writer can be in the region (or from the thread's
// snapshot, which no one else sees).
int wanboard_get_conn_statistic(int sel, void *out) {
  wanboard_conn_statistic copy;
  if (!read_selected_exclusive(sel, false, [&](const auto &c) {
        copy = c.statistic;
        return true;
      }))
    return -1;
  memcpy(out, copy.bytes, sizeof copy.bytes);
  return 0;
}

// ---- texts ---------------------------------------------------------------------------------

int wanboard_set_name(int conn, const char *s) { return set_text(conn, &wanboard_conn::name, s); }
int wanboard_set_sg_name(int conn, const char *s) { return set_text(conn, &wanboard_conn::sg_name, s); }
int wanboard_set_ifacename(int conn, const char *s) { return set_text(conn, &wanboard_conn::ifacename, s); }
int wanboard_set_dnsdomain(int conn, const char *s) { return set_text(conn, &wanboard_conn::dnsdomain, s); }
int wanboard_set_sipserver(int conn, const char *s) { return set_text(conn, &wanboard_conn::sipserver, s); }
int wanboard_set_vcc_ifname(int conn, const char *s) { return set_text(conn, &wanboard_conn::vcc_ifname, s); }
int wanboard_set_vcc_net_us_master(int conn, const char *s) {
  return set_text(conn, &wanboard_conn::vcc_net_us_master, s);
}

int wanboard_get_name(int sel, char *buf, unsigned int size) {
  return get_text(sel, buf, size, &wanboard_conn::name) < 0 ? -1 : 0;
}
int wanboard_get_sg_name(int sel, char *buf, unsigned int size) {
  return get_text(sel, buf, size, &wanboard_conn::sg_name) < 0 ? -1 : 0;
}
int wanboard_get_sipserver(int sel, char *buf, unsigned int size) {
  return get_text(sel, buf, size, &wanboard_conn::sipserver) < 0 ? -1 : 0;
}
int wanboard_get_ifacename(int sel, char *buf, unsigned int size) {
  return get_text(sel, buf, size, &wanboard_conn::ifacename) < 0 ? -1 : 0;
}
// An empty domain counts as a failure (buf then holds the empty text).
int wanboard_get_dnsdomain(int sel, char *buf, unsigned int size) {
  return get_text(sel, buf, size, &wanboard_conn::dnsdomain) <= 0 ? -1 : 0;
}

int wanboard_get_vcc_ifname(int sel, char *buf, int size) {
  return get_vcc_text(sel, buf, size, &wanboard_conn::vcc_ifname);
}
int wanboard_get_vcc_net_us_master(int sel, char *buf, int size) {
  return get_vcc_text(sel, buf, size, &wanboard_conn::vcc_net_us_master);
}

// ---- MAC addresses ------------------------------------------------------------------------

int wanboard_set_macaddr(int conn, const uint8_t *mac) { return set_mac(conn, &wanboard_conn::macaddr, mac); }
int wanboard_set_gw_macaddr(int conn, const uint8_t *mac) { return set_mac(conn, &wanboard_conn::gw_macaddr, mac); }
int wanboard_get_macaddr(int sel, uint8_t *mac) { return get_mac(sel, &wanboard_conn::macaddr, mac); }
int wanboard_get_gw_macaddr(int sel, uint8_t *mac) { return get_mac(sel, &wanboard_conn::gw_macaddr, mac); }

// ---- IPv4 address set ---------------------------------------------------------------------

int wanboard_set_ipaddresses(int conn, uint32_t ip, uint32_t mask, uint32_t masq, uint32_t gw, uint32_t mtu_value,
                             uint32_t dns_1, uint32_t dns_2, int32_t dhcp) {
  return write_conn(conn, 0, [&](const conn_ref &c) {
    c.conn.ipaddress = ip;
    c.conn.netmask = mask;
    c.conn.masqaddr = masq;
    c.conn.gateway = gw;
    c.conn.mtu = mtu_value;
    c.conn.dns1 = dns_1;
    c.conn.dns2 = dns_2;
    c.conn.dhcpflag = dhcp;
  });
}

int wanboard_set_mtu(int conn, uint32_t value) { return store(conn, &wanboard_conn::mtu, value); }

int wanboard_set_ntp_servers(int conn, uint32_t ntp1, uint32_t ntp2) {
  return write_conn(conn, 0, [&](const conn_ref &c) {
    c.conn.ntp_servers[0] = ntp1;
    c.conn.ntp_servers[1] = ntp2;
  });
}

uint32_t wanboard_get_ipaddress(int sel) { return load(sel, 0u, &wanboard_conn::ipaddress); }
uint32_t wanboard_get_netmask(int sel) { return load(sel, 0u, &wanboard_conn::netmask); }
uint32_t wanboard_get_gateway(int sel) { return load(sel, 0u, &wanboard_conn::gateway); }
uint32_t wanboard_get_dns1(int sel) { return load(sel, 0u, &wanboard_conn::dns1); }
uint32_t wanboard_get_dns2(int sel) { return load(sel, 0u, &wanboard_conn::dns2); }
int wanboard_get_dhcpflag(int sel) { return load(sel, 0, &wanboard_conn::dhcpflag); }

// A masquerading address of 0 stands for the connection's own address.
uint32_t wanboard_get_masqaddr(int sel) {
  return read_selected(sel, 0u, [](const conn_view &c) {
    const uint32_t masq = c.conn.masqaddr;
    return masq != 0 ? masq : static_cast<uint32_t>(c.conn.ipaddress);
  });
}

// Stored with 32 bits, read back with the low 16.
int wanboard_get_mtu(int sel) {
  return read_selected(sel, 0, [](const conn_view &c) { return static_cast<int>(c.conn.mtu & 0xFFFFu); });
}

// Both outputs are 0 unless the selector names a connection; the result is the
// reader unlock's value, 0 for a bad selector.
int wanboard_get_ntp_servers(int sel, uint32_t *ntp1, uint32_t *ntp2) {
  uint32_t first = 0, second = 0;
  const int result = read_selected(sel, 0, [&](const conn_view &c) {
    first = c.conn.ntp_servers[0];
    second = c.conn.ntp_servers[1];
  });
  *ntp1 = first;
  *ntp2 = second;
  return result;
}

// ---- VLAN, VCC and QoS values -------------------------------------------------------------

int wanboard_set_vlaninfo(int conn, int32_t v1, int32_t v2, int32_t v3, int32_t v4) {
  return write_conn(conn, 0, [&](const conn_ref &c) {
    const int32_t v[] = {v1, v2, v3, v4};
    for (int i = 0; i < 4; ++i) c.conn.vlaninfo[i] = v[i];
  });
}

int wanboard_get_vlaninfo(int sel, int32_t *out1, int32_t *out2, int32_t *out3, int32_t *out4) {
  int32_t *const out[] = {out1, out2, out3, out4};
  return get_values(sel, out, &wanboard_conn::vlaninfo);
}

// The second VLAN value.
int wanboard_get_vlanid(int sel) {
  return read_selected(sel, -1, [](const conn_view &c) { return static_cast<int>(c.conn.vlaninfo[1]); });
}

int wanboard_set_vcc(int conn, uint16_t v1, uint16_t v2, uint16_t v3, uint16_t v4) {
  return write_conn(conn, 0, [&](const conn_ref &c) {
    const uint16_t v[] = {v1, v2, v3, v4};
    for (int i = 0; i < 4; ++i) c.conn.vcc[i] = v[i];
  });
}

void wanboard_get_vcc(int sel, uint16_t *out1, uint16_t *out2, uint16_t *out3, uint16_t *out4) {
  uint16_t *const out[] = {out1, out2, out3, out4};
  get_values_or_zero(sel, out, &wanboard_conn::vcc);
}

int wanboard_set_qos(int conn, int32_t v1, int32_t v2, int32_t v3) {
  return write_conn(conn, 0, [&](const conn_ref &c) {
    const int32_t v[] = {v1, v2, v3};
    for (int i = 0; i < 3; ++i) c.conn.qos[i] = v[i];
  });
}

void wanboard_get_qos(int sel, int32_t *out1, int32_t *out2, int32_t *out3) {
  int32_t *const out[] = {out1, out2, out3};
  get_values_or_zero(sel, out, &wanboard_conn::qos);
}

// The fourth VCC value of the VoIP connection.  A role field that holds no
// connection number is reported like a bad number and gives 0.
int wanboard_get_voip_encaplen(void) {
  return read_selected(WANBOARD_SEL_VOIP, 0, [](const conn_view &c) { return static_cast<int>(c.conn.vcc[3]); });
}

// ---- single values --------------------------------------------------------------------------

int wanboard_set_voip_activated(int conn, int value) { return store(conn, &wanboard_conn::voip_activated, value); }
int wanboard_get_voip_activated(int sel) { return load(sel, -1, &wanboard_conn::voip_activated); }
int wanboard_set_walled_garden_check_state(int conn, int value) {
  return store(conn, &wanboard_conn::walled_garden_check_state, value);
}
int wanboard_get_walled_garden_check_state(int sel) { return load(sel, 0, &wanboard_conn::walled_garden_check_state); }
int wanboard_set_conn_prop(int conn, int value) { return store(conn, &wanboard_conn::conn_prop, value); }
int wanboard_get_conn_prop(int sel) { return load(sel, 0, &wanboard_conn::conn_prop); }
int wanboard_set_stay_always_online(int conn, int value) {
  return store(conn, &wanboard_conn::stay_always_online, value);
}
int wanboard_get_stay_always_online(int sel) { return load(sel, 0, &wanboard_conn::stay_always_online); }
int wanboard_set_iproute_routes_enabled(int conn, int value) {
  return store(conn, &wanboard_conn::iproute_routes_enabled, value);
}
int wanboard_get_iproute_routes_enabled(int sel) { return load(sel, 0, &wanboard_conn::iproute_routes_enabled); }
int wanboard_set_ip6_route_routes_enabled(int conn, int value) {
  return store(conn, &wanboard_conn::ip6_route_routes_enabled, value);
}
int wanboard_get_ip6_route_routes_enabled(int sel) { return load(sel, 0, &wanboard_conn::ip6_route_routes_enabled); }
int wanboard_set_iproute_control_automatic_enabled(int conn, int value) {
  return store(conn, &wanboard_conn::iproute_control_automatic, value);
}
int wanboard_get_iproute_control_automatic(int sel) { return load(sel, 0, &wanboard_conn::iproute_control_automatic); }
int wanboard_set_pppoeservice_connstatus(int conn, int value) {
  return store(conn, &wanboard_conn::pppoeservice_connstatus, value);
}
int wanboard_get_pppoeservice_connstatus(int sel) { return load(sel, 0, &wanboard_conn::pppoeservice_connstatus); }
int wanboard_set_pppoeservice_enabled(int conn, int value) {
  return store(conn, &wanboard_conn::pppoeservice_enabled, static_cast<uint8_t>(value));
}
int wanboard_get_pppoeservice_enabled(int sel) { return load(sel, 0, &wanboard_conn::pppoeservice_enabled); }
int wanboard_set_iface_attached(int conn, int value) {
  return store(conn, &wanboard_conn::iface_attached, static_cast<uint8_t>(value != 0 ? 1 : 0));
}
// Takes a connection number, not a selector.
int wanboard_get_iface_attached(int conn) {
  return read_conn(conn, 0, [](const conn_view &c) { return static_cast<int>(c.conn.iface_attached); });
}

// ---- zero-touch values ------------------------------------------------------------------------

int wanboard_set_zerotouch_status(int conn, int32_t status) {
  return set_zerotouch(connection_named("wanboard_set_zerotouch_status", conn), &wanboard_conn::zerotouch_status,
                       status);
}
int wanboard_set_zerotouch_failcount(int conn, int32_t count) {
  return set_zerotouch(connection_named("wanboard_set_zerotouch_failcount", conn), &wanboard_conn::zerotouch_failcount,
                       count);
}
int wanboard_get_zerotouch_status(int conn) {
  return get_zerotouch(connection_named("wanboard_get_zerotouch_status", conn), &wanboard_conn::zerotouch_status);
}
int wanboard_get_zerotouch_failcount(int conn) {
  return get_zerotouch(connection_named("wanboard_get_zerotouch_failcount", conn), &wanboard_conn::zerotouch_failcount);
}
