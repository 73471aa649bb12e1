// The reading commands read the board as of one instant, in one lock
// section, and the long-running ones sleep until it changes: run for real
// against a writer process, with the lock calls of the real program
// counted (wanboard_lockcount, lock_count_shim.cpp), a reader stopped
// inside its section, and the region replaced under the commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fundus.h"
#include "run_cli.h"
#include "wanboard.h"

using namespace run_cli;

namespace {

const bool kEmulated =
#ifdef WANBOARD_CLI_EMULATOR
    true;
#else
    false;
#endif

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int64_t now_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A board with something on it; the writer stays attached and stamped.
void write_some_board() {
  wanboard_set_my_pid();
  wanboard_set_name(0, "internet");
  wanboard_set_connstatus(0, 5);
  wanboard_set_sync_group_name(0, "vdsl");
  wanboard_set_sg_name(0, "vdsl");
  wanboard_add_route(1, 2, 3, 4, 5);
}

int flip = 0;
void change_status() { wanboard_set_connstatus(0, (flip++ & 1) ? 5 : 3); }

// The counting build's command line (through the emulator in a cross build).
std::vector<std::string> counting_line(const std::vector<std::string> &args) {
  std::vector<std::string> words = command_line(args);
  words[words.size() - args.size() - 1] = WANBOARD_LOCKCOUNT;
  return words;
}

struct Counts {
  long readers = -1, writers = -1, snapshots = -1;
};

Counts read_counts(const std::string &path) {
  Counts c;
  std::ifstream in(path);
  std::string w1, w2, w3;
  in >> w1 >> c.readers >> w2 >> c.writers >> w3 >> c.snapshots;
  return c;
}

// Runs the counting build with args; until(pid) may act on it while it runs
// (signal it, change the board) and then the program is waited for.
Counts count_locks(const std::string &files, const std::vector<std::string> &args,
                   const std::function<void(pid_t)> &until = {}) {
  const std::string count_file = files + "/count";
  unlink(count_file.c_str());
  setenv("WANBOARD_LOCK_COUNT", count_file.c_str(), 1);
  const pid_t pid = spawn(counting_line(args), nullptr, files + "/out", (files + "/err").c_str());
  unsetenv("WANBOARD_LOCK_COUNT");
  if (until) until(pid);
  const int st = reap_within(pid, 20000);
  EXPECT_TRUE(st >= 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0)
      << "wanboard " << args.back() << ": " << read_file(files + "/err");
  return read_counts(count_file);
}

class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(writer_.attached() && writer_.play(0)); }
  void TearDown() override { writer_.finish(); }

  TempDir dir_, files_;
  Writer writer_{dir_.path, {write_some_board, change_status}};
};

TEST_F(Snapshot, EveryReadingCommandTakesAFewReaderSectionsPerBoardAndNoWriterSection) {
  const std::string &d = dir_.path;
  struct Case {
    std::vector<std::string> args;
    std::function<void(pid_t)> until;
  };
  const auto change_then_wait = [&](pid_t) {
    sleep_ms(500);
    writer_.play(1);
  };
  const auto run_then_stop = [&](pid_t pid) {
    sleep_ms(1500);
    writer_.play(1);
    sleep_ms(1000);
    kill(pid, SIGTERM);
  };
  const std::vector<Case> cases = {
      {{"--region", d, "status"}, {}},
      {{"--region", d, "show", "conn", "0"}, {}},
      {{"--region", d, "show", "ipv6", "0"}, {}},
      {{"--region", d, "show", "dhcp", "0"}, {}},
      {{"--region", d, "show", "line", "0"}, {}},
      {{"--region", d, "show", "routes"}, {}},
      {{"--region", d, "show", "mcast"}, {}},
      {{"--region", d, "show", "log"}, {}},
      {{"--region", d, "show", "nqos"}, {}},
      {{"--region", d, "json"}, {}},
      {{"--region", d, "metrics"}, {}},
      {{"--region", d, "metrics", "--textfile", files_.path}, {}},
      {{"--region", d, "metrics", "--textfile", files_.path, "--interval", "1"}, run_then_stop},
      {{"--region", d, "watch", "--json", "--count", "1"}, change_then_wait},
      {{"--region", d, "watch"}, run_then_stop},
      {{"--region", d, "record", "--seconds", "2"}, change_then_wait},
  };
  for (const Case &c : cases) {
    std::string what;
    for (size_t i = 2; i < c.args.size(); ++i) what += " " + c.args[i];
    SCOPED_TRACE("wanboard" + what);
    const Counts n = count_locks(files_.path, c.args, c.until);
    ASSERT_GE(n.snapshots, 1) << "no count written";
    EXPECT_EQ(n.writers, 0);
    EXPECT_LE(n.readers, 4 * n.snapshots) << n.snapshots << " boards read";
    // A one-shot view reads one board.
    if (!c.until) {
      EXPECT_EQ(n.snapshots, 1);
    }
  }
}

// An idle watch that wakes every 50 ms copies the region once at its start
// and once after a change, however often it wakes in between: without a
// write it looks only at what changes without one.
TEST_F(Snapshot, AnIdleWatchCopiesTheRegionOnlyAfterAChange) {
  // Under an emulator the program takes seconds to start.
  const int settle_ms = kEmulated ? 8000 : 1000;
  const Counts n = count_locks(files_.path, {"--region", dir_.path, "watch", "--interval", "0.05"}, [&](pid_t pid) {
    sleep_ms(settle_ms);
    writer_.play(1);
    sleep_ms(settle_ms);
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(n.snapshots, 2);
  EXPECT_EQ(n.writers, 0);
}

TEST_F(Snapshot, TopTakesAFewReaderSectionsPerBoardAndNoWriterSection) {
  if (kEmulated) GTEST_SKIP() << "run natively: the terminal's program would be the emulator";
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string sock = files_.path + "/tmux", count = files_.path + "/count";
  const std::string tmux = "env -u TMUX tmux -S '" + sock + "' -f /dev/null ";
  const std::string cmd = "WANBOARD_LOCK_COUNT='" + count + "' '" + WANBOARD_LOCKCOUNT + "' --region '" + dir_.path +
                          "' top --interval 0.2; exec sleep 60";
  ASSERT_EQ(system((tmux + "new-session -d -s t -x 120 -y 40 \"" + cmd + "\" </dev/null >/dev/null 2>&1").c_str()), 0);
  sleep_ms(1500);
  writer_.play(1);
  sleep_ms(500);
  ASSERT_EQ(system((tmux + "send-keys -t t q").c_str()), 0);
  const bool written = wait_until([&] { return read_counts(count).snapshots >= 0; }, 10000, 50);
  system((tmux + "kill-server 2>/dev/null").c_str());
  ASSERT_TRUE(written) << "top wrote no count";
  const Counts n = read_counts(count);
  EXPECT_GE(n.snapshots, 3);
  EXPECT_EQ(n.writers, 0);
  EXPECT_LE(n.readers, 4 * n.snapshots);
}

// A writer sets the same MTU on connection 0 and then on connection 8, in
// turn, as fast as it can: a board of one instant has both equal, or the
// first one ahead by one.
TEST(SnapshotJson, ShowsNoBoardMadeOfTwoMoments) {
  TempDir dir;
  const pid_t writer = fork();
  if (writer == 0) {
    setenv("FUNDUS_REGION_DIR", dir.path.c_str(), 1);
    if (wanboard_init() != 0) _exit(1);
    wanboard_set_my_pid();
    for (int v = 1000;; v = v < 60000 ? v + 1 : 1000) {
      wanboard_set_mtu(0, v);
      wanboard_set_mtu(8, v);
    }
  }
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir.path + "/" WANBOARD_REGION_NAME); }));
  sleep_ms(200);
  int mixed = 0, read_ok = 0;
  std::string example;
  for (int i = 0; i < 60; ++i) {
    const Result r = run({"--region", dir.path, "json"});
    if (r.status != 0) continue;
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    if (j.is_discarded()) continue;
    ++read_ok;
    const int first = j["connections"][0]["ipv4"]["mtu"], last = j["connections"][8]["ipv4"]["mtu"];
    const bool together = first == last || first == last + 1 || (first == 1000 && last == 60000);
    if (!together) {
      ++mixed;
      example = std::to_string(first) + " and " + std::to_string(last);
    }
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(read_ok, 60);
  EXPECT_EQ(mixed, 0) << "e.g. " << example;
}

// A process stopped inside its reader section, the line daemon waiting
// behind it for the writer lock: every reading command still finishes,
// and a running watch ends on SIGTERM.
TEST_F(Snapshot, AReaderStoppedInItsSectionHoldsUpNoCommand) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t stuck = fork();
  if (stuck == 0) {
    setenv("FUNDUS_REGION_DIR", dir_.path.c_str(), 1);
    struct crwmmap *h = crwmmap_mapmem(WANBOARD_REGION_NAME, WANBOARD_REGION_SIZE);
    if (h == nullptr) _exit(1);
    crwmmap_readerlock(h);
    const char one = 1;
    if (write(ready[1], &one, 1) != 1) _exit(1);
    raise(SIGSTOP);
    // Continued: leave the section (the plain lock of the emulator does not
    // recover a slot whose holder is gone).
    crwmmap_readerunlock(h);
    _exit(0);
  }
  char one = 0;
  struct pollfd rp = {ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&rp, 1, 20000), 1) << "the reader did not take its section";
  ASSERT_EQ(read(ready[0], &one, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_TRUE(wait_until([&] {
    std::ifstream st("/proc/" + std::to_string(stuck) + "/stat");
    std::string s;
    std::getline(st, s);
    const size_t paren = s.rfind(')');
    return paren != std::string::npos && paren + 2 < s.size() && s[paren + 2] == 'T';
  }));
  Child watch = start({"--region", dir_.path, "watch"}, scratch());
  sleep_ms(500);
  // The daemon's next write waits for the stopped reader.
  const pid_t daemon = fork();
  if (daemon == 0) {
    setenv("FUNDUS_REGION_DIR", dir_.path.c_str(), 1);
    if (wanboard_init() != 0) _exit(1);
    wanboard_set_mtu(0, 1492);
    _exit(0);
  }
  sleep_ms(300);
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"status"}, {"json"}, {"show", "conn", "0"}, {"show", "routes"}, {"metrics"}}) {
    std::vector<std::string> line = {"--region", dir_.path};
    line.insert(line.end(), args.begin(), args.end());
    SCOPED_TRACE(args[0]);
    Child c = start(line, scratch());
    const int64_t t0 = now_us();
    const bool ended = ended_within(c, 3000);
    if (!ended) kill(c.pid, SIGKILL);
    const Result r = finish(c);
    EXPECT_TRUE(ended) << "still running after " << (now_us() - t0) / 1000 << " ms";
    EXPECT_EQ(r.status, 0) << r.err;
  }
  kill(watch.pid, SIGTERM);
  const bool watch_ended = ended_within(watch, 1000);
  if (!watch_ended) kill(watch.pid, SIGKILL);
  const Result w = finish(watch);
  EXPECT_TRUE(watch_ended) << "watch still running 1 s after SIGTERM";
  EXPECT_EQ(w.status, 0) << w.err;

  kill(stuck, SIGCONT);
  EXPECT_GE(reap_within(stuck, 5000), 0);
  const int st = reap_within(daemon, 5000);
  EXPECT_TRUE(st >= 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the daemon's write went through";
}

// watch --json on a FIFO: how long from a setter's return to the event's
// line, twenty times; and how often an idle watch wakes up.
class WatchPush : public Snapshot {
 protected:
  void SetUp() override {
    Snapshot::SetUp();
    fifo_ = files_.path + "/events";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    pid_ =
        spawn(command_line({"--region", dir_.path, "watch", "--json"}), nullptr, fifo_, (files_.path + "/err").c_str());
    fd_ = open(fifo_.c_str(), O_RDONLY);
    ASSERT_GE(fd_, 0);
    sleep_ms(kEmulated ? 1500 : 500);  // started and waiting
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      reap_within(pid_, 3000);
    }
    if (fd_ >= 0) close(fd_);
    Snapshot::TearDown();
  }
  // Reads until a whole line has come, at most ms; false when none did.
  bool next_line(int ms) {
    const int64_t end = now_us() + ms * 1000LL;
    for (;;) {
      const size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        pending_.erase(0, nl + 1);
        return true;
      }
      const int64_t left = (end - now_us()) / 1000;
      if (left <= 0) return false;
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  // Context switches and CPU ticks of the watcher so far.
  void usage(long &switches, long &ticks) {
    switches = 0;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      long n;
      if (sscanf(line.c_str(), "voluntary_ctxt_switches: %ld", &n) == 1) switches += n;
      if (sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %ld", &n) == 1) switches += n;
    }
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string s;
    std::getline(stat, s);
    std::istringstream fields(s.substr(s.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::stol(f);
      if (i == 15) stime = std::stol(f);
    }
    ticks = utime + stime;
  }

  std::string fifo_, pending_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

TEST_F(WatchPush, SeesAChangeAtOnce) {
  std::vector<int64_t> took;
  for (int i = 0; i < 20; ++i) {
    sleep_ms(20 + (i * 37) % 60);  // at different moments of the watcher's second
    const int64_t t0 = now_us();
    ASSERT_TRUE(writer_.play(1));
    ASSERT_TRUE(next_line(5000)) << "no event for change " << i;
    took.push_back(now_us() - t0);
  }
  std::sort(took.begin(), took.end());
  const int64_t median = took[took.size() / 2];
  // Polling at the default interval (a second) would give about half of it;
  // the figure itself is bench_watch's.
  EXPECT_LE(median, kEmulated ? 150000 : 25000) << "median " << median << " us";
}

TEST_F(WatchPush, IdleItWakesAtMostOnceASecond) {
  long s0, t0, s1, t1;
  usage(s0, t0);
  const int seconds = 6;
  sleep_ms(seconds * 1000);
  usage(s1, t1);
  // One wake-up a second to look at the writer and the region file, a few
  // for slack; and no measurable processor time (ticks are 10 ms).
  EXPECT_LE(s1 - s0, seconds + 3);
  EXPECT_LE(t1 - t0, kEmulated ? 10 : 2);
}

// A region removed and made anew by a new line daemon: metrics --textfile
// --interval and top show the new board, as watch does.
void write_named(const char *name) {
  wanboard_set_my_pid();
  wanboard_set_name(0, name);
  wanboard_set_connstatus(0, 5);
}

TEST(Follow, MetricsAndTopFollowANewRegion) {
  TempDir dir, files;
  const bool terminal = !kEmulated && system("command -v tmux >/dev/null 2>&1") == 0;
  const std::string sock = files.path + "/tmux";
  const std::string tmux = "env -u TMUX tmux -S '" + sock + "' -f /dev/null ";
  const auto screen = [&] {
    FILE *p = popen((tmux + "capture-pane -p -t t").c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) pclose(p);
    return out;
  };
  const std::string prom = files.path + "/wanboard.prom";
  Child metrics;
  {
    Writer first(dir.path, {[] { write_named("oldboard"); }});
    ASSERT_TRUE(first.attached() && first.play(0));
    metrics = start({"--region", dir.path, "metrics", "--textfile", files.path, "--interval", "1"}, scratch());
    if (terminal) {
      ASSERT_EQ(system((tmux + "new-session -d -s t -x 120 -y 40 \"'" + std::string(WANBOARD_CLI) + "' --region '" +
                        dir.path + "' top; exec sleep 60\" </dev/null >/dev/null 2>&1")
                           .c_str()),
                0);
    }
    EXPECT_TRUE(wait_until([&] { return read_file(prom).find("oldboard") != std::string::npos; }));
    if (terminal) {
      EXPECT_TRUE(wait_until([&] { return screen().find("oldboard") != std::string::npos; }, 10000, 50));
    }
    ASSERT_TRUE(first.finish());
  }
  setenv("FUNDUS_REGION_DIR", dir.path.c_str(), 1);
  ASSERT_EQ(fundus_remove(WANBOARD_REGION_NAME), 0);
  unsetenv("FUNDUS_REGION_DIR");
  sleep_ms(1500);  // the commands see it gone
  Writer second(dir.path, {[] { write_named("newboard"); }});
  ASSERT_TRUE(second.attached() && second.play(0));
  EXPECT_TRUE(wait_until([&] { return read_file(prom).find("newboard") != std::string::npos; })) << read_file(prom);
  if (terminal) {
    EXPECT_TRUE(wait_until([&] { return screen().find("newboard") != std::string::npos; }, 10000, 50)) << screen();
    system((tmux + "kill-server 2>/dev/null").c_str());
  }
  kill(metrics.pid, SIGTERM);
  const Result m = finish(metrics);
  EXPECT_EQ(m.status, 0) << m.err;
  second.finish();
}

// A region file of size 0 (a daemon stopped while making it) is named as
// such, by watch while it waits and by a one-shot view.
TEST(EmptyRegion, IsNamedAsSuch) {
  TempDir dir;
  write_file(dir.path + "/" WANBOARD_REGION_NAME, "");
  Child watch = start({"--region", dir.path, "watch"}, scratch());
  sleep_ms(kEmulated ? 2000 : 700);
  kill(watch.pid, SIGTERM);
  const Result w = finish(watch);
  EXPECT_EQ(w.status, 0);
  EXPECT_NE(w.err.find("the file is empty (0 bytes)"), std::string::npos) << w.err;
  EXPECT_EQ(w.err.find("no line daemon has run yet"), std::string::npos) << w.err;
  const Result s = run({"--region", dir.path, "status"});
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.err.find("is empty (0 bytes)"), std::string::npos) << s.err;
}

}  // namespace
