// The region's global fields: the connection roles, the primary sync group,
// the WAN manager and provider texts, the single values and the grouped
// PPPoE forwarding and IP bridge values; and the lookups that turn a name
// into a connection number or a connection into its sync group.
#include <string.h>
#include <strings.h>

#include "frame.h"
#include "wanboard.h"

namespace wb {
namespace {

// The global 32-bit fields, named once for the setter and the getter.
template <typename Part>
using i32_field = global_field<Part, bei32>;

// A descriptor is two member pointers, one to the part within the region and one to the field
// within that part. It holds no address, so it is a compile-time constant and yields a location
// only when of() is given a region inside a section.
constexpr i32_field<wanboard_header> voip_connection{&wanboard_region::header, &wanboard_header::voip_connection};
constexpr i32_field<wanboard_header> voip1_connection{&wanboard_region::header, &wanboard_header::voip1_connection};
constexpr i32_field<wanboard_header> voip2_connection{&wanboard_region::header, &wanboard_header::voip2_connection};
constexpr i32_field<wanboard_header> tr069_connection{&wanboard_region::header, &wanboard_header::tr069_connection};
constexpr i32_field<wanboard_header> tv_connection{&wanboard_region::header, &wanboard_header::tv_connection};
constexpr i32_field<wanboard_header> ntp_connection{&wanboard_region::header, &wanboard_header::ntp_connection};
constexpr i32_field<wanboard_header> ipseciface{&wanboard_region::header, &wanboard_header::ipseciface};
constexpr i32_field<wanboard_header> wireguardiface{&wanboard_region::header, &wanboard_header::wireguardiface};
constexpr i32_field<wanboard_header> ipv4iface{&wanboard_region::header, &wanboard_header::ipv4iface};
constexpr i32_field<wanboard_header> ipv6iface{&wanboard_region::header, &wanboard_header::ipv6iface};
constexpr i32_field<wanboard_header> primary_syncgroup{&wanboard_region::header, &wanboard_header::primary_syncgroup};
constexpr i32_field<wanboard_header> carrier_targetarch{&wanboard_region::header, &wanboard_header::carrier_targetarch};
constexpr i32_field<wanboard_header_ext> token{&wanboard_region::header_ext, &wanboard_header_ext::token};
constexpr i32_field<wanboard_header_ext> voip_backup_state{&wanboard_region::header_ext,
                                                           &wanboard_header_ext::voip_backup_state};
constexpr i32_field<wanboard_header_ext> pppoefw_active{&wanboard_region::header_ext,
                                                        &wanboard_header_ext::pppoefw_active};
constexpr i32_field<wanboard_tail> active_internet_connection{&wanboard_region::tail,
                                                              &wanboard_tail::active_internet_connection};
constexpr i32_field<wanboard_tail> hybrid_failure_backup{&wanboard_region::tail,
                                                         &wanboard_tail::hybrid_advanced_failure_backup_active};
constexpr i32_field<wanboard_tail> hybrid_enabled{&wanboard_region::tail, &wanboard_tail::hybrid_enabled};
constexpr i32_field<wanboard_tail> hybrid_fallback_mode{&wanboard_region::tail, &wanboard_tail::hybrid_fallback_mode};
// The flag sits in the tail while the role it belongs to sits in the header. set_iface only ever
// raises it, so setting the same connection again does not take back a change already recorded.
constexpr i32_field<wanboard_tail> ipv4iface_changed{&wanboard_region::tail, &wanboard_tail::ipv4iface_changed};
constexpr i32_field<wanboard_tail> ipv6iface_changed{&wanboard_region::tail, &wanboard_tail::ipv6iface_changed};

// Stores any value; setter result.
template <typename Part>
int set_value(i32_field<Part> field, int value) {
  // The first argument is the result when the section does not run, for instance in a process that
  // is not attached. The caller's value is stored as given, so a range check has to come before
  // this call.
  return write_region(0, [&](wanboard_region &r) { field.of(r) = value; });
}

// Stores a value that has passed its check (a bad one was reported and is
// stored nowhere: result 0).
template <typename Part, typename Kind>
int set_checked(i32_field<Part> field, checked<Kind> number) {
  // The check ran while the caller's argument was evaluated, so a bad number ends here without a
  // writer section and the field keeps its former value.
  if (!number) return 0;
  return set_value(field, number.value());
}

template <typename Part>
int get_value(i32_field<Part> field) {
  // The cast reads the field out as a plain int while the reader section is still held. The 0 for
  // a section that does not run looks the same as a stored 0, which is also a valid connection
  // number.
  return read_region(0, [&](const wanboard_region &r) { return static_cast<int>(field.of(r)); });
}

// An interface role that moves to another connection raises its changed
// flag; compare and store happen in one writer section so that neither
// another writer nor the flag's consumer can come in between.
int set_iface(i32_field<wanboard_header> field, i32_field<wanboard_tail> changed, conn_number c) {
  // A refused number leaves both the role and its changed flag as they were.
  if (!c) return 0;
  const int n = c.value();
  return write_region(0, [&](wanboard_region &r) {
    // The comparison must come before the store, or the two would be equal and the flag would stay
    // down. With the role at 2, setting 5 stores 5 and raises the flag; setting 5 once more leaves
    // the flag as it stands.
    if (field.of(r) != n) changed.of(r) = 1;
    field.of(r) = n;
  });
}

// The global text fields.
template <typename Part>
using text_field = global_field<Part, text<128>>;

constexpr text_field<wanboard_header> wandmanager_name{&wanboard_region::header, &wanboard_header::wandmanager_name};
constexpr text_field<wanboard_header> wandmanager_stateinfo{&wanboard_region::header,
                                                            &wanboard_header::wandmanager_stateinfo};
constexpr text_field<wanboard_header_ext> active_provider{&wanboard_region::header_ext,
                                                          &wanboard_header_ext::active_provider};

// The text is taken, cut to 127 characters, before the lock (NULL is the
// empty text); under it only the text and its terminator are written.
template <typename Part>
int set_text(text_field<Part> field, const char *s) {
  const text_arg<128> given(s);
  // Bytes behind the new terminator keep their old content: "wan" stored over "wan-backup" leaves
  // "wan", a NUL and then "backup". Code that reads the field must therefore stop at the first NUL
  // and not compare or hash the whole 128 bytes.
  return write_region(0, [&](wanboard_region &r) { given.store(field.of(r)); });
}

// Bounded text getter over a global text field: 0 or -1.
template <typename Part>
int get_text(text_field<Part> field, char *buf, unsigned size) {
  // The reader lambda fills a snapshot inside the section and returns true; the false given to
  // read_region stands for a section that did not run. That is how bounded_text_get learns whether
  // there is a text to hand out.
  const int copied = bounded_text_get<128>(buf, size, [&](text_snapshot<128> &copy) {
    return read_region(false, [&](const wanboard_region &r) {
      copy.take(field.of(r));
      return true;
    });
  });
  // A count of zero or more is folded into 0, so an empty text is a success and the caller does
  // not learn the length.
  return copied < 0 ? -1 : 0;
}

}  // namespace
}  // namespace wb

using namespace wb;

// ---- roles -----------------------------------------------------------------------

int wanboard_set_voip_connection(int conn) { return set_checked(voip_connection, valid_connection(conn)); }
int wanboard_get_voip_connection(void) { return get_value(voip_connection); }
int wanboard_set_voip1_connection(int conn) { return set_checked(voip1_connection, valid_connection(conn)); }
int wanboard_get_voip1_connection(void) { return get_value(voip1_connection); }
int wanboard_set_voip2_connection(int conn) { return set_checked(voip2_connection, valid_connection(conn)); }
int wanboard_get_voip2_connection(void) { return get_value(voip2_connection); }
int wanboard_set_tr069_connection(int conn) { return set_checked(tr069_connection, valid_connection(conn)); }
int wanboard_get_tr069_connection(void) { return get_value(tr069_connection); }
int wanboard_set_tv_connection(int conn) { return set_checked(tv_connection, valid_connection(conn)); }
int wanboard_get_tv_connection(void) { return get_value(tv_connection); }
int wanboard_set_ntp_connection(int conn) { return set_checked(ntp_connection, valid_connection(conn)); }
int wanboard_get_ntp_connection(void) { return get_value(ntp_connection); }
int wanboard_set_ipseciface(int conn) { return set_checked(ipseciface, valid_connection(conn)); }
int wanboard_get_ipseciface(void) { return get_value(ipseciface); }
int wanboard_set_wireguardiface(int conn) { return set_checked(wireguardiface, valid_connection(conn)); }
int wanboard_get_wireguardiface(void) { return get_value(wireguardiface); }
// The two interface roles go through set_iface instead of set_checked, because they have a changed
// flag that must move together with the number.
int wanboard_set_ipv4iface(int conn) { return set_iface(ipv4iface, ipv4iface_changed, valid_connection(conn)); }
int wanboard_get_ipv4iface(void) { return get_value(ipv4iface); }
int wanboard_set_ipv6iface(int conn) { return set_iface(ipv6iface, ipv6iface_changed, valid_connection(conn)); }
int wanboard_get_ipv6iface(void) { return get_value(ipv6iface); }
int wanboard_set_active_internet_connection(int conn) {
  return set_checked(active_internet_connection, valid_connection(conn));
}
int wanboard_get_active_internet_connection(void) { return get_value(active_internet_connection); }
// The field has the same type as the connection roles, and set_checked accepts any kind of checked
// number. Only the choice of valid_sync_group here keeps a connection number from being judged by
// the wrong range.
int wanboard_set_primary_syncgroup(int sg) { return set_checked(primary_syncgroup, valid_sync_group(sg)); }
int wanboard_get_primary_syncgroup(void) { return get_value(primary_syncgroup); }

// ---- single values -------------------------------------------------------------

int wanboard_set_carrier_targetarch(int value) { return set_value(carrier_targetarch, value); }
int wanboard_get_carrier_targetarch(void) { return get_value(carrier_targetarch); }
int wanboard_set_token(int value) { return set_value(token, value); }
int wanboard_get_token(void) { return get_value(token); }
int wanboard_set_voip_backup_state(int value) { return set_value(voip_backup_state, value); }
int wanboard_get_voip_backup_state(void) { return get_value(voip_backup_state); }
// This value and the four of wanboard_set_pppoefw_config are stored in separate writer sections. A
// process that fetches both with two calls can see one of them new and the other still old.
int wanboard_set_pppoefw_active(int value) { return set_value(pppoefw_active, value); }
int wanboard_get_pppoefw_active(void) { return get_value(pppoefw_active); }
int wanboard_set_hybrid_advanced_failure_backup_active(int value) { return set_value(hybrid_failure_backup, value); }
int wanboard_get_hybrid_advanced_failure_backup_active(void) { return get_value(hybrid_failure_backup); }
int wanboard_set_hybrid_enabled(int value) { return set_value(hybrid_enabled, value); }
int wanboard_get_hybrid_enabled(void) { return get_value(hybrid_enabled); }
int wanboard_set_hybrid_fallback_mode(int value) { return set_value(hybrid_fallback_mode, value); }
int wanboard_get_hybrid_fallback_mode(void) { return get_value(hybrid_fallback_mode); }

// ---- texts -----------------------------------------------------------------------

int wanboard_set_wandmanager_name(const char *s) {
  // The result of set_text is dropped, so the caller gets 0 whether or not the text was stored.
  // wanboard_set_active_provider passes that result on.
  set_text(wandmanager_name, s);
  return 0;
}
int wanboard_set_wandmanager_stateinfo(const char *s) {
  set_text(wandmanager_stateinfo, s);
  return 0;
}
int wanboard_set_active_provider(const char *s) { return set_text(active_provider, s); }
int wanboard_get_wandmanager_name(char *buf, unsigned int size) { return get_text(wandmanager_name, buf, size); }
int wanboard_get_wandmanager_stateinfo(char *buf, unsigned int size) {
  return get_text(wandmanager_stateinfo, buf, size);
}
int wanboard_get_active_provider(char *buf, unsigned int size) { return get_text(active_provider, buf, size); }

// ---- grouped values --------------------------------------------------------------

int wanboard_set_pppoefw_config(int32_t word1, int32_t word2, int16_t half1, int16_t half2) {
  // The four values change in one writer section and the getter copies the struct in one reader
  // section, so a reader does not see halves of two configurations.
  return write_region(0, [&](wanboard_region &r) {
    wanboard_pppoefw_config &c = r.header_ext.pppoefw_config;
    c.word1 = word1;
    c.word2 = word2;
    c.half1 = half1;
    c.half2 = half2;
  });
}

// With no result to return, a section that does not run shows only in the outputs being left
// untouched; callers should set them beforehand. A NULL pointer skips that value.
void wanboard_get_pppoefw_config(int32_t *word1, int32_t *word2, int16_t *half1, int16_t *half2) {
  wanboard_pppoefw_config c{};
  if (!read_region(false, [&](const wanboard_region &r) {
        c = r.header_ext.pppoefw_config;
        return true;
      }))
    return;
  // The outputs are written from the local copy after the section has ended, so a bad caller
  // pointer faults without the lock being held.
  if (word1 != nullptr) *word1 = c.word1;
  if (word2 != nullptr) *word2 = c.word2;
  if (half1 != nullptr) *half1 = c.half1;
  if (half2 != nullptr) *half2 = c.half2;
}

// A NULL name clears the name only; the three numbers are still stored.
int wanboard_set_ipbridge_config(const char *ifname, int32_t word, int16_t half1, int16_t half2) {
  // The name is taken (at most 15 characters) before the lock; the whole
  // field is replaced, zero padded (all zeros for NULL).
  const text_arg<sizeof(wanboard_ipbridge_config::ifname)> given(ifname);
  return write_region(0, [&](wanboard_region &r) {
    wanboard_ipbridge_config &c = r.header_ext.ipbridge_config;
    // Unlike set_text, this leaves nothing of a longer earlier name: "eth0" takes 4 bytes and the
    // remaining 12 become zero.
    given.store_padded(c.ifname);
    c.word = word;
    c.half1 = half1;
    c.half2 = half2;
  });
}

// As with the PPPoE forwarding getter, the outputs stay untouched when the section does not run,
// and NULL pointers are skipped.
void wanboard_get_ipbridge_config(char *ifname, unsigned int size, int32_t *word, int16_t *half1, int16_t *half2) {
  text_snapshot<16> name;
  wanboard_ipbridge_config c{};
  if (!read_region(false, [&](const wanboard_region &r) {
        c = r.header_ext.ipbridge_config;
        // The name is taken from the local copy and not from the region, so it belongs to the same
        // bytes as the numbers.
        name.take(c.ifname);
        return true;
      }))
    return;
  // The bound is the smaller of the caller's size and the snapshot's. A size of 8 turns
  // "wlan-guest" into "wlan-gu" and its NUL; a size of 0 writes nothing, not even a terminator.
  if (ifname != nullptr) strlcpy(ifname, name.chars, size < sizeof name.chars ? size : sizeof name.chars);
  if (word != nullptr) *word = c.word;
  if (half1 != nullptr) *half1 = c.half1;
  if (half2 != nullptr) *half2 = c.half2;
}

// ---- lookups ---------------------------------------------------------------------

int wanboard_get_connection(int sel) {
  // The selector is resolved inside the section because it is looked up against the header, which
  // holds roles that other processes can move.
  return read_region(0, [&](const wanboard_region &r) { return resolve_selector(r.header, sel); });
}

// The caller's name as far as a lookup compares it (a name field's 128
// bytes), copied before the lock: caller memory that faults faults here,
// outside the section.
struct looked_up_name {
  // strnlen stops after 128 bytes, so a longer or unterminated name is not read further. A name of
  // 200 characters gives length 128 and its NUL goes to chars[128], the last element.
  explicit looked_up_name(const char *name) : length(strnlen(name, sizeof(chars) - 1)) {
    memcpy(chars, name, length);
    chars[length] = '\0';
  }
  size_t length;
  // One byte more than a name field, so that an overlong name keeps 128 characters. Cut to 127, it
  // could wrongly equal a connection name that shares its first 127 characters.
  char chars[129];
};

// NULL names nobody (and is not compared under the lock).
int wanboard_get_connection_for_name(const char *name) {
  if (name == nullptr) return -9;
  const looked_up_name given(name);
  // The whole search is one reader section, so the names compared are from one moment. The lowest
  // number wins when two connections share a name, and -9 also stands for a section that does not
  // run.
  return read_region(-9, [&](const wanboard_region &r) {
    for (int n = 0; n < kConnections; ++n)
      if (r.conns[n].name.equals(given.chars, 128)) return n;
    return -9;
  });
}

// A name of 128 characters or more is no connection's: the names read are
// at most 127.
int wanboard_get_nr_by_name(const char *name) {
  if (name == nullptr) return -1;
  const looked_up_name given(name);
  char buf[128];
  // No section spans this loop, so a connection renamed meanwhile can be missed. strcasecmp
  // ignores letter case, so "Internet" finds "internet"; a connection whose name cannot be read is
  // passed over, and the lowest match wins.
  for (int n = 0; n < kConnections; ++n)
    if (wanboard_get_name(n, buf, sizeof buf) == 0 && strcasecmp(given.chars, buf) == 0) return n;
  return -1;
}

int wanboard_get_sg(int sel) {
  // The view gives the connection and the region within the same section, so the group name and
  // the table it is sought in belong together. The references taken from it are valid only inside
  // this lambda.
  return read_selected(sel, -1, [](const conn_view &c) {
    const text<128> &wanted = c.conn.sg_name;
    // Without this test, a connection that names no group would match the first sync group whose
    // own name is empty.
    if (wanted.length() == 0) return -1;
    for (int sg = 0; sg < kSyncGroups; ++sg) {
      const text<128> &have = c.region.syncgroups[sg].sync_group_name;
      // The comparison is case sensitive and bounded by the field, so a name lacking its NUL is
      // not read past the end. It also stops at a common NUL, which keeps stale bytes behind the
      // terminator from mattering.
      if (strncmp(have.chars, wanted.chars, sizeof have.chars) == 0) return sg;
    }
    return -1;
  });
}
