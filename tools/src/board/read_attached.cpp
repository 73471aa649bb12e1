/*
 * Reads one board snapshot between attach_reader() and wanboard_exit(); of opt only the dir is
 * used.
 */
#include "board/read_attached.h"

#include "wanboard.h"

namespace cli {
inline namespace board {

Board read_attached(const Region &opt, const ReadScope &scope, Region *out) {
  const Region r = locate_region(opt.dir);
  attach_reader(r);
  Board b = read_board(scope);
  wanboard_exit();
  if (out) *out = r;
  return b;
}

}  // namespace board
}  // namespace cli
