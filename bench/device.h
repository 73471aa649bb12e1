// Shared pieces of the benchmarks of the command's servers (serve, publish):
// the board of a device they are measured on, and a process's memory.
#ifndef WANBOARD_BENCH_DEVICE_H
#define WANBOARD_BENCH_DEVICE_H

#include <sys/types.h>

#include <fstream>
#include <string>

#include "run_cli.h"
#include "wanboard.h"

namespace bench_device {

// Two connections up (internet and voip) and a VDSL line with 20 samples
// of its up- and downstream histories; called by run_cli::write_board.
inline void set_board() {
  using run_cli::v4;
  wanboard_set_sync_group_name(0, "vdsl");
  wanboard_set_mode_sg(0, WANBOARD_MODE_VDSL);
  wanboard_set_syncstatus(0, 1);
  uint64_t up = 0, down = 0;
  for (int i = 0; i < 20; ++i) {
    wanboard_set_upstream_stat_sg(0, 1000, up += 400000, 0, 0);
    wanboard_set_downstream_stat_sg(0, 1000, down += 4000000, 0, 0);
  }
  for (int c = 0; c < 2; ++c) {
    wanboard_set_name(c, c ? "voip" : "internet");
    wanboard_set_ipaddresses(c, v4(203, 0, 113, 45 + c), v4(255, 255, 255, 255), 0, v4(203, 0, 113, 1), 1492, 0, 0, 0);
    wanboard_set_connstatus(c, WANBOARD_CONNSTATUS_CONNECTED);
  }
}

// The resident memory of process pid in KiB, -1 when it cannot be read.
inline long rss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace bench_device

#endif
