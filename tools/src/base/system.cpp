/*
 * Wraps sigaction, write and time, keeping no state between calls.
 */
#include "base/system.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

namespace cli {
inline namespace base {

void set_signal(int sig, void (*handler)(int), int flags) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

void copy_signal(int from, int sig) {
  struct sigaction sa;
  // Copies the whole action, so the mask and flags go along with the handler.
  if (sigaction(from, nullptr, &sa) == 0) sigaction(sig, &sa, nullptr);
}

bool write_all(int fd, const char *data, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n > 0) {
      // After a short write the next one starts at the rest: 4 of 10 bytes taken leaves 6 from
      // data + 4.
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

int64_t now_seconds() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace base
}  // namespace cli
