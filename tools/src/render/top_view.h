// The full-screen view of the board: a frame of lines made from the
// state, and the lines that changed drawn on the screen.
#ifndef WANBOARD_TOOLS_RENDER_TOP_VIEW_H
#define WANBOARD_TOOLS_RENDER_TOP_VIEW_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "base/terminal.h"
#include "board/board.h"
#include "render/fit_table.h"
#include "render/styled_text.h"
#include "render/top_state.h"

namespace cli {
inline namespace render {
namespace top {

// What the view says about the board.

Attr status_attr(int status);

std::string error_cell(const Conn &c);

// Drawing: a frame of lines made from the state, and the lines that changed
// since the last frame written to the screen.

using Frame = std::vector<std::pair<Row, bool>>;  // each line, and whether it is selected
// Lines of the main view's body, each with the item it belongs to: its
// index, -2 - index for a line of the item that is not selectable, -1 none.
using Body = std::vector<std::pair<Row, int>>;

class TopView {
 public:
  TopView(terminal::Screen &screen, const Style &style) : scr_(screen), st_(style) {}

  void redraw();
  size_t rows() const { return rows_; }

  // Draws what changed since the last frame; false when the terminal is gone.
  bool draw(TopState &s);

 private:
  std::string arrows() const { return st_.utf8 ? "\xE2\x86\x91\xE2\x86\x93" : "up/down"; }

  Row bar(const std::string &left, const std::string &right) const;

  Row title(const TopState &s) const;

  std::vector<Row> header(const TopState &s) const;

  // The table of the connections in use.
  void conn_rows(const TopState &s, Body &body) const;

  // The bars of a line's rate histories, under its row.
  void line_bars(const Line &line, int item, Body &body) const;

  // The table of the lines in use, each with its bars.
  void line_rows(const TopState &s, Body &body) const;

  // Scrolls the body (of room lines) so that the selected item is in view.
  static void scroll_to_selection(TopState &s, const Body &body, size_t room);

  // The title, the header, the connections and the lines, and a hint.
  Frame main_view(TopState &s) const;

  // Beside a history's bars: the newest rate (none without sync: a feed that
  // stopped leaves its last sample), the line's maximum, and the lowest and
  // average rate of the history where room is left (room: columns).
  static std::string rate_text(const Line &line, const History &h, uint64_t max, size_t room);

  // The 'wanboard show' text of the selected item, scrolled.
  Frame details(TopState &s) const;

  // A line scrolled sideways by x columns, by whole code points.
  std::string sideways(const std::string &line, size_t x) const;

  Frame keys() const;

  terminal::Screen &scr_;
  Style st_;
  size_t cols_ = 0, rows_ = 0;
  std::vector<std::string> shown_;
  bool full_ = true;
};

}  // namespace top
}  // namespace render
}  // namespace cli

#endif
