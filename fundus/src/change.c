/* Changes of the region: a count in the control block that every writer
 * unlock advances, and a wait for it on the shared mapping (a futex), so
 * that watchers sleep until the board changes instead of polling it.
 *
 * The writer makes no system call while nobody waits: a waiter raises the
 * `waiting` word before it looks at the count and sleeps; the writer
 * advances the count, and only when it finds the word raised lowers it and
 * wakes every waiter.  Both sides use sequentially consistent operations, so
 * either the writer sees the word or the waiter sees the new count (and the
 * futex, which compares the count again in the kernel, does not sleep).  A
 * waiter that times out or dies leaves the word raised: the next unlock then
 * makes one wake call for nobody and lowers it.
 *
 * A control block made by a build without the count has zeros there: its
 * writers never advance it, and waiters then wake at their timeouts.
 *
 * Results: the exported calls keep their documented results (the wait: 1
 * changed, 0 timed out, -1 a signal). */
#include "internal.h"

#include "fundus.h"

#include <errno.h>
#include <limits.h>
#include <linux/futex.h>

/* The futex word: the count, as the kernel reads it. */
static uint32_t *count_word(struct ctl *c) { return (uint32_t *)&c->change.count; }

/* The count advances inside the writer's section, before the lock lets
 * readers in again, so a reader section sees the count of the writes it
 * sees and the count does not move while a reader lock is held; the wake
 * comes after the unlock, so the waiters woken find the lock free.
 * seq_cst: the count's store and the `waiting` load below form the
 * store-load pair with the waiter's (see the top of the file); the
 * writer's release of the lock orders the count before any later reader. */
HIDDEN void fundus_advance(struct ctl *c) { atomic_fetch_add(&c->change.count, 1); }

HIDDEN void fundus_wake_waiters(struct ctl *c) {
  if (atomic_load(&c->change.waiting) && atomic_exchange(&c->change.waiting, 0))
    fundus_sys.futex(count_word(c), FUTEX_WAKE, INT_MAX, NULL);
}

API uint32_t crwmmap_changes(struct crwmmap *h) {
  if (!h || !h->ctl) return 0;
  return atomic_load_explicit(&h->ctl->change.count, memory_order_acquire);
}

API int crwmmap_waitchange(struct crwmmap *h, uint32_t seen, int timeout_ms) {
  if (timeout_ms < 0) timeout_ms = 0;
  /* No handle or a read-only image (no control block): nothing changes. */
  if (!h || !h->ctl) return fundus_sleep_ms(timeout_ms);
  struct ctl *c = h->ctl;
  const int64_t deadline = fundus_now_ms() + timeout_ms;
  for (;;) {
    atomic_store(&c->change.waiting, 1);
    if (atomic_load(&c->change.count) != seen) return 1;
    int64_t left = deadline - fundus_now_ms();
    if (left <= 0) return 0;
    struct timespec ts = {(time_t)(left / 1000), (long)(left % 1000) * 1000000L};
    if (fundus_sys.futex(count_word(c), FUTEX_WAIT, seen, &ts) != 0) {
      if (errno == EINTR) return -1;
      if (errno == ENOSYS) /* no futex: the caller's timeout */
        return fundus_sleep_ms(left);
      /* EAGAIN: the count had moved; ETIMEDOUT: looked at above. */
    }
  }
}
