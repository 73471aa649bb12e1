// The walk shared by the tables: the whole table is copied out under the
// reader lock, and the callback runs on the copy after the release, so it
// may call any function of the library (the table's own mutators included)
// without disturbing the walk in progress.
#ifndef WANBOARD_TABLE_WALK_H
#define WANBOARD_TABLE_WALK_H

#include <string.h>

#include "frame.h"

namespace wb {

// Visits the entries of the copy that `selects` accepts, calling call(cb,
// entry) for each.  Returns the number of calls, or the first negative
// result at once.  A NULL callback is refused with -1 and takes no lock; a
// process that is not attached has nothing to walk (0).  That test comes
// first, so the section below cannot fail and the copy is always whole.
template <typename Entry, size_t N, typename Callback, typename Selects, typename Call>
int walk_table(Entry (wanboard_region::*table)[N], Callback cb, Selects selects, Call call) {
  if (cb == nullptr) return -1;
  if (!attached()) return 0;
  Entry copy[N];
  read_region(0, [&](const wanboard_region &r) { memcpy(copy, r.*table, sizeof copy); });
  int count = 0;
  for (Entry &entry : copy) {
    if (!selects(entry)) continue;
    const int result = call(cb, entry);
    if (result < 0) return result;
    ++count;
  }
  return count;
}

}  // namespace wb

#endif
