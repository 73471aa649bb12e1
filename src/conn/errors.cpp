// What the writer reports about a connection besides its status: the last
// IPv4 and IPv6 error, the PPPoE access concentrator's name, the redial
// values and the next planned disconnection.  Stored as given, handed out
// again; nothing here interprets the values.
#include "frame.h"
#include "wanboard.h"

namespace wb {
namespace {

constexpr size_t kTextSize = 128;
using conn_text = text<kTextSize> wanboard_conn::*;
using ipv6_text = text<kTextSize> wanboard_ipv6conn::*;

// The stamp is read before the lock; values and stamp go in together.
template <typename Error, typename Stamp>
int set_error(int conn, Error error, Stamp stamp, int32_t code, int16_t detail, int32_t extra) {
  const uint32_t now = get_uptime();
  return write_conn(conn, 0, [&](const conn_ref &c) {
    wanboard_errorstatus &e = c.field(error);
    c.field(stamp) = now;
    e.code = code;
    e.detail = detail;
    e.extra = extra;
  });
}

// The text is taken (cut to 127 characters) before the number is looked at,
// so the writer lock covers one copy of at most the field's size.  The whole
// field is replaced (zero-padded): the bytes behind the terminator never
// carry leftovers.
template <typename Field>
int set_text(int conn, const char *src, Field field) {
  const text_arg<kTextSize> t(src);
  return write_conn(conn, 0, [&](const conn_ref &c) { t.store_padded(c.field(field)); });
}

// The fixed 128-byte text getter: the field is copied out under the lock
// (an unterminated field is cut at 127), the caller's buffer is filled after
// the release, cut to its size.  A bad selector leaves the empty text.
template <typename Field>
int get_text(int sel, char *buf, unsigned int size, Field field) {
  text_snapshot<kTextSize> local{};
  read_selected(sel, false, [&](const conn_view &c) {
    local.take(c.field(field));
    return true;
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

constexpr conn_text ipv4_errorstring = &wanboard_conn::errorstring;
constexpr ipv6_text ipv6_errorstring = &wanboard_ipv6conn::ipv6_errorstring;
constexpr conn_text acname = &wanboard_conn::acname;

struct error_values {
  int32_t code;
  int16_t detail;
  int32_t extra;
};

// All three outputs are required; a bad selector gives zeros.
template <typename Error>
void get_error(int sel, Error error, int32_t *code, int16_t *detail, int32_t *extra) {
  error_values v{};
  read_selected(sel, false, [&](const conn_view &c) {
    const wanboard_errorstatus &e = c.field(error);
    v = {e.code, e.detail, e.extra};
    return true;
  });
  *code = v.code;
  *detail = v.detail;
  *extra = v.extra;
}

}  // namespace
}  // namespace wb

using namespace wb;

int wanboard_set_ipv4_errorstatus(int conn, int32_t code, int16_t detail, int32_t extra) {
  return set_error(conn, &wanboard_conn::errorstatus, &wanboard_conn::error_uptime, code, detail, extra);
}
int wanboard_set_ipv6_errorstatus(int conn, int32_t code, int16_t detail, int32_t extra) {
  return set_error(conn, &wanboard_ipv6conn::ipv6_errorstatus, &wanboard_ipv6conn::ipv6_error_uptime, code, detail,
                   extra);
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
  const conn_number n = valid_connection(conn);
  if (!n) return 0;
  const uint32_t now = get_uptime();
  return write_conn(n, 0, [&](const conn_ref &c) {
    c.conn.redialinfo[0] = first;
    c.conn.redialinfo[1] = second;
    c.conn.redial_report_uptime = now;
  });
}

int wanboard_set_next_disconnect_time(int conn, int32_t time) {
  return write_conn(conn, 0, [&](const conn_ref &c) { c.conn.next_disconnect_time = time; });
}

void wanboard_get_errorstatus(int sel, int32_t *code, int16_t *detail, int32_t *extra) {
  get_error(sel, &wanboard_conn::errorstatus, code, detail, extra);
}
void wanboard_get_ipv6_errorstatus(int sel, int32_t *code, int16_t *detail, int32_t *extra) {
  get_error(sel, &wanboard_ipv6conn::ipv6_errorstatus, code, detail, extra);
}

// Returned as int, as the interface has always had it; the sum is formed in
// 32 unsigned bits, so a calendar time past 2038 comes back with its bits.
int wanboard_get_errortime(int sel) {
  const uint32_t stamp = read_selected(sel, 0u, [](const conn_view &c) { return c.conn.error_uptime.get(); });
  return static_cast<int>(stamp + present_time_at_start());
}

int wanboard_get_errorstring(int sel, char *buf, unsigned int size) {
  return get_text(sel, buf, size, ipv4_errorstring);
}
int wanboard_get_ipv6_errorstring(int sel, char *buf, unsigned int size) {
  return get_text(sel, buf, size, ipv6_errorstring);
}
int wanboard_get_acname(int sel, char *buf, unsigned int size) { return get_text(sel, buf, size, acname); }

int wanboard_get_redialinfo(int sel, int32_t *first, int32_t *second) {
  int32_t values[2] = {0, 0};
  if (!read_selected(sel, false, [&](const conn_view &c) {
        values[0] = c.conn.redialinfo[0];
        values[1] = c.conn.redialinfo[1];
        return true;
      }))
    return -1;
  if (first != nullptr) *first = values[0];
  if (second != nullptr) *second = values[1];
  return 0;
}

uint32_t wanboard_get_redial_report_uptime(int sel) {
  return read_selected(sel, 0u, [](const conn_view &c) { return c.conn.redial_report_uptime.get(); });
}

int wanboard_get_next_disconnect_time(int sel) {
  return read_selected(sel, 0, [](const conn_view &c) { return static_cast<int>(c.conn.next_disconnect_time); });
}
