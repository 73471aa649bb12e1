// The board as one JSON document, and one connection's or line's object.
#ifndef WANBOARD_TOOLS_RENDER_JSON_H
#define WANBOARD_TOOLS_RENDER_JSON_H

#include <string>

#include "board/board.h"
#include "region/region.h"

namespace cli {
inline namespace render {

std::string board_json(const Board &b, const Region &r, int indent);
// One connection's or line's object of the document, alone.
std::string conn_json_text(const Conn &c, int indent);
std::string line_json_text(const Line &line, int indent);

}  // namespace render
}  // namespace cli

#endif
