// The NQoS bridge table: 8 slots of two names and four values, filled from
// slot 0 upwards and emptied only as a whole.  A slot is free while its
// first name is empty.  -1 marks a value that is not set: lower values are
// stored as -1, and the third and fourth values are -1 whenever the second
// is negative.
#include <string.h>

#include "frame.h"
#include "table_walk.h"
#include "wanboard.h"

namespace wb {
namespace {

constexpr size_t kNameChars = 127;

bool in_use(const wanboard_nqosbridge &b) { return b.name1.chars[0] != '\0'; }

int32_t unset_below(int v) { return v < -1 ? -1 : v; }

}  // namespace
}  // namespace wb

using namespace wb;

int wanboard_add_nqosbridge(const char *name1, const char *name2, int value1, int value2, int value3, int value4) {
  if (name1 == nullptr || name2 == nullptr) return -1;
  // The names are taken (at most 127 characters each) before the lock.
  const text_arg<sizeof(wanboard_nqosbridge::name1)> given1(name1);
  const text_arg<sizeof(wanboard_nqosbridge::name2)> given2(name2);
  return write_region(-1, [&](wanboard_region &r) {
    for (wanboard_nqosbridge &b : r.nqos)
      if (!in_use(b)) {
        // At most 127 characters, the rest of the first 127 bytes zero; the
        // last byte of the field is not written.
        given1.fill(b.name1, kNameChars);
        given2.fill(b.name2, kNameChars);
        b.value1 = unset_below(value1);
        b.value2 = unset_below(value2);
        b.value3 = value2 < 0 ? -1 : value3;
        b.value4 = value2 < 0 ? -1 : value4;
        return 0;
      }
    return 1;
  });
}

int wanboard_clear_nqosbridges(void) {
  return write_region(0, [](wanboard_region &r) { memset(r.nqos, 0, sizeof r.nqos); });
}

// The names handed to the callback point into the walk's copy, terminated
// there even when another process left a name field without its NUL.
int wanboard_walk_nqosbridges(wanboard_nqos_cb callback, void *user) {
  return walk_table(&wanboard_region::nqos, callback, in_use, [&](wanboard_nqos_cb cb, wanboard_nqosbridge &b) {
    b.name1.chars[kNameChars] = '\0';
    b.name2.chars[kNameChars] = '\0';
    return cb(b.name1.chars, b.name2.chars, b.value1, b.value2, b.value3, b.value4, user);
  });
}
