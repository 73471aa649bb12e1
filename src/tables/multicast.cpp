// The two multicast membership tables, from the WAN and to the WAN: 128
// slots each of key, group and value, with one implementation over either
// table.  A negative key marks a free slot; a membership is identified by
// its key and group.  In the from-WAN table the key is the connection
// number, which the IPTV selection walks by.
#include <string.h>

#include "frame.h"
#include "table_walk.h"
#include "wanboard.h"

namespace wb {
namespace {

using mc_table = wanboard_mc_entry (wanboard_region::*)[kMcEntries];

void free_slot(wanboard_mc_entry &e) {
  memset(&e, 0, sizeof e);
  e.key = -1;
}

wanboard_mc_entry *find(wanboard_mc_entry (&table)[kMcEntries], int key, int32_t group) {
  for (wanboard_mc_entry &e : table)
    if (e.group == group && e.key == key) return &e;
  return nullptr;
}

// Every slot of the key, or every slot when key is negative, becomes free.
int clear_mc(mc_table table, int key) {
  return write_region(0, [&](wanboard_region &r) {
    for (wanboard_mc_entry &e : r.*table)
      if (key < 0 || e.key == key) free_slot(e);
  });
}

// Replaces the value of the membership, or stores it in the first free slot;
// a full table stores nothing.
int add_mc(mc_table table, int key, int32_t group, int32_t value) {
  return write_region(0, [&](wanboard_region &r) {
    if (wanboard_mc_entry *e = find(r.*table, key, group)) {
      e->value = value;
      return;
    }
    for (wanboard_mc_entry &e : r.*table)
      if (e.key < 0) {
        e.key = key;
        e.group = group;
        e.value = value;
        return;
      }
  });
}

// A negative key visits every slot, free ones included.
int walk_mc(mc_table table, int key, wanboard_mc_cb callback, void *user) {
  return walk_table(
      table, callback, [&](const wanboard_mc_entry &e) { return key < 0 || e.key == key; },
      [&](wanboard_mc_cb cb, const wanboard_mc_entry &e) { return cb(e.key, e.group, e.value, user); });
}

struct iptv_selection {
  int key;
  int32_t group;
  int32_t value;
};

// The largest value with a nonzero group wins; on a tie the one met last.
int select_iptv(int key, int32_t group, int32_t value, void *user) {
  iptv_selection &s = *static_cast<iptv_selection *>(user);
  if (group != 0 && value >= s.value) s = {key, group, value};
  return 0;
}

}  // namespace
}  // namespace wb

using namespace wb;

int wanboard_clear_mc_from_wan(int key) { return clear_mc(&wanboard_region::mc_from_wan, key); }
int wanboard_clear_mc_to_wan(int key) { return clear_mc(&wanboard_region::mc_to_wan, key); }

int wanboard_add_mc_from_wan(int key, int32_t group, int32_t value) {
  return add_mc(&wanboard_region::mc_from_wan, key, group, value);
}

int wanboard_add_mc_to_wan(int key, int32_t group, int32_t value) {
  return add_mc(&wanboard_region::mc_to_wan, key, group, value);
}

int wanboard_del_mc_to_wan(int key, int32_t group) {
  return write_region(0, [&](wanboard_region &r) {
    if (wanboard_mc_entry *e = find(r.mc_to_wan, key, group)) free_slot(*e);
  });
}

int wanboard_walk_mc_from_wan(int key, wanboard_mc_cb callback, void *user) {
  return walk_mc(&wanboard_region::mc_from_wan, key, callback, user);
}

int wanboard_walk_mc_to_wan(int key, wanboard_mc_cb callback, void *user) {
  return walk_mc(&wanboard_region::mc_to_wan, key, callback, user);
}

// A sequence of calls, each with its own lock section: the status of each
// connection, then the walk of the memberships of the connected ones.
int wanboard_get_iptv(int *key_out, int *group_out, int *value_out) {
  iptv_selection selection = {0, 0, 0};
  for (int n = 0; n < kConnections; ++n)
    if (wanboard_get_connstatus(n) == WANBOARD_CONNSTATUS_CONNECTED)
      wanboard_walk_mc_from_wan(n, select_iptv, &selection);
  if (key_out != nullptr) *key_out = selection.key;
  if (group_out != nullptr) *group_out = selection.group;
  if (value_out != nullptr) *value_out = selection.value;
  return selection.group != 0 ? 1 : 0;
}
