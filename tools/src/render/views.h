// The text views of the board: status, show's views, and the rate bars.
#ifndef WANBOARD_TOOLS_RENDER_VIEWS_H
#define WANBOARD_TOOLS_RENDER_VIEWS_H

#include <stdint.h>

#include <string>

#include "board/board.h"

namespace cli {
inline namespace render {

std::string status_text(const Board &b);
std::string conn_text(const Conn &c);
std::string ipv6_text(const Conn &c);
std::string dhcp_text(const Conn &c);
std::string line_text(const Board &b, const Line &line);
// The globals, one line each (show board).
std::string board_text(const Board &b);
std::string routes_text(const Board &b);
std::string mcast_text(const Board &b);
std::string log_text(const Board &b);
std::string nqos_text(const Board &b);
// A rate history as one bar per sample, oldest on the left (top).
std::string sparkline(const History &h, uint64_t scale, bool ascii);

}  // namespace render
}  // namespace cli

#endif
