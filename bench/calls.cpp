// Cost of one call, each beside the bare lock pair of the same platform: a
// library call is one lock section, so what it costs beyond the pair is the
// library's own work.
#include <string.h>

#include <benchmark/benchmark.h>

#include "board.h"

namespace bench {
namespace {

int empty_route_cb(int, int, int32_t, int32_t, int32_t, int32_t, void *) { return 0; }
// Called through a volatile pointer, so the reference cannot inline it.
wanboard_route_cb volatile route_cb = empty_route_cb;
int empty_mc_cb(int, int32_t, int32_t, void *) { return 0; }
wanboard_mc_cb volatile mc_cb = empty_mc_cb;

void BM_BareReaderPair(benchmark::State &state) {
  struct crwmmap *h = bare_handle();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crwmmap_readerlock(h));
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(crwmmap_readerunlock(h));
  }
}
BENCHMARK(BM_BareReaderPair);

void BM_BareWriterPair(benchmark::State &state) {
  struct crwmmap *h = bare_handle();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crwmmap_writerlock(h));
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(crwmmap_writerunlock(h));
  }
}
BENCHMARK(BM_BareWriterPair);

void BM_GetConnstatus(benchmark::State &state) {
  if (wanboard_get_connstatus(kReadConn) != WANBOARD_CONNSTATUS_CONNECTED) state.SkipWithError("wrong status");
  for (auto _ : state) benchmark::DoNotOptimize(wanboard_get_connstatus(kReadConn));
}
BENCHMARK(BM_GetConnstatus);

void BM_SetConnstatus(benchmark::State &state) {
  // Two statuses on either side of "connected", so every call stores, stamps
  // and advances the change sequence.
  const int flip[2] = {WANBOARD_CONNSTATUS_DISCONNECTED, WANBOARD_CONNSTATUS_CONNECTED};
  unsigned i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(wanboard_set_connstatus(kWriteConn, flip[++i & 1]));
  if (wanboard_get_connstatus(kWriteConn) != flip[i & 1]) state.SkipWithError("the setter did not store");
}
BENCHMARK(BM_SetConnstatus);

// Text and address setters: the caller's bytes are copied (bounded by the
// field) before the writer lock, then stored under it.
void BM_SetName(benchmark::State &state) {
  const char *names[2] = {kName, "WAN uplink 1 (VDSL, PPPoE)"};
  unsigned i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(wanboard_set_name(kWriteConn, names[++i & 1]));
  char buf[128];
  if (wanboard_get_name(kWriteConn, buf, sizeof buf) != 0 || strcmp(buf, names[i & 1]) != 0)
    state.SkipWithError("the setter did not store");
}
BENCHMARK(BM_SetName);

void BM_SetIpv6Addrinfo(benchmark::State &state) {
  uint8_t address[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  unsigned i = 0;
  for (auto _ : state) {
    address[15] = static_cast<uint8_t>(++i);
    benchmark::DoNotOptimize(wanboard_set_ipv6_addrinfo(kWriteConn, address, 64, 3600, 1800));
  }
  uint8_t back[16];
  int32_t len = 0;
  wanboard_get_ipv6_addrinfo(kWriteConn, back, &len, nullptr, nullptr);
  if (memcmp(back, address, sizeof back) != 0 || len != 64) state.SkipWithError("the setter did not store");
}
BENCHMARK(BM_SetIpv6Addrinfo);

void BM_GetName(benchmark::State &state) {
  char buf[128];
  if (wanboard_get_name(kReadConn, buf, sizeof buf) != 0 || strcmp(buf, kName) != 0) state.SkipWithError("wrong name");
  for (auto _ : state) {
    benchmark::DoNotOptimize(wanboard_get_name(kReadConn, buf, sizeof buf));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GetName);

void BM_ConnstatusChanged(benchmark::State &state) {
  uint32_t seq = 0, addr = 0;
  int status = 0;
  if (wanboard_connstatus_changed(kReadConn, &seq, &status, &addr) != 1 || status != WANBOARD_CONNSTATUS_CONNECTED)
    state.SkipWithError("no change seen");
  for (auto _ : state) {
    benchmark::DoNotOptimize(wanboard_connstatus_changed(kReadConn, &seq, &status, &addr));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ConnstatusChanged);

void BM_SetUpstreamStat(benchmark::State &state) {
  // Running totals keep growing across the runs of this function; one
  // untimed update first, so even a single timed one records a known step.
  static uint64_t bytes = 1u << 30, second = 1u << 20, third = 1000;
  wanboard_rate_sample s[1];
  wanboard_set_upstream_stat_sg(kSyncGroup, 1000, bytes, second, third);
  for (auto _ : state) {
    bytes += 1500 * 800;
    second += 800;
    ++third;
    benchmark::DoNotOptimize(wanboard_set_upstream_stat_sg(kSyncGroup, 1000, bytes, second, third));
  }
  if (wanboard_get_upstream_stat_cur_sg(kSyncGroup, s, 1) != 0 || s[0].bytes_delta != 1500 * 800)
    state.SkipWithError("the update did not record");
}
BENCHMARK(BM_SetUpstreamStat);

void BM_GetUpstreamStat20(benchmark::State &state) {
  wanboard_rate_sample s[WANBOARD_RATE_SAMPLES];
  for (auto _ : state) {
    benchmark::DoNotOptimize(wanboard_get_upstream_stat_cur_sg(kSyncGroup, s, WANBOARD_RATE_SAMPLES));
    benchmark::ClobberMemory();
  }
  if (s[WANBOARD_RATE_SAMPLES - 1].bytes_delta == 0) state.SkipWithError("history not full");
}
BENCHMARK(BM_GetUpstreamStat20);

// The least a walk can cost: the reader pair around a copy of the table,
// then one call of the callback per entry (Words 32-bit values each).
template <size_t Bytes, size_t Words, typename Call>
void walk_reference(benchmark::State &state, size_t offset, size_t bytes, Call call) {
  struct crwmmap *h = bare_handle();
  alignas(8) unsigned char copy[Bytes];
  if (bytes != sizeof copy) state.SkipWithError("unexpected table size");
  for (auto _ : state) {
    const unsigned char *base = static_cast<const unsigned char *>(crwmmap_readerlock(h));
    memcpy(copy, base + offset, sizeof copy);
    crwmmap_readerunlock(h);
    benchmark::DoNotOptimize(copy);
    int calls = 0;
    for (size_t e = 0; e < sizeof copy; e += 4 * Words) {
      int32_t v[Words];
      memcpy(v, copy + e, sizeof v);
      calls += call(v) >= 0;
    }
    benchmark::DoNotOptimize(calls);
  }
}

void BM_WalkReference(benchmark::State &state) {
  walk_reference<4080, 6>(state, route_table_offset(), route_table_bytes(),
                          [](const int32_t *v) { return route_cb(v[0], v[1], v[2], v[3], v[4], v[5], nullptr); });
}
BENCHMARK(BM_WalkReference);

void BM_WalkRoutes(benchmark::State &state) {
  if (wanboard_walk_routes(-1, empty_route_cb, nullptr) != WANBOARD_ROUTES) state.SkipWithError("table not full");
  for (auto _ : state) benchmark::DoNotOptimize(wanboard_walk_routes(-1, empty_route_cb, nullptr));
}
BENCHMARK(BM_WalkRoutes);

void BM_WalkMcReference(benchmark::State &state) {
  walk_reference<1536, 3>(state, mc_table_offset(), mc_table_bytes(),
                          [](const int32_t *v) { return mc_cb(v[0], v[1], v[2], nullptr); });
}
BENCHMARK(BM_WalkMcReference);

void BM_WalkMcFromWan(benchmark::State &state) {
  if (wanboard_walk_mc_from_wan(-1, empty_mc_cb, nullptr) != WANBOARD_MC_ENTRIES) state.SkipWithError("table not full");
  for (auto _ : state) benchmark::DoNotOptimize(wanboard_walk_mc_from_wan(-1, empty_mc_cb, nullptr));
}
BENCHMARK(BM_WalkMcFromWan);

}  // namespace
}  // namespace bench
