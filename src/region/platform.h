/* The platform seam: every service the library takes from the operating
 * system goes through these declarations and nothing else.  libwanboard
 * defines none of them; a program links them from libfundus or from a
 * platform library of its own. */
#ifndef WANBOARD_PLATFORM_H
#define WANBOARD_PLATFORM_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct crwmmap;

/* Maps the named region of the given size, creating it zero-filled when no
 * process has done so; null on failure. */
struct crwmmap *crwmmap_mapmem(const char *name, size_t size);
int crwmmap_unmap(struct crwmmap *h);

/* WANBOARD_OPTIONAL: a platform function the library can do without,
 * declared weak, so a platform that leaves it out links and the function's
 * address is null. */
#if defined(__GNUC__)
#define WANBOARD_OPTIONAL __attribute__((weak))
#else
#define WANBOARD_OPTIONAL
#endif

/* 1 when the handle is a saved image (a read-only copy: no writer behind
 * it), else 0.  Optional: a platform without it has every region taken for
 * a live one. */
int crwmmap_is_image(struct crwmmap *h) WANBOARD_OPTIONAL;

/* Lock calls block until granted and return the region's base address
 * (never null). */
#if defined(__GNUC__)
#define WANBOARD_NONNULL_RESULT __attribute__((returns_nonnull))
#else
#define WANBOARD_NONNULL_RESULT
#endif
void *crwmmap_readerlock(struct crwmmap *h) WANBOARD_NONNULL_RESULT;
int crwmmap_readerunlock(struct crwmmap *h);
void *crwmmap_writerlock(struct crwmmap *h) WANBOARD_NONNULL_RESULT;
int crwmmap_writerunlock(struct crwmmap *h);

/* Changes of the region, optional: a platform may leave them out (they are
 * weak references here, null when nothing defines them), and the library
 * then falls back to sleeping the caller's timeout.  crwmmap_changes is a
 * count that every writer unlock advances (it wraps); crwmmap_waitchange
 * waits until the count is no longer seen or timeout_ms milliseconds pass:
 * 1 changed, 0 timed out, -1 a signal interrupted the wait.  A region that
 * never changes (a read-only image) keeps its count and its waits time
 * out. */
uint32_t crwmmap_changes(struct crwmmap *h) WANBOARD_OPTIONAL;
int crwmmap_waitchange(struct crwmmap *h, uint32_t seen, int timeout_ms) WANBOARD_OPTIONAL;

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

#ifdef __cplusplus
}
#endif

#endif
