// What the board says in words before any detail: whether the line daemon
// runs, and whether the internet is online, in one line that status, show
// and top lead with ("online via internet (dual stack) for 3h 12m",
// "offline: dials on demand", "line daemon not running ...").
#ifndef WANBOARD_TOOLS_RENDER_LEAD_H
#define WANBOARD_TOOLS_RENDER_LEAD_H

#include <stdint.h>

#include <string>

#include "board/board.h"
#include "board/cells.h"

namespace cli {
inline namespace render {

// The internet in words, online and usable told apart: "online via
// connection 0 (internet), dual stack", "offline; usable: connection 0
// (internet) dials on demand".
std::string internet_text(const Board &b);
// The one leading line, as of calendar time now.
std::string lead_line(const Board &b, int64_t now);

}  // namespace render
}  // namespace cli

#endif
