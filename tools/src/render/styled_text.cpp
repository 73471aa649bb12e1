/*
 * Turns a row of styled spans into one string of escape sequences for a given width. render cuts
 * each span with clip, which counts display columns rather than bytes, and passes on the columns
 * left; fit uses the same clip for fixed-width cells. No state is kept between calls.
 */
#include "render/styled_text.h"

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

namespace cli {
inline namespace render {
namespace top {

std::string ascii_only(const std::string &s) {
  std::string out;
  int cols;
  for (size_t i = 0; i < s.size();) {
    const size_t n = cell(s, i, false, cols);
    // A cell of several bytes gives a single '?', not one per byte.
    out += n == 1 && static_cast<unsigned char>(s[i]) < 0x80 ? s[i] : '?';
    i += n;
  }
  return out;
}

std::string clip(const std::string &s, size_t cols, bool utf8, size_t &used, bool *more) {
  std::string out;
  used = 0;
  int w;
  size_t i = 0;
  for (; i < s.size();) {
    const size_t n = cell(s, i, utf8, w);
    // A wide character that would straddle the limit is left out whole, so used can end below
    // cols.
    if (used + static_cast<size_t>(w) > cols) break;
    out.append(s, i, n);
    used += static_cast<size_t>(w);
    i += n;
  }
  if (more) *more = i < s.size();
  return out;
}

std::string fit(const std::string &s, size_t cols, const Style &st) {
  size_t used;
  bool more;
  std::string out = clip(s, cols, st.utf8, used, &more);
  if (more && cols > 0) {
    // Cut again one column shorter to make room for the mark: "abcdefg" in 5 columns becomes
    // "abcd" plus the mark.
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

std::string render(const Row &line, size_t cols, const Style &st, bool selected) {
  std::string out = selected ? "\033[7m" : "";
  size_t left = cols;
  for (const Span &s : line) {
    if (left == 0) break;
    size_t used;
    const std::string text = clip(st.utf8 ? s.text : ascii_only(s.text), left, st.utf8, used);
    // Bold and reverse work without colour; the other attributes, faint included, need it.
    const bool styled = s.attr == kBold || s.attr == kReverse || (st.colour && s.attr != kPlain);
    if (styled) out += sgr(s.attr);
    out += text;
    // The reset also ends the selection's reverse video, so that is switched on again.
    if (styled) out += selected ? "\033[0;7m" : "\033[0m";
    left -= used;
  }
  // A selected line is reverse video to the right edge.
  if (selected && left > 0) out += std::string(left, ' ');
  if (selected) out += "\033[0m";
  // Clears what an earlier, longer line left behind.
  if (left > 0 && !selected) out += "\033[K";
  return out;
}

}  // namespace top
}  // namespace render
}  // namespace cli
