/* The system-call table (fundus_hooks.h): its defaults and its reset, made
 * from the one list of calls, and the few defaults that adapt a call to its
 * entry (variadic, or reached through syscall(2)).
 *
 * Results: every entry returns what the call it stands for returns, with
 * errno set as that call sets it (the mutex entries: an error number). */
#include "internal.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

static int fundus_default_openat(int dir, const char *path, int flags, mode_t mode) {
  return openat(dir, path, flags, mode);
}

static int fundus_default_fcntl(int fd, int cmd, int arg) { return fcntl(fd, cmd, arg); }

static ssize_t fundus_default_getrandom(void *buf, size_t size, unsigned int flags) {
  return getrandom(buf, size, flags);
}

static int fundus_default_tgkill(pid_t tgid, pid_t tid, int sig) { return (int)syscall(SYS_tgkill, tgid, tid, sig); }

static int fundus_default_get_robust_list(int tid, void **head, size_t *len) {
#ifdef SYS_get_robust_list
  return (int)syscall(SYS_get_robust_list, tid, head, len);
#else
  (void)tid;
  (void)head;
  (void)len;
  errno = ENOSYS;
  return -1;
#endif
}

/* The futex call taking this build's struct timespec: the 64-bit time one
 * on a 32-bit target built with a 64-bit time_t. */
#if defined(SYS_futex_time64)
#define FUTEX_CALL (sizeof(time_t) == sizeof(long) ? SYS_futex : SYS_futex_time64)
#else
#define FUTEX_CALL SYS_futex
#endif

static int fundus_default_futex(uint32_t *word, int op, uint32_t val, const struct timespec *ts) {
  return (int)syscall(FUTEX_CALL, word, op, val, ts, NULL, 0);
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
HIDDEN const clockid_t fundus_wait_clock = CLOCK_REALTIME;
static int fundus_default_mutex_timedlock(pthread_mutex_t *m, const struct timespec *dl) {
  return pthread_mutex_timedlock(m, dl);
}
#else
HIDDEN const clockid_t fundus_wait_clock = CLOCK_MONOTONIC;
static int fundus_default_mutex_timedlock(pthread_mutex_t *m, const struct timespec *dl) {
  return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, dl);
}
#endif

#define FUNDUS_SYSCALL_DEFAULT(type, name, params, dflt) .name = dflt,
const struct fundus_syscalls fundus_sys_defaults = {FUNDUS_SYSCALLS(FUNDUS_SYSCALL_DEFAULT)};
struct fundus_syscalls fundus_sys = {FUNDUS_SYSCALLS(FUNDUS_SYSCALL_DEFAULT)};
#undef FUNDUS_SYSCALL_DEFAULT

void fundus_sys_reset(void) { fundus_sys = fundus_sys_defaults; }
