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

// WB_INLINE: the frame's templates and the helpers over them that name a
// field by member pointer.  In a speed build they are inlined into every
// caller, so that each exported call is its checks, its lock calls and its
// record code at constant offsets, with no call between.  In a size build
// (-Os) the compiler decides.
//
// WB_FRAME_CORE: the part of the frame that is the same in every call (the
// lock taken for a kind of addressing, the selector resolved, the lock
// released).  Inlined like the rest in a speed build; in a size build one
// out-of-line copy of each, which every exported function calls, leaving it
// only its own field access.  noipa keeps the compiler from making a clone
// of them in every file that calls them (noinline where it is not known).
#if defined(__OPTIMIZE_SIZE__)
#define WB_INLINE inline
#if __has_attribute(noipa)
#define WB_FRAME_CORE inline __attribute__((noipa))
#else
#define WB_FRAME_CORE inline __attribute__((noinline))
#endif
#else
#define WB_INLINE inline __attribute__((always_inline))
#define WB_FRAME_CORE WB_INLINE
#endif

namespace wb {

extern struct crwmmap *region_handle;

// The calling thread's snapshot (wanboard_snapshot_take): a copy of the
// region that every reader section reads instead of the region, without a
// lock, until it is released; null when there is none.  Initial-exec TLS:
// one load beside the handle's, no call, in every getter.
#if defined(__GNUC__)
#define WB_TLS __thread __attribute__((tls_model("initial-exec")))
#else
#define WB_TLS thread_local
#endif
extern WB_TLS const wanboard_region *thread_snapshot;
inline const wanboard_region *snapshot_view() { return thread_snapshot; }

// The present as the getters count from it (remaining lifetimes, calendar
// times made from stamps): with a snapshot set, the moment it was taken, so
// that every time read from one snapshot belongs to the same instant and
// the clock is read once per snapshot; otherwise the platform's clock now.
// Setters stamp with the clock itself.  Never called under a lock.
uint32_t present_clock(bool time_at_start);
inline uint32_t present_uptime() { return present_clock(false); }
inline uint32_t present_time_at_start() { return present_clock(true); }

// ---- numbers and selectors ---------------------------------------------------

inline bool is_connection(int n) { return static_cast<unsigned>(n) < static_cast<unsigned>(kConnections); }
inline bool is_sync_group(int n) { return static_cast<unsigned>(n) < static_cast<unsigned>(kSyncGroups); }

// The messages of a bad number, kept out of line so that the checks inline.
// Without a name: "wanboard: connection %d out of range"; with one,
// "<who>: connection %d out of range".
void report_bad_connection(const char *who, int n);
void report_bad_sync_group(int n);

// A number that has been through its check.  Only the checks below make
// one (a plain int converts through the shared check of its kind), and the
// frame routines take it without checking again; it tests false when the
// number was bad (and, unless the check is a quiet one, reported).
struct connection_kind;
struct sync_group_kind;
struct selector_kind;

template <typename Kind>
class checked {
 public:
  // The shared check of the kind, defined with the checks below.
  checked(int n);
  explicit operator bool() const { return ok_; }
  int value() const { return n_; }

 private:
  constexpr checked(int n, bool ok) : n_(n), ok_(ok) {}
  int n_;
  bool ok_;

  friend checked<connection_kind> valid_connection(int n);
  friend checked<connection_kind> connection_named(const char *who, int n);
  friend checked<sync_group_kind> valid_sync_group(int n);
  friend checked<sync_group_kind> quiet_sync_group(int n);
  friend checked<selector_kind> valid_selector(int sel);
};

// A connection number 0 to 8.
using conn_number = checked<connection_kind>;
// A sync-group number 0 to 15.
using sg_number = checked<sync_group_kind>;
// A selector: a connection number, or a negative value that names a role
// and is resolved under the lock.
using selector = checked<selector_kind>;

// The shared checks, with the messages above.
inline conn_number valid_connection(int n) {
  if (is_connection(n)) return {n, true};
  report_bad_connection(nullptr, n);
  return {n, false};
}
// The check of a function that names itself in its message.
inline conn_number connection_named(const char *who, int n) {
  if (is_connection(n)) return {n, true};
  report_bad_connection(who, n);
  return {n, false};
}
inline sg_number valid_sync_group(int n) {
  if (is_sync_group(n)) return {n, true};
  report_bad_sync_group(n);
  return {n, false};
}
// The range test alone, for the one getter that reports nothing.
inline sg_number quiet_sync_group(int n) { return {n, is_sync_group(n)}; }
// Negative selectors pass; 0 and above are checked like connection numbers.
inline selector valid_selector(int sel) {
  if (sel < 0 || is_connection(sel)) return {sel, true};
  report_bad_connection(nullptr, sel);
  return {sel, false};
}

template <>
inline checked<connection_kind>::checked(int n) : checked(valid_connection(n)) {}
template <>
inline checked<sync_group_kind>::checked(int n) : checked(valid_sync_group(n)) {}
template <>
inline checked<selector_kind>::checked(int sel) : checked(valid_selector(sel)) {}

// The connection a selector names: itself when 0 or above, the role field for
// -1 to -10, connection 0 below that.  Reads the header: call it under a lock.
int resolve_role(const wanboard_header &header, int sel);
inline int resolve_selector(const wanboard_header &header, int sel) {
  return sel >= 0 ? sel : resolve_role(header, sel);
}

// ---- records as a section sees them ---------------------------------------------

// A reader section sees the region and its records read-only, so a store
// under the reader lock does not compile; a writer section sees them
// writable.
enum class access { read, write };

template <access A, typename T>
using record = typename std::conditional<A == access::write, T, const T>::type;

// The records of connection n: its connection record, its IPv6 record and
// its statistics block.  field(m) is the field a member pointer names in
// the connection record or in the IPv6 record.
template <access A>
struct conn_records {
  record<A, wanboard_region> &region;
  int n;
  record<A, wanboard_conn> &conn;
  record<A, wanboard_ipv6conn> &ipv6;
  record<A, wanboard_conn_statistic> &statistic;

  conn_records(record<A, wanboard_region> &r, int number)
      : region(r), n(number), conn(r.conns[number]), ipv6(r.ipv6conns[number]), statistic(r.conn_statistics[number]) {}

  template <typename T>
  record<A, T> &field(T wanboard_conn::*m) const {
    return conn.*m;
  }
  template <typename T>
  record<A, T> &field(T wanboard_ipv6conn::*m) const {
    return ipv6.*m;
  }
};

using conn_view = conn_records<access::read>;
using conn_ref = conn_records<access::write>;

// The records of sync group n: its sync-group record and its rate histories.
template <access A>
struct sg_records {
  record<A, wanboard_region> &region;
  int n;
  record<A, wanboard_syncgroup> &sg;
  record<A, wanboard_traffic> &traffic;

  sg_records(record<A, wanboard_region> &r, int number)
      : region(r), n(number), sg(r.syncgroups[number]), traffic(r.traffic[number]) {}

  template <typename T>
  record<A, T> &field(T wanboard_syncgroup::*m) const {
    return sg.*m;
  }
};

using sg_view = sg_records<access::read>;
using sg_ref = sg_records<access::write>;

template <typename Member>
constexpr bool read_only = std::is_const<typename std::remove_reference<Member>::type>::value;
static_assert(read_only<decltype(std::declval<conn_view>().region)> &&
                  read_only<decltype(std::declval<conn_view>().conn)> &&
                  read_only<decltype(std::declval<conn_view>().ipv6)> &&
                  read_only<decltype(std::declval<conn_view>().statistic)>,
              "a reader section sees a connection read-only");
static_assert(read_only<decltype(std::declval<sg_view>().region)> && read_only<decltype(std::declval<sg_view>().sg)> &&
                  read_only<decltype(std::declval<sg_view>().traffic)>,
              "a reader section sees a sync group read-only");
static_assert(!read_only<decltype(std::declval<conn_ref>().conn)> && !read_only<decltype(std::declval<sg_ref>().sg)>,
              "a writer section sees its records writable");

// A global field: a part of the region (header, second header block, tail)
// and a field in it, both by member pointer.
template <typename Part, typename T>
struct global_field {
  Part wanboard_region::*part;
  T Part::*member;

  template <typename Region>
  auto &of(Region &r) const {
    return (r.*part).*member;
  }
};

// ---- lock sections ---------------------------------------------------------------

inline bool attached() { return __builtin_expect(region_handle != nullptr, 1); }

namespace detail {

template <access A>
using region_ptr = record<A, wanboard_region> *;

// Takes the lock of kind A and returns the region; null, with no lock
// taken, when the process is not attached.  A reader section of a thread
// that has a snapshot set gets the snapshot and takes no lock; a writer
// section always gets the region itself.
template <access A>
WB_FRAME_CORE region_ptr<A> lock_region() {
  if (!attached()) return nullptr;
  if constexpr (A == access::read) {
    if (const wanboard_region *s = snapshot_view()) return s;
    return static_cast<region_ptr<A>>(crwmmap_readerlock(region_handle));
  } else {
    return static_cast<region_ptr<A>>(crwmmap_writerlock(region_handle));
  }
}

// Releases the lock of kind A; the unlock's value (0 for a reader section
// on the thread's snapshot, which holds no lock).
template <access A>
WB_FRAME_CORE int unlock_region() {
  if constexpr (A == access::read) {
    if (snapshot_view() != nullptr) return 0;
    return crwmmap_readerunlock(region_handle);
  } else {
    return crwmmap_writerunlock(region_handle);
  }
}

// Takes the lock for the connection sel names and returns the region, with
// conn set to that connection; null, with no lock held, for a bad selector
// or a process that is not attached.  A role field holding no connection
// number releases the lock and is then reported like a bad number.
template <access A>
WB_FRAME_CORE region_ptr<A> lock_selected(selector sel, int &conn) {
  if (!sel) return nullptr;
  region_ptr<A> r = lock_region<A>();
  if (r == nullptr) return nullptr;
  conn = resolve_selector(r->header, sel.value());
  if (is_connection(conn)) return r;
  unlock_region<A>();
  report_bad_connection(nullptr, conn);
  return nullptr;
}

// Runs f under the lock of kind A that the caller took, then releases it.
// The result is f's result, or, when f returns nothing, the unlock's value.
template <access A, typename R, typename F>
WB_INLINE R run_and_unlock(F &&f) {
  if constexpr (std::is_void<decltype(f())>::value) {
    f();
    return static_cast<R>(unlock_region<A>());
  } else {
    R value = static_cast<R>(f());
    unlock_region<A>();
    return value;
  }
}

template <access A, typename R, typename F>
WB_INLINE R region_section(R bad, F &&f) {
  region_ptr<A> r = lock_region<A>();
  if (r == nullptr) return bad;
  return run_and_unlock<A, R>([&] { return f(*r); });
}

// A record addressed by a number that has been through its check: f sees
// Records<A>(region, number), the connection's or the sync group's records.
template <access A, template <access> class Records, typename Kind, typename R, typename F>
WB_INLINE R numbered_section(checked<Kind> number, R bad, F &&f) {
  region_ptr<A> r = number ? lock_region<A>() : nullptr;
  if (r == nullptr) return bad;
  return run_and_unlock<A, R>([&] { return f(Records<A>(*r, number.value())); });
}

template <access A, typename R, typename F>
WB_INLINE R selected_section(selector sel, R bad, F &&f) {
  int c = 0;
  region_ptr<A> r = lock_selected<A>(sel, c);
  if (r == nullptr) return bad;
  return run_and_unlock<A, R>([&] { return f(conn_records<A>(*r, c)); });
}

}  // namespace detail

// The entry points, named by how the record is addressed and by the lock:
// read_* take the reader lock and hand f a read-only view, write_* take the
// writer lock and hand f writable records.  Each checks the number before
// any lock (a plain int with the shared check, a checked number as it is)
// and gives bad for a bad number or a process that is not attached.  The
// result is f's result, or the unlock's value when f returns nothing.
//
// By convention a section that copies a record out for work after the
// release returns true, and the call passes false as bad: the result then
// says whether the record was found.

// The whole region.
template <typename R, typename F>
WB_INLINE R read_region(R bad, F &&f) {
  return detail::region_section<access::read>(bad, f);
}
template <typename R, typename F>
WB_INLINE R write_region(R bad, F &&f) {
  return detail::region_section<access::write>(bad, f);
}

// A connection by its number.
template <typename R, typename F>
WB_INLINE R read_conn(conn_number c, R bad, F &&f) {
  return detail::numbered_section<access::read, conn_records>(c, bad, f);
}
template <typename R, typename F>
WB_INLINE R write_conn(conn_number c, R bad, F &&f) {
  return detail::numbered_section<access::write, conn_records>(c, bad, f);
}

// A connection by a selector, resolved under the lock.
template <typename R, typename F>
WB_INLINE R read_selected(selector sel, R bad, F &&f) {
  return detail::selected_section<access::read>(sel, bad, f);
}
template <typename R, typename F>
WB_INLINE R write_selected(selector sel, R bad, F &&f) {
  return detail::selected_section<access::write>(sel, bad, f);
}

// The two getters the interface gives the writer lock, over a connection
// by a selector.  f is called with the connection's records of either
// kind (a generic lambda) and stores only through writable ones.
//
// read_selected_exclusive: a read that no other reader or writer may
// overlap (the statistics block): the writer lock on the region, or the
// thread's snapshot, which no one else sees, with no lock.
template <typename R, typename F>
WB_INLINE R read_selected_exclusive(selector sel, R bad, F &&f) {
  if (snapshot_view() != nullptr) return detail::selected_section<access::read>(sel, bad, f);
  return detail::selected_section<access::write>(sel, bad, f);
}
// consume_selected: a read that consumes a flag of the region (the
// reconnection queries): the writer lock and writable records on the
// region; on the thread's snapshot the records are read-only, so it reports
// what the snapshot holds and consumes nothing (the flag stays for the
// next query on the region itself).
template <typename R, typename F>
WB_INLINE R consume_selected(selector sel, R bad, F &&f) {
  if (snapshot_view() != nullptr) return detail::selected_section<access::read>(sel, bad, f);
  return detail::selected_section<access::write>(sel, bad, f);
}

// A sync group by its number.
template <typename R, typename F>
WB_INLINE R read_sg(sg_number s, R bad, F &&f) {
  return detail::numbered_section<access::read, sg_records>(s, bad, f);
}
template <typename R, typename F>
WB_INLINE R write_sg(sg_number s, R bad, F &&f) {
  return detail::numbered_section<access::write, sg_records>(s, bad, f);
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

// The formatted text getters: text put into buf as snprintf's "%s" puts it,
// cut to the caller's size and terminated, without the format machinery.  A
// NULL buf or a size of 0 or below writes nothing (a negative int size would
// otherwise be an unbounded one).  Returns the text's length.
int format_text(char *buf, long long size, const char *text);

// The formatted text getters: read(snapshot) takes the text in its one lock
// section and says whether it found the record; after the release the text
// goes into buf as format_text puts it.  Returns the text's length, or -1
// (buf untouched) when nothing was found.
template <size_t N, typename Read>
WB_INLINE int formatted_text_get(char *buf, long long size, Read &&read) {
  text_snapshot<N> copy;
  if (!read(copy)) return -1;
  return format_text(buf, size, copy.chars);
}

// The bounded text getters: the size is lowered to the field's and below 2 is
// refused before anything else; read(snapshot) takes the text in its one lock
// section and says whether it found the record; the copy into buf comes after
// the release.  Returns the number of characters copied, or -1.
template <size_t N, typename Read>
WB_INLINE int bounded_text_get(char *buf, unsigned size, Read &&read) {
  const size_t bound = bounded_text_size<N>(size);
  if (bound == 0) return -1;
  text_snapshot<N> copy;
  if (!read(copy)) return -1;
  const size_t length = strlcpy(buf, copy.chars, bound);
  return static_cast<int>(length < bound ? length : bound - 1);
}

// ---- caller memory, read before the writer lock ------------------------------------
//
// A setter reads what the caller's pointers point to before it takes the
// writer lock, into locals of at most the field's size, and under the lock it
// stores from those locals only.  A bad pointer, a buffer shorter than the
// caller promised or a text without its terminator can then fault only
// outside any lock section, with the region untouched: never while the
// writer lock is held, where the fault would leave a record half-written.
// A text is read up to its terminator and never further than its field's
// characters, so an unterminated text is cut there like an over-long one.
// The locals are not zeroed; only the bytes taken are stored.

// A caller's text for a field of N bytes: at most N - 1 characters and the
// terminator.  NULL is told apart from the empty text, since some fields are
// cleared for it.
// Copies at most size - 1 characters of src (none for NULL) into dst and
// terminates them; the number copied.  The same for every field size, so a
// size build keeps one copy.
WB_FRAME_CORE size_t take_text(char *dst, const char *src, size_t size) {
  const size_t length = src != nullptr ? strnlen(src, size - 1) : 0;
  if (length > 0) memcpy(dst, src, length);
  dst[length] = '\0';
  return length;
}

template <size_t N>
class text_arg {
  static_assert(N >= 1, "a text field holds at least its terminator");

 public:
  WB_INLINE explicit text_arg(const char *src) : given_(src != nullptr), length_(take_text(chars_, src, N)) {}
  bool given() const { return given_; }
  size_t length() const { return length_; }
  const char *chars() const { return chars_; }

  // The byte policies of a store into the field, under the lock.
  // store: the characters and the terminator, the bytes behind them left as
  // they are (a bounded copy or a "%s" format with the field's size).
  WB_INLINE void store(text<N> &field) const { memcpy(field.chars, chars_, length_ + 1); }
  // store_or_clear: NULL clears every byte of the field, a text is stored.
  WB_INLINE void store_or_clear(text<N> &field) const {
    if (given_) store(field);
    else field.clear();
  }
  // store_padded: the whole field, zeros behind the text.
  WB_INLINE void store_padded(text<N> &field) const {
    memcpy(field.chars, chars_, length_);
    memset(field.chars + length_, 0, N - length_);
  }
  // fill: the first `bytes` bytes only, the characters and then zeros up to
  // `bytes` (strncpy's rule); the bytes from `bytes` on are left as they are.
  WB_INLINE void fill(text<N> &field, size_t bytes) const {
    const size_t n = length_ < bytes ? length_ : bytes;
    memcpy(field.chars, chars_, n);
    memset(field.chars + n, 0, bytes - n);
  }

 private:
  bool given_;
  size_t length_;
  char chars_[N];
};

// A caller's N bytes (an IPv6 address, a MAC address, an opaque block), or
// none for NULL.
template <size_t N>
class bytes_arg {
 public:
  WB_INLINE explicit bytes_arg(const void *src) : given_(src != nullptr) {
    if (given_) memcpy(bytes_, src, N);
  }
  bool given() const { return given_; }
  // The bytes taken, or null when none were given: what mac_store and
  // addr6_store take.
  const uint8_t *get() const { return given_ ? bytes_ : nullptr; }

 private:
  bool given_;
  uint8_t bytes_[N];
};

using mac_arg = bytes_arg<6>;
using addr6_arg = bytes_arg<16>;

// A caller's payload of `length` bytes, taken when it is given and at most
// Max bytes long: a longer one cannot fit where it goes, and is refused
// without a byte of it being read.
template <size_t Max>
class payload_arg {
 public:
  WB_INLINE payload_arg(const void *src, size_t length) : taken_(length <= Max && (src != nullptr || length == 0)) {
    if (taken_ && length > 0) memcpy(bytes_, src, length);
  }
  bool taken() const { return taken_; }
  const uint8_t *bytes() const { return bytes_; }

 private:
  bool taken_;
  uint8_t bytes_[Max];
};

}  // namespace wb

#endif
