// A 64-bit count divided by a 32-bit one.  On a 32-bit processor the
// compiler calls the C runtime's general 64-bit division for n / d, about
// 1 KB of code that the library would carry for its two rate divisions; the
// shift-and-subtract loop below is a few dozen bytes and exact.  64-bit
// processors divide in one instruction.
#ifndef WANBOARD_REGION_DIVIDE_H
#define WANBOARD_REGION_DIVIDE_H

#include <stdint.h>

namespace wb {

// n / d by the processor's 32-bit division for the high word and one bit at
// a time for the low word; d must not be 0.
inline uint64_t divide_bitwise(uint64_t n, uint32_t d) {
  const uint32_t high = static_cast<uint32_t>(n >> 32), low = static_cast<uint32_t>(n);
  uint32_t rest = high % d, q = 0;
  for (int bit = 31; bit >= 0; --bit) {
    const bool over = (rest >> 31) != 0;  // rest * 2 would not fit 32 bits
    rest = (rest << 1) | ((low >> bit) & 1u);
    q <<= 1;
    if (over || rest >= d) {
      rest -= d;
      q |= 1u;
    }
  }
  return (static_cast<uint64_t>(high / d) << 32) | q;
}

inline uint64_t divide(uint64_t n, uint32_t d) {
#if UINTPTR_MAX > 0xFFFFFFFFu
  return n / d;
#else
  return divide_bitwise(n, d);
#endif
}

}  // namespace wb

#endif
