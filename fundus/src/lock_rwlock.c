/* The region lock as glibc's process-shared pthread_rwlock_t: a baseline
 * for the benchmarks, which the build puts in lock.c's place for the
 * fundus_rwlock libraries.  It calls glibc's rwlock directly, not through
 * fundus_sys, so the benchmarks measure it as the C library gives it; it
 * knows no recovery from dead holders and no damage checks. */
#include "internal.h"

#include "fundus.h"

#include <stdlib.h>

static _Noreturn void no_handle(const char *call) {
  bugmsg("fundus: %s called without a region handle; stopping", call);
  abort();
}

HIDDEN int fundus_own_form(uint32_t form) { return form == FORM_RWLOCK; }

HIDDEN int fundus_init_lock(struct ctl *c) {
  pthread_rwlockattr_t a;
  c->id.form = FORM_RWLOCK;
  atomic_store(&c->valid, 1);
  int e = pthread_rwlockattr_init(&a);
  if (!e && !(e = pthread_rwlockattr_setpshared(&a, PTHREAD_PROCESS_SHARED))) e = pthread_rwlock_init(&c->gate.rw, &a);
  pthread_rwlockattr_destroy(&a);
  return e;
}

static void *rw_take(struct crwmmap *h, int (*op)(pthread_rwlock_t *), const char *what) {
  if (!h) no_handle(what);
  if (!h->ctl) return h->base;
  int e = op(&h->ctl->gate.rw);
  if (e) fundus_die(h, what, e);
  return h->base;
}

API void *crwmmap_readerlock(struct crwmmap *h) { return rw_take(h, pthread_rwlock_rdlock, "reader lock"); }
API void *crwmmap_writerlock(struct crwmmap *h) { return rw_take(h, pthread_rwlock_wrlock, "writer lock"); }
API int crwmmap_readerunlock(struct crwmmap *h) {
  if (!h) return -1;
  return !h->ctl || !pthread_rwlock_unlock(&h->ctl->gate.rw) ? 0 : -1;
}
API int crwmmap_writerunlock(struct crwmmap *h) {
  if (h && h->ctl) fundus_advance(h->ctl);
  int rc = crwmmap_readerunlock(h);
  if (h && h->ctl) fundus_wake_waiters(h->ctl);
  return rc;
}
HIDDEN void fundus_lock_attached(struct crwmmap *h) { (void)h; }
HIDDEN const char *fundus_lock_damage(struct ctl *c) {
  (void)c;
  return NULL;
}
HIDDEN int fundus_lock_detach(struct crwmmap *h) {
  (void)h;
  return 1;
}

void *fundus_test_lock_word(struct crwmmap *h, int which, int i) {
  (void)i;
  if (!h || !h->ctl) return NULL;
  return which == FUNDUS_TEST_GATE ? (void *)&h->ctl->gate : NULL;
}

size_t fundus_test_ctl_size(void) { return sizeof(struct ctl); }
