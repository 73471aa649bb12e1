// Transition parameters of a connection: the DS-Lite value, the AFTR address
// and host name, the 464XLAT prefix with its two values and the IPv4 port
// restriction.  Stored and returned unchanged; the library gives them no
// meaning.
#include <string.h>

#include "frame.h"
#include "wanboard.h"

using namespace wb;

namespace {

constexpr size_t kAftrNameSize = sizeof(wanboard_ipv6conn::ipv6_aftrfqdn);

}  // namespace

// ---- DS-Lite and AFTR ------------------------------------------------------------

int wanboard_set_ipv6_ds_lite_active(int conn, int32_t active) {
  return write_conn(conn, 0, [&](const conn_ref &c) { c.ipv6.ds_lite_active = active; });
}

int wanboard_get_ds_lite_active(int sel) {
  return read_selected(sel, 0, [](const conn_view &c) { return static_cast<int>(c.ipv6.ds_lite_active); });
}

// The address is read after the number's check and before the lock (the
// stored bytes are those a copy under the lock would store).
int wanboard_set_ipv6_aftr(int conn, const uint8_t *address) {
  const conn_number n = valid_connection(conn);
  if (!n) return 0;
  const addr6_arg given(address);
  return write_conn(n, 0, [&](const conn_ref &c) { addr6_store(c.ipv6.ipv6_aftr, given.get()); });
}

void wanboard_get_ipv6_aftr(int sel, uint8_t *address) {
  if (address == nullptr) return;
  // The address goes straight into the caller's bytes, under the lock.
  read_selected(sel, false, [&](const conn_view &c) {
    addr6_copy(address, c.ipv6.ipv6_aftr);
    return true;
  });
}

int wanboard_set_ipv6_aftrfqdn(int conn, const char *name) {
  // The number is checked before the name is looked at.  The whole field is
  // replaced: the name cut to 127 characters, zeros behind.
  const conn_number n = valid_connection(conn);
  if (!n) return 0;
  const text_arg<kAftrNameSize> given(name);
  return write_conn(n, 0, [&](const conn_ref &c) { given.store_padded(c.ipv6.ipv6_aftrfqdn); });
}

int wanboard_get_ipv6_aftrfqdn(int sel, char *buf, unsigned int size) {
  const int length = formatted_text_get<kAftrNameSize>(buf, size, [&](text_snapshot<kAftrNameSize> &name) {
    return read_selected(sel, false, [&](const conn_view &c) {
      name.take(c.ipv6.ipv6_aftrfqdn);
      return true;
    });
  });
  return length < 0 ? 0 : length;
}

// ---- 464XLAT ---------------------------------------------------------------------

int wanboard_set_ip4_464xlat_prefix(int conn, const uint8_t *prefix, int32_t first, int32_t second) {
  // The number is checked before the prefix is read into the local copy.
  const conn_number n = valid_connection(conn);
  if (!n) return 0;
  const addr6_arg given(prefix);
  return write_conn(n, 0, [&](const conn_ref &c) {
    c.ipv6.ip4_464xlat_values[0] = first;
    c.ipv6.ip4_464xlat_values[1] = second;
    addr6_store(c.ipv6.ip4_464xlat_prefix, given.get());
  });
}

void wanboard_get_ip4_464xlat_prefix(int sel, uint8_t *prefix, int32_t *first, int32_t *second) {
  // A bad selector leaves these zeros, and zeros are what the caller gets.
  uint8_t bytes[16] = {};
  int32_t values[2] = {};
  read_selected(sel, false, [&](const conn_view &c) {
    addr6_copy(bytes, c.ipv6.ip4_464xlat_prefix);
    values[0] = c.ipv6.ip4_464xlat_values[0];
    values[1] = c.ipv6.ip4_464xlat_values[1];
    return true;
  });
  if (prefix != nullptr) addr6_copy(prefix, bytes);
  if (first != nullptr) *first = values[0];
  if (second != nullptr) *second = values[1];
}

// ---- IPv4 port restriction -------------------------------------------------------

int wanboard_set_ip4_port_restriction(int conn, uint8_t first, uint8_t second, uint8_t third, uint16_t value) {
  return write_conn(conn, 0, [&](const conn_ref &c) {
    // The reserved byte between the three bytes and the value stays as it is.
    c.ipv6.ip4_port_restriction_bytes[0] = first;
    c.ipv6.ip4_port_restriction_bytes[1] = second;
    c.ipv6.ip4_port_restriction_bytes[2] = third;
    c.ipv6.ip4_port_restriction_value = value;
  });
}

int wanboard_get_ip4_port_restriction(int sel, uint8_t *second, uint8_t *third, uint16_t *value) {
  uint8_t bytes[3] = {};
  uint16_t v = 0;
  if (!read_selected(sel, false, [&](const conn_view &c) {
        memcpy(bytes, c.ipv6.ip4_port_restriction_bytes, sizeof bytes);
        v = c.ipv6.ip4_port_restriction_value;
        return true;
      }))
    return 0;
  if (second != nullptr) *second = bytes[1];
  if (third != nullptr) *third = bytes[2];
  if (value != nullptr) *value = v;
  return bytes[0];
}
