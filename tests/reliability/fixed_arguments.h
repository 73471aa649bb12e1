// The arguments the generated call table (calls.inc) asks for, as the tests
// that run every exported function with set arguments give them: number 0,
// scalars 1, sizes 16, outputs of one element, callbacks as given.  The
// test's class (Arguments, deriving from this) supplies the memory:
// buffer<T>(count) and text().
#ifndef WANBOARD_FIXED_ARGUMENTS_H
#define WANBOARD_FIXED_ARGUMENTS_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

template <typename Arguments>
class FixedArguments {
 public:
  int number() {
    took_number = true;
    return 0;
  }
  template <typename T>
  T scalar() {
    return T(1);
  }
  template <typename T>
  T size() {
    return T(16);
  }
  static size_t room(long long n) { return n < 1 ? 1 : static_cast<size_t>(n); }
  template <typename T>
  T *output(bool) {
    return static_cast<Arguments *>(this)->template buffer<T>(1);
  }
  template <typename F>
  F callback(F f) {
    return f;
  }
  int visit() {
    ++visits;
    return 0;
  }
  void result(long long) {}
  void looked_at_text(const char *) {}

  int visits = 0;
  bool took_number = false;

 protected:
  // A block of its own, one byte longer than asked and filled with fill,
  // kept until the arguments end.
  uint8_t *block(size_t bytes, uint8_t fill) {
    blocks_.emplace_back(bytes + 1, fill);
    return blocks_.back().data();
  }

 private:
  std::vector<std::vector<uint8_t>> blocks_;
};

#endif
