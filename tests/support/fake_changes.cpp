// The platform's optional change calls, for the fake: the count the fake's
// writer unlock advances, and a wait that records its arguments and returns
// the result the test set.  A test program linked without this file has a
// platform without them.
#include "fake_platform.h"
#include "platform.h"

extern "C" {

uint32_t crwmmap_changes(struct crwmmap *) { return fake::get().changes; }

int crwmmap_waitchange(struct crwmmap *, uint32_t seen, int timeout_ms) {
  fake::platform &p = fake::get();
  fake::outside_lock("crwmmap_waitchange");
  ++p.waitchange_calls;
  p.waitchange_seen = seen;
  p.waitchange_timeout = timeout_ms;
  return p.waitchange_result;
}

}  // extern "C"
