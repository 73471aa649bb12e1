// Styled text for the full-screen view: a line is a list of spans, each
// with one attribute, drawn with escape sequences in a given width.
#ifndef WANBOARD_TOOLS_RENDER_STYLED_TEXT_H
#define WANBOARD_TOOLS_RENDER_STYLED_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "base/format.h"

namespace cli {
inline namespace render {
namespace top {

// Styled text: a line is a list of spans, each with one attribute.

enum Attr { kPlain, kBold, kReverse, kGood, kWarn, kBad, kFaint };

struct Span {
  std::string text;
  Attr attr;
};
using Row = std::vector<Span>;

struct Style {
  bool utf8 = false;   // the locale is UTF-8: sparkline blocks and wide characters
  bool ascii = false;  // bars drawn in ASCII (--ascii, or no UTF-8)
  bool colour = false;
};

// Columns of a code point and of a text: the helpers every view shares.
inline size_t cell(const std::string &s, size_t i, bool utf8, int &columns) {
  return display_cell(s, i, utf8, columns);
}
inline size_t width(const std::string &s, bool utf8) { return display_width(s, utf8); }

// Text for a terminal that is not UTF-8: everything beyond ASCII becomes '?'.
std::string ascii_only(const std::string &s);

// The first `cols` columns of s; `more` is set when something was cut.
std::string clip(const std::string &s, size_t cols, bool utf8, size_t &used, bool *more = nullptr);

// s fitted into exactly `cols` columns: cut with an ellipsis, or padded.
std::string fit(const std::string &s, size_t cols, const Style &st);

const char *sgr(Attr a);

// The escape sequences that draw a line in at most `cols` columns.  `selected`
// draws the whole line in reverse video.
std::string render(const Row &line, size_t cols, const Style &st, bool selected);

}  // namespace top
}  // namespace render
}  // namespace cli

#endif
