// Byte-order-explicit field types of the region.  The region is a storage
// format: big-endian on every host, with no alignment of its own, so a field
// is a byte array.  On the big-endian target reading one is a plain load;
// on a little-endian host it is a load and a byte swap.
#ifndef WANBOARD_BE_H
#define WANBOARD_BE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

namespace wb {

template <typename T>
struct be {
  static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "field width");
  using unsigned_type =
      typename std::conditional<sizeof(T) == 2, uint16_t,
                                typename std::conditional<sizeof(T) == 4, uint32_t, uint64_t>::type>::type;

  uint8_t bytes[sizeof(T)];

  // One load or store and a byte swap where the host is little-endian;
  // alignment 1 is kept by going through memcpy.
  T get() const {
    unsigned_type v;
    memcpy(&v, bytes, sizeof v);
    return static_cast<T>(from_big(v));
  }
  void set(T value) {
    const unsigned_type v = from_big(static_cast<unsigned_type>(value));
    memcpy(bytes, &v, sizeof v);
  }
  // Big-endian to host order and back: the same swap.
  static unsigned_type from_big(unsigned_type v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    if constexpr (sizeof(T) == 2) return __builtin_bswap16(v);
    else if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
    else return __builtin_bswap64(v);
#endif
  }
  operator T() const { return get(); }
  be &operator=(T value) {
    set(value);
    return *this;
  }
};

using be16 = be<uint16_t>;
using bei16 = be<int16_t>;
using be32 = be<uint32_t>;
using bei32 = be<int32_t>;
using be64 = be<uint64_t>;

// A fixed text field: N bytes holding a string whose terminator may be
// missing when another process wrote the region.
template <size_t N>
struct text {
  char chars[N];
  static constexpr size_t capacity = N;

  // Length of the text, never looking past the field.
  size_t length() const {
    size_t n = 0;
    while (n < N && chars[n] != '\0') ++n;
    return n;
  }
  // Copies at most size - 1 characters and the terminator into dst (size > 0);
  // returns the number of characters copied.  Never reads past the field,
  // so an unterminated field is cut at its size.
  size_t copy_to(char *dst, size_t size) const {
    size_t n = length();
    if (n > size - 1) n = size - 1;
    for (size_t i = 0; i < n; ++i) dst[i] = chars[i];
    dst[n] = '\0';
    return n;
  }
  // The byte policies of a store.  store: src cut to N - 1 characters and
  // terminated, the bytes behind the terminator left as they are.
  // store_padded: the same text with every byte behind it zero, so the
  // whole field is replaced.  NULL stores the empty text.
  void store(const char *src) {
    size_t n = 0;
    if (src != nullptr)
      while (n < N - 1 && src[n] != '\0') {
        chars[n] = src[n];
        ++n;
      }
    chars[n] = '\0';
  }
  void store_padded(const char *src) {
    fill(src, N - 1);
    chars[N - 1] = '\0';
  }
  // The first `bytes` bytes only: src's characters, then zeros up to
  // `bytes` (strncpy's rule, so no terminator when src is that long); the
  // bytes from `bytes` on are left as they are.  NULL counts as empty.
  void fill(const char *src, size_t bytes) {
    size_t n = 0;
    if (src != nullptr)
      while (n < bytes && src[n] != '\0') {
        chars[n] = src[n];
        ++n;
      }
    for (; n < bytes; ++n) chars[n] = '\0';
  }
  // Every byte zero.
  void clear() { memset(chars, 0, N); }
  bool equals(const char *s, size_t limit = N) const {
    for (size_t i = 0; i < limit && i < N; ++i) {
      if (chars[i] != s[i]) return false;
      if (s[i] == '\0') return true;
    }
    return true;
  }
};

// Bytes that no operation reads or writes.
template <size_t N>
struct reserved {
  uint8_t bytes[N];
};

}  // namespace wb

#endif
