// The least an idle watcher does: waits for the board's next change with
// wanboard_wait_change, TIMEOUT_MS at a time, until SIGTERM or SIGINT.
// bench/idle_wakeups measures a watch's wake-ups against this one's.
//   bench_floor_watcher TIMEOUT_MS   (the region of $FUNDUS_REGION_DIR)
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "wanboard.h"

namespace {

volatile sig_atomic_t stop = 0;
void on_stop(int) { stop = 1; }

}  // namespace

int main(int argc, char **argv) {
  const int timeout_ms = argc == 2 ? atoi(argv[1]) : 0;
  if (timeout_ms <= 0) {
    fprintf(stderr, "usage: bench_floor_watcher TIMEOUT_MS\n");
    return 2;
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  if (wanboard_init() != 0) return 1;
  uint32_t seen = wanboard_get_change_count();
  while (!stop)
    if (wanboard_wait_change(seen, timeout_ms) == 1) seen = wanboard_get_change_count();
  wanboard_exit();
  return 0;
}
