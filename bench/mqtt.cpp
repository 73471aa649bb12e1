// wanboard publish and fleet on a real mosquitto on loopback: the cost of
// one change of the board to the publisher (its CPU time, and the time
// until a subscriber has the event), the memory of one publisher before and
// after its broker went away and came back a few times, and the time
// wanboard fleet takes to list 1000 devices whose retained topics the
// benchmark publishes itself.
#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <atomic>
#include <fstream>
#include <memory>

#include "broker.h"
#include "device.h"
#include "run_cli.h"

namespace {

using namespace run_cli;
using namespace mqtt_broker;

// User and system time of a process, in milliseconds.
double cpu_ms(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream in(all.substr(all.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A subscriber in this process, counting what arrives on its pattern.
struct Subscriber {
  Subscriber(int port, const char *pattern) {
    mosquitto_lib_init();
    m = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(
        m, [](mosquitto *, void *self, const mosquitto_message *) { ++static_cast<Subscriber *>(self)->got; });
    ok = mosquitto_connect(m, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
         mosquitto_subscribe(m, nullptr, pattern, 1) == MOSQ_ERR_SUCCESS && mosquitto_loop_start(m) == MOSQ_ERR_SUCCESS;
  }
  ~Subscriber() {
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, true);
    mosquitto_destroy(m);
  }
  bool wait_for(long n, int ms) {
    return wait_until([&] { return got.load() >= n; }, ms, 1);
  }
  mosquitto *m = nullptr;
  bool ok = false;
  std::atomic<long> got{0};
};

struct Publisher {
  Publisher(const std::string &region, const std::string &url, const std::string &device) {
    child = start({"--region", region, "publish", "--broker", url, "--device", device}, scratch());
  }
  ~Publisher() {
    kill(child.pid, SIGTERM);
    if (!ended_within(child, 5000)) kill(child.pid, SIGKILL);
    finish(child);
  }
  Child child;
};

// Per iteration one change of the board that makes one event (the line's
// sync bandwidth); the time until the subscriber has it, and the
// publisher's CPU time per change (the board's document goes out at most
// once a second, so its share is spread over the changes of that second).
void BM_PublishPerChange(benchmark::State &state) {
  Broker b;
  TempDir dir;
  if (!b.start() || !write_board(dir.path, bench_device::set_board)) return state.SkipWithError("no broker or board");
  Writer w(dir.path, {[] { wanboard_set_sync_bandwidth_sg(0, 40000000, 250000000); },
                      [] { wanboard_set_sync_bandwidth_sg(0, 50000000, 300000000); }});
  Publisher p(dir.path, b.url(), "bench");
  Subscriber events(b.port(), "wanboard/bench/events");
  Subscriber status(b.port(), "wanboard/bench/status");
  if (!events.ok || !status.wait_for(1, 10000)) return state.SkipWithError("the publisher did not come online");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the writer's arrival is a change of its own
  long seen = events.got.load();
  const double cpu_before = cpu_ms(p.child.pid);
  std::vector<double> latency;
  int step = 0;
  for (auto _ : state) {
    const auto set = std::chrono::steady_clock::now();
    w.play(step++ % 2);
    if (!events.wait_for(++seen, 5000)) return state.SkipWithError("no event");
    latency.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - set).count());
    seen = events.got.load();
  }
  std::sort(latency.begin(), latency.end());
  state.counters["publisher_cpu_ms_per_change"] =
      (cpu_ms(p.child.pid) - cpu_before) / static_cast<double>(state.iterations());
  if (!latency.empty()) {
    state.counters["event_median_ms"] = latency[latency.size() / 2];
    state.counters["event_max_ms"] = latency.back();
  }
  w.finish();
}
BENCHMARK(BM_PublishPerChange)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

// One publisher's resident memory once connected, and after its broker
// was restarted N times (each time it connects again and sends its
// retained state).
void BM_PublisherMemory(benchmark::State &state) {
  for (auto _ : state) {
    Broker b;
    TempDir dir;
    if (!b.start() || !write_board(dir.path, bench_device::set_board)) return state.SkipWithError("no broker or board");
    Publisher p(dir.path, b.url(), "mem");
    {
      Subscriber status(b.port(), "wanboard/mem/status");
      if (!status.wait_for(1, 10000)) return state.SkipWithError("the publisher did not come online");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long first = bench_device::rss_kib(p.child.pid);
    for (int i = 0; i < state.range(0); ++i) {
      b.stop();
      if (!b.start()) return state.SkipWithError("the broker did not start again");
      Subscriber board(b.port(), "wanboard/mem/board");
      if (!board.wait_for(1, 20000)) return state.SkipWithError("the publisher did not come back");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    state.counters["rss_KiB"] = static_cast<double>(first);
    state.counters["rss_after_restarts_KiB"] = static_cast<double>(bench_device::rss_kib(p.child.pid));
    state.counters["restarts"] = static_cast<double>(state.range(0));
  }
}
BENCHMARK(BM_PublisherMemory)->Arg(20)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// wanboard fleet --json over 1000 devices, each with its retained status
// and a board document of wanboard json's size, published here.
void BM_FleetList1000Devices(benchmark::State &state) {
  const int devices = static_cast<int>(state.range(0));
  Broker b;
  TempDir dir;
  if (!b.start() || !write_board(dir.path, bench_device::set_board)) return state.SkipWithError("no broker or board");
  const std::string doc = run({"--region", dir.path, "json"}).out;
  mosquitto_lib_init();
  mosquitto *m = mosquitto_new(nullptr, true, nullptr);
  if (mosquitto_connect(m, "127.0.0.1", b.port(), 30) != MOSQ_ERR_SUCCESS) return state.SkipWithError("no connection");
  for (int i = 0; i < devices; ++i) {
    const std::string t = "wanboard/dev" + std::to_string(i);
    mosquitto_publish(m, nullptr, (t + "/status").c_str(), 6, "online", 0, true);
    mosquitto_publish(m, nullptr, (t + "/board").c_str(), static_cast<int>(doc.size()), doc.data(), 0, true);
    mosquitto_loop(m, 0, 1);
  }
  while (mosquitto_want_write(m)) mosquitto_loop(m, 10, 1);
  mosquitto_disconnect(m);
  mosquitto_loop(m, 10, 1);
  mosquitto_destroy(m);
  wait_until([&] { return b.retained("wanboard/dev" + std::to_string(devices - 1) + "/status").size() == 1; });
  size_t bytes = 0;
  for (auto _ : state) {
    const Result r = run({"fleet", "--broker", b.url(), "--json"});
    if (r.status != 0 || std::count(r.out.begin(), r.out.end(), '{') < devices)
      return state.SkipWithError("fleet did not list them all");
    bytes = r.out.size();
  }
  state.counters["devices"] = devices;
  state.counters["board_bytes"] = static_cast<double>(doc.size());
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FleetList1000Devices)->Arg(1000)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
