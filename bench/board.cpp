/*
 * Sets up the private board the benchmarks run on and forks readers that poll it. board_open makes
 * a temporary directory, points the library at it, maps the region a second time for the bare lock
 * handle and fills the tables; board_close undoes this, also after an open that failed halfway. A
 * reader_crew is constructed, started and stopped in that order, once the board is open. Parent
 * and children coordinate through flags and counters in one shared mapping, and a child reports a
 * wrong status by its exit code.
 */
#include "board.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "layout.h"

namespace bench {
namespace {

char region_dir[PATH_MAX];
struct crwmmap *bare = nullptr;

// tmpfs when there is one, so the region is memory as on the device and
// not a disk file with write-back.
const char *dir_base() {
  const char *t = getenv("TMPDIR");
  if (t && *t) return t;
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return "/tmp";
}

bool fill_board() {
  if (wanboard_set_connstatus(kReadConn, WANBOARD_CONNSTATUS_CONNECTED) != 1) return false;
  if (wanboard_get_connstatus(kReadConn) != WANBOARD_CONNSTATUS_CONNECTED) return false;
  wanboard_set_connstatus(kWriteConn, WANBOARD_CONNSTATUS_DISCONNECTED);
  if (wanboard_set_name(kReadConn, kName) != 0) return false;
  // A full history: more updates than samples, with growing totals.
  uint64_t bytes = 1000000, second = 5000, third = 70;
  for (int i = 0; i < 3 * WANBOARD_RATE_SAMPLES; i++) {
    // The step grows by 1000 each time, 123456 then 124456, so successive deltas differ.
    bytes += 123456 + 1000u * static_cast<unsigned>(i);
    second += 100;
    third += 1;
    if (wanboard_set_upstream_stat_sg(kSyncGroup, 1000, bytes, second, third) != 0) return false;
  }
  // A full route table: the writer clears it before its first add.
  wanboard_clear_routes(-1, -1);
  for (int i = 0; i < WANBOARD_ROUTES; i++)
    if (wanboard_add_route(i % 7, 0x0a000000 + i, 0xffffff00, 0x0a0000fe, i) != 0) return false;
  // A full multicast from-WAN table, spread over the connections.
  wanboard_clear_mc_from_wan(-1);
  for (int i = 0; i < WANBOARD_MC_ENTRIES; i++)
    if (wanboard_add_mc_from_wan(i % 9, static_cast<int32_t>(0xe0000100u + static_cast<uint32_t>(i)), i) != 0)
      return false;
  return true;
}

}  // namespace

struct crwmmap *bare_handle() {
  return bare;
}

size_t route_table_offset() { return offsetof(wb::wanboard_region, routes); }
size_t route_table_bytes() { return sizeof(wb::wanboard_region::routes); }
// calls.cpp passes 4080 bytes and 6 words per entry as template arguments, so a new layout needs
// both places changed.
static_assert(sizeof(wb::wanboard_region::routes) == 4080, "the route table is 170 entries of 24 bytes");
size_t mc_table_offset() { return offsetof(wb::wanboard_region, mc_from_wan); }
size_t mc_table_bytes() { return sizeof(wb::wanboard_region::mc_from_wan); }
static_assert(sizeof(wb::wanboard_region::mc_from_wan) == 1536, "the multicast table is 128 entries of 12 bytes");
static_assert(sizeof(wb::wanboard_region) == WANBOARD_REGION_SIZE, "layout and header agree");

bool board_open() {
  snprintf(region_dir, sizeof region_dir, "%s/wanboard-bench.XXXXXX", dir_base());
  if (!mkdtemp(region_dir)) {
    fprintf(stderr, "bench: mkdtemp %s: %s\n", region_dir, strerror(errno));
    return false;
  }
  // Has to precede wanboard_init and crwmmap_mapmem, which both work on the region in this
  // directory.
  setenv("FUNDUS_REGION_DIR", region_dir, 1);
  if (wanboard_init() != 0) {
    fprintf(stderr, "bench: wanboard_init failed in %s\n", region_dir);
    return false;
  }
  bare = crwmmap_mapmem(WANBOARD_REGION_NAME, WANBOARD_REGION_SIZE);
  if (!bare) {
    fprintf(stderr, "bench: crwmmap_mapmem failed in %s\n", region_dir);
    return false;
  }
  if (!fill_board()) {
    fprintf(stderr, "bench: filling the board failed\n");
    return false;
  }
  return true;
}

void board_close() {
  if (bare) crwmmap_unmap(bare);
  bare = nullptr;
  wanboard_exit();
  if (region_dir[0]) {
    // rmdir takes only an empty directory, so the region goes first.
    fundus_remove(WANBOARD_REGION_NAME);
    rmdir(region_dir);
  }
}

// ---- reader processes ---------------------------------------------------------

reader_crew::reader_crew(int n, double deadline_seconds) : deadline_(deadline_seconds) {
  // 64 is the length of the child array. Outside the range ok_ stays false and nothing is forked.
  if (n < 0 || n > 64) return;
  void *p = mmap(nullptr, sizeof(shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  shm_ = new (p) shared();
  const uint64_t deadline_ns = static_cast<uint64_t>(deadline_ * 1e9);
  for (int i = 0; i < n; i++) {
    const pid_t pid = fork();
    if (pid < 0) return;  // the destructor reaps those already made
    if (pid == 0) {
      counter &me = shm_->child[i];
      benchmark::DoNotOptimize(wanboard_get_connstatus(kReadConn));
      me.ready.store(1);
      while (!shm_->go.load(std::memory_order_acquire)) {
      }
      // Counted from the start signal, not from the fork, so a slow start does not shorten the
      // polling time.
      const uint64_t until = now_ns() + deadline_ns;
      uint64_t calls = 0;
      bool right = true;
      for (;;) {
        for (int k = 0; k < 64; k++) right &= wanboard_get_connstatus(kReadConn) == WANBOARD_CONNSTATUS_CONNECTED;
        calls += 64;
        if (shm_->halt.load(std::memory_order_relaxed)) break;
        // calls grows by 64, so its low 16 bits are zero once in 1024 batches, at 65536, 131072
        // and so on; the clock is read only then.
        if ((calls & 0xffff) == 0 && now_ns() > until) break;
      }
      me.calls.store(calls);
      // _exit skips the exit handlers and static destructors inherited from the parent.
      _exit(right ? 0 : 3);
    }
    pids_.push_back(pid);
  }
  ok_ = true;
}

bool reader_crew::start() {
  const uint64_t give_up = now_ns() + 10000000000ull;
  for (size_t i = 0; i < pids_.size(); i++)
    while (!shm_->child[i].ready.load()) {
      int status;
      // With WNOHANG a living child gives 0. A match means it died and is now reaped, so its pid
      // becomes -1 and stop() will not wait for it again.
      if (waitpid(pids_[i], &status, WNOHANG) == pids_[i]) {
        pids_[i] = -1;
        return false;
      }
      if (now_ns() > give_up) return false;
      usleep(100);
    }
  shm_->go.store(1, std::memory_order_release);
  return true;
}

bool reader_crew::stop(uint64_t *total) {
  bool good = true;
  // halt is set before go, so a child still waiting for the start sees both and leaves after one
  // batch of 64 calls.
  shm_->halt.store(1);
  shm_->go.store(1);
  uint64_t sum = 0;
  for (size_t i = 0; i < pids_.size(); i++) {
    if (pids_[i] < 0) {
      good = false;
      continue;
    }
    int status = 0;
    while (waitpid(pids_[i], &status, 0) < 0 && errno == EINTR) {
    }
    pids_[i] = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) good = false;
    // A child stores its count just before exiting, so it is read only after the wait.
    sum += shm_->child[i].calls.load();
  }
  stopped_ = true;
  if (total) *total = sum;
  return good;
}

reader_crew::~reader_crew() {
  if (!shm_) return;
  // Children are told to stop, never killed: a reader killed inside its
  // section would leave the baseline lock held for good.
  if (!stopped_) stop(nullptr);
  shm_->~shared();
  munmap(shm_, sizeof(shared));
}

}  // namespace bench
