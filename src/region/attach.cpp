// Attachment, the writer's stamp, number validation and selectors.
#include <errno.h>
#include <time.h>
#include <unistd.h>

#include "frame.h"
#include "wanboard.h"

namespace wb {

struct crwmmap *region_handle = nullptr;
WB_TLS const wanboard_region *thread_snapshot = nullptr;

namespace {
// Whether this process stamped itself as the writer: only then does its
// exit look at the stamp (in a writer section).  A reader whose pid equals
// the writer's (each the first process of its own pid namespace) must not
// clear it.
bool stamped_writer = false;
}  // namespace

void report_bad_connection(const char *who, int n) {
  if (who == nullptr) bugmsg("wanboard: connection %d out of range", n);
  else bugmsg("%s: connection %d out of range", who, n);
}

void report_bad_sync_group(int n) { bugmsg("wanboard: sync_group %d out of range", n); }

int resolve_role(const wanboard_header &h, int sel) {
  switch (sel) {
    case -1: return h.voip_connection;
    case -2: return h.tr069_connection;
    case -3: return h.tv_connection;
    case -4: return h.ntp_connection;
    case -5: return h.ipv6iface;
    case -6: return h.ipv4iface;
    case -7: return h.ipseciface;
    case -8: return h.wireguardiface;
    case -9: return h.voip1_connection;
    case -10: return h.voip2_connection;
    default: return 0;
  }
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
