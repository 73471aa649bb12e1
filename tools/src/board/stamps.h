// The uptime stamps of the board as a whole: the newest of them, and the
// boot time the library adds to a stamp to make its calendar time; and
// the active internet connection as the board's leading line needs it.  Read
// through the getters, so from the calling thread's snapshot while one is
// taken (read_board).
#ifndef WANBOARD_TOOLS_BOARD_STAMPS_H
#define WANBOARD_TOOLS_BOARD_STAMPS_H

#include <stdint.h>

namespace cli {
inline namespace board {

// The newest stamp of every connection's two sides: connects, attempts,
// error and redial reports; 0 when the board holds none.
uint32_t newest_stamp();
// The calendar time of uptime 0 as the library counts it (a connect time
// less its stamp).
uint32_t boot_time();

struct Lead;
// The active internet connection conn for the leading line.
Lead read_lead(int conn);

}  // namespace board
}  // namespace cli

#endif
