// A pipe between a test and the processes it forks: steps named by a byte
// (send, receive), progress counted (post, await) and a release that lets
// every waiting child go on at once.
#ifndef WANBOARD_TESTS_SUPPORT_PIPE_H
#define WANBOARD_TESTS_SUPPORT_PIPE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

namespace test_support {

// Milliseconds of the monotonic clock.
inline double monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

struct Pipe {
  int fd[2];
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    close(fd[0]);
    close(fd[1]);
  }

  // One step named by a byte, and the next step the other side sent (0 at
  // the end of the pipe).
  void send(char step) { EXPECT_EQ(write(fd[1], &step, 1), 1); }
  char receive() {
    char step = 0;
    return read(fd[0], &step, 1) == 1 ? step : 0;
  }
  // Progress without a name: one byte per event.
  void post() const {
    char c = 1;
    (void)!write(fd[1], &c, 1);
  }
  // In a child: waits until the parent calls release().  The child's own
  // copy of the writing end is closed first, so that it sees the end.
  void await_release() const {
    close(fd[1]);
    char c;
    (void)!read(fd[0], &c, 1);
  }
  // In the parent: lets every child in await_release() go on at once, by
  // closing the last writing end (replaced by /dev/null for the destructor).
  void release() {
    close(fd[1]);
    fd[1] = open("/dev/null", O_WRONLY);
  }
  // Waits up to ms for n events; returns how many arrived.
  int await(int n, int ms) const {
    int got = 0;
    const double end = monotonic_ms() + ms;
    while (got < n) {
      const int left = static_cast<int>(end - monotonic_ms());
      if (left <= 0) break;
      struct timeval tv = {left / 1000, (left % 1000) * 1000};
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd[0], &set);
      if (select(fd[0] + 1, &set, nullptr, nullptr, &tv) > 0) {
        char c;
        if (read(fd[0], &c, 1) == 1) got++;
      }
    }
    return got;
  }
};

}  // namespace test_support

#endif
