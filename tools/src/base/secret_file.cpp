/*
 * Opens the file once and makes the checks through fstat on that descriptor, so the file judged is
 * the file read even if the path is changed meanwhile. Each refused check closes the descriptor
 * before failure().
 */
#include "base/secret_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/failure.h"
#include "base/format.h"

namespace cli {
inline namespace base {

std::string read_secret_file(const std::string &path, const std::string &what, const char *owner) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) failure("cannot open the " + what + " file " + printable(path) + ": " + strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    failure("the " + what + " file " + printable(path) + " is not a regular file");
  }
  if (owner != nullptr && st.st_uid != geteuid() && st.st_uid != 0) {
    close(fd);
    failure("the " + what + " file " + printable(path) + " belongs to user " + std::to_string(st.st_uid) +
            ": it must be " + owner + "'s (" + std::to_string(geteuid()) + ") or root's");
  }
  // Refuses a file with a group or other bit set: 0600 and 0400 pass, 0640 fails and is reported
  // as mode 640.
  if (st.st_mode & 077) {
    close(fd);
    failure("the " + what + " file " + printable(path) + " may be read or written by others (mode " +
            std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
            std::to_string(st.st_mode & 7) + "): make it the owner's alone (chmod 600)");
  }
  std::string text;
  char buf[512];
  ssize_t n;
  while (text.size() < 4096 && (n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  // Cutting at CR too keeps a CRLF file from leaving a CR in the secret.
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

}  // namespace base
}  // namespace cli
