// A secret kept in a file (a bearer token, a broker password): the file's
// first line, taken only from a regular file that its owner alone may read
// or write.
#ifndef WANBOARD_TOOLS_BASE_SECRET_FILE_H
#define WANBOARD_TOOLS_BASE_SECRET_FILE_H

#include <string>

namespace cli {
inline namespace base {

// The first line of path (at most 4096 bytes read, without its line end).
// what names the secret in the failures ("token", "password"): a file that
// cannot be opened, is not a regular file or is open to others ends the
// program (exit status 1).  With owner ("the server's user"), a file that
// belongs to neither the effective user nor root ends it too, the failure
// naming owner.  The caller checks the line itself.
std::string read_secret_file(const std::string &path, const std::string &what, const char *owner = nullptr);

}  // namespace base
}  // namespace cli

#endif
