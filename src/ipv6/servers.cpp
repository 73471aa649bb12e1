// The IPv6 server lists of a connection: up to three DNS servers by address,
// each live for its lifetime, and up to two NTP servers by name.  Every change
// that moves entries rebuilds the list in a local copy and writes it back in
// one piece, so a reader sees the old list or the new one, never a mix.
#include <string.h>

#include "frame.h"
#include "lifetime.h"
#include "wanboard.h"

using namespace wb;

namespace {

constexpr size_t kNtpNameSize = sizeof(wanboard_ipv6_ntpserver::server_name);

// Fills the local copy `to` with the entries of `from` that keep() accepts,
// in their order, at the front, and zero bytes behind them.
template <typename Entry, size_t N, typename Keep>
void keep_in_order(const Entry (&from)[N], Entry (&to)[N], Keep keep) {
  memset(to, 0, sizeof to);
  size_t n = 0;
  for (const Entry &e : from)
    if (keep(e)) to[n++] = e;
}

// Stamped, and the time elapsed since the stamp (modulo 2^32) still below
// the lifetime.  An infinite lifetime gets no exception here: it is compared
// like any other, so only an elapsed time of 0xFFFFFFFF ends it.
bool dns_live(const wanboard_ipv6_dnsserver &e, uint32_t now) {
  const uint32_t stamp = e.uptime;
  return stamp != 0 && static_cast<uint32_t>(now - stamp) < static_cast<uint32_t>(e.lifetime);
}

bool ntp_in_use(const wanboard_ipv6_ntpserver &e) { return e.server_name.chars[0] != '\0'; }

}  // namespace

// ---- DNS servers ---------------------------------------------------------------

int wanboard_add_ipv6_dnsserver(int conn, int32_t tag, const uint8_t *address, uint32_t lifetime) {
  const conn_number n = valid_connection(conn);
  if (!n || address == nullptr) return -1;
  const addr6_arg given(address);
  const uint8_t *const wanted = given.get();
  const uint32_t now = get_uptime();
  return write_conn(n, -1, [&](const conn_ref &c) {
    wanboard_ipv6_dnsserver list[kIpv6DnsServers];
    keep_in_order(c.ipv6.ipv6_dnsserver, list, [&](const wanboard_ipv6_dnsserver &e) { return dns_live(e, now); });
    // Live entries stand at the front: the address is either among them
    // or goes into the first free slot behind them.
    int result = -1;
    for (wanboard_ipv6_dnsserver &e : list) {
      if (memcmp(e.address, wanted, sizeof e.address) != 0) {
        if (e.uptime != 0) continue;
        addr6_copy(e.address, wanted);
      }
      e.uptime = now;
      e.tag = tag;
      e.lifetime = lifetime;
      result = 0;
      break;
    }
    memcpy(c.ipv6.ipv6_dnsserver, list, sizeof list);
    return result;
  });
}

int wanboard_clr_ipv6_dnsserver(int conn, int32_t tag) {
  const conn_number n = valid_connection(conn);
  if (!n) return -1;
  const uint32_t now = get_uptime();
  return write_conn(n, -1, [&](const conn_ref &c) {
    wanboard_ipv6_dnsserver list[kIpv6DnsServers];
    keep_in_order(c.ipv6.ipv6_dnsserver, list,
                  [&](const wanboard_ipv6_dnsserver &e) { return e.tag != tag && dns_live(e, now); });
    memcpy(c.ipv6.ipv6_dnsserver, list, sizeof list);
    return 0;
  });
}

int wanboard_clrall_ipv6_dnsserver(int conn) {
  return write_conn(conn, -1, [](const conn_ref &c) {
    memset(c.ipv6.ipv6_dnsserver, 0, sizeof c.ipv6.ipv6_dnsserver);
    return 0;
  });
}

int wanboard_get_ipv6_dnsserver(int sel, unsigned int index, int32_t *tag, uint8_t *address, uint32_t *lifetime) {
  if (index >= static_cast<unsigned>(kIpv6DnsServers)) return -1;
  const selector s = valid_selector(sel);
  if (!s) return -1;
  const uint32_t now = present_uptime();
  wanboard_ipv6_dnsserver e{};
  if (!read_selected(s, false, [&](const conn_view &c) {
        e = c.ipv6.ipv6_dnsserver[index];
        return true;
      }))
    return -1;
  if (e.uptime == 0) return -1;
  // An entry that has run out but was not yet dropped is still reported.
  if (tag != nullptr) *tag = e.tag;
  if (address != nullptr) addr6_copy(address, e.address);
  if (lifetime != nullptr) *lifetime = remaining_lifetime(e.lifetime, e.uptime, now);
  return 0;
}

// The entry as stored: the stamp and the lifetime given with it.
int wanboard_get_ipv6_dnsserver_stamped(int sel, unsigned int index, uint32_t *stamp, uint32_t *lifetime) {
  if (index >= static_cast<unsigned>(kIpv6DnsServers)) return -1;
  wanboard_ipv6_dnsserver e{};
  if (!read_selected(sel, false, [&](const conn_view &c) {
        e = c.ipv6.ipv6_dnsserver[index];
        return true;
      }))
    return -1;
  if (e.uptime == 0) return -1;
  if (stamp != nullptr) *stamp = e.uptime;
  if (lifetime != nullptr) *lifetime = e.lifetime;
  return 0;
}

// ---- NTP servers ---------------------------------------------------------------

int wanboard_add_ipv6_ntpserver(int conn, int32_t tag, const char *name) {
  const conn_number n = valid_connection(conn);
  if (!n) return -1;
  if (name == nullptr) return -1;
  // The name is taken before the lock.  One longer than the field's 127
  // characters is refused, not cut: its 128th byte, the last of the field's
  // size, tells, and nothing further is read.
  const text_arg<kNtpNameSize> given(name);
  if (given.length() == kNtpNameSize - 1 && name[kNtpNameSize - 1] != '\0') return -1;
  return write_conn(n, -1, [&](const conn_ref &c) {
    // A name already present (the empty name matches a free entry) only
    // takes the new tag.
    for (wanboard_ipv6_ntpserver &e : c.ipv6.ipv6_ntpserver)
      if (e.server_name.equals(given.chars())) {
        e.tag = tag;
        return 0;
      }
    for (wanboard_ipv6_ntpserver &e : c.ipv6.ipv6_ntpserver)
      if (!ntp_in_use(e)) {
        given.store(e.server_name);
        e.tag = tag;
        return 0;
      }
    return -1;
  });
}

int wanboard_clr_ipv6_ntpserver(int conn, int32_t tag) {
  return write_conn(conn, -1, [&](const conn_ref &c) {
    wanboard_ipv6_ntpserver list[kIpv6NtpServers];
    keep_in_order(c.ipv6.ipv6_ntpserver, list,
                  [&](const wanboard_ipv6_ntpserver &e) { return e.tag != tag && ntp_in_use(e); });
    memcpy(c.ipv6.ipv6_ntpserver, list, sizeof list);
    return 0;
  });
}

// Returns 0 for a bad number too: callers treat this clear as one that cannot
// fail; the bad number is reported.
int wanboard_clrall_ipv6_ntpserver(int conn) {
  return write_conn(conn, 0, [](const conn_ref &c) {
    memset(c.ipv6.ipv6_ntpserver, 0, sizeof c.ipv6.ipv6_ntpserver);
    return 0;
  });
}

int wanboard_get_ipv6_ntpserver(int sel, unsigned int index, int32_t *tag, char *buf, unsigned int size) {
  if (index >= static_cast<unsigned>(kIpv6NtpServers)) return -1;
  int32_t entry_tag = 0;
  // An entry with the empty name counts as not found.
  const int length = formatted_text_get<kNtpNameSize>(buf, size, [&](text_snapshot<kNtpNameSize> &name) {
    return read_selected(sel, false, [&](const conn_view &c) {
      const wanboard_ipv6_ntpserver &e = c.ipv6.ipv6_ntpserver[index];
      entry_tag = e.tag;
      name.take(e.server_name);
      return ntp_in_use(e);
    });
  });
  if (length < 0) return -1;
  if (tag != nullptr) *tag = entry_tag;
  return 0;
}
