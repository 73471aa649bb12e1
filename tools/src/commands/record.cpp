// wanboard record: writes the scenario that reproduces what the board does
// (the recorder, scenario/recorder.h) to standard output, step by step.
#include <signal.h>
#include <stdint.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "base/failure.h"
#include "base/format.h"
#include "base/json_writer.h"
#include "base/options.h"
#include "base/system.h"
#include "commands/commands.h"
#include "region/loop.h"
#include "region/region.h"
#include "scenario/recorder.h"

namespace cli {
inline namespace commands {

namespace {

using ojson = nlohmann::ordered_json;

// The recording on standard output, written as it is taken: the head of
// the document first, each step when it is seen (flushed, so a recording
// that is killed holds every step written before), the end of the list and
// the duration when it ends.  One action per line: long, but easy to read,
// search and compare.
class RecordingOut {
 public:
  explicit RecordingOut(const std::string &description) {
    put("{\n  \"wanboard_scenario\": 1,\n  \"description\": " + dump(description) + ",\n  \"steps\": [");
  }
  void step(double time, const ojson &actions) {
    std::string s = std::string(steps_++ ? "," : "") + "\n    {\"time\": " + dump(time) + ", \"actions\": [";
    for (size_t k = 0; k < actions.size(); ++k) s += std::string(k ? "," : "") + "\n      " + dump(actions[k]);
    put(s + "\n    ]}");
  }
  void close(double duration) { put("\n  ],\n  \"duration\": " + dump(duration) + "\n}\n"); }
  // False once a write failed: the recording cannot go on.
  bool ok() const { return static_cast<bool>(std::cout); }

 private:
  static std::string dump(const ojson &j) { return json_text(j); }
  void put(const std::string &s) {
    if (ok()) std::cout << s << std::flush;
  }
  size_t steps_ = 0;
};

OptionSpec record_table(RunOptions &o) {
  OptionSpec l("record", "> FILE",
               "Watches the board and writes the scenario that reproduces what it sees\n"
               "(see docs/scenario.md): the board as step 0, then every change with its\n"
               "time, found by comparing a snapshot taken when the board changes, at most\n"
               "one every S seconds (default 1); traffic as the rates the histories\n"
               "show. Each step is written when it is seen; the document is closed at the\n"
               "end. It only reads the board.\n"
               "It runs for N seconds, or until SIGINT, SIGTERM or SIGHUP.\n");
  l.options = {
      run_seconds_option(o.seconds, "stop after N seconds"),
      interval_option(o.interval_ms, "read the board at most every S seconds, 0.01 to 60"),
  };
  return l;
}

}  // namespace

OptionSpec record_spec() { return table_texts(record_table); }

int cmd_record(const Region &opt, const std::vector<std::string> &args) {
  RunOptions o;
  if (!parse_options(record_table(o), args)) return kOk;
  const long long seconds = o.seconds, interval_ms = o.interval_ms;
  const Region r = locate_region(opt.dir);
  attach_reader(r);
  catch_stop_signals();
  // A hang-up (a closed terminal or session) ends the recording as cleanly.
  copy_signal(SIGTERM, SIGHUP);

  RecordingOut out("recorded from " + r.path + " at " + utc_time(now_seconds()));
  const int64_t start = monotonic_ms();
  const Board first = read_board();
  Recorder recorder(first);
  out.step(0, recorder.first_step());
  int64_t elapsed = 0;
  uint32_t seen = first.changes;
  const auto take_step = [&] {
    elapsed = monotonic_ms() - start;
    const Board now = read_board();
    seen = now.changes;
    const ojson actions = recorder.next_step(now);
    if (!actions.empty()) out.step(static_cast<double>(elapsed) / 1000.0, actions);
  };
  // The board is read when it changes, at most once per interval: a change
  // that comes sooner is read when the interval is over.
  int64_t last_read = monotonic_ms();
  while (out.ok() && (seconds < 0 || elapsed < seconds * 1000)) {
    const int64_t now = monotonic_ms();
    const int64_t end_in = seconds < 0 ? INT64_MAX : start + seconds * 1000 - now;
    const int64_t earliest = last_read + interval_ms;
    if (now < earliest && end_in > 0) {
      if (!sleep_ms(static_cast<long>(std::min(earliest - now, end_in)))) break;
      elapsed = monotonic_ms() - start;
      // The wait below returns at once for a change made meanwhile.
      if (seconds < 0 || elapsed < seconds * 1000) continue;
    } else if (wait_change(seen, std::min(end_in, kIdleLookMs)) == Wake::kStop) {
      break;
    }
    // Read after a change, when the time is up and, without a change, every
    // second all the same (a line daemon of a build that counts no changes).
    take_step();
    last_read = monotonic_ms();
  }
  wanboard_exit();
  out.close(static_cast<double>(elapsed) / 1000.0);
  return kOk;
}

}  // namespace commands
}  // namespace cli
