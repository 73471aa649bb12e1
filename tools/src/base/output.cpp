#include "base/output.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "base/diagnostics.h"
#include "base/failure.h"
#include "base/system.h"

namespace cli {
inline namespace base {

namespace {

void on_sigpipe(int) {}

}  // namespace

// A reader that stopped reading (head, a closed socket) is no failure:
// standard tools end quietly then.  SIGPIPE gets a handler that does nothing,
// so a write to a closed pipe returns EPIPE instead of ending the program; a
// handler, unlike SIG_IGN, is not inherited by the hook programs (exec
// resets it).
void quiet_closed_pipes() { set_signal(SIGPIPE, on_sigpipe, SA_RESTART); }

// Standard output is a pipe or socket whose reading end is closed.
bool reader_gone() {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return false;
  struct pollfd p = {STDOUT_FILENO, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

// Output that could not be written (a full disk, /dev/full) is a failure of
// the command, whichever command wrote it; a reader that went away is not.
int checked_output(int status) {
  // std::cout writes through to stdout (synchronised with stdio), so what
  // is still unwritten is in stdout's buffer.  A write that failed earlier,
  // when the buffer filled, has left its reason in errno, unless a later
  // failure replaced it: only the reasons a write gives are named.
  const int earlier = errno;
  errno = 0;
  const bool flushed = fflush(stdout) == 0;
  const int now = errno;
  std::cout.flush();
  if (flushed && !ferror(stdout) && std::cout) return status;
  const int err = !flushed ? now : earlier;
  if (err == EPIPE || reader_gone()) return status;
  const bool write_reason =
      err == ENOSPC || err == EDQUOT || err == EFBIG || err == EIO || err == EPIPE || err == EBADF;
  warn(std::string("cannot write the output: ") + (write_reason ? strerror(err) : "a write failed"));
  return status == kOk ? kFailure : status;
}

bool output_stopped() {
  std::cout.flush();
  fflush(stdout);
  return !std::cout || ferror(stdout) || reader_gone();
}

}  // namespace base
}  // namespace cli
