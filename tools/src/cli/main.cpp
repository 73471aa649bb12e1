// wanboard: look at the WAN status board, watch it change, or play a line
// daemon on a region of one's own.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <iostream>

#include "cli/cli.h"
#include "cli/diagnostics.h"
#include "cli/options.h"
#include "cli/system.h"
#include "render/format.h"
#include "fundus.h"
#include "wanboard.h"

namespace cli {

namespace {

const char kUsageText[] =
    "usage: wanboard [--region DIR] COMMAND [ARGS]\n"
    "       wanboard help COMMAND\n"
    "\n"
    "Shows the WAN status board \"" WANBOARD_REGION_NAME
    "\" that the line daemon writes.\n"
    "\n"
    "commands:\n"
    "  status                  one screen: daemon, internet, connections, lines\n"
    "  show conn N             everything about connection N (0-8, or its name)\n"
    "  show ipv6 N             the IPv6 side of connection N\n"
    "  show dhcp N             the DHCP and DHCPv6 options of connection N\n"
    "  show line N             sync group (line) N (0-15, or its name) with its\n"
    "                          traffic rates\n"
    "  show board | routes | mcast | log | nqos\n"
    "                          the board's own values, the route table,\n"
    "                          multicast memberships, the multicast log,\n"
    "                          the NQoS bridges\n"
    "  json [--pretty]         the whole board as one JSON document\n"
    "  json conn N | line N    one connection's or line's object\n"
    "  watch [--json] [--exec PROGRAM] ...\n"
    "                          every change of the board as an event (a line or\n"
    "                          a JSON object), hook programs per event\n"
    "  metrics [--textfile DIR [--interval S]]\n"
    "                          the board for Prometheus; with --textfile written\n"
    "                          atomically to DIR/wanboard.prom for node_exporter\n"
    "  top [--interval S]      a live full-screen view with the lines' rate\n"
    "                          histories as bars (needs a terminal)\n"
    "  simulate [--seconds N]  play a line daemon: bring up a VDSL line and a\n"
    "                          PPPoE connection, then feed traffic samples\n"
    "  play [--speed X] [--loop] FILE\n"
    "                          play a scenario file as the line daemon\n"
    "  record [--seconds N] [--interval S]\n"
    "                          write the scenario that reproduces what the board\n"
    "                          does (to standard output)\n"
    "  wait [--timeout S] daemon | internet | conn N [ipv4|ipv6|both] | line N\n"
    "                          wait until the condition holds (exit status 0)\n"
    "                          or the timeout passes (1)\n"
#ifdef WANBOARD_SERVE
    "  serve [--listen ADDR:PORT]\n"
    "                          the board over HTTP: a dashboard, /metrics for\n"
    "                          Prometheus, JSON and an event stream\n"
#endif
    "\n"
    "options:\n"
    "  --region DIR  use the region in DIR instead of the device's (/dev/shm),\n"
    "                before or after the command; a saved 277744-byte image\n"
    "                copied to DIR/" WANBOARD_REGION_NAME
    " works too. Without it,\n"
    "                FUNDUS_REGION_DIR is used when set.\n"
    "  --help        this text; 'wanboard COMMAND --help' for one command\n"
    "  --version     the command's and the library's version\n"
    "\n"
    "IPv4 addresses are shown from the 32-bit words the line daemon stored,\n"
    "the most significant byte first. Times are UTC.\n";

// The subcommands, one line each.
struct Command {
  const char *name;
  int (*run)(const Region &, const std::vector<std::string> &);
  CommandLine (*line)();
};
const Command kCommands[] = {
    {"status", cmd_status, status_line},
    {"show", cmd_show, show_line},
    {"json", cmd_json, json_line},
    {"watch", cmd_watch, watch_line},
    {"simulate", cmd_simulate, simulate_line},
    {"metrics", cmd_metrics, metrics_line},
    {"top", cmd_top, top_line},
    {"play", cmd_play, play_line},
    {"record", cmd_record, record_line},
    {"wait", cmd_wait, wait_line},
#ifdef WANBOARD_SERVE
    {"serve", cmd_serve, serve_line},
#endif
};

bool is_dir(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Region locate_region(const std::string &option_dir, bool writer) {
  Region r;
  // --region DIR becomes libfundus's region directory, for this program and
  // those it starts; libfundus says which directory is in use and where the
  // region is in it.
  if (!option_dir.empty() && fundus_set_region_dir(option_dir.c_str()) != 0)
    failure("region directory " + printable(option_dir) +
            " does not exist or is not a directory: create it or fix --region");
  const std::string dir = fundus_region_dir();
  const bool chosen = !option_dir.empty() || dir != FUNDUS_DEFAULT_REGION_DIR;
  // The platform library makes the directory the setting names.
  if (writer && chosen && !is_dir(dir) && fundus_make_region_dir() != 0)
    failure("cannot make the region directory " + printable(dir) + " (FUNDUS_BUGMSG_STDERR=1 shows the reason)");
  if (!option_dir.empty()) {
    if (!is_dir(dir))
      failure("region directory " + printable(dir) +
              " does not exist or is not a directory: create it or fix --region");
    r.from_option = true;
  } else if (chosen && !is_dir(dir)) {
    failure("region directory " + printable(dir) +
            " (FUNDUS_REGION_DIR) does not exist or is not a directory:"
            " create it or fix FUNDUS_REGION_DIR");
  }
  r.dir = dir;
  char path[PATH_MAX];
  if (fundus_region_path(WANBOARD_REGION_NAME, path, sizeof path) != 0)
    failure("region directory " + printable(dir) + ": the path of the region in it is too long");
  r.path = path;
  return r;
}

fundus_region_file look_region(const Region &r) {
  fundus_region_file f;
  if (fundus_look_region(WANBOARD_REGION_NAME, &f) != 0)
    failure("cannot look at " + printable(r.path) + ": " + strerror(errno));
  if (f.state == FUNDUS_REGION_NOT_FILE)
    failure(printable(r.path) + " is not a regular file: it cannot be a board region");
  return f;
}

bool region_there(const Region &r) { return look_region(r).state != FUNDUS_REGION_MISSING; }

void attach_reader(const Region &r) {
  const fundus_region_file f = look_region(r);
  if (f.state == FUNDUS_REGION_MISSING)
    failure("no region " WANBOARD_REGION_NAME " in " + printable(r.dir) +
            ": no line daemon has run yet; start the line daemon or use --region DIR");
  if (f.state == FUNDUS_REGION_EMPTY)
    failure(printable(r.path) +
            " is empty (0 bytes): a line daemon stopped while making it, or is making it now;"
            " the next line daemon makes it again");
  if (f.size != WANBOARD_REGION_SIZE)
    failure(printable(r.path) + " has " + std::to_string(f.size) + " bytes, a board region has " +
            std::to_string(WANBOARD_REGION_SIZE) + ": it is not a board (or from another version)");
  // The platform's reason, with what to do, is on standard error already.
  if (wanboard_init() != 0) failure("cannot attach " + printable(r.path) + ": its objects were refused (see above)");
}

void attach_writer(const Region &r) {
  if (wanboard_init() != 0) failure("cannot create or attach " + printable(r.path) + " (see above)");
}

bool parse_int(const std::string &s, long long lo, long long hi, long long &out) {
  if (s.empty()) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  // Leading zeros are read as in any number ("007" is 7), however many.
  while (i + 1 < s.size() && s[i] == '0') ++i;
  if (s.size() - i > 19) return false;
  errno = 0;
  char *end = nullptr;
  const long long v = strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

int connection_arg(const std::string &s) {
  long long v;
  if (!parse_int(s, 0, WANBOARD_CONNECTIONS - 1, v))
    usage_error("bad connection number '" + printable(s) + "': give 0 to " + std::to_string(WANBOARD_CONNECTIONS - 1));
  return static_cast<int>(v);
}

int syncgroup_arg(const std::string &s) {
  long long v;
  if (!parse_int(s, 0, WANBOARD_SYNC_GROUPS - 1, v))
    usage_error("bad sync group number '" + printable(s) + "': give 0 to " + std::to_string(WANBOARD_SYNC_GROUPS - 1));
  return static_cast<int>(v);
}

bool is_help(const std::string &arg) { return arg == "--help" || arg == "-h"; }

int64_t now_seconds() { return static_cast<int64_t>(time(nullptr)); }

namespace {

// The command line with the global options taken out: they may come before
// the command or anywhere after it (wanboard status --region DIR).
struct Invocation {
  std::string region_dir;
  bool region_given = false;
  bool help = false;               // --help before the command
  bool version = false;            // --version before the command
  std::vector<std::string> words;  // the command and its arguments
};

Invocation parse_command_line(int argc, char **argv) {
  Invocation inv;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool before_command = inv.words.empty();
    if (a == "--region") {
      if (i + 1 >= argc) usage_error("--region needs a directory: wanboard --region DIR COMMAND");
      inv.region_dir = argv[++i];
      inv.region_given = true;
    } else if (a.compare(0, 9, "--region=") == 0) {
      inv.region_dir = a.substr(9);
      inv.region_given = true;
    } else if (before_command && is_help(a)) {
      inv.help = true;
      return inv;
    } else if (before_command && (a == "--version" || a == "-V")) {
      inv.version = true;
      return inv;
    } else if (before_command && (a == "--manpage" || a == "--complete")) {
      // For the build (the manual page) and the shell's completion.
      inv.words.push_back(a);
    } else if (before_command && !a.empty() && a[0] == '-') {
      usage_error("unknown option '" + printable(a) + "': see wanboard --help");
    } else {
      inv.words.push_back(a);
    }
  }
  if (inv.region_given && inv.region_dir.empty()) usage_error("--region needs a directory, not an empty text");
  return inv;
}

const Command &find_command(const std::string &name) {
  for (const Command &c : kCommands)
    if (name == c.name) return c;
  std::string names;
  for (const Command &c : kCommands) names += std::string(names.empty() ? "" : ", ") + c.name;
  usage_error("unknown command '" + printable(name) + "': the commands are " + names + " (see wanboard --help)");
}

int dispatch(int argc, char **argv) {
  try {
    const Invocation inv = parse_command_line(argc, argv);
    if (inv.help) {
      std::cout << kUsageText;
      return kOk;
    }
    if (inv.version) {
      std::cout << version_text();
      return kOk;
    }
    if (inv.words.empty()) usage_error("no command given: try wanboard status, or wanboard --help");
    const std::string &cmd = inv.words[0];
    std::vector<std::string> args(inv.words.begin() + 1, inv.words.end());
    // The region is located lazily by each command after its own arguments
    // are checked, so that --help works without a region.
    Region r;
    r.dir = inv.region_dir;
    r.from_option = inv.region_given;
    if (cmd == "--manpage") return manual_page();
    if (cmd == "--complete") return complete_words(r, args);
    if (cmd == "help") {
      // wanboard help COMMAND is wanboard COMMAND --help.
      if (args.empty() || is_help(args[0]) || args[0] == "help") {
        std::cout << kUsageText;
        return kOk;
      }
      if (args.size() > 1) usage_error("help takes one command name: wanboard help COMMAND");
      return find_command(args[0]).run(r, {"--help"});
    }
    return find_command(cmd).run(r, args);
  } catch (const Failure &f) {
    warn(f.what());
    return f.status;
  } catch (const std::exception &e) {
    warn(e.what());
    return kFailure;
  }
}

// A reader that stopped reading (head, a closed socket) is no failure:
// standard tools end quietly then.  SIGPIPE gets a handler that does nothing,
// so a write to a closed pipe returns EPIPE instead of ending the program; a
// handler, unlike SIG_IGN, is not inherited by the hook programs (exec
// resets it).
void on_sigpipe(int) {}
void quiet_closed_pipes() { set_signal(SIGPIPE, on_sigpipe, SA_RESTART); }

// Standard output is a pipe or socket whose reading end is closed.
bool reader_gone() {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return false;
  struct pollfd p = {STDOUT_FILENO, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

// Output that could not be written (a full disk, /dev/full) is a failure of
// the command, whichever command wrote it; a reader that went away is not.
int checked_output(int status) {
  // std::cout writes through to stdout (synchronised with stdio), so what
  // is still unwritten is in stdout's buffer.  A write that failed earlier,
  // when the buffer filled, has left its reason in errno, unless a later
  // failure replaced it: only the reasons a write gives are named.
  const int earlier = errno;
  errno = 0;
  const bool flushed = fflush(stdout) == 0;
  const int now = errno;
  std::cout.flush();
  if (flushed && !ferror(stdout) && std::cout) return status;
  const int err = !flushed ? now : earlier;
  if (err == EPIPE || reader_gone()) return status;
  const bool write_reason =
      err == ENOSPC || err == EDQUOT || err == EFBIG || err == EIO || err == EPIPE || err == EBADF;
  warn(std::string("cannot write the output: ") + (write_reason ? strerror(err) : "a write failed"));
  return status == kOk ? kFailure : status;
}

}  // namespace

const char *program_usage() { return kUsageText; }

std::vector<std::string> command_names() {
  std::vector<std::string> v;
  for (const Command &c : kCommands) v.push_back(c.name);
  return v;
}

std::string command_help(const std::string &name) { return help_text(find_command(name).line()); }

CommandLine command_line(const std::string &name) { return find_command(name).line(); }

int run(int argc, char **argv) {
  // The library's diagnostics (why a region was refused, a lock that waits)
  // are for the person or service that runs the command: on standard error,
  // not only in a syslog that a container or a small device may not have.
  fundus_bugmsg_to_stderr(1);
  quiet_closed_pipes();
  return checked_output(dispatch(argc, argv));
}

std::string version_text() {
  return std::string("wanboard ") + WANBOARD_CLI_VERSION + "\nlibwanboard " + wanboard_version() + "\n";
}

bool output_stopped() {
  std::cout.flush();
  fflush(stdout);
  return !std::cout || ferror(stdout) || reader_gone();
}

}  // namespace cli
