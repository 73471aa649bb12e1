// The uptime stamps of the board as a whole: the newest of them, and the
// boot time the library adds to a stamp to make its calendar time; and
// the active internet connection as the board's leading line needs it.  Read
// through the getters, so from the calling thread's snapshot while one is
// taken (read_board).
#ifndef WANBOARD_TOOLS_BOARD_STAMPS_H
#define WANBOARD_TOOLS_BOARD_STAMPS_H

#include <stdint.h>

#include <array>

#include "wanboard.h"

namespace cli {
inline namespace board {

// The newest stamp of every connection's two sides: connects, attempts,
// error and redial reports, and the stores of the IPv6 address, the
// delegated prefix and the DNS servers with their lifetimes; 0 when the
// board holds none.  blank[n]: connection n is blank (wanboard_is_blank_conn);
// a blank connection's stamps are those of every other, so they are read
// of the first one only.
uint32_t newest_stamp(const std::array<bool, WANBOARD_CONNECTIONS> &blank);
// The calendar time of uptime 0 as the library counts it (a connect time
// less its stamp).
uint32_t boot_time();

// What is left of a lifetime stored at stamp (0 = not set) at uptime at:
// infinite stays infinite, a used-up one is 0.  A stamp after at (none
// on a board whose newest stamp is at) has its whole lifetime left.
uint32_t remaining_at(uint32_t lifetime, uint32_t stamp, uint32_t at);

struct Ipv6;
// The remaining lifetimes of v (address, delegated prefix, DNS servers)
// reckoned from their stored values as of the uptime at, in place of the
// library's reckoning against this machine's uptime: a saved image's, as of
// its newest stamp.
void lifetimes_as_of(Ipv6 &v, uint32_t at);

struct Lead;
// The active internet connection conn for the leading line.
Lead read_lead(int conn);

}  // namespace board
}  // namespace cli

#endif
