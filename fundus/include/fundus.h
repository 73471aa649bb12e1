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
 * Objects live in /dev/shm, or in $FUNDUS_REGION_DIR when that is set; new
 * ones get mode 0660 and the group $FUNDUS_REGION_GROUP when that is set.
 * A region this process can neither write nor make objects beside (a saved
 * image) is mapped as a private copy without a lock. */
struct crwmmap *crwmmap_mapmem(const char *name, size_t size);
int crwmmap_unmap(struct crwmmap *h);

/* Lock calls block until granted and return the region's base address,
 * never null: a lock that cannot be taken (a damaged control block, a lock
 * call nested in the writer lock, no handle) is reported through bugmsg and
 * the process stops there (abort). */
void *crwmmap_readerlock(struct crwmmap *h);
int crwmmap_readerunlock(struct crwmmap *h);
void *crwmmap_writerlock(struct crwmmap *h);
int crwmmap_writerunlock(struct crwmmap *h);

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

#ifdef __cplusplus
}
#endif

#endif
