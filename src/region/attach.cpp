// Attachment, the writer's stamp, snapshots and the change count.
#include <errno.h>
#include <time.h>
#include <unistd.h>

#include "frame.h"
#include "wanboard.h"

namespace wb {
namespace {

// Whether this process stamped itself as the writer: only then does its
// exit look at the stamp (in a writer section).  A reader whose pid equals
// the writer's (each the first process of its own pid namespace) must not
// clear it.
bool stamped_writer = false;

// What a wanboard_snapshot holds: the region's bytes, then, in host order
// and 4 bytes each, the change count of the moment they were copied and the
// platform's uptime and calendar time of uptime 0 read right after.
constexpr size_t kSnapshotCountAt = kRegionSize;
constexpr size_t kSnapshotUptimeAt = kSnapshotCountAt + 4;
constexpr size_t kSnapshotStartAt = kSnapshotUptimeAt + 4;
static_assert(kSnapshotStartAt + 4 <= WANBOARD_SNAPSHOT_SIZE,
              "the snapshot storage holds the region, its count and its instant");

uint32_t snapshot_word(size_t at) {
  uint32_t word;
  memcpy(&word, reinterpret_cast<const unsigned char *>(snapshot_view()) + at, sizeof word);
  return word;
}

// The change count as the platform keeps it; 0 where it keeps none.
uint32_t live_change_count() { return crwmmap_changes != nullptr ? crwmmap_changes(region_handle) : 0; }

// Copies the region itself (never the thread's current snapshot) into
// storage in one reader section, with the change count of that moment (a
// writer advances it inside its section, so it does not move while the
// reader lock is held and counts the writes the copy holds; a platform may
// keep no count), and makes the copy the thread's view.  0; -1 for null
// storage or a process not attached, the view then unchanged.
int take_snapshot(unsigned char *storage) {
  if (storage == nullptr || !attached()) return -1;
  const void *live = crwmmap_readerlock(region_handle);
  memcpy(storage, live, kRegionSize);
  const uint32_t changes = live_change_count();
  crwmmap_readerunlock(region_handle);
  const uint32_t uptime = get_uptime(), start = get_time_at_start();
  memcpy(storage + kSnapshotCountAt, &changes, sizeof changes);
  memcpy(storage + kSnapshotUptimeAt, &uptime, sizeof uptime);
  memcpy(storage + kSnapshotStartAt, &start, sizeof start);
  thread_snapshot = reinterpret_cast<const wanboard_region *>(storage);
  return 0;
}

// The change count of the thread's snapshot (there must be one).
uint32_t snapshot_change_count() { return snapshot_word(kSnapshotCountAt); }

}  // namespace

uint32_t present_clock(bool time_at_start) {
  if (snapshot_view() != nullptr) return snapshot_word(time_at_start ? kSnapshotStartAt : kSnapshotUptimeAt);
  return time_at_start ? get_time_at_start() : get_uptime();
}
}  // namespace wb

using namespace wb;

int wanboard_init(void) {
  if (attached()) return 0;
  region_handle = crwmmap_mapmem(kRegionName, kRegionSize);
  return attached() ? 0 : -1;
}

int wanboard_exit(void) {
  if (!attached()) return 0;
  thread_snapshot = nullptr;
  if (stamped_writer) {
    const pid_t me = getpid();
    write_region(0, [&](wanboard_region &r) {
      if (r.header.writer_pid == me) r.header.writer_pid = 0;
    });
    stamped_writer = false;
  }
  int result = crwmmap_unmap(region_handle);
  region_handle = nullptr;
  return result;
}

int wanboard_set_my_pid(void) {
  const pid_t me = getpid();
  if (attached()) stamped_writer = true;
  return write_region(0, [&](wanboard_region &r) { r.header.writer_pid = me; });
}

int32_t wanboard_get_writer_pid(void) {
  return read_region(0, [](const wanboard_region &r) { return r.header.writer_pid.get(); });
}

int wanboard_is_running(void) {
  const pid_t pid = wanboard_get_writer_pid();
  return pid != 0 && pidrunning(pid) ? 1 : 0;
}

int wanboard_snapshot_take(wanboard_snapshot *snap) { return take_snapshot(snap != nullptr ? snap->opaque : nullptr); }

int wanboard_snapshot_release(void) {
  const bool had = thread_snapshot != nullptr;
  thread_snapshot = nullptr;
  return had ? 1 : 0;
}

uint32_t wanboard_get_change_count(void) {
  if (!attached()) return 0;
  return snapshot_view() != nullptr ? snapshot_change_count() : live_change_count();
}

int wanboard_wait_change(uint32_t seen, int timeout_ms) {
  if (!attached()) return 0;
  if (timeout_ms < 0) timeout_ms = 0;
  if (crwmmap_waitchange != nullptr) return crwmmap_waitchange(region_handle, seen, timeout_ms);
  // A platform without the wait: the caller polls at its timeout.
  struct timespec ts = {timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
  return nanosleep(&ts, nullptr) == 0 ? 0 : -1;
}
