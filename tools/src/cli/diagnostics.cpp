/*
 * Puts the program's name before a message and writes it to standard error, after flushing
 * standard output so earlier output comes first.
 */
#include "cli/diagnostics.h"

#include <iostream>

namespace cli {

const char kProgramName[] = "wanboard";

std::string diagnostic(const std::string &line) { return std::string(kProgramName) + ": " + line; }

void warn(const std::string &line) {
  std::cout.flush();
  std::cerr << diagnostic(line) << std::endl;
}

}  // namespace cli
