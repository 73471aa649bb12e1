// The one fake of the platform, under the unit tests and the fuzz targets:
// the region lives in ordinary memory (between inaccessible guard pages),
// time is set by the test, messages and lock calls are recorded, and the
// lock discipline is checked: a lock taken while one is held, an unlock
// without a lock, and a platform call that must not happen under the lock
// (bugmsg, get_uptime, get_time_at_start, pidrunning, crwmmap_unmap, the
// change wait) are each counted as a fault, or end the program at once when
// abort_on_fault is set (the fuzz targets, so the fuzzer reports it like a
// crash).  While a reader section is open the region's pages are read-only,
// so a store under the reader lock faults at once.
#ifndef WANBOARD_FAKE_PLATFORM_H
#define WANBOARD_FAKE_PLATFORM_H

#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "layout.h"

namespace fake {

// The region's pages, mapped once and shared by every reset.
uint8_t *region_block();

struct platform {
  static constexpr size_t region_size = wb::kRegionSize;
  uint8_t *const region = region_block();

  // Controls.
  uint32_t uptime = 1000;
  uint32_t time_at_start = 1700000000;
  bool map_fails = false;
  int readerunlock_result = 0;
  int writerunlock_result = 0;
  int unmap_result = 0;
  std::set<int> running_pids;
  // When set, pidrunning asks it instead of running_pids.
  int (*pid_runs)(pid_t) = nullptr;
  // A broken lock discipline ends the program (the fuzz targets) instead of
  // being counted.
  bool abort_on_fault = false;
  // The change calls (fake_changes.cpp, linked where a test wants them):
  // the count, advanced by every writer unlock, and the wait's result.
  uint32_t changes = 0;
  int waitchange_result = 0;
  int waitchange_calls = 0;
  uint32_t waitchange_seen = 0;
  int waitchange_timeout = -1;

  // Records.
  std::vector<std::string> messages;
  std::string last_map_name;
  size_t last_map_size = 0;
  int mapmem_calls = 0, unmap_calls = 0;
  int readerlocks = 0, readerunlocks = 0, writerlocks = 0, writerunlocks = 0;
  int uptime_calls = 0, pidrunning_calls = 0;
  int held = 0;                // lock sections open right now
  int calls_under_lock = 0;    // platform calls made while a section was open
  int nested_locks = 0;        // a lock taken while another was held
  int unbalanced_unlocks = 0;  // an unlock with no section open
  int wrong_size_maps = 0;     // a map of another size than the region's

  // When set, the writer and reader sections open right now are counted
  // there as well ([0] writer, [1] reader): memory shared with the process
  // that forked this one, which sees after a crash whether a lock was held.
  volatile int *shared_open = nullptr;

  int locks() const { return readerlocks + writerlocks; }
  int calls() const { return mapmem_calls + unmap_calls + locks() + readerunlocks + writerunlocks; }
};

// The one fake, reset to a zeroed region and default controls.
platform &get();
platform &reset();
// A fault when a section is still open after the call named: every call of
// the library closes what it opens.
void check_no_section_open(const char *after);
// The check of a platform call (named by who) that must not happen under
// the lock.
void outside_lock(const char *who);

// Region bytes at an offset, and big-endian reads of them.
inline uint8_t *at(size_t offset) { return get().region + offset; }
uint16_t be16_at(size_t offset);
uint32_t be32_at(size_t offset);
uint64_t be64_at(size_t offset);
void put_be32(size_t offset, uint32_t v);
void put_be16(size_t offset, uint16_t v);
void put_be64(size_t offset, uint64_t v);

}  // namespace fake

#endif
