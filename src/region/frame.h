// The frame of every exported call: validate the number, take the region's
// lock once, resolve the selector, read or write the record, release the lock,
// and only then do the work that needs no lock (messages, copies out, calendar
// times).  Exported functions are built from these routines, so the lock
// discipline lives here and nowhere else.
//
// A call made while the process is not attached returns the function's bad
// result and touches no memory.
#ifndef WANBOARD_FRAME_H
#define WANBOARD_FRAME_H

#include <stdio.h>
#include <string.h>

#include <type_traits>

#include "layout.h"
#include "platform.h"

namespace wb {

extern struct crwmmap *region_handle;

// ---- numbers and selectors ---------------------------------------------------

inline bool is_connection(int n) { return static_cast<unsigned>(n) < static_cast<unsigned>(kConnections); }
inline bool is_sync_group(int n) { return static_cast<unsigned>(n) < static_cast<unsigned>(kSyncGroups); }

// The messages of a bad number, kept out of line so that the checks inline.
void report_bad_connection(const char *who, int n);
void report_bad_sync_group(int n);

// 1 when n, taken as unsigned, is a connection (sync-group) number; otherwise
// reports "wanboard: connection %d out of range" ("... sync_group ...") and 0.
inline int valid_connection(int n) {
  if (is_connection(n)) return 1;
  report_bad_connection(nullptr, n);
  return 0;
}
inline int valid_sync_group(int n) {
  if (is_sync_group(n)) return 1;
  report_bad_sync_group(n);
  return 0;
}

// How a function checks its number: the shared validators, or a check that
// names the function itself in the message ("<who>: connection %d out of range").
struct number_check {
  enum kind { connection, sync_group, silent_connection, silent_sync_group } what;
  const char *who;

  bool operator()(int n) const {
    switch (what) {
      case connection:
        if (is_connection(n)) return true;
        report_bad_connection(who, n);
        return false;
      case sync_group:
        return valid_sync_group(n) != 0;
      case silent_connection:
        return is_connection(n);
      case silent_sync_group:
        return is_sync_group(n);
    }
    return false;
  }
};

constexpr number_check connection_number{number_check::connection, nullptr};
constexpr number_check sync_group_number{number_check::sync_group, nullptr};
// Range test only, no message.
constexpr number_check quiet_connection_number{number_check::silent_connection, nullptr};
constexpr number_check quiet_sync_group_number{number_check::silent_sync_group, nullptr};
constexpr number_check connection_named(const char *who) { return {number_check::connection, who}; }

// The connection a selector names: itself when 0 or above, the role field for
// -1 to -10, connection 0 below that.  Reads the header: call it under a lock.
int resolve_role(const wanboard_header &header, int sel);
inline int resolve_selector(const wanboard_header &header, int sel) {
  return sel >= 0 ? sel : resolve_role(header, sel);
}

// ---- lock sections ---------------------------------------------------------------

enum class access { read, write };

inline bool attached() { return region_handle != nullptr; }

// Runs f(region) inside one lock section.  The result is f's result, or, when
// f returns nothing, the value the unlock returned.
template <access A, typename F>
auto in_section(F &&f) {
  using result = decltype(f(std::declval<wanboard_region &>()));
  void *base = A == access::write ? crwmmap_writerlock(region_handle) : crwmmap_readerlock(region_handle);
  wanboard_region &region = *static_cast<wanboard_region *>(base);
  auto unlock = [] {
    return A == access::write ? crwmmap_writerunlock(region_handle) : crwmmap_readerunlock(region_handle);
  };
  if constexpr (std::is_void<result>::value) {
    f(region);
    return unlock();
  } else {
    result value = f(region);
    unlock();
    return value;
  }
}

template <typename R, typename F>
R read_region(R bad, F &&f) {
  if (!attached()) return bad;
  return static_cast<R>(in_section<access::read>(f));
}

template <typename R, typename F>
R write_region(R bad, F &&f) {
  if (!attached()) return bad;
  return static_cast<R>(in_section<access::write>(f));
}

// ---- per-connection records ------------------------------------------------------

struct conn_ref {
  wanboard_region &region;
  int n;
  wanboard_conn &conn;
  wanboard_ipv6conn &ipv6;
  wanboard_conn_statistic &statistic;

  conn_ref(wanboard_region &r, int number)
      : region(r), n(number), conn(r.conns[number]), ipv6(r.ipv6conns[number]),
        statistic(r.conn_statistics[number]) {}
};

// Setter frame: the number is checked before any lock; a bad one gives bad.
template <access A = access::write, typename R, typename F>
R change_conn(int n, R bad, F &&f, number_check check = connection_number) {
  if (!check(n) || !attached()) return bad;
  return static_cast<R>(in_section<A>([&](wanboard_region &r) { return f(conn_ref(r, n)); }));
}

template <typename R, typename F>
R write_conn(int n, R bad, F &&f, number_check check = connection_number) {
  return change_conn<access::write>(n, bad, f, check);
}

// Getter frame: a selector of 0 or above is checked before the lock, a
// negative one is resolved under it.  A role field holding no connection
// number releases the lock and is then reported like a bad number.  The
// result is f's, or the unlock's value when f returns nothing.
template <access A = access::read, typename R, typename F>
R read_conn(int sel, R bad, F &&f, number_check check = connection_number) {
  if (sel >= 0 && !check(sel)) return bad;
  if (!attached()) return bad;
  bool resolved = true;
  int c = 0;
  auto resolve = [&](wanboard_region &r) {
    c = resolve_selector(r.header, sel);
    resolved = is_connection(c);
    return resolved;
  };
  R value;
  if constexpr (std::is_void<decltype(f(std::declval<const conn_ref &>()))>::value) {
    value = static_cast<R>(in_section<A>([&](wanboard_region &r) {
      if (resolve(r)) f(conn_ref(r, c));
    }));
  } else {
    value = static_cast<R>(in_section<A>([&](wanboard_region &r) -> R {
      return resolve(r) ? static_cast<R>(f(conn_ref(r, c))) : bad;
    }));
  }
  if (resolved) return value;
  check(c);
  return bad;
}

// ---- sync groups -------------------------------------------------------------------

struct sg_ref {
  wanboard_region &region;
  int n;
  wanboard_syncgroup &sg;
  wanboard_traffic &traffic;

  sg_ref(wanboard_region &r, int number) : region(r), n(number), sg(r.syncgroups[number]), traffic(r.traffic[number]) {}
};

template <access A, typename R, typename F>
R with_sg(int n, R bad, F &&f, number_check check) {
  if (!check(n) || !attached()) return bad;
  return static_cast<R>(in_section<A>([&](wanboard_region &r) { return f(sg_ref(r, n)); }));
}

template <typename R, typename F>
R write_sg(int n, R bad, F &&f, number_check check = sync_group_number) {
  return with_sg<access::write>(n, bad, f, check);
}

template <typename R, typename F>
R read_sg(int n, R bad, F &&f, number_check check = sync_group_number) {
  return with_sg<access::read>(n, bad, f, check);
}

// ---- copies ------------------------------------------------------------------------

inline void mac_copy(uint8_t *dst, const uint8_t *src) { memcpy(dst, src, 6); }
inline void mac_clear(uint8_t *dst) { memset(dst, 0, 6); }
inline void addr6_copy(uint8_t *dst, const uint8_t *src) { memcpy(dst, src, 16); }
inline void addr6_clear(uint8_t *dst) { memset(dst, 0, 16); }
// What the address setters store: the given bytes, or zeros for NULL.
inline void mac_store(uint8_t *dst, const uint8_t *src) { src != nullptr ? mac_copy(dst, src) : mac_clear(dst); }
inline void addr6_store(uint8_t *dst, const uint8_t *src) { src != nullptr ? addr6_copy(dst, src) : addr6_clear(dst); }

// A text field copied out of the region under the lock, always terminated,
// so that the copy into the caller's buffer happens after the release.
template <size_t N>
struct text_snapshot {
  char chars[N];

  void take(const text<N> &field) { field.copy_to(chars, N); }
};

// Size rule of the bounded text getters: a size above the field's is lowered
// to it; below 2 there is nothing useful to copy (0 means refuse).
template <size_t N>
constexpr size_t bounded_text_size(unsigned size) {
  return size < 2 ? 0 : (size > N ? N : size);
}

// The formatted text getters: text put into buf with "%s" bounded by the
// caller's size.  A NULL buf or a size of 0 or below writes nothing (a
// negative int size would otherwise be an unbounded one).  Returns the
// text's length.
inline int format_text(char *buf, long long size, const char *text) {
  return snprintf(buf, buf != nullptr && size > 0 ? static_cast<size_t>(size) : 0, "%s", text);
}

// The bounded text getters: the size is lowered to the field's and below 2 is
// refused before anything else; read(snapshot) takes the text in its one lock
// section and says whether it found the record; the copy into buf comes after
// the release.  Returns the number of characters copied, or -1.
template <size_t N, typename Read>
int bounded_text_get(char *buf, unsigned size, Read &&read) {
  const size_t bound = bounded_text_size<N>(size);
  if (bound == 0) return -1;
  text_snapshot<N> copy;
  if (!read(copy)) return -1;
  const size_t length = strlcpy(buf, copy.chars, bound);
  return static_cast<int>(length < bound ? length : bound - 1);
}

}  // namespace wb

#endif
