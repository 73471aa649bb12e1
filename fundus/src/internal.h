/* libfundus internals shared by its source files: the system-call table,
 * the control block, the region handle, and what each file offers the
 * others. */
#ifndef FUNDUS_INTERNAL_H
#define FUNDUS_INTERNAL_H

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <pthread.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "fundus_hooks.h"

#define API __attribute__((visibility("default")))
#define HIDDEN __attribute__((visibility("hidden")))

enum { SLOTS = 16, RECORDS = 1024, LINE = 64, HEADER_BYTES = 4096, NAME_LIMIT = 200, PATH_TEXT = 320 };
enum { FORM_ROBUST = 1, FORM_PLAIN = 2, FORM_RWLOCK = 3 };
#define CTL_MAGIC 0x66756e64u /* "fund" */
#define CTL_VERSION 4u
#define CTL_ABI ((uint32_t)(sizeof(pthread_mutex_t) << 16 | sizeof(pthread_rwlock_t) << 8 | sizeof(void *)))

union line_lock {
  pthread_mutex_t m;
  pthread_rwlock_t rw;
  char line[LINE];
};
_Static_assert(sizeof(union line_lock) == LINE, "a lock must fit one cache line");

/* What a control block says about itself, its own file and its region;
 * written once by its creator and compared by every lock call against the attacher's copy,
 * so a control block overwritten in place is noticed before its mutexes
 * are used. */
struct ctl_id {
  uint32_t magic;   /* CTL_MAGIC */
  uint32_t version; /* CTL_VERSION: this layout */
  uint32_t abi;     /* CTL_ABI: same lock object sizes */
  uint32_t form;    /* FORM_*, chosen by the creator */
  uint64_t dev;     /* the region file this lock belongs to */
  uint64_t ino;
  uint64_t size;  /* and its size */
  uint64_t cdev;  /* the control block's own file: a copy, or a file */
  uint64_t cino;  /* put in its place, is not the lock the others use */
  uint32_t check; /* hash of the fields above */
  uint32_t pad;
};

/* ---- the lock's part of the control block (lock.c) ----
 * A reader slot: 0 when free, else the holder record (index + 1) of the
 * thread inside.  A holder record is held by one thread for as long as it
 * uses the lock: a robust mutex (FORM_ROBUST) or, in the plain form, the
 * thread id written into `tid`; it tells whether a slot's holder lives.
 * A thread id names a thread only within its pid namespace, so every
 * holder also writes its namespace's identity beside it (`ns`). */
union lock_slot {
  struct {
    _Atomic uint32_t who;
    /* Sections begun in this slot, advanced by its holder only: what tells
		 * a writer that the reader it waits for makes progress. */
    _Atomic uint32_t entries;
  };
  char line[LINE];
};
struct lock_record {
  pthread_mutex_t m;
  _Atomic uint32_t tid; /* the plain form's holder */
  _Atomic uint32_t ns;  /* the holder's pid namespace (see holder_ns in lock.c) */
};

/* The control block.  The header page (identity, lock words, gate) is only
 * written by readers while a writer is active; the slots start on the next
 * page, one cache line each, then the holder records. */
struct ctl {
  struct ctl_id id;
  /* lock.c: `valid` and `writer` share a line, so a reader's checks read
	 * one line that only writers write. */
  _Atomic uint32_t valid;     /* non-zero while usable; 0 once a damaged lock was found */
  _Atomic uint32_t writer;    /* non-zero while a writer holds new readers back */
  _Atomic uint32_t spinners;  /* readers spinning on `writer` */
  _Atomic uint32_t queued;    /* readers waiting for a writer, who go before the next one */
  _Atomic uint32_t dead_said; /* the dead holder whose recovery was reported last */
  _Atomic uint32_t broken_by; /* the process that marked it unusable */
  _Atomic uint32_t gate_ns;   /* the pid namespace of the gate's holder, written by each taker */
  _Alignas(LINE) union line_lock gate;
  /* change.c: the count every writer unlock advances (a futex word) and
	 * the word waiters raise; a line of their own, written by waiters at
	 * any time. */
  _Alignas(LINE) struct {
    _Atomic uint32_t count;
    _Atomic uint32_t waiting;
  } change;
  _Alignas(HEADER_BYTES) union lock_slot slot[SLOTS];
  struct lock_record rec[RECORDS];
};

struct crwmmap {
  void *base;
  size_t size;
  struct ctl *ctl;     /* null for a read-only image (no lock) */
  int rfd;             /* the region file, holding a shared flock while attached */
  int dirfd;           /* its directory, for the writer's look at the names */
  uint64_t dev, ino;   /* identity of the region file */
  uint64_t cdev, cino; /* and of the control block file */
  struct ctl_id id;    /* the control block's identity at attach time */
  uint32_t valid;      /* and its validity word (lock.c) */
  uint32_t serial;     /* this handle among the process's handles (lock.c) */
  /* The thread holding the writer lock through this handle, 0 for none
	 * (lock.c): kept per handle, not per thread, so a thread may hold the
	 * writer locks of several regions at once.  Written by that thread
	 * only, under the gate; another thread reads its own id there never. */
  _Atomic pid_t writer_tid;
  /* Seats of this process's threads that hold a record through this
	 * mapping of the control block (lock.c); under lock.c's orphans_mu.
	 * A handle unmapped while other threads still have one is kept by
	 * lock.c (`orphan`), its control block mapped, until the last is given
	 * back. */
  atomic_int claims;
  int orphan;
  int ncpu; /* processors online, for the readers' spin decision */
  /* Threads of one process share the handle and may be in the writer's
	 * look at once: the second of the next look is claimed atomically. */
  _Atomic uint32_t next_look; /* coarse-clock second of the writer's next look at the names */
  atomic_int said_moved;      /* the writer has reported its objects removed or replaced */
  char name[NAME_LIMIT + 1];
  char lockname[NAME_LIMIT + sizeof ".lock"]; /* "<name>.lock", the control block's name */
  char path[PATH_TEXT];                       /* "<dir>/<name>" for messages */
};

/* Who calls whom: control.c (the control block's identity, the stop for a
 * lock that cannot go on, the writer's look at the names) and services.c
 * (clocks, sleeps) call nobody here; lock.c calls them; region.c calls
 * them, directory.c and the lock's set-up and attach calls below.  lock.c
 * never calls region.c. */

/* lock.c: 0 or an error number, as the pthread calls it makes */
HIDDEN int fundus_init_lock(struct ctl *c);
/* lock.c: 1 when this build uses the lock form `form`, else 0 */
HIDDEN int fundus_own_form(uint32_t form);
HIDDEN void fundus_lock_attached(struct crwmmap *h);
/* lock.c: what is damaged in the lock words of control block c, or null;
 * for a process alone with the region, which may replace the block. */
HIDDEN const char *fundus_lock_damage(struct ctl *c);
/* lock.c: 1 when the control block may be unmapped (and the handle freed)
 * now, else 0: lock.c then does both once no thread of the process holds a
 * record through it.  Called after the handle's files are closed. */
HIDDEN int fundus_lock_detach(struct crwmmap *h);

/* change.c */
/* change.c: the writer unlock's count, in its section, then the wake of
 * the waiters once the lock is released */
HIDDEN void fundus_advance(struct ctl *c);
HIDDEN void fundus_wake_waiters(struct ctl *c);

/* control.c */
HIDDEN uint32_t fundus_ctl_check(const struct ctl_id *id);
HIDDEN const char *fundus_form_name(uint32_t form);
HIDDEN void fundus_writer_look(struct crwmmap *h);
HIDDEN _Noreturn void fundus_die(struct crwmmap *h, const char *what, int e);

/* directory.c: why a region may not have this name, or null */
HIDDEN const char *fundus_name_problem(const char *name);
/* directory.c: $FUNDUS_REGION_GROUP, a group name or number: 0 with *has
 * 1 and the group in *gid; 0 with *has 0 when it is unset or empty; EINVAL
 * (reported) when it names no group. */
HIDDEN int fundus_group_setting(int *has, gid_t *gid);

/* services.c: the monotonic clock in milliseconds, and sleeps (0, or -1
 * when a signal ended the sleep); an absolute deadline ms from now on the
 * clock timed mutex waits use (fundus_wait_clock, syscalls.c). */
HIDDEN int64_t fundus_now_ms(void);
HIDDEN int fundus_sleep_ms(int64_t ms);
HIDDEN int fundus_sleep_us(long us);
HIDDEN struct timespec fundus_deadline_ms(int ms);
HIDDEN extern const clockid_t fundus_wait_clock;

#endif
