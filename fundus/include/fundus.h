/* libfundus: the Linux platform services behind libwanboard's platform seam
 * (shared regions with a crash-safe reader/writer lock, diagnostics, clocks,
 * process checks) plus a few extras for tests and demos. */
#ifndef FUNDUS_H
#define FUNDUS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct crwmmap;

/* Maps the named region of the given size, creating it zero-filled when no
 * process has done so; null on failure (the reason goes to bugmsg).
 * Objects live in /dev/shm, or in $FUNDUS_REGION_DIR when that is set
 * (fundus_region_dir); new
 * ones get mode 0660 and the group $FUNDUS_REGION_GROUP when that is set.
 * A region file this process cannot write, or that nobody may write (mode
 * a-w), is a saved image: read as a private copy without a lock (refused
 * while processes have it attached). */
struct crwmmap *crwmmap_mapmem(const char *name, size_t size);
int crwmmap_unmap(struct crwmmap *h);
/* 1 when the handle is a saved image (a private copy, no lock, no writer
 * behind it), else 0; 0 for null. */
int crwmmap_is_image(struct crwmmap *h);

/* Lock calls block until granted and return the region's base address,
 * never null: a lock that cannot be taken (a damaged control block, a lock
 * call nested in the writer lock, no handle) is reported through bugmsg and
 * the process stops there (abort). */
void *crwmmap_readerlock(struct crwmmap *h);
int crwmmap_readerunlock(struct crwmmap *h);
void *crwmmap_writerlock(struct crwmmap *h);
int crwmmap_writerunlock(struct crwmmap *h);

/* Changes of the region.  crwmmap_changes: a count that every writer
 * unlock advances (wrapping), read without a lock; 0 for a read-only image,
 * which never changes.  crwmmap_waitchange: waits until the count is no
 * longer seen or timeout_ms milliseconds pass (negative: 0); 1 changed, 0
 * timed out, -1 a signal interrupted the wait (handlers installed without
 * SA_RESTART, or any signal that stops and continues the process).  The
 * writer wakes waiters through a futex on the shared control block, and
 * makes no system call for it while nobody waits.  A read-only image's
 * wait sleeps its timeout. */
uint32_t crwmmap_changes(struct crwmmap *h);
int crwmmap_waitchange(struct crwmmap *h, uint32_t seen, int timeout_ms);

void bugmsg(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* Seconds since boot, and the calendar time at which that count was 0. */
uint32_t get_uptime(void);
uint32_t get_time_at_start(void);

/* Non-zero when a process with this id exists (of any user). */
int pidrunning(pid_t pid);

size_t strlcpy(char *dst, const char *src, size_t size);

/* Extras. */

/* Non-zero when the region's lock survives a holder that dies (robust
 * mutexes); 0 for the plain fallback form, the baseline build, or null. */
int fundus_lock_is_robust(struct crwmmap *h);

/* With on non-zero, diagnostics go to standard error as well as to syslog
 * from now on, for this process, as FUNDUS_BUGMSG_STDERR=1 does: for
 * programs whose user should see why a call failed. */
void fundus_bugmsg_to_stderr(int on);

/* Removes the named region and its control block; 0 when both are gone. */
int fundus_remove(const char *name);

/* The region directory when FUNDUS_REGION_DIR is unset or empty. */
#define FUNDUS_DEFAULT_REGION_DIR "/dev/shm"

/* The region directory in use: $FUNDUS_REGION_DIR when set and not empty,
 * else FUNDUS_DEFAULT_REGION_DIR.  Never null; valid until the setting
 * changes. */
const char *fundus_region_dir(void);

/* Makes dir the region directory from now on, for this process and the
 * programs it starts, as FUNDUS_REGION_DIR=dir does (it sets that
 * variable); null or empty: back to the default.  The directory need not
 * exist yet (see fundus_make_region_dir).  Changes the environment, so call
 * it before other threads start.  0, or -1 with errno: ENAMETOOLONG for a
 * directory of PATH_MAX bytes or more, ENOMEM. */
int fundus_set_region_dir(const char *dir);

/* The path of the named region's file, "<fundus_region_dir()>/<name>",
 * into buf (size bytes, with its terminating zero).  0, or -1 with errno:
 * EINVAL for a null buf or a name crwmmap_mapmem refuses (empty, with '/',
 * starting with '.', ending in .lock, over 200 bytes), ERANGE when the path
 * does not fit (buf then holds "" when size is not 0). */
int fundus_region_path(const char *name, char *buf, size_t size);

/* The named region's file as it is now, looked at without opening or
 * attaching it: for a reader that waits for a region to appear, or says why
 * it cannot read one. */
enum fundus_region_state {
  FUNDUS_REGION_MISSING = 0, /* no such file (yet) */
  FUNDUS_REGION_EMPTY = 1,   /* 0 bytes: its writer is making it, or stopped while making it */
  FUNDUS_REGION_PRESENT = 2, /* a regular file with bytes in it */
  FUNDUS_REGION_NOT_FILE = 3 /* something other than a regular file: never a region */
};
struct fundus_region_file {
  int state;                   /* enum fundus_region_state */
  long long size;              /* its size in bytes (EMPTY, PRESENT) */
  unsigned long long dev, ino; /* its identity (EMPTY, PRESENT): a replaced region has another */
};
/* Fills *out and returns 0, or -1 with errno: EINVAL for a name
 * crwmmap_mapmem refuses or a null out, ERANGE for a path too long, else
 * why the file could not be looked at (EACCES, ...). */
int fundus_look_region(const char *name, struct fundus_region_file *out);

/* For a writer: makes the region directory ($FUNDUS_REGION_DIR) when it
 * does not exist, as the device setup has it: mode 2770 and the group
 * $FUNDUS_REGION_GROUP (else the creator's), missing parents 0755.  Every
 * directory on the way must be one only root or this user can change
 * (owned by one of them, writable by nobody else unless sticky); a symbolic
 * link on the way must be theirs.  An existing directory is left as it is.
 * 0 when the directory exists afterwards, else -1 (the reason to bugmsg). */
int fundus_make_region_dir(void);

#ifdef __cplusplus
}
#endif

#endif
