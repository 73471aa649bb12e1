// Tables whose columns shrink to fit the width of the screen.
#ifndef WANBOARD_TOOLS_RENDER_FIT_TABLE_H
#define WANBOARD_TOOLS_RENDER_FIT_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "render/styled_text.h"

namespace cli {
inline namespace render {
namespace top {

// Tables whose columns shrink to fit the width: columns give way in a fixed
// order, each down to its minimum, and one of minimum 0 is left out.

struct Cell {
  std::string text;
  Attr attr = kPlain;
};

struct Column {
  std::string head;
  size_t min;  // 0: may be dropped
  int give;    // order of giving way: lower gives first; -1 never
};

// Lays out header and rows in `cols` columns; returns the header line and one
// line per row.
std::vector<Row> table(const std::vector<Column> &columns, const std::vector<std::vector<Cell>> &rows, size_t cols,
                       const Style &st, const std::string &indent);

}  // namespace top
}  // namespace render
}  // namespace cli

#endif
