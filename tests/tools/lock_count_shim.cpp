// The lock calls of the real command, counted: linked into a build of the
// wanboard program (wanboard_lockcount), this defines the platform's lock
// calls, so libwanboard.so binds its calls to these (a program's own
// definitions come first in the lookup), counts each and passes it on to
// libfundus's (the next definition, dlsym(RTLD_NEXT)).  The snapshots the
// program takes are counted the same way.  At exit the counts go to the
// file $WANBOARD_LOCK_COUNT as "readers N writers M snapshots K".
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "wanboard.h"

struct crwmmap;

namespace {

std::atomic<long> readers{0}, writers{0}, snapshots{0};

template <typename Fn>
Fn next_of(const char *name) {
  void *f = dlsym(RTLD_NEXT, name);
  if (f == nullptr) {
    fprintf(stderr, "lock counter: no %s to pass the call on to\n", name);
    abort();
  }
  return reinterpret_cast<Fn>(f);
}

struct Report {
  ~Report() {
    const char *path = getenv("WANBOARD_LOCK_COUNT");
    if (path == nullptr) return;
    if (FILE *f = fopen(path, "w")) {
      fprintf(f, "readers %ld writers %ld snapshots %ld\n", readers.load(), writers.load(), snapshots.load());
      fclose(f);
    }
  }
} report;

}  // namespace

extern "C" {

void *crwmmap_readerlock(struct crwmmap *h) {
  static auto next = next_of<void *(*)(struct crwmmap *)>("crwmmap_readerlock");
  ++readers;
  return next(h);
}

void *crwmmap_writerlock(struct crwmmap *h) {
  static auto next = next_of<void *(*)(struct crwmmap *)>("crwmmap_writerlock");
  ++writers;
  return next(h);
}

int wanboard_snapshot_take(wanboard_snapshot *snap) {
  static auto next = next_of<int (*)(wanboard_snapshot *)>("wanboard_snapshot_take");
  ++snapshots;
  return next(snap);
}

}  // extern "C"
