// Every run works on a board of its own in a private region directory, so
// it never touches a device's region or another run's.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "board.h"

#ifndef WANBOARD_BENCH_LOCK
#error "WANBOARD_BENCH_LOCK names the lock this program is linked with"
#endif

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!bench::board_open()) {
    bench::board_close();
    return 1;
  }
  const bool robust = fundus_lock_is_robust(bench::bare_handle()) != 0;
  if (strcmp(WANBOARD_BENCH_LOCK, "robust") == 0 && !robust)
    fprintf(stderr, "bench: warning: the robust lock runs in its plain form here\n");
  benchmark::AddCustomContext("wanboard_lock", WANBOARD_BENCH_LOCK);
  benchmark::AddCustomContext("wanboard_lock_robust", robust ? "yes" : "no");
  benchmark::AddCustomContext("nproc", std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::board_close();
  return 0;
}
