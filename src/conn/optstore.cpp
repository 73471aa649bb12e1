// The DHCP and DHCPv6 option stores of a connection: options are appended
// in the order of arrival as code, length and raw payload, read back by
// position, and cleared only as a whole.
//
// `used`, `count` and `offsets` are read from shared memory that any
// attached process can write, so every one of them is range-checked before
// it locates a byte: a corrupt store refuses appends and gets, it never
// leads a call outside its 2048 data bytes or its 128 offset slots.
#include <string.h>

#include "frame.h"
#include "wanboard.h"

namespace wb {
namespace {

using store_member = wanboard_optstore wanboard_conn::*;

// The head of an entry in the data bytes: code and payload length.
struct entry_head {
  be16 code;
  be16 length;
};
static_assert(sizeof(entry_head) == 4 && alignof(entry_head) == 1, "entry head");

constexpr unsigned kEntryHeader = sizeof(entry_head);
// Largest payload the getters hand out: the caller's record holds that much.
constexpr unsigned kPayloadLimit = sizeof(wanboard_dhcpoption::data);

// Appends one entry (code, length, payload, a zero pad byte after an odd
// payload); 0, or -1 with the store unchanged when it has too few bytes or
// entries left, or when its counters are corrupt.
int optstore_append(wanboard_optstore &s, int code, unsigned length, const uint8_t *payload) {
  const unsigned used = s.used;
  const unsigned count = s.count;
  if (used > static_cast<unsigned>(kOptstoreBytes)) return -1;
  // 64-bit so that no length wraps around into a size that seems to fit.
  const uint64_t size = uint64_t{length} + (length & 1u) + kEntryHeader;
  if (size > kOptstoreBytes - used) return -1;
  if (count >= static_cast<unsigned>(kOptstoreEntries)) return -1;

  s.offsets[count] = static_cast<uint16_t>(used);
  s.count = static_cast<uint16_t>(count + 1);
  uint8_t *entry = s.data + used;
  entry_head head;
  head.code = static_cast<uint16_t>(code);
  head.length = static_cast<uint16_t>(length);
  memcpy(entry, &head, sizeof head);
  if (length > 0) memcpy(entry + kEntryHeader, payload, length);
  if (length & 1u) entry[kEntryHeader + length] = 0;
  s.used = static_cast<uint16_t>(used + size);
  return 0;
}

// What a get found under the lock; the caller's record is written after the release.
struct found_option {
  enum { none, header_only, whole } what;
  wanboard_dhcpoption option;
};

// Copies entry index of the store, provided the entry lies wholly inside
// the bytes in use.
void optstore_find(const wanboard_optstore &s, unsigned index, found_option &found) {
  found.what = found_option::none;
  const unsigned count = s.count;
  if (index >= count || index >= static_cast<unsigned>(kOptstoreEntries)) return;
  const unsigned used = s.used;
  const unsigned limit = used < static_cast<unsigned>(kOptstoreBytes) ? used : kOptstoreBytes;
  const unsigned offset = s.offsets[index];
  if (offset > limit || limit - offset < kEntryHeader) return;
  const uint8_t *entry = s.data + offset;
  entry_head head;
  memcpy(&head, entry, sizeof head);
  const unsigned length = head.length;
  if (length > limit - offset - kEntryHeader) return;
  found.option.code = head.code;
  found.option.len = static_cast<uint16_t>(length);
  if (length > kPayloadLimit) {
    found.what = found_option::header_only;
    return;
  }
  memcpy(found.option.data, entry + kEntryHeader, length);
  found.what = found_option::whole;
}

// The number is checked (and a bad one reported) before the payload, so a
// bad connection is reported whatever else is wrong with the call.  The
// payload is taken before the lock when it could fit in a store at all; a
// longer one is refused under the lock as a full store would refuse it.
int add_option(store_member store, conn_number conn, int code, unsigned length, const uint8_t *payload) {
  if (!conn) return -1;
  if (payload == nullptr && length > 0) return -1;
  const payload_arg<kOptstoreBytes - kEntryHeader> bytes(payload, length);
  return write_conn(conn, -1, [&](const conn_ref &c) {
    return bytes.taken() ? optstore_append(c.field(store), code, length, bytes.bytes()) : -1;
  });
}

int clear_options(store_member store, conn_number conn) {
  return write_conn(conn, -1, [&](const conn_ref &c) { memset(&c.field(store), 0, sizeof(wanboard_optstore)); });
}

int get_option(store_member store, conn_number conn, unsigned index, wanboard_dhcpoption *out) {
  if (!conn) return -1;
  if (out == nullptr) return -1;
  found_option found;
  found.what = found_option::none;
  read_conn(conn, false, [&](const conn_view &c) {
    optstore_find(c.field(store), index, found);
    return true;
  });
  if (found.what == found_option::none) return -1;
  out->code = found.option.code;
  out->len = found.option.len;
  if (found.what == found_option::header_only) return -1;
  memcpy(out->data, found.option.data, found.option.len);
  return 0;
}

}  // namespace
}  // namespace wb

using namespace wb;

int wanboard_add_dhcpoption(int conn, int code, unsigned int length, const uint8_t *payload) {
  return add_option(&wanboard_conn::dhcpoptions, connection_named("wanboard_add_dhcpoption", conn), code, length,
                    payload);
}

int wanboard_add_dhcpv6option(int conn, int code, unsigned int length, const uint8_t *payload) {
  return add_option(&wanboard_conn::dhcpv6options, connection_named("wanboard_add_dhcpv6option", conn), code, length,
                    payload);
}

int wanboard_clear_dhcpoptions(int conn) {
  return clear_options(&wanboard_conn::dhcpoptions, connection_named("wanboard_clear_dhcpoptions", conn));
}

int wanboard_clear_dhcpv6options(int conn) {
  return clear_options(&wanboard_conn::dhcpv6options, connection_named("wanboard_clear_dhcpv6options", conn));
}

int wanboard_get_dhcpoption(int conn, unsigned int index, wanboard_dhcpoption *out) {
  return get_option(&wanboard_conn::dhcpoptions, connection_named("wanboard_get_dhcpoption", conn), index, out);
}

int wanboard_get_dhcpv6option(int conn, unsigned int index, wanboard_dhcpoption *out) {
  return get_option(&wanboard_conn::dhcpv6options, connection_named("wanboard_get_dhcpv6option", conn), index, out);
}
