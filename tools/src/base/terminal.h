// The terminal of a full-screen program: raw keys, the alternate screen,
// the size.
#ifndef WANBOARD_TOOLS_BASE_TERMINAL_H
#define WANBOARD_TOOLS_BASE_TERMINAL_H

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/args.h"
#include "base/failure.h"
#include "base/system.h"

namespace cli {
inline namespace base {
namespace terminal {

// The terminal: raw keys, the alternate screen, the size.

class Screen {
 public:
  Screen(int in, int out) : in_(in), out_(out) {}
  ~Screen() { leave(); }

  void enter() {
    if (tcgetattr(in_, &saved_) != 0) failure(std::string("cannot set up the terminal: ") + strerror(errno));
    struct termios raw = saved_;
    // Keys one by one without echo; Ctrl-C and Ctrl-Z still send their
    // signals, and XON/XOFF still works on a serial line.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(in_, TCSANOW, &raw);
    active_ = true;
    // Alternate screen, cursor hidden, no automatic margins' surprises: the
    // view positions every line itself.
    put("\033[?1049h\033[?25l\033[0m\033[H\033[2J");
  }

  void leave() {
    if (!active_) return;
    active_ = false;
    put("\033[0m\033[H\033[2J\033[?25h\033[?1049l");
    tcsetattr(in_, TCSANOW, &saved_);
  }

  bool active() const { return active_; }

  // Writes everything; false when the terminal is gone.
  bool put(const std::string &s) { return write_all(out_, s); }

  // Columns and rows; a serial console that reports 0x0 is taken as
  // $COLUMNS x $LINES, else 80x24.
  void size(size_t &cols, size_t &rows) const {
    struct winsize ws = {};
    cols = rows = 0;
    if (ioctl(out_, TIOCGWINSZ, &ws) == 0) cols = ws.ws_col, rows = ws.ws_row;
    const auto env = [](const char *name, size_t fallback) {
      long long v;
      const char *s = getenv(name);
      return s && parse_int(s, 1, 10000, v) ? static_cast<size_t>(v) : fallback;
    };
    if (cols == 0) cols = env("COLUMNS", 80);
    if (rows == 0) rows = env("LINES", 24);
    cols = std::min<size_t>(cols, 1000);
    rows = std::min<size_t>(rows, 1000);
  }

  int in() const { return in_; }

 private:
  int in_, out_;
  struct termios saved_ = {};
  bool active_ = false;
};

enum Key {
  kNone,
  kQuit,
  kUp,
  kDown,
  kLeft,
  kRight,
  kPageUp,
  kPageDown,
  kHome,
  kEnd,
  kNext,
  kPrev,
  kEnter,
  kBack,
  kHelp,
  kRedraw,
  kSlower,
  kFaster,
  kOther
};

// Reads what the keyboard has sent and turns it into keys.  A lone ESC is
// told from the start of a sequence by waiting briefly for the rest.
std::vector<Key> read_keys(int fd);

}  // namespace terminal
}  // namespace base
}  // namespace cli

#endif
