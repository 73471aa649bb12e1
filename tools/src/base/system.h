// The few system calls the command makes the same way in several places:
// installing a signal's handler, writing a whole buffer, the clock.
#ifndef WANBOARD_TOOLS_BASE_SYSTEM_H
#define WANBOARD_TOOLS_BASE_SYSTEM_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace cli {
inline namespace base {

// Installs handler (a function, SIG_DFL or SIG_IGN) for sig with an empty
// mask.  Without SA_RESTART in flags a blocking call that the signal
// interrupts returns EINTR, which is how the loops notice it.
void set_signal(int sig, void (*handler)(int), int flags = 0);
// Gives sig the action that from has now.
void copy_signal(int from, int sig);

// Writes all of data to fd, again after EINTR and short writes; false
// (errno set, EIO for a write that took nothing) when a write failed.
bool write_all(int fd, const char *data, size_t size);
inline bool write_all(int fd, const std::string &s) { return write_all(fd, s.data(), s.size()); }

// Current calendar time in seconds.
int64_t now_seconds();

}  // namespace base
}  // namespace cli

#endif
