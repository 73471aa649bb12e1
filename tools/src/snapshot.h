// The snapshot wanboard watch compares from poll to poll: the whole board as
// read_board() reads it, except the traffic-rate histories of the lines
// (rate samples are no events, and their twenty samples per stream are most
// of the cost of a full read), plus the writer's stamp.
#ifndef WANBOARD_CLI_SNAPSHOT_H
#define WANBOARD_CLI_SNAPSHOT_H

#include "board.h"

namespace cli {

Board watch_snapshot();

}  // namespace cli

#endif
