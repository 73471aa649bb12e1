// Whether a connection's or a sync group's records hold nothing: every byte
// zero, as in a region just created.
#include <string.h>

#include "frame.h"
#include "wanboard.h"

namespace wb {
namespace {

// Every byte of the record is zero.  Read as bytes: a record's padding and
// reserved bytes count too, so a record is blank only when no byte of it was
// ever left anything but zero.  Its first byte is zero and each byte equals
// the one after it: the C library's comparison, which reads many bytes at a
// time (a line's rate histories are 11 KB).
template <typename T>
bool all_zero(const T &record) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&record);
  return bytes[0] == 0 && memcmp(bytes, bytes + 1, sizeof record - 1) == 0;
}

}  // namespace
}  // namespace wb

using namespace wb;

int wanboard_is_blank_conn(int sel) {
  return read_selected(sel, -1, [](const conn_view &c) {
    return all_zero(c.conn) && all_zero(c.ipv6) && all_zero(c.statistic) ? 1 : 0;
  });
}

int wanboard_is_blank_sg(int sg) {
  return read_sg(sg, -1, [](const sg_view &s) { return all_zero(s.sg) && all_zero(s.traffic) ? 1 : 0; });
}
