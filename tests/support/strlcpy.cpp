// strlcpy for the test platforms (the C library here has none): copies at
// most size - 1 bytes, terminates when size is above 0, returns strlen(src).
#include <string.h>

#include "platform.h"

size_t strlcpy(char *dst, const char *src, size_t size) {
  const size_t n = strlen(src);
  if (size > 0) {
    const size_t k = n < size - 1 ? n : size - 1;
    memcpy(dst, src, k);
    dst[k] = '\0';
  }
  return n;
}
