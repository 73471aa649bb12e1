// Checking the values of a scenario: each JSON value is taken apart into
// the C value a setter needs, or refused with a message that names the
// file, the step and the JSON pointer of the bad value.  The scenario
// parser (scenario.cpp) and the field tables' setters (board/schema.cpp)
// check their values with these.
#ifndef WANBOARD_TOOLS_BOARD_CHECK_H
#define WANBOARD_TOOLS_BOARD_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace cli {
inline namespace board {

using nlohmann::json;

// A bad value, key or text of the file is shown in a message by its first
// kExcerpt characters at most: a huge one costs no more than that.
constexpr size_t kExcerpt = 40;
// s as a message shows it: cut to kExcerpt characters ("..." at the end
// when it was longer).
std::string cut_excerpt(const std::string &s);
// "a/b" -> "a~1b": one key as a part of a JSON pointer, cut as
// cut_excerpt() does (the pointers are for messages).
std::string pointer_part(const std::string &key);
// A value as an error message shows it: at most kExcerpt characters.
std::string shown(const json &j);

struct Checker {
  std::string file;
  std::vector<std::string> &warnings;
  int step = -1;

  std::string where(const std::string &path) const;
  [[noreturn]] void fail(const std::string &path, const std::string &what) const;
  void warn(const std::string &path, const std::string &what);
};

// An object being checked: remembers which fields were asked for, so that
// done() can name any field that is not part of the action.
class CheckedObject {
 public:
  CheckedObject(Checker &checker, const json &j, const std::string &path, const std::string &what);
  const json *optional(const char *key);
  const json &required(const char *key);
  // The value under key or under its alias (nullptr: none);
  // both at once are refused.  used is set to the key that was found.
  const json *optional(const char *key, const char *alias, const char **used);
  std::string path_of(const std::string &key) const { return path_ + "/" + pointer_part(key); }
  const std::string &path() const { return path_; }
  const std::string &what() const { return what_; }
  bool empty() const { return j_.empty(); }
  void done() const;
  Checker &checker() const { return checker_; }

 private:
  Checker &checker_;
  const json &j_;
  std::string path_, what_;
  std::vector<std::string> asked_;
};

namespace check {

constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min(), kI32Max = std::numeric_limits<int32_t>::max();

int64_t integer(Checker &checker, const json &j, const std::string &path, int64_t lo, int64_t hi);
uint64_t unsigned64(Checker &checker, const json &j, const std::string &path, uint64_t hi);
int32_t int32(Checker &checker, const json &j, const std::string &path);
int16_t int16(Checker &checker, const json &j, const std::string &path);
bool boolean(Checker &checker, const json &j, const std::string &path);
// true or false, or the 0 and 1 the JSON document writes for a flag.
bool flag(Checker &checker, const json &j, const std::string &path);
// A text for a field that keeps at most max characters: longer ones are cut
// by the setter, as on a device, with a warning here.
std::string text(Checker &checker, const json &j, const std::string &path, size_t max);
const json &array(Checker &checker, const json &j, const std::string &path, size_t min, size_t max,
                  const std::string &what);
uint32_t ipv4_addr(Checker &checker, const json &j, const std::string &path);
// Route values and multicast groups are 32-bit words; an IPv4 text is
// taken as its word, like the addresses of a connection.
int32_t word(Checker &checker, const json &j, const std::string &path);
std::array<uint8_t, 16> ipv6_addr(Checker &checker, const json &j, const std::string &path);
std::array<uint8_t, 6> mac_addr(Checker &checker, const json &j, const std::string &path);
std::vector<uint8_t> hex_bytes(Checker &checker, const json &j, const std::string &path, size_t max);
// A connection status: its text ("connected") or any number.
int32_t connstatus(Checker &checker, const json &j, const std::string &path);
// A line mode: its text ("VDSL") or any number.
int32_t line_mode(Checker &checker, const json &j, const std::string &path);
// A pair of 64-bit bandwidths, [upstream, downstream].
std::pair<uint64_t, uint64_t> pair64(Checker &checker, const json &j, const std::string &path);
// Two remaining lifetimes in seconds, infinite when not given.
std::pair<uint32_t, uint32_t> lifetimes(Checker &checker, const json *j, const std::string &path);

}  // namespace check

}  // namespace board
}  // namespace cli

#endif
