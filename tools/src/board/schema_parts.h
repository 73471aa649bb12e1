// The pieces the field tables are made of (schema_*.cpp): reading a
// getter's text, and descriptors of the common kinds made from a member,
// its getter and its setter.  A field of a kind of its own spells its
// functions out in its table.
#ifndef WANBOARD_TOOLS_BOARD_SCHEMA_PARTS_H
#define WANBOARD_TOOLS_BOARD_SCHEMA_PARTS_H

#include <string.h>

#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "board/schema.h"
#include "board/cells.h"
#include "base/format.h"
#include "board/check.h"

namespace cli {
inline namespace board {
namespace schema {

inline std::string text_from(const char *buf, size_t size) { return std::string(buf, strnlen(buf, size)); }

// The largest buffer a text getter is handed (the longest text field's).
constexpr size_t kTextBufferMax = 512;

// A text getter's result as a string: get(buf, size) is handed a buffer of
// size bytes (at most kTextBufferMax) on the stack, zeroed, which is read no
// further than its size, so a getter that does not terminate it cannot make
// the reading run on.  The getter's own result is handed back through rc
// when asked for.
template <typename Getter>
std::string text_of(Getter get, size_t size, int *rc = nullptr) {
  char buf[kTextBufferMax];
  if (size > sizeof buf) size = sizeof buf;
  memset(buf, 0, size);
  const int r = get(buf, static_cast<unsigned>(size));
  if (rc) *rc = r;
  return text_from(buf, size);
}

// The record type and the value type of a member pointer.
template <typename T>
struct MemberOf;
template <typename R, typename T>
struct MemberOf<T R::*> {
  using Rec = R;
  using Type = T;
};
template <auto M>
using RecOf = typename MemberOf<decltype(M)>::Rec;

// A getter of record n, or of the board (no number), with the value
// returned or handed out through a pointer.
template <auto Get, typename T>
void call_get(T &out, int n) {
  if constexpr (std::is_invocable_v<decltype(Get)>) out = static_cast<T>(Get());
  else if constexpr (std::is_invocable_v<decltype(Get), int, T *>) Get(n, &out);
  else out = static_cast<T>(Get(n));
}
// A setter of record n, or of the board.
template <auto Set, typename... A>
void call_set(int n, A... a) {
  if constexpr (std::is_invocable_v<decltype(Set), A...>) Set(a...);
  else Set(n, a...);
}

template <auto M, auto Get>
void get_member(RecOf<M> &r, int n, bool) {
  call_get<Get>(r.*M, n);
}
template <auto M>
Value member_value(const RecOf<M> &r) {
  return r.*M;
}
template <auto M>
bool same_member(const RecOf<M> &a, const RecOf<M> &b) {
  return a.*M == b.*M;
}

template <auto Set, int64_t Lo, int64_t Hi>
LibCall set_number(CheckedObject &o, const char *key, int n) {
  const auto x = static_cast<int32_t>(check::integer(o.checker(), o.required(key), o.path_of(key), Lo, Hi));
  return [n, x] { call_set<Set>(n, x); };
}

// A 32-bit number (or one from Lo to Hi) under key.
template <auto M, auto Get, auto Set, int64_t Lo = check::kI32Min, int64_t Hi = check::kI32Max>
Field<RecOf<M>> number(const char *key, const char *alias, const char *label, unsigned flags) {
  return Field<RecOf<M>>::of(key, Lo >= 0 ? Kind::kUint : Kind::kInt)
      .aliased(alias)
      .sized(Lo >= 0 && Hi < check::kI32Max ? static_cast<int>(Hi) : 0)
      .labelled(label)
      .flagged(flags)
      .reading(&get_member<M, Get>)
      .valued(&member_value<M>)
      .setting(&set_number<Set, Lo, Hi>)
      .comparing((flags & kEventSubject) ? &same_member<M> : nullptr);
}

template <auto M, auto Get, size_t Size>
void get_text(RecOf<M> &r, int n, bool) {
  static_assert(Size <= kTextBufferMax, "a text field fits the getters' buffer");
  r.*M = text_of(
      [n](char *b, unsigned s) {
        if constexpr (std::is_invocable_v<decltype(Get), char *, unsigned>) return Get(b, s);
        else return Get(n, b, s);
      },
      Size);
}
template <auto Set, size_t Max>
LibCall set_text(CheckedObject &o, const char *key, int n) {
  const std::string s = check::text(o.checker(), o.required(key), o.path_of(key), Max);
  return [n, s] { call_set<Set>(n, s.c_str()); };
}

// A text the getter hands out in a buffer of Size bytes, so at most Size - 1
// characters.
template <auto M, auto Get, auto Set, size_t Size>
Field<RecOf<M>> text_field(const char *key, const char *alias, const char *label, unsigned flags) {
  return Field<RecOf<M>>::of(key, Kind::kText)
      .aliased(alias)
      .sized(static_cast<int>(Size - 1))
      .labelled(label)
      .flagged(flags)
      .reading(&get_text<M, Get, Size>)
      .valued(&member_value<M>)
      .setting(&set_text<Set, Size - 1>)
      .comparing((flags & kEventSubject) ? &same_member<M> : nullptr);
}

template <auto M, auto Get>
void get_mac(RecOf<M> &r, int n, bool) {
  Get(n, (r.*M).data());
}
template <auto M>
Value mac_value(const RecOf<M> &r) {
  return mac((r.*M).data());
}
template <auto Set>
LibCall set_mac(CheckedObject &o, const char *key, int n) {
  const auto m = check::mac_addr(o.checker(), o.required(key), o.path_of(key));
  return [n, m] { Set(n, m.data()); };
}

template <auto M, auto Get, auto Set>
Field<RecOf<M>> mac_field(const char *key, const char *label, unsigned flags) {
  return Field<RecOf<M>>::of(key, Kind::kMac)
      .sized(6)
      .labelled(label)
      .flagged(flags)
      .reading(&get_mac<M, Get>)
      .valued(&mac_value<M>)
      .setting(&set_mac<Set>);
}

// show's value of a few numbers of a record on one line: "status 5, failures 0".
inline std::string numbers_line(std::initializer_list<std::pair<const char *, long long>> parts) {
  std::string out;
  for (const auto &p : parts) out += (out.empty() ? "" : ", ") + std::string(p.first) + " " + std::to_string(p.second);
  return out;
}

// f with a show function of its own.
template <typename F>
F with_show(F f, decltype(F::show) show) {
  f.show = show;
  return f;
}

// f as the metrics family name, described by help.
template <typename F>
F with_metric(F f, const char *name, const char *help) {
  f.metric = name;
  f.help = help;
  return f;
}

// The object of the record at key (made when missing), and the last part.
template <typename J>
J &container_of(J &doc, const std::vector<std::string> &parts) {
  J *at = &doc;
  for (size_t i = 0; i + 1 < parts.size(); ++i) at = &(*at)[parts[i]];
  return *at;
}

}  // namespace schema
}  // namespace board
}  // namespace cli

#endif
