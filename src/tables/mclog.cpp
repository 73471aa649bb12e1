// The multicast event log: a ring of the last 20 opaque 72-byte entries
// with a write index and a count.  Age 0 is the oldest entry held.
//
// The write index and the count live in shared memory: an index outside
// 0 to 19 is taken as 0, so that no call reads or writes outside the ring.
#include <string.h>

#include "frame.h"
#include "wanboard.h"

namespace wb {
namespace {

int ring_slot(int32_t index) { return index >= 0 && index < kMcLogEntries ? index : 0; }

}  // namespace
}  // namespace wb

using namespace wb;

int wanboard_add_mc_log_entry(const void *entry) {
  if (entry == nullptr) return -1;
  // Taken before the lock, stored under it.
  const bytes_arg<sizeof(wanboard_mc_log_entry::bytes)> given(entry);
  return write_region(0, [&](wanboard_region &r) {
    const int slot = ring_slot(r.mc_log_write_index);
    memcpy(r.mc_log[slot].bytes, given.get(), sizeof r.mc_log[slot].bytes);
    r.mc_log_write_index = (slot + 1) % kMcLogEntries;
    const int32_t count = r.mc_log_count;
    if (count < kMcLogEntries) r.mc_log_count = count + 1;
  });
}

void *wanboard_get_mc_log_entry(void *out, int age) {
  if (out == nullptr) return out;
  wanboard_mc_log_entry entry{};  // zeros for a negative age or a process not attached
  if (age >= 0)
    read_region(0, [&](const wanboard_region &r) {
      int slot = age % kMcLogEntries;
      if (r.mc_log_count == kMcLogEntries) slot = (slot + ring_slot(r.mc_log_write_index)) % kMcLogEntries;
      entry = r.mc_log[slot];
    });
  memcpy(out, entry.bytes, sizeof entry.bytes);
  return out;
}

int wanboard_get_mc_log_len(void) {
  const int32_t count = read_region(0, [](const wanboard_region &r) { return static_cast<int32_t>(r.mc_log_count); });
  return count < 0 ? 0 : (count > kMcLogEntries ? kMcLogEntries : count);
}
