// Connections and lines addressed by number or by name, resolved against a
// snapshot of the board.  A word of digits is a number (checked against
// the range); anything else is a name, which must belong to exactly one
// connection (or line).
#ifndef WANBOARD_TOOLS_BOARD_SELECT_H
#define WANBOARD_TOOLS_BOARD_SELECT_H

#include <string>

#include "board/board.h"

namespace cli {
inline namespace board {

// The connection (or line) that arg names in b, or -1 with why in *why
// ("no connection named 'x' (the names are internet, voip)").
int find_conn(const Board &b, const std::string &arg, std::string *why);
int find_line(const Board &b, const std::string &arg, std::string *why);

// The same for command arguments: a usage error when arg names none or
// several.
int conn_or_usage_error(const Board &b, const std::string &arg);
int line_or_usage_error(const Board &b, const std::string &arg);

// A connection's or line's number as a command argument: a usage error for
// anything but a number in range.
int connection_arg(const std::string &s);
int line_arg(const std::string &s);

// True when arg is a number (digits, perhaps after a minus), which needs no
// snapshot to resolve.
bool is_number_word(const std::string &arg);

}  // namespace board
}  // namespace cli

#endif
