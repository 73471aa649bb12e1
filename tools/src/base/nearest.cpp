/*
 * Scores candidates by edit distance under a cutoff, but a word that begins with the typed text
 * ends the search at once.
 */
#include "base/nearest.h"

#include <algorithm>

namespace cli {
inline namespace base {

size_t edit_distance(const std::string &a, const std::string &b) {
  // The optimal string alignment distance, row by row.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // Two swapped neighbours cost one edit, not two changes: "ab" to "ba" takes d[0][0] + 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

std::string nearest(const std::string &typed, const std::vector<std::string> &words) {
  if (typed.empty()) return "";
  std::string best;
  size_t best_d = 0;
  for (const std::string &w : words) {
    if (typed.size() >= 3 && w.compare(0, typed.size(), typed) == 0) return w;
    const size_t d = edit_distance(typed, w);
    // Two edits need a longer word of at least five characters: at four, 2 * 2 >= 4 refuses it. An
    // empty candidate is refused too, so an empty best means none yet.
    if (d > 2 || d * 2 >= std::max(typed.size(), w.size())) continue;
    if (best.empty() || d < best_d) best = w, best_d = d;
  }
  return best;
}

}  // namespace base
}  // namespace cli
