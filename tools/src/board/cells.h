// Cells every view of the board shows the same way: a status word, how
// long a side is connected, whether an error was reported, the newest rate
// of a history, and the small texts of show's lines.
#ifndef WANBOARD_TOOLS_BOARD_CELLS_H
#define WANBOARD_TOOLS_BOARD_CELLS_H

#include <stdint.h>

#include <string>

#include "board/board.h"

namespace cli {
inline namespace board {

// The library's name of a connection status ("connected"), nullptr for a
// status outside its table.
const char *status_name(int status);
// The same, "status N" outside the table.
std::string status_word(int status);
// How long the side has been connected as of calendar time now, "-" while
// it is not (or its connect time lies ahead).  On a device clock (a saved
// image) it is how long it had been connected at the image's newest stamp.
std::string connected_for(const Clock &k, const StatusMachine &m, int64_t now);
// Whether the side's error report holds anything.
bool error_reported(const ErrorReport &e);
// An error report in the words every view uses: "code/detail/extra", after
// the text when there is one ("authentication failed (691/2/0)").
std::string error_line(const ErrorReport &e);
// The newest sample's rate of a history in bytes per second, 0 for none.
uint64_t newest_rate(const History &h);
// "2024-05-01T12:00:00Z (3m 12s ago)", or "never" for an unset stamp.  On a
// device clock: "device uptime 30d 2h 5m 0s (5m 0s before the newest stamp
// in the image)".
std::string when(const Clock &k, uint32_t stamp, uint32_t calendar);
// A stamp as a device uptime against the image's newest stamp.
std::string device_when(const Clock &k, uint32_t stamp);
// An IPv4 address, "-" for none (0).
std::string addr4(uint32_t a);
// "-" for an empty text (not made printable).
std::string or_dash(const std::string &s);
// "valid LIFETIME, preferred LIFETIME": the first and second lifetime as
// the line daemon passes them.
std::string lifetimes_text(uint32_t first, uint32_t second);
// "UP / DOWN" of two bandwidths in bit/s.
std::string bw_pair(const uint64_t v[2]);

// "running", "not running" or "unknown" (a saved image).
const char *daemon_state(const Board &b);
// The daemon in words: "running, pid 812", "not running (pid 812 is gone;
// last seen ...)", "unknown (the board is a saved image ...)".
std::string daemon_text(const Board &b);

}  // namespace board
}  // namespace cli

#endif
