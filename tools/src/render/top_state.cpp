#include "render/top_state.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/board.h"

namespace cli {
inline namespace render {
namespace top {

using namespace terminal;

void TopState::refresh() {
  ReadScope scope;
  scope.tables = false;
  board = read_board(scope);
  // Restarts: the daemon came back, or another process took over.
  if (board.running && seen && (!was_running || board.writer_pid != last_pid)) ++restarts;
  if (board.running) last_pid = board.writer_pid;
  was_running = board.running;
  seen = true;
  items.clear();
  for (const Conn &c : board.conns)
    if (c.in_use) items.push_back({false, c.nr});
  for (const Line &line : board.lines)
    if (line.in_use) items.push_back({true, line.nr});
  // When the selected item is gone, the nearest stays selected.
  size_t i = 0;
  while (i < items.size() && !(items[i] == chosen)) ++i;
  if (i < items.size()) sel = i;
  else sel = items.empty() ? 0 : std::min(sel, items.size() - 1);
  if (!items.empty()) chosen = items[sel];
  else if (mode == kDetails) mode = kMain;
}

const Conn *TopState::conn(int nr) const {
  for (const Conn &c : board.conns)
    if (c.nr == nr) return &c;
  return nullptr;
}

const Line *TopState::line(int nr) const {
  for (const Line &line : board.lines)
    if (line.nr == nr) return &line;
  return nullptr;
}

void details_key(TopState &s, Key k, size_t rows) {
  const size_t page = rows > 3 ? rows - 3 : 1;
  switch (k) {
    case kUp: s.y = s.y ? s.y - 1 : 0; break;
    case kDown: ++s.y; break;
    case kPageUp: s.y = s.y > page ? s.y - page : 0; break;
    case kPageDown: s.y += page; break;
    case kHome: s.y = 0; break;
    case kEnd: s.y = SIZE_MAX / 2; break;
    case kLeft: s.x = s.x > 8 ? s.x - 8 : 0; break;
    case kRight: s.x += 8; break;
    case kBack:
    case kEnter: s.mode = kMain; break;
    default: break;
  }
}

void main_key(TopState &s, Key k) {
  if (s.items.empty()) return;
  const size_t n = s.items.size();
  switch (k) {
    case kUp:
    case kPrev:
    case kLeft: s.sel = s.sel ? s.sel - 1 : (k == kPrev ? n - 1 : 0); break;
    case kDown:
    case kNext:
    case kRight: s.sel = s.sel + 1 < n ? s.sel + 1 : (k == kNext ? 0 : s.sel); break;
    case kHome:
    case kPageUp: s.sel = 0; break;
    case kEnd:
    case kPageDown: s.sel = n - 1; break;
    case kEnter:
      s.mode = kDetails;
      s.y = s.x = 0;
      break;
    default: break;
  }
  s.chosen = s.items[s.sel];
}

Press press(TopState &s, Key k, size_t rows) {
  // q closes a pane; only the main view quits.
  if (k == kQuit && s.mode == kMain) return Press::kQuit;
  if (k == kQuit && s.mode == kDetails) {
    s.mode = kMain;
  } else if (k == kSlower || k == kFaster) {
    // The refresh delay, doubled or halved within 0.1 s to 3600 s.
    s.interval_ms = k == kSlower ? std::min(s.interval_ms * 2, 3600000LL) : std::max(s.interval_ms / 2, 100LL);
  } else if (k == kRedraw) {
    return Press::kRedraw;
  } else if (s.mode == kKeys) {
    s.mode = s.back;
  } else if (k == kHelp) {
    s.back = s.mode;
    s.mode = kKeys;
  } else if (s.mode == kDetails) {
    details_key(s, k, rows);
  } else {
    main_key(s, k);
  }
  return Press::kGoOn;
}

}  // namespace top
}  // namespace render
}  // namespace cli
