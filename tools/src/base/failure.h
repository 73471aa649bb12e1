// How the command ends: its exit statuses, and the failure that ends it with
// one line on standard error.
#ifndef WANBOARD_TOOLS_BASE_FAILURE_H
#define WANBOARD_TOOLS_BASE_FAILURE_H

#include <stdexcept>
#include <string>

namespace cli {
inline namespace base {

enum Exit { kOk = 0, kFailure = 1, kUsage = 2 };

// Thrown to end the program with one line on stderr and an exit status.
struct Failure : std::runtime_error {
  Failure(int exit_status, const std::string &what) : std::runtime_error(what), status(exit_status) {}
  int status;
};
[[noreturn]] inline void usage_error(const std::string &what) { throw Failure(kUsage, what); }
[[noreturn]] inline void failure(const std::string &what) { throw Failure(kFailure, what); }

}  // namespace base
}  // namespace cli

#endif
