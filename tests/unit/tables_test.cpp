/*
 * Exercises the route table, the two multicast tables, the multicast log ring and the NQoS bridge
 * table through their wanboard_ calls. A test changes a table, then compares what a recording
 * callback collected, or the raw bytes at computed offsets in the fake region, with the expected
 * slots. The fixture's p() counts lock calls and sets the result of a writer unlock, image()
 * copies the region for before-and-after comparisons, and forget() resets the counters. A fresh
 * region reads as zeros, and key 0 counts as used, so route and multicast tests normally start
 * with a clear of -1 to get free slots.
 */
#include <limits.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "fake_region_test.h"
#include "region_at.h"

namespace {

// Start offset and stride of each table: slot i of the routes begins at kRoutesAt + kRouteSize *
// i. Raw reads through these offsets also show free slots, which a route walk skips.
constexpr size_t kRoutesAt = route_at(0), kRouteSize = sizeof(wb::wanboard_route);
constexpr size_t kMcFromAt = mc_from_wan_at(0), kMcToAt = mc_to_wan_at(0), kMcSize = sizeof(wb::wanboard_mc_entry);
constexpr size_t kLogAt = mc_log_at(0), kLogEntry = sizeof(wb::wanboard_mc_log_entry);
constexpr size_t kLogWriteIndex = offsetof(wb::wanboard_region, mc_log_write_index);
constexpr size_t kLogCount = offsetof(wb::wanboard_region, mc_log_count);
constexpr size_t kNqosAt = nqos_at(0), kNqosSize = sizeof(wb::wanboard_nqosbridge);

// Words in the region are stored as big-endian unsigned values, so a key of -1 lies there as
// 0xFFFFFFFF and the cast brings it back as -1.
int32_t i32_at(size_t offset) { return static_cast<int32_t>(fake::be32_at(offset)); }
void put_i32(size_t offset, int32_t v) { fake::put_be32(offset, static_cast<uint32_t>(v)); }

// ---- routes ------------------------------------------------------------------------------

using Routes = FakeRegionTest;
using route = std::array<int, 6>;  // key, state, value1 .. value4

// Collects what a walk reports. The object is passed as the user pointer, and record is static so
// that it can serve as a plain C callback.
struct route_walk {
  std::vector<route> seen;
  int stop_at = 0;  // 1-based call that returns stop_result
  int stop_result = 0;

  static int record(int key, int state, int32_t v1, int32_t v2, int32_t v3, int32_t v4, void *user) {
    auto &w = *static_cast<route_walk *>(user);
    w.seen.push_back({key, state, v1, v2, v3, v4});
    // The size is compared after the push, so stop_at = 2 returns stop_result on the second call.
    // With the default of 0 nothing matches, because the size is at least 1 here, and the walk
    // runs to its end.
    return static_cast<int>(w.seen.size()) == w.stop_at ? w.stop_result : 0;
  }
};

// Runs a walk whose callback returns 0 throughout. Such a walk must return the number of callbacks
// made, and this is checked on every use.
std::vector<route> walk_routes(int key) {
  route_walk w;
  const int n = wanboard_walk_routes(key, route_walk::record, &w);
  EXPECT_EQ(n, static_cast<int>(w.seen.size()));
  return w.seen;
}

// Reads one slot straight from the region in the same field order as a recorded route, so both
// forms can be compared with the same literals.
route slot(size_t i) {
  const size_t at = kRoutesAt + kRouteSize * i;
  return {i32_at(at + FIELD(route, key)),    i32_at(at + FIELD(route, state)),  i32_at(at + FIELD(route, value1)),
          i32_at(at + FIELD(route, value2)), i32_at(at + FIELD(route, value3)), i32_at(at + FIELD(route, value4))};
}

// Drops r[1], since the add call takes no state: a newly stored route starts at state 0, and one
// that is already present derives its state from the old one.
void add(const route &r) { wanboard_add_route(r[0], r[2], r[3], r[4], r[5]); }

// Slots with a key of 0 or more are in use, so zero-filled memory reads as 170 routes with key 0.
// An add then finds no free slot until a clear has written -1 into the keys.
TEST_F(Routes, AFreshRegionLooksFullUntilTheFirstClear) {
  const auto fresh = walk_routes(-1);
  ASSERT_EQ(fresh.size(), 170u);
  EXPECT_EQ(fresh.front(), (route{0, 0, 0, 0, 0, 0}));
  const auto before = image();
  wanboard_add_route(1, 10, 20, 30, 40);
  EXPECT_EQ(image(), before) << "no free slot";

  // Both the clear and the later add hand back the writer unlock's result. The 7 stays set, which
  // is why the add returns it too.
  p().writerunlock_result = 7;
  EXPECT_EQ(wanboard_clear_routes(-1, -1), 7);
  for (size_t i = 0; i < 170; ++i) ASSERT_EQ(slot(i), (route{-1, 0, 0, 0, 0, 0})) << i;
  EXPECT_TRUE(walk_routes(-1).empty());
  EXPECT_EQ(wanboard_add_route(1, 10, 20, 30, 40), 7);
  EXPECT_EQ(slot(0), (route{1, 0, 10, 20, 30, 40}));
  EXPECT_EQ(slot(1)[0], -1);
}

// A used slot is matched by its values and not by its key. Re-adding the same values stores the
// given key in the same slot, turns state 1 into 2 and leaves other states such as 2 or 9 as they
// were.
TEST_F(Routes, ReAddingUpdatesInPlaceAndTurnsState1Into2) {
  wanboard_clear_routes(-1, -1);
  const route r = {3, 0, 1, 2, 3, 4};
  add(r);
  EXPECT_EQ(walk_routes(3), std::vector<route>{r});
  wanboard_setstate_routes(3, 1);
  add(r);
  EXPECT_EQ(walk_routes(3), (std::vector<route>{{3, 2, 1, 2, 3, 4}}));
  add(r);
  EXPECT_EQ(walk_routes(3), (std::vector<route>{{3, 2, 1, 2, 3, 4}})) << "state 2 stays";
  wanboard_setstate_routes(3, 9);
  // Same values 1, 2, 3, 4 as the route under key 3, so slot 0 is rewritten with key 5 and keeps
  // state 9. Slot 1 must stay free, or the route would exist twice.
  wanboard_add_route(5, 1, 2, 3, 4);
  EXPECT_EQ(walk_routes(-1), (std::vector<route>{{5, 9, 1, 2, 3, 4}})) << "moved to key 5, one slot";
  EXPECT_EQ(slot(1)[0], -1);
}

TEST_F(Routes, SetStateSelectsByKeyOrEveryUsedSlot) {
  wanboard_clear_routes(-1, -1);
  add({3, 0, 1, 0, 0, 0});
  add({4, 0, 2, 0, 0, 0});
  wanboard_setstate_routes(3, 6);
  EXPECT_EQ(slot(0)[1], 6);
  EXPECT_EQ(slot(1)[1], 0);
  // A key of -1 selects the used slots only; slot 2 is free and must keep state 0.
  wanboard_setstate_routes(-1, 8);
  EXPECT_EQ(slot(0)[1], 8);
  EXPECT_EQ(slot(1)[1], 8);
  EXPECT_EQ(slot(2), (route{-1, 0, 0, 0, 0, 0})) << "free slots keep their state";
}

// A slot is freed when it passes both filters, and -1 switches a filter off. For (-1, 2) the
// routes with state 2 go, which are 2 and 3, leaving 1 and 4. For (3, 5) the key matches but no
// state does, so all four stay.
TEST_F(Routes, ClearFiltersByKeyAndState) {
  struct Case {
    int key, state;
    std::vector<int> kept;  // value1 of the routes left
  };
  // value1 names the route: (key, state) = 1:(3,0) 2:(3,2) 3:(4,2) 4:(4,0)
  const Case cases[] = {
      {3, -1, {3, 4}}, {-1, 2, {1, 4}}, {4, 0, {1, 2, 3}}, {3, 5, {1, 2, 3, 4}}, {7, -1, {1, 2, 3, 4}}, {-1, -1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + "," + std::to_string(c.state));
    // The whole-table clear makes the four adds land in slots 0 to 3 in order. The raw state
    // writes below and the check of value1 against slot + 1 depend on that.
    wanboard_clear_routes(-1, -1);
    add({3, 0, 1, 0, 0, 0});
    add({3, 0, 2, 0, 0, 0});
    add({4, 0, 3, 0, 0, 0});
    add({4, 0, 4, 0, 0, 0});
    // States are written directly because the set-state call selects by key alone and would change
    // both routes of key 3 together.
    put_i32(route_at(1, FIELD(route, state)), 2);
    put_i32(route_at(2, FIELD(route, state)), 2);
    wanboard_clear_routes(c.key, c.state);
    std::vector<int> kept;
    for (size_t i = 0; i < 4; ++i) {
      const route r = slot(i);
      if (r[0] >= 0) {
        EXPECT_EQ(r[2], static_cast<int>(i) + 1) << "a kept route stays in its slot";
        kept.push_back(r[2]);
      } else {
        EXPECT_EQ(r, (route{-1, 0, 0, 0, 0, 0})) << "a freed slot is zeroed";
      }
    }
    EXPECT_EQ(kept, c.kept);
  }
}

// This is the refresh cycle the states allow: mark the routes of a key with 1, add again those
// still wanted, then clear state 1. Value 2 was re-added and moved to state 2, so it survives;
// value 1 kept state 1 and is dropped.
TEST_F(Routes, ReAddedRouteSurvivesAClearOfState1) {
  wanboard_clear_routes(-1, -1);
  add({3, 0, 1, 0, 0, 0});
  add({3, 0, 2, 0, 0, 0});
  wanboard_setstate_routes(3, 1);
  add({3, 0, 2, 0, 0, 0});
  wanboard_clear_routes(3, 1);
  EXPECT_EQ(walk_routes(-1), (std::vector<route>{{3, 2, 2, 0, 0, 0}}));
}

// A negative key makes a slot free: an inserted route stays invisible and
// its slot is reused next; a re-added route with a negative key is freed
// with its values left in place.  Only the clear of the whole table
// rewrites such a free slot.
TEST_F(Routes, ANegativeKeyWritesAFreeSlot) {
  wanboard_clear_routes(-1, -1);
  wanboard_add_route(-2, 1, 1, 1, 1);
  EXPECT_EQ(slot(0), (route{-2, 0, 1, 1, 1, 1}));
  EXPECT_TRUE(walk_routes(-1).empty());
  wanboard_add_route(1, 2, 2, 2, 2);
  EXPECT_EQ(slot(0), (route{1, 0, 2, 2, 2, 2})) << "the free slot is the first one reused";

  wanboard_setstate_routes(1, 1);
  // The used slot is matched by its values first, so state 1 becomes 2, and only then does the
  // stored key of -1 free it. The values and state 2 remain in the free slot.
  wanboard_add_route(-1, 2, 2, 2, 2);
  EXPECT_EQ(slot(0), (route{-1, 2, 2, 2, 2, 2})) << "re-added under a negative key: freed, state 1 still becomes 2";
  EXPECT_TRUE(walk_routes(-1).empty());
  wanboard_add_route(3, 2, 2, 2, 2);
  EXPECT_EQ(slot(0), (route{3, 0, 2, 2, 2, 2})) << "a free slot is not matched: inserted anew with state 0";

  wanboard_add_route(-4, 5, 6, 7, 8);
  EXPECT_EQ(slot(1), (route{-4, 0, 5, 6, 7, 8}));
  // Slot 0 is in use and goes to state 9, so the clear of state 0 passes it by and the clear of
  // key 3 is what frees it. Slot 1 has state 0 and would match that first clear if free slots were
  // considered.
  wanboard_setstate_routes(-1, 9);
  wanboard_clear_routes(-1, 0);
  wanboard_clear_routes(3, -1);
  EXPECT_EQ(slot(1), (route{-4, 0, 5, 6, 7, 8})) << "filtered clears and set-state leave free slots alone";
  EXPECT_EQ(slot(0), (route{-1, 0, 0, 0, 0, 0}));
  wanboard_clear_routes(-1, -1);
  EXPECT_EQ(slot(1), (route{-1, 0, 0, 0, 0, 0})) << "the whole-table clear rewrites free slots";
}

TEST_F(Routes, AFullTableStoresNothingAndAFreedSlotIsReusedFirst) {
  wanboard_clear_routes(-1, -1);
  // Each route needs its own value1, because equal values would update one slot in place and the
  // table would not fill. Slot i ends up with key i, which is why clearing key 77 frees slot 77.
  for (int i = 0; i < 170; ++i) wanboard_add_route(i, i, 0, 0, 0);
  const auto full = image();
  wanboard_add_route(1, 999, 0, 0, 0);
  EXPECT_EQ(image(), full);
  wanboard_clear_routes(77, -1);
  wanboard_add_route(1, 999, 0, 0, 0);
  EXPECT_EQ(slot(77), (route{1, 0, 999, 0, 0, 0}));
  EXPECT_EQ(walk_routes(-1).size(), 170u);
}

// A negative callback result ends the walk at once and becomes its return value, replacing the
// count. A walk that finds no matching key returns 0 without calling back.
TEST_F(Routes, WalkStopsAtTheFirstNegativeCallbackResult) {
  wanboard_clear_routes(-1, -1);
  for (int i = 0; i < 4; ++i) wanboard_add_route(2, i, 0, 0, 0);
  route_walk w;
  w.stop_at = 2;
  w.stop_result = -7;
  EXPECT_EQ(wanboard_walk_routes(2, route_walk::record, &w), -7);
  EXPECT_EQ(w.seen.size(), 2u);
  EXPECT_EQ(walk_routes(2).size(), 4u);

  route_walk none;
  EXPECT_EQ(wanboard_walk_routes(9, route_walk::record, &none), 0);
  EXPECT_TRUE(none.seen.empty());

  // With the counters reset, zero locks shows that a null callback is refused before the region is
  // locked.
  forget();
  EXPECT_EQ(wanboard_walk_routes(-1, nullptr, nullptr), -1);
  EXPECT_EQ(p().locks(), 0);
}

// The callback adds a route for every one it sees: the walk goes on over
// its own copy and the additions land in the table.
TEST_F(Routes, ACallbackMayChangeTheTableWithoutDisturbingTheWalk) {
  wanboard_clear_routes(-1, -1);
  wanboard_add_route(1, 10, 0, 0, 0);
  wanboard_add_route(1, 11, 0, 0, 0);
  std::vector<int> seen;
  // Seeing 10 adds 110 and seeing 11 adds 111, all under the walked key 1. A walk over the live
  // table would meet the new routes too; here it returns 2, and the additions sit in slots 2 and
  // 3.
  auto cb = [](int, int, int32_t v1, int32_t, int32_t, int32_t, void *user) {
    static_cast<std::vector<int> *>(user)->push_back(v1);
    wanboard_add_route(1, v1 + 100, 0, 0, 0);
    return 0;
  };
  EXPECT_EQ(wanboard_walk_routes(1, cb, &seen), 2);
  EXPECT_EQ(seen, (std::vector<int>{10, 11}));
  EXPECT_EQ(walk_routes(1).size(), 4u);
  EXPECT_EQ(slot(3)[2], 111);
}

// ---- multicast ------------------------------------------------------------------------

using Multicast = FakeRegionTest;
using membership = std::array<int, 3>;  // key, group, value

// Counterpart of route_walk for memberships. The same result is returned on each call, so a
// negative one stops the walk after its first entry.
struct mc_walk {
  std::vector<membership> seen;
  int result = 0;

  static int record(int key, int32_t group, int32_t value, void *user) {
    auto &w = *static_cast<mc_walk *>(user);
    w.seen.push_back({key, group, value});
    return w.result;
  }
};

// Bundles the calls the two multicast tables have in common, so one test body can run on both.
// Deleting a single membership exists here only for the to_wan table and is tested apart.
struct mc_api {
  const char *name;
  size_t at;
  int (*clear)(int);
  int (*add)(int, int32_t, int32_t);
  int (*walk)(int, wanboard_mc_cb, void *);
};

const mc_api kMcTables[] = {
    {"from_wan", kMcFromAt, wanboard_clear_mc_from_wan, wanboard_add_mc_from_wan, wanboard_walk_mc_from_wan},
    {"to_wan", kMcToAt, wanboard_clear_mc_to_wan, wanboard_add_mc_to_wan, wanboard_walk_mc_to_wan},
};

std::vector<membership> walk(const mc_api &t, int key) {
  mc_walk w;
  const int n = t.walk(key, mc_walk::record, &w);
  EXPECT_EQ(n, static_cast<int>(w.seen.size()));
  return w.seen;
}

membership mc_slot(size_t table_at, size_t i) {
  const size_t at = table_at + kMcSize * i;
  return {i32_at(at + FIELD(mc_entry, key)), i32_at(at + FIELD(mc_entry, group)), i32_at(at + FIELD(mc_entry, value))};
}

// Unlike a route walk, a multicast walk with a negative key visits all 128 slots, free ones
// included. A cleared table therefore still yields 128 entries of (-1, 0, 0), while a walk for key
// 2 yields none.
TEST_F(Multicast, AFreshTableLooksFullAndAClearedOneIsWalkedWhole) {
  for (const mc_api &t : kMcTables) {
    SCOPED_TRACE(t.name);
    const auto fresh = walk(t, -1);
    ASSERT_EQ(fresh.size(), 128u);
    EXPECT_EQ(fresh.back(), (membership{0, 0, 0}));
    const auto before = image();
    t.add(1, 5, 5);
    EXPECT_EQ(image(), before);

    p().writerunlock_result = 3;
    EXPECT_EQ(t.clear(-1), 3);
    const auto cleared = walk(t, -1);
    ASSERT_EQ(cleared.size(), 128u) << "a negative key visits free slots too";
    EXPECT_EQ(cleared.front(), (membership{-1, 0, 0}));
    EXPECT_TRUE(walk(t, 2).empty());
  }
}

// Key and group together identify a membership. Adding (2, 0x0A000001) twice replaces 10 by 20 in
// slot 0, whereas the same group under key 3, or another group under key 2, takes a new slot.
TEST_F(Multicast, AddUpdatesTheSameKeyAndGroupOrTakesTheFirstFreeSlot) {
  for (const mc_api &t : kMcTables) {
    SCOPED_TRACE(t.name);
    t.clear(-1);
    t.add(2, 0x0A000001, 10);
    EXPECT_EQ(walk(t, 2), (std::vector<membership>{{2, 0x0A000001, 10}}));
    t.add(2, 0x0A000001, 20);
    EXPECT_EQ(mc_slot(t.at, 0), (membership{2, 0x0A000001, 20}));
    t.add(3, 0x0A000001, 5);
    EXPECT_EQ(mc_slot(t.at, 1), (membership{3, 0x0A000001, 5}));
    t.add(2, 0x0A000002, 7);
    EXPECT_EQ(walk(t, 2), (std::vector<membership>{{2, 0x0A000001, 20}, {2, 0x0A000002, 7}}));
  }
}

TEST_F(Multicast, ClearByKeyTouchesOnlyThatKeyOfThatTable) {
  for (const mc_api &t : kMcTables) {
    SCOPED_TRACE(t.name);
    // Picks the table not under test, which gets a membership with the same key 2, so a clear
    // reaching into the wrong table would show.
    const mc_api &other = &t == &kMcTables[0] ? kMcTables[1] : kMcTables[0];
    t.clear(-1);
    other.clear(-1);
    t.add(2, 1, 1);
    t.add(3, 1, 1);
    t.add(2, 2, 1);
    other.add(2, 1, 1);
    const auto other_before = walk(other, -1);
    t.clear(2);
    EXPECT_EQ(mc_slot(t.at, 0), (membership{-1, 0, 0}));
    EXPECT_EQ(mc_slot(t.at, 1), (membership{3, 1, 1}));
    EXPECT_EQ(mc_slot(t.at, 2), (membership{-1, 0, 0}));
    EXPECT_EQ(walk(other, -1), other_before);
  }
}

// An add with a negative key matches or fills a free slot, which stays
// free: only a walk with a negative key shows it, and the next new
// membership takes that slot.
TEST_F(Multicast, ANegativeKeyFillsAFreeSlotThatStaysFree) {
  for (const mc_api &t : kMcTables) {
    SCOPED_TRACE(t.name);
    t.clear(-1);
    t.add(-1, 7, 5);
    EXPECT_EQ(mc_slot(t.at, 0), (membership{-1, 7, 5}));
    t.add(-1, 7, 6);
    EXPECT_EQ(mc_slot(t.at, 0), (membership{-1, 7, 6})) << "matched, value replaced";
    EXPECT_EQ(mc_slot(t.at, 1), (membership{-1, 0, 0}));
    EXPECT_TRUE(walk(t, 1).empty());
    EXPECT_EQ(walk(t, -1).front(), (membership{-1, 7, 6}));
    // No slot holds key 1 with group 8, so the add takes the first free slot and overwrites the
    // leftover (-1, 7, 6).
    t.add(1, 8, 1);
    EXPECT_EQ(mc_slot(t.at, 0), (membership{1, 8, 1})) << "the first free slot is reused";
  }
}

// The delete needs both key and group to match and acts on the to_wan table alone: the equal entry
// in from_wan stays. Deleting an absent pair, whether already removed or with another group,
// changes no byte.
TEST_F(Multicast, DeleteFreesOneToWanMembership) {
  wanboard_clear_mc_to_wan(-1);
  wanboard_clear_mc_from_wan(-1);
  wanboard_add_mc_to_wan(2, 9, 10);
  wanboard_add_mc_to_wan(3, 9, 5);
  wanboard_add_mc_from_wan(2, 9, 10);
  p().writerunlock_result = 4;
  EXPECT_EQ(wanboard_del_mc_to_wan(2, 9), 4);
  EXPECT_EQ(mc_slot(kMcToAt, 0), (membership{-1, 0, 0}));
  EXPECT_EQ(mc_slot(kMcToAt, 1), (membership{3, 9, 5}));
  EXPECT_EQ(mc_slot(kMcFromAt, 0), (membership{2, 9, 10}));
  const auto before = image();
  wanboard_del_mc_to_wan(2, 9);
  wanboard_del_mc_to_wan(3, 8);
  EXPECT_EQ(image(), before);
}

TEST_F(Multicast, AFullTableStoresNothingNewAndWalksStopOnANegativeResult) {
  wanboard_clear_mc_from_wan(-1);
  // Groups run from 1 to 128, so slot 127 holds group 128. The later add of that pair is an update
  // and needs no free slot, while group 999 does and is dropped.
  for (int i = 0; i < 128; ++i) wanboard_add_mc_from_wan(1, i + 1, i);
  const auto full = image();
  wanboard_add_mc_from_wan(1, 999, 1);
  EXPECT_EQ(image(), full);
  wanboard_add_mc_from_wan(1, 128, 55);
  EXPECT_EQ(mc_slot(kMcFromAt, 127), (membership{1, 128, 55})) << "an update still works";

  mc_walk w;
  w.result = -1;
  EXPECT_EQ(wanboard_walk_mc_from_wan(1, mc_walk::record, &w), -1);
  EXPECT_EQ(w.seen.size(), 1u);
  forget();
  EXPECT_EQ(wanboard_walk_mc_to_wan(-1, nullptr, nullptr), -1);
  EXPECT_EQ(p().locks(), 0);
}

TEST_F(Multicast, ACallbackMayDeleteDuringTheWalk) {
  wanboard_clear_mc_to_wan(-1);
  wanboard_add_mc_to_wan(4, 1, 1);
  wanboard_add_mc_to_wan(4, 2, 2);
  // Each call deletes the other group: seeing group 1 removes 2, and seeing 2 removes 1. The
  // second call still happens because the walk took its copy beforehand, and the table ends up
  // empty.
  auto cb = [](int key, int32_t group, int32_t, void *user) {
    ++*static_cast<int *>(user);
    wanboard_del_mc_to_wan(key, group == 1 ? 2 : 1);
    return 0;
  };
  int calls = 0;
  EXPECT_EQ(wanboard_walk_mc_to_wan(4, cb, &calls), 2);
  EXPECT_EQ(calls, 2) << "the walk runs on its own copy";
  EXPECT_TRUE(walk(kMcTables[1], 4).empty());
}

void set_connstatus(int conn, int status) { put_i32(conn_at(conn, FIELD(conn, connstatus)), status); }

// The membership key is the connection number. A candidate needs a connected connection, a nonzero
// group and a value of 0 or more, and on equal values the later one in connection and slot order
// wins. In the first case 30 on connection 4 therefore beats 30 on connection 1. The result is 1
// with the selection, or 0 with zeroed outputs.
TEST_F(Multicast, IptvSelectsTheLargestValueOfTheConnectedConnections) {
  struct Case {
    const char *what;
    std::vector<int> connected;
    std::vector<membership> memberships;
    int result;
    membership selected;
  };
  const Case cases[] = {
      {"largest, tie to the higher connection", {1, 4}, {{1, 11, 30}, {4, 12, 30}, {4, 13, 10}}, 1, {4, 12, 30}},
      {"connection 4 not connected", {1}, {{1, 11, 30}, {4, 12, 30}, {4, 13, 10}}, 1, {1, 11, 30}},
      {"tie within a connection: the higher slot", {2}, {{2, 11, 7}, {2, 12, 7}}, 1, {2, 12, 7}},
      {"group 0 is never selected", {0}, {{0, 0, 50}, {0, 5, 1}}, 1, {0, 5, 1}},
      {"negative values never", {3}, {{3, 11, -5}}, 0, {0, 0, 0}},
      {"value 0 can be", {8}, {{8, 11, 0}}, 1, {8, 11, 0}},
      {"nothing connected", {}, {{1, 11, 30}}, 0, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Connection states and memberships both persist in the region, so each case starts from a new
    // one.
    fake::reset();
    ASSERT_EQ(wanboard_init(), 0);
    wanboard_clear_mc_from_wan(-1);
    for (int n = 0; n < 9; ++n) set_connstatus(n, WANBOARD_CONNSTATUS_CONNECTING);
    for (int n : c.connected) set_connstatus(n, WANBOARD_CONNSTATUS_CONNECTED);
    for (const membership &m : c.memberships) wanboard_add_mc_from_wan(m[0], m[1], m[2]);
    // The -9 filler shows that the outputs are written even when nothing is selected: they must
    // then read 0, 0, 0.
    membership got = {-9, -9, -9};
    EXPECT_EQ(wanboard_get_iptv(&got[0], &got[1], &got[2]), c.result);
    EXPECT_EQ(got, c.selected);
    EXPECT_EQ(wanboard_get_iptv(nullptr, nullptr, nullptr), c.result) << "outputs may be NULL";
  }
}

// Mutators are one writer section, walks one reader section taken for the
// copy; get_iptv is a status query per connection and a walk per connected one.
TEST_F(Multicast, EachTableCallIsOneSectionOfTheRightKind) {
  // Two of the nine connections are connected, so get_iptv is expected to take nine reader
  // sections for the status queries and two more for the walks, 11 in all.
  for (int n = 0; n < 9; ++n) set_connstatus(n, n == 2 || n == 6 ? WANBOARD_CONNSTATUS_CONNECTED : 0);
  const uint8_t log[72] = {};
  uint8_t log_out[72];
  auto route_cb = [](int, int, int32_t, int32_t, int32_t, int32_t, void *) { return 0; };
  auto mc_cb = [](int, int32_t, int32_t, void *) { return 0; };
  auto nqos_cb = [](const char *, const char *, int, int, int, int, void *) { return 0; };
  struct Case {
    const char *what;
    std::function<void()> call;
    int writers, readers;
  };
  const Case cases[] = {
      {"clear_routes", [] { wanboard_clear_routes(-1, -1); }, 1, 0},
      {"clear_routes filtered", [] { wanboard_clear_routes(3, 1); }, 1, 0},
      {"setstate_routes", [] { wanboard_setstate_routes(-1, 1); }, 1, 0},
      {"add_route", [] { wanboard_add_route(1, 2, 3, 4, 5); }, 1, 0},
      {"walk_routes", [&] { wanboard_walk_routes(-1, route_cb, nullptr); }, 0, 1},
      {"clear_mc_from_wan", [] { wanboard_clear_mc_from_wan(-1); }, 1, 0},
      {"clear_mc_to_wan", [] { wanboard_clear_mc_to_wan(2); }, 1, 0},
      {"add_mc_from_wan", [] { wanboard_add_mc_from_wan(2, 1, 1); }, 1, 0},
      {"add_mc_to_wan", [] { wanboard_add_mc_to_wan(2, 1, 1); }, 1, 0},
      {"del_mc_to_wan", [] { wanboard_del_mc_to_wan(2, 1); }, 1, 0},
      {"walk_mc_from_wan", [&] { wanboard_walk_mc_from_wan(-1, mc_cb, nullptr); }, 0, 1},
      {"walk_mc_to_wan", [&] { wanboard_walk_mc_to_wan(2, mc_cb, nullptr); }, 0, 1},
      {"get_iptv", [] { wanboard_get_iptv(nullptr, nullptr, nullptr); }, 0, 9 + 2},
      {"add_mc_log_entry", [&] { wanboard_add_mc_log_entry(log); }, 1, 0},
      {"get_mc_log_entry", [&] { wanboard_get_mc_log_entry(log_out, 3); }, 0, 1},
      {"get_mc_log_len", [] { wanboard_get_mc_log_len(); }, 0, 1},
      {"add_nqosbridge", [] { wanboard_add_nqosbridge("a", "b", 1, 2, 3, 4); }, 1, 0},
      {"clear_nqosbridges", [] { wanboard_clear_nqosbridges(); }, 1, 0},
      {"walk_nqosbridges", [&] { wanboard_walk_nqosbridges(nqos_cb, nullptr); }, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Counters from the previous case must go first. Locks and unlocks are counted separately, so
    // a section left open would show as a difference.
    forget();
    c.call();
    EXPECT_EQ(p().writerlocks, c.writers);
    EXPECT_EQ(p().writerunlocks, c.writers);
    EXPECT_EQ(p().readerlocks, c.readers);
    EXPECT_EQ(p().readerunlocks, c.readers);
    EXPECT_TRUE(messages().empty());
  }
}

// ---- multicast log -------------------------------------------------------------------

using McLog = FakeRegionTest;
using log_entry = std::array<uint8_t, 72>;

// Byte i is (3n + i) modulo 256, so entry 1 starts 3, 4, 5 and entry 2 starts 6, 7, 8.
// Neighbouring entries differ in every byte, which makes a mixed-up slot visible.
log_entry entry(int n) {
  log_entry e;
  for (size_t i = 0; i < e.size(); ++i) e[i] = static_cast<uint8_t>(n * 3 + i);
  return e;
}

// The 0xEE fill makes an untouched buffer differ from a zeroed one, so an all-zero result proves
// that the call wrote it. The call must also return the caller's own buffer.
log_entry get(int age) {
  log_entry out;
  out.fill(0xEE);
  EXPECT_EQ(wanboard_get_mc_log_entry(out.data(), age), out.data());
  return out;
}

// Both ends are included. Starting from an empty log with first = 1, entry n lands in slot (n - 1)
// % 20.
void append(int first, int last) {
  for (int n = first; n <= last; ++n) {
    const log_entry e = entry(n);
    wanboard_add_mc_log_entry(e.data());
  }
}

TEST_F(McLog, AFreshLogIsEmpty) {
  EXPECT_EQ(wanboard_get_mc_log_len(), 0);
  EXPECT_EQ(get(0), log_entry{});
}

// Once the ring is full, the write index points at the oldest entry. After 45 appends it is 45 %
// 20 = 5 and the log holds entries 26 to 45: age 0 reads slot 5 with entry 26, age 19 the newest,
// and age 39 wraps to 19. Before that, as with 3 appends, age 0 is slot 0.
TEST_F(McLog, AgesCountFromTheOldestEntryHeld) {
  struct Case {
    int appends;
    int len, write_index;
    std::vector<std::pair<int, int>> age_to_entry;
  };
  const Case cases[] = {
      {3, 3, 3, {{0, 1}, {1, 2}, {2, 3}}},
      {21, 20, 1, {{0, 2}, {19, 21}, {20, 2}}},
      {45, 20, 5, {{0, 26}, {19, 45}, {20, 26}, {39, 45}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.appends);
    fake::reset();
    ASSERT_EQ(wanboard_init(), 0);
    append(1, c.appends);
    EXPECT_EQ(wanboard_get_mc_log_len(), c.len);
    EXPECT_EQ(i32_at(kLogWriteIndex), c.write_index);
    EXPECT_EQ(i32_at(kLogCount), c.len);
    for (const auto &[age, n] : c.age_to_entry) EXPECT_EQ(get(age), entry(n)) << "age " << age;
  }
  // Entry 41 went to slot (41 - 1) % 20 = 0. The region still holds the last case's 45 appends.
  const log_entry e41 = entry(41);
  EXPECT_EQ(memcmp(fake::at(kLogAt), e41.data(), kLogEntry), 0) << "slot 0 holds entry 41 after 45 appends";
}

// With one entry held, age 1 falls on a slot that was never written and gives zeros, while age 20
// wraps back to slot 0. INT_MAX must behave like INT_MAX % 20, which is 7.
TEST_F(McLog, UnwrittenAgesReadAsZerosAndTheAddReturnsTheSetterResult) {
  p().writerunlock_result = 6;
  const log_entry e = entry(1);
  EXPECT_EQ(wanboard_add_mc_log_entry(e.data()), 6);
  EXPECT_EQ(get(1), log_entry{});
  EXPECT_EQ(get(20), entry(1)) << "ages wrap modulo 20";
  EXPECT_EQ(get(INT_MAX), get(INT_MAX % 20));
}

TEST_F(McLog, ANegativeAgeGivesZerosWithoutReadingTheRing) {
  // The ring is full of 0x77, so zeros in the output cannot have come from a slot. No lock is
  // taken either, since the age is refused first.
  for (size_t i = 0; i < wb::kMcLogEntries * kLogEntry; ++i) fake::at(kLogAt)[i] = 0x77;
  put_i32(kLogCount, 20);
  put_i32(kLogWriteIndex, 3);
  for (int age : {-1, -20, INT_MIN}) {
    forget();
    EXPECT_EQ(get(age), log_entry{}) << age;
    EXPECT_EQ(p().locks(), 0);
  }
}

TEST_F(McLog, ACorruptWriteIndexOrCountStaysInsideTheRing) {
  for (size_t slot = 0; slot < 20; ++slot) {
    const log_entry e = entry(static_cast<int>(slot));
    memcpy(fake::at(kLogAt + kLogEntry * slot), e.data(), kLogEntry);
  }
  put_i32(kLogCount, 20);
  // 20 is the first index past the ring. With the index taken as 0 and a full count, age equals
  // slot number, so ages 0 and 19 must give entries 0 and 19.
  for (int32_t index : {20, 1000, -3, INT_MIN}) {
    SCOPED_TRACE(index);
    put_i32(kLogWriteIndex, index);
    EXPECT_EQ(get(0), entry(0)) << "an index outside the ring counts as 0";
    EXPECT_EQ(get(19), entry(19));
  }

  // The add also treats the index 5000 as 0: it writes slot 0 and stores 1 as the next index. The
  // newest entry, age 19, is then read from slot (1 + 19) % 20 = 0.
  put_i32(kLogWriteIndex, 5000);
  const auto before = image();
  const log_entry e = entry(99);
  wanboard_add_mc_log_entry(e.data());
  EXPECT_EQ(get(19), entry(99));
  EXPECT_EQ(i32_at(kLogWriteIndex), 1);
  auto after = image();
  // Only slot 0 and the write index changed.
  memcpy(after.data() + kLogAt, before.data() + kLogAt, kLogEntry);
  // Putting the old bytes back over the two expected changes lets one comparison cover the rest of
  // the region. The count was already 20 and must not move.
  memcpy(after.data() + kLogWriteIndex, before.data() + kLogWriteIndex, sizeof(wb::bei32));
  EXPECT_EQ(after, before);

  // The length is limited to 0 to 20 whatever the stored count says: 99 reads as 20 and a negative
  // count as 0.
  for (const auto &[count, len] : {std::pair<int32_t, int>{99, 20}, {-4, 0}, {INT_MIN, 0}}) {
    put_i32(kLogCount, count);
    EXPECT_EQ(wanboard_get_mc_log_len(), len) << count;
  }
  // Adding 1 to INT_MAX would overflow a signed int, so a count that is already at or above the
  // ring size must stay as it is.
  put_i32(kLogCount, INT_MAX);
  wanboard_add_mc_log_entry(e.data());
  EXPECT_EQ(i32_at(kLogCount), INT_MAX) << "no overflow";
}

TEST_F(McLog, NullEntriesAreRefused) {
  const auto before = image();
  EXPECT_EQ(wanboard_add_mc_log_entry(nullptr), -1);
  EXPECT_EQ(wanboard_get_mc_log_entry(nullptr, 0), nullptr);
  EXPECT_EQ(image(), before);
  EXPECT_EQ(p().locks(), 0);
}

// ---- NQoS bridges -----------------------------------------------------------------------

using Nqos = FakeRegionTest;

// Names are held as strings, copied from the callback's pointers, so bridges can be compared by
// content after the walk has returned.
struct bridge {
  std::string name1, name2;
  std::array<int, 4> values;
  bool operator==(const bridge &o) const { return name1 == o.name1 && name2 == o.name2 && values == o.values; }
};

struct nqos_walk {
  std::vector<bridge> seen;
  int result = 0;

  static int record(const char *n1, const char *n2, int v1, int v2, int v3, int v4, void *user) {
    auto &w = *static_cast<nqos_walk *>(user);
    w.seen.push_back({n1, n2, {v1, v2, v3, v4}});
    return w.result;
  }
};

std::vector<bridge> walk_bridges() {
  nqos_walk w;
  const int n = wanboard_walk_nqosbridges(nqos_walk::record, &w);
  EXPECT_EQ(n, static_cast<int>(w.seen.size()));
  return w.seen;
}

// Here the add's result tells the outcome: 0 when stored and 1 when all eight slots are taken, in
// which case no byte changes.
TEST_F(Nqos, EightSlotsFillInOrderAndTheClearEmptiesThem) {
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(wanboard_add_nqosbridge(("br" + std::to_string(i)).c_str(), "lan", i, 0, 0, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(fake::at(nqos_at(7)))), "br7");
  const auto full = image();
  EXPECT_EQ(wanboard_add_nqosbridge("br8", "lan", 0, 0, 0, 0), 1);
  EXPECT_EQ(image(), full);
  EXPECT_EQ(walk_bridges().size(), 8u);

  // The clear passes on the unlock result of 2. It is still set when "again" is added below, yet
  // that add returns 0, so unlike add_route it does not report the unlock result.
  p().writerunlock_result = 2;
  EXPECT_EQ(wanboard_clear_nqosbridges(), 2);
  // The whole table must be zero after a clear, second names and values included, and not merely
  // the first byte of each name.
  EXPECT_EQ(std::vector<uint8_t>(fake::at(kNqosAt), fake::at(kNqosAt) + wb::kNqosBridges * kNqosSize),
            std::vector<uint8_t>(wb::kNqosBridges * kNqosSize, 0));
  EXPECT_TRUE(walk_bridges().empty());
  EXPECT_EQ(wanboard_add_nqosbridge("again", "lan", 0, 0, 0, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(fake::at(kNqosAt))), "again");
}

// When value1 and value2 are both negative, all four are stored as -1, so (-5, -3, 7, 9) loses its
// 7 and 9. A single -1 in value1, as in (-1, 2, 3, 4), or negative numbers in the last two places,
// as in (0, 4, -20, -30), are stored unchanged.
TEST_F(Nqos, MinusOneMarksUnsetValues) {
  struct Case {
    std::array<int, 4> given, stored;
  };
  const Case cases[] = {
      {{-5, -3, 7, 9}, {-1, -1, -1, -1}},      {{1, 0, 7, 9}, {1, 0, 7, 9}},
      {{-1, 2, 3, 4}, {-1, 2, 3, 4}},          {{0, 4, -20, -30}, {0, 4, -20, -30}},
      {{INT_MIN, -1, 5, 6}, {-1, -1, -1, -1}},
  };
  for (const Case &c : cases) {
    wanboard_clear_nqosbridges();
    ASSERT_EQ(wanboard_add_nqosbridge("a", "b", c.given[0], c.given[1], c.given[2], c.given[3]), 0);
    const std::array<int, 4> raw = {
        i32_at(nqos_at(0, FIELD(nqosbridge, value1))), i32_at(nqos_at(0, FIELD(nqosbridge, value2))),
        i32_at(nqos_at(0, FIELD(nqosbridge, value3))), i32_at(nqos_at(0, FIELD(nqosbridge, value4)))};
    EXPECT_EQ(raw, c.stored) << c.given[0] << "," << c.given[1] << "," << c.given[2] << "," << c.given[3];
  }
}

// The copy fills a name field up to its last byte, padding short names with NUL, and leaves that
// last byte alone. For "x" this means index 0 holds the letter, 1 to 126 become NUL and 127 keeps
// the old 0x55.
TEST_F(Nqos, LongNamesAreCutTo127AndNullNamesRefused) {
  const std::string long_name(200, 'n');
  memset(fake::at(nqos_at(0, FIELD(nqosbridge, name2))), 0x55, 128);  // stale bytes in a free slot's second name
  ASSERT_EQ(wanboard_add_nqosbridge(long_name.c_str(), "x", 0, 0, 0, 0), 0);
  const auto seen = walk_bridges();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name1, long_name.substr(0, 127));
  EXPECT_EQ(seen[0].name2, "x");
  for (size_t i = 1; i < 127; ++i)
    ASSERT_EQ(fake::at(nqos_at(0, FIELD(nqosbridge, name2)))[i], 0) << "name2 padded with NUL at " << i;
  EXPECT_EQ(fake::at(nqos_at(0, FIELD(nqosbridge, name2) + sizeof(wb::wanboard_nqosbridge::name2) - 1))[0], 0x55)
      << "the last byte of a name field is not written";

  const auto before = image();
  // The add and the walk above took locks, so the counters are reset before checking that a null
  // name is refused without locking.
  forget();
  EXPECT_EQ(wanboard_add_nqosbridge("a", nullptr, 0, 0, 0, 0), -1);
  EXPECT_EQ(wanboard_add_nqosbridge(nullptr, "b", 0, 0, 0, 0), -1);
  EXPECT_EQ(p().locks(), 0);
  EXPECT_EQ(image(), before);
}

// A slot counts as used when its first name is not empty. The add with "" reports 0 but no walk
// shows it, and the next add takes slot 0 again, replacing "ghost" with "lan".
TEST_F(Nqos, AnEmptyFirstNameLeavesTheSlotFree) {
  EXPECT_EQ(wanboard_add_nqosbridge("", "ghost", 1, 1, 1, 1), 0);
  EXPECT_TRUE(walk_bridges().empty());
  EXPECT_EQ(wanboard_add_nqosbridge("real", "lan", 2, 2, 2, 2), 0);
  EXPECT_EQ(walk_bridges(), (std::vector<bridge>{{"real", "lan", {2, 2, 2, 2}}}));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(fake::at(nqos_at(0, FIELD(nqosbridge, name2))))), "lan")
      << "slot 0 reused";
}

TEST_F(Nqos, WalkCountsStopsAndLetsTheCallbackChangeTheTable) {
  nqos_walk empty;
  EXPECT_EQ(wanboard_walk_nqosbridges(nqos_walk::record, &empty), 0);
  EXPECT_TRUE(empty.seen.empty());

  wanboard_add_nqosbridge("a", "1", 0, 0, 0, 0);
  wanboard_add_nqosbridge("b", "2", 0, 0, 0, 0);
  nqos_walk stop;
  stop.result = -2;
  EXPECT_EQ(wanboard_walk_nqosbridges(nqos_walk::record, &stop), -2);
  EXPECT_EQ(stop.seen.size(), 1u);

  // The first call empties the table, yet the second bridge is still delivered from the walk's own
  // copy, giving two calls and a return value of 2.
  auto clearing = [](const char *, const char *, int, int, int, int, void *user) {
    ++*static_cast<int *>(user);
    wanboard_clear_nqosbridges();
    return 0;
  };
  int calls = 0;
  EXPECT_EQ(wanboard_walk_nqosbridges(clearing, &calls), 2);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(walk_bridges().empty());

  EXPECT_EQ(wanboard_walk_nqosbridges(nullptr, nullptr), -1);
}

// A name field left without its NUL by another process reaches the
// callback cut at the field's size.
TEST_F(Nqos, UnterminatedNamesAreCutAtTheField) {
  // Neither name has a NUL, so an unbounded read of the first would run into the second and on
  // into the values. Each must arrive as 127 characters, and the nonzero first byte makes the slot
  // count as used.
  memset(fake::at(kNqosAt), 'x', FIELD(nqosbridge, value1));  // both names
  const auto seen = walk_bridges();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name1, std::string(127, 'x'));
  EXPECT_EQ(seen[0].name2, std::string(127, 'x'));
}

}  // namespace
