// The word of a list nearest to a mistyped one, for "did you mean ...?".
#ifndef WANBOARD_TOOLS_BASE_NEAREST_H
#define WANBOARD_TOOLS_BASE_NEAREST_H

#include <string>
#include <vector>

namespace cli {
inline namespace base {

// The edits (a character put in, taken out, changed, or two neighbours
// swapped) that make a into b.
size_t edit_distance(const std::string &a, const std::string &b);
// The word of words nearest to typed, "" when none is near enough to be
// what was meant (at most two edits, and fewer than half its length); the
// first of equally near ones.  A word that typed begins is near too
// ("stat" for status).
std::string nearest(const std::string &typed, const std::vector<std::string> &words);

}  // namespace base
}  // namespace cli

#endif
