// wanboard top, run for real in a terminal: tmux gives it a pseudo-terminal
// of a chosen size, sends it keys and shows what is on the screen.  The board
// is written by a child process of the test through the library's setters,
// with rate histories of a known shape.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "render/views.h"
#include "base/format.h"
#include "run_cli.h"
#include "wanboard.h"

namespace {

using namespace run_cli;

// The rates fed, as eighths of the line's maximum: the expected bar of each
// sample is the block of that height, oldest first.
const int kUp[20] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5, 4, 3, 2, 1, 1, 2, 3, 4};
const int kDown[20] = {8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0, 1, 8};
const int kMc[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4, 4, 4, 4};
constexpr uint64_t kMaxUp = 8000, kMaxDown = 16000;  // bytes per second

std::string bars(const int *levels, size_t n, bool ascii) {
  static const char *const blocks[] = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
  static const char ramp[] = " .:-=+*#@";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += ascii ? std::string(1, ramp[levels[i]]) : blocks[levels[i]];
  return s;
}

uint64_t up_bytes = 1000000, down_bytes = 2000000, mc_bytes = 300000;
void up(uint64_t rate) { wanboard_set_upstream_stat_sg(0, 1000, up_bytes += rate, 0, 0); }

void write_test_board() {
  wanboard_set_my_pid();
  wanboard_set_primary_syncgroup(0);
  wanboard_set_sync_group_name(0, "vdsl");
  wanboard_set_mode_sg(0, WANBOARD_MODE_VDSL);
  wanboard_set_syncstatus(0, 1);
  wanboard_set_sync_bandwidth_sg(0, 40000000, 250000000);
  wanboard_set_max_us_bps_sg(0, kMaxUp);
  wanboard_set_max_ds_bps_sg(0, kMaxDown);

  wanboard_set_name(0, "internet");
  wanboard_set_sg_name(0, "vdsl");
  wanboard_set_active_internet_connection(0);
  wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTING);
  wanboard_set_ipaddresses(0, cli::ipv4_word(203, 0, 113, 45), cli::ipv4_word(255, 255, 255, 255), 0,
                           cli::ipv4_word(203, 0, 113, 1), 1492, 0, 0, 0);
  wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTED);
  wanboard_set_name(1, "voip");
  wanboard_set_voip_connection(1);
  wanboard_set_connstatus(1, WANBOARD_CONNSTATUS_DISCONNECTED);
  wanboard_set_errorstatus(1, 691, 2, 0);
  wanboard_set_errorstring(1, "authentication failed");

  // The first sample of a history only sets its counters.
  wanboard_set_upstream_stat_sg(0, 1000, up_bytes, 0, 0);
  wanboard_set_downstream_stat_sg(0, 1000, down_bytes, 0, 0);
  wanboard_set_mc_downstream_stat_sg(0, 1000, mc_bytes, 0, 0);
  for (int i = 0; i < 20; ++i) {
    up(kMaxUp * kUp[i] / 8);
    wanboard_set_downstream_stat_sg(0, 1000, down_bytes += kMaxDown * kDown[i] / 8, 0, 0);
    wanboard_set_mc_downstream_stat_sg(0, 1000, mc_bytes += kMaxDown * kMc[i] / 8, 0, 0);
  }
}

// The line daemon of the test: a writer process that writes the board and
// then, on request, one more upstream sample at the maximum; it ends as a
// daemon does, its stamp cleared.
struct Daemon {
  explicit Daemon(const std::string &dir) : w(dir, {write_test_board, [] { up(kMaxUp); }}) {
    ok = w.attached() && w.play(0);
  }
  ~Daemon() { w.finish(); }
  bool more_up() { return w.play(1); }
  Writer w;
  bool ok = false;
};

bool have_tmux() { return system("command -v tmux >/dev/null 2>&1") == 0; }

// A tmux server of the test's own, its socket in a private directory; killed
// at the end.
class Tmux {
 public:
  explicit Tmux(const std::string &dir) : sock_(dir + "/tmux") {}
  ~Tmux() { run("kill-server 2>/dev/null"); }

  std::string run(const std::string &args) {
    return shell_output("env -u TMUX LC_ALL=C.UTF-8 tmux -u -S " + shell_quote(sock_) + " -f /dev/null " + args);
  }
  // A session running the shell command `cmd` in a window of cols x rows.
  void start(const std::string &session, int cols, int rows, const std::string &cmd) {
    // The server that this may start keeps the standard files it is given:
    // not the pipe this reads.
    run("new-session -d -s " + session + " -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " +
        shell_quote(cmd) + " </dev/null >/dev/null 2>&1");
  }
  std::string screen(const std::string &session, const std::string &flags = "") {
    return run("capture-pane -p " + flags + " -t " + session);
  }
  std::string show(const std::string &session, const std::string &format) {
    std::string s = run("display-message -p -t " + session + " " + shell_quote(format));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void keys(const std::string &session, const std::string &keys) { run("send-keys -t " + session + " " + keys); }

 private:
  std::string sock_;
};

// Polls the screen (a tmux command each time) until pred holds, at most 10 s.
bool eventually(const std::function<bool()> &pred) { return wait_until(pred, 10000, 50); }

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

size_t columns(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;  // every character here is one column wide
  return n;
}

// The terminal settings of the pane, as stty shows them.
std::string stty_of(Tmux &t, const std::string &session) {
  return shell_output("stty -a -F " + shell_quote(t.show(session, "#{pane_tty}")) + " 2>&1");
}
bool flag_on(const std::string &stty, const std::string &flag) {
  return std::regex_search(stty, std::regex("(^|\\s)" + flag + "(\\s|$)"));
}
bool flag_off(const std::string &stty, const std::string &flag) {
  return std::regex_search(stty, std::regex("(^|\\s)-" + flag + "(\\s|$)"));
}

// The pane command: top, then its exit status into a file; the pane stays.
std::string top_command(const std::string &region, const std::string &status_file, const std::string &extra = "",
                        const std::string &env = "") {
  return env + (env.empty() ? "" : " ") + shell_quote(WANBOARD_CLI) + " --region " + shell_quote(region) +
         " top --interval 0.2 " + extra + "; echo $? > " + shell_quote(status_file) + "; exec sleep 600";
}

class TopInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef WANBOARD_CLI_EMULATOR
    GTEST_SKIP() << "the terminal tests run natively: under the emulator the pane's program is the emulator's process";
#endif
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
    writer_.reset(new Daemon(dir_.path));
    ASSERT_TRUE(writer_->ok);
  }
  void TearDown() override { writer_.reset(); }
  std::string status_file(const std::string &name) const { return files_.path + "/" + name; }

  TempDir dir_, files_;
  std::unique_ptr<Daemon> writer_;
  Tmux tmux_{files_.path};
};

TEST_F(TopInTmux, DrawsTheBoardFollowsItResizesAndQuitsCleanly) {
  const std::string s = "main", status = status_file("main.status");
  tmux_.start(s, 120, 40, top_command(dir_.path, status));
  const std::string up = "upstream    " + bars(kUp, 20, false) + "  now 32.0 kbit/s  max 64.0 kbit/s";
  std::string screen;
  ASSERT_TRUE(eventually([&] { return contains(screen = tmux_.screen(s), up); })) << screen;

  // The header, the connections and the line with its three histories.
  EXPECT_TRUE(contains(screen, "line daemon: running, pid " + std::to_string(writer_->w.pid()) + ", restarts seen 0"))
      << screen;
  EXPECT_TRUE(contains(screen, "internet:    online via connection 0 (internet)")) << screen;
  EXPECT_TRUE(has_line(screen, std::regex(R"(^> 0 +internet +internet\S* +connected +disabled +203\.0\.113\.45 )")))
      << screen;
  EXPECT_TRUE(
      has_line(screen, std::regex(R"(^  1 +voip +VoIP +disconnected +disabled .* authentication failed \(691/2/0\)$)")))
      << screen;
  EXPECT_TRUE(has_line(screen, std::regex(R"(^  0  vdsl  VDSL  1  +40\.0 Mbit/s / 250 Mbit/s$)"))) << screen;
  EXPECT_TRUE(contains(screen, "downstream  " + bars(kDown, 20, false) + "  now 128 kbit/s  max 128 kbit/s")) << screen;
  EXPECT_TRUE(contains(screen, "multicast   " + bars(kMc, 20, false) + "  now 64.0 kbit/s  max 128 kbit/s")) << screen;
  // Colour where the terminal has it: tmux's terminal does.
  EXPECT_TRUE(std::regex_search(tmux_.screen(s, "-e"), std::regex("\x1b\\[[0-9;]*31m *disconnected")))
      << "no red status";

  // While it runs the terminal is in its own mode, on the alternate screen.
  const std::string raw = stty_of(tmux_, s);
  EXPECT_TRUE(flag_off(raw, "icanon") && flag_off(raw, "echo")) << raw;
  EXPECT_EQ(tmux_.show(s, "#{alternate_on}"), "1");

  // A new sample enters on the right and the oldest leaves on the left.
  ASSERT_TRUE(writer_->more_up());
  int shifted[20];
  for (int i = 0; i < 19; ++i) shifted[i] = kUp[i + 1];
  shifted[19] = 8;
  const std::string up2 = "upstream    " + bars(shifted, 20, false) + "  now 64.0 kbit/s  max 64.0 kbit/s";
  EXPECT_TRUE(eventually([&] { return contains(screen = tmux_.screen(s), up2); })) << screen;

  // 80x24: every line within the width (-J joins lines that wrapped), the
  // title on the first line and the key line on the last.
  tmux_.run("resize-window -t " + s + " -x 80 -y 24");
  std::vector<std::string> rows;
  ASSERT_TRUE(eventually([&] {
    rows = lines_of(tmux_.screen(s, "-J"));
    return rows.size() == 24 && contains(rows[23], "q quit") && contains(tmux_.screen(s), up2);
  })) << tmux_.screen(s, "-J");
  for (const std::string &r : rows) EXPECT_LE(columns(r), 80u) << "[" << r << "]";
  EXPECT_EQ(rows[0].rfind(" wanboard top", 0), 0u) << rows[0];
  EXPECT_TRUE(has_line(tmux_.screen(s), std::regex(R"(^> 0 +internet +\S+ +connected +disabled +203\.0\.113\.45 )")))
      << tmux_.screen(s);

  // Enter: the details of the selection, scrollable; Esc goes back.
  tmux_.keys(s, "Enter");
  ASSERT_TRUE(eventually([&] { return contains(screen = tmux_.screen(s), "details: connection 0"); })) << screen;
  EXPECT_TRUE(has_line(screen, std::regex(R"(^  masquerading address: +203\.0\.113\.45$)"))) << screen;
  EXPECT_TRUE(has_line(screen, std::regex(R"(^ lines 1-22 of \d+ )"))) << screen;
  tmux_.keys(s, "Down");
  EXPECT_TRUE(eventually([&] { return has_line(screen = tmux_.screen(s), std::regex(R"(^ lines 2-23 of \d+ )")); }))
      << screen;
  EXPECT_EQ(lines_of(screen).at(1).rfind("  name:", 0), 0u) << screen;
  tmux_.keys(s, "Escape");
  EXPECT_TRUE(eventually([&] { return contains(screen = tmux_.screen(s), up2); })) << screen;

  // Tab moves on to the voip connection, then to the line.
  tmux_.keys(s, "Tab Tab Enter");
  ASSERT_TRUE(eventually([&] { return contains(screen = tmux_.screen(s), "details: line 0"); })) << screen;
  EXPECT_TRUE(has_line(screen, std::regex(R"(^  sync bandwidth: +40\.0 Mbit/s / 250 Mbit/s$)"))) << screen;
  tmux_.keys(s, "?");
  EXPECT_TRUE(eventually([&] { return contains(screen = tmux_.screen(s), "wanboard top: keys"); })) << screen;
  // q closes the keys, then the details pane; only the main view quits.
  tmux_.keys(s, "q");
  EXPECT_TRUE(eventually([&] { return contains(screen = tmux_.screen(s), "details: line 0"); })) << screen;
  tmux_.keys(s, "q");
  EXPECT_TRUE(eventually([&] { return contains(screen = tmux_.screen(s), up2); })) << screen;
  EXPECT_EQ(read_file(status), "") << "q in a pane quit the program";

  // q: exit status 0, the terminal as it was.
  tmux_.keys(s, "q");
  ASSERT_TRUE(eventually([&] { return read_file(status) == "0\n"; })) << read_file(status);
  EXPECT_TRUE(eventually([&] { return tmux_.show(s, "#{alternate_on}") == "0"; }));
  EXPECT_EQ(tmux_.show(s, "#{cursor_flag}"), "1");
  const std::string cooked = stty_of(tmux_, s);
  EXPECT_TRUE(flag_on(cooked, "icanon") && flag_on(cooked, "echo")) << cooked;
}

TEST_F(TopInTmux, MinimumAndAverageNoRateWithoutSyncDelayKeysAndTheAddressLast) {
  const std::string s = "more", status = status_file(s);
  tmux_.start(s, 120, 40, top_command(dir_.path, status));
  // The lowest upstream sample is 1/8 of 64 kbit/s, the average 82/160 of it.
  const std::string up =
      "upstream    " + bars(kUp, 20, false) + "  now 32.0 kbit/s  max 64.0 kbit/s  min 8.0 kbit/s  avg 32.8 kbit/s";
  std::string screen;
  ASSERT_TRUE(eventually([&] { return contains(screen = tmux_.screen(s), up); })) << screen;
  // + and - double and halve the delay, within 0.1 s and 3600 s.
  tmux_.keys(s, "+");
  EXPECT_TRUE(eventually([&] { return contains(screen = tmux_.screen(s), "every 0.4s"); })) << screen;
  tmux_.keys(s, "- - -");
  EXPECT_TRUE(eventually([&] { return contains(screen = tmux_.screen(s), "every 0.1s"); })) << screen;
  // Narrow: the other columns give way before the IPv4 address; min and avg
  // are left out where they do not fit.
  tmux_.run("resize-window -t " + s + " -x 60 -y 24");
  EXPECT_TRUE(eventually([&] {
    screen = tmux_.screen(s, "-J");
    return lines_of(screen).size() == 24 && contains(screen, "203.0.113.45");
  })) << screen;
  EXPECT_FALSE(contains(screen, "avg")) << screen;
  // Sync lost, the feed stopped: the last sample is no current rate.
  Writer lost(dir_.path, {[] { wanboard_set_syncstatus(0, 0); }});
  ASSERT_TRUE(lost.attached() && lost.play(0));
  EXPECT_TRUE(eventually([&] {
    return contains(screen = tmux_.screen(s), "upstream    " + bars(kUp, 20, false) + "  now - (no sync)");
  })) << screen;
  lost.finish();
  tmux_.keys(s, "q");
  EXPECT_TRUE(eventually([&] { return read_file(status) == "0\n"; })) << read_file(status);
}

TEST(TopWithoutRegion, WaitsForTheRegionAsWatchDoes) {
#ifdef WANBOARD_CLI_EMULATOR
  GTEST_SKIP() << "the terminal tests run natively";
#endif
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir d, files;
  Tmux tmux(files.path);
  const std::string status = files.path + "/status";
  tmux.start("wait", 100, 30, top_command(d.path, status));
  std::string screen;
  ASSERT_TRUE(eventually([&] {
    return contains(screen = tmux.screen("wait"), "waiting for region " WANBOARD_REGION_NAME);
  })) << screen;
  EXPECT_EQ(read_file(status), "") << "top ended without a region";
  ASSERT_TRUE(write_board(d.path, write_test_board));
  EXPECT_TRUE(eventually([&] { return contains(screen = tmux.screen("wait"), "upstream    " + bars(kUp, 20, false)); }))
      << screen;
  EXPECT_FALSE(contains(screen, "waiting for region")) << screen;
  tmux.keys("wait", "q");
  EXPECT_TRUE(eventually([&] { return read_file(status) == "0\n"; })) << read_file(status);
}

// Finds the process of the program in a pane: a child of the pane's shell.
pid_t program_in(Tmux &t, const std::string &session) {
  const std::string shell_pid = t.show(session, "#{pane_pid}");
  DIR *d = opendir("/proc");
  pid_t found = -1;
  while (dirent *e = d ? readdir(d) : nullptr) {
    const std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
    // pid (comm) state ppid ...
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(wanboard)") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == shell_pid) found = static_cast<pid_t>(atoi(e->d_name));
  }
  if (d) closedir(d);
  return found;
}

TEST_F(TopInTmux, StopSignalsRestoreTheTerminal) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string s = "sig" + std::to_string(sig), status = status_file(s);
    tmux_.start(s, 80, 24, top_command(dir_.path, status));
    std::string screen;
    ASSERT_TRUE(eventually([&] { return contains(screen = tmux_.screen(s), "upstream"); })) << screen;
    pid_t pid = -1;
    ASSERT_TRUE(eventually([&] { return (pid = program_in(tmux_, s)) > 0; }));
    kill(pid, sig);
    ASSERT_TRUE(eventually([&] { return read_file(status) == "0\n"; })) << sig << ": " << read_file(status);
    EXPECT_TRUE(eventually([&] { return tmux_.show(s, "#{alternate_on}") == "0"; })) << sig;
    const std::string cooked = stty_of(tmux_, s);
    EXPECT_TRUE(flag_on(cooked, "icanon") && flag_on(cooked, "echo")) << sig << ": " << cooked;
  }
}

TEST_F(TopInTmux, AsciiBarsWithoutUtf8OrOnRequest) {
  const struct {
    const char *name, *env, *args, *keys;
  } cases[] = {{"c", "env LC_ALL=C", "", "up/down/tab select"},
               {"ascii", "env LC_ALL=C.UTF-8", "--ascii", "↑↓/tab select"}};
  for (const auto &c : cases) {
    tmux_.start(c.name, 100, 30, top_command(dir_.path, status_file(c.name), c.args, c.env));
    const std::string up = "upstream    " + bars(kUp, 20, true) + "  now 32.0 kbit/s  max 64.0 kbit/s";
    std::string screen;
    EXPECT_TRUE(eventually([&] { return contains(screen = tmux_.screen(c.name), up); })) << c.name << "\n" << screen;
    EXPECT_TRUE(contains(screen, "downstream  " + bars(kDown, 20, true) + "  now 128 kbit/s")) << screen;
    EXPECT_TRUE(contains(screen, c.keys)) << screen;
    // Nothing but ASCII where the locale is not UTF-8.
    if (std::string(c.name) == "c") {
      for (unsigned char ch : screen) ASSERT_LT(ch, 0x80) << screen;
    }
    tmux_.keys(c.name, "q");
    EXPECT_TRUE(eventually([&] { return read_file(status_file(c.name)) == "0\n"; })) << c.name;
  }
}

TEST(Top, RefusesAPipeAndBadArguments) {
  TempDir d;
  {
    Daemon w(d.path);  // a board to look at, so that only the terminal is missing
    ASSERT_TRUE(w.ok);
    const struct {
      std::vector<std::string> args;
      std::string message;
    } cases[] = {
        {{"top"},
         "top draws on a terminal and standard output is not one: use 'wanboard watch' for events or "
         "'wanboard json' \\(or 'wanboard status'\\) for a pipe or a file"},
        {{"top", "--interval", "0"}, "bad --interval '0': give seconds from 0.1 to 3600"},
        {{"top", "--interval", "1.5s"}, "bad --interval '1.5s': give seconds from 0.1 to 3600"},
        {{"top", "--interval", "3601"}, "bad --interval '3601': give seconds from 0.1 to 3600"},
        {{"top", "--interval"}, "--interval needs a number of seconds"},
        {{"top", "--mouse"}, "unknown option '--mouse': top takes only --interval S and --ascii"},
    };
    for (const auto &c : cases) {
      std::vector<std::string> a{"--region", d.path};
      a.insert(a.end(), c.args.begin(), c.args.end());
      const Result r = run(a);
      EXPECT_EQ(r.status, 2) << c.args.back();
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(std::regex_match(r.err, std::regex("wanboard: " + c.message + "\n"))) << r.err;
    }
  }
  const Result help = run({"--region", d.path, "top", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: wanboard [--region DIR] top", 0), 0u) << help.out;
}

TEST(Top, SparklineScalesToTheMaximum) {
  const auto history = [](std::vector<uint64_t> oldest_first) {
    cli::History h;
    for (auto it = oldest_first.rbegin(); it != oldest_first.rend(); ++it) {
      wanboard_rate_sample s{};
      s.bytes_rate = *it;
      h.samples.push_back(s);
    }
    return h;
  };
  const struct {
    std::vector<uint64_t> rates;
    uint64_t scale;
    bool ascii;
    std::string bars;
  } cases[] = {
      {{0, 1, 100, 101, 800, 801}, 800, false, " ▁▁▂██"},  // 0 blank, any rate at least the lowest bar
      {{0, 1, 100, 101, 800, 801}, 800, true, " ..:@@"},
      {{10, 20, 40}, 0, false, "▂▄█"},                                   // no maximum: the history's own highest
      {{0, 0}, 0, false, "  "},                                          // nothing at all
      {{UINT64_MAX, UINT64_MAX / 2}, UINT64_MAX, false, "█▄"},           // no overflow
      {std::vector<uint64_t>(25, 5), 5, false, "████████████████████"},  // never more than 20
  };
  for (const auto &c : cases) EXPECT_EQ(cli::sparkline(history(c.rates), c.scale, c.ascii), c.bars) << c.bars;
}

}  // namespace
