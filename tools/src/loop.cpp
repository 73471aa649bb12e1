/*
 * Turns SIGINT and SIGTERM into a flag that loops can poll between steps and that cuts their
 * sleeps short.
 */
#include "loop.h"

#include <errno.h>
#include <signal.h>
#include <time.h>

namespace cli {

namespace {
volatile sig_atomic_t stop_flag = 0;
void on_stop_signal(int) { stop_flag = 1; }
}  // namespace

void catch_stop_signals() {
  struct sigaction sa = {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool stop_requested() { return stop_flag != 0; }

bool sleep_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep() writes the unslept time back into ts, so a signal other than the two resumes with
  // the remainder.
  while (!stop_flag && nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  return !stop_flag;
}

}  // namespace cli
