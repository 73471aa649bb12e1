// Whether a connection's records hold nothing: every byte zero, as in a
// region just created.
#include <string.h>

#include "frame.h"
#include "wanboard.h"

namespace wb {
namespace {

// Every byte of the record is zero.  Read as bytes: a record's padding and
// reserved bytes count too, so a record is blank only when no byte of it was
// ever left anything but zero.  Each byte equals the one after it, and the
// last one is zero: the C library's comparison, which reads many bytes at a
// time (a connection's record is 6 KB).
__attribute__((noinline)) bool zero_bytes(const unsigned char *bytes, size_t size) {
  return bytes[size - 1] == 0 && memcmp(bytes, bytes + 1, size - 1) == 0;
}

template <typename T>
bool all_zero(const T &record) {
  return zero_bytes(reinterpret_cast<const unsigned char *>(&record), sizeof record);
}

}  // namespace
}  // namespace wb

using namespace wb;

int wanboard_is_blank_conn(int conn) {
  return read_conn(conn, -1, [](const conn_view &c) {
    return all_zero(c.conn) && all_zero(c.ipv6) && all_zero(c.statistic) ? 1 : 0;
  });
}
