/*
 * Turns a command's word for a connection or line into that record's number. A word of digits,
 * with or without a minus, is tried only as a number; any other word is matched exactly against
 * the names in the snapshot. One template searches both kinds of record and puts the reason for a
 * miss in a string, which the usage-error variants throw. The two plain number parsers need no
 * snapshot, so they can run before the board is read.
 */
#include "board/select.h"

#include "base/args.h"
#include "base/failure.h"
#include "base/format.h"
#include "wanboard.h"

namespace cli {
inline namespace board {

namespace {

// Returns the position in items, not the record's number, or -1; callers read nr at that position.
// why may be null when the reason is not wanted.
template <typename Item>
int find_named(const std::vector<Item> &items, const std::string &arg, int count, const char *what, std::string *why) {
  if (is_number_word(arg)) {
    long long v;
    if (parse_int(arg, 0, count - 1, v)) {
      // A number in range is still a miss when the snapshot does not hold that record.
      for (size_t i = 0; i < items.size(); ++i)
        if (items[i].nr == v) return static_cast<int>(i);
    }
    if (why)
      *why =
          std::string("no ") + what + " " + printable(arg) + ": give 0 to " + std::to_string(count - 1) + " or a name";
    return -1;
  }
  int found = -1;
  std::string numbers, names;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string &name = items[i].name;
    if (!name.empty()) names += (names.empty() ? "" : ", ") + printable(name);
    // Unnamed records have an empty name, so an empty arg must not match them.
    if (name != arg || arg.empty()) continue;
    numbers += (numbers.empty() ? "" : " and ") + std::to_string(items[i].nr);
    // found is -1 for no match, a position for one and -2 for several. With the name on 1, 3 and 5
    // it stays at -2 after the second, while numbers grows to "1 and 3 and 5".
    if (found >= 0) found = -2;
    else if (found == -1) found = static_cast<int>(i);
  }
  if (found >= 0) return found;
  if (why) {
    if (found == -2)
      *why = std::string("the name '") + printable(arg) + "' belongs to " + what + "s " + numbers + ": give the number";
    else
      *why = std::string("no ") + what + " named '" + printable(arg) + "' (" +
             (names.empty() ? std::string("none has a name") : "the names are " + names) + ")";
  }
  return -1;
}

}  // namespace

bool is_number_word(const std::string &arg) {
  const size_t start = !arg.empty() && arg[0] == '-' ? 1 : 0;
  // An empty word or a lone minus has no digits and so counts as a name.
  if (arg.size() == start) return false;
  for (size_t i = start; i < arg.size(); ++i)
    if (arg[i] < '0' || arg[i] > '9') return false;
  return true;
}

int find_conn(const Board &b, const std::string &arg, std::string *why) {
  const int i = find_named(b.conns, arg, WANBOARD_CONNECTIONS, "connection", why);
  return i < 0 ? -1 : b.conns[static_cast<size_t>(i)].nr;
}

int find_line(const Board &b, const std::string &arg, std::string *why) {
  const int i = find_named(b.lines, arg, WANBOARD_SYNC_GROUPS, "line", why);
  return i < 0 ? -1 : b.lines[static_cast<size_t>(i)].nr;
}

int conn_or_usage_error(const Board &b, const std::string &arg) {
  std::string why;
  const int n = find_conn(b, arg, &why);
  if (n < 0) usage_error(why);
  return n;
}

int line_or_usage_error(const Board &b, const std::string &arg) {
  std::string why;
  const int n = find_line(b, arg, &why);
  if (n < 0) usage_error(why);
  return n;
}

int connection_arg(const std::string &s) {
  long long v;
  if (!parse_int(s, 0, WANBOARD_CONNECTIONS - 1, v))
    usage_error("bad connection number '" + printable(s) + "': give 0 to " + std::to_string(WANBOARD_CONNECTIONS - 1));
  return static_cast<int>(v);
}

int line_arg(const std::string &s) {
  long long v;
  if (!parse_int(s, 0, WANBOARD_SYNC_GROUPS - 1, v))
    usage_error("bad sync group number '" + printable(s) + "': give 0 to " + std::to_string(WANBOARD_SYNC_GROUPS - 1));
  return static_cast<int>(v);
}

}  // namespace board
}  // namespace cli
