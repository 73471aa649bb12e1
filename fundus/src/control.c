/* The control block as the other files share it: its identity check, the
 * name of its lock form, the stop for a lock that cannot go on, the
 * writer's look at the names of its objects, and the extras that look at a
 * handle's control block.
 *
 * Results: nothing here fails; functions compute a value, report, or stop
 * the process (fundus_die); the extras keep their documented results. */
#include "internal.h"

#include "fundus.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

/* The writer looks at its objects' names at most this often (seconds of
 * the coarse clock): a stat of two names per second costs nothing next to
 * the writes, and a moved object is still reported soon. */
enum { WRITER_LOOK_S = 1 };
/* The most writer locks between two reads of the clock for that look. */
enum { LOOK_GAP_MAX = 63 };

HIDDEN uint32_t fundus_ctl_check(const struct ctl_id *id) {
  /* FNV-1a over the fields before `check`. */
  const unsigned char *p = (const unsigned char *)id;
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < offsetof(struct ctl_id, check); i++) h = (h ^ p[i]) * 16777619u;
  return h;
}

HIDDEN const char *fundus_form_name(uint32_t form) {
  return form == FORM_ROBUST   ? "robust mutexes"
         : form == FORM_PLAIN  ? "plain mutexes"
         : form == FORM_RWLOCK ? "pthread_rwlock_t"
                               : "an unknown lock form";
}

/* The writer looks at the names every WRITER_LOOK_S: a region or control
 * block removed or replaced while it writes means processes attaching now
 * would get another board.  An unlinked file cannot be linked again, so it
 * is reported, once.
 *
 * Called by the writer lock when its count of locks left (look_left) has
 * run out.  The clock is read then, and the next read comes after `gap`
 * more locks: the gap doubles (up to LOOK_GAP_MAX) while the reads fall
 * in one second and is none after a read in another, so a writer that
 * writes many times a second reads the clock every few dozen locks and
 * one that writes seldom at each, and the look still comes about every
 * WRITER_LOOK_S.  relaxed throughout: words of this process's own, hints
 * that threads racing here only make one read more or less. */
HIDDEN void fundus_writer_look(struct crwmmap *h) {
  struct timespec ts;
  if (atomic_load_explicit(&h->said_moved, memory_order_relaxed) || h->dirfd < 0 ||
      fundus_sys.clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) {
    atomic_store_explicit(&h->look_left, LOOK_GAP_MAX, memory_order_relaxed); /* nothing to look for */
    return;
  }
  uint32_t gap = atomic_load_explicit(&h->look_gap, memory_order_relaxed);
  gap = (uint32_t)ts.tv_sec != atomic_load_explicit(&h->look_sec, memory_order_relaxed) ? 0
        : gap * 2 + 1 > LOOK_GAP_MAX                                                    ? LOOK_GAP_MAX
                                                                                        : gap * 2 + 1;
  atomic_store_explicit(&h->look_sec, (uint32_t)ts.tv_sec, memory_order_relaxed);
  atomic_store_explicit(&h->look_gap, gap, memory_order_relaxed);
  atomic_store_explicit(&h->look_left, gap, memory_order_relaxed);
  uint32_t due = atomic_load_explicit(&h->next_look, memory_order_relaxed);
  if ((uint32_t)ts.tv_sec < due ||
      !atomic_compare_exchange_strong(&h->next_look, &due, (uint32_t)ts.tv_sec + WRITER_LOOK_S))
    return; /* not due, or another thread of this process looks this second */
  struct stat r, c;
  int region_ok = fundus_sys.fstatat(h->dirfd, h->name, &r, AT_SYMLINK_NOFOLLOW) == 0 && (uint64_t)r.st_dev == h->dev &&
                  (uint64_t)r.st_ino == h->ino;
  int ctl_ok = fundus_sys.fstatat(h->dirfd, h->lockname, &c, AT_SYMLINK_NOFOLLOW) == 0 &&
               (uint64_t)c.st_dev == h->cdev && (uint64_t)c.st_ino == h->cino;
  if (region_ok && ctl_ok) return;
  if (atomic_exchange(&h->said_moved, 1)) return;
  bugmsg(
      "fundus: %s%s was removed or replaced while this process writes the board: processes "
      "attaching now get another board or are refused; restart the writer and the processes "
      "using the board",
      h->path,
      region_ok ? ".lock"
      : ctl_ok  ? ""
                : " (and its .lock)");
}

HIDDEN _Noreturn void fundus_die(struct crwmmap *h, const char *what, int e) {
  bugmsg(
      "fundus: %s.lock: %s failed: %s; stopping this process, which cannot go on without the "
      "lock (a damaged control block: stop the processes using the board, then start the writer "
      "again, which replaces it)",
      h->path, what, strerror(e));
  abort();
}

API int fundus_lock_is_robust(struct crwmmap *h) { return h && h->ctl && h->ctl->id.form == FORM_ROBUST; }

int fundus_test_seal_header(struct crwmmap *h) {
  if (!h->ctl || fundus_sys.sysconf(_SC_PAGESIZE) > HEADER_BYTES) return -1;
  return fundus_sys.mprotect(h->ctl, HEADER_BYTES, PROT_READ);
}
