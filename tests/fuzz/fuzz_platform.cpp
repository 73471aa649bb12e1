/*
 * Implements the platform calls the library makes on top of one heap region and a single held
 * flag. Each lock call sets the flag and hands out the region, the matching unlock clears it, and
 * the clock, pid and message calls abort if it is set. A lock left open would otherwise show only
 * at the next such call, so check_after is there to name the call that left it.
 */
#include "fuzz_platform.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "platform.h"
#include "wanboard.h"

namespace {

uint8_t *the_region;
int held;
uint32_t uptime = 1000;
int handle;

[[noreturn]] void fault(const char *what, const char *where) {
  fprintf(stderr, "lock discipline broken: %s (%s)\n", what, where);
  abort();
}

// Readers and writers share the one flag, so even a reader lock inside a reader lock aborts.
void *lock(const char *who) {
  if (held) fault("a lock taken while one is held", who);
  held = 1;
  return the_region;
}

int unlock(const char *who) {
  if (!held) fault("an unlock without a lock", who);
  held = 0;
  return 0;
}

void outside_lock(const char *who) {
  if (held) fault("a platform call under the lock", who);
}

}  // namespace

namespace fuzzp {

uint8_t *region() {
  if (the_region == nullptr) the_region = static_cast<uint8_t *>(malloc(WANBOARD_REGION_SIZE));
  return the_region;
}
void reset() {
  memset(region(), 0, WANBOARD_REGION_SIZE);
  // The uptime survives a reset: it stays at the last set_uptime value, or 1000 before the first.
  held = 0;
}
void set_uptime(uint32_t seconds) { uptime = seconds; }
void check_after(const char *call) {
  if (held) fault("a lock left held", call);
}

}  // namespace fuzzp

extern "C" {

struct crwmmap *crwmmap_mapmem(const char *, size_t size) {
  if (size != WANBOARD_REGION_SIZE) abort();
  fuzzp::region();
  // Only a non-null token: the region itself is reached through the pointer a lock returns.
  return reinterpret_cast<struct crwmmap *>(&handle);
}
int crwmmap_unmap(struct crwmmap *) { return 0; }
void *crwmmap_readerlock(struct crwmmap *) { return lock("reader lock"); }
int crwmmap_readerunlock(struct crwmmap *) { return unlock("reader unlock"); }
void *crwmmap_writerlock(struct crwmmap *) { return lock("writer lock"); }
int crwmmap_writerunlock(struct crwmmap *) { return unlock("writer unlock"); }

void bugmsg(const char *fmt, ...) {
  outside_lock("bugmsg");
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  // The text is dropped, but formatting it makes vsnprintf read the arguments, so a bad string
  // pointer still shows up here.
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
}

uint32_t get_uptime(void) {
  outside_lock("get_uptime");
  return uptime;
}
uint32_t get_time_at_start(void) {
  outside_lock("get_time_at_start");
  return 1700000000u;
}
int pidrunning(pid_t pid) {
  outside_lock("pidrunning");
  // Odd positive pids count as running: 7 does; 8, 0 and -3 do not.
  return pid > 0 && pid % 2;
}

}  // extern "C"
