/*
 * Measures the natural width of each column, narrows the columns in their give order until a line
 * fits, and then builds the header and the rows. The lambdas share w and gap by reference, so the
 * widths must be final before line_of() runs.
 */
#include "render/fit_table.h"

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

namespace cli {
inline namespace render {
namespace top {

std::vector<Row> table(const std::vector<Column> &columns, const std::vector<std::vector<Cell>> &rows, size_t cols,
                       const Style &st, const std::string &indent) {
  const size_t n = columns.size();
  std::vector<size_t> w(n);
  for (size_t c = 0; c < n; ++c) {
    // Measured on the same text that line_of() prints, after ascii_only() where UTF-8 is off, or
    // columns would not line up.
    w[c] = width(columns[c].head, st.utf8);
    for (const auto &r : rows)
      if (c < r.size()) w[c] = std::max(w[c], width(st.utf8 ? r[c].text : ascii_only(r[c].text), st.utf8));
  }
  const std::vector<size_t> natural = w;
  size_t gap = 2;
  // A column of width 0 costs no gap either: indent 2, widths 5, 0 and 8 and gap 2 make 2 + 5 + 8
  // + 2 = 17.
  const auto total = [&]() {
    size_t t = indent.size(), shown = 0;
    for (size_t c = 0; c < n; ++c)
      if (w[c]) t += w[c], ++shown;
    return t + (shown ? gap * (shown - 1) : 0);
  };
  std::vector<size_t> order;
  for (size_t c = 0; c < n; ++c)
    if (columns[c].give >= 0) order.push_back(c);
  // Stable, so columns of equal give yield from left to right.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return columns[a].give < columns[b].give; });
  // Returns how many columns had to give way.
  const auto shrink = [&]() {
    // Starts afresh each time, since it runs again with another gap.
    w = natural;
    size_t touched = 0;
    for (size_t c : order) {
      const size_t t = total();
      if (t <= cols) break;
      ++touched;
      const size_t floor = columns[c].min;
      // With width 12 and minimum 5, an excess of 4 leaves 8 and an excess of 10 leaves 5; the
      // next column in order then gives way.
      if (floor == 0) w[c] = 0;  // dropped, with its gap
      else if (w[c] > floor) w[c] -= std::min(w[c] - floor, t - cols);
    }
    // What a later drop freed goes back to the columns cut before it.
    for (size_t c : order) {
      const size_t t = total();
      if (t >= cols) break;
      // Dropped columns have width 0 and stay dropped.
      if (w[c] && w[c] < natural[c]) w[c] += std::min(natural[c] - w[c], cols - t);
    }
    return touched;
  };
  // Two spaces between columns, unless one space spares a column a cut.
  const size_t cut_wide = shrink();
  gap = 1;
  // When nothing was cut at two spaces, cut_wide is 0 and this always holds, so the wide gap
  // returns.
  if (shrink() >= cut_wide) {
    gap = 2;
    shrink();
  }
  std::vector<Row> out;
  const auto line_of = [&](const std::vector<Cell> &r, bool head) {
    Row l{{indent, kPlain}};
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
      // On an all-blank text find_last_not_of() gives npos, and npos + 1 is 0, so the whole text
      // goes.
      if (l.back().attr == kPlain) t.erase(t.find_last_not_of(' ') + 1);
    }
    return l;
  };
  out.push_back(line_of({}, true));
  for (const auto &r : rows) out.push_back(line_of(r, false));
  return out;
}

}  // namespace top
}  // namespace render
}  // namespace cli
