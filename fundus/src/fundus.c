/* libfundus: shared regions with a crash-safe reader/writer lock, and the
 * small platform services libwanboard takes from the operating system.
 *
 * A region "name" is the file <dir>/name, where <dir> is /dev/shm (where
 * shm_open keeps its objects on Linux) or $FUNDUS_REGION_DIR.  Its lock lives
 * in a control block of its own, <dir>/name.lock, so the region's bytes are
 * all the caller's.
 *
 * The lock (default build) is made of process-shared robust mutexes: a gate
 * and SLOTS reader slots, each slot on its own cache line.  A reader takes
 * one free slot (starting from the one it used last) and so writes only that
 * slot's line; a writer takes the gate and then every slot.  While a writer
 * holds the gate it raises a flag, and readers that see the flag wait a
 * moment for it to fall and then queue on the gate behind the writer, so a
 * stream of readers cannot starve a writer.  The writer releases its slots
 * before flag and gate, so readers rarely sleep on a slot.  A holder
 * killed in its critical section leaves its mutexes "owner died"; the next
 * taker marks them consistent and carries on.
 *
 * Where robust mutexes are not available (qemu's user-mode emulation has no
 * robust futex list) the creator builds the same lock from plain mutexes and
 * records that in the control block, so every process sharing the region uses
 * one form.  Built with FUNDUS_LOCK_PTHREAD_RWLOCK, the lock is a single
 * process-shared pthread_rwlock_t instead, as a baseline for benchmarks. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "fundus.h"
#include "fundus_hooks.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#define API __attribute__((visibility("default")))

enum { SLOTS = 16, LINE = 64, HEADER_BYTES = 4096, NAME_LIMIT = 200 };
enum { FORM_ROBUST = 1, FORM_PLAIN = 2, FORM_RWLOCK = 3 };
#define CTL_MAGIC 0x66756e64u /* "fund" */
#define CTL_ABI ((uint32_t)(sizeof(pthread_mutex_t) << 16 | sizeof(pthread_rwlock_t) << 8 | sizeof(void *)))

union line_lock {
	pthread_mutex_t m;
	pthread_rwlock_t rw;
	char line[LINE];
};
_Static_assert(sizeof(union line_lock) == LINE, "a lock must fit one cache line");

/* The control block.  The header page (fields, gate) is only read by readers
 * while no writer is active; the slots start on the next page. */
struct ctl {
	uint32_t magic;          /* CTL_MAGIC: a control block of this layout */
	uint32_t abi;            /* CTL_ABI: same lock object sizes */
	uint32_t form;           /* FORM_*, chosen by the creator */
	_Atomic uint32_t writer; /* non-zero while a writer holds the gate */
	_Alignas(LINE) union line_lock gate;
	_Alignas(HEADER_BYTES) union line_lock slot[SLOTS];
};

struct crwmmap {
	void *base;
	size_t size;
	struct ctl *ctl;
};

static atomic_uint tmp_seq;
static atomic_int said_plain;

API void bugmsg(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof buf - 1, fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	size_t len = strlen(buf);
	for (char *q = buf; (q = strchr(q, '\n')) != NULL;)
		*q = ' '; /* one message, one line */
	syslog(LOG_DAEMON | LOG_WARNING, "%s", buf);
	const char *e = getenv("FUNDUS_BUGMSG_STDERR");
	if (e && strcmp(e, "1") == 0) {
		buf[len++] = '\n'; /* room kept by the size passed to vsnprintf */
		ssize_t w = write(STDERR_FILENO, buf, len);
		(void)w;
	}
}

/* ---- the lock ---------------------------------------------------------- */

static void *lock_failed(const char *what, int e)
{
	bugmsg("fundus: %s failed: %s", what, strerror(e));
	return NULL;
}

#ifdef FUNDUS_LOCK_PTHREAD_RWLOCK

#define OWN_FORM(f) ((f) == FORM_RWLOCK)

static int init_lock(struct ctl *c)
{
	pthread_rwlockattr_t a;
	c->form = FORM_RWLOCK;
	int e = pthread_rwlockattr_init(&a);
	if (!e && !(e = pthread_rwlockattr_setpshared(&a, PTHREAD_PROCESS_SHARED)))
		e = pthread_rwlock_init(&c->gate.rw, &a);
	pthread_rwlockattr_destroy(&a);
	return e;
}

static void *rw_take(struct crwmmap *h, int (*op)(pthread_rwlock_t *), const char *what)
{
	int e = h ? op(&h->ctl->gate.rw) : EINVAL;
	return e ? lock_failed(what, e) : h->base;
}

API void *crwmmap_readerlock(struct crwmmap *h) { return rw_take(h, pthread_rwlock_rdlock, "reader lock"); }
API void *crwmmap_writerlock(struct crwmmap *h) { return rw_take(h, pthread_rwlock_wrlock, "writer lock"); }
API int crwmmap_readerunlock(struct crwmmap *h) { return h && !pthread_rwlock_unlock(&h->ctl->gate.rw) ? 0 : -1; }
API int crwmmap_writerunlock(struct crwmmap *h) { return crwmmap_readerunlock(h); }

#else

#define OWN_FORM(f) ((f) == FORM_ROBUST || (f) == FORM_PLAIN)

/* Slot this thread took last: where its next reader lock starts looking. */
static _Thread_local int slot_hint = -1;

/* The calling thread's id, asked of the kernel once per thread; a forked
 * child asks again, since it inherits the parent's cached value. */
static _Thread_local uint32_t cached_tid;
static pthread_once_t tid_once = PTHREAD_ONCE_INIT;
static void forget_tid(void) { cached_tid = 0; }
static void watch_forks(void) { pthread_atfork(NULL, NULL, forget_tid); }

static uint32_t self_tid(void)
{
	if (!cached_tid) {
		pthread_once(&tid_once, watch_forks);
		cached_tid = (uint32_t)gettid();
	}
	return cached_tid;
}

/* Locks m (or tries to); a lock whose owner died is taken over as it is. */
static int take(pthread_mutex_t *m, int try)
{
	int e = try ? pthread_mutex_trylock(m) : pthread_mutex_lock(m);
	if (e == EOWNERDEAD)
		e = pthread_mutex_consistent(m);
	return e;
}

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

static int init_lock(struct ctl *c)
{
	pthread_mutexattr_t a;
	c->form = robust_available() ? FORM_ROBUST : FORM_PLAIN;
	int e = pthread_mutexattr_init(&a);
	if (!e)
		e = pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
	/* Error-checking mutexes refuse an unlock by a non-owner, which is how
	 * a reader finds its own slot again at unlock time. */
	if (!e)
		e = pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
	if (!e && c->form == FORM_ROBUST)
		e = pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
	if (!e)
		e = pthread_mutex_init(&c->gate.m, &a);
	for (int i = 0; i < SLOTS && !e; i++)
		e = pthread_mutex_init(&c->slot[i].m, &a);
	pthread_mutexattr_destroy(&a);
	return e;
}

/* How long a reader waits for a writer's section to end before it sleeps. */
enum { SPIN_ROUNDS = 4000 };

static inline void cpu_relax(void)
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
	__asm__ __volatile__("yield");
#endif
}

/* A writer's section is short: a reader that finds one active waits a
 * moment for it to end before it goes to sleep on the gate. */
static int writer_gone_soon(struct ctl *c)
{
	for (int i = 0; i < SPIN_ROUNDS; i++) {
		if (!atomic_load_explicit(&c->writer, memory_order_acquire))
			return 1;
		cpu_relax();
	}
	return 0;
}

/* Queues behind the writer that holds the gate. */
static int wait_for_writer(struct ctl *c)
{
	if (writer_gone_soon(c))
		return 0;
	int e = take(&c->gate.m, 0);
	if (e)
		return e;
	if (atomic_load(&c->writer)) /* we hold the gate: left by a dead writer */
		atomic_store(&c->writer, 0);
	pthread_mutex_unlock(&c->gate.m);
	return 0;
}

API void *crwmmap_readerlock(struct crwmmap *h)
{
	if (!h)
		return NULL;
	struct ctl *c = h->ctl;
	if (slot_hint < 0)
		slot_hint = (int)((unsigned)gettid() % SLOTS);
	for (;;) {
		int e = atomic_load(&c->writer) ? wait_for_writer(c) : 0;
		if (e)
			return lock_failed("reader lock", e);
		for (int i = 0; i < SLOTS; i++) {
			int s = (slot_hint + i) % SLOTS;
			e = take(&c->slot[s].m, 1);
			if (e == 0) {
				slot_hint = s;
				return h->base;
			}
			if (e != EBUSY)
				return lock_failed("reader lock", e);
		}
		/* Every slot is busy: a writer is taking them (queue on the gate
		 * again), or readers fill them all (wait for one). */
		if (!atomic_load(&c->writer))
			break;
	}
	int e = take(&c->slot[slot_hint].m, 0);
	return e ? lock_failed("reader lock", e) : h->base;
}

API int crwmmap_readerunlock(struct crwmmap *h)
{
	if (!h)
		return -1;
	/* The slot this thread owns is the one that accepts the unlock. */
	int start = slot_hint < 0 ? 0 : slot_hint;
	for (int i = 0; i < SLOTS; i++)
		if (pthread_mutex_unlock(&h->ctl->slot[(start + i) % SLOTS].m) == 0)
			return 0;
	return -1;
}

API void *crwmmap_writerlock(struct crwmmap *h)
{
	if (!h)
		return NULL;
	struct ctl *c = h->ctl;
	int e = take(&c->gate.m, 0);
	if (e)
		return lock_failed("writer lock", e);
	/* The flag names the writer's thread, so that only it can unlock. */
	atomic_store(&c->writer, self_tid());
	for (int i = 0; i < SLOTS; i++) {
		if ((e = take(&c->slot[i].m, 0)) != 0) {
			while (i-- > 0)
				pthread_mutex_unlock(&c->slot[i].m);
			atomic_store(&c->writer, 0);
			pthread_mutex_unlock(&c->gate.m);
			return lock_failed("writer lock", e);
		}
	}
	return h->base;
}

API int crwmmap_writerunlock(struct crwmmap *h)
{
	if (!h)
		return -1;
	struct ctl *c = h->ctl;
	/* Slots first, then flag and gate: a reader that comes in meanwhile
	 * either waits a moment for the flag or finds a free slot, instead of
	 * going to sleep on a slot that the writer would then have to wake. */
	if (atomic_load(&c->writer) != self_tid())
		return -1;
	int rc = 0;
	for (int i = SLOTS - 1; i >= 0; i--)
		if (pthread_mutex_unlock(&c->slot[i].m) != 0)
			rc = -1;
	atomic_store_explicit(&c->writer, 0, memory_order_release);
	if (pthread_mutex_unlock(&c->gate.m) != 0)
		rc = -1;
	return rc;
}

#endif

/* Fills a fresh control block; it is linked into place only afterwards. */
static int init_ctl(struct ctl *c)
{
	int e = init_lock(c);
	c->abi = CTL_ABI;
	c->magic = CTL_MAGIC;
	return e;
}

API int fundus_lock_is_robust(struct crwmmap *h)
{
	return h && h->ctl->form == FORM_ROBUST;
}

int fundus_test_seal_header(struct crwmmap *h)
{
	if (sysconf(_SC_PAGESIZE) > HEADER_BYTES)
		return -1;
	return mprotect(h->ctl, HEADER_BYTES, PROT_READ);
}

/* ---- regions ----------------------------------------------------------- */

static int name_ok(const char *name)
{
	size_t n = name ? strlen(name) : 0;
	const char *why = !name ? "no name" : n == 0 ? "empty name" : n > NAME_LIMIT ? "name too long"
		: strchr(name, '/') ? "name contains '/'" : name[0] == '.' ? "name starts with '.'"
		: n >= 5 && strcmp(name + n - 5, ".lock") == 0 ? "name ends in .lock" : NULL;
	if (why)
		bugmsg("fundus: region \"%.40s\" refused: %s", name ? name : "", why);
	return !why;
}

static int open_dir(void)
{
	const char *d = getenv("FUNDUS_REGION_DIR");
	if (!d || !*d)
		d = "/dev/shm";
	int fd = open(d, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		bugmsg("fundus: cannot open region directory %s: %s", d, strerror(errno));
	return fd;
}

/* Checks an object someone else made before trusting it with a mapping. */
static void *map_existing(int fd, const char *obj, size_t size, int is_ctl)
{
	struct stat st;
	if (fstat(fd, &st) != 0) {
		bugmsg("fundus: cannot stat %s: %s", obj, strerror(errno));
		return NULL;
	}
	const char *why = !S_ISREG(st.st_mode) ? "not a regular file"
		: st.st_uid != geteuid() && st.st_uid != 0 ? "owned by another user"
		: st.st_mode & S_IWOTH ? "world-writable"
		: (uintmax_t)st.st_size != size ? "wrong size" : NULL;
	if (why) {
		bugmsg("fundus: %s refused: %s (uid %u, mode %o, size %jd, want %zu)", obj, why,
		       (unsigned)st.st_uid, (unsigned)(st.st_mode & 07777), (intmax_t)st.st_size, size);
		return NULL;
	}
	void *p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (p == MAP_FAILED) {
		bugmsg("fundus: cannot map %s: %s", obj, strerror(errno));
		return NULL;
	}
	const struct ctl *c = p;
	if (is_ctl && (c->magic != CTL_MAGIC || c->abi != CTL_ABI || !OWN_FORM(c->form))) {
		bugmsg("fundus: %s refused: not a control block of this build", obj);
		munmap(p, size);
		return NULL;
	}
	return p;
}

/* Builds a new object under a temporary name and links it into place, so no
 * process ever sees one short of its size or with a half-made lock.
 * Returns 1 with *out mapped, 0 when another process linked first, -1. */
static int build(int dir, const char *obj, size_t size, int is_ctl, void **out)
{
	char tmp[NAME_MAX + 1];
	int fd = -1;
	for (int i = 0; i < 8 && fd < 0; i++) {
		snprintf(tmp, sizeof tmp, ".%s.%ld.%u", obj, (long)getpid(), atomic_fetch_add(&tmp_seq, 1));
		fd = openat(dir, tmp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd < 0 && errno != EEXIST)
			break;
	}
	if (fd < 0) {
		bugmsg("fundus: cannot create %s: %s", obj, strerror(errno));
		return -1;
	}
	void *p = MAP_FAILED;
	int r = -1, e = 0;
	if (fchmod(fd, 0660) == 0 && ftruncate(fd, (off_t)size) == 0 &&
	    (p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) != MAP_FAILED &&
	    (!is_ctl || (errno = init_ctl(p)) == 0)) {
		if (linkat(dir, tmp, dir, obj, 0) == 0)
			r = 1;
		else if (errno == EEXIST)
			r = 0;
	}
	e = errno;
	unlinkat(dir, tmp, 0);
	close(fd);
	if (r != 1 && p != MAP_FAILED)
		munmap(p, size);
	if (r < 0)
		bugmsg("fundus: cannot create %s: %s", obj, strerror(e));
	*out = r == 1 ? p : NULL;
	return r;
}

static void *attach(int dir, const char *obj, size_t size, int is_ctl)
{
	for (int tries = 0; tries < 4; tries++) {
		int fd = openat(dir, obj, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
		if (fd >= 0) {
			void *p = map_existing(fd, obj, size, is_ctl);
			close(fd);
			return p;
		}
		if (errno != ENOENT) {
			bugmsg("fundus: %s refused: %s", obj,
			       errno == ELOOP ? "a symbolic link" : strerror(errno));
			return NULL;
		}
		void *p;
		int r = build(dir, obj, size, is_ctl, &p);
		if (r != 0)
			return p;
		/* lost the race to create it: attach the winner's */
	}
	bugmsg("fundus: %s refused: it keeps vanishing", obj);
	return NULL;
}

API struct crwmmap *crwmmap_mapmem(const char *name, size_t size)
{
	if (!name_ok(name))
		return NULL;
	if (size == 0) {
		bugmsg("fundus: region %s refused: size 0", name);
		return NULL;
	}
	int dir = open_dir();
	if (dir < 0)
		return NULL;
	char lockname[NAME_LIMIT + sizeof ".lock"];
	snprintf(lockname, sizeof lockname, "%s.lock", name);
	struct crwmmap *h = calloc(1, sizeof *h);
	if (h) {
		h->size = size;
		h->base = attach(dir, name, size, 0);
		h->ctl = h->base ? attach(dir, lockname, sizeof(struct ctl), 1) : NULL;
		if (!h->ctl) {
			if (h->base)
				munmap(h->base, size);
			free(h);
			h = NULL;
		}
	}
	close(dir);
	if (h && h->ctl->form == FORM_PLAIN && !atomic_exchange(&said_plain, 1))
		bugmsg("fundus: robust mutexes unavailable; region locks are plain and a holder that dies leaves them locked");
	return h;
}

API int crwmmap_unmap(struct crwmmap *h)
{
	if (!h)
		return -1;
	munmap(h->base, h->size);
	munmap(h->ctl, sizeof(struct ctl));
	free(h);
	return 0;
}

API int fundus_remove(const char *name)
{
	if (!name_ok(name))
		return -1;
	int dir = open_dir();
	if (dir < 0)
		return -1;
	char lockname[NAME_LIMIT + sizeof ".lock"];
	snprintf(lockname, sizeof lockname, "%s.lock", name);
	int rc = 0;
	if (unlinkat(dir, name, 0) != 0 && errno != ENOENT)
		rc = -1;
	if (unlinkat(dir, lockname, 0) != 0 && errno != ENOENT)
		rc = -1;
	close(dir);
	return rc;
}

/* ---- small services ---------------------------------------------------- */

static void boot_clock(struct timespec *ts)
{
	if (clock_gettime(CLOCK_BOOTTIME, ts) != 0)
		clock_gettime(CLOCK_MONOTONIC, ts);
}

API uint32_t get_uptime(void)
{
	struct timespec ts;
	boot_clock(&ts);
	return (uint32_t)ts.tv_sec;
}

API uint32_t get_time_at_start(void)
{
	/* Whole seconds of (now - uptime) taken from one pair of readings, so
	 * repeated calls agree instead of jittering with the second ticks. */
	struct timespec up, now;
	boot_clock(&up);
	clock_gettime(CLOCK_REALTIME, &now);
	time_t s = now.tv_sec - up.tv_sec - (now.tv_nsec < up.tv_nsec);
	return (uint32_t)s;
}

API int pidrunning(pid_t pid)
{
	if (pid <= 0)
		return 0;
	return kill(pid, 0) == 0 || errno == EPERM;
}

API size_t strlcpy(char *dst, const char *src, size_t size)
{
	size_t n = strlen(src);
	if (size) {
		size_t k = n < size - 1 ? n : size - 1;
		memcpy(dst, src, k);
		dst[k] = '\0';
	}
	return n;
}
