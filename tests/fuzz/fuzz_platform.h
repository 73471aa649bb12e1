// The platform under the fuzz targets: the region is one heap block of
// exactly its size, locks are counted, and a broken lock discipline (a
// nested or unbalanced lock, a lock left open, a platform call made under
// the lock) aborts, so the fuzzer reports it like a crash.
#ifndef WANBOARD_FUZZ_PLATFORM_H
#define WANBOARD_FUZZ_PLATFORM_H

#include <stdint.h>

namespace fuzzp {

uint8_t *region();
void reset();  // zeroed region, no lock held
void set_uptime(uint32_t seconds);
void check_after(const char *call);  // aborts when call left a lock held

}  // namespace fuzzp

#endif
