/* The region lock.
 *
 * Default build: SLOTS reader slots (one word on a cache line each), a gate
 * (a process-shared mutex) for writers and a flag, `writer`.
 *
 * A reader puts its holder mark into a free slot with one compare-and-swap,
 * then looks at the flag; a flag up sends it back out (the slot freed) to
 * wait for the writer.  Its unlock is one store of 0 into the slot.  Each
 * thread keeps the slot it used last and its mark in thread-local storage,
 * and checks the control block with one word (`valid`, compared with the
 * attacher's copy) instead of the whole identity.
 *
 * A writer takes the gate, raises the flag and waits only for the slots that
 * are busy.  The preference is bounded: a writer that has waited PREFER_MS
 * for a reader lowers the flag for as long, so a reader stopped inside its
 * section delays the writer only, not the other readers.
 *
 * The mark in a slot names a holder record: a robust mutex that the thread
 * holds for as long as it uses the lock (taken at its first reader lock).
 * A thread that dies, in a section or not, leaves its record "owner died";
 * whoever waits on a busy slot for a while tries its record, and a record
 * that is free or whose holder died means the mark is stale: it is cleared
 * (and said once when its holder died inside).  A writer killed in its
 * section leaves the gate "owner died": the next taker recovers it, and a
 * flag left up is lowered by the next reader to take the gate.
 *
 * A waiter that has waited LONG_WAIT_MS names the holder once (the mutexes
 * record their holder's thread id) and whether it is alive or stopped, and
 * keeps waiting.  Lock words are outside input: a mutex is checked (its kind
 * as made, no impossible holder id) before any call touches it, and a lock
 * whose holder is gone but that the kernel did not mark (its walk of the
 * holder's robust list broke on damaged mutexes) is found out after GONE_MS.
 * Either way the control block is damaged: the finder marks it unusable
 * (`valid` = 0) and says what to do; every process then stops at its next
 * lock call (abort), since going on would hand the caller a region without
 * its lock, and the next process to attach alone replaces the block.
 *
 * Where robust mutexes are not available (qemu's user-mode emulation has no
 * robust futex list) the creator builds the same lock from plain mutexes and
 * records that in the control block, so every process sharing the region uses
 * one form.  There a holder record is its thread's id, and a record whose
 * thread is gone is free again; a writer that dies leaves the gate locked,
 * which is found out as above.  lock_rwlock.c, which the build puts in
 * this file's place for the fundus_rwlock libraries, is a single
 * process-shared pthread_rwlock_t instead, as a baseline for benchmarks.
 *
 * Memory order.  The reader's slot store and flag load and the writer's flag
 * store and slot loads form a store-load (Dekker) pattern: each side stores
 * one word, then reads the other's.  Weakly ordered processors (the target
 * is 32-bit PowerPC) may perform a load before an earlier store to another
 * word is visible, so both sides order their store before their load with a
 * full barrier: the reader's compare-and-swap and flag load are seq_cst, the
 * writer's flag store is followed by a seq_cst fence before its slot loads.
 * Then at least one sees the other: the reader sees the flag and backs out,
 * or the writer sees the slot busy and waits for it.  The reader's unlock
 * is a release store, read by the writer with acquire loads; the writer's
 * unlock is a release store of the flag, read by the readers' seq_cst
 * (so acquire) loads.  Each site says which order it uses and why.
 *
 * Results: internal functions answer a question or try something, and
 * return 1 for yes (done, taken) and 0 for no (busy, timed out, not now);
 * values they find (a mark, a thread id, a time, the reason a word is
 * damaged or null) are returned as such.  A failure the lock cannot go on
 * from stops the process (broken, fundus_die) instead of being returned.
 * fundus_init_lock returns 0 or the error number of the pthread call that
 * failed, and the exported calls keep their documented results. */
#include "internal.h"

#include "fundus.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static _Noreturn void no_handle(const char *call) {
  bugmsg("fundus: %s called without a region handle; stopping", call);
  abort();
}

/* The lock's timings.  All but the spins are sleeps or waits on a mutex,
 * so none of them costs processor time while it runs. */
enum {
  /* A writer holds new readers back this long while it waits for one;
	 * then, while that reader begins no new section, it lets the others in
	 * until that reader leaves: a reader stopped in its section delays the
	 * writer only, not the other readers. */
  PREFER_MS = 250,
  /* A waiter names the holder once after this long: long enough that a
	 * busy board never says it, short enough to be seen while it lasts. */
  LONG_WAIT_MS = 3000,
  /* Spins (cpu_relax rounds) before a waiter sleeps: about a writer's
	 * section on the target, which is how long the usual wait is. */
  SPIN_ROUNDS = 1000,
  /* A reader sleeps queued on the gate at most this long before it looks
	 * at the flag again: a writer's preference may have run out meanwhile. */
  READER_NAP_MS = 50,
  /* A writer sleeps queued on the gate at most this long before it looks
	 * at the holder (long-wait report, a holder gone); the gate's unlock
	 * wakes it at once, so this only bounds how late those looks come. */
  WRITER_NAP_MS = 250,
  /* Readers that waited for a writer go before the next writer: it waits
	 * for them at most this long (longer, one was killed while it waited). */
  READER_TURN_MS = 5,
  /* A holder that is gone although its lock is not marked is taken for
	 * damage once seen so for this long, the lock word unchanged: the
	 * kernel marks a dead holder's robust mutexes well within it. */
  GONE_MS = 1000,
};
/* A wait that polls (every slot busy, a reader inside while a writer
 * waits) sleeps POLL_SHORT_US for its first POLL_SHORT pauses (most waits
 * end there), then POLL_MEDIUM_US until POLL_MEDIUM pauses, then
 * POLL_LONG_US at a time: a long wait costs little, a short one is not
 * stretched. */
enum { POLL_SHORT = 16, POLL_MEDIUM = 24, POLL_SHORT_US = 20, POLL_MEDIUM_US = 200, POLL_LONG_US = 1000 };
/* Such a wait first looks at the holder of the slot it waits for after
 * HOLDER_FIRST_LOOK pauses, then every HOLDER_LOOK_EVERY (about 16 ms). */
enum { HOLDER_FIRST_LOOK = 8, HOLDER_LOOK_EVERY = 16 };
/* The kernel's own limit of thread ids (PID_MAX_LIMIT), when
 * /proc/sys/kernel/pid_max cannot be read. */
enum { KERNEL_PID_MAX = 4194304 };
/* Lock words in glibc's mutexes: the holder's thread id and two flags. */
#define TID_MASK 0x3fffffffu
#define OWNER_DIED 0x40000000u

HIDDEN int fundus_own_form(uint32_t form) { return form == FORM_ROBUST || form == FORM_PLAIN; }

/* This thread's place in the lock of one handle: its holder record (as the
 * mark it puts into slots), the slot it used last, and the slot it holds
 * while inside a reader section.  The seats are per thread and shared by
 * all of its handles, one seat per handle (found by the handle's serial):
 * a thread that uses more than SEATS handles gives up the record of the
 * seat it used least recently and claims one again when it comes back to
 * that handle.  `front` is the seat the fast path looks at.  The writer
 * lock's holder is kept in the handle (writer_tid), not here.
 *
 * Signal handlers.  A handler may take a reader section while its thread
 * is inside a lock call, so a seat is never moved or reused while a call
 * of its thread runs: `in_call` says a call runs (and which), and a call
 * that finds it set was entered from a handler.  Such a call works on
 * copies of what it read, changes no seat but the nesting depth, takes
 * no mutex (the interrupted call may be inside one), and keeps what it took
 * in `lent`, a stack that its own unlock pops.  Every call restores
 * `in_call` as it found it.  These are plain thread-local words: a handler
 * runs to its end before its thread goes on, so each one is ordered
 * against the handler's accesses by atomic_signal_fence (compiler order
 * only), and no other thread reads them. */
enum { SEATS = 8, LENT = 8 };
enum { CALL_READER = 1, CALL_WRITER = 2 };
/* A lent slot value: the handler read beside its thread's own writer lock
 * call, which holds the gate, and took no slot. */
enum { LENT_NONE = -2 };
struct seat {
  uint32_t serial;   /* the handle's serial; 0: unused */
  uint32_t mark;     /* holder record + 1 */
  int hint;          /* slot used last */
  int inside;        /* slot held, or -1 */
  uint32_t depth;    /* reader locks taken again inside the section */
  struct crwmmap *h; /* the handle (kept while the seat is, see claims) */
  struct ctl *ctl;   /* and its control block, the record's */
  uint32_t valid;    /* its validity word when the record was taken */
  uint32_t used;     /* when this seat was last turned to (a per-thread count) */
};
struct lent {
  uint32_t serial; /* the handle */
  int slot;        /* the slot taken, -1: nested in the seat's section, LENT_NONE */
};
#define TLS __thread __attribute__((tls_model("initial-exec")))
static TLS struct seat seats[SEATS];
static TLS int front;                   /* the seat the fast path looks at */
static TLS uint32_t turns;              /* the count behind seat.used */
static TLS int in_call;                 /* CALL_* while a lock call of this thread runs, else 0 */
static TLS const struct ctl *gate_mine; /* the control block whose gate this thread holds */
static TLS struct lent lent[LENT];
static TLS int nlent;
static TLS pid_t my_tid; /* this thread's id, shared by all handles */

static _Atomic uint32_t ns_known;  /* this process's namespace + its /proc verdict, once read */
static _Atomic uint32_t ns_self;   /* the identity itself */
static _Atomic uint32_t proc_mine; /* 1: /proc shows this namespace */
static _Atomic uint32_t next_serial;
static pthread_once_t fork_once = PTHREAD_ONCE_INIT;

/* Held while a seat's record is given back and its handle's count of
 * seats changes (struct crwmmap's claims and orphan). */
static pthread_mutex_t orphans_mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_key_t seats_key; /* its destructor gives the seats back at thread exit */

/* A call's mark in `in_call`, and its end: the compiler fences keep the
 * call's accesses to the seats between the two, as a handler sees them. */
static inline int call_begin(int kind) {
  int outer = in_call;
  in_call = kind;
  atomic_signal_fence(memory_order_seq_cst);
  return outer;
}
static inline void call_end(int outer) {
  atomic_signal_fence(memory_order_seq_cst);
  in_call = outer;
}

/* A child of fork holds none of its parent's records, slots or gate: it
 * starts with empty seats (its parent's thread keeps them). */
static void forget_in_child(void) {
  memset(seats, 0, sizeof seats);
  front = 0;
  in_call = 0;
  gate_mine = NULL;
  nlent = 0;
  my_tid = 0;
  atomic_store_explicit(&ns_known, 0, memory_order_relaxed); /* it may be another namespace's pid 1 */
  pthread_mutex_init(&orphans_mu, NULL);                     /* another thread may have held it at the fork */
}

static void at_fork_once(void) { pthread_atfork(NULL, NULL, forget_in_child); }

static pid_t self_tid(void) {
  if (!my_tid) my_tid = gettid();
  return my_tid;
}

/* ---- holders across pid namespaces -------------------------------------
 * A thread id names a thread only within a pid namespace: readers and the
 * writer may each live in a namespace of their own (a jailed service, a
 * container), and may each be pid 1 of it.  So every holder writes its
 * namespace's identity (the inode number of /proc/self/ns/pid; 0 where that
 * cannot be read) beside its id, and a waiter decides whether a holder
 * lives only for a holder of its own namespace and through a /proc that
 * shows that namespace.  Any other holder may be alive: it is waited for,
 * never taken over (the kernel still marks its robust mutexes when it
 * dies, in whatever namespace). */

static void read_ns(void) {
  struct stat a, b;
  uint32_t ns = 0, mine = 0;
  if (fundus_sys.fstatat(AT_FDCWD, "/proc/self/ns/pid", &a, 0) == 0) ns = (uint32_t)a.st_ino;
  char path[32];
  snprintf(path, sizeof path, "/proc/%d", (int)getpid());
  /* /proc/self is this process in any /proc that shows it; /proc/<pid>,
	 * with the pid as this namespace numbers it, is the same directory
	 * only in a /proc of this namespace. */
  if (fundus_sys.fstatat(AT_FDCWD, "/proc/self", &a, 0) == 0 && fundus_sys.fstatat(AT_FDCWD, path, &b, 0) == 0)
    mine = a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  /* relaxed: each word is the same whoever reads it first; ns_known is
	 * stored last with release and read with acquire, so a thread that
	 * sees it set sees both. */
  atomic_store_explicit(&ns_self, ns, memory_order_relaxed);
  atomic_store_explicit(&proc_mine, mine, memory_order_relaxed);
  atomic_store_explicit(&ns_known, 1, memory_order_release);
}

/* This thread's pid namespace identity. */
static uint32_t holder_ns(void) {
  if (!atomic_load_explicit(&ns_known, memory_order_acquire)) read_ns();
  return atomic_load_explicit(&ns_self, memory_order_relaxed);
}

/* Whether this process can tell if a holder of namespace ns lives. */
static int decidable(uint32_t ns) {
  if (ns != holder_ns()) return 0;
  return atomic_load_explicit(&proc_mine, memory_order_relaxed) || ns == 0;
}

/* Whether this thread holds the writer lock through handle h. */
static int writing(struct crwmmap *h) {
  return atomic_load_explicit(&h->writer_tid, memory_order_relaxed) == self_tid();
}

static int robust_available(void) {
  const char *force = getenv("FUNDUS_LOCK_FORCE_PLAIN");
  if (force && strcmp(force, "1") == 0) return 0;
  void *head;
  size_t len;
  if (fundus_sys.get_robust_list(0, &head, &len) != 0) return 0;
  pthread_mutexattr_t a;
  pthread_mutex_t m;
  if (fundus_sys.mutexattr_init(&a) != 0) return 0;
  int ok = fundus_sys.mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED) == 0 &&
           fundus_sys.mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST) == 0 && fundus_sys.mutex_init(&m, &a) == 0;
  if (ok) fundus_sys.mutex_destroy(&m);
  fundus_sys.mutexattr_destroy(&a);
  return ok;
}

/* Process-shared, of the normal kind, and robust in the robust form; 1
 * when made, else 0 with *e the error.  Not error-checking: glibc's check
 * compares the holder's thread id with the caller's, and ids of threads in
 * different pid namespaces collide (each may be pid 1 of its own), so a
 * waiter would be told it holds a lock held by another.  Who holds what is
 * this file's own bookkeeping. */
static int mutex_attr(pthread_mutexattr_t *a, uint32_t form, int *e) {
  if ((*e = fundus_sys.mutexattr_init(a)) != 0) return 0;
  *e = fundus_sys.mutexattr_setpshared(a, PTHREAD_PROCESS_SHARED);
  if (!*e) *e = fundus_sys.mutexattr_settype(a, PTHREAD_MUTEX_NORMAL);
  if (!*e && form == FORM_ROBUST) *e = fundus_sys.mutexattr_setrobust(a, PTHREAD_MUTEX_ROBUST);
  if (*e) fundus_sys.mutexattr_destroy(a);
  return !*e;
}

static uint32_t fresh_valid(void) {
  struct timespec ts;
  fundus_sys.clock_gettime(CLOCK_MONOTONIC, &ts);
  uint32_t v = (uint32_t)ts.tv_nsec ^ (uint32_t)ts.tv_sec * 2654435761u ^ (uint32_t)getpid() << 16;
  return v ? v : 1;
}

HIDDEN int fundus_init_lock(struct ctl *c) {
  pthread_mutexattr_t a;
  c->id.form = robust_available() ? FORM_ROBUST : FORM_PLAIN;
  int e;
  if (!mutex_attr(&a, c->id.form, &e)) return e;
  e = fundus_sys.mutex_init(&c->gate.m, &a);
  for (int i = 0; i < RECORDS && !e; i++) e = fundus_sys.mutex_init(&c->rec[i].m, &a);
  fundus_sys.mutexattr_destroy(&a);
  atomic_store(&c->valid, fresh_valid());
  return e;
}

HIDDEN void fundus_lock_attached(struct crwmmap *h) {
  /* Before any lock call through the handle caches this thread's id: a
	 * child of fork forgets it (and the seats) at once. */
  pthread_once(&fork_once, at_fork_once);
  h->valid = atomic_load_explicit(&h->ctl->valid, memory_order_relaxed);
  uint32_t s;
  do s = atomic_fetch_add(&next_serial, 1) + 1;
  while (s == 0);
  h->serial = s;
  atomic_init(&h->claims, 0);
  atomic_init(&h->writer_tid, 0);
}

/* ---- lock words: holders, their state, damage --------------------------- */

/* Highest thread id the kernel gives out here: a lock word naming a higher
 * one is damaged, not held. */
static pid_t pid_limit(void) {
  static atomic_int limit;
  int v = atomic_load_explicit(&limit, memory_order_relaxed);
  if (v) return v;
  v = KERNEL_PID_MAX;
  FILE *f = fundus_sys.fopen("/proc/sys/kernel/pid_max", "re");
  int n;
  if (f && fscanf(f, "%d", &n) == 1 && n > 0 && n < v) v = n;
  if (f) fclose(f);
  atomic_store_explicit(&limit, v, memory_order_relaxed);
  return v;
}

static int plausible(int64_t tid) { return tid > 0 && tid <= pid_limit(); }

/* The thread holding m as the mutex records it (0 when free or unknown). */
static pid_t holder_of(pthread_mutex_t *m) {
#ifdef __GLIBC__
  return __atomic_load_n(&m->__data.__owner, __ATOMIC_RELAXED);
#else
  (void)m;
  return 0;
#endif
}

static uint32_t lock_word(pthread_mutex_t *m) {
#ifdef __GLIBC__
  return (uint32_t)__atomic_load_n(&m->__data.__lock, __ATOMIC_RELAXED);
#else
  (void)m;
  return 0;
#endif
}

/* The holder of a plain-form record. */
static pid_t record_tid(struct lock_record *r) { return (pid_t)atomic_load_explicit(&r->tid, memory_order_relaxed); }

/* The pid namespace of record r's holder.  relaxed: only for reports and
 * the robust form's gone check, which a stale value delays by one look. */
static uint32_t record_ns(struct lock_record *r) { return atomic_load_explicit(&r->ns, memory_order_relaxed); }

/* The thread that holds record r (0: none or unknown). */
static pid_t record_holder(const struct ctl *c, struct lock_record *r) {
  return c->id.form == FORM_ROBUST ? holder_of(&r->m) : record_tid(r);
}

enum state { ALIVE, STOPPED, GONE, ELSEWHERE };

/* Whether thread tid lives; *tgid gets its process. */
static enum state state_of(pid_t tid, int *tgid) {
  *tgid = (int)tid;
  char path[64], text[512];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)tid);
  FILE *f = fundus_sys.fopen(path, "re");
  size_t n = f ? fread(text, 1, sizeof text - 1, f) : 0;
  if (f) fclose(f);
  text[n] = '\0';
  const char *paren = strrchr(text, ')');
  if (!paren || paren[1] != ' ') return pidrunning(tid) ? ALIVE : GONE;
  char st = paren[2];
  snprintf(path, sizeof path, "/proc/%d/status", (int)tid);
  if ((f = fundus_sys.fopen(path, "re")) != NULL) {
    char line[128];
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "Tgid: %d", tgid) == 1) break;
    fclose(f);
  }
  return st == 'T' || st == 't' ? STOPPED : st == 'Z' || st == 'X' ? GONE : ALIVE;
}

/* Whether thread tid of pid namespace ns lives, ELSEWHERE when this
 * process cannot tell; *tgid gets its process. */
static enum state holder_state(pid_t tid, uint32_t ns, int *tgid) {
  *tgid = (int)tid;
  return decidable(ns) ? state_of(tid, tgid) : ELSEWHERE;
}

/* "process 123 (stopped)" and the like, for a thread id of namespace ns;
 * an id no process can have is said to be a damaged lock word. */
static void describe(pid_t tid, uint32_t ns, char *buf, size_t size) {
  if (tid == 0) {
    snprintf(buf, size, "an unknown process");
    return;
  }
  if (!plausible(tid)) {
    snprintf(buf, size, "no process (the lock word is damaged: holder id %lld)", (long long)tid);
    return;
  }
  int tgid;
  enum state st = holder_state(tid, ns, &tgid);
  if (st == ELSEWHERE) {
    snprintf(buf, size, "thread %d of another pid namespace (whether it lives cannot be told from here)", (int)tid);
    return;
  }
  const char *s = st == STOPPED ? "stopped" : st == GONE ? "gone" : "alive";
  if (tgid != (int)tid) snprintf(buf, size, "process %d (thread %d, %s)", tgid, (int)tid, s);
  else snprintf(buf, size, "process %d (%s)", tgid, s);
}

/* What is wrong with a mutex of the control block, or null: its kind is
 * not the one this build makes, or its lock word names a holder no process
 * can be.  Checked before any call touches it, since glibc trusts them. */
#ifdef __GLIBC__
/* The kind glibc gives a mutex of the form, + 1; 0 when it cannot be
 * made.  relaxed: the same value whoever computes it first. */
static atomic_int form_kinds[2]; /* robust, plain */
static __attribute__((noinline)) int probe_kind(uint32_t form) {
  pthread_mutexattr_t a;
  pthread_mutex_t probe;
  int e;
  if (!mutex_attr(&a, form, &e)) return 0;
  e = fundus_sys.mutex_init(&probe, &a);
  fundus_sys.mutexattr_destroy(&a);
  if (e) return 0;
  int want = probe.__data.__kind + 1;
  fundus_sys.mutex_destroy(&probe);
  atomic_store_explicit(&form_kinds[form == FORM_ROBUST ? 0 : 1], want, memory_order_relaxed);
  return want;
}
static inline int kind_of_form(uint32_t form) {
  int want = atomic_load_explicit(&form_kinds[form == FORM_ROBUST ? 0 : 1], memory_order_relaxed);
  return want ? want : probe_kind(form);
}
#endif

/* Whether mutex m of c is free and of its kind as made: then glibc may be
 * given it without the full look of mutex_damage (the writer pair's fast
 * path). */
static inline int mutex_free_and_whole(const struct ctl *c, pthread_mutex_t *m) {
#ifdef __GLIBC__
  int want = kind_of_form(c->id.form);
  return want && __atomic_load_n(&m->__data.__kind, __ATOMIC_RELAXED) == want - 1 && lock_word(m) == 0;
#else
  (void)c;
  (void)m;
  return 0;
#endif
}

/* Whether mutex m of c, which this thread took, still says so and is of
 * its kind: its unlock's check. */
static inline int held_and_whole(const struct ctl *c, pthread_mutex_t *m) {
  pid_t me = self_tid();
#ifdef __GLIBC__
  int want = kind_of_form(c->id.form);
  return want && __atomic_load_n(&m->__data.__kind, __ATOMIC_RELAXED) == want - 1 && holder_of(m) == me &&
         (c->id.form != FORM_ROBUST || (lock_word(m) & TID_MASK) == (uint32_t)me);
#else
  (void)c;
  return holder_of(m) == me;
#endif
}

static const char *mutex_damage(const struct ctl *c, pthread_mutex_t *m) {
#ifdef __GLIBC__
  int f = c->id.form == FORM_ROBUST ? 0 : 1;
  int want = kind_of_form(c->id.form);
  if (!want) return NULL;
  if (__atomic_load_n(&m->__data.__kind, __ATOMIC_RELAXED) != want - 1) return "its kind is not a lock's";
  uint32_t w = lock_word(m);
  if (f == 0 ? (w & TID_MASK) != 0 && !plausible(w & TID_MASK) : w > 2) return "its lock word is no lock state";
  pid_t o = holder_of(m);
  /* glibc's marks for a mutex left inconsistent or unrecoverable */
  if (o != 0 && o != 0x7fffffff && o != 0x7ffffffe && !plausible(o)) return "its holder id is no thread's";
#else
  (void)c;
  (void)m;
#endif
  return NULL;
}

/* ---- waits, reports, damage ---------------------------------------------- */

/* One lock call's wait, for its long-wait report and for finding a holder
 * that is gone without releasing its lock. */
struct wait {
  struct crwmmap *h;
  const char *call;
  int64_t start; /* ms; 0 while the call has not waited */
  int said;
  const void *gone_at; /* the lock last seen held by a thread that is gone */
  uint32_t gone_word;  /* its lock word then */
  int64_t gone_since;
};

static void begin_wait(struct wait *w) {
  if (!w->start) w->start = fundus_now_ms();
}

/* Marks the control block unusable, says why and what to do (once: the
 * first to mark it), and stops the process. */
static _Noreturn void broken(struct crwmmap *h, const char *call, const char *why) {
  uint32_t v = h->valid;
  if (atomic_compare_exchange_strong(&h->ctl->valid, &v, 0)) {
    atomic_store(&h->ctl->broken_by, (uint32_t)getpid());
    bugmsg(
        "fundus: %s.lock: %s: %s; the control block is damaged: marked it unusable; every "
        "process using the board stops at its next lock call, and the next process to attach "
        "once they have (start the writer again) replaces it; stopping",
        h->path, call, why);
  } else {
    bugmsg(
        "fundus: %s.lock: %s: %s; stopping (the control block is damaged: start the writer "
        "again once the processes using the board have stopped, it replaces it)",
        h->path, call, why);
  }
  abort();
}

static _Noreturn void unusable(struct crwmmap *h) {
  uint32_t by = atomic_load(&h->ctl->valid) ? 0 : atomic_load(&h->ctl->broken_by);
  if (by)
    bugmsg(
        "fundus: %s.lock: control block marked unusable by process %u, which found a lock in it "
        "damaged; stopping: the next process to attach once those using the board have stopped "
        "(start the writer again) replaces it",
        h->path, by);
  else
    bugmsg(
        "fundus: %s.lock: control block overwritten while attached (not the one this process "
        "attached); stopping: stop every process using the board, then start the writer again",
        h->path);
  abort();
}

/* The control block is still the one attached, and usable. */
static void check_ctl(struct crwmmap *h) {
  if (__builtin_expect(atomic_load_explicit(&h->ctl->valid, memory_order_relaxed) != h->valid ||
                           memcmp(&h->ctl->id, &h->id, sizeof h->id) != 0,
                       0))
    unusable(h);
}

static void check_mutex(struct crwmmap *h, pthread_mutex_t *m, const char *call, const char *what) {
  const char *bad = mutex_damage(h->ctl, m);
  if (__builtin_expect(bad != NULL, 0)) {
    char why[160];
    snprintf(why, sizeof why, "%s is damaged (%s: lock word %#x, holder id %lld)", what, bad, (unsigned)lock_word(m),
             (long long)holder_of(m));
    broken(h, call, why);
  }
}

/* A lock held by thread tid (its lock word `word` at `at`), which the
 * kernel would have marked had its holder died with its robust list
 * intact: a holder gone for GONE_MS with the word unchanged left it held for
 * good.  `marked`: the word says the holder died (recoverable). */
static void gone_check(struct wait *w, const void *at, uint32_t word, pid_t tid, uint32_t ns, int marked,
                       const char *what) {
  int tgid;
  if (marked || !tid || !plausible(tid) || holder_state(tid, ns, &tgid) != GONE) {
    w->gone_at = NULL;
    return;
  }
  int64_t now = fundus_now_ms();
  if (w->gone_at != at || w->gone_word != word) {
    w->gone_at = at;
    w->gone_word = word;
    w->gone_since = now;
    return;
  }
  if (now - w->gone_since < GONE_MS) return;
  char why[240];
  snprintf(why, sizeof why, "%s is held by process %d, which is gone without releasing it (%s)", what, (int)tid,
           w->h->ctl->id.form == FORM_ROBUST ? "the kernel did not mark it: its record of the "
                                               "holder's locks was overwritten"
                                             : "plain locks are not released when their holder dies");
  broken(w->h, w->call, why);
}

/* After each timed-out part of a wait: the control block is still this
 * one, and past LONG_WAIT_MS the holder is named, once per call. */
static void still_waiting(struct wait *w, pid_t holder, uint32_t ns, const char *what) {
  check_ctl(w->h);
  int64_t waited = fundus_now_ms() - w->start;
  if (w->said || waited < LONG_WAIT_MS) return;
  w->said = 1;
  char who[128];
  describe(holder, ns, who, sizeof who);
  bugmsg("fundus: %s: %s has waited %d s for %s held by %s; still waiting", w->h->path, w->call, (int)(waited / 1000),
         what, who);
}

static void granted(struct wait *w) {
  if (w->said) bugmsg("fundus: %s: %s granted after %.1f s", w->h->path, w->call, (fundus_now_ms() - w->start) / 1e3);
}

/* A dead holder's lock taken over: said once per dead holder (the control
 * block remembers the last one reported, so the other locks that holder
 * left behind are taken over silently). */
static void say_recovered(struct crwmmap *h, pid_t was, int writer) {
  if (atomic_exchange(&h->ctl->dead_said, (uint32_t)was) == (uint32_t)was && was > 0) return;
  if (writer)
    bugmsg(
        "fundus: %s: lock recovered from process %d, which died in a writer section; the "
        "record it was writing may be half-written until the writer writes it again",
        h->path, (int)was);
  else bugmsg("fundus: %s: lock recovered from process %d, which died holding it", h->path, (int)was);
}

/* Takes mutex m of the control block, waiting at most until dl (null:
 * trying only); 1 when taken, 0 when busy or timed out.  `what` names it
 * for reports; a dead holder's mutex is made consistent (the caller says
 * so: *died gets the holder).  Any other failure is damage. */
static int take(struct crwmmap *h, pthread_mutex_t *m, const struct timespec *dl, const char *call, const char *what,
                pid_t *died) {
  check_mutex(h, m, call, what);
  pid_t was = holder_of(m);
  int e = dl ? fundus_sys.mutex_timedlock(m, dl) : fundus_sys.mutex_trylock(m);
  if (e == EOWNERDEAD && (e = fundus_sys.mutex_consistent(m)) == 0) *died = was ? was : -1;
  if (e == 0) {
    /* The holder's namespace beside the id the mutex records.  relaxed:
		 * read for the gone check and reports only, which tolerate the
		 * previous holder's value for the moment until this store. */
    _Atomic uint32_t *ns = m == &h->ctl->gate.m ? &h->ctl->gate_ns : &((struct lock_record *)(void *)m)->ns;
    atomic_store_explicit(ns, holder_ns(), memory_order_relaxed);
    return 1;
  }
  if (e == EBUSY || e == ETIMEDOUT) return 0;
  char why[160];
  snprintf(why, sizeof why, "taking %s failed: %s", what, strerror(e));
  if (e == EINVAL || e == ENOTRECOVERABLE || e == EPERM) broken(h, call, why);
  char full[160];
  snprintf(full, sizeof full, "%s (taking %s)", call, what);
  fundus_die(h, full, e);
}

static inline void cpu_relax(void) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && (__ARM_ARCH >= 7 || defined(__ARM_ARCH_6K__) || \
                                                    defined(__ARM_ARCH_6KZ__) || defined(__ARM_ARCH_6ZK__)))
  __asm__ __volatile__("yield"); /* ARMv6K and later */
#elif defined(__arm__)
  __asm__ __volatile__("" ::: "memory"); /* ARMv5TE, ARMv6: no hint to give, the loop reloads */
#elif defined(__powerpc__)
  __asm__ __volatile__("or 27,27,27" ::: "memory"); /* lower the thread's priority a moment */
#endif
}

/* The n-th pause of a wait that polls: short sleeps first, then up to a
 * millisecond at a time.  Sleeps, not sched_yield: a yield can give the
 * processor to a busy reader for a whole timeslice, and a sleeper that
 * wakes is scheduled again at once. */
static void poll_pause(int n) {
  fundus_sleep_us(n < POLL_SHORT ? POLL_SHORT_US : n < POLL_MEDIUM ? POLL_MEDIUM_US : POLL_LONG_US);
}

/* Whether the n-th pause of a wait for a slot looks at the slot's holder:
 * after the first few, then about every 16 ms. */
static int look_at_holder(int n) {
  return n == HOLDER_FIRST_LOOK || (n > HOLDER_FIRST_LOOK && n % HOLDER_LOOK_EVERY == 0);
}

/* ---- holder records -------------------------------------------------------- */

/* Clears the slots that hold mark m, whose record has just been taken over
 * from a thread that is gone; 1 when there were any (it died inside). */
static int clear_marks(struct ctl *c, uint32_t m) {
  int any = 0;
  for (int i = 0; i < SLOTS; i++) {
    uint32_t v = m;
    /* relaxed: the record taken over keeps anyone else from putting m
		 * into a slot meanwhile, and the dead holder writes nothing more. */
    any |= atomic_compare_exchange_strong_explicit(&c->slot[i].who, &v, 0, memory_order_relaxed, memory_order_relaxed);
  }
  return any;
}

/* The plain form's record r: its holder's id, or 0 when free, and *ns its
 * namespace.  A record changes holder only through RECOVERING (a taker's
 * sentinel while it writes the namespace, then the id): the id read twice
 * the same around the namespace means they belong together; read otherwise,
 * the record is said to be RECOVERING.  seq_cst throughout (slow paths
 * only): the taker's sentinel and namespace stores are seen in order. */
#define RECOVERING 0xffffffffu
static uint32_t plain_holder(struct lock_record *rec, uint32_t *ns) {
  uint32_t t = atomic_load(&rec->tid);
  *ns = atomic_load(&rec->ns);
  return atomic_load(&rec->tid) == t ? t : RECOVERING;
}

/* Makes this thread the holder of record r, which the caller holds with
 * RECOVERING: the namespace first, then the id. */
static void plain_own(struct lock_record *rec) {
  atomic_store(&rec->ns, holder_ns());
  atomic_store(&rec->tid, (uint32_t)self_tid());
}

/* The plain form's record r, held by thread `tid`, which is gone: taken for
 * this thread (or, `keep` 0, freed) unless someone else did so first.  The
 * record is held by the sentinel while its slots are cleared, so nobody
 * puts its mark into a slot meanwhile. */
static int plain_take_over(struct crwmmap *h, int r, uint32_t tid, int keep) {
  struct lock_record *rec = &h->ctl->rec[r];
  if (!atomic_compare_exchange_strong(&rec->tid, &tid, RECOVERING)) return 0;
  if (clear_marks(h->ctl, (uint32_t)r + 1)) say_recovered(h, (pid_t)tid, 0);
  if (keep) plain_own(rec);
  else atomic_store(&rec->tid, 0);
  return 1;
}

/* Gives up the plain-form record r, when it is this thread's: its id in
 * this thread's namespace, not a thread of another with the same id. */
static void release_plain_record(struct ctl *c, int r) {
  uint32_t ns, t = plain_holder(&c->rec[r], &ns);
  if (t != (uint32_t)self_tid() || ns != holder_ns()) return;
  atomic_compare_exchange_strong(&c->rec[r].tid, &t, 0);
}

/* A busy slot's holder record looked at by a waiter: 1 when the mark was
 * stale (its holder is gone, or holds no record) and the slot was cleared. */
static int slot_stale(struct crwmmap *h, struct wait *w, int s, uint32_t mark, const char *call) {
  struct ctl *c = h->ctl;
  int r = (int)mark - 1;
  struct lock_record *rec = &c->rec[r];
  if (c->id.form == FORM_PLAIN) {
    uint32_t ns, tid = plain_holder(rec, &ns);
    int tgid;
    if (tid == RECOVERING) return 0;
    if (tid && !plausible(tid)) {
      char why[120];
      snprintf(why, sizeof why, "a reader's holder record is damaged (holder id %u, no thread's)", tid);
      broken(h, call, why);
    }
    if (tid && holder_state((pid_t)tid, ns, &tgid) != GONE) return 0; /* alive, or may be */
    if (tid) return plain_take_over(h, r, tid, 0);
    uint32_t v = mark; /* a mark of no record's: stale */
    return atomic_compare_exchange_strong(&c->slot[s].who, &v, 0);
  }
  pid_t died = 0;
  if (!take(h, &rec->m, NULL, call, "a reader's holder record", &died)) {
    /* Held: by a live thread, or by one gone whose death the kernel
		 * did not mark. */
    uint32_t word = lock_word(&rec->m);
    gone_check(w, rec, word, (pid_t)(word & TID_MASK), atomic_load_explicit(&rec->ns, memory_order_relaxed),
               (word & OWNER_DIED) != 0, "a reader's holder record");
    return 0;
  }
  /* Free, or its thread died (now taken over): the mark is stale. */
  if (clear_marks(c, mark) && died) say_recovered(h, died, 0);
  fundus_sys.mutex_unlock(&rec->m);
  (void)s;
  return 1;
}

/* Takes a holder record for this thread, whose mark goes into the slots it
 * takes: the first free one from a place of its own (records of threads
 * that died are free again). */
static uint32_t claim_record(struct crwmmap *h, struct wait *w) {
  struct ctl *c = h->ctl;
  pthread_once(&fork_once, at_fork_once);
  pid_t me = self_tid();
  int start = (int)((unsigned)me % RECORDS);
  for (int n = 0;; n++) {
    for (int i = 0; i < RECORDS; i++) {
      int r = (start + i) % RECORDS;
      struct lock_record *rec = &c->rec[r];
      if (c->id.form == FORM_PLAIN) {
        uint32_t ns, t = plain_holder(rec, &ns);
        int tgid;
        if (t == 0 && atomic_compare_exchange_strong(&rec->tid, &t, RECOVERING)) {
          plain_own(rec);
          return (uint32_t)r + 1;
        }
        if (t != 0 && t != RECOVERING && plausible(t) && holder_state((pid_t)t, ns, &tgid) == GONE &&
            plain_take_over(h, r, t, 1))
          return (uint32_t)r + 1;
        continue;
      }
      check_mutex(h, &rec->m, "reader lock", "a holder record");
      pid_t was = holder_of(&rec->m);
      int e = fundus_sys.mutex_trylock(&rec->m);
      if (e == EOWNERDEAD) {
        if ((e = fundus_sys.mutex_consistent(&rec->m)) == 0 && clear_marks(c, (uint32_t)r + 1))
          say_recovered(h, was, 0);
      }
      if (e == 0) {
        /* relaxed: for the gone check and reports only (see take). */
        atomic_store_explicit(&rec->ns, holder_ns(), memory_order_relaxed);
        return (uint32_t)r + 1;
      }
      if (e != EBUSY) fundus_die(h, "reader lock (taking a holder record)", e);
    }
    /* More threads use the lock than it has records: wait for one. */
    begin_wait(w);
    poll_pause(n);
    still_waiting(w, 0, 0, "a holder record (all are taken)");
  }
}

/* This thread's seat for handle h, or null. */
static struct seat *seat_of(const struct crwmmap *h) {
  for (int i = 0; i < SEATS; i++)
    if (seats[i].serial == h->serial) return &seats[i];
  return NULL;
}

/* Gives up the holder record of seat k and empties the seat; the last
 * seat of a handle unmapped meanwhile unmaps its control block and frees
 * it.  A damaged control block is left alone: its mutexes are not to be
 * trusted any more. */
static void give_back(struct seat *k) {
  struct crwmmap *h = k->h;
  struct ctl *c = k->ctl;
  int r = (int)k->mark - 1;
  k->serial = 0; /* first: no call finds the seat any more */
  atomic_signal_fence(memory_order_seq_cst);
  pthread_mutex_lock(&orphans_mu);
  if (c && r >= 0 && r < RECORDS && atomic_load(&c->valid) == k->valid) {
    if (c->id.form == FORM_PLAIN) release_plain_record(c, r);
    else if (!mutex_damage(c, &c->rec[r].m) && holder_of(&c->rec[r].m) == self_tid())
      fundus_sys.mutex_unlock(&c->rec[r].m);
  }
  if (h && atomic_fetch_sub(&h->claims, 1) == 1 && h->orphan) {
    fundus_sys.munmap(c, sizeof(struct ctl));
    free(h);
  }
  pthread_mutex_unlock(&orphans_mu);
  memset(k, 0, sizeof *k);
}

/* A thread that ends gives its seats back (a slot it still holds too). */
static void seats_at_exit(void *unused) {
  (void)unused;
  for (int i = 0; i < SEATS; i++)
    if (seats[i].serial) {
      if (seats[i].inside >= 0)
        atomic_store_explicit(&seats[i].ctl->slot[seats[i].inside].who, 0, memory_order_release);
      give_back(&seats[i]);
    }
}

static void make_seats_key(void) { pthread_key_create(&seats_key, seats_at_exit); }

/* A seat for h, made the front one.  A handle without one gets a free seat
 * or, when all are taken, the one turned to least recently among those
 * outside a section, whose record is given back first (a thread that reads
 * many regions in turn keeps SEATS records, not one per turn).  Only a
 * call that was not entered from a handler gets here, so no call of this
 * thread is using the seat that is reused. */
static struct seat *seat_for(struct crwmmap *h, struct wait *w) {
  struct seat *k = seat_of(h);
  if (!k) {
    for (int i = 0; i < SEATS; i++) {
      struct seat *t = &seats[i];
      if (!t->serial) {
        k = t;
        break;
      }
      if (t->inside < 0 && (!k || t->used < k->used)) k = t;
    }
    if (!k) fundus_die(h, "reader lock (held on more handles at once than this thread can track)", EMFILE);
    if (k->serial) give_back(k);
    static pthread_once_t key_once = PTHREAD_ONCE_INIT;
    pthread_once(&key_once, make_seats_key);
    pthread_setspecific(seats_key, seats);
    k->mark = claim_record(h, w);
    pthread_mutex_lock(&orphans_mu);
    atomic_fetch_add(&h->claims, 1);
    pthread_mutex_unlock(&orphans_mu);
    k->hint = (int)((unsigned)self_tid() % SLOTS);
    k->inside = -1;
    k->depth = 0;
    k->h = h;
    k->ctl = h->ctl;
    k->valid = h->valid;
    atomic_signal_fence(memory_order_seq_cst);
    k->serial = h->serial; /* last: the seat is found once it is whole */
  }
  k->used = ++turns;
  front = (int)(k - seats);
  return k;
}

static int lock_detach(struct crwmmap *h) {
  struct ctl *c = h->ctl;
  struct seat *k = seat_of(h);
  if (k) {
    if (k->inside >= 0) atomic_store_explicit(&c->slot[k->inside].who, 0, memory_order_release);
    give_back(k);
  }
  /* Other threads of this process may have seats here: unmapped, their
	 * seats would point at nothing, and their robust mutexes would break
	 * those threads' lists of robust mutexes.  The handle stays an orphan
	 * until the last of them is given back. */
  pthread_mutex_lock(&orphans_mu);
  int now = atomic_load(&h->claims) <= 0;
  if (!now) h->orphan = 1;
  pthread_mutex_unlock(&orphans_mu);
  return now;
}

/* Marked as a call: a handler that comes meanwhile reads as beside a lock
 * call, and never reaches orphans_mu, which this call may hold. */
HIDDEN int fundus_lock_detach(struct crwmmap *h) {
  int outer = call_begin(CALL_READER);
  int rc = lock_detach(h);
  call_end(outer);
  return rc;
}

/* ---- waiting for a writer ------------------------------------------------ */

/* The writer tries a little before it sleeps: the gate, which readers take
 * only to queue behind a writer, is free most of the time; asleep on it,
 * the writer would queue behind every reader already asleep there. */
static int writer_spin_take(struct crwmmap *h, pid_t *died) {
  for (int i = 0; i < SPIN_ROUNDS; i++) {
    if (take(h, &h->ctl->gate.m, NULL, "writer lock", "the writers' gate", died)) return 1;
    cpu_relax();
  }
  return 0;
}

/* A writer's section is short: while fewer readers spin than there are
 * other processors, a reader that finds one active waits a moment for it
 * to end before it goes to sleep.  Once readers oversubscribe the machine,
 * the others sleep at once, as spinning would only take processor time
 * from the writer and from readers preempted inside their sections. */
static int writer_gone_soon(struct crwmmap *h) {
  struct ctl *c = h->ctl;
  /* The count is signed: a writer clears it (see writer_lock), so a
	 * spinner counted before that leaves it one below for a moment. */
  int spin = (int32_t)atomic_fetch_add_explicit(&c->spinners, 1, memory_order_relaxed) < h->ncpu - 1;
  int gone = 0;
  for (int i = 0; spin && i < SPIN_ROUNDS; i++) {
    /* relaxed: only a hint; the caller's slot protocol decides. */
    if (!atomic_load_explicit(&c->writer, memory_order_relaxed)) {
      gone = 1;
      break;
    }
    cpu_relax();
  }
  atomic_fetch_sub_explicit(&c->spinners, 1, memory_order_relaxed);
  return gone;
}

/* Waits until no writer holds new readers back: queued on the gate behind
 * the writer, a while at a time, so that a writer that stops holding
 * readers back (its preference has run out) lets them in.  The gate also
 * tells whether the writer still lives. */
static void wait_for_writer(struct crwmmap *h, struct wait *w) {
  struct ctl *c = h->ctl;
  if (writer_gone_soon(h)) return;
  begin_wait(w);
  if (c->id.form == FORM_PLAIN) {
    /* A plain mutex is not released when its holder dies: a reader killed
		 * while it held the gate would leave it locked for good.  So plain
		 * readers never take it: they poll the flag, and look at the gate's
		 * holder (a writer that died in its section is damage, see
		 * gone_check).  relaxed: a hint; the slot protocol decides. */
    for (int n = 0; atomic_load_explicit(&c->writer, memory_order_relaxed); n++) {
      poll_pause(n);
      uint32_t word = lock_word(&c->gate.m);
      pid_t holder = holder_of(&c->gate.m);
      uint32_t ns = atomic_load_explicit(&c->gate_ns, memory_order_relaxed);
      if (word) gone_check(w, &c->gate, word, holder, ns, 0, "the writers' gate");
      still_waiting(w, holder, ns, "the writer");
    }
    return;
  }
  while (atomic_load_explicit(&c->writer, memory_order_relaxed)) {
    struct timespec dl = fundus_deadline_ms(READER_NAP_MS);
    pid_t died = 0;
    if (!take(h, &c->gate.m, &dl, "reader lock", "the writers' gate", &died)) {
      uint32_t word = lock_word(&c->gate.m);
      pid_t holder = holder_of(&c->gate.m);
      uint32_t ns = atomic_load_explicit(&c->gate_ns, memory_order_relaxed);
      gone_check(w, &c->gate, word, holder, ns, c->id.form == FORM_ROBUST && (word & OWNER_DIED), "the writers' gate");
      still_waiting(w, holder, ns, "the writer");
      continue;
    }
    gate_mine = c;
    atomic_signal_fence(memory_order_seq_cst);
    if (died) say_recovered(h, died, 1);
    /* This reader holds the gate, so no writer is active: a flag still
		 * up was left by one that died (now taken over).  relaxed: the
		 * gate orders it. */
    if (atomic_load_explicit(&c->writer, memory_order_relaxed))
      atomic_store_explicit(&c->writer, 0, memory_order_relaxed);
    atomic_signal_fence(memory_order_seq_cst);
    gate_mine = NULL;
    atomic_signal_fence(memory_order_seq_cst);
    fundus_sys.mutex_unlock(&c->gate.m);
  }
}

/* ---- a lone attacher's look -------------------------------------------------- */

HIDDEN const char *fundus_lock_damage(struct ctl *c) {
  static const char *const why[] = {
      "the writers' gate is damaged",
      "the writer's flag is damaged",
      "a reader slot's word is damaged (no holder record's mark)",
      "a holder record is damaged",
  };
  if (mutex_damage(c, &c->gate.m)) return why[0];
  if (atomic_load(&c->writer) > 1) return why[1];
  for (int i = 0; i < SLOTS; i++)
    if (atomic_load(&c->slot[i].who) > RECORDS) return why[2];
  for (int r = 0; r < RECORDS; r++) {
    if (c->id.form == FORM_PLAIN) {
      uint32_t t = atomic_load(&c->rec[r].tid);
      if (t && t != RECOVERING && !plausible(t)) return why[3];
    } else if (mutex_damage(c, &c->rec[r].m)) {
      return why[3];
    }
  }
  return NULL;
}

/* ---- the lock calls ------------------------------------------------------ */

/* A section begun in slot s: its count of entries advanced.  relaxed, a
 * plain load and store: only the slot's holder writes it, and the writer
 * reads it as a sign of progress only. */
static inline void entered(struct ctl *c, int s) {
  _Atomic uint32_t *e = &c->slot[s].entries;
  atomic_store_explicit(e, atomic_load_explicit(e, memory_order_relaxed) + 1, memory_order_relaxed);
}

/* Puts mark m into a free slot from `from` on and checks the flag; the slot
 * taken, -1 when every slot is busy, -2 when a writer came (the slot given
 * back).  `flag`: 0 when this thread holds the gate, so no writer is
 * active and the flag is one left by a writer that died. */
static int take_slot(struct crwmmap *h, uint32_t m, int from, int flag, int *busy) {
  struct ctl *c = h->ctl;
  for (int i = 0; i < SLOTS; i++) {
    int s = (from + i) & (SLOTS - 1);
    _Atomic uint32_t *who = &c->slot[s].who;
    uint32_t v = atomic_load_explicit(who, memory_order_relaxed);
    if (v > RECORDS) broken(h, "reader lock", "a reader slot's word is damaged (no holder record's mark)");
    /* seq_cst: the slot store must be visible before the flag is read
		 * (store-load order, see the top of the file). */
    if (v != 0 || !atomic_compare_exchange_strong_explicit(who, &v, m, memory_order_seq_cst, memory_order_relaxed)) {
      if (busy && !*busy) *busy = s + 1;
      continue;
    }
    /* seq_cst: pairs with the writer's flag store and fence; also
		 * acquire, so the section reads after the last writer's release of
		 * the flag. */
    if (!flag || !atomic_load_explicit(&c->writer, memory_order_seq_cst)) {
      entered(c, s);
      return s;
    }
    /* release: out again before waiting for the writer. */
    atomic_store_explicit(who, 0, memory_order_release);
    return -2;
  }
  return -1;
}

/* A reader lock entered from a signal handler while a lock call of this
 * thread (outer: its kind) runs.  The thread's seat for h is used as it
 * is: nested in its section when it holds a slot, else a slot of its own
 * with the seat's mark; a wait polls the flag (no mutex is taken, as the
 * interrupted call may be inside one).  What it took is pushed on `lent`. */
static void *reader_reentered(struct crwmmap *h, int outer) {
  struct ctl *c = h->ctl;
  if (atomic_load_explicit(&c->valid, memory_order_relaxed) != h->valid) unusable(h);
  if (writing(h)) fundus_die(h, "reader lock taken by the holder of the writer lock", EDEADLK);
  struct seat *k = seat_of(h);
  if (!k)
    fundus_die(h,
               "reader lock in a signal handler on a handle its thread has not read through (take a reader "
               "lock on it outside the handler first)",
               EDEADLK);
  if (nlent >= LENT) fundus_die(h, "reader lock (signal handlers nested too deeply in lock calls)", EMFILE);
  int slot;
  if (k->inside >= 0) {
    k->depth++; /* the interrupted thread holds its slot */
    slot = -1;
  } else if (outer == CALL_WRITER && gate_mine == c) {
    slot = LENT_NONE; /* the interrupted writer lock holds the gate and lets nobody write */
  } else {
    int flag = gate_mine != c; /* the interrupted reader holds the gate: no writer is active */
    struct wait w = {h, "reader lock", 0, 0, NULL, 0, 0};
    for (int n = 0;; n++) {
      slot = take_slot(h, k->mark, k->hint + 1, flag, NULL);
      if (slot >= 0) break;
      begin_wait(&w);
      poll_pause(n);
      if (atomic_load_explicit(&c->valid, memory_order_relaxed) != h->valid) unusable(h);
    }
  }
  /* Reserved first, then written: a handler nested in this one pushes and
	 * pops above it. */
  int i = nlent++;
  atomic_signal_fence(memory_order_seq_cst);
  lent[i].serial = h->serial;
  lent[i].slot = slot;
  return h->base;
}

/* The unlock of a reader lock entered from a signal handler: the newest
 * lent entry for h. */
static int reader_unlock_reentered(struct crwmmap *h) {
  int i = nlent - 1;
  while (i >= 0 && lent[i].serial != h->serial) i--;
  if (i < 0) return -1;
  int slot = lent[i].slot;
  for (int j = i; j + 1 < nlent; j++) lent[j] = lent[j + 1];
  atomic_signal_fence(memory_order_seq_cst);
  nlent--;
  if (slot == -1) {
    struct seat *k = seat_of(h);
    if (!k || !k->depth) return -1;
    k->depth--;
  } else if (slot >= 0) {
    /* release: the section's reads happen before a writer that sees the
		 * slot free writes. */
    atomic_store_explicit(&h->ctl->slot[slot].who, 0, memory_order_release);
  }
  return 0;
}

/* The slow part of a reader lock: the first lock of this thread on this
 * handle (a holder record to take), a writer active, the usual slot taken,
 * or the lock taken again inside the section. */
static __attribute__((noinline)) void *reader_slow(struct crwmmap *h) {
  struct ctl *c = h->ctl;
  check_ctl(h);
  if (writing(h)) fundus_die(h, "reader lock taken by the holder of the writer lock", EDEADLK);
  struct wait w = {h, "reader lock", 0, 0, NULL, 0, 0};
  struct seat *k = seat_for(h, &w);
  if (k->inside >= 0) {
    k->depth++; /* taken again inside its section: it holds its slot */
    return h->base;
  }
  int queued = 0; /* this reader counted among those waiting for a writer */
  for (int n = 0;; n++) {
    /* relaxed: a hint only; the seq_cst load after the slot is taken
		 * decides. */
    if (atomic_load_explicit(&c->writer, memory_order_relaxed)) {
      /* relaxed: `queued` is a hint to the next writer (signed: a writer
			 * that gave up waiting for a reader killed meanwhile cleared it). */
      if (!queued) atomic_fetch_add_explicit(&c->queued, 1, memory_order_relaxed);
      queued = 1;
      wait_for_writer(h, &w);
    }
    int busy = 0;
    int s = take_slot(h, k->mark, k->hint, 1, &busy);
    if (s >= 0) {
      if (queued) atomic_fetch_sub_explicit(&c->queued, 1, memory_order_relaxed);
      k->hint = s;
      atomic_signal_fence(memory_order_seq_cst);
      k->inside = s;
      granted(&w);
      return h->base;
    }
    if (s == -2) continue; /* a writer came: wait for it first */
    /* Every slot is busy: wait for one to be free, and look at the
		 * holder of the usual one (it may have died). */
    begin_wait(&w);
    poll_pause(n);
    s = busy - 1;
    uint32_t v = atomic_load_explicit(&c->slot[s].who, memory_order_relaxed);
    if (v && v <= RECORDS && look_at_holder(n) && slot_stale(h, &w, s, v, "reader lock")) continue;
    still_waiting(&w, v && v <= RECORDS ? record_holder(c, &c->rec[v - 1]) : 0,
                  v && v <= RECORDS ? record_ns(&c->rec[v - 1]) : 0, "a reader slot");
  }
}

static void *reader_lock(struct crwmmap *h) {
  if (__builtin_expect(!h, 0)) no_handle("crwmmap_readerlock");
  struct ctl *c = h->ctl;
  if (!c) return h->base;
  int outer = call_begin(CALL_READER);
  if (__builtin_expect(outer != 0, 0)) {
    void *p = reader_reentered(h, outer);
    call_end(outer);
    return p;
  }
  struct seat *k = &seats[front];
  if (__builtin_expect(k->serial == h->serial && k->inside < 0, 1)) {
    /* The one-word check of the control block: relaxed, as it only
		 * has to notice a block marked unusable or overwritten in place. */
    if (__builtin_expect(atomic_load_explicit(&c->valid, memory_order_relaxed) != h->valid, 0)) unusable(h);
    int s = k->hint;
    _Atomic uint32_t *who = &c->slot[s].who;
    uint32_t v = 0;
    /* seq_cst compare-and-swap, then seq_cst flag load: the store into
		 * the slot is ordered before the flag is read (store-load, see the
		 * top of the file); the load is also acquire for the section. */
    if (__builtin_expect(
            atomic_compare_exchange_strong_explicit(who, &v, k->mark, memory_order_seq_cst, memory_order_relaxed), 1)) {
      if (__builtin_expect(!atomic_load_explicit(&c->writer, memory_order_seq_cst), 1)) {
        entered(c, s);
        k->inside = s;
        call_end(0);
        return h->base;
      }
      atomic_store_explicit(who, 0, memory_order_release);
    }
  }
  void *p = reader_slow(h);
  call_end(0);
  return p;
}

static int reader_unlock(struct crwmmap *h) {
  if (!h) return -1;
  struct ctl *c = h->ctl;
  if (!c) return 0;
  int outer = call_begin(CALL_READER);
  if (__builtin_expect(outer != 0, 0)) {
    int rc = reader_unlock_reentered(h);
    call_end(outer);
    return rc;
  }
  int rc = -1;
  struct seat *k = &seats[front];
  if (__builtin_expect(k->serial != h->serial, 0)) k = seat_of(h);
  if (k && k->inside >= 0) {
    rc = 0;
    if (k->depth) {
      k->depth--;
    } else {
      /* Out of the seat first: a handler that comes between takes a slot
			 * of its own instead of nesting in one that is being given up. */
      int s = k->inside;
      k->inside = -1;
      atomic_signal_fence(memory_order_seq_cst);
      /* release: the section's reads happen before a writer that sees
			 * the slot free (with an acquire load) writes. */
      atomic_store_explicit(&c->slot[s].who, 0, memory_order_release);
    }
  }
  call_end(0);
  return rc;
}

/* Readers that waited for the last writer get in before this writer takes
 * the gate (phase-fair): a writer that writes back to back would otherwise
 * take it again before they wake.  At most READER_TURN_MS; a count that
 * does not come down by then (a reader killed while it waited) is cleared.
 * relaxed: a hint; the slot protocol decides who is inside. */
static void readers_first(struct ctl *c) {
  int64_t start = 0;
  for (int n = 0; (int32_t)atomic_load_explicit(&c->queued, memory_order_relaxed) > 0; n++) {
    if (atomic_load_explicit(&c->writer, memory_order_relaxed)) return; /* another writer holds them back */
    if (n < SPIN_ROUNDS) {
      cpu_relax();
      continue;
    }
    int64_t now = fundus_now_ms();
    if (!start) start = now;
    if (now - start >= READER_TURN_MS) {
      atomic_store_explicit(&c->queued, 0, memory_order_relaxed);
      return;
    }
    fundus_sleep_us(POLL_SHORT_US);
  }
}

/* Raises the flag: relaxed store, then a seq_cst fence, so it is visible
 * before the slots are read (store-load, see the top of the file). */
static void raise_flag(struct ctl *c) {
  atomic_store_explicit(&c->writer, 1, memory_order_relaxed);
  atomic_thread_fence(memory_order_seq_cst);
}

/* Whether every slot is free, looked at in one pass (the writer pair's
 * fast path).  acquire, as in writer_wait_slots: a slot seen free orders
 * the section of the reader that freed it before this writer's writes. */
static inline int slots_free(struct ctl *c) {
  uint32_t any = 0;
#pragma GCC unroll 16
  for (int s = 0; s < SLOTS; s++) any |= atomic_load_explicit(&c->slot[s].who, memory_order_acquire);
  return any == 0;
}

/* Waits for the readers inside to leave (the flag is up, so no new ones
 * come in).  Past the writer's preference limit new readers are let in
 * again for as long, so one stuck reader does not stop the others; then
 * the flag goes up again and the slots are looked at anew. */
static void writer_wait_slots(struct crwmmap *h, struct wait *w) {
  struct ctl *c = h->ctl;
  /* A busy slot may be this thread's own: it would wait for itself.  The
	 * flag and the gate are given back before it stops, so that no other
	 * process takes it for a writer that died in its section. */
  struct seat *k = seat_of(h);
  if (k && k->inside >= 0) {
    /* release, as the unlock's */
    atomic_store_explicit(&c->writer, 0, memory_order_release);
    atomic_signal_fence(memory_order_seq_cst);
    gate_mine = NULL;
    atomic_signal_fence(memory_order_seq_cst);
    fundus_sys.mutex_unlock(&c->gate.m);
    fundus_die(h, "writer lock taken by the holder of a reader lock", EDEADLK);
  }
  int64_t raised = 0;
  for (int s = 0; s < SLOTS; s++) {
    _Atomic uint32_t *who = &c->slot[s].who;
    /* acquire: a slot seen free orders the reader's section (its
		 * release store) before this writer's writes. */
    uint32_t v = atomic_load_explicit(who, memory_order_acquire);
    for (int i = 0; v && i < SPIN_ROUNDS; i++) {
      cpu_relax();
      v = atomic_load_explicit(who, memory_order_acquire);
    }
    if (!v) continue;
    begin_wait(w);
    if (!raised) raised = w->start;
    int lowered = 0;
    uint32_t stuck = v;
    /* relaxed: a sign of progress only (see entered). */
    uint32_t entries = atomic_load_explicit(&c->slot[s].entries, memory_order_relaxed);
    for (int n = 0;; n++) {
      if (v > RECORDS) broken(h, "writer lock", "a reader slot's word is damaged (no holder record's mark)");
      poll_pause(n);
      v = atomic_load_explicit(who, memory_order_acquire);
      if (!v) break;
      /* Readers let in: once the one waited for leaves or begins another
			 * section, hold them back again and wait anew. */
      if (lowered && (v != stuck || atomic_load_explicit(&c->slot[s].entries, memory_order_relaxed) != entries)) break;
      if (v > RECORDS) continue;
      if (look_at_holder(n) && slot_stale(h, w, s, v, "writer lock")) break;
      if (!lowered && fundus_now_ms() - raised >= PREFER_MS) {
        lowered = 1;
        /* release: nothing was written; readers may come in. */
        atomic_store_explicit(&c->writer, 0, memory_order_release);
      }
      still_waiting(w, record_holder(c, &c->rec[v - 1]), record_ns(&c->rec[v - 1]), "a reader");
    }
    if (lowered) {
      raise_flag(c);
      raised = fundus_now_ms();
      s = -1; /* readers came in meanwhile: every slot again */
    }
  }
}

/* The rest of a writer lock once the gate is taken: the flag raised, the
 * readers inside waited for (w: the call's wait, or null when it has not
 * waited yet: one is made if the readers keep it waiting). */
static __attribute__((noinline)) void writer_wait_readers(struct crwmmap *h, struct wait *w) {
  struct wait own = {h, "writer lock", 0, 0, NULL, 0, 0};
  writer_wait_slots(h, w ? w : &own);
  if (!w) granted(&own);
}
static inline __attribute__((always_inline)) void writer_enter(struct crwmmap *h, struct wait *w, pid_t died) {
  struct ctl *c = h->ctl;
  gate_mine = c; /* before the flag goes up: a handler reads beside this call */
  atomic_signal_fence(memory_order_seq_cst);
  /* No reader spins on this writer yet (its flag is not up): the count
	 * starts again from nothing, so one left high by a reader killed while
	 * it spun heals here.  relaxed: the count is only a hint; stored only
	 * when it is not nothing already, so that the usual lock adds no store
	 * for its barriers to wait for. */
  if (__builtin_expect(atomic_load_explicit(&c->spinners, memory_order_relaxed) != 0, 0))
    atomic_store_explicit(&c->spinners, 0, memory_order_relaxed);
  if (died) say_recovered(h, died, 1);
  raise_flag(c);
  /* A reader holding a slot is looked for (its own thread's among them)
	 * only when a slot is busy. */
  if (__builtin_expect(!slots_free(c), 0)) writer_wait_readers(h, w);
  atomic_store_explicit(&h->writer_tid, self_tid(), memory_order_relaxed);
}

/* A writer lock whose gate was not free and whole at first look: it waits
 * for the gate, checking it (and the control block) as it goes. */
static __attribute__((noinline)) void *writer_lock_slow(struct crwmmap *h) {
  struct ctl *c = h->ctl;
  struct wait w = {h, "writer lock", 0, 0, NULL, 0, 0};
  pid_t died = 0;
  check_ctl(h);
  /* Its own gate is busy to its holder too: the fast path does not ask. */
  if (writing(h)) fundus_die(h, "writer lock taken again by its holder", EDEADLK);
  while (!writer_spin_take(h, &died)) {
    begin_wait(&w);
    struct timespec dl = fundus_deadline_ms(WRITER_NAP_MS);
    if (take(h, &c->gate.m, &dl, "writer lock", "the writers' gate", &died)) break;
    uint32_t word = lock_word(&c->gate.m);
    pid_t holder = holder_of(&c->gate.m);
    uint32_t ns = atomic_load_explicit(&c->gate_ns, memory_order_relaxed);
    gone_check(&w, &c->gate, word, holder, ns, c->id.form == FORM_ROBUST && (word & OWNER_DIED), "the writers' gate");
    still_waiting(&w, holder, ns, "another writer");
  }
  writer_enter(h, &w, died);
  granted(&w);
  return h->base;
}

static void *writer_lock(struct crwmmap *h) {
  struct ctl *c = h->ctl;
  /* The one-word check (relaxed, as the reader's); the fixed fields are
	 * compared on the slow path (still_waiting). */
  if (__builtin_expect(atomic_load_explicit(&c->valid, memory_order_relaxed) != h->valid, 0)) unusable(h);
  /* The look at the names reads the clock every few locks only (see
	 * fundus_writer_look).  relaxed: this process's own count, a hint;
	 * threads that race here make one look more or less. */
  uint32_t left = atomic_load_explicit(&h->look_left, memory_order_relaxed);
  if (__builtin_expect(left != 0, 1)) atomic_store_explicit(&h->look_left, left - 1, memory_order_relaxed);
  else fundus_writer_look(h);
  if (__builtin_expect(atomic_load_explicit(&c->queued, memory_order_relaxed) != 0, 0)) readers_first(c);
  /* The fast path: a free gate of its kind is taken at once; anything else
	 * (busy, a dead holder's, damaged) goes the way that checks it. */
  if (__builtin_expect(!mutex_free_and_whole(c, &c->gate.m) || fundus_sys.mutex_trylock(&c->gate.m) != 0, 0))
    return writer_lock_slow(h);
  /* relaxed: for the gone check and reports only (see take); stored only
	 * when it differs, as the spinners' count above. */
  uint32_t ns = holder_ns();
  if (__builtin_expect(atomic_load_explicit(&c->gate_ns, memory_order_relaxed) != ns, 0))
    atomic_store_explicit(&c->gate_ns, ns, memory_order_relaxed);
  writer_enter(h, NULL, 0);
  return h->base;
}

API void *crwmmap_writerlock(struct crwmmap *h) {
  if (!h) no_handle("crwmmap_writerlock");
  if (!h->ctl) return h->base;
  int outer = call_begin(CALL_WRITER);
  if (outer) fundus_die(h, "writer lock in a signal handler that interrupted a lock call of its thread", EDEADLK);
  void *p = writer_lock(h);
  call_end(outer);
  return p;
}

static int writer_unlock(struct crwmmap *h) {
  struct ctl *c = h->ctl;
  if (!writing(h)) return -1;
  gate_mine = c; /* this gate's, though the thread may hold others' too */
  atomic_signal_fence(memory_order_seq_cst);
  atomic_store_explicit(&h->writer_tid, 0, memory_order_relaxed);
  /* A gate that is no longer this thread's (overwritten meanwhile) is
	 * not unlocked: glibc would trust its words.  The words that would
	 * tell: its kind, its holder, and in the robust form the lock word's
	 * holder. */
  if (__builtin_expect(!held_and_whole(c, &c->gate.m), 0)) {
    gate_mine = NULL;
    return -1;
  }
  int wake = fundus_advance(c); /* in the section: see change.c */
  /* release: the section's writes and the count happen before any reader
	 * that sees the flag down (with its seq_cst, so acquire, load) reads. */
  atomic_store_explicit(&c->writer, 0, memory_order_release);
  /* Flag down, then gate_mine cleared, then the gate unlocked: a handler
	 * that comes between reads beside this call or takes a slot, never
	 * waits for a flag its own thread would lower. */
  atomic_signal_fence(memory_order_seq_cst);
  gate_mine = NULL;
  atomic_signal_fence(memory_order_seq_cst);
  int rc = fundus_sys.mutex_unlock(&c->gate.m) == 0 ? 0 : -1;
  if (__builtin_expect(wake, 0)) fundus_wake_waiters(c);
  return rc;
}

API int crwmmap_writerunlock(struct crwmmap *h) {
  if (!h) return -1;
  if (!h->ctl) return 0;
  int outer = call_begin(CALL_WRITER);
  if (outer) fundus_die(h, "writer unlock in a signal handler that interrupted a lock call of its thread", EDEADLK);
  int rc = writer_unlock(h);
  call_end(outer);
  return rc;
}

/* The exported calls over their bodies, so that the library's own reader
 * sections (the change wait's) bind to these bodies and not to whatever
 * definition of the exported names a program interposes. */
API void *crwmmap_readerlock(struct crwmmap *h) { return reader_lock(h); }

API int crwmmap_readerunlock(struct crwmmap *h) { return reader_unlock(h); }

HIDDEN int fundus_share(struct crwmmap *h) {
  if (writing(h)) return 0;
  reader_lock(h);
  return 1;
}

HIDDEN void fundus_unshare(struct crwmmap *h) { reader_unlock(h); }

void *fundus_test_lock_word(struct crwmmap *h, int which, int i) {
  if (!h || !h->ctl) return NULL;
  return which == FUNDUS_TEST_GATE                                  ? (void *)&h->ctl->gate.m
         : which == FUNDUS_TEST_SLOT && i >= 0 && i < SLOTS         ? (void *)&h->ctl->slot[i].who
         : which == FUNDUS_TEST_RECORD && i >= 0 && i < RECORDS     ? (void *)&h->ctl->rec[i].m
         : which == FUNDUS_TEST_RECORD_TID && i >= 0 && i < RECORDS ? (void *)&h->ctl->rec[i].tid
         : which == FUNDUS_TEST_RECORD_NS && i >= 0 && i < RECORDS  ? (void *)&h->ctl->rec[i].ns
         : which == FUNDUS_TEST_SPINNERS                            ? (void *)&h->ctl->spinners
                                                                    : NULL;
}

size_t fundus_test_ctl_size(void) { return sizeof(struct ctl); }
