// Checking the values of a scenario (check.h).
#include "board/check.h"

#include <arpa/inet.h>
#include <stdio.h>

#include <algorithm>

#include "base/failure.h"
#include "base/format.h"
#include "wanboard.h"

namespace cli {
inline namespace board {

// The limit counts bytes and includes the dots: a text of 50 bytes keeps at most 37 of them and
// "...", while one of exactly 40 stays whole.
std::string cut_excerpt(const std::string &s) {
  if (s.size() <= kExcerpt) return s;
  // Cut before a character, not inside its UTF-8 sequence.
  size_t end = kExcerpt - 3;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end) + "...";
}

// The key is cut before it is escaped, so no escape is split. The result can therefore be longer
// than kExcerpt: 40 slashes become 80 characters.
std::string pointer_part(const std::string &key) {
  std::string out;
  for (char c : cut_excerpt(key)) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// The start of j's JSON text, at least limit bytes of it when it has that
// many, built piece by piece: a bad value of any size costs no more than
// its excerpt.  The depth is bounded by the parse (kMaxDepth).
namespace {

// Appends to out, which the recursion shares, so its length is the budget already spent by the
// outer levels. Once out is longer than limit nothing more is added except closing brackets, and
// cut_excerpt() removes those in shown().
void excerpt(const json &j, std::string &out, size_t limit) {
  // The replace handler matters because the substr() below can split a UTF-8 sequence; the default
  // handler would throw on that.
  const auto dump = [](const json &v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
  // Besides ending the recursion, this keeps limit - out.size() below from wrapping around.
  if (out.size() > limit) return;
  if (j.is_string()) {
    const std::string &s = j.get_ref<const std::string &>();
    // Enough of the text to fill the excerpt even when every byte is escaped.
    const size_t take = limit - out.size() + 4;
    // With limit 40 and an empty out, take is 44: a longer text adds a quote and at least 44
    // bytes, which is past the limit, so cut_excerpt() will mark it as cut.
    out += dump(json(s.substr(0, take)));
    if (s.size() > take) out.pop_back();  // no closing quote: it goes on
  } else if (j.is_object()) {
    out += '{';
    bool first = true;
    // The size is tested before each member, so an object with a million members stops after the
    // few that fill the excerpt.
    for (auto it = j.begin(); it != j.end() && out.size() <= limit; ++it) {
      out += first ? "" : ",";
      first = false;
      excerpt(json(it.key()), out, limit);
      out += ':';
      excerpt(it.value(), out, limit);
    }
    out += '}';
  } else if (j.is_array()) {
    out += '[';
    for (size_t i = 0; i < j.size() && out.size() <= limit; ++i) {
      out += i ? "," : "";
      excerpt(j[i], out, limit);
    }
    out += ']';
  } else {
    out += dump(j);
  }
}

}  // namespace

// excerpt() runs past kExcerpt when the value has more to show, and that surplus is what makes
// cut_excerpt() add its dots.
std::string shown(const json &j) {
  std::string s;
  excerpt(j, s, kExcerpt);
  return printable(cut_excerpt(s));
}

// A negative step leaves the step out, and an empty path, the whole document, is shown as "/".
// Step 3 with path "/mtu" gives "FILE: step 3, /mtu".
std::string Checker::where(const std::string &path) const {
  // Keys of the file are in the path: shown as the command shows any text.
  return file + ": " + (step >= 0 ? "step " + std::to_string(step) + ", " : "") +
         (path.empty() ? "/" : printable(path));
}
// The checks below use their value straight after a failed test, without a return of their own, so
// they depend on this call never coming back.
void Checker::fail(const std::string &path, const std::string &what) const { usage_error(where(path) + ": " + what); }
// Only collects the message in the caller's list; checking goes on.
void Checker::warn(const std::string &path, const std::string &what) { warnings.push_back(where(path) + ": " + what); }

// Keeps references to checker and j, so both must outlive this object.
CheckedObject::CheckedObject(Checker &checker, const json &j, const std::string &path, const std::string &what)
    : checker_(checker), j_(j), path_(path), what_(what) {
  // Refusing anything but an object here lets the other methods search and walk j_ without testing
  // its type again.
  if (!j.is_object()) checker.fail(path, "give " + what + " as an object {...}, not " + shown(j));
}

const json *CheckedObject::optional(const char *key) {
  // Recorded even when the key is absent: done() then accepts it and can list it among the known
  // fields.
  asked_.push_back(key);
  auto it = j_.find(key);
  // The pointer leads into the checked document itself and is valid only as long as that is left
  // unchanged.
  return it == j_.end() ? nullptr : &*it;
}

const json &CheckedObject::required(const char *key) {
  const json *p = optional(key);
  // The message points at the object, since a missing field has no value to point at.
  if (!p) checker_.fail(path_, std::string("missing field '") + key + "' of " + what_);
  return *p;
}

// Asks for both names, so done() knows both. used must not be null; it stays at key when neither
// name is present, so a caller can still build a path from it.
const json *CheckedObject::optional(const char *key, const char *alias, const char **used) {
  const json *v = optional(key);
  *used = key;
  if (!alias) return v;
  const json *old = optional(alias);
  if (v && old)
    checker_.fail(path_of(alias), std::string("give '") + key + "' or its older name '" + alias + "', not both");
  if (old) *used = alias;
  return v ? v : old;
}

// Call this after every optional() and required() of the object: a key not asked for by then is
// refused as unknown.
void CheckedObject::done() const {
  for (auto it = j_.begin(); it != j_.end(); ++it)
    if (std::find(asked_.begin(), asked_.end(), it.key()) == asked_.end()) {
      std::string known;
      // A key asked for more than once is listed only at its first place: asked "a", "b", "a"
      // gives "a, b".
      for (size_t i = 0; i < asked_.size(); ++i)
        if (std::find(asked_.begin(), asked_.begin() + static_cast<long>(i), asked_[i]) ==
            asked_.begin() + static_cast<long>(i))
          known += (known.empty() ? "" : ", ") + asked_[i];
      checker_.fail(path_of(it.key()), "unknown field '" + printable(cut_excerpt(it.key())) + "' of " + what_ +
                                           " (its fields: " + known + ")");
    }
}

namespace check {

// The JSON parser stores a number without a minus sign as unsigned and a negative one as signed,
// so each form is compared in its own type. Both bounds are inclusive.
int64_t integer(Checker &checker, const json &j, const std::string &path, int64_t lo, int64_t hi) {
  const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  // A number written with a fraction or exponent, such as 1.0, is a float to the parser and is
  // refused too.
  if (!j.is_number_integer()) checker.fail(path, "give a whole number from " + range + ", not " + shown(j));
  if (j.is_number_unsigned()) {
    const uint64_t u = j.get<uint64_t>();
    // The sign tests guard the casts: a negative bound turned into uint64_t would be huge, so lo =
    // -32768 would refuse 5 if it were compared that way.
    if (hi < 0 || u > static_cast<uint64_t>(hi) || (lo > 0 && u < static_cast<uint64_t>(lo)))
      checker.fail(path, shown(j) + " is out of range: give " + range);
    // u is at most hi here, so it fits int64_t.
    return static_cast<int64_t>(u);
  }
  const int64_t v = j.get<int64_t>();
  if (v < lo || v > hi) checker.fail(path, shown(j) + " is out of range: give " + range);
  return v;
}

uint64_t unsigned64(Checker &checker, const json &j, const std::string &path, uint64_t hi) {
  const std::string range = "0 to " + std::to_string(hi);
  if (!j.is_number_integer()) checker.fail(path, "give a whole number from " + range + ", not " + shown(j));
  // A parsed integer that is not unsigned is negative, hence the range message instead of the one
  // about the type.
  if (!j.is_number_unsigned()) checker.fail(path, shown(j) + " is out of range: give " + range);
  const uint64_t u = j.get<uint64_t>();
  if (u > hi) checker.fail(path, shown(j) + " is out of range: give " + range);
  return u;
}

int32_t int32(Checker &checker, const json &j, const std::string &path) {
  return static_cast<int32_t>(integer(checker, j, path, kI32Min, kI32Max));
}

// Stricter than flag(): the numbers 0 and 1 are refused here.
bool boolean(Checker &checker, const json &j, const std::string &path) {
  if (!j.is_boolean()) checker.fail(path, "give true or false, not " + shown(j));
  return j.get<bool>();
}

// A text for a field that keeps at most max characters: longer ones are cut
// by the setter, as on a device, with a warning here.
std::string text(Checker &checker, const json &j, const std::string &path, size_t max) {
  if (!j.is_string()) checker.fail(path, "give a text, not " + shown(j));
  const std::string &s = j.get_ref<const std::string &>();
  if (s.find('\0') != std::string::npos) checker.fail(path, "the text holds a NUL character, which would end it early");
  if (s.size() > max)
    checker.warn(path, std::to_string(s.size()) + " characters, the board keeps " + std::to_string(max) +
                           ": cut to \"" + printable(s.substr(0, max)) + "\"");
  // Returned at full length even after the warning; the cut itself is left to the setter.
  return s;
}

const json &array(Checker &checker, const json &j, const std::string &path, size_t min, size_t max,
                  const std::string &what) {
  if (!j.is_array()) checker.fail(path, "give " + what + " as a list [...], not " + shown(j));
  if (j.size() < min || j.size() > max) {
    // Words the allowed count: 2 and 2 give "2", 0 and 4 "at most 4", 1 and 4 "1 to 4".
    const std::string n = min == max ? std::to_string(min)
                          : min == 0 ? "at most " + std::to_string(max)
                                     : std::to_string(min) + " to " + std::to_string(max);
    checker.fail(path, "give " + n + " entries for " + what + ", not " + std::to_string(j.size()));
  }
  return j;
}

uint32_t ipv4_addr(Checker &checker, const json &j, const std::string &path) {
  in_addr a{};
  if (!j.is_string() || inet_pton(AF_INET, j.get<std::string>().c_str(), &a) != 1)
    checker.fail(path, "give an IPv4 address such as \"192.0.2.1\", not " + shown(j));
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&a);
  return ipv4_word(b[0], b[1], b[2], b[3]);
}

// Route values and multicast groups are 32-bit words; an IPv4 text is
// taken as its word, like the addresses of a connection.
int32_t word(Checker &checker, const json &j, const std::string &path) {
  if (j.is_string()) return static_cast<int32_t>(ipv4_addr(checker, j, path));
  if (!j.is_number_integer()) checker.fail(path, "give a whole number or an IPv4 address, not " + shown(j));
  // The range joins those of int32_t and uint32_t, so a word may be written either way: 4294967295
  // and -1 both end as -1.
  return static_cast<int32_t>(integer(checker, j, path, kI32Min, 0xFFFFFFFFLL));
}

std::array<uint8_t, 16> ipv6_addr(Checker &checker, const json &j, const std::string &path) {
  // Filled in network byte order, the first group of the text first.
  std::array<uint8_t, 16> a{};
  if (!j.is_string() || inet_pton(AF_INET6, j.get<std::string>().c_str(), a.data()) != 1)
    checker.fail(path, "give an IPv6 address such as \"2001:db8::1\", not " + shown(j));
  return a;
}

std::array<uint8_t, 6> mac_addr(Checker &checker, const json &j, const std::string &path) {
  std::array<uint8_t, 6> m{};
  unsigned v[6];
  char end = 0;
  // sscanf() alone would take one-digit groups such as "2:0:5e:10:0:1"; the length of 17 refuses
  // that. The last %c raises the count to 7 when a character follows the sixth group.
  if (!j.is_string() || j.get<std::string>().size() != 17 ||
      sscanf(j.get<std::string>().c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
             &end) != 6)
    checker.fail(path, "give a MAC address such as \"02:00:5e:10:00:01\", not " + shown(j));
  for (int i = 0; i < 6; ++i) m[i] = static_cast<uint8_t>(v[i]);
  return m;
}

std::vector<uint8_t> hex_bytes(Checker &checker, const json &j, const std::string &path, size_t max) {
  if (!j.is_string()) checker.fail(path, "give the bytes as a hex text such as \"0a1b\", not " + shown(j));
  const std::string s = j.get<std::string>();
  const auto digit = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  // An even length has to be certain before the loop, which reads s[i + 1] for each i.
  if (s.size() % 2 != 0)
    checker.fail(path, "a hex text has two digits per byte; this one has " + std::to_string(s.size()));
  if (s.size() / 2 > max)
    checker.fail(path, std::to_string(s.size() / 2) + " bytes are too many: at most " + std::to_string(max));
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2) {
    const int hi = digit(s[i]), lo = digit(s[i + 1]);
    // The position counts from 0 and names the first bad digit of the pair. An empty text never
    // gets here and gives no bytes.
    if (hi < 0 || lo < 0)
      checker.fail(path, "not a hex digit at position " + std::to_string(hi < 0 ? i : i + 1) + " of " + shown(j));
    // "1b" gives 1 * 16 + 11 = 27.
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

// A connection status: its text ("connected") or any number.
int32_t connstatus(Checker &checker, const json &j, const std::string &path) {
  if (j.is_string()) {
    // The texts come from the library's own table, and the match is exact, case included.
    for (int s = 0; s <= WANBOARD_CONNSTATUS_CONNECTED; ++s)
      if (j.get<std::string>() == lnkd_connstatus2str(s)) return s;
    checker.fail(path, "unknown connection status " + shown(j) +
                           ": give disabled, no sync, autodetect, disconnected, connecting, connected or a number");
  }
  return int32(checker, j, path);
}

// A line mode: its text ("VDSL") or any number.
int32_t line_mode(Checker &checker, const json &j, const std::string &path) {
  if (j.is_string()) {
    std::string names;
    // The names are gathered while searching, so the message below can list every mode when none
    // matched.
    for (unsigned m = 0; m <= WANBOARD_MODE_MESHWAN; ++m) {
      if (j.get<std::string>() == wanboard_mode2str(m)) return static_cast<int32_t>(m);
      names += std::string(m ? ", " : "") + wanboard_mode2str(m);
    }
    checker.fail(path, "unknown line mode " + shown(j) + ": give one of " + names + " or a number");
  }
  return int32(checker, j, path);
}

int16_t int16(Checker &checker, const json &j, const std::string &path) {
  return static_cast<int16_t>(integer(checker, j, path, -32768, 32767));
}

bool flag(Checker &checker, const json &j, const std::string &path) {
  // Integers go through integer(), so a 2 is refused with the range 0 to 1.
  if (j.is_number_integer()) return integer(checker, j, path, 0, 1) != 0;
  if (!j.is_boolean()) checker.fail(path, "give true or false, not " + shown(j));
  return j.get<bool>();
}

std::pair<uint64_t, uint64_t> pair64(Checker &checker, const json &j, const std::string &path) {
  // Exactly two entries are enforced first, because indexing a const array past its end is
  // undefined in the JSON library.
  array(checker, j, path, 2, 2, "the pair [upstream, downstream]");
  return {unsigned64(checker, j[0], path + "/0", std::numeric_limits<uint64_t>::max()),
          unsigned64(checker, j[1], path + "/1", std::numeric_limits<uint64_t>::max())};
}

std::pair<uint32_t, uint32_t> lifetimes(Checker &checker, const json *j, const std::string &path) {
  // Only an absent field, passed as nullptr, gets the default; a JSON null reaches array() and is
  // refused.
  if (!j) return {kInfinite, kInfinite};
  array(checker, *j, path, 2, 2, "the two lifetimes in seconds (4294967295: infinite)");
  return {static_cast<uint32_t>(integer(checker, (*j)[0], path + "/0", 0, 0xFFFFFFFFLL)),
          static_cast<uint32_t>(integer(checker, (*j)[1], path + "/1", 0, 0xFFFFFFFFLL))};
}

}  // namespace check

}  // namespace board
}  // namespace cli
