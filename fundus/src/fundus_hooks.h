/* Hooks for libfundus's own tests; not part of the public interface. */
#ifndef FUNDUS_HOOKS_H
#define FUNDUS_HOOKS_H

#include <grp.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

struct crwmmap;

/* Every system and C library call of libfundus that can fail, or whose
 * answer a test may want to choose, goes through one table, fundus_sys.  A
 * test replaces an entry (say, to make that call fail) and puts the
 * defaults back afterwards with fundus_sys_reset().
 *
 * This list is the only place the calls are named: the table's fields, its
 * defaults (syscalls.c) and its reset are generated from it.  An entry is
 * X(result type, field, (parameters), default function).  Left out on
 * purpose: calls that cannot fail (getenv, geteuid, getpid, gettid, free,
 * pthread_once), the diagnostics' own syslog and write (the report of a
 * failure), reads of a stream fopen gave, setenv and unsetenv, whose
 * failure is fundus_set_region_dir's own result, pthread_atfork (made
 * once; its only failure, no memory, is not acted on), and the
 * pthread_rwlock_t of the baseline build, which benchmarks measure as the
 * C library gives it. */
#define FUNDUS_SYSCALLS(X)                                                                                           \
  /* files and directories */                                                                                        \
  X(int, openat, (int dir, const char *path, int flags, mode_t mode), fundus_default_openat)                         \
  X(int, close, (int fd), close)                                                                                     \
  X(int, fstat, (int fd, struct stat *st), fstat)                                                                    \
  X(int, fstatat, (int dir, const char *path, struct stat *st, int flags), fstatat)                                  \
  X(int, faccessat, (int dir, const char *path, int mode, int flags), faccessat)                                     \
  X(int, fchmod, (int fd, mode_t mode), fchmod)                                                                      \
  X(int, fchown, (int fd, uid_t uid, gid_t gid), fchown)                                                             \
  X(int, ftruncate, (int fd, off_t size), ftruncate)                                                                 \
  X(ssize_t, pread, (int fd, void *buf, size_t size, off_t off), pread)                                              \
  X(int, fcntl, (int fd, int cmd, int arg), fundus_default_fcntl)                                                    \
  X(int, flock, (int fd, int op), flock)                                                                             \
  X(int, linkat, (int olddir, const char *oldpath, int newdir, const char *newpath, int flags), linkat)              \
  X(int, renameat, (int olddir, const char *oldpath, int newdir, const char *newpath), renameat)                     \
  X(int, unlinkat, (int dir, const char *path, int flags), unlinkat)                                                 \
  X(int, mkdirat, (int dir, const char *path, mode_t mode), mkdirat)                                                 \
  X(FILE *, fopen, (const char *path, const char *mode), fopen)                                                      \
  /* memory */                                                                                                       \
  X(void *, mmap, (void *addr, size_t len, int prot, int flags, int fd, off_t off), mmap)                            \
  X(int, munmap, (void *addr, size_t len), munmap)                                                                   \
  X(int, mprotect, (void *addr, size_t len, int prot), mprotect)                                                     \
  X(void *, calloc, (size_t n, size_t size), calloc)                                                                 \
  /* the system */                                                                                                   \
  X(ssize_t, getrandom, (void *buf, size_t size, unsigned int flags), fundus_default_getrandom)                      \
  X(long, sysconf, (int name), sysconf)                                                                              \
  X(int, getgrnam_r, (const char *name, struct group *gr, char *buf, size_t size, struct group **found), getgrnam_r) \
  X(int, kill, (pid_t pid, int sig), kill)                                                                           \
  X(int, tgkill, (pid_t tgid, pid_t tid, int sig), fundus_default_tgkill)                                            \
  X(int, get_robust_list, (int tid, void **head, size_t *len), fundus_default_get_robust_list)                       \
  /* time */                                                                                                         \
  X(int, clock_gettime, (clockid_t clock, struct timespec * ts), clock_gettime)                                      \
  X(int, nanosleep, (const struct timespec *ts, struct timespec *left), nanosleep)                                   \
  /* futex: FUTEX_WAIT (ts relative, or null) and FUTEX_WAKE on a word */                                            \
  X(int, futex, (uint32_t * word, int op, uint32_t val, const struct timespec *ts), fundus_default_futex)            \
  /* the lock's mutexes; mutex_timedlock waits until the absolute time dl */                                         \
  X(int, mutexattr_init, (pthread_mutexattr_t * a), pthread_mutexattr_init)                                          \
  X(int, mutexattr_setpshared, (pthread_mutexattr_t * a, int shared), pthread_mutexattr_setpshared)                  \
  X(int, mutexattr_settype, (pthread_mutexattr_t * a, int type), pthread_mutexattr_settype)                          \
  X(int, mutexattr_setrobust, (pthread_mutexattr_t * a, int robust), pthread_mutexattr_setrobust)                    \
  X(int, mutexattr_destroy, (pthread_mutexattr_t * a), pthread_mutexattr_destroy)                                    \
  X(int, mutex_init, (pthread_mutex_t * m, const pthread_mutexattr_t *a), pthread_mutex_init)                        \
  X(int, mutex_destroy, (pthread_mutex_t * m), pthread_mutex_destroy)                                                \
  X(int, mutex_trylock, (pthread_mutex_t * m), pthread_mutex_trylock)                                                \
  X(int, mutex_timedlock, (pthread_mutex_t * m, const struct timespec *dl), fundus_default_mutex_timedlock)          \
  X(int, mutex_unlock, (pthread_mutex_t * m), pthread_mutex_unlock)                                                  \
  X(int, mutex_consistent, (pthread_mutex_t * m), pthread_mutex_consistent)

#define FUNDUS_SYSCALL_FIELD(type, name, params, dflt) type(*name) params;
struct fundus_syscalls {
  FUNDUS_SYSCALLS(FUNDUS_SYSCALL_FIELD)
};
#undef FUNDUS_SYSCALL_FIELD

extern struct fundus_syscalls fundus_sys;
extern const struct fundus_syscalls fundus_sys_defaults;
/* Every entry back to its default. */
void fundus_sys_reset(void);

/* Makes the control block's header page (fields and gate) read-only in the
 * calling process, so any write to it from the reader path faults.  -1 when
 * the page size does not allow it. */
int fundus_test_seal_header(struct crwmmap *h);

/* The lock's words in the attached control block, for tests that damage
 * them: FUNDUS_TEST_GATE (a pthread_mutex_t), FUNDUS_TEST_SLOT (reader
 * slot i's word, a uint32_t), FUNDUS_TEST_RECORD (holder record i's
 * pthread_mutex_t), FUNDUS_TEST_RECORD_TID (its thread id word in the plain
 * form, a uint32_t), FUNDUS_TEST_RECORD_NS (its holder's pid namespace, a
 * uint32_t), FUNDUS_TEST_SPINNERS (the count of readers spinning on a
 * writer, a uint32_t); null for a handle without a lock.  And the control
 * block's size. */
enum {
  FUNDUS_TEST_GATE,
  FUNDUS_TEST_SLOT,
  FUNDUS_TEST_RECORD,
  FUNDUS_TEST_RECORD_TID,
  FUNDUS_TEST_RECORD_NS,
  FUNDUS_TEST_SPINNERS
};
void *fundus_test_lock_word(struct crwmmap *h, int which, int i);
size_t fundus_test_ctl_size(void);

#ifdef __cplusplus
}
#endif

#endif
