// What the writer reports about a connection besides its status: the last
// IPv4 and IPv6 error, the PPPoE access concentrator's name, the redial
// values and the next planned disconnection.  Stored as given, handed out
// again; nothing here interprets the values.
#include "frame.h"
#include "wanboard.h"

namespace wb {
namespace {

constexpr size_t kTextSize = 128;
using text_field = text<kTextSize>;

// The stamp is read before the lock; values and stamp go in together.
int set_error(int conn, int32_t code, int16_t detail, int32_t extra, bool ipv6) {
  const uint32_t now = get_uptime();
  return write_conn(conn, 0, [&](const conn_ref &c) {
    wanboard_errorstatus &e = ipv6 ? c.ipv6.ipv6_errorstatus : c.conn.errorstatus;
    (ipv6 ? c.ipv6.ipv6_error_uptime : c.conn.error_uptime) = now;
    e.code = code;
    e.detail = detail;
    e.extra = extra;
  });
}

// The text is cut into a local buffer before the number is looked at, so
// the writer lock covers one fixed-size copy.  The buffer starts zeroed:
// the bytes behind the terminator never carry leftovers into the region.
template <typename Field>
int set_text(int conn, const char *src, Field field) {
  char local[kTextSize] = {};
  if (src != nullptr) strlcpy(local, src, sizeof local);
  return write_conn(conn, 0, [&](const conn_ref &c) { memcpy(field(c).chars, local, sizeof local); });
}

// The fixed 128-byte text getter: the field is copied out under the lock
// (an unterminated field is cut at 127), the caller's buffer is filled after
// the release, cut to its size.  A bad selector leaves the empty text.
template <typename Field>
int get_text(int sel, char *buf, unsigned int size, Field field) {
  text_snapshot<kTextSize> local{};
  read_conn(sel, 0, [&](const conn_ref &c) {
    local.take(field(c));
    return 0;
  });
  if (size == 0) return 0;  // no room even for the terminator
  const size_t n = size < kTextSize ? size : kTextSize;
  size_t len = 0;
  while (len + 1 < n && local.chars[len] != '\0') {
    buf[len] = local.chars[len];
    ++len;
  }
  buf[len] = '\0';
  return static_cast<int>(len);
}

text_field &ipv4_errorstring(const conn_ref &c) { return c.conn.errorstring; }
text_field &ipv6_errorstring(const conn_ref &c) { return c.ipv6.ipv6_errorstring; }
text_field &acname(const conn_ref &c) { return c.conn.acname; }

struct error_values {
  int32_t code;
  int16_t detail;
  int32_t extra;
};

// All three outputs are required; a bad selector gives zeros.
void get_error(int sel, int32_t *code, int16_t *detail, int32_t *extra, bool ipv6) {
  const error_values v = read_conn(sel, error_values{}, [&](const conn_ref &c) {
    const wanboard_errorstatus &e = ipv6 ? c.ipv6.ipv6_errorstatus : c.conn.errorstatus;
    return error_values{e.code, e.detail, e.extra};
  });
  *code = v.code;
  *detail = v.detail;
  *extra = v.extra;
}

}  // namespace
}  // namespace wb

using namespace wb;

int wanboard_set_ipv4_errorstatus(int conn, int32_t code, int16_t detail, int32_t extra) {
  return set_error(conn, code, detail, extra, false);
}
int wanboard_set_ipv6_errorstatus(int conn, int32_t code, int16_t detail, int32_t extra) {
  return set_error(conn, code, detail, extra, true);
}
int wanboard_set_errorstatus(int conn, int32_t code, int16_t detail, int32_t extra) {
  wanboard_set_ipv4_errorstatus(conn, code, detail, extra);
  return wanboard_set_ipv6_errorstatus(conn, code, detail, extra);
}

int wanboard_set_ipv4_errorstring(int conn, const char *text) { return set_text(conn, text, ipv4_errorstring); }
int wanboard_set_ipv6_errorstring(int conn, const char *text) { return set_text(conn, text, ipv6_errorstring); }
int wanboard_set_errorstring(int conn, const char *text) {
  wanboard_set_ipv4_errorstring(conn, text);
  return wanboard_set_ipv6_errorstring(conn, text);
}
int wanboard_set_acname(int conn, const char *text) { return set_text(conn, text, acname); }

// The stamp is read after the number passed and before the lock.
int wanboard_set_redialinfo(int conn, int32_t first, int32_t second) {
  if (!valid_connection(conn)) return 0;
  const uint32_t now = get_uptime();
  return write_conn(
      conn, 0,
      [&](const conn_ref &c) {
        c.conn.redialinfo[0] = first;
        c.conn.redialinfo[1] = second;
        c.conn.redial_report_uptime = now;
      },
      quiet_connection_number);
}

int wanboard_set_next_disconnect_time(int conn, int32_t time) {
  return write_conn(conn, 0, [&](const conn_ref &c) { c.conn.next_disconnect_time = time; });
}

void wanboard_get_errorstatus(int sel, int32_t *code, int16_t *detail, int32_t *extra) {
  get_error(sel, code, detail, extra, false);
}
void wanboard_get_ipv6_errorstatus(int sel, int32_t *code, int16_t *detail, int32_t *extra) {
  get_error(sel, code, detail, extra, true);
}

// Returned as int, as the interface has always had it; the sum is formed in
// 32 unsigned bits, so a calendar time past 2038 comes back with its bits.
int wanboard_get_errortime(int sel) {
  const uint32_t stamp = read_conn(sel, 0u, [](const conn_ref &c) { return c.conn.error_uptime.get(); });
  return static_cast<int>(stamp + get_time_at_start());
}

int wanboard_get_errorstring(int sel, char *buf, unsigned int size) {
  return get_text(sel, buf, size, ipv4_errorstring);
}
int wanboard_get_ipv6_errorstring(int sel, char *buf, unsigned int size) {
  return get_text(sel, buf, size, ipv6_errorstring);
}
int wanboard_get_acname(int sel, char *buf, unsigned int size) { return get_text(sel, buf, size, acname); }

int wanboard_get_redialinfo(int sel, int32_t *first, int32_t *second) {
  struct seen {
    bool found;
    int32_t first, second;
  };
  const seen s = read_conn(sel, seen{}, [](const conn_ref &c) {
    return seen{true, c.conn.redialinfo[0], c.conn.redialinfo[1]};
  });
  if (!s.found) return -1;
  if (first != nullptr) *first = s.first;
  if (second != nullptr) *second = s.second;
  return 0;
}

uint32_t wanboard_get_redial_report_uptime(int sel) {
  return read_conn(sel, 0u, [](const conn_ref &c) { return c.conn.redial_report_uptime.get(); });
}

int wanboard_get_next_disconnect_time(int sel) {
  return read_conn(sel, 0, [](const conn_ref &c) { return static_cast<int>(c.conn.next_disconnect_time); });
}
