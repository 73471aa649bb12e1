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
 * writers never advance it, and waiters then wake at their timeouts. */
#include "internal.h"

#include "fundus.h"

#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* The futex call taking this build's struct timespec: the 64-bit time one
 * on a 32-bit target built with a 64-bit time_t. */
#if defined(SYS_futex_time64)
#define FUTEX_CALL (sizeof(time_t) == sizeof(long) ? SYS_futex : SYS_futex_time64)
#else
#define FUTEX_CALL SYS_futex
#endif

HIDDEN void fundus_changed(struct ctl *c)
{
	atomic_fetch_add(&c->change.count, 1);
	if (atomic_load(&c->change.waiting) && atomic_exchange(&c->change.waiting, 0))
		syscall(FUTEX_CALL, &c->change.count, FUTEX_WAKE, INT_MAX, NULL, NULL, 0);
}

API uint32_t crwmmap_changes(struct crwmmap *h)
{
	if (!h || !h->ctl)
		return 0;
	return atomic_load_explicit(&h->ctl->change.count, memory_order_acquire);
}

static int64_t now_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static struct timespec span(int64_t ms)
{
	struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
	return ts;
}

/* Sleeps ms; 0, or -1 when a signal ended the sleep. */
static int sleep_for(int64_t ms)
{
	struct timespec ts = span(ms);
	return nanosleep(&ts, NULL) == 0 ? 0 : -1;
}

API int crwmmap_waitchange(struct crwmmap *h, uint32_t seen, int timeout_ms)
{
	if (timeout_ms < 0)
		timeout_ms = 0;
	/* No handle or a read-only image (no control block): nothing changes. */
	if (!h || !h->ctl)
		return sleep_for(timeout_ms);
	struct ctl *c = h->ctl;
	const int64_t deadline = now_ms() + timeout_ms;
	for (;;) {
		atomic_store(&c->change.waiting, 1);
		if (atomic_load(&c->change.count) != seen)
			return 1;
		int64_t left = deadline - now_ms();
		if (left <= 0)
			return 0;
		struct timespec ts = span(left);
		if (syscall(FUTEX_CALL, &c->change.count, FUTEX_WAIT, seen, &ts, NULL, 0) != 0) {
			if (errno == EINTR)
				return -1;
			if (errno == ENOSYS) /* no futex: the caller's timeout */
				return sleep_for(left);
			/* EAGAIN: the count had moved; ETIMEDOUT: looked at above. */
		}
	}
}
