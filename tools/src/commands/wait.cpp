// wanboard wait: waits until a condition of the board holds, or a timeout
// passes, for boot scripts (wanboard wait internet && start-the-vpn).  Exit
// status 0 when it holds, 1 on the timeout, 2 for a usage error.  A region
// that does not exist yet is waited for like any other condition.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include <iostream>

#include "base/failure.h"
#include "region/region.h"
#include "commands/commands.h"
#include "board/cells.h"
#include "board/select.h"
#include "base/options.h"
#include "base/format.h"
#include "region/loop.h"
#include "fundus.h"

namespace cli {
inline namespace commands {

namespace {

enum class Kind { kDaemon, kInternet, kConn, kLine };
enum class Want { kEither, kIpv4, kIpv6, kBoth };

struct Condition {
  Kind kind = Kind::kDaemon;
  int n = 0;
  Want family = Want::kEither;
};

struct Options {
  Condition cond;
  long long timeout_s = 30, interval_ms = 200;
};

OptionSpec wait_table(Options &o) {
  OptionSpec l("wait", "CONDITION",
               "Waits until CONDITION holds (exit status 0) or the timeout passes (1).\n"
               "\n"
               "conditions:\n"
               "  daemon              the line daemon runs\n"
               "  internet            the internet is usable\n"
               "  conn N [FAMILY]     connection N (0-8) is connected: FAMILY ipv4, ipv6,\n"
               "                      both, or (without one) either\n"
               "  line N              line (sync group) N (0-15) is in sync\n"
               "\n");
  l.has_words = true;
  l.options = {
      whole_option("--timeout", "S", o.timeout_s, 0, 86400,
                   "give up after S seconds, 0 to 86400 (default 30);\n"
                   "0 looks once")
          .giving("whole seconds from 0 to 86400")
          .needing("a number of seconds"),
      interval_option(o.interval_ms,
                      "look for a missing region every S seconds, 0.01 to 60\n"
                      "(default 0.2); once it is there, a change wakes the wait"),
  };
  l.more =
      "A region (or its directory) that does not exist yet is waited for. On a\n"
      "timeout the state that was missing is said on standard error.\n";
  return l;
}

// The condition of the words after the options; the connection and line
// arguments go through connection_arg() and syncgroup_arg() like every
// command's.
Condition parse_condition(const std::vector<std::string> &words) {
  Condition cond;
  if (words.empty()) usage_error("wait needs a condition: daemon, internet, conn N [ipv4|ipv6|both] or line N");
  const std::string &what = words[0];
  const auto arity = [&](size_t lo, size_t hi, const char *form) {
    if (words.size() < lo || words.size() > hi) usage_error(std::string("wait ") + form);
  };
  if (what == "daemon") {
    arity(1, 1, "daemon takes no further arguments");
    cond.kind = Kind::kDaemon;
  } else if (what == "internet") {
    arity(1, 1, "internet takes no further arguments");
    cond.kind = Kind::kInternet;
  } else if (what == "conn") {
    arity(2, 3, "conn needs a connection and at most a family: wait conn N [ipv4|ipv6|both]");
    cond.kind = Kind::kConn;
    cond.n = connection_arg(words[1]);
    if (words.size() == 3) {
      const std::string &f = words[2];
      if (f == "ipv4") cond.family = Want::kIpv4;
      else if (f == "ipv6") cond.family = Want::kIpv6;
      else if (f == "both") cond.family = Want::kBoth;
      else usage_error("bad family '" + printable(f) + "': give ipv4, ipv6 or both");
    }
  } else if (what == "line") {
    arity(2, 2, "line needs one line: wait line N");
    cond.kind = Kind::kLine;
    cond.n = syncgroup_arg(words[1]);
  } else {
    usage_error("unknown condition '" + printable(what) +
                "': give daemon, internet, conn N [ipv4|ipv6|both] or line N");
  }
  return cond;
}

const Conn *conn_of(const Board &b, int n) {
  for (const Conn &c : b.conns)
    if (c.nr == n) return &c;
  return nullptr;
}
const SyncGroup *line_of(const Board &b, int n) {
  for (const SyncGroup &g : b.sgs)
    if (g.nr == n) return &g;
  return nullptr;
}

bool holds(const Condition &c, const Board &b) {
  switch (c.kind) {
    case Kind::kDaemon: return b.running;
    case Kind::kInternet: return b.internet_usable;
    case Kind::kLine: {
      const SyncGroup *g = line_of(b, c.n);
      return g && g->syncstatus != 0;
    }
    case Kind::kConn: {
      const Conn *k = conn_of(b, c.n);
      if (!k) return false;
      const bool v4 = k->machine.status == WANBOARD_CONNSTATUS_CONNECTED;
      const bool v6 = k->v6.machine.status == WANBOARD_CONNSTATUS_CONNECTED;
      switch (c.family) {
        case Want::kIpv4: return v4;
        case Want::kIpv6: return v6;
        case Want::kBoth: return v4 && v6;
        case Want::kEither: return v4 || v6;
      }
    }
  }
  return false;
}

// What was missing, for the timeout's message.
std::string missing(const Condition &c, const Board &b) {
  switch (c.kind) {
    case Kind::kDaemon: return "the line daemon is not running";
    case Kind::kInternet: return "the internet is not usable";
    case Kind::kLine: {
      const SyncGroup *g = line_of(b, c.n);
      return "line " + std::to_string(c.n) + " is not in sync (sync status " + std::to_string(g ? g->syncstatus : 0) +
             ")";
    }
    case Kind::kConn: break;
  }
  const Conn *k = conn_of(b, c.n);
  const char *want = c.family == Want::kIpv4   ? "IPv4 "
                     : c.family == Want::kIpv6 ? "IPv6 "
                     : c.family == Want::kBoth ? "IPv4 and IPv6 "
                                               : "";
  return "connection " + std::to_string(c.n) + " is not " + want + "connected (IPv4 " +
         status_word(k ? k->machine.status : 0) + ", IPv6 " + status_word(k ? k->v6.machine.status : 0) + ")";
}

// The region is there with a size (a writer may still be making it).
bool region_ready(const Region &r) {
  // A wrong kind or size is refused by attach_reader.
  const int state = look_region(r).state;
  return state != FUNDUS_REGION_MISSING && state != FUNDUS_REGION_EMPTY;
}

}  // namespace

// Waits for the next change of the board (attached: woken by the change
// itself, seen being the count of the last read; else a look every
// interval_ms for the region), at most until deadline_ms of monotonic_ms();
// false once a stop signal arrived.
bool await_board_change(bool attached, uint32_t seen, int64_t deadline_ms, long interval_ms) {
  const int64_t left = std::max<int64_t>(0, deadline_ms - monotonic_ms());
  if (attached) return wait_change(seen, std::min<int64_t>(left, kIdleLookMs)) != Wake::kStop;
  return sleep_ms(static_cast<long>(std::min<int64_t>(left, interval_ms)));
}

OptionSpec wait_spec() { return table_texts(wait_table); }

int cmd_wait(const Region &opt, const std::vector<std::string> &args) {
  Options o;
  std::vector<std::string> words;
  if (!parse_options(wait_table(o), args, &words)) return kOk;
  o.cond = parse_condition(words);
  catch_stop_signals();
  const int64_t deadline = monotonic_ms() + o.timeout_s * 1000;
  // A region directory that the line daemon is still to make (writers make
  // theirs) is waited for like the region itself.
  const std::string chosen = fundus_region_dir();
  const std::string dir = !opt.dir.empty() ? opt.dir : chosen != FUNDUS_DEFAULT_REGION_DIR ? chosen : "";
  struct stat ds;
  while (!dir.empty() && stat(dir.c_str(), &ds) != 0 && errno == ENOENT && monotonic_ms() < deadline &&
         sleep_ms(static_cast<long>(std::min<int64_t>(o.interval_ms, deadline - monotonic_ms())))) {
  }
  const Region r = locate_region(opt.dir);
  ReadScope scope;
  scope.details = false;
  scope.tables = false;
  bool attached = false;
  Board last = empty_board();
  for (;;) {
    if (!attached && region_ready(r)) {
      attach_reader(r);
      attached = true;
    }
    if (attached) {
      last = read_board(scope);
      if (holds(o.cond, last)) break;
    }
    if (monotonic_ms() >= deadline || stop_requested()) {
      if (attached) wanboard_exit();
      failure(
          (stop_requested() ? std::string("interrupted") : "timed out after " + std::to_string(o.timeout_s) + " s") +
          ": " +
          (attached ? missing(o.cond, last)
                    : "no region " WANBOARD_REGION_NAME " in " + printable(r.dir) + " (no line daemon has run yet)"));
    }
    await_board_change(attached, last.changes, deadline, static_cast<long>(o.interval_ms));
  }
  wanboard_exit();
  return kOk;
}

}  // namespace commands
}  // namespace cli
