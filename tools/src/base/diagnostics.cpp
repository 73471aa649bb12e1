#include "base/diagnostics.h"

#include <iostream>

namespace cli {
inline namespace base {

const char kProgramName[] = "wanboard";

std::string diagnostic(const std::string &line) { return std::string(kProgramName) + ": " + line; }

void warn(const std::string &line) {
  std::cout.flush();
  // One write, so that a reader of the stream sees the whole line.
  std::cerr << diagnostic(line) + "\n" << std::flush;
}

}  // namespace base
}  // namespace cli
