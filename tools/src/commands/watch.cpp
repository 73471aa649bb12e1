// wanboard watch: every change of the board as an event, one line each (or
// one JSON object each), and hook programs run per event.
//
// It sleeps until the board changes (wait_change, loop.h), then takes a
// snapshot of the parts of the board that events are made of
// (read_board(event_scope())) and compares it with the previous one
// (events.h); without a change it looks every interval at what changes
// without a write (may_have_changed), and reads the board only when one
// of those may have come.  Nothing here writes the region: the
// reconnection queries, which consume a flag every reader shares, are
// never called; a reconnect shows in the connect count.
// Directory entries and file status with 64-bit inode numbers and sizes
// also on a 32-bit target (else readdir and stat fail with EOVERFLOW on
// file systems with large inode numbers).
#define _FILE_OFFSET_BITS 64

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "base/failure.h"
#include "base/args.h"
#include "region/region.h"
#include "base/output.h"
#include "commands/commands.h"
#include "base/diagnostics.h"
#include "base/options.h"
#include "events/events.h"
#include "base/format.h"
#include "events/hooks.h"
#include "region/loop.h"
#include "board/select.h"

namespace cli {
inline namespace commands {

namespace {

std::string event_names() {
  std::string s;
  for (size_t i = 0; i < kEventKindCount; ++i) s += std::string(i ? ", " : "") + kEventKinds[i].name;
  return s;
}

bool executable_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A hook program as given: a path, or a name looked up in PATH.
std::string resolve_program(const std::string &prog) {
  if (prog.empty()) usage_error("--exec needs a program");
  if (prog.find('/') != std::string::npos) {
    if (!executable_file(prog)) failure("hook program " + printable(prog) + " is not an executable file");
    return prog;
  }
  const char *path = getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    if (executable_file(dir + "/" + prog)) return dir + "/" + prog;
    start = end + 1;
  }
  failure("hook program " + printable(prog) + " not found in PATH: give its path");
}

struct Options {
  bool json = false, initial = false;
  long long count = -1, interval_ms = 1000, timeout_s = 10, queue = 64;
  std::set<int> conns, lines;
  // Names given to --conn and --line, resolved once the board is attached.
  std::vector<std::string> conn_names, line_names;
  std::set<std::string> events;
  std::vector<std::string> programs;  // resolved paths
  std::string exec_dir;
};

void add_events(Options &o, const std::string &v) {
  size_t start = 0;
  while (start <= v.size()) {
    size_t end = v.find(',', start);
    if (end == std::string::npos) end = v.size();
    const std::string name = v.substr(start, end - start);
    if (!is_event_name(name)) usage_error("unknown event '" + printable(name) + "': the events are " + event_names());
    o.events.insert(name);
    start = end + 1;
  }
}

OptionSpec watch_table(Options &o) {
  OptionSpec l("watch", "",
               "Reports every change of the board as an event until interrupted: one line\n"
               "each with the UTC time, or with --json one JSON object per line.\n"
               "\n");
  const auto number_or_name = [](std::set<int> &numbers, std::vector<std::string> &names,
                                 int (*number)(const std::string &)) {
    return [&numbers, &names, number](const std::string &v) {
      if (is_number_word(v)) numbers.insert(number(v));
      else names.push_back(v);
    };
  };
  l.options = {
      flag_option("--json", o.json,
                  "JSON Lines: time, seconds, event, conn, line, name, family,\n"
                  "old, new and the event's own fields"),
      flag_option("--initial", o.initial, "first report the current state as events, then the changes"),
      whole_option("--count", "N", o.count, 1, 1000000000LL, "stop after N events (after running their hooks)")
          .giving("a whole number from 1"),
      interval_option(o.interval_ms,
                      "read the board at least every S seconds, 0.01 to 60 (default\n"
                      "1); changes are reported as they come")
          .in_millis_as("--poll-ms"),
      custom_option("--conn", "N|NAME", "a connection number or name",
                    number_or_name(o.conns, o.conn_names, connection_arg),
                    "only events of connection N (0-8) or of the connection\n"
                    "named NAME; may be repeated")
          .completing(Completion::kConn),
      custom_option("--line", "N|NAME", "a line number or name", number_or_name(o.lines, o.line_names, line_arg),
                    "only events of line (sync group) N (0-15) or NAME; may be\n"
                    "repeated")
          .completing(Completion::kLine),
      custom_option(
          "--event", "NAMES", "event names", [&o](const std::string &v) { add_events(o, v); },
          "only these events (comma-separated; may be repeated)")
          .completing(Completion::kEvents),
      custom_option(
          "--exec", "PROGRAM", "a program", [&o](const std::string &v) { o.programs.push_back(v); },
          "run PROGRAM per event, with the event name as its argument,\n"
          "WANBOARD_* variables and the JSON object on standard input")
          .completing(Completion::kProgram),
      text_option("--exec-dir", "DIR", o.exec_dir, "a directory",
                  "the same for every executable file in DIR, in name order")
          .completing(Completion::kDir),
      whole_option("--exec-timeout", "S", o.timeout_s, 1, 3600,
                   "kill a hook still running after S seconds (default 10)")
          .giving("a whole number of seconds from 1 to 3600"),
      whole_option("--exec-queue", "N", o.queue, 1, 100000,
                   "hook runs that may wait (default 64); more are dropped\n"
                   "and counted"),
  };
  l.more =
      "Hooks run one at a time, never through a shell; their standard output goes\n"
      "to standard error, their exit status and standard error are reported there.\n"
      "SIGINT or SIGTERM ends the watch after the running hook.\n"
      "\n"
      "events:\n";
  for (size_t i = 0; i < kEventKindCount; ++i) {
    const std::string name = kEventKinds[i].name;
    l.more += "  " + name + std::string(name.size() < 18 ? 18 - name.size() : 1, ' ') + kEventKinds[i].what + "\n";
  }
  return l;
}

// The hook programs of --exec-dir as they are now: executable regular
// files, dot files left out, in byte order of their names.
std::vector<std::string> dir_programs(const std::string &dir, bool &complained) {
  std::vector<std::string> names;
  const std::string distrust = hook_dir_distrust(dir);
  if (!distrust.empty()) {
    if (!complained) warn("hook directory " + printable(dir) + " refused: " + distrust + "; no hook of it runs");
    complained = true;
    return names;
  }
  DIR *d = opendir(dir.c_str());
  if (!d) {
    if (!complained) warn("cannot read hook directory " + printable(dir) + ": " + strerror(errno));
    complained = true;
    return names;
  }
  complained = false;
  // A file that is not executable is skipped, and said once per name.
  static std::set<std::string> told;
  while (const struct dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = dir + "/" + e->d_name;
    if (executable_file(path)) {
      names.push_back(e->d_name);
    } else {
      struct stat st;
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && told.insert(e->d_name).second)
        warn("hook directory " + printable(dir) + ": " + printable(e->d_name) +
             " is not executable, skipped (chmod +x to run it)");
    }
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (std::string &n : names) n = dir + "/" + n;
  return names;
}

bool wanted(const Options &o, const Event &e) {
  if (!o.events.empty() && !o.events.count(e.name)) return false;
  if (o.conns.empty() && o.lines.empty()) return true;
  if (e.conn >= 0 && o.conns.count(e.conn)) return true;
  if (e.line >= 0 && o.lines.count(e.line)) return true;
  // A role leaving a connection concerns that connection too.
  const std::string name = e.name;
  if ((name == "role" || name == "internet") && e.has_old) {
    long long was;
    if (parse_int(e.old_value, 0, WANBOARD_CONNECTIONS - 1, was) && o.conns.count(static_cast<int>(was))) return true;
  }
  return false;
}

int64_t realtime_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void say(const std::string &line) { warn(line); }

// Resolves the hook programs given and checks them and the hook directory,
// before anything is watched.
void check_hooks(Options &o) {
  for (std::string &p : o.programs) {
    p = resolve_program(p);
    const std::string distrust = hook_distrust(p);
    if (!distrust.empty()) failure("hook program " + printable(p) + " refused: " + distrust);
  }
  if (o.exec_dir.empty()) return;
  struct stat st;
  if (stat(o.exec_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    failure("hook directory " + printable(o.exec_dir) + " does not exist or is not a directory");
  const std::string distrust = hook_dir_distrust(o.exec_dir);
  if (!distrust.empty()) failure("hook directory " + printable(o.exec_dir) + " refused: " + distrust);
}

// The connections and lines named to --conn and --line, as numbers.  The
// board they are looked up on is prev, or (a region that came into being
// while waited for) the board as it is now.
void resolve_names(Options &o, const Board &prev, bool waited) {
  if (o.conn_names.empty() && o.line_names.empty()) return;
  const Board named = waited ? read_board(event_scope()) : prev;
  try {
    for (const std::string &n : o.conn_names) o.conns.insert(conn_or_usage_error(named, n));
    for (const std::string &n : o.line_names) o.lines.insert(line_or_usage_error(named, n));
  } catch (const Failure &) {
    wanboard_exit();
    throw;
  }
}

// Reports the events that pass the filters, on standard output and to the
// hooks, up to --count.
class Reporter {
 public:
  Reporter(const Options &o, HookRunner &runner)
      : o_(o), runner_(runner), hooks_(!o.programs.empty() || !o.exec_dir.empty()) {}

  void report(const std::vector<Event> &events, int64_t time_ms) {
    for (const Event &e : events) {
      if (counted_out()) return;
      if (!wanted(o_, e)) continue;
      const std::string json = hooks_ || o_.json ? event_json(e, time_ms) : std::string();
      std::cout << (o_.json ? json : event_line(e, time_ms)) << std::endl;
      if (output_stopped()) output_closed_ = true;
      ++reported_;
      if (hooks_) run_hooks(e, json, time_ms);
    }
  }

  bool counted_out() const { return o_.count >= 0 && reported_ >= o_.count; }
  // A reader that went away (watch | head -1) ends the watch quietly.
  bool done() const { return output_closed_ || counted_out() || output_stopped(); }
  bool output_closed() const { return output_closed_; }

 private:
  void run_hooks(const Event &e, const std::string &json, int64_t time_ms) {
    std::vector<std::string> programs = o_.programs;
    if (!o_.exec_dir.empty()) {
      const std::vector<std::string> more = dir_programs(o_.exec_dir, dir_complained_);
      programs.insert(programs.end(), more.begin(), more.end());
    }
    const std::vector<std::string> env = event_environment(e, time_ms);
    for (const std::string &p : programs) {
      HookRun run;
      run.program = p;
      const size_t slash = p.rfind('/');
      run.label = printable(slash == std::string::npos ? p : p.substr(slash + 1)) + " (event " + e.name + ")";
      run.argv = {p, e.name};
      run.env = env;
      run.input = json + "\n";
      runner_.submit(std::move(run));
    }
  }

  const Options &o_;
  HookRunner &runner_;
  const bool hooks_;
  long long reported_ = 0;
  bool output_closed_ = false, dir_complained_ = false;
};

// Reads the board when it changes, and reports what changed since prev;
// at least every interval it looks for what changes no count (the
// writer's death, a replaced region, a prefix that runs out) and reads
// the board when one of them may have come.  A region that came into
// being while we waited is read at once.
void follow_board(const Options &o, RegionFollower &region, HookRunner &runner, Reporter &out, Board prev,
                  bool read_now) {
  MaxRateLimit max_rate_limit;  // max-rate at most once per line per 5 s
  uint32_t seen = prev.changes;
  int64_t next = monotonic_ms() + o.interval_ms;
  while (!stop_requested() && !out.done()) {
    if (!read_now) {
      const int64_t left = std::max<int64_t>(0, next - monotonic_ms());
      if (runner.idle()) {
        if (wait_change(seen, left) == Wake::kStop) break;
      } else {
        // A hook runs: serve it, looking at the board every tenth of a
        // second meanwhile.
        runner.wait_until(monotonic_ms() + std::min<int64_t>(left, 100));
      }
      if (stop_requested()) break;
    }
    const bool read = read_now;
    read_now = false;
    const int64_t now = monotonic_ms();
    bool replaced = false;
    if (now >= next) {
      next = now + o.interval_ms;
      // The region may be removed and made anew (a daemon that starts
      // over): then the new one is attached and compared with the last
      // snapshot.
      replaced = region.follow();
    }
    if (!read && !replaced && !may_have_changed(prev)) {
      // Nothing written, the daemon as it was, no prefix run out: no new
      // copy of the region, only the max-rate events whose time has come.
      out.report(max_rate_limit.pass({}, now), realtime_ms());
      continue;
    }
    Board cur = read_board(event_scope());
    seen = cur.changes;
    const int64_t t = realtime_ms();
    out.report(max_rate_limit.pass(board_events(prev, cur), now), t);
    prev = std::move(cur);
  }
}

}  // namespace

OptionSpec watch_spec() { return table_texts(watch_table); }

int cmd_watch(const Region &opt, const std::vector<std::string> &args) {
  Options o;
  if (!parse_options(watch_table(o), args)) return kOk;
  check_hooks(o);
  const Region r = locate_region(opt.dir);
  catch_stop_signals();
  HookRunner runner(static_cast<size_t>(o.queue), o.timeout_s * 1000, say);

  // A region that does not exist yet (or is still empty) is waited for.
  RegionFollower region(r, say);
  if (!region.wait_ready(o.interval_ms, [&](int64_t deadline) { runner.wait_until(deadline); })) return kOk;
  region.attach();
  const bool waited = region.waited();
  // A region that came into being while we waited is compared with an empty
  // one, so that what its line daemon writes first is reported too.
  Board prev = waited ? empty_board() : read_board(event_scope());
  resolve_names(o, prev, waited);
  Reporter out(o, runner);
  if (o.initial && !waited) out.report(initial_events(prev), realtime_ms());
  follow_board(o, region, runner, out, std::move(prev), waited);
  // Stopped by a signal: only the running hook ends; by --count: every
  // reported event gets its hooks.
  runner.finish(!stop_requested() && !out.output_closed());
  wanboard_exit();
  return kOk;  // output that failed otherwise (a full disk) is reported by run()
}

}  // namespace commands
}  // namespace cli
