/* The region lock.
 *
 * Default build: process-shared robust mutexes, a gate and SLOTS reader
 * slots, each slot on its own cache line.  A reader takes one free slot
 * (starting from the one it used last) and so writes only that slot's line;
 * a writer takes the gate and then every slot.  While a writer holds the
 * gate it raises a flag, and readers that see the flag wait for it to fall
 * (spinning a moment while fewer spin than there are processors, queued on
 * the gate otherwise), so a stream of readers cannot starve a writer.  The preference is
 * bounded: a writer that has waited PREFER_MS for a reader lowers the flag,
 * so a reader stopped inside its section delays the writer only, not the
 * other readers.  The writer releases its slots before flag and gate, so
 * readers rarely sleep on a slot.
 *
 * A holder killed in its section leaves its mutexes "owner died"; the next
 * taker marks them consistent, carries on, and says so once.  A waiter that
 * has waited LONG_WAIT_MS names the holder once (the mutexes record their
 * holder's thread id) and whether it is alive or stopped, and keeps
 * waiting.  A lock call that cannot be taken for any other reason means the
 * control block is damaged: it is reported and the process stops there
 * (abort), since going on would hand the caller a region without its lock.
 *
 * Where robust mutexes are not available (qemu's user-mode emulation has no
 * robust futex list) the creator builds the same lock from plain mutexes and
 * records that in the control block, so every process sharing the region uses
 * one form.  Built with FUNDUS_LOCK_PTHREAD_RWLOCK, the lock is a single
 * process-shared pthread_rwlock_t instead, as a baseline for benchmarks. */
#include "internal.h"

#include "fundus.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static _Noreturn void no_handle(const char *call)
{
	bugmsg("fundus: %s called without a region handle; stopping", call);
	abort();
}

#ifdef FUNDUS_LOCK_PTHREAD_RWLOCK

HIDDEN int fundus_own_form(uint32_t form) { return form == FORM_RWLOCK; }

HIDDEN int fundus_init_lock(struct ctl *c)
{
	pthread_rwlockattr_t a;
	c->id.form = FORM_RWLOCK;
	int e = pthread_rwlockattr_init(&a);
	if (!e && !(e = pthread_rwlockattr_setpshared(&a, PTHREAD_PROCESS_SHARED)))
		e = pthread_rwlock_init(&c->gate.rw, &a);
	pthread_rwlockattr_destroy(&a);
	return e;
}

static void *rw_take(struct crwmmap *h, int (*op)(pthread_rwlock_t *), const char *what)
{
	if (!h)
		no_handle(what);
	if (!h->ctl)
		return h->base;
	int e = op(&h->ctl->gate.rw);
	if (e)
		fundus_die(h, what, e);
	return h->base;
}

API void *crwmmap_readerlock(struct crwmmap *h) { return rw_take(h, pthread_rwlock_rdlock, "reader lock"); }
API void *crwmmap_writerlock(struct crwmmap *h) { return rw_take(h, pthread_rwlock_wrlock, "writer lock"); }
API int crwmmap_readerunlock(struct crwmmap *h)
{
	if (!h)
		return -1;
	return !h->ctl || !pthread_rwlock_unlock(&h->ctl->gate.rw) ? 0 : -1;
}
API int crwmmap_writerunlock(struct crwmmap *h)
{
	int rc = crwmmap_readerunlock(h);
	if (h && h->ctl)
		fundus_changed(h->ctl);
	return rc;
}

#else

/* How long a writer holds new readers back while it waits for one, and how
 * long any waiter waits before it names the holder. */
enum { PREFER_MS = 250, LONG_WAIT_MS = 3000 };
/* How long a reader spins on a writer's flag before it sleeps, and how long
 * it sleeps queued on the gate before it looks at the flag again. */
enum { SPIN_ROUNDS = 1000, READER_NAP_MS = 50 };

HIDDEN int fundus_own_form(uint32_t form) { return form == FORM_ROBUST || form == FORM_PLAIN; }

/* Slot this thread took last: where its next reader lock starts looking. */
static _Thread_local int slot_hint = -1;
/* The control block whose writer lock this thread holds, if any. */
static _Thread_local const struct ctl *writer_of;

static int robust_available(void)
{
	const char *force = getenv("FUNDUS_LOCK_FORCE_PLAIN");
	if (force && strcmp(force, "1") == 0)
		return 0;
#ifdef SYS_get_robust_list
	void *head;
	size_t len;
	if (syscall(SYS_get_robust_list, 0, &head, &len) != 0)
		return 0;
#endif
	pthread_mutexattr_t a;
	pthread_mutex_t m;
	int ok = pthread_mutexattr_init(&a) == 0 &&
		 pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED) == 0 &&
		 pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST) == 0 &&
		 pthread_mutex_init(&m, &a) == 0;
	if (ok)
		pthread_mutex_destroy(&m);
	pthread_mutexattr_destroy(&a);
	return ok;
}

HIDDEN int fundus_init_lock(struct ctl *c)
{
	pthread_mutexattr_t a;
	c->id.form = robust_available() ? FORM_ROBUST : FORM_PLAIN;
	int e = pthread_mutexattr_init(&a);
	if (e)
		return e;
	e = pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
	/* Error-checking mutexes refuse an unlock by a non-owner, which is how
	 * a reader finds its own slot again at unlock time. */
	if (!e)
		e = pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
	if (!e && c->id.form == FORM_ROBUST)
		e = pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
	if (!e)
		e = pthread_mutex_init(&c->gate.m, &a);
	for (int i = 0; i < SLOTS && !e; i++)
		e = pthread_mutex_init(&c->slot[i].m, &a);
	pthread_mutexattr_destroy(&a);
	return e;
}

/* ---- holders, waits and reports ---------------------------------------- */

/* The thread holding m: the mutex records it (0 when free or unknown). */
static pid_t holder_of(pthread_mutex_t *m)
{
#ifdef __GLIBC__
	return __atomic_load_n(&m->__data.__owner, __ATOMIC_RELAXED);
#else
	(void)m;
	return 0;
#endif
}

/* "process 123 (stopped)" and the like, for a thread id. */
static void describe(pid_t tid, char *buf, size_t size)
{
	if (tid <= 0) {
		snprintf(buf, size, "an unknown process");
		return;
	}
	char path[64], text[512];
	snprintf(path, sizeof path, "/proc/%d/stat", (int)tid);
	FILE *f = fopen(path, "re");
	size_t n = f ? fread(text, 1, sizeof text - 1, f) : 0;
	if (f)
		fclose(f);
	text[n] = '\0';
	const char *paren = strrchr(text, ')');
	if (!paren || paren[1] != ' ') {
		snprintf(buf, size, "process %d (%s)", (int)tid, pidrunning(tid) ? "alive" : "gone");
		return;
	}
	char state = paren[2];
	const char *s = state == 'T' || state == 't' ? "stopped"
		: state == 'Z' || state == 'X' ? "gone" : "alive";
	/* The process a thread belongs to: its thread group. */
	int tgid = (int)tid;
	snprintf(path, sizeof path, "/proc/%d/status", (int)tid);
	if ((f = fopen(path, "re")) != NULL) {
		char line[128];
		while (fgets(line, sizeof line, f))
			if (sscanf(line, "Tgid: %d", &tgid) == 1)
				break;
		fclose(f);
	}
	if (tgid != (int)tid)
		snprintf(buf, size, "process %d (thread %d, %s)", tgid, (int)tid, s);
	else
		snprintf(buf, size, "process %d (%s)", tgid, s);
}

static int64_t mono_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* ThreadSanitizer does not know pthread_mutex_clocklock (a mutex taken with
 * it looks unlocked to it), so its builds wait on the calendar clock with
 * pthread_mutex_timedlock; everywhere else a clock step cannot stretch a
 * wait. */
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define __SANITIZE_THREAD__ 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define WAIT_CLOCK CLOCK_REALTIME
#define timed_lock(m, dl) pthread_mutex_timedlock(m, dl)
#else
#define WAIT_CLOCK CLOCK_MONOTONIC
#define timed_lock(m, dl) pthread_mutex_clocklock(m, CLOCK_MONOTONIC, dl)
#endif

static struct timespec after_ms(int ms)
{
	struct timespec ts;
	clock_gettime(WAIT_CLOCK, &ts);
	ts.tv_sec += ms / 1000;
	ts.tv_nsec += (long)(ms % 1000) * 1000000;
	if (ts.tv_nsec >= 1000000000) {
		ts.tv_sec++;
		ts.tv_nsec -= 1000000000;
	}
	return ts;
}

/* One lock call's wait, for its long-wait report. */
struct wait {
	struct crwmmap *h;
	const char *call;
	int64_t start; /* ms; 0 while the call has not waited */
	int said;
};

static void begin_wait(struct wait *w)
{
	if (!w->start)
		w->start = mono_ms();
}

static void check_ctl(struct crwmmap *h)
{
	if (__builtin_expect(memcmp(&h->ctl->id, &h->id, sizeof h->id) != 0, 0)) {
		bugmsg("fundus: %s.lock: control block overwritten while attached (not the one this process "
		       "attached); stopping: stop every process using the board, then start the writer again",
		       h->path);
		abort();
	}
}

/* After each timed-out part of a wait: the control block is still this
 * one, and past LONG_WAIT_MS the holder is named, once per call. */
static void still_waiting(struct wait *w, pthread_mutex_t *on, const char *what)
{
	check_ctl(w->h);
	int64_t waited = mono_ms() - w->start;
	if (w->said || waited < LONG_WAIT_MS)
		return;
	w->said = 1;
	char who[96];
	describe(holder_of(on), who, sizeof who);
	bugmsg("fundus: %s: %s has waited %d s for %s held by %s; still waiting", w->h->path, w->call,
	       (int)(waited / 1000), what, who);
}

static void granted(struct wait *w)
{
	if (w->said)
		bugmsg("fundus: %s: %s granted after %.1f s", w->h->path, w->call, (mono_ms() - w->start) / 1e3);
}

/* A mutex taken with EOWNERDEAD: made consistent, and said once per dead
 * holder (the control block remembers the last one reported, so the other
 * mutexes that holder left behind are taken over silently). */
static void take_over(struct crwmmap *h, pthread_mutex_t *m, pid_t was, int gate)
{
	int e = pthread_mutex_consistent(m);
	if (e)
		fundus_die(h, gate ? "writer lock" : "reader lock", e);
	if (atomic_exchange(&h->ctl->dead_said, (uint32_t)was) == (uint32_t)was && was > 0)
		return;
	if (gate)
		bugmsg("fundus: %s: lock recovered from process %d, which died in a writer section; the "
		       "record it was writing may be half-written until the writer writes it again",
		       h->path, (int)was);
	else
		bugmsg("fundus: %s: lock recovered from process %d, which died holding it", h->path, (int)was);
}

/* Takes m, waiting at most until dl (null: trying only); 1 when taken,
 * 0 when busy or timed out.  Any other failure is damage. */
static int take(struct crwmmap *h, pthread_mutex_t *m, const struct timespec *dl, int gate)
{
	pid_t was = holder_of(m);
	int e = dl ? timed_lock(m, dl) : pthread_mutex_trylock(m);
	if (e == 0)
		return 1;
	if (e == EOWNERDEAD) {
		take_over(h, m, was, gate);
		return 1;
	}
	if (e == EBUSY || e == ETIMEDOUT)
		return 0;
	fundus_die(h, gate ? "writer lock" : "reader lock", e);
}

/* ---- waiting for a writer ------------------------------------------------ */

static inline void cpu_relax(void)
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
	__asm__ __volatile__("yield");
#endif
}

/* The writer tries a little before it sleeps: readers hold a slot only for
 * a moment, and the gate, which readers take only to queue behind a writer,
 * is free most of the time; asleep on either, the writer would queue behind
 * every reader already asleep there. */
static int writer_spin_take(struct crwmmap *h, pthread_mutex_t *m, int gate)
{
	for (int i = 0; i < SPIN_ROUNDS; i++) {
		if (take(h, m, NULL, gate))
			return 1;
		cpu_relax();
	}
	return 0;
}

/* A writer's section is short: while fewer readers spin than there are
 * other processors, a reader that finds one active waits a moment for it
 * to end before it goes to sleep.  Once readers oversubscribe the machine,
 * the others sleep at once, as spinning would only take processor time
 * from the writer and from readers preempted inside their sections. */
static int writer_gone_soon(struct crwmmap *h)
{
	struct ctl *c = h->ctl;
	int spin = atomic_fetch_add(&c->spinners, 1) < (uint32_t)h->ncpu - 1;
	int gone = 0;
	for (int i = 0; spin && i < SPIN_ROUNDS; i++) {
		if (!atomic_load_explicit(&c->writer, memory_order_acquire)) {
			gone = 1;
			break;
		}
		cpu_relax();
	}
	atomic_fetch_sub(&c->spinners, 1);
	return gone;
}

/* Waits until no writer holds new readers back: queued on the gate behind
 * the writer, a while at a time, so that a writer that stops holding
 * readers back (its preference has run out) lets them in.  The gate also
 * tells whether the writer still lives. */
static void wait_for_writer(struct crwmmap *h, struct wait *w)
{
	struct ctl *c = h->ctl;
	if (writer_gone_soon(h))
		return;
	begin_wait(w);
	while (atomic_load(&c->writer)) {
		struct timespec dl = after_ms(READER_NAP_MS);
		if (!take(h, &c->gate.m, &dl, 1)) {
			still_waiting(w, &c->gate.m, "the writer");
			continue;
		}
		/* This reader holds the gate, so no writer is active: a flag still
		 * up was left by one that died (now taken over). */
		if (atomic_load(&c->writer))
			atomic_store(&c->writer, 0);
		pthread_mutex_unlock(&c->gate.m);
	}
}

/* ---- the lock calls ------------------------------------------------------ */

/* What both lock calls check first: a handle, and for a region with a
 * lock its own control block, not held as writer by this thread (taking
 * either lock then would deadlock).  Null for a read-only image. */
static struct ctl *lock_entry(struct crwmmap *h, const char *call, const char *again)
{
	if (!h)
		no_handle(call);
	struct ctl *c = h->ctl;
	if (!c)
		return NULL;
	check_ctl(h);
	if (writer_of == c)
		fundus_die(h, again, EDEADLK);
	return c;
}

API void *crwmmap_readerlock(struct crwmmap *h)
{
	struct ctl *c = lock_entry(h, "crwmmap_readerlock", "reader lock taken by the holder of the writer lock");
	if (!c)
		return h->base;
	if (slot_hint < 0)
		slot_hint = (int)((unsigned)gettid() % SLOTS);
	struct wait w = {h, "reader lock", 0, 0};
	for (;;) {
		if (atomic_load(&c->writer))
			wait_for_writer(h, &w);
		for (int i = 0; i < SLOTS; i++) {
			int s = (slot_hint + i) % SLOTS;
			if (take(h, &c->slot[s].m, NULL, 0)) {
				slot_hint = s;
				granted(&w);
				return h->base;
			}
		}
		/* Every slot is busy: a writer is taking them (queue behind it),
		 * or readers fill them all: sleep on the usual slot until it is
		 * handed over (a while at most, then look at them all again).  A
		 * writer that came meanwhile goes first. */
		if (atomic_load(&c->writer))
			continue;
		begin_wait(&w);
		struct timespec dl = after_ms(10);
		pthread_mutex_t *m = &c->slot[slot_hint].m;
		if (take(h, m, &dl, 0)) {
			if (!atomic_load(&c->writer)) {
				granted(&w);
				return h->base;
			}
			pthread_mutex_unlock(m);
			continue;
		}
		still_waiting(&w, m, "a reader slot");
	}
}

API int crwmmap_readerunlock(struct crwmmap *h)
{
	if (!h)
		return -1;
	if (!h->ctl)
		return 0;
	/* The slot this thread owns is the one that accepts the unlock. */
	int start = slot_hint < 0 ? 0 : slot_hint;
	for (int i = 0; i < SLOTS; i++)
		if (pthread_mutex_unlock(&h->ctl->slot[(start + i) % SLOTS].m) == 0)
			return 0;
	return -1;
}

/* Waits for a slot a reader holds.  Past the writer's preference limit new
 * readers are let in again, and the slots taken so far are given back, so
 * one stuck reader does not stop the others; the flag goes up again once
 * the slot is taken, and the caller takes the given-back slots anew. */
static void writer_wait_slot(struct crwmmap *h, struct wait *w, int i, int64_t *prefer_until, uint32_t *held)
{
	struct ctl *c = h->ctl;
	pthread_mutex_t *m = &c->slot[i].m;
	begin_wait(w);
	if (!*prefer_until)
		*prefer_until = w->start + PREFER_MS;
	int lowered = 0;
	for (;;) {
		int64_t left = *prefer_until - mono_ms();
		int part = lowered || left <= 0 ? 250 : (int)left;
		struct timespec dl = after_ms(part);
		if (take(h, m, &dl, 0))
			break;
		if (!lowered && mono_ms() >= *prefer_until) {
			lowered = 1;
			for (int j = 0; j < SLOTS; j++)
				if (*held & (1u << j))
					pthread_mutex_unlock(&c->slot[j].m);
			*held = 0;
			atomic_store(&c->writer, 0);
		}
		still_waiting(w, m, "a reader");
	}
	*held |= 1u << i;
	if (lowered)
		atomic_store(&c->writer, 1);
}

API void *crwmmap_writerlock(struct crwmmap *h)
{
	struct ctl *c = lock_entry(h, "crwmmap_writerlock", "writer lock taken again by its holder");
	if (!c)
		return h->base;
	fundus_writer_look(h);
	struct wait w = {h, "writer lock", 0, 0};
	while (!writer_spin_take(h, &c->gate.m, 1)) {
		begin_wait(&w);
		struct timespec dl = after_ms(250);
		if (take(h, &c->gate.m, &dl, 1))
			break;
		still_waiting(&w, &c->gate.m, "another writer");
	}
	atomic_store(&c->writer, 1);
	int64_t prefer_until = 0;
	const uint32_t all = (1u << SLOTS) - 1;
	uint32_t held = 0;
	while (held != all)
		for (int i = 0; i < SLOTS; i++) {
			if (held & (1u << i))
				continue;
			if (writer_spin_take(h, &c->slot[i].m, 0))
				held |= 1u << i;
			else
				writer_wait_slot(h, &w, i, &prefer_until, &held);
		}
	writer_of = c;
	granted(&w);
	return h->base;
}

API int crwmmap_writerunlock(struct crwmmap *h)
{
	if (!h)
		return -1;
	struct ctl *c = h->ctl;
	if (!c)
		return 0;
	if (writer_of != c)
		return -1;
	/* Slots first, then flag and gate: a reader that comes in meanwhile
	 * either waits a moment for the flag or finds a free slot, instead of
	 * going to sleep on a slot that the writer would then have to wake.
	 * The last slot also tells whether this thread really holds them: a
	 * child forked inside a writer section inherits writer_of, not the
	 * mutexes. */
	if (pthread_mutex_unlock(&c->slot[SLOTS - 1].m) != 0)
		return -1;
	writer_of = NULL;
	int rc = 0;
	for (int i = SLOTS - 2; i >= 0; i--)
		if (pthread_mutex_unlock(&c->slot[i].m) != 0)
			rc = -1;
	atomic_store_explicit(&c->writer, 0, memory_order_release);
	if (pthread_mutex_unlock(&c->gate.m) != 0)
		rc = -1;
	fundus_changed(c);
	return rc;
}

#endif

HIDDEN const char *fundus_form_name(uint32_t form)
{
	return form == FORM_ROBUST ? "robust mutexes" : form == FORM_PLAIN ? "plain mutexes"
		: form == FORM_RWLOCK ? "pthread_rwlock_t" : "an unknown lock form";
}
