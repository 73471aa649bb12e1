#include <stdint.h>

#include <algorithm>
#include <string>

#include "render/views.h"
#include "wanboard.h"

namespace cli {
inline namespace render {

namespace {

const char *const kBlocks[8] = {"\xE2\x96\x81", "\xE2\x96\x82", "\xE2\x96\x83", "\xE2\x96\x84",
                                "\xE2\x96\x85", "\xE2\x96\x86", "\xE2\x96\x87", "\xE2\x96\x88"};
const char kAsciiLevels[] = ".:-=+*#@";

}  // namespace

// One bar per sample, oldest on the left: a blank for 0, else one of eight
// heights, the highest for `scale` and above (scale 0: the history's own
// highest).
std::string sparkline(const History &h, uint64_t scale, bool ascii) {
  const size_t n = std::min<size_t>(h.samples.size(), WANBOARD_RATE_SAMPLES);
  if (scale == 0)
    for (size_t i = 0; i < n; ++i) scale = std::max(scale, h.samples[i].bytes_rate);
  std::string out;
  for (size_t k = n; k-- > 0;) {  // samples are newest first
    const uint64_t r = h.samples[k].bytes_rate;
    if (r == 0 || scale == 0) {
      out += ' ';
      continue;
    }
    // The lowest bar k whose k eighths of the scale reach the rate, in
    // integers: floor(k * scale / 8) without overflow.
    int level = 1;
    while (level < 8 && r > static_cast<uint64_t>(level) * (scale / 8) + static_cast<uint64_t>(level) * (scale % 8) / 8)
      ++level;
    out += ascii ? std::string(1, kAsciiLevels[level - 1]) : kBlocks[level - 1];
  }
  return out;
}

}  // namespace render
}  // namespace cli
