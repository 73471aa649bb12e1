// What the frame (frame.h) declares and every exported call shares: the
// region's handle, the thread's snapshot, the reports of bad numbers and the
// roles a selector names.
#include "frame.h"

namespace wb {

struct crwmmap *region_handle = nullptr;
WB_TLS const wanboard_region *thread_snapshot = nullptr;

void report_bad_connection(const char *who, int n) {
  if (who == nullptr) bugmsg("wanboard: connection %d out of range", n);
  else bugmsg("%s: connection %d out of range", who, n);
}

void report_bad_sync_group(int n) { bugmsg("wanboard: sync_group %d out of range", n); }

int format_text(char *buf, long long size, const char *text) {
  if (buf == nullptr || size <= 0) return static_cast<int>(strlen(text));
  return static_cast<int>(strlcpy(buf, text, static_cast<size_t>(size)));
}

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
