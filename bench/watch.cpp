// wanboard watch: what one read costs (the snapshot of the whole board and
// its comparison with the previous one), the wake-ups and CPU share of an
// idle watch, how soon a change is reported, and what the change count
// costs the writer.
//
// "Before" figures in the same run: the board read through the getters
// without a snapshot (each getter its own reader section), by this program
// refusing the command's snapshots (wanboard_snapshot_take below, a
// reference path of the benchmark only); and the watch program of the
// previous build, which polls, when $WANBOARD_CLI_BEFORE names it.
//
// Runs on a board of its own in a private region directory, filled like a
// running device's (two connections, a line with traffic, table entries).
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <dlfcn.h>

#include <vector>

#include <benchmark/benchmark.h>

// The command's headers (bench/ has a board.h of its own).
#include "board/schema.h"
#include "region/region.h"
#include "render/json.h"
#include "events/events.h"
#include "base/format.h"

#ifndef WANBOARD_CLI
#error "WANBOARD_CLI names the wanboard program"
#endif
#ifndef WANBOARD_FLOOR_WATCHER
#error "WANBOARD_FLOOR_WATCHER names bench_floor_watcher"
#endif

namespace {

std::string g_dir;
// The reference path: while set, the command's snapshots are refused, so
// read_board() reads every getter from the region, as before snapshots.
bool g_per_getter = false;
long g_reader_sections = 0;

}  // namespace

extern "C" {
// This program's definitions come before libwanboard's and libfundus's in
// the lookup, so the command's calls come here first.
int wanboard_snapshot_take(wanboard_snapshot *snap) {
  static auto next = reinterpret_cast<int (*)(wanboard_snapshot *)>(dlsym(RTLD_NEXT, "wanboard_snapshot_take"));
  return g_per_getter ? -1 : next(snap);
}
struct crwmmap;
void *crwmmap_readerlock(struct crwmmap *h) {
  static auto next = reinterpret_cast<void *(*)(struct crwmmap *)>(dlsym(RTLD_NEXT, "crwmmap_readerlock"));
  ++g_reader_sections;
  return next(h);
}
}

namespace {

double now_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void fill_board() {
  using cli::ipv4_word;
  const int c = 0, voip = 1, line = 0;
  wanboard_clear_routes(-1, -1);
  wanboard_clear_mc_from_wan(-1);
  wanboard_clear_mc_to_wan(-1);
  wanboard_clear_nqosbridges();
  for (int n = 0; n < WANBOARD_SYNC_GROUPS; ++n) wanboard_init_tc_sg(n);
  wanboard_set_sync_group_name(line, "vdsl");
  wanboard_set_mode_sg(line, WANBOARD_MODE_VDSL);
  wanboard_set_syncstatus(line, 1);
  wanboard_set_sync_bandwidth_sg(line, 40000000, 250000000);
  wanboard_set_max_us_bps_sg(line, 5000000);
  wanboard_set_max_ds_bps_sg(line, 31250000);
  wanboard_set_name(c, "internet");
  wanboard_set_sg_name(c, "vdsl");
  wanboard_set_ipaddresses(c, ipv4_word(203, 0, 113, 45), ipv4_word(255, 255, 255, 255), 0, ipv4_word(203, 0, 113, 1),
                           1492, ipv4_word(198, 51, 100, 53), ipv4_word(198, 51, 100, 54), 0);
  wanboard_set_connstatus(c, WANBOARD_CONNSTATUS_CONNECTED);
  uint8_t a[16], p[16], gw[16], d[16];
  inet_pton(AF_INET6, "2001:db8:100::45", a);
  inet_pton(AF_INET6, "2001:db8:200::", p);
  inet_pton(AF_INET6, "fe80::1", gw);
  inet_pton(AF_INET6, "2001:db8::53", d);
  wanboard_set_ipv6_addrinfo(c, a, 64, 14400, 7200);
  wanboard_set_deligated_prefix(c, 1, p, 56, 86400, 14400, gw, 0);
  wanboard_add_ipv6_dnsserver(c, 1, d, 3600);
  wanboard_add_ipv6_ntpserver(c, 1, "ntp.isp.example");
  wanboard_set_ipv6_connstatus(c, WANBOARD_CONNSTATUS_CONNECTED);
  wanboard_set_name(voip, "voip");
  wanboard_set_ipaddresses(voip, ipv4_word(10, 64, 0, 23), ipv4_word(255, 255, 255, 255), 0, ipv4_word(10, 64, 0, 1),
                           1492, ipv4_word(10, 64, 0, 53), 0, 0);
  wanboard_set_connstatus(voip, WANBOARD_CONNSTATUS_CONNECTED);
  wanboard_set_voip_connection(voip);
  for (int i = 0; i < 8; ++i) wanboard_add_route(0, i, 0, static_cast<int32_t>(ipv4_word(203, 0, 113, 1)), 0);
  wanboard_add_mc_from_wan(c, static_cast<int32_t>(ipv4_word(239, 35, 0, 1)), 8000);
  wanboard_add_nqosbridge("br-lan", "ppp0", 1, 100, 10, 20);
  for (uint64_t t = 1; t <= 20; ++t) {
    wanboard_set_upstream_stat_sg(line, 1000, t * 1000000, t * 1000, t);
    wanboard_set_downstream_stat_sg(line, 1000, t * 8000000, t * 8000, t);
  }
}

cli::Board snapshot() { return cli::read_board(cli::event_scope()); }

// The whole board as the views read it, rate histories included: from one
// snapshot (arg 0), and getter by getter as before (arg 1).
void BM_ReadBoardWhole(benchmark::State &state) {
  g_per_getter = state.range(0) != 0;
  const long sections = g_reader_sections;
  for (auto _ : state) benchmark::DoNotOptimize(cli::read_board());
  state.counters["reader_sections"] =
      static_cast<double>(g_reader_sections - sections) / static_cast<double>(state.iterations());
  g_per_getter = false;
}
BENCHMARK(BM_ReadBoardWhole)->ArgName("per_getter")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The snapshot alone: the region copied in one reader section, and let go.
void BM_SnapshotTake(benchmark::State &state) {
  static wanboard_snapshot snap;
  for (auto _ : state) {
    wanboard_snapshot_take(&snap);
    wanboard_snapshot_release();
  }
}
BENCHMARK(BM_SnapshotTake)->Unit(benchmark::kMicrosecond);

// The reader sections a whole read took before, one after the other: the
// number the per-getter read counts, of the cheapest getter.
void BM_SectionsReplaced(benchmark::State &state) {
  g_per_getter = true;
  const long s0 = g_reader_sections;
  cli::read_board();
  const long sections = g_reader_sections - s0;
  g_per_getter = false;
  for (auto _ : state)
    for (long i = 0; i < sections; ++i) benchmark::DoNotOptimize(wanboard_get_connstatus(0));
  state.counters["sections"] = static_cast<double>(sections);
}
BENCHMARK(BM_SectionsReplaced)->Unit(benchmark::kMicrosecond);

// The writer's lock pair (a setter) with nobody waiting for a change, and
// with a process waiting (arg 1): then each unlock wakes it.
void BM_SetterWithWaiter(benchmark::State &state) {
  pid_t waiter = -1;
  if (state.range(0)) {
    waiter = fork();
    if (waiter == 0) {
      wanboard_exit();
      if (wanboard_init() != 0) _exit(1);
      for (;;) wanboard_wait_change(wanboard_get_change_count(), 1000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  int v = 0;
  for (auto _ : state) wanboard_set_mtu(3, 1400 + (++v & 1));
  if (waiter > 0) {
    kill(waiter, SIGKILL);
    waitpid(waiter, nullptr, 0);
  }
}
BENCHMARK(BM_SetterWithWaiter)->ArgName("waiter")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

// One poll of watch: the snapshot and its comparison with the last one.
void BM_WatchPoll(benchmark::State &state) {
  cli::Board prev = snapshot();
  size_t events = 0;
  for (auto _ : state) {
    cli::Board cur = snapshot();
    events += cli::board_events(prev, cur).size();
    prev = std::move(cur);
  }
  if (events) state.SkipWithError("an idle board gave events");
}
BENCHMARK(BM_WatchPoll)->Unit(benchmark::kMicrosecond);

void BM_WatchSnapshot(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(snapshot());
}
BENCHMARK(BM_WatchSnapshot)->Unit(benchmark::kMicrosecond);

void BM_WatchCompare(benchmark::State &state) {
  const cli::Board a = snapshot();
  cli::Board b = a;
  b.conns[0].machine.connect_cnt += 1;  // one event, a reconnect
  for (auto _ : state) benchmark::DoNotOptimize(cli::board_events(a, b));
}
BENCHMARK(BM_WatchCompare)->Unit(benchmark::kMicrosecond);

// The board as the JSON document of `wanboard json` and /api/board, from
// a board read once: written straight into one string (arg 0), and (arg 1)
// as before, for comparison in the same run, a reference path of this
// benchmark only: the records' documents converted to the JSON library's
// sorted document, copied into the whole, dumped and scanned for DEL and C1.
void BM_BoardJson(benchmark::State &state) {
  const cli::Board b = cli::read_board();
  const cli::Region r{g_dir, g_dir + "/" WANBOARD_REGION_NAME, true};
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    if (state.range(0) == 0) {
      text = cli::board_json(b, r, -1);
    } else {
      using nlohmann::json;
      const auto record = [](auto table, const auto &rec, int nr) {
        json out = cli::fields_value(table, rec);
        out["nr"] = nr;
        return out;
      };
      json conns = json::array(), lines = json::array();
      for (const cli::Conn &c : b.conns) {
        json one = record(cli::conn_fields(), c, c.nr);
        one["ipv6"] = cli::fields_value(cli::ipv6_fields(), c.v6);
        conns.push_back(one);
      }
      for (const cli::Line &line : b.lines) lines.push_back(record(cli::line_fields(), line, line.nr));
      json doc = cli::fields_value(cli::board_fields(), b);
      const json tables = cli::fields_value(cli::table_fields(), b);
      for (auto it = tables.begin(); it != tables.end(); ++it) doc[it.key()] = it.value();
      doc["region"] = {{"path", r.path}, {"size", WANBOARD_REGION_SIZE}, {"image", b.image}};
      doc["connections"] = conns;
      doc["syncgroups"] = lines;
      text = cli::json_safe(doc.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BoardJson)->ArgName("library_dump")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A wanboard watch process on the board; its standard output is a pipe.
struct WatchProcess {
  pid_t pid = -1;
  int out = -1;
  explicit WatchProcess(const std::vector<std::string> &extra, std::string program = WANBOARD_CLI) {
    int p[2];
    if (pipe(p) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(p[1], 1);
      close(p[0]);
      close(p[1]);
      std::vector<std::string> args = {program};
      if (program == WANBOARD_FLOOR_WATCHER) args.push_back("1000");  // its timeout: watch's default interval
      else args.insert(args.end(), {"--region", g_dir, "watch"});
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(p[1]);
    out = p[0];
  }
  // Total CPU time in ns, from the scheduler's account (nanoseconds, unlike
  // the clock ticks of /proc/PID/stat); -1 when the kernel offers none.
  double cpu_ns() const {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (!f) return -1;
    unsigned long long ns = 0;
    const int got = fscanf(f, "%llu", &ns);
    fclose(f);
    return got == 1 ? static_cast<double>(ns) : -1;
  }
  // Its context switches so far (wake-ups, nearly all of them).
  long switches() const {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (!f) return -1;
    long total = 0, n;
    char line[256];
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1 ||
          sscanf(line, "nonvoluntary_ctxt_switches: %ld", &n) == 1)
        total += n;
    fclose(f);
    return total;
  }
  // Ends it; the CPU time of its whole life from wait4.
  double stop() {
    kill(pid, SIGTERM);
    int st = 0;
    struct rusage ru = {};
    wait4(pid, &st, 0, &ru);
    close(out);
    pid = -1;
    return (static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e9 +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e3);
  }
  // Waits up to ms for the next line of output; its arrival time, or -1.
  double next_line(int ms) {
    std::string line;
    const double deadline = now_s() + ms / 1000.0;
    char c;
    while (now_s() < deadline) {
      struct pollfd pfd = {out, POLLIN, 0};
      if (poll(&pfd, 1, 10) <= 0) continue;
      while (read(out, &c, 1) == 1) {
        if (c == '\n') return now_s();
      }
      return -1;
    }
    return -1;
  }
};

// The watch programs measured: this build's (0), when
// $WANBOARD_CLI_BEFORE names one the previous build's (1), and the least
// a watcher does (2, bench_floor_watcher: a loop on wanboard_wait_change).
std::string program_of(int which) {
  if (which == 0) return WANBOARD_CLI;
  if (which == 2) return WANBOARD_FLOOR_WATCHER;
  const char *before = getenv("WANBOARD_CLI_BEFORE");
  return before ? before : "";
}

// The CPU share and the wake-ups of a watch at its default interval over a
// board that does not change, measured over seconds after a second of
// warming up.
void BM_IdleWatch(benchmark::State &state) {
  const std::string program = program_of(static_cast<int>(state.range(1)));
  if (program.empty()) {
    state.SkipWithError("no WANBOARD_CLI_BEFORE");
    return;
  }
  const double seconds = static_cast<double>(state.range(0));
  for (auto _ : state) {
    WatchProcess w({}, program);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double c0 = w.cpu_ns(), t0 = now_s();
    const long s0 = w.switches();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double c1 = w.cpu_ns(), t1 = now_s();
    const long s1 = w.switches();
    const double life = w.stop();
    if (c0 < 0 || c1 < 0) {
      state.SkipWithError("no /proc/PID/schedstat");
      break;
    }
    state.counters["cpu_percent_of_one_core"] = (c1 - c0) / ((t1 - t0) * 1e9) * 100.0;
    state.counters["wakeups_per_s"] = static_cast<double>(s1 - s0) / (t1 - t0);
    state.counters["cpu_ms_whole_run"] = life / 1e6;
    state.SetIterationTime(t1 - t0);
  }
}
BENCHMARK(BM_IdleWatch)
    ->ArgNames({"seconds", "before"})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({10, 2})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// From a change (one setter call) to its JSON line on the watcher's
// standard output.  Changes fall at random moments (of the previous
// build's poll cycle, 200 ms), 40 of them: median, p99 (the second worst)
// and worst.
void BM_EventLatency(benchmark::State &state) {
  const std::string program = program_of(static_cast<int>(state.range(0)));
  if (program.empty()) {
    state.SkipWithError("no WANBOARD_CLI_BEFORE");
    return;
  }
  WatchProcess w({"--json", "--event", "mtu"}, program);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> took;
  int lost = 0;
  uint32_t mtu = 1400;
  unsigned seed = 1;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(rand_r(&seed) % 200000));
    const double t0 = now_s();
    wanboard_set_mtu(2, ++mtu);
    const double t1 = w.next_line(2000);
    if (t1 < 0) {
      ++lost;
      state.SetIterationTime(2.0);
      continue;
    }
    state.SetIterationTime(t1 - t0);
    took.push_back(t1 - t0);
  }
  w.stop();
  if (lost) state.SkipWithError("events not reported within 2 s");
  std::sort(took.begin(), took.end());
  if (!took.empty()) {
    state.counters["median_ms"] = took[took.size() / 2] * 1000;
    state.counters["p99_ms"] =
        took[took.size() * 99 / 100 < took.size() - 1 ? took.size() * 99 / 100 : took.size() - 1] * 1000;
    state.counters["worst_ms"] = took.back() * 1000;
  }
}
BENCHMARK(BM_EventLatency)
    ->ArgName("before")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  char tmpl[] = "/tmp/wanboard-bench-watch-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  setenv("FUNDUS_REGION_DIR", g_dir.c_str(), 1);
  int rc = 1;
  if (wanboard_init() == 0) {
    fill_board();
    benchmark::AddCustomContext("nproc", std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wanboard_exit();
    rc = 0;
  }
  std::filesystem::remove_all(g_dir);
  return rc;
}
