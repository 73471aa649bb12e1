// Shared pieces of the benchmark programs: the private board every run sets
// up, the clock, and a small crew of forked reader processes.
#ifndef WANBOARD_BENCH_BOARD_H
#define WANBOARD_BENCH_BOARD_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <vector>

#include "fundus.h"
#include "wanboard.h"

namespace bench {

// The connection the getters read (kept connected) and the one the setters
// flip between two statuses, so reads never see a state that adds a section.
constexpr int kReadConn = 0;
constexpr int kWriteConn = 1;
constexpr int kSyncGroup = 0;
constexpr const char *kName = "WAN uplink 0 (fibre, PPPoE, VLAN 7)";

// A lock handle of the benchmark's own on the board's region: the bare lock
// pair is measured on the very lock the library takes.
struct crwmmap *bare_handle();

// Offset and size of the route table in the region (4080 bytes).
size_t route_table_offset();
size_t route_table_bytes();
// Offset and size of the multicast from-WAN table (1536 bytes).
size_t mc_table_offset();
size_t mc_table_bytes();

// Set up in main before any benchmark runs; false (with a message on
// stderr) when the private region directory or the board cannot be made.
bool board_open();
void board_close();

inline uint64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// N child processes that call wanboard_get_connstatus in a loop from a
// common start until told to stop (or until their own deadline passes, so a
// parent stuck in a lock call still gets its lock back), each counting its
// calls.  Shared state lives in an anonymous shared mapping made before the
// fork.
class reader_crew {
 public:
  explicit reader_crew(int n, double deadline_seconds);
  ~reader_crew();
  reader_crew(const reader_crew &) = delete;
  reader_crew &operator=(const reader_crew &) = delete;

  bool ok() const { return ok_; }
  // Waits until every child is polling; false when one of them died.
  bool start();
  // Stops the children, reaps them and returns the sum of their counts;
  // false when a child failed (count then undefined).
  bool stop(uint64_t *total);

 private:
  struct alignas(64) counter {
    std::atomic<uint64_t> calls;
    std::atomic<int> ready;
  };
  struct shared {
    alignas(64) std::atomic<int> go;
    alignas(64) std::atomic<int> halt;
    counter child[64];
  };

  shared *shm_ = nullptr;
  std::vector<pid_t> pids_;
  bool ok_ = false;
  bool stopped_ = false;
  double deadline_;
};

}  // namespace bench

#endif
