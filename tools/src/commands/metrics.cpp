// wanboard metrics: the board for Prometheus, printed, or written into
// node_exporter's textfile directory once or every few seconds.
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/failure.h"
#include "base/format.h"
#include "base/options.h"
#include "base/output.h"
#include "base/system.h"
#include "board/board.h"
#include "commands/commands.h"
#include "region/loop.h"
#include "region/region.h"
#include "render/metrics.h"

namespace cli {
inline namespace commands {

namespace {

// Waits for the next write of the textfile: soon after the board changes
// (at most one write a second), when a new region replaced the old, and
// after interval_ms at the latest; false when a stop signal came.
bool wait_next_write(RegionFollower &region, uint32_t seen, int64_t written_at, int64_t interval_ms) {
  const int64_t deadline = written_at + interval_ms;
  const int64_t earliest = written_at + std::min<int64_t>(interval_ms, kIdleLookMs);
  const int64_t now = monotonic_ms();
  if (now < earliest && !sleep_ms(static_cast<long>(earliest - now))) return false;
  for (;;) {
    const int64_t left = deadline - monotonic_ms();
    if (left <= 0) break;
    const Wake w = wait_change(seen, std::min(left, kIdleLookMs));
    if (w == Wake::kStop) return false;
    if (w == Wake::kChanged) break;
    if (region.follow()) return true;
  }
  region.follow();
  return true;
}

// Without a region: waits until it is there (looking every second) or
// interval_ms have passed since the last write; false when a stop signal came.
bool wait_for_region(const Region &r, int64_t written_at, int64_t interval_ms) {
  for (;;) {
    const int64_t left = written_at + interval_ms - monotonic_ms();
    if (left <= 0) return true;
    if (!sleep_ms(static_cast<long>(std::min(left, kIdleLookMs)))) return false;
    if (region_there(r)) return true;
  }
}

}  // namespace

namespace {

struct MetricsOptions {
  std::string textfile;
  long long interval_ms = 0;
};

OptionSpec metrics_table(MetricsOptions &o) {
  OptionSpec l("metrics", "", "Prints the board in the Prometheus text format (0.0.4).\n");
  l.options = {
      text_option("--textfile", "DIR", o.textfile, "a directory",
                  "writes DIR/wanboard.prom instead, atomically (a temporary\n"
                  "file in DIR renamed over it), for node_exporter's textfile\n"
                  "collector (--collector.textfile.directory=DIR)")
          .completing(Completion::kDir),
      seconds_option("--interval", o.interval_ms, 1000, 86400000,
                     "rewrites the file when the board changes (at most once a\n"
                     "second) and every S seconds (1 to 86400, fractions too) all\n"
                     "the same, until SIGINT or SIGTERM"),
  };
  return l;
}

}  // namespace

OptionSpec metrics_spec() { return table_texts(metrics_table); }

int cmd_metrics(const Region &opt, const std::vector<std::string> &args) {
  MetricsOptions o;
  if (!parse_options(metrics_table(o), args)) return kOk;
  const std::string &textfile = o.textfile;
  const long long interval_ms = o.interval_ms;
  const bool to_file = !textfile.empty();
  if (interval_ms && !to_file) usage_error("--interval needs --textfile DIR: repeated output belongs in a file");

  const Region r = locate_region(opt.dir);
  if (to_file) {
    struct stat st;
    if (stat(textfile.c_str(), &st) != 0)
      failure("textfile directory " + printable(textfile) + ": " + strerror(errno) +
              ": create it (node_exporter's --collector.textfile.directory) or fix --textfile");
    if (!S_ISDIR(st.st_mode))
      failure("textfile directory " + printable(textfile) + " is not a directory: fix --textfile");
    // What a writer killed during a write left behind.
    remove_stale_temporaries(textfile);
  }
  // A region removed and made anew by a new line daemon is followed: the
  // file then shows the new board, not the old one with a fresh time.
  RegionFollower region(r, warn);
  // Without a region (no line daemon has run yet) the exposition says so
  // (wanboard_up 0) and the region is attached once it is there.
  bool attached = false;
  const auto attach_if_there = [&] {
    if (!attached && region_there(r)) {
      region.attach();
      attached = true;
    }
  };
  // A stop signal lets the current write finish, so no temporary file stays.
  if (to_file) catch_stop_signals();
  for (bool first = true;; first = false) {
    attach_if_there();
    const int64_t written_at = monotonic_ms();
    uint32_t seen = 0;
    std::string text;
    if (attached) {
      const Board b = read_board();
      seen = b.changes;
      text = metrics_text(b);
    } else {
      text = metrics_without_region();
    }
    if (!to_file) {
      std::cout << text << std::flush;  // a failed write is reported by run()
    } else {
      try {
        write_textfile(textfile, text);
      } catch (const Failure &f) {
        // A setting that is wrong shows at once; a later failure (a full
        // disk) is reported and the next round tries again.
        if (first || !interval_ms) {
          if (attached) wanboard_exit();
          throw;
        }
        warn(f.what());
      }
    }
    if (!interval_ms || stop_requested()) break;
    if (attached ? !wait_next_write(region, seen, written_at, interval_ms)
                 : !wait_for_region(r, written_at, interval_ms))
      break;
  }
  if (attached) wanboard_exit();
  return kOk;
}

}  // namespace commands
}  // namespace cli
