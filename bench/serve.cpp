// wanboard serve, the real program on loopback: requests per second for
// /metrics and /api/board (one client, one kept connection), /api/board
// revalidated with its ETag (304), an event delivered to 100 and to 1000
// connected /api/events clients per change with the first and the last
// client's delay, and the server's memory per connected client.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "device.h"
#include "http_client.h"
#include "run_cli.h"

namespace {

using namespace run_cli;

// A board like a device's: two connections, a line with its histories.
struct Fixture {
  TempDir dir;
  std::unique_ptr<http::Server> server;
  Fixture() {
    write_board(dir.path, bench_device::set_board);
    server.reset(
        new http::Server(dir.path, {"--max-clients", "512", "--max-streams", "2048", "--max-per-address", "2048"}));
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void requests(benchmark::State &state, const char *path) {
  Fixture &f = fixture();
  const int fd = http::connect_loopback(f.server->port());
  const std::string req = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  size_t bytes = 0;
  for (auto _ : state) {
    http::send_all(fd, req);
    const http::Response r = http::read_response(fd);
    if (r.status != 200) state.SkipWithError("not 200");
    bytes += r.body.size();
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
void BM_ServeMetrics(benchmark::State &state) { requests(state, "/metrics"); }

// /api/board with If-None-Match: its ETag, taken again when the second
// moves on (then one answer is a 200).
void BM_ServeApiBoardNotModified(benchmark::State &state) {
  Fixture &f = fixture();
  std::string tag = http::get(f.server->port(), "/api/board").header("etag");
  const int fd = http::connect_loopback(f.server->port());
  int64_t not_modified = 0;
  for (auto _ : state) {
    http::send_all(fd, "GET /api/board HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " + tag + "\r\n\r\n");
    const http::Response r = http::read_response(fd);
    if (r.status == 304) {
      ++not_modified;
    } else if (r.status == 200) {
      tag = r.header("etag");
    } else {
      state.SkipWithError("no answer");
      break;
    }
  }
  close(fd);
  state.counters["not_modified_percent"] = 100.0 * not_modified / std::max<int64_t>(1, state.iterations());
}
BENCHMARK(BM_ServeApiBoardNotModified)->UseRealTime();
void BM_ServeApiBoard(benchmark::State &state) { requests(state, "/api/board"); }
BENCHMARK(BM_ServeMetrics)->UseRealTime();
BENCHMARK(BM_ServeApiBoard)->UseRealTime();

// Per iteration one change of the board that makes one event (the line's
// sync bandwidth);
// the time until every one of the clients has its event.  The clients are
// read by one thread, or by several side by side (each a share of them):
// one thread's own reading of 1000 sockets takes some milliseconds, which
// clients on their own machines do not add up.
void BM_ServeEventToClients(benchmark::State &state) {
  Fixture &f = fixture();
  const int clients = static_cast<int>(state.range(0));
  const int readers = static_cast<int>(state.range(1));
  const long before = bench_device::rss_kib(f.server->pid());
  std::vector<std::unique_ptr<http::EventStream>> streams;
  for (int i = 0; i < clients; ++i) streams.emplace_back(new http::EventStream(f.server->port()));
  http::SseEvent e;
  for (auto &s : streams)
    while (s->next(e, 1)) {
    }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long after = bench_device::rss_kib(f.server->pid());
  Writer w(f.dir.path, {[] { wanboard_set_sync_bandwidth_sg(0, 40000000, 250000000); },
                        [] { wanboard_set_sync_bandwidth_sg(0, 50000000, 300000000); }});
  // The writer's arrival is a change of its own: as many events as the
  // first stream gets within 300 ms of quiet come to every stream.
  int arrival = 0;
  while (streams.front()->next(e, 300)) ++arrival;
  for (size_t i = 1; i < streams.size(); ++i)
    for (int k = 0; k < arrival && streams[i]->next(e, 5000); ++k) {
    }
  for (auto &s : streams)
    while (s->next(e, 1)) {
    }
  // Delays in milliseconds, to the microsecond.
  const auto since_ms = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
  };
  std::vector<double> last_ms, first_ms;
  int step = 0;
  for (auto _ : state) {
    w.play(step++ % 2);
    const auto set = std::chrono::steady_clock::now();
    // Reader r takes the clients r, r + readers, ...: its first and last
    // delay, -1 when a client got no event.
    std::vector<double> firsts(static_cast<size_t>(readers), -1), lasts(static_cast<size_t>(readers), -1);
    const auto read_share = [&](int r) {
      http::SseEvent got;
      double first = -1;
      for (size_t i = static_cast<size_t>(r); i < streams.size(); i += static_cast<size_t>(readers)) {
        if (!streams[i]->next(got, 5000)) return;
        if (first < 0) first = since_ms(set);
      }
      firsts[static_cast<size_t>(r)] = first;
      lasts[static_cast<size_t>(r)] = since_ms(set);
    };
    std::vector<std::thread> others;
    for (int r = 1; r < readers; ++r) others.emplace_back(read_share, r);
    read_share(0);
    for (std::thread &t : others) t.join();
    if (*std::min_element(lasts.begin(), lasts.end()) < 0) {
      state.SkipWithError("a client got no event");
      break;
    }
    last_ms.push_back(*std::max_element(lasts.begin(), lasts.end()));
    first_ms.push_back(*std::min_element(firsts.begin(), firsts.end()));
  }
  std::sort(last_ms.begin(), last_ms.end());
  std::sort(first_ms.begin(), first_ms.end());
  if (!last_ms.empty()) {
    state.counters["first_client_median_ms"] = first_ms[first_ms.size() / 2];
    state.counters["all_clients_median_ms"] = last_ms[last_ms.size() / 2];
    state.counters["all_clients_p90_ms"] = last_ms[last_ms.size() * 9 / 10];
    state.counters["all_clients_max_ms"] = last_ms.back();
  }
  state.counters["clients"] = clients;
  state.counters["reading_threads"] = readers;
  state.counters["rss_per_client_KiB"] = static_cast<double>(after - before) / clients;
  state.SetItemsProcessed(state.iterations() * clients);
  w.finish();
}
BENCHMARK(BM_ServeEventToClients)
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Args({1000, 4})
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// A descriptor for each of the 1000 streams' connections.
int main(int argc, char **argv) {
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
    files.rlim_cur = std::min<rlim_t>(4096, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
