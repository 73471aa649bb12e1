// Per-connection identity and IPv4 parameters: names, interface and VCC
// texts, MAC addresses, the IPv4 address set with DNS and NTP servers, VLAN,
// VCC and QoS values, single flags and the zero-touch values; the opaque
// statistics block; and the reset of a whole connection.
#include <string.h>

#include <type_traits>

#include "frame.h"
#include "wanboard.h"

namespace wb {
namespace {

// ---- single values -----------------------------------------------------------------

// Stores value into the field that `field` picks out of connection n.
template <typename Field, typename V>
int store(int n, Field field, V value) {
  return write_conn(n, 0, [&](const conn_ref &c) { field(c.conn) = value; });
}

// Reads the field of the connection that sel names; bad for a bad selector.
template <typename R, typename Field>
R load(int sel, R bad, Field field) {
  return read_conn(sel, bad, [&](const conn_ref &c) { return static_cast<R>(field(c.conn)); });
}

#define WB_FIELD(name, member) \
  constexpr auto name = [](wanboard_conn &c) -> decltype(c.member) & { return c.member; }

WB_FIELD(ipaddress, ipaddress);
WB_FIELD(netmask, netmask);
WB_FIELD(gateway, gateway);
WB_FIELD(mtu, mtu);
WB_FIELD(dns1, dns1);
WB_FIELD(dns2, dns2);
WB_FIELD(dhcpflag, dhcpflag);
WB_FIELD(vlanid, vlaninfo[1]);
WB_FIELD(voip_activated, voip_activated);
WB_FIELD(walled_garden_check_state, walled_garden_check_state);
WB_FIELD(conn_prop, conn_prop);
WB_FIELD(stay_always_online, stay_always_online);
WB_FIELD(iproute_routes_enabled, iproute_routes_enabled);
WB_FIELD(ip6_route_routes_enabled, ip6_route_routes_enabled);
WB_FIELD(iproute_control_automatic, iproute_control_automatic);
WB_FIELD(pppoeservice_connstatus, pppoeservice_connstatus);
WB_FIELD(pppoeservice_enabled, pppoeservice_enabled);
WB_FIELD(iface_attached, iface_attached);
WB_FIELD(zerotouch_status, zerotouch_status);
WB_FIELD(zerotouch_failcount, zerotouch_failcount);
WB_FIELD(name, name);
WB_FIELD(sg_name, sg_name);
WB_FIELD(ifacename, ifacename);
WB_FIELD(dnsdomain, dnsdomain);
WB_FIELD(sipserver, sipserver);
WB_FIELD(vcc_ifname, vcc_ifname);
WB_FIELD(vcc_net_us_master, vcc_net_us_master);
WB_FIELD(macaddr, macaddr);
WB_FIELD(gw_macaddr, gw_macaddr);

#undef WB_FIELD

// The zero-touch values check the number themselves and name the function in
// their message; setters give -1 and getters 0 for a bad number.
template <typename Field>
int set_zerotouch(int n, Field field, int32_t value, const char *who) {
  return write_conn(n, -1, [&](const conn_ref &c) {
    field(c.conn) = value;
    return 0;
  }, connection_named(who));
}

template <typename Field>
int get_zerotouch(int n, Field field, const char *who) {
  return change_conn<access::read>(n, 0, [&](const conn_ref &c) { return static_cast<int>(field(c.conn)); },
                                   connection_named(who));
}

// ---- texts ---------------------------------------------------------------------------

template <typename Field>
using text_type = typename std::remove_reference<decltype(std::declval<Field>()(std::declval<wanboard_conn &>()))>::type;

// Stores s cut to the field; NULL clears the whole field.
template <typename Field>
int set_text(int n, Field field, const char *s) {
  return write_conn(n, 0, [&](const conn_ref &c) {
    auto &f = field(c.conn);
    if (s == nullptr)
      memset(f.chars, 0, sizeof f.chars);
    else
      f.store(s);
  });
}

// Bounded text getter over a connection's text field; the number of
// characters copied, or -1.
template <typename Field>
int get_text(int sel, char *buf, unsigned size, Field field) {
  constexpr size_t N = text_type<Field>::capacity;
  return bounded_text_get<N>(buf, size, [&](text_snapshot<N> &copy) {
    return read_conn(sel, false, [&](const conn_ref &c) {
      copy.take(field(c.conn));
      return true;
    });
  });
}

// The VCC names: an empty text gives an empty buf and -1; otherwise the text
// is formatted into buf bounded by size, and 0.
template <typename Field>
int get_vcc_text(int sel, char *buf, int size, Field field) {
  text_snapshot<16> copy;
  copy.chars[0] = '\0';
  read_conn(sel, -1, [&](const conn_ref &c) {
    copy.take(field(c.conn));
    return 0;
  });
  if (copy.chars[0] == '\0') {
    buf[0] = '\0';
    return -1;
  }
  format_text(buf, size, copy.chars);
  return 0;
}

// ---- MAC addresses --------------------------------------------------------------------

template <typename Field>
int set_mac(int n, Field field, const uint8_t *mac) {
  return write_conn(n, 0, [&](const conn_ref &c) { mac_store(field(c.conn), mac); });
}

template <typename Field>
int get_mac(int sel, Field field, uint8_t *mac) {
  uint8_t copy[6];
  if (read_conn(sel, -1, [&](const conn_ref &c) {
        mac_copy(copy, field(c.conn));
        return 0;
      }) != 0)
    return -1;
  mac_copy(mac, copy);
  return 0;
}

// ---- groups of values ------------------------------------------------------------------

// Reads `count` values of one array field in one section and delivers them
// into the non-NULL outputs after the release; 0, or -1 for a bad selector
// (outputs untouched).
template <typename T, size_t count, typename Field>
int get_values(int sel, T *const (&out)[count], Field field) {
  T copy[count];
  if (read_conn(sel, -1, [&](const conn_ref &c) {
        for (size_t i = 0; i < count; ++i) copy[i] = static_cast<T>(field(c.conn)[i]);
        return 0;
      }) != 0)
    return -1;
  for (size_t i = 0; i < count; ++i)
    if (out[i] != nullptr) *out[i] = copy[i];
  return 0;
}

// As get_values, but a bad selector stores 0 into every non-NULL output.
template <typename T, size_t count, typename Field>
void get_values_or_zero(int sel, T *const (&out)[count], Field field) {
  if (get_values(sel, out, field) == 0) return;
  for (size_t i = 0; i < count; ++i)
    if (out[i] != nullptr) *out[i] = 0;
}

constexpr auto vlaninfo = [](wanboard_conn &c) -> bei32(&)[4] { return c.vlaninfo; };
constexpr auto vcc = [](wanboard_conn &c) -> be16(&)[4] { return c.vcc; };
constexpr auto qos = [](wanboard_conn &c) -> bei32(&)[3] { return c.qos; };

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
  return write_conn(conn, 0, [&](const conn_ref &c) {
    if (stat == nullptr)
      memset(c.statistic.bytes, 0, sizeof c.statistic.bytes);
    else
      memcpy(c.statistic.bytes, stat, sizeof c.statistic.bytes);
  });
}

// The writer lock, although this only reads: the block is copied while no
// other reader or writer can be in the region.
int wanboard_get_conn_statistic(int sel, void *out) {
  wanboard_conn_statistic copy;
  if (read_conn<access::write>(sel, -1, [&](const conn_ref &c) {
        copy = c.statistic;
        return 0;
      }) != 0)
    return -1;
  memcpy(out, copy.bytes, sizeof copy.bytes);
  return 0;
}

// ---- texts ---------------------------------------------------------------------------------

int wanboard_set_name(int conn, const char *s) { return set_text(conn, name, s); }
int wanboard_set_sg_name(int conn, const char *s) { return set_text(conn, sg_name, s); }
int wanboard_set_ifacename(int conn, const char *s) { return set_text(conn, ifacename, s); }
int wanboard_set_dnsdomain(int conn, const char *s) { return set_text(conn, dnsdomain, s); }
int wanboard_set_sipserver(int conn, const char *s) { return set_text(conn, sipserver, s); }
int wanboard_set_vcc_ifname(int conn, const char *s) { return set_text(conn, vcc_ifname, s); }
int wanboard_set_vcc_net_us_master(int conn, const char *s) { return set_text(conn, vcc_net_us_master, s); }

int wanboard_get_name(int sel, char *buf, unsigned int size) { return get_text(sel, buf, size, name) < 0 ? -1 : 0; }
int wanboard_get_sg_name(int sel, char *buf, unsigned int size) {
  return get_text(sel, buf, size, sg_name) < 0 ? -1 : 0;
}
int wanboard_get_sipserver(int sel, char *buf, unsigned int size) {
  return get_text(sel, buf, size, sipserver) < 0 ? -1 : 0;
}
int wanboard_get_ifacename(int sel, char *buf, unsigned int size) {
  return get_text(sel, buf, size, ifacename) < 0 ? -1 : 0;
}
// An empty domain counts as a failure (buf then holds the empty text).
int wanboard_get_dnsdomain(int sel, char *buf, unsigned int size) {
  return get_text(sel, buf, size, dnsdomain) <= 0 ? -1 : 0;
}

int wanboard_get_vcc_ifname(int sel, char *buf, int size) { return get_vcc_text(sel, buf, size, vcc_ifname); }
int wanboard_get_vcc_net_us_master(int sel, char *buf, int size) {
  return get_vcc_text(sel, buf, size, vcc_net_us_master);
}

// ---- MAC addresses ------------------------------------------------------------------------

int wanboard_set_macaddr(int conn, const uint8_t *mac) { return set_mac(conn, macaddr, mac); }
int wanboard_set_gw_macaddr(int conn, const uint8_t *mac) { return set_mac(conn, gw_macaddr, mac); }
int wanboard_get_macaddr(int sel, uint8_t *mac) { return get_mac(sel, macaddr, mac); }
int wanboard_get_gw_macaddr(int sel, uint8_t *mac) { return get_mac(sel, gw_macaddr, mac); }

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

int wanboard_set_mtu(int conn, uint32_t value) { return store(conn, mtu, value); }

int wanboard_set_ntp_servers(int conn, uint32_t ntp1, uint32_t ntp2) {
  return write_conn(conn, 0, [&](const conn_ref &c) {
    c.conn.ntp_servers[0] = ntp1;
    c.conn.ntp_servers[1] = ntp2;
  });
}

uint32_t wanboard_get_ipaddress(int sel) { return load(sel, 0u, ipaddress); }
uint32_t wanboard_get_netmask(int sel) { return load(sel, 0u, netmask); }
uint32_t wanboard_get_gateway(int sel) { return load(sel, 0u, gateway); }
uint32_t wanboard_get_dns1(int sel) { return load(sel, 0u, dns1); }
uint32_t wanboard_get_dns2(int sel) { return load(sel, 0u, dns2); }
int wanboard_get_dhcpflag(int sel) { return load(sel, 0, dhcpflag); }

// A masquerading address of 0 stands for the connection's own address.
uint32_t wanboard_get_masqaddr(int sel) {
  return read_conn(sel, 0u, [](const conn_ref &c) {
    const uint32_t masq = c.conn.masqaddr;
    return masq != 0 ? masq : static_cast<uint32_t>(c.conn.ipaddress);
  });
}

// Stored with 32 bits, read back with the low 16.
int wanboard_get_mtu(int sel) {
  return read_conn(sel, 0, [](const conn_ref &c) { return static_cast<int>(c.conn.mtu & 0xFFFFu); });
}

// Both outputs are 0 unless the selector names a connection; the result is the
// reader unlock's value, 0 for a bad selector.
int wanboard_get_ntp_servers(int sel, uint32_t *ntp1, uint32_t *ntp2) {
  uint32_t first = 0, second = 0;
  const int result = read_conn(sel, 0, [&](const conn_ref &c) {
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
  return get_values(sel, out, vlaninfo);
}

int wanboard_get_vlanid(int sel) { return load(sel, -1, vlanid); }

int wanboard_set_vcc(int conn, uint16_t v1, uint16_t v2, uint16_t v3, uint16_t v4) {
  return write_conn(conn, 0, [&](const conn_ref &c) {
    const uint16_t v[] = {v1, v2, v3, v4};
    for (int i = 0; i < 4; ++i) c.conn.vcc[i] = v[i];
  });
}

void wanboard_get_vcc(int sel, uint16_t *out1, uint16_t *out2, uint16_t *out3, uint16_t *out4) {
  uint16_t *const out[] = {out1, out2, out3, out4};
  get_values_or_zero(sel, out, vcc);
}

int wanboard_set_qos(int conn, int32_t v1, int32_t v2, int32_t v3) {
  return write_conn(conn, 0, [&](const conn_ref &c) {
    const int32_t v[] = {v1, v2, v3};
    for (int i = 0; i < 3; ++i) c.conn.qos[i] = v[i];
  });
}

void wanboard_get_qos(int sel, int32_t *out1, int32_t *out2, int32_t *out3) {
  int32_t *const out[] = {out1, out2, out3};
  get_values_or_zero(sel, out, qos);
}

// The fourth VCC value of the VoIP connection.  A role field that holds no
// connection number is reported like a bad number and gives 0.
int wanboard_get_voip_encaplen(void) {
  return read_conn(WANBOARD_SEL_VOIP, 0, [](const conn_ref &c) { return static_cast<int>(c.conn.vcc[3]); });
}

// ---- single values --------------------------------------------------------------------------

int wanboard_set_voip_activated(int conn, int value) { return store(conn, voip_activated, value); }
int wanboard_get_voip_activated(int sel) { return load(sel, -1, voip_activated); }
int wanboard_set_walled_garden_check_state(int conn, int value) { return store(conn, walled_garden_check_state, value); }
int wanboard_get_walled_garden_check_state(int sel) { return load(sel, 0, walled_garden_check_state); }
int wanboard_set_conn_prop(int conn, int value) { return store(conn, conn_prop, value); }
int wanboard_get_conn_prop(int sel) { return load(sel, 0, conn_prop); }
int wanboard_set_stay_always_online(int conn, int value) { return store(conn, stay_always_online, value); }
int wanboard_get_stay_always_online(int sel) { return load(sel, 0, stay_always_online); }
int wanboard_set_iproute_routes_enabled(int conn, int value) { return store(conn, iproute_routes_enabled, value); }
int wanboard_get_iproute_routes_enabled(int sel) { return load(sel, 0, iproute_routes_enabled); }
int wanboard_set_ip6_route_routes_enabled(int conn, int value) { return store(conn, ip6_route_routes_enabled, value); }
int wanboard_get_ip6_route_routes_enabled(int sel) { return load(sel, 0, ip6_route_routes_enabled); }
int wanboard_set_iproute_control_automatic_enabled(int conn, int value) {
  return store(conn, iproute_control_automatic, value);
}
int wanboard_get_iproute_control_automatic(int sel) { return load(sel, 0, iproute_control_automatic); }
int wanboard_set_pppoeservice_connstatus(int conn, int value) { return store(conn, pppoeservice_connstatus, value); }
int wanboard_get_pppoeservice_connstatus(int sel) { return load(sel, 0, pppoeservice_connstatus); }
int wanboard_set_pppoeservice_enabled(int conn, int value) {
  return store(conn, pppoeservice_enabled, static_cast<uint8_t>(value));
}
int wanboard_get_pppoeservice_enabled(int sel) { return load(sel, 0, pppoeservice_enabled); }
int wanboard_set_iface_attached(int conn, int value) {
  return store(conn, iface_attached, static_cast<uint8_t>(value != 0 ? 1 : 0));
}
// Takes a connection number, not a selector.
int wanboard_get_iface_attached(int conn) {
  return change_conn<access::read>(conn, 0, [](const conn_ref &c) { return static_cast<int>(c.conn.iface_attached); });
}

// ---- zero-touch values ------------------------------------------------------------------------

int wanboard_set_zerotouch_status(int conn, int32_t status) {
  return set_zerotouch(conn, zerotouch_status, status, "wanboard_set_zerotouch_status");
}
int wanboard_set_zerotouch_failcount(int conn, int32_t count) {
  return set_zerotouch(conn, zerotouch_failcount, count, "wanboard_set_zerotouch_failcount");
}
int wanboard_get_zerotouch_status(int conn) {
  return get_zerotouch(conn, zerotouch_status, "wanboard_get_zerotouch_status");
}
int wanboard_get_zerotouch_failcount(int conn) {
  return get_zerotouch(conn, zerotouch_failcount, "wanboard_get_zerotouch_failcount");
}
