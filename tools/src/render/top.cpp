// wanboard top: a full-screen live view of the board, refreshed every
// interval: the line daemon and the internet state, the connections in use,
// and the lines in use with their rate histories drawn as sparklines.
//
// The screen is driven with plain VT100/ANSI escape sequences, termios and
// TIOCGWINSZ, not with a curses library: the view needs cursor positioning,
// erase to end of line, reverse video, four colours and the alternate
// screen, which every terminal in use (xterm and its kin, the Linux console,
// tmux, screen, serial terminal programs) understands, and the router's
// cross toolchain has no curses to link against.  Colours are used only
// where TERM names a terminal that has them and NO_COLOR is not set.
//
// Every exit path leaves the terminal as it was: the normal end, SIGINT,
// SIGTERM, SIGHUP and SIGQUIT (which end the loop), an exception (the
// Screen's destructor runs while it unwinds), and Ctrl-Z (the terminal is
// restored before the program stops and set up again when it continues).
#include <errno.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <iostream>

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/system.h"
#include "render/cells.h"
#include "render/format.h"
#include "render/screen.h"
#include "board/loop.h"

namespace cli {

namespace {

// ---------------------------------------------------------------------------
// Signals of the screen: the stop signals come from loop.h; these are the
// ones only a full-screen program needs.

volatile sig_atomic_t g_hangup = 0, g_suspend = 0, g_continued = 0;

// Installed without SA_RESTART (set_signal), so that poll() returns at once.
// A resize only has to interrupt the wait: every frame asks for the size.
void on_winch(int) {}
void on_hangup(int) { g_hangup = 1; }
void on_tstp(int) { g_suspend = 1; }
void on_cont(int) { g_continued = 1; }

bool should_stop() { return stop_requested() || g_hangup != 0; }

// ---------------------------------------------------------------------------
// Styled text: a line is a list of spans, each with one attribute.

enum Attr { kPlain, kBold, kReverse, kGood, kWarn, kBad, kFaint };

struct Span {
  std::string text;
  Attr attr;
};
using Line = std::vector<Span>;

struct Style {
  bool utf8 = false;   // the locale is UTF-8: sparkline blocks and wide characters
  bool ascii = false;  // bars drawn in ASCII (--ascii, or no UTF-8)
  bool colour = false;
};

// Columns of a code point and of a text: the helpers every view shares.
size_t cell(const std::string &s, size_t i, bool utf8, int &columns) { return display_cell(s, i, utf8, columns); }
size_t width(const std::string &s, bool utf8) { return display_width(s, utf8); }

// Text for a terminal that is not UTF-8: everything beyond ASCII becomes '?'.
std::string ascii_only(const std::string &s) {
  std::string out;
  int cols;
  for (size_t i = 0; i < s.size();) {
    const size_t n = cell(s, i, false, cols);
    out += n == 1 && static_cast<unsigned char>(s[i]) < 0x80 ? s[i] : '?';
    i += n;
  }
  return out;
}

// The first `cols` columns of s; `more` is set when something was cut.
std::string clip(const std::string &s, size_t cols, bool utf8, size_t &used, bool *more = nullptr) {
  std::string out;
  used = 0;
  int w;
  size_t i = 0;
  for (; i < s.size();) {
    const size_t n = cell(s, i, utf8, w);
    if (used + static_cast<size_t>(w) > cols) break;
    out.append(s, i, n);
    used += static_cast<size_t>(w);
    i += n;
  }
  if (more) *more = i < s.size();
  return out;
}

// s fitted into exactly `cols` columns: cut with an ellipsis, or padded.
std::string fit(const std::string &s, size_t cols, const Style &st) {
  size_t used;
  bool more;
  std::string out = clip(s, cols, st.utf8, used, &more);
  if (more && cols > 0) {
    out = clip(s, cols - 1, st.utf8, used);
    out += st.utf8 ? "\xE2\x80\xA6" : "~";
    ++used;
  }
  return out + std::string(cols - used, ' ');
}

const char *sgr(Attr a) {
  switch (a) {
    case kBold: return "\033[1m";
    case kReverse: return "\033[7m";
    case kGood: return "\033[32m";
    case kWarn: return "\033[33m";
    case kBad: return "\033[31m";
    case kFaint: return "\033[2m";
    default: return "";
  }
}

// The escape sequences that draw a line in at most `cols` columns.  `selected`
// draws the whole line in reverse video.
std::string render(const Line &line, size_t cols, const Style &st, bool selected) {
  std::string out = selected ? "\033[7m" : "";
  size_t left = cols;
  for (const Span &s : line) {
    if (left == 0) break;
    size_t used;
    const std::string text = clip(st.utf8 ? s.text : ascii_only(s.text), left, st.utf8, used);
    const bool styled = s.attr == kBold || s.attr == kReverse || (st.colour && s.attr != kPlain);
    if (styled) out += sgr(s.attr);
    out += text;
    if (styled) out += selected ? "\033[0;7m" : "\033[0m";
    left -= used;
  }
  // A selected line is reverse video to the right edge.
  if (selected && left > 0) out += std::string(left, ' ');
  if (selected) out += "\033[0m";
  if (left > 0 && !selected) out += "\033[K";
  return out;
}

// ---------------------------------------------------------------------------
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
std::vector<Line> table(const std::vector<Column> &columns, const std::vector<std::vector<Cell>> &rows, size_t cols,
                        const Style &st, const std::string &indent) {
  const size_t n = columns.size();
  std::vector<size_t> w(n);
  for (size_t c = 0; c < n; ++c) {
    w[c] = width(columns[c].head, st.utf8);
    for (const auto &r : rows)
      if (c < r.size()) w[c] = std::max(w[c], width(st.utf8 ? r[c].text : ascii_only(r[c].text), st.utf8));
  }
  const std::vector<size_t> natural = w;
  size_t gap = 2;
  const auto total = [&]() {
    size_t t = indent.size(), shown = 0;
    for (size_t c = 0; c < n; ++c)
      if (w[c]) t += w[c], ++shown;
    return t + (shown ? gap * (shown - 1) : 0);
  };
  std::vector<size_t> order;
  for (size_t c = 0; c < n; ++c)
    if (columns[c].give >= 0) order.push_back(c);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return columns[a].give < columns[b].give; });
  // Returns how many columns had to give way.
  const auto shrink = [&]() {
    w = natural;
    size_t touched = 0;
    for (size_t c : order) {
      const size_t t = total();
      if (t <= cols) break;
      ++touched;
      const size_t floor = columns[c].min;
      if (floor == 0) w[c] = 0;  // dropped, with its gap
      else if (w[c] > floor) w[c] -= std::min(w[c] - floor, t - cols);
    }
    // What a later drop freed goes back to the columns cut before it.
    for (size_t c : order) {
      const size_t t = total();
      if (t >= cols) break;
      if (w[c] && w[c] < natural[c]) w[c] += std::min(natural[c] - w[c], cols - t);
    }
    return touched;
  };
  // Two spaces between columns, unless one space spares a column a cut.
  const size_t cut_wide = shrink();
  gap = 1;
  if (shrink() >= cut_wide) {
    gap = 2;
    shrink();
  }
  std::vector<Line> out;
  const auto line_of = [&](const std::vector<Cell> &r, bool head) {
    Line l{{indent, kPlain}};
    bool first = true;
    for (size_t c = 0; c < n; ++c) {
      if (!w[c]) continue;
      if (!first) l.push_back({std::string(gap, ' '), kPlain});
      first = false;
      const Cell cellv = head ? Cell{columns[c].head, kBold} : (c < r.size() ? r[c] : Cell{});
      l.push_back({fit(st.utf8 ? cellv.text : ascii_only(cellv.text), w[c], st), cellv.attr});
    }
    // No trailing blanks.
    while (l.size() > 1 && l.back().attr == kPlain && l.back().text.find_first_not_of(' ') == std::string::npos)
      l.pop_back();
    if (!l.empty()) {
      std::string &t = l.back().text;
      if (l.back().attr == kPlain) t.erase(t.find_last_not_of(' ') + 1);
    }
    return l;
  };
  out.push_back(line_of({}, true));
  for (const auto &r : rows) out.push_back(line_of(r, false));
  return out;
}

// ---------------------------------------------------------------------------
// What the view says about the board.

Attr status_attr(int status) {
  switch (status) {
    case WANBOARD_CONNSTATUS_CONNECTED: return kGood;
    case WANBOARD_CONNSTATUS_CONNECTING:
    case WANBOARD_CONNSTATUS_AUTODETECT: return kWarn;
    case WANBOARD_CONNSTATUS_DISCONNECTED:
    case WANBOARD_CONNSTATUS_NO_SYNC: return kBad;
    default: return kFaint;
  }
}

std::string error_cell(const Conn &c) {
  const auto one = [](const ErrorReport &e) {
    const std::string codes = std::to_string(e.code) + "/" + std::to_string(e.detail) + "/" + std::to_string(e.extra);
    return e.text.empty() ? codes : printable(e.text) + " (" + codes + ")";
  };
  if (error_reported(c.error)) return one(c.error);
  if (error_reported(c.v6.error)) return "IPv6 " + one(c.v6.error);
  return "-";
}

const char *const kBlocks[8] = {"\xE2\x96\x81", "\xE2\x96\x82", "\xE2\x96\x83", "\xE2\x96\x84",
                                "\xE2\x96\x85", "\xE2\x96\x86", "\xE2\x96\x87", "\xE2\x96\x88"};
const char kAsciiLevels[] = ".:-=+*#@";

}  // namespace

// One bar per sample, oldest on the left: a blank for 0, else one of eight
// heights, the highest for `scale` and above (scale 0: the history's own
// highest).  Declared here for the tests of the drawing.
std::string sparkline(const History &h, uint64_t scale, bool ascii) {
  const size_t n = std::min<size_t>(h.samples.size(), WANBOARD_RATE_SAMPLES);
  if (scale == 0)
    for (size_t i = 0; i < n; ++i) scale = std::max(scale, h.samples[i].bytes_rate);
  std::string out;
  for (size_t k = n; k-- > 0;) {  // samples are newest first
    const uint64_t r = h.samples[k].bytes_rate;
    if (r == 0 || scale == 0) {
      out += ' ';
      continue;
    }
    // The lowest bar k whose k eighths of the scale reach the rate, in
    // integers: floor(k * scale / 8) without overflow.
    int level = 1;
    while (level < 8 && r > static_cast<uint64_t>(level) * (scale / 8) + static_cast<uint64_t>(level) * (scale % 8) / 8)
      ++level;
    out += ascii ? std::string(1, kAsciiLevels[level - 1]) : kBlocks[level - 1];
  }
  return out;
}

namespace {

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
std::vector<Key> read_keys(int fd) {
  std::string buf;
  char tmp[64];
  ssize_t n;
  while ((n = read(fd, tmp, sizeof tmp)) > 0) buf.append(tmp, static_cast<size_t>(n));
  if (!buf.empty() && buf.back() == '\033') {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 40) > 0)
      while ((n = read(fd, tmp, sizeof tmp)) > 0) buf.append(tmp, static_cast<size_t>(n));
  }
  std::vector<Key> keys;
  for (size_t i = 0; i < buf.size();) {
    const char c = buf[i];
    if (c != '\033') {
      ++i;
      switch (c) {
        case 'q':
        case 'Q': keys.push_back(kQuit); break;
        case 'k': keys.push_back(kUp); break;
        case 'j': keys.push_back(kDown); break;
        case 'h': keys.push_back(kLeft); break;
        case 'l': keys.push_back(kRight); break;
        case ' ': keys.push_back(kPageDown); break;
        case 'g': keys.push_back(kHome); break;
        case 'G': keys.push_back(kEnd); break;
        case '\t': keys.push_back(kNext); break;
        case '\r':
        case '\n': keys.push_back(kEnter); break;
        case 0x7f:
        case 0x08: keys.push_back(kBack); break;
        case '?': keys.push_back(kHelp); break;
        case 0x0c: keys.push_back(kRedraw); break;
        case '+': keys.push_back(kSlower); break;
        case '-': keys.push_back(kFaster); break;
        default: keys.push_back(kOther); break;
      }
      continue;
    }
    // ESC [ parameters final, or ESC O final.
    if (i + 1 >= buf.size() || (buf[i + 1] != '[' && buf[i + 1] != 'O')) {
      keys.push_back(kBack);
      ++i;
      continue;
    }
    size_t j = i + 2;
    while (j < buf.size() && ((buf[j] >= '0' && buf[j] <= '9') || buf[j] == ';')) ++j;
    if (j >= buf.size()) break;  // cut off: dropped
    const std::string params = buf.substr(i + 2, j - i - 2);
    const char fin = buf[j];
    i = j + 1;
    Key k = kOther;
    switch (fin) {
      case 'A': k = kUp; break;
      case 'B': k = kDown; break;
      case 'C': k = kRight; break;
      case 'D': k = kLeft; break;
      case 'H': k = kHome; break;
      case 'F': k = kEnd; break;
      case 'Z': k = kPrev; break;
      case '~':
        k = params == "5"                    ? kPageUp
            : params == "6"                  ? kPageDown
            : params == "1" || params == "7" ? kHome
            : params == "4" || params == "8" ? kEnd
                                             : kOther;
        break;
      default: break;
    }
    keys.push_back(k);
  }
  return keys;
}

// ---------------------------------------------------------------------------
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
  void refresh() {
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
    for (const SyncGroup &g : board.sgs)
      if (g.in_use) items.push_back({true, g.nr});
    // When the selected item is gone, the nearest stays selected.
    size_t i = 0;
    while (i < items.size() && !(items[i] == chosen)) ++i;
    if (i < items.size()) sel = i;
    else sel = items.empty() ? 0 : std::min(sel, items.size() - 1);
    if (!items.empty()) chosen = items[sel];
    else if (mode == kDetails) mode = kMain;
  }

  const Conn *conn(int nr) const {
    for (const Conn &c : board.conns)
      if (c.nr == nr) return &c;
    return nullptr;
  }
  const SyncGroup *line(int nr) const {
    for (const SyncGroup &g : board.sgs)
      if (g.nr == nr) return &g;
    return nullptr;
  }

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

// ---------------------------------------------------------------------------
// Keys: what each does to the state.

enum class Press { kGoOn, kQuit, kRedraw };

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

// rows: the screen's, for the details' page.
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

// ---------------------------------------------------------------------------
// Drawing: a frame of lines made from the state, and the lines that changed
// since the last frame written to the screen.

using Frame = std::vector<std::pair<Line, bool>>;  // each line, and whether it is selected
// Lines of the main view's body, each with the item it belongs to: its
// index, -2 - index for a line of the item that is not selectable, -1 none.
using Body = std::vector<std::pair<Line, int>>;

class TopView {
 public:
  TopView(Screen &screen, const Style &style) : scr_(screen), st_(style) {}

  void redraw() {
    shown_.clear();
    full_ = true;
  }
  size_t rows() const { return rows_; }

  // Draws what changed since the last frame; false when the terminal is gone.
  bool draw(TopState &s) {
    size_t cols, rows;
    scr_.size(cols, rows);
    if (cols != cols_ || rows != rows_) {
      cols_ = cols;
      rows_ = rows;
      redraw();
    }
    Frame frame = s.mode == kDetails ? details(s) : s.mode == kKeys ? keys() : main_view(s);
    frame.resize(rows_);
    std::string out = full_ ? "\033[0m\033[H\033[2J" : "";
    full_ = false;
    shown_.resize(rows_);
    for (size_t r = 0; r < rows_; ++r) {
      // The bottom line stops a column short, so that no terminal scrolls.
      const size_t w = r + 1 == rows_ && cols_ > 1 ? cols_ - 1 : cols_;
      const std::string text = render(frame[r].first, w, st_, frame[r].second);
      if (text == shown_[r]) continue;
      shown_[r] = text;
      out += "\033[" + std::to_string(r + 1) + ";1H" + text;
    }
    return out.empty() || scr_.put(out);
  }

 private:
  std::string arrows() const { return st_.utf8 ? "\xE2\x86\x91\xE2\x86\x93" : "up/down"; }

  Line bar(const std::string &left, const std::string &right) const {
    const size_t lw = width(left, st_.utf8), rw = width(right, st_.utf8);
    std::string text = left;
    if (lw + rw + 1 <= cols_) text += std::string(cols_ - lw - rw, ' ') + right;
    return {{text, kReverse}};
  }

  Line title(const TopState &s) const {
    const std::string now = utc_time(now_seconds());
    return bar(" wanboard top  " + now.substr(11, 8) + " UTC  every " + seconds_text(s.interval_ms) + "s",
               "? keys  q quit ");
  }

  std::vector<Line> header(const TopState &s) const {
    if (!s.waiting.empty()) return {{{s.waiting, kWarn}}};
    const Board &b = s.board;
    Line d{{"line daemon: ", kPlain}};
    if (b.image) d.push_back({"unknown (a saved image)", kPlain});
    else if (b.running) d.push_back({"running", kGood}), d.push_back({", pid " + std::to_string(b.writer_pid), kPlain});
    else d.push_back({"not running", kBad});
    d.push_back({", restarts seen " + std::to_string(s.restarts), kPlain});
    const int a = b.roles.active_internet;
    std::string via = "connection " + std::to_string(a);
    if (const Conn *c = s.conn(a))
      if (!c->name.empty()) via += " (" + printable(c->name) + ")";
    Line i{{"internet:    ", kPlain},
           {b.internet_usable ? "usable" : "not usable", b.internet_usable ? kGood : kBad},
           {" via " + via + (b.dualstack ? ", dual stack" : ""), kPlain}};
    return {d, i};
  }

  // The table of the connections in use.
  void conn_rows(const TopState &s, Body &body) const {
    const int64_t now = now_seconds();
    std::vector<std::vector<Cell>> rows;
    std::vector<int> item;
    for (size_t k = 0; k < s.items.size(); ++k) {
      const Conn *c = s.items[k].line ? nullptr : s.conn(s.items[k].nr);
      if (!c) continue;
      const bool up4 = c->machine.status == WANBOARD_CONNSTATUS_CONNECTED;
      rows.push_back({{std::to_string(c->nr)},
                      {printable_or_dash(c->name)},
                      {c->roles.empty() ? "-" : join(c->roles, ",")},
                      {status_word(c->machine.status), status_attr(c->machine.status)},
                      {status_word(c->v6.machine.status), status_attr(c->v6.machine.status)},
                      {c->masqaddr ? ipv4(c->masqaddr) : "-"},
                      {ipv6_is_zero(c->v6.addr.data()) ? "-" : ipv6_prefix(c->v6.addr.data(), c->v6.prefix_len)},
                      {up4 ? connected_for(c->machine, now) : connected_for(c->v6.machine, now)},
                      {std::to_string(c->machine.connect_cnt)},
                      {error_cell(*c), error_reported(c->error) || error_reported(c->v6.error) ? kBad : kPlain}});
      item.push_back(static_cast<int>(k));
    }
    if (rows.empty()) {
      body.push_back({{{"connections: none in use", kBold}}, -1});
      return;
    }
    static const std::vector<Column> cc = {
        {"#", 1, -1},      {"name", 6, 3},         {"roles", 5, 0},  {"IPv4", 6, 4},     {"IPv6", 6, 5},
        {"address", 7, 8}, {"IPv6 address", 0, 1}, {"up for", 4, 6}, {"connects", 4, 7}, {"last error", 5, 2}};
    const std::vector<Line> t = table(cc, rows, cols_, st_, "  ");
    body.push_back({t[0], -1});
    for (size_t r = 1; r < t.size(); ++r) body.push_back({t[r], item[r - 1]});
  }

  // The bars of a line's rate histories, under its row.
  void line_bars(const SyncGroup &g, int item, Body &body) const {
    const struct {
      const char *label;
      const History &h;
      uint64_t max;
    } streams[] = {{"upstream  ", g.upstream, g.max_us_bps},
                   {"downstream", g.downstream, g.max_ds_bps},
                   {"multicast ", g.mc_downstream, g.max_ds_bps}};
    for (const auto &s : streams) {
      body.push_back({{{"      " + std::string(s.label) + "  ", kPlain},
                       {sparkline(s.h, s.max, st_.ascii), kGood},
                       {rate_text(g, s.h, s.max, cols_ > 38 ? cols_ - 38 : 0), kPlain}},
                      -2 - item});  // belongs to the item, not selectable
    }
  }

  // The table of the lines in use, each with its bars.
  void line_rows(const TopState &s, Body &body) const {
    std::vector<std::vector<Cell>> rows;
    std::vector<int> item;
    for (size_t k = 0; k < s.items.size(); ++k) {
      const SyncGroup *g = s.items[k].line ? s.line(s.items[k].nr) : nullptr;
      if (!g) continue;
      rows.push_back({{std::to_string(g->nr)},
                      {printable_or_dash(g->name)},
                      {mode_name(*g)},
                      {std::to_string(g->syncstatus)},
                      {bandwidth(g->sync_bw[0]) + " / " + bandwidth(g->sync_bw[1])}});
      item.push_back(static_cast<int>(k));
    }
    if (rows.empty()) {
      body.push_back({{{"lines: none in use", kBold}}, -1});
      return;
    }
    static const std::vector<Column> lc = {
        {"#", 2, -1}, {"line", 6, 1}, {"mode", 4, 2}, {"sync", 4, 3}, {"sync bandwidth up / down", 10, 4}};
    const std::vector<Line> t = table(lc, rows, cols_, st_, "  ");
    body.push_back({t[0], -1});
    for (size_t r = 1; r < t.size(); ++r) {
      body.push_back({t[r], item[r - 1]});
      line_bars(*s.line(s.items[static_cast<size_t>(item[r - 1])].nr), item[r - 1], body);
    }
  }

  // Scrolls the body (of room lines) so that the selected item is in view.
  static void scroll_to_selection(TopState &s, const Body &body, size_t room) {
    if (!s.items.empty() && room > 0) {
      const int want = static_cast<int>(s.sel);
      size_t first = SIZE_MAX, last = 0;
      for (size_t r = 0; r < body.size(); ++r)
        if (body[r].second == want || body[r].second == -2 - want) first = std::min(first, r), last = r;
      if (first != SIZE_MAX) {
        if (last >= s.top + room) s.top = last + 1 - room;
        if (first < s.top) s.top = first;
      }
    }
    if (body.size() <= room) s.top = 0;
    else s.top = std::min(s.top, body.size() - room);
  }

  // The title, the header, the connections and the lines, and a hint.
  Frame main_view(TopState &s) const {
    Frame f;
    f.push_back({title(s), false});
    for (const Line &l : header(s)) f.push_back({l, false});
    Body body;
    body.push_back({{}, -1});
    conn_rows(s, body);
    body.push_back({{}, -1});
    line_rows(s, body);
    const size_t fixed = f.size(), room = rows_ > fixed + 1 ? rows_ - fixed - 1 : 0;
    scroll_to_selection(s, body, room);
    for (size_t r = s.top; r < body.size() && r < s.top + room; ++r) {
      const bool selected = !s.items.empty() && body[r].second == static_cast<int>(s.sel);
      Line l = body[r].first;
      if (!l.empty() && selected) l[0].text = ">" + l[0].text.substr(1);
      f.push_back({l, selected});
    }
    f.resize(rows_ > 0 ? rows_ - 1 : 0);
    std::string hint = " " + arrows() + "/tab select  Enter details  ? keys  q quit";
    if (body.size() > room) hint += "  (more: " + arrows() + ")";
    f.push_back({bar(hint, ""), false});
    return f;
  }

  // Beside a history's bars: the newest rate (none without sync: a feed that
  // stopped leaves its last sample), the line's maximum, and the lowest and
  // average rate of the history where room is left (room: columns).
  static std::string rate_text(const SyncGroup &g, const History &h, uint64_t max, size_t room) {
    const uint64_t cur = newest_rate(h);
    std::string text = "  now " + (g.syncstatus ? bandwidth(bits_of(cur)) : std::string("- (no sync)")) + "  max " +
                       bandwidth(bits_of(max));
    if (h.samples.empty()) return text;
    uint64_t low = UINT64_MAX, avg = 0;
    for (const wanboard_rate_sample &s : h.samples) {
      low = std::min(low, s.bytes_rate);
      avg += s.bytes_rate / h.samples.size();
    }
    const std::string more = "  min " + bandwidth(bits_of(low)) + "  avg " + bandwidth(bits_of(avg));
    return text.size() + more.size() <= room ? text + more : text;
  }

  // The 'wanboard show' text of the selected item, scrolled.
  Frame details(TopState &s) const {
    Frame f;
    std::string text, what;
    const Item it = s.items.empty() ? Item{} : s.items[s.sel];
    if (it.line) {
      if (const SyncGroup *g = s.line(it.nr)) text = line_text(s.board, *g);
      what = "line " + std::to_string(it.nr);
    } else {
      if (const Conn *c = s.conn(it.nr)) text = conn_text(*c);
      what = "connection " + std::to_string(it.nr);
    }
    std::vector<std::string> lines;
    for (size_t p = 0; p < text.size();) {
      size_t e = text.find('\n', p);
      if (e == std::string::npos) e = text.size();
      lines.push_back(text.substr(p, e - p));
      p = e + 1;
    }
    const size_t room = rows_ > 2 ? rows_ - 2 : 0;
    if (lines.size() <= room) s.y = 0;
    else s.y = std::min(s.y, lines.size() - room);
    size_t widest = 0;
    for (const std::string &l : lines) widest = std::max(widest, width(l, st_.utf8));
    if (widest <= cols_) s.x = 0;
    else s.x = std::min(s.x, widest - cols_ / 2);
    f.push_back(
        {bar(" details: " + what + "  (wanboard show " + (it.line ? "line " : "conn ") + std::to_string(it.nr) + ")",
             "q back "),
         false});
    for (size_t r = s.y; r < lines.size() && r < s.y + room; ++r)
      f.push_back({{{sideways(lines[r], s.x), kPlain}}, false});
    f.resize(rows_ > 0 ? rows_ - 1 : 0);
    const size_t last = std::min(lines.size(), s.y + room);
    f.push_back({bar(" lines " + std::to_string(lines.empty() ? 0 : s.y + 1) + "-" + std::to_string(last) + " of " +
                         std::to_string(lines.size()) + "  " + arrows() + " PgUp PgDn scroll  Esc back",
                     ""),
                 false});
    return f;
  }

  // A line scrolled sideways by x columns, by whole code points.
  std::string sideways(const std::string &line, size_t x) const {
    const std::string &l = st_.utf8 ? line : ascii_only(line);
    size_t skip = 0, i = 0;
    int w;
    while (i < l.size() && skip < x) {
      i += cell(l, i, st_.utf8, w);
      skip += static_cast<size_t>(w);
    }
    return l.substr(i);
  }

  Frame keys() const {
    Frame f;
    f.push_back({bar(" wanboard top: keys", "any key: back "), false});
    const char *const text[] = {
        "",
        "  q                 quit (in the details: back)",
        "  + / -             read the board half / twice as often",
        "  up/down, j/k      select a connection or a line",
        "  tab, shift-tab    the next, the previous one",
        "  Enter             details of the selection (the 'wanboard show' view)",
        "  in the details:   up/down, PgUp/PgDn, Home/End scroll; left/right sideways;",
        "                    Esc, Backspace or Enter go back",
        "  ?                 this list",
        "  Ctrl-L            draw the screen again",
        "",
        "  The bars are the last 20 rate samples, newest on the right, scaled to the",
        "  line's maximum rate; 'now' is the newest sample (none without sync),",
        "  'min' and 'avg' the lowest and the average of the 20.",
    };
    for (const char *t : text) f.push_back({{{t, kPlain}}, false});
    return f;
  }

  Screen &scr_;
  Style st_;
  size_t cols_ = 0, rows_ = 0;
  std::vector<std::string> shown_;
  bool full_ = true;
};

// ---------------------------------------------------------------------------
// The command: the terminal, the region, and the loop that reads the board
// and the keys.

bool term_has_colour(const char *term) {
  if (getenv("NO_COLOR") && *getenv("NO_COLOR")) return false;
  if (!term) return false;
  const std::string t = term;
  if (t.find("color") != std::string::npos || t.find("256") != std::string::npos) return true;
  static const char *const prefixes[] = {"xterm",     "screen", "tmux",  "rxvt",    "linux",
                                         "ansi",      "cygwin", "putty", "konsole", "gnome",
                                         "alacritty", "kitty",  "foot",  "st-",     "vt220-color"};
  for (const char *p : prefixes)
    if (t.compare(0, strlen(p), p) == 0) return true;
  return false;
}

struct TopOptions {
  long long interval_ms = 1000;
  bool ascii = false;
};

CommandLine top_table(TopOptions &o) {
  CommandLine l("top", "",
                "A full-screen live view of the board, read again every S seconds (default\n"
                "1, from 0.1 to 3600): the line daemon and the internet state, the\n"
                "connections in use, and the lines in use with the last 20 samples of\n"
                "their upstream, downstream and multicast rates as bars, newest on the\n"
                "right, scaled to the line's maximum rate.\n");
  l.options = {
      seconds_option("--interval", o.interval_ms, 100, 3600000, "read the board every S seconds"),
      flag_option("--ascii", o.ascii,
                  "draw the bars with ASCII characters (the default where the\n"
                  "locale is not UTF-8)"),
  };
  l.more =
      "keys: q quit; up/down, tab/shift-tab or j/k select a connection or a line;\n"
      "Enter shows its details (scroll with up/down, PgUp/PgDn, Home/End,\n"
      "left/right; Esc, Backspace or q goes back); + and - read the board half\n"
      "or twice as often; ? lists the keys; Ctrl-L redraws. Without a region it\n"
      "waits for one.\n"
      "Standard output must be a terminal; for a pipe or a file use 'wanboard\n"
      "watch', 'wanboard status' or 'wanboard json'. NO_COLOR turns colours off.\n";
  return l;
}

// The descriptor keys come from: the terminal, also when standard input is
// redirected.  Closed with the program.
struct Keyboard {
  int fd = STDIN_FILENO, own = -1;
  Keyboard() {
    if (isatty(fd)) return;
    own = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (own < 0) usage_error("top reads keys from the terminal, and there is none to read: use 'wanboard watch'");
    fd = own;
  }
  ~Keyboard() {
    if (own >= 0) close(own);
  }
  Keyboard(const Keyboard &) = delete;
  Keyboard &operator=(const Keyboard &) = delete;
};

// Standard output must be a terminal that can draw; TERM is returned.
const char *drawable_terminal() {
  if (!isatty(STDOUT_FILENO))
    usage_error(
        "top draws on a terminal and standard output is not one: use 'wanboard watch' for events or "
        "'wanboard json' (or 'wanboard status') for a pipe or a file");
  const char *term = getenv("TERM");
  if (term && strcmp(term, "dumb") == 0)
    usage_error("top cannot draw on a terminal of TERM=dumb: use 'wanboard watch' or 'wanboard status'");
  return term;
}

Style style_of(const char *term, bool ascii) {
  Style st;
  setlocale(LC_CTYPE, "");
  st.utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  st.ascii = ascii || !st.utf8;
  st.colour = term_has_colour(term);
  return st;
}

void catch_screen_signals() {
  catch_stop_signals();
  set_signal(SIGWINCH, on_winch);
  set_signal(SIGHUP, on_hangup);
  set_signal(SIGQUIT, on_hangup);
  set_signal(SIGTSTP, on_tstp);
  set_signal(SIGCONT, on_cont);
}

// Ctrl-Z and a continue after a stop from elsewhere: the terminal is given
// back before the stop and taken again after it (it may have been reset).
void after_job_control(Screen &screen, TopView &view) {
  if (g_suspend) {
    g_suspend = 0;
    screen.leave();
    set_signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    set_signal(SIGTSTP, on_tstp);
    g_continued = 0;
    screen.enter();
    view.redraw();
  }
  if (g_continued) {
    g_continued = 0;
    screen.leave();
    screen.enter();
    view.redraw();
  }
}

// The region as top holds it: attached once it is there.  A region removed
// and made anew by a new line daemon is followed, as watch does (without
// messages, which would land on the screen).
struct Attachment {
  explicit Attachment(const Region &region) : r(region), follower(region, nullptr) {}
  ~Attachment() {
    if (on) wanboard_exit();
  }
  bool try_attach() {
    if (!on && region_there(r)) {
      follower.attach();
      on = true;
    }
    return on;
  }
  const Region &r;
  RegionFollower follower;
  bool on = false;
};

// Reads the board at the interval and soon after a change (at most every
// tenth of a second while the board keeps changing), draws, and takes keys,
// until a key or a signal ends it or the terminal is gone.
void run_top(int keys, Screen &screen, Attachment &region, TopState &s, TopView &view) {
  // Wakes the loop when the board changes; it has stopped before the
  // region is let go.
  ChangeNotifier changes;
  const long long kChangeSpacingMs = 100;
  const std::string waiting =
      "waiting for region " WANBOARD_REGION_NAME " in " + printable(region.r.dir) + ": no line daemon has run yet";
  long long next = monotonic_ms(), last_refresh = 0, next_look = monotonic_ms() + kIdleLookMs;
  while (!should_stop()) {
    after_job_control(screen, view);
    if (monotonic_ms() >= next_look) {
      next_look = monotonic_ms() + kIdleLookMs;
      // The notifier waits on the attached region: stopped before a new one
      // is attached, started again below.
      if (region.on && region.follower.follow([&] { changes.stop(); })) next = 0;
    }
    if (monotonic_ms() >= next) {
      const bool there = region.try_attach();
      s.waiting = there ? "" : waiting;
      if (there) s.refresh();
      last_refresh = monotonic_ms();
      next = last_refresh + s.interval_ms;
    }
    if (region.on) changes.start(s.board.changes);
    if (!view.draw(s)) break;
    const long long wait = std::max(0LL, std::min(next, next_look) - monotonic_ms());
    struct pollfd p[2] = {{keys, POLLIN, 0}, {changes.fd(), POLLIN, 0}};
    const int ready = poll(p, changes.fd() >= 0 ? 2 : 1, static_cast<int>(std::min(wait, 3600000LL)));
    if (ready > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) break;
    if (ready > 0 && (p[1].revents & POLLIN)) {
      changes.drain();
      next = std::min(next, last_refresh + kChangeSpacingMs);
    }
    if (ready > 0 && (p[0].revents & POLLIN)) {
      bool quit = false;
      for (Key k : read_keys(keys)) {
        const Press done = press(s, k, view.rows());
        if (done == Press::kQuit) quit = true;
        else if (done == Press::kRedraw) view.redraw();
      }
      if (quit) break;
      // A shorter delay counts from now.
      next = std::min<long long>(next, monotonic_ms() + s.interval_ms);
    }
  }
}

}  // namespace

CommandLine top_line() { return table_texts(top_table); }

int cmd_top(const Region &opt, const std::vector<std::string> &args) {
  TopOptions o;
  if (!parse_command_line(top_table(o), args)) return kOk;
  const char *term = drawable_terminal();
  Keyboard keyboard;
  // A region that does not exist yet is waited for, as watch does; the
  // screen says so until it is there.
  const Region r = locate_region(opt.dir);
  Attachment region(r);
  region.try_attach();
  const Style st = style_of(term, o.ascii);
  catch_screen_signals();
  Screen screen(keyboard.fd, STDOUT_FILENO);
  screen.enter();
  TopState state(o.interval_ms);
  TopView view(screen, st);
  run_top(keyboard.fd, screen, region, state, view);
  screen.leave();
  return kOk;
}

}  // namespace cli
