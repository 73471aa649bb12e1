// Attachment, the writer's stamp, number validation and selectors.
#include <unistd.h>

#include "frame.h"
#include "wanboard.h"

namespace wb {

struct crwmmap *region_handle = nullptr;

void report_bad_connection(const char *who, int n) {
  if (who == nullptr)
    bugmsg("wanboard: connection %d out of range", n);
  else
    bugmsg("%s: connection %d out of range", who, n);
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
  const pid_t me = getpid();
  write_region(0, [&](wanboard_region &r) {
    if (r.header.writer_pid == me) r.header.writer_pid = 0;
  });
  int result = crwmmap_unmap(region_handle);
  region_handle = nullptr;
  return result;
}

int wanboard_set_my_pid(void) {
  const pid_t me = getpid();
  return write_region(0, [&](wanboard_region &r) { r.header.writer_pid = me; });
}

int32_t wanboard_get_writer_pid(void) {
  return read_region(0, [](const wanboard_region &r) { return r.header.writer_pid.get(); });
}

int wanboard_is_running(void) {
  const pid_t pid = wanboard_get_writer_pid();
  return pid != 0 && pidrunning(pid) ? 1 : 0;
}
