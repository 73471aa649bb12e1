// The generated table of every exported function (calls.inc), for a test
// that defines, before including this, the class Input whose members make
// each call's arguments and whose visit() counts the walks' callbacks.
#ifndef WANBOARD_TESTS_RELIABILITY_CALL_TABLE_H
#define WANBOARD_TESTS_RELIABILITY_CALL_TABLE_H

struct Call {
  const char *name;
  void (*run)(Input &);
};

inline int on_route(int, int, int32_t, int32_t, int32_t, int32_t, void *user) {
  return static_cast<Input *>(user)->visit();
}
inline int on_mc(int, int32_t, int32_t, void *user) { return static_cast<Input *>(user)->visit(); }
inline int on_nqos(const char *, const char *, int, int, int, int, void *user) {
  return static_cast<Input *>(user)->visit();
}

#include "calls.inc"

#endif
