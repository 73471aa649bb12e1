// The state of the full-screen view: the board of the last read, the items
// that can be selected, the selection, the pane shown and its scrolling;
// and what each key does to it.
#ifndef WANBOARD_TOOLS_RENDER_TOP_STATE_H
#define WANBOARD_TOOLS_RENDER_TOP_STATE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "base/terminal.h"
#include "board/board.h"

namespace cli {
inline namespace render {
namespace top {

// The view's state: the board of the last read, the items that can be
// selected, the selection, the pane shown and where it is scrolled to.

struct Item {
  bool line = false;  // a sync group, else a connection
  int nr = 0;
  bool operator==(const Item &o) const { return line == o.line && nr == o.nr; }
};

enum Mode { kMain, kDetails, kKeys };

struct TopState {
  explicit TopState(long long interval) : interval_ms(interval) {}

  // Reads the board; the selection follows its item.
  void refresh();

  const Conn *conn(int nr) const;
  const Line *line(int nr) const;

  long long interval_ms;
  Board board;
  std::vector<Item> items;
  Item chosen;
  size_t sel = 0;
  Mode mode = kMain, back = kMain;
  size_t y = 0, x = 0;  // the details' scroll position
  size_t top = 0;       // the first body line of the main view
  bool seen = false, was_running = false;
  int32_t last_pid = 0;
  int restarts = 0;
  std::string waiting;  // a text in place of the board while there is none
};

// Keys: what each does to the state.

enum class Press { kGoOn, kQuit, kRedraw };

void details_key(TopState &s, terminal::Key k, size_t rows);

void main_key(TopState &s, terminal::Key k);

// rows: the screen's, for the details' page.
Press press(TopState &s, terminal::Key k, size_t rows);

}  // namespace top
}  // namespace render
}  // namespace cli

#endif
