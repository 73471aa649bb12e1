#include "base/args.h"

#include <errno.h>
#include <stdlib.h>

namespace cli {
inline namespace base {

bool parse_int(const std::string &s, long long lo, long long hi, long long &out) {
  if (s.empty()) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  // Leading zeros are read as in any number ("007" is 7), however many.
  while (i + 1 < s.size() && s[i] == '0') ++i;
  if (s.size() - i > 19) return false;
  errno = 0;
  char *end = nullptr;
  const long long v = strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool is_help(const std::string &arg) { return arg == "--help" || arg == "-h"; }

}  // namespace base
}  // namespace cli
