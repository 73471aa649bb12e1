// wanboard play: plays a scenario file as the board's writer, through the
// public setters only.  Time runs on the scenario's clock; --speed scales
// how fast it passes, --loop starts over at the end.  Traffic is fed as
// running counters at the traffic action's interval, so the library
// computes the rate histories and maxima as it does on a device.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "cli/cli.h"
#include "cli/diagnostics.h"
#include "cli/options.h"
#include "render/format.h"
#include "board/loop.h"
#include "scenario/scenario.h"

namespace cli {

namespace {

// Running counters of one stream: bytes, and the second and third counters
// derived from them (packets of 1000 bytes, units of 100000 bytes).  They
// start where a line that has run a while would be, so that the first
// sample after the priming one has a rate.
struct Counter {
  uint64_t bytes = 1000000, rest = 0;  // rest: byte-milliseconds not yet a whole byte
  void add(uint64_t rate, uint32_t interval_ms) {
    const uint64_t scaled = rate * interval_ms + rest;
    bytes += scaled / 1000;
    rest = scaled % 1000;
  }
};

constexpr int64_t kMaxIntervalMs = 3600000;

struct Feed {
  bool active = false;
  Traffic t;
  int64_t started_ms = 0, next_ms = 0;
};

}  // namespace

struct Player {
  int64_t now_ms = 0;  // scenario time of the current iteration
  Feed feeds[WANBOARD_SYNC_GROUPS];
  Counter counters[WANBOARD_SYNC_GROUPS][kStreams];
  int64_t last_feed_ms[WANBOARD_SYNC_GROUPS];  // -1: not fed in this iteration

  Player() { reset_iteration(); }
  void reset_iteration() {
    for (int sg = 0; sg < WANBOARD_SYNC_GROUPS; ++sg) {
      feeds[sg].active = false;
      last_feed_ms[sg] = -1;
    }
  }

  // One sample of every stream of line sg at now_ms.
  void feed(int sg) {
    const Traffic &t = feeds[sg].t;
    int64_t since = last_feed_ms[sg] < 0 ? t.interval_ms : now_ms - last_feed_ms[sg];
    if (since <= 0) return;  // fed at this moment already
    // A feed started again long after the line's last sample counts at most
    // an hour, which keeps rate x interval (and the library's increase x
    // 1000) inside 64 bits for every rate a scenario may give.
    if (since > kMaxIntervalMs) since = kMaxIntervalMs;
    const auto interval = static_cast<uint32_t>(since);
    last_feed_ms[sg] = now_ms;
    const int64_t elapsed = now_ms - feeds[sg].started_ms;
    uint64_t rates[kStreams];
    for (int s = 0; s < kStreams; ++s) rates[s] = t.rate[s].at(elapsed);
    if (t.shares) {
      // Each class takes its share of the upstream; the last class with a
      // share takes what rounding leaves, so the classes add up to it.
      uint32_t total = 0;
      int last = 0;
      for (int k = 0; k < WANBOARD_TRAFFIC_CLASSES; ++k) {
        total += t.share[k];
        if (t.share[k]) last = k;
      }
      uint64_t sum = 0;
      for (int k = 0; k < WANBOARD_TRAFFIC_CLASSES; ++k) {
        const uint64_t part = k == last ? rates[kUpstream] - sum : rates[kUpstream] * t.share[k] / total;
        rates[kFirstClass + k] = part;
        sum += part;
      }
    }
    for (int s = 0; s < kStreams; ++s) counters[sg][s].add(rates[s], interval);
    const auto put = [&](int s, int (*set)(int, uint32_t, uint64_t, uint64_t, uint64_t)) {
      const uint64_t b = counters[sg][s].bytes;
      set(sg, interval, b, b / 1000, b / 100000);
    };
    put(kUpstream, wanboard_set_upstream_stat_sg);
    for (unsigned k = 0; k < WANBOARD_TRAFFIC_CLASSES; ++k) {
      const uint64_t b = counters[sg][kFirstClass + k].bytes;
      wanboard_set_tclass_stat_sg(sg, k, interval, b, b / 1000, b / 100000);
    }
    put(kDownstream, wanboard_set_downstream_stat_sg);
    put(kMcDownstream, wanboard_set_mc_downstream_stat_sg);
    put(kGuestDownstream, wanboard_set_guest_downstream_stat_sg);
    if (t.fix_max) {
      wanboard_fix_max_us_bps_sg(sg);
      wanboard_fix_max_ds_bps_sg(sg);
    }
  }
};

void player_traffic(Player &p, const Traffic &t) {
  Feed &f = p.feeds[t.sg];
  if (t.stop) {
    f.active = false;
    return;
  }
  f.active = true;
  f.t = t;
  f.started_ms = p.now_ms;
  p.feed(t.sg);
  f.next_ms = p.now_ms + t.interval_ms;
}

void player_writer(Player &, bool running) {
  if (running) {
    wanboard_set_my_pid();
  } else {
    // A writer that stops cleanly clears its stamp; stay attached for the
    // rest of the story.
    wanboard_exit();
    wanboard_init();
  }
}

int play_plan(const Region &opt, const Plan &plan, const PlayOptions &o, const std::string &who) {
  // A region (and its directory) that does not exist yet is created: this
  // is the writer.
  const Region r = locate_region(opt.dir, true);
  attach_writer(r);
  if (wanboard_is_image()) {
    wanboard_exit();
    failure(printable(r.path) +
            " is a saved image (a file this process may not write, or mode a-w): a writer "
            "cannot write it; use --region DIR for a region of its own");
  }
  if (wanboard_is_running() && wanboard_get_writer_pid() != static_cast<int32_t>(getpid())) {
    const int32_t pid = wanboard_get_writer_pid();
    wanboard_exit();
    failure("a line daemon (pid " + std::to_string(pid) + ") is writing " + printable(r.path) +
            ": stop it, or use --region DIR for a region of its own");
  }
  catch_stop_signals();
  wanboard_set_my_pid();
  if (!who.empty()) std::cout << who << ": line daemon pid " << getpid() << " on " << printable(r.path) << std::endl;

  Player p;
  const int64_t start = monotonic_ms();
  // Waits until scenario time t of iteration k; false when stopped.
  const auto wait_for = [&](int64_t k, int64_t t) {
    const double at = static_cast<double>(k * (plan.end_ms > 0 ? plan.end_ms : 0) + t) / o.speed;
    for (;;) {
      const int64_t left = start + static_cast<int64_t>(at) - monotonic_ms();
      if (left <= 0) return !stop_requested();
      if (!sleep_ms(static_cast<long>(left > 1000 ? 1000 : left))) return false;
    }
  };
  for (int64_t k = 0;; ++k) {
    p.reset_iteration();
    size_t i = 0;
    bool stopped = false;
    for (;;) {
      int64_t next = INT64_MAX;
      if (i < plan.steps.size()) next = plan.steps[i].time_ms;
      for (const Feed &f : p.feeds)
        if (f.active && f.next_ms < next) next = f.next_ms;
      if (next == INT64_MAX || (plan.end_ms >= 0 && next > plan.end_ms)) break;
      if (!wait_for(k, next)) {
        stopped = true;
        break;
      }
      p.now_ms = next;
      for (; i < plan.steps.size() && plan.steps[i].time_ms <= p.now_ms; ++i)
        for (const Call &c : plan.steps[i].calls) c(p);
      for (int sg = 0; sg < WANBOARD_SYNC_GROUPS; ++sg) {
        Feed &f = p.feeds[sg];
        if (f.active && f.next_ms <= p.now_ms) {
          p.feed(sg);
          f.next_ms = p.now_ms + f.t.interval_ms;
        }
      }
    }
    if (stopped || plan.end_ms < 0 || !wait_for(k, plan.end_ms) || !o.loop) break;
  }
  wanboard_exit();
  return kOk;
}

namespace {

CommandLine play_table(PlayOptions &o) {
  CommandLine l("play", "FILE",
                "Plays the scenario FILE (JSON, see docs/scenario.md) as the line daemon:\n"
                "stamps its process id and applies each step's actions at its time\n"
                "through the library's setters, feeding traffic counters at the given\n"
                "intervals. The whole file is checked first; a bad value is named with its\n"
                "step and JSON path (exit 2) and nothing is written. It refuses a board\n"
                "another running line daemon writes.\n");
  l.takes = "--speed X, --loop and a file";
  l.has_words = true;
  const auto speed = [&o](const std::string &v) {
    char *end = nullptr;
    const double x = strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || !(x >= 0.01 && x <= 10000))
      usage_error("bad --speed '" + printable(v) + "': give a number from 0.01 to 10000");
    o.speed = x;
  };
  l.options = {
      custom_option("--speed", "X", "a number", speed, "run the scenario's clock X times as fast (0.01 to 10000)"),
      flag_option("--loop", o.loop, "start over at the end, until interrupted"),
  };
  l.more = "The format, action by action: " WANBOARD_DOC_DIR
           "/scenario.md; example\n"
           "scenarios in " WANBOARD_DOC_DIR "/examples/scenarios.\n";
  return l;
}

}  // namespace

CommandLine play_line() { return table_texts(play_table); }

namespace {

// The whole scenario text of file ("-": standard input), in one string with
// no second copy of a large file.  A file larger than kMaxScenarioBytes is
// refused before any of it is parsed: a regular file by its size, before
// it is read; a pipe as soon as it has given more.
std::string read_scenario(const std::string &file) {
  const bool stdin_file = file == "-";
  const int fd = stdin_file ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) failure("cannot read scenario " + printable(file) + ": " + strerror(errno));
  const auto too_large = [&](const std::string &size) {
    if (!stdin_file) close(fd);
    usage_error(printable(file) + ": " + size + "more than a scenario may have (" + std::to_string(kMaxScenarioBytes) +
                " bytes, " + std::to_string(kMaxScenarioBytes >> 20) + " MiB): play a shorter story");
  };
  std::string text;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_size > static_cast<off_t>(kMaxScenarioBytes)) too_large(std::to_string(st.st_size) + " bytes, ");
    text.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      if (!stdin_file) close(fd);
      failure("cannot read scenario " + printable(file) + ": " + strerror(saved));
    }
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > kMaxScenarioBytes) too_large("");
    text.append(buf, static_cast<size_t>(n));
  }
  if (!stdin_file) close(fd);
  return text;
}

}  // namespace

int cmd_play(const Region &opt, const std::vector<std::string> &args) {
  PlayOptions o;
  std::vector<std::string> files;
  if (!parse_command_line(play_table(o), args, &files)) return kOk;
  if (files.size() > 1) usage_error("play takes one scenario file, got '" + printable(files[1]) + "' too");
  const std::string file = files.empty() ? std::string() : files[0];
  if (file.empty()) usage_error("play needs a scenario file: wanboard play FILE");
  std::string text = read_scenario(file);
  std::vector<std::string> warnings;
  const Plan plan = parse_scenario(text, printable(file), warnings);
  std::string().swap(text);  // the plan holds what the play needs
  for (const std::string &w : warnings) warn("warning: " + w);
  if (o.loop && plan.end_ms <= 0)
    usage_error("--loop needs a scenario that lasts: give it a duration or steps after 0 s");
  return play_plan(opt, plan, o, "");
}

}  // namespace cli
