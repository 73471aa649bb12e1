// The words of a command line: strict whole numbers, and the help option.
#ifndef WANBOARD_TOOLS_BASE_ARGS_H
#define WANBOARD_TOOLS_BASE_ARGS_H

#include <string>

namespace cli {
inline namespace base {

// Strict number parsing for arguments: digits only (a '-' in front), within
// lo..hi; false, out untouched, for anything else.
bool parse_int(const std::string &s, long long lo, long long hi, long long &out);

// "--help" or "-h".
bool is_help(const std::string &arg);

}  // namespace base
}  // namespace cli

#endif
