/*
 * Turns the state of the full-screen view into a frame of styled rows and writes to the terminal
 * the rows that differ from those last sent. A draw takes the screen's size first, because the
 * frame builders lay out by the stored columns and rows; it then builds the frame for the current
 * mode and compares it row by row with the cached text. The builders also write back to the state:
 * they clamp its scroll positions to what the content and the screen allow. In the main view each
 * body row carries a number tying it to its item, and selection and scrolling work from that.
 */
#include "render/top_view.h"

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

#include "base/format.h"
#include "base/options.h"
#include "base/system.h"
#include "board/cells.h"
#include "render/views.h"

namespace cli {
inline namespace render {
namespace top {

using namespace terminal;

// A status without a case of its own, a disabled side included, is drawn faint rather than as a
// failure.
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

// One cell serves both sides: an IPv4 error hides an IPv6 one, and the prefix tells which side is
// meant.
std::string error_cell(const Conn &c) {
  if (error_reported(c.error)) return error_line(c.error);
  if (error_reported(c.v6.error)) return "IPv6 " + error_line(c.v6.error);
  return "-";
}

// Both steps are needed. The emptied cache makes each row with text differ and be sent again; a
// row that renders to an empty string still compares equal, so it is the erase that full_ asks for
// that blanks it.
void TopView::redraw() {
  shown_.clear();
  full_ = true;
}

bool TopView::draw(TopState &s) {
  size_t cols, rows;
  scr_.size(cols, rows);
  // The size is stored before a frame is built, since the builders read cols_ and rows_. After a
  // change the cached rows no longer match what the terminal shows, hence the redraw.
  if (cols != cols_ || rows != rows_) {
    cols_ = cols;
    rows_ = rows;
    redraw();
  }
  Frame frame = s.mode == kDetails ? details(s) : s.mode == kKeys ? keys() : main_view(s);
  // Pads a short frame with blank, unselected rows and cuts a long one, so that frame[r] exists
  // for each screen row below.
  frame.resize(rows_);
  // Resets the attributes, moves the cursor home and erases the screen, ahead of the rows in the
  // same write.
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
  // With no row changed nothing is written, and the result is true.
  return out.empty() || scr_.put(out);
}

// The right part is dropped unless at least one space separates it from the left. On 80 columns, a
// left part of 30 and a right part of 15 get 35 spaces between them.
Row TopView::bar(const std::string &left, const std::string &right) const {
  const size_t lw = width(left, st_.utf8), rw = width(right, st_.utf8);
  std::string text = left;
  if (lw + rw + 1 <= cols_) text += std::string(cols_ - lw - rw, ' ') + right;
  return {{text, kReverse}};
}

Row TopView::title(const TopState &s) const {
  // The time of day is cut out by position: eight characters from offset 11, after a ten-character
  // date and a separator. A change to the format of utc_time has to be matched here.
  const std::string now = utc_time(now_seconds());
  return bar(" wanboard top  " + now.substr(11, 8) + " UTC  every " + seconds_text(s.interval_ms) + "s",
             "? keys  q quit ");
}

// Gives one row while there is a waiting text and two otherwise; main_view counts them to find the
// room for the body.
std::vector<Row> TopView::header(const TopState &s) const {
  if (!s.waiting.empty()) return {{{s.waiting, kWarn}}};
  const Board &b = s.board;
  Row d{{"line daemon: ", kPlain}};
  if (b.image) d.push_back({"unknown (a saved image)", kPlain});
  else if (b.running) d.push_back({"running", kGood}), d.push_back({", pid " + std::to_string(b.writer_pid), kPlain});
  else d.push_back({"not running", kBad});
  d.push_back({", restarts seen " + std::to_string(s.restarts), kPlain});
  // The number is shown even if no connection is found for it; then just the name is left out.
  const int a = b.roles.active_internet;
  std::string via = "connection " + std::to_string(a);
  if (const Conn *c = s.conn(a))
    if (!c->name.empty()) via += " (" + printable(c->name) + ")";
  // Online, or only usable: a connection that dials on demand.
  Row i{{"internet:    ", kPlain},
        {b.internet_online ? "online" : "offline", b.internet_online ? kGood : kBad},
        {" via " + via + (b.dualstack ? ", dual stack" : "") +
             (!b.internet_online && b.internet_usable ? "; usable: dials on demand" : ""),
         kPlain}};
  return {d, i};
}

void TopView::conn_rows(const TopState &s, Body &body) const {
  // Taken once, so that the times in all rows are measured to the same moment.
  const int64_t now = now_seconds();
  std::vector<std::vector<Cell>> rows;
  // Runs parallel to rows: item[n] is the index in s.items of the item behind rows[n]. Items
  // skipped below make the two indices differ.
  std::vector<int> item;
  for (size_t k = 0; k < s.items.size(); ++k) {
    const Conn *c = s.items[k].line ? nullptr : s.conn(s.items[k].nr);
    if (!c) continue;
    // Picks whose time "up for" shows: the IPv4 side's while it is connected, else the IPv6
    // side's.
    const bool up4 = c->machine.status == WANBOARD_CONNSTATUS_CONNECTED;
    // A daemon that is gone keeps nothing up.
    const bool current = s.board.running || s.board.image;
    rows.push_back({{std::to_string(c->nr)},
                    {printable_or_dash(c->name)},
                    {c->roles.empty() ? "-" : join(c->roles, ",")},
                    {status_word(c->machine.status), status_attr(c->machine.status)},
                    {status_word(c->v6.machine.status), status_attr(c->v6.machine.status)},
                    {c->masqaddr ? ipv4(c->masqaddr) : "-"},
                    {ipv6_is_zero(c->v6.addr.data()) ? "-" : ipv6_prefix(c->v6.addr.data(), c->v6.prefix_len)},
                    {!current ? "-"
                     : up4    ? connected_for(c->clock, c->machine, now)
                              : connected_for(c->clock, c->v6.machine, now)},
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
  // The heading comes first in the result, so table row r belongs to item[r - 1].
  const std::vector<Row> t = table(cc, rows, cols_, st_, "  ");
  body.push_back({t[0], -1});
  for (size_t r = 1; r < t.size(); ++r) body.push_back({t[r], item[r - 1]});
}

void TopView::line_bars(const Line &line, int item, Body &body) const {
  const struct {
    const char *label;
    const History &h;
    uint64_t max;
  } streams[] = {{"upstream  ", line.upstream, line.max_us_bps},
                 {"downstream", line.downstream, line.max_ds_bps},
                 {"multicast ", line.mc_downstream, line.max_ds_bps}};
  // Multicast is scaled to the downstream maximum. The text beside the bars gets what 38 columns
  // leave: 6 of indent, 10 of label, 2 of gap and 20 bars.
  for (const auto &s : streams) {
    // For item 3 the tag is -5: it can equal neither an index nor the -1 of rows without an item,
    // yet scroll_to_selection can match it to the item.
    body.push_back({{{"      " + std::string(s.label) + "  ", kPlain},
                     {sparkline(s.h, s.max, st_.ascii), kGood},
                     {rate_text(line, s.h, s.max, cols_ > 38 ? cols_ - 38 : 0), kPlain}},
                    -2 - item});  // belongs to the item, not selectable
  }
}

void TopView::line_rows(const TopState &s, Body &body) const {
  std::vector<std::vector<Cell>> rows;
  std::vector<int> item;
  for (size_t k = 0; k < s.items.size(); ++k) {
    const Line *line = s.items[k].line ? s.line(s.items[k].nr) : nullptr;
    if (!line) continue;
    rows.push_back({{std::to_string(line->nr)},
                    {printable_or_dash(line->name)},
                    {mode_name(*line)},
                    {std::to_string(line->syncstatus)},
                    {bandwidth(line->sync_bw[0]) + " / " + bandwidth(line->sync_bw[1])}});
    item.push_back(static_cast<int>(k));
  }
  if (rows.empty()) {
    body.push_back({{{"lines: none in use", kBold}}, -1});
    return;
  }
  static const std::vector<Column> lc = {
      {"#", 2, -1}, {"line", 6, 1}, {"mode", 4, 2}, {"sync", 4, 3}, {"sync bandwidth up / down", 10, 4}};
  const std::vector<Row> t = table(lc, rows, cols_, st_, "  ");
  body.push_back({t[0], -1});
  for (size_t r = 1; r < t.size(); ++r) {
    body.push_back({t[r], item[r - 1]});
    // The pointer needs no check: a row exists just for items whose line was found above, and the
    // state has not changed since. The bars directly follow their row, which keeps an item's rows
    // together for scrolling.
    line_bars(*s.line(s.items[static_cast<size_t>(item[r - 1])].nr), item[r - 1], body);
  }
}

void TopView::scroll_to_selection(TopState &s, const Body &body, size_t room) {
  if (!s.items.empty() && room > 0) {
    const int want = static_cast<int>(s.sel);
    // First and last body row of the selected item, its bars included; first stays SIZE_MAX if the
    // item has no row.
    size_t first = SIZE_MAX, last = 0;
    for (size_t r = 0; r < body.size(); ++r)
      if (body[r].second == want || body[r].second == -2 - want) first = std::min(first, r), last = r;
    if (first != SIZE_MAX) {
      // The bottom edge is handled before the top one, so an item taller than the room shows its
      // first row. With rows 10 to 13 selected, 8 rows of room and top at 0, top becomes 6 and
      // rows 6 to 13 are shown.
      if (last >= s.top + room) s.top = last + 1 - room;
      if (first < s.top) s.top = first;
    }
  }
  // Keeps the last page full after the body shrinks or the screen grows: 20 rows in a room of 8
  // allow a top of at most 12.
  if (body.size() <= room) s.top = 0;
  else s.top = std::min(s.top, body.size() - room);
}

Frame TopView::main_view(TopState &s) const {
  Frame f;
  f.push_back({title(s), false});
  for (const Row &l : header(s)) f.push_back({l, false});
  Body body;
  body.push_back({{}, -1});
  conn_rows(s, body);
  body.push_back({{}, -1});
  line_rows(s, body);
  // One row is kept for the hint. On 24 rows, a title and two header lines leave 20 for the body.
  const size_t fixed = f.size(), room = rows_ > fixed + 1 ? rows_ - fixed - 1 : 0;
  scroll_to_selection(s, body, room);
  for (size_t r = s.top; r < body.size() && r < s.top + room; ++r) {
    // Bars carry a negative tag, so they are not highlighted with their line.
    const bool selected = !s.items.empty() && body[r].second == static_cast<int>(s.sel);
    Row l = body[r].first;
    // The marker replaces the first character, so the columns stay in place. The row's first piece
    // must not be empty, or substr(1) throws.
    if (!l.empty() && selected) l[0].text = ">" + l[0].text.substr(1);
    f.push_back({l, selected});
  }
  // Puts the hint on the bottom row, by padding a short body or cutting a header that is too tall.
  f.resize(rows_ > 0 ? rows_ - 1 : 0);
  std::string hint = " " + arrows() + "/tab select  Enter details  ? keys  q quit";
  if (body.size() > room) hint += "  (more: " + arrows() + ")";
  f.push_back({bar(hint, ""), false});
  return f;
}

std::string TopView::rate_text(const Line &line, const History &h, uint64_t max, size_t room) {
  const uint64_t cur = newest_rate(h);
  std::string text = "  now " + (line.syncstatus ? bandwidth(bits_of(cur)) : std::string("- (no sync)")) + "  max " +
                     bandwidth(bits_of(max));
  if (h.samples.empty()) return text;
  uint64_t low = UINT64_MAX, avg = 0;
  for (const wanboard_rate_sample &s : h.samples) {
    low = std::min(low, s.bytes_rate);
    // Each sample is divided before it is added, so the sum cannot overflow. Each share is rounded
    // down: samples of 5 and 6 give 2 + 3 = 5. The return above rules out a division by zero.
    avg += s.bytes_rate / h.samples.size();
  }
  const std::string more = "  min " + bandwidth(bits_of(low)) + "  avg " + bandwidth(bits_of(avg));
  // The lowest and average rates are added together or not at all.
  return text.size() + more.size() <= room ? text + more : text;
}

Frame TopView::details(TopState &s) const {
  Frame f;
  std::string text, what;
  // With no items this is a default Item, connection 0, and the page has text just if the board
  // has such a connection. Otherwise s.sel must be a valid index.
  const Item it = s.items.empty() ? Item{} : s.items[s.sel];
  if (it.line) {
    if (const Line *line = s.line(it.nr)) text = line_text(s.board, *line);
    what = "line " + std::to_string(it.nr);
  } else {
    if (const Conn *c = s.conn(it.nr)) text = conn_text(*c);
    what = "connection " + std::to_string(it.nr);
  }
  std::vector<std::string> lines;
  // Splits at newlines. Blank lines are kept, but a newline at the end of the text adds no empty
  // line after it.
  for (size_t p = 0; p < text.size();) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    lines.push_back(text.substr(p, e - p));
    p = e + 1;
  }
  // The title and the bottom bar take a row each.
  const size_t room = rows_ > 2 ? rows_ - 2 : 0;
  if (lines.size() <= room) s.y = 0;
  else s.y = std::min(s.y, lines.size() - room);
  size_t widest = 0;
  for (const std::string &l : lines) widest = std::max(widest, width(l, st_.utf8));
  // Scrolling right stops with half a screen of the widest line left: 100 columns on a screen of
  // 80 allow an x of at most 60.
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

std::string TopView::sideways(const std::string &line, size_t x) const {
  const std::string &l = st_.utf8 ? line : ascii_only(line);
  size_t skip = 0, i = 0;
  int w;
  // Steps over whole characters, adding up their columns, so a multibyte sequence is not split. A
  // character two columns wide is skipped entirely even if x is 1. A line shorter than x gives an
  // empty string.
  while (i < l.size() && skip < x) {
    i += cell(l, i, st_.utf8, w);
    skip += static_cast<size_t>(w);
  }
  return l.substr(i);
}

Frame TopView::keys() const {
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
  // The rows are not fitted to the screen here; draw cuts the list if the screen is too low.
  for (const char *t : text) f.push_back({{{t, kPlain}}, false});
  return f;
}

}  // namespace top
}  // namespace render
}  // namespace cli
