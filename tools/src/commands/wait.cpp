// wanboard wait: waits until a condition of the board holds, or a timeout
// passes, for boot scripts (wanboard wait internet && start-the-vpn).  Exit
// status 0 when it holds, 1 on the timeout or while no line daemon runs, 2
// for a usage error.  A region that does not exist yet is waited for like
// any other condition.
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
#include "base/system.h"
#include "base/format.h"
#include "region/loop.h"
#include "render/lead.h"
#include "fundus.h"

namespace cli {
inline namespace commands {

namespace {

enum class Kind { kDaemon, kInternet, kConn, kLine };
enum class Want { kEither, kIpv4, kIpv6, kBoth };

// The families of wait conn, by their words.
const std::pair<const char *, Want> kFamilies[] = {{"ipv4", Want::kIpv4}, {"ipv6", Want::kIpv6}, {"both", Want::kBoth}};
// The conditions' words, as parse_condition takes them.
const char *const kConditions[] = {"daemon", "internet", "conn", "line"};

struct Condition {
  Kind kind = Kind::kDaemon;
  std::string which;  // the connection or line: a number or a name
  Want family = Want::kEither;
  bool on_demand = false;  // internet: usable will do
};

struct Options {
  Condition cond;
  bool on_demand = false;
  long long timeout_s = 30, interval_ms = 200;
};

OptionSpec wait_table(Options &o) {
  OptionSpec l("wait", "CONDITION",
               "Waits until CONDITION holds (exit status 0) or the timeout passes (1).\n"
               "\n"
               "conditions:\n"
               "  daemon              the line daemon runs\n"
               "  internet            the internet is online: the active internet\n"
               "                      connection has IPv4 or IPv6 connected; with\n"
               "                      --on-demand, usable will do (online, or a\n"
               "                      connection that dials on demand)\n"
               "  conn N|NAME [FAMILY]\n"
               "                      the connection (0-8, or its name) is connected:\n"
               "                      FAMILY ipv4, ipv6, both, or (without one) either\n"
               "  line N|NAME         the line (sync group 0-15, or its name) is in sync\n"
               "\n");
  l.has_words = true;
  l.options = {
      flag_option("--on-demand", o.on_demand,
                  "wait internet: a connection that dials on demand is\n"
                  "enough (usable), it need not be connected"),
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
      "A region (or its directory) that does not exist yet is waited for. While\n"
      "the line daemon is not running (its process is gone, or none is stamped)\n"
      "and for a saved image, every condition but daemon fails at once (exit\n"
      "status 1): nothing would change the board. On a timeout the state that\n"
      "was missing is said on standard error.\n";
  return l;
}

// The condition of the words after the options.  A connection or line
// given by number is checked at once (connection_arg(), line_arg());
// a name is looked for on the board at every look, as a line daemon that
// starts gives its connections their names.
Condition parse_condition(const std::vector<std::string> &words, bool on_demand) {
  Condition cond;
  if (words.empty())
    usage_error("wait needs a condition: daemon, internet, conn N|NAME [ipv4|ipv6|both] or line N|NAME");
  if (on_demand && words[0] != "internet") usage_error("--on-demand belongs to wait internet");
  cond.on_demand = on_demand;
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
    arity(2, 3, "conn needs a connection and at most a family: wait conn N|NAME [ipv4|ipv6|both]");
    cond.kind = Kind::kConn;
    cond.which = words[1];
    if (is_number_word(cond.which)) connection_arg(cond.which);
    if (words.size() == 3) {
      const std::string &f = words[2];
      const auto named =
          std::find_if(std::begin(kFamilies), std::end(kFamilies), [&](const auto &e) { return f == e.first; });
      if (named == std::end(kFamilies)) usage_error("bad family '" + printable(f) + "': give ipv4, ipv6 or both");
      cond.family = named->second;
    }
  } else if (what == "line") {
    arity(2, 2, "line needs one line: wait line N|NAME");
    cond.kind = Kind::kLine;
    cond.which = words[1];
    if (is_number_word(cond.which)) line_arg(cond.which);
  } else {
    usage_error("unknown condition '" + printable(what) +
                "': give daemon, internet, conn N|NAME [ipv4|ipv6|both] or line N|NAME");
  }
  return cond;
}

// The connection or line the condition names on b, nullptr when no one
// has that name (yet), with why.
const Conn *conn_of(const Board &b, const std::string &which, std::string *why = nullptr) {
  const int n = find_conn(b, which, why);
  for (const Conn &c : b.conns)
    if (c.nr == n) return &c;
  return nullptr;
}
const Line *line_of(const Board &b, const std::string &which, std::string *why = nullptr) {
  const int n = find_line(b, which, why);
  for (const Line &line : b.lines)
    if (line.nr == n) return &line;
  return nullptr;
}

bool holds(const Condition &c, const Board &b) {
  switch (c.kind) {
    case Kind::kDaemon: return b.running;
    case Kind::kInternet: return c.on_demand ? b.internet_usable : b.internet_online;
    case Kind::kLine: {
      const Line *line = line_of(b, c.which);
      return line && line->syncstatus != 0;
    }
    case Kind::kConn: {
      const Conn *k = conn_of(b, c.which);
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
    case Kind::kInternet:
      return c.on_demand && !b.internet_usable ? "not usable, " + lead_line(b, now_seconds())
                                               : lead_line(b, now_seconds());
    case Kind::kLine: {
      std::string why;
      const Line *line = line_of(b, c.which, &why);
      if (!line) return why;
      return "line " + std::to_string(line->nr) + " is not in sync (sync status " + std::to_string(line->syncstatus) +
             ")";
    }
    case Kind::kConn: break;
  }
  std::string why;
  const Conn *k = conn_of(b, c.which, &why);
  if (!k) return why;
  const char *want = c.family == Want::kIpv4   ? "IPv4 "
                     : c.family == Want::kIpv6 ? "IPv6 "
                     : c.family == Want::kBoth ? "IPv4 and IPv6 "
                                               : "";
  return "connection " + std::to_string(k->nr) + " is not " + want + "connected (IPv4 " +
         status_word(k->machine.status) + ", IPv6 " + status_word(k->v6.machine.status) + ")";
}

// Why nothing will make the condition hold: no line daemon writes the
// board (an image, or a daemon that is gone or was never stamped); "" while
// one runs, or for the daemon's own condition.  A region that was never
// written is one whose daemon is still to start.
std::string hopeless(const Condition &c, const Board &b) {
  if (c.kind == Kind::kDaemon && !b.image) return "";
  if (b.image) return "the board is a saved image: no line daemon writes it";
  if (b.running || (b.writer_pid == 0 && b.changes == 0)) return "";
  return "the line daemon is " + daemon_text(b);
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

std::vector<std::string> wait_conditions() { return {std::begin(kConditions), std::end(kConditions)}; }

std::vector<std::string> wait_families() {
  std::vector<std::string> out;
  for (const auto &f : kFamilies) out.push_back(f.first);
  return out;
}

int cmd_wait(const Region &opt, const std::vector<std::string> &args) {
  Options o;
  std::vector<std::string> words;
  if (!parse_options(wait_table(o), args, &words)) return kOk;
  o.cond = parse_condition(words, o.on_demand);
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
      // What a daemon that is gone left holds nothing true now.
      const std::string gone = hopeless(o.cond, last);
      if (!gone.empty()) {
        wanboard_exit();
        failure("cannot wait: " + gone);
      }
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
