// The lock pairs side by side in one process: libfundus's reader and writer
// pairs and glibc's process-shared pthread_rwlock_t read and write pairs (on
// a shared file mapping, as a region's lock would be), so that with
// --benchmark_enable_random_interleaving the four are measured in turns under
// the same machine load.  Run by hand or from scripts/bench:
//   out/bench/bench/bench_lock_pairs --benchmark_repetitions=7 \
//     --benchmark_enable_random_interleaving=true
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "fundus.h"

namespace {

char dir[PATH_MAX];
// region and rw stay null until open_locks has made them; main unmaps region only if it is set.
struct crwmmap *region = nullptr;
pthread_rwlock_t *rw = nullptr;

// The four loops have the same shape, so what differs between them is the lock. ClobberMemory
// stands in for a body: the compiler must assume that memory changed between lock and unlock.
void BM_FundusReaderPair(benchmark::State &state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(crwmmap_readerlock(region));
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(crwmmap_readerunlock(region));
  }
}
BENCHMARK(BM_FundusReaderPair);

void BM_RwlockReaderPair(benchmark::State &state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(pthread_rwlock_rdlock(rw));
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(pthread_rwlock_unlock(rw));
  }
}
BENCHMARK(BM_RwlockReaderPair);

void BM_FundusWriterPair(benchmark::State &state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(crwmmap_writerlock(region));
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(crwmmap_writerunlock(region));
  }
}
BENCHMARK(BM_FundusWriterPair);

void BM_RwlockWriterPair(benchmark::State &state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(pthread_rwlock_wrlock(rw));
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(pthread_rwlock_unlock(rw));
  }
}
BENCHMARK(BM_RwlockWriterPair);

// Builds both locks in one temporary directory. A false return leaves in place what was made so
// far, and main does its cleanup on that path too.
bool open_locks() {
  const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  snprintf(dir, sizeof dir, "%s/fundus-pairs.XXXXXX", base);
  if (!mkdtemp(dir)) return false;
  setenv("FUNDUS_REGION_DIR", dir, 1);
  region = crwmmap_mapmem("pairs", 4096);
  if (!region) return false;
  std::string path = std::string(dir) + "/rwlock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  // A new file has no bytes, and touching a mapped page beyond its end raises SIGBUS, so it is
  // extended before the lock is written into it.
  if (fd < 0 || ftruncate(fd, 4096) != 0) return false;
  void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping outlives both the descriptor and the name. Unlinking here also clears the file out
  // of the way of the rmdir in main.
  close(fd);
  unlink(path.c_str());
  if (p == MAP_FAILED) return false;
  rw = static_cast<pthread_rwlock_t *>(p);
  pthread_rwlockattr_t a;
  pthread_rwlockattr_init(&a);
  // The default attribute makes a lock for the threads of one process only, which would not
  // compare with a region's lock.
  pthread_rwlockattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  int e = pthread_rwlock_init(rw, &a);
  pthread_rwlockattr_destroy(&a);
  return e == 0;
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bool ok = open_locks();
  if (!ok) fprintf(stderr, "bench_lock_pairs: cannot set up the locks in %s\n", dir);
  // The benchmarks use region and rw without a check, so they run only after a complete setup.
  if (ok) {
    benchmark::AddCustomContext("wanboard_lock_robust", fundus_lock_is_robust(region) ? "yes" : "no");
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  if (region) crwmmap_unmap(region);
  fundus_remove("pairs");
  rmdir(dir);
  return ok ? 0 : 1;
}
