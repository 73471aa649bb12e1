// The delegated prefix of a connection: the prefix with its length, two
// lifetimes, a second address and value, and the status code that tells why
// no prefix is present.  A prefix is set while its stamp is nonzero.
#include "frame.h"
#include "lifetime.h"
#include "wanboard.h"

using namespace wb;

// Both addresses are required: a NULL one is refused (after the number's
// check, before any lock) with the bad result 0, and the block keeps what it
// had rather than a prefix of zeros that would read as set.
int wanboard_set_deligated_prefix(int conn, int32_t prefix_flag, const uint8_t *prefix, int32_t prefix_len,
                                  uint32_t lifetime1, uint32_t lifetime2, const uint8_t *second_address,
                                  int32_t second_value) {
  const uint32_t now = get_uptime();
  const conn_number n = valid_connection(conn);
  if (!n || prefix == nullptr || second_address == nullptr) return 0;
  const addr6_arg first(prefix), second(second_address);
  return write_conn(n, 0, [&](const conn_ref &c) {
    wanboard_deligated_prefix &d = c.ipv6.deligated_prefix;
    d.prefix_flag = prefix_flag != 0 ? 1 : 0;
    addr6_copy(d.info.address, first.get());
    d.info.prefix_len = prefix_len;
    d.info.lifetime1 = lifetime1;
    d.info.lifetime2 = lifetime2;
    addr6_copy(d.info.second_address, second.get());
    d.info.second_value = second_value;
    d.scode = 0;
    d.info.uptime = now;
  });
}

int wanboard_set_deligated_prefix_scode(int conn, int32_t scode) {
  return write_conn(conn, 0, [&](const conn_ref &c) { c.ipv6.deligated_prefix.scode = scode; });
}

int wanboard_clr_deligated_prefix(int conn, int32_t scode) {
  return write_conn(conn, 0, [&](const conn_ref &c) {
    wanboard_deligated_prefix &d = c.ipv6.deligated_prefix;
    d.info.uptime = 0;
    d.info.lifetime1 = 0;
    d.info.lifetime2 = 0;
    d.scode = scode;
  });
}

void wanboard_get_deligated_prefix(int sel, int32_t *prefix_flag, uint8_t *prefix, int32_t *prefix_len,
                                   uint32_t *lifetime1, uint32_t *lifetime2, uint8_t *second_address,
                                   int32_t *second_value, int32_t *scode) {
  const uint32_t now = present_uptime();
  wanboard_deligated_prefix d{};
  if (!read_selected(sel, false, [&](const conn_view &c) {
        d = c.ipv6.deligated_prefix;
        return true;
      }))
    return;
  // The block was copied out in one section; the caller's memory is written
  // after the release.
  const wanboard_ipv6_addrinfo &info = d.info;
  if (prefix_flag != nullptr) *prefix_flag = d.prefix_flag;
  if (prefix != nullptr) addr6_copy(prefix, info.address);
  if (prefix_len != nullptr) *prefix_len = info.prefix_len;
  if (lifetime1 != nullptr) *lifetime1 = remaining_lifetime(info.lifetime1, info.uptime, now);
  if (lifetime2 != nullptr) *lifetime2 = remaining_lifetime(info.lifetime2, info.uptime, now);
  if (second_address != nullptr) addr6_copy(second_address, info.second_address);
  if (second_value != nullptr) *second_value = info.second_value;
  if (scode != nullptr) *scode = info.uptime == 0 ? static_cast<int32_t>(d.scode) : 0;
}

int wanboard_get_deligated_prefix_stamped(int sel, uint32_t *stamp, uint32_t *lifetime1, uint32_t *lifetime2) {
  wanboard_ipv6_addrinfo info{};
  if (!read_selected(sel, false, [&](const conn_view &c) {
        info = c.ipv6.deligated_prefix.info;
        return true;
      }))
    return -1;
  stamped_out(info, stamp, lifetime1, lifetime2);
  return 0;
}

int wanboard_deligated_prefix_is_set(int sel) {
  return read_selected(sel, 0, [](const conn_view &c) {
    const wanboard_ipv6_addrinfo &info = c.ipv6.deligated_prefix.info;
    return info.prefix_len != 0 && info.uptime != 0 ? 1 : 0;
  });
}
