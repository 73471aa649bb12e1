// The program's messages on standard error, each one line with the
// program's name in front: "wanboard: cannot write the output: ...".
#ifndef WANBOARD_TOOLS_BASE_DIAGNOSTICS_H
#define WANBOARD_TOOLS_BASE_DIAGNOSTICS_H

#include <string>

namespace cli {
inline namespace base {

// The name the messages start with.
extern const char kProgramName[];

// "wanboard: " + line.
std::string diagnostic(const std::string &line);
// Writes diagnostic(line) and a newline to standard error in one write,
// standard output flushed first so that the two come in the order they
// were made.
void warn(const std::string &line);

}  // namespace base
}  // namespace cli

#endif
