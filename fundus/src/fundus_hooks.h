/* Hooks for libfundus's own tests; not part of the public interface. */
#ifndef FUNDUS_HOOKS_H
#define FUNDUS_HOOKS_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct crwmmap;

/* The system calls that create, check and map region objects go through
 * this table; a test replaces an entry to make that call fail and puts the
 * default back afterwards (fundus_sys_defaults). */
struct fundus_syscalls {
	int (*openat)(int dir, const char *path, int flags, mode_t mode);
	int (*fstat)(int fd, struct stat *st);
	int (*fstatat)(int dir, const char *path, struct stat *st, int flags);
	int (*fchmod)(int fd, mode_t mode);
	int (*fchown)(int fd, uid_t uid, gid_t gid);
	int (*ftruncate)(int fd, off_t size);
	void *(*mmap)(void *addr, size_t len, int prot, int flags, int fd, off_t off);
	int (*linkat)(int olddir, const char *oldpath, int newdir, const char *newpath, int flags);
	int (*renameat)(int olddir, const char *oldpath, int newdir, const char *newpath);
	int (*flock)(int fd, int op);
};
extern struct fundus_syscalls fundus_sys;
extern const struct fundus_syscalls fundus_sys_defaults;

/* Makes the control block's header page (fields and gate) read-only in the
 * calling process, so any write to it from the reader path faults.  -1 when
 * the page size does not allow it. */
int fundus_test_seal_header(struct crwmmap *h);

/* The lock's words in the attached control block, for tests that damage
 * them: FUNDUS_TEST_GATE (a pthread_mutex_t), FUNDUS_TEST_SLOT (reader
 * slot i's word, a uint32_t), FUNDUS_TEST_RECORD (holder record i's
 * pthread_mutex_t), FUNDUS_TEST_RECORD_TID (its thread id word in the plain
 * form, a uint32_t); null for a handle without a lock.  And the control
 * block's size. */
enum { FUNDUS_TEST_GATE, FUNDUS_TEST_SLOT, FUNDUS_TEST_RECORD, FUNDUS_TEST_RECORD_TID };
void *fundus_test_lock_word(struct crwmmap *h, int which, int i);
size_t fundus_test_ctl_size(void);

#ifdef __cplusplus
}
#endif

#endif
