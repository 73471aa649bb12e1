// One snapshot of the board taken from its region, for the commands that
// show one instant: locate, attach as a reader, read, let go.
#ifndef WANBOARD_TOOLS_BOARD_READ_ATTACHED_H
#define WANBOARD_TOOLS_BOARD_READ_ATTACHED_H

#include "board/board.h"
#include "region/region.h"

namespace cli {
inline namespace board {

// The part scope of the board in the region opt names (its dir); the region
// used in *out when out is given.
Board read_attached(const Region &opt, const ReadScope &scope, Region *out = nullptr);

}  // namespace board
}  // namespace cli

#endif
