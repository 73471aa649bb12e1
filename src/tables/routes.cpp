// The route table: 170 slots of four identifying values, a grouping key
// and a state.  A negative key marks a free slot; every search runs from
// slot 0 upwards.  Keys are only compared, never used to locate anything.
#include <string.h>

#include "frame.h"
#include "table_walk.h"
#include "wanboard.h"

namespace wb {
namespace {

bool in_use(const wanboard_route &r) { return r.key >= 0; }

// A used slot of the given key, or of any key when key is negative.
bool keyed(const wanboard_route &r, int key) { return in_use(r) && (key < 0 || r.key == key); }

void free_slot(wanboard_route &r) {
  memset(&r, 0, sizeof r);
  r.key = -1;
}

bool same_route(const wanboard_route &r, int32_t v1, int32_t v2, int32_t v3, int32_t v4) {
  return r.value1 == v1 && r.value2 == v2 && r.value3 == v3 && r.value4 == v4;
}

}  // namespace
}  // namespace wb

using namespace wb;

int wanboard_clear_routes(int key, int state) {
  return write_region(0, [&](wanboard_region &r) {
    // Both filters negative rewrite the whole table, free slots included.
    const bool all = key < 0 && state < 0;
    for (wanboard_route &route : r.routes)
      if (all || (keyed(route, key) && (state < 0 || route.state == state))) free_slot(route);
  });
}

int wanboard_setstate_routes(int key, int state) {
  return write_region(0, [&](wanboard_region &r) {
    for (wanboard_route &route : r.routes)
      if (keyed(route, key)) route.state = state;
  });
}

int wanboard_add_route(int key, int32_t value1, int32_t value2, int32_t value3, int32_t value4) {
  return write_region(0, [&](wanboard_region &r) {
    for (wanboard_route &route : r.routes)
      if (in_use(route) && same_route(route, value1, value2, value3, value4)) {
        route.key = key;
        if (route.state == 1) route.state = 2;
        return;
      }
    for (wanboard_route &route : r.routes)
      if (!in_use(route)) {
        route.key = key;
        route.state = 0;
        route.value1 = value1;
        route.value2 = value2;
        route.value3 = value3;
        route.value4 = value4;
        return;
      }
  });
}

int wanboard_walk_routes(int key, wanboard_route_cb callback, void *user) {
  return walk_table(
      &wanboard_region::routes, callback, [&](const wanboard_route &route) { return keyed(route, key); },
      [&](wanboard_route_cb cb, const wanboard_route &route) {
        return cb(route.key, route.state, route.value1, route.value2, route.value3, route.value4, user);
      });
}
