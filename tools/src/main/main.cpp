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

#include "commands/commands.h"
#ifdef WANBOARD_SERVE
#include "web/serve_command.h"
#endif
#include "base/failure.h"
#include "base/args.h"
#include "region/region.h"
#include "base/output.h"
#include "main/program.h"
#include "base/diagnostics.h"
#include "base/options.h"
#include "base/system.h"
#include "base/format.h"
#include "base/nearest.h"
#include "fundus.h"
#include "wanboard.h"

namespace cli {
inline namespace main {

namespace {

// The program's usage text around its list of commands, which the command
// table below makes.
const char kUsageHead[] =
    "usage: wanboard [--region DIR] COMMAND [ARGS]\n"
    "       wanboard help COMMAND\n"
    "\n"
    "Shows the WAN status board \"" WANBOARD_REGION_NAME
    "\" that the line daemon writes.\n"
    "\n"
    "commands:\n";
const char kUsageTail[] =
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

// One form of a command in the program's usage text, and what it does
// (lines separated by '\n').
struct Summary {
  const char *form;
  const char *what;
};

// The subcommands, one line each: the name, the function, the option
// table, and the forms the program's usage text lists.
struct Command {
  const char *name;
  int (*run)(const Region &, const std::vector<std::string> &);
  OptionSpec (*line)();
  std::vector<Summary> summary;
};
const Command kCommands[] = {
    {"status", cmd_status, status_spec, {{"status", "one screen: daemon, internet, connections, lines"}}},
    {"show",
     cmd_show,
     show_spec,
     {{"show conn N", "everything about connection N (0-8, or its name)"},
      {"show ipv6 N", "the IPv6 side of connection N"},
      {"show dhcp N", "the DHCP and DHCPv6 options of connection N"},
      {"show line N", "sync group (line) N (0-15, or its name) with its\ntraffic rates"},
      {"show board | routes | mcast | log | nqos",
       "the board's own values, the route table,\nmulticast memberships, the multicast log,\nthe NQoS bridges"}}},
    {"json",
     cmd_json,
     json_spec,
     {{"json [--pretty]", "the whole board as one JSON document"},
      {"json conn N | line N", "one connection's or line's object"}}},
    {"watch",
     cmd_watch,
     watch_spec,
     {{"watch [--json] [--exec PROGRAM] ...",
       "every change of the board as an event (a line or\na JSON object), hook programs per event"}}},
    {"simulate",
     cmd_simulate,
     simulate_spec,
     {{"simulate [--seconds N]",
       "play a line daemon: bring up a VDSL line and a\nPPPoE connection, then feed traffic samples"}}},
    {"metrics",
     cmd_metrics,
     metrics_spec,
     {{"metrics [--textfile DIR [--interval S]]",
       "the board for Prometheus; with --textfile written\natomically to DIR/wanboard.prom for node_exporter"}}},
    {"top",
     cmd_top,
     top_spec,
     {{"top [--interval S]", "a live full-screen view with the lines' rate\nhistories as bars (needs a terminal)"}}},
    {"play", cmd_play, play_spec, {{"play [--speed X] [--loop] FILE", "play a scenario file as the line daemon"}}},
    {"record",
     cmd_record,
     record_spec,
     {{"record [--seconds N] [--interval S]",
       "write the scenario that reproduces what the board\ndoes (to standard output)"}}},
    {"wait",
     cmd_wait,
     wait_spec,
     {{"wait [--timeout S] daemon | internet | conn N [ipv4|ipv6|both] | line N",
       "wait until the condition holds (exit status 0)\nor the timeout passes (1)"}}},
#ifdef WANBOARD_SERVE
    {"serve",
     cmd_serve,
     serve_spec,
     {{"serve [--listen ADDR:PORT]",
       "the board over HTTP: a dashboard, /metrics for\nPrometheus, JSON and an event stream"}}},
#endif
#ifdef WANBOARD_MQTT
    {"publish",
     cmd_publish,
     publish_spec,
     {{"publish --broker URL",
       "the board on an MQTT broker: status, document,\nconnections, lines and events as topics"}}},
    {"fleet",
     cmd_fleet,
     fleet_spec,
     {{"fleet --broker URL [--json] [--watch]", "the devices publishing to a broker, one row each"}}},
#endif
};

// The program's usage text: the commands' forms from the table, each with
// what it does beside it from column 27 (under it when the form is longer).
std::string usage_text() {
  const size_t column = 26;
  std::string out = kUsageHead;
  for (const Command &c : kCommands) {
    for (const Summary &s : c.summary) {
      std::string line = std::string("  ") + s.form;
      if (line.size() + 2 <= column) line.resize(column, ' ');
      else line += "\n" + std::string(column, ' ');
      for (const char *w = s.what; *w; ++w) line += *w == '\n' ? "\n" + std::string(column, ' ') : std::string(1, *w);
      out += line + "\n";
    }
  }
  return out + kUsageTail;
}

}  // namespace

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

Invocation parse_invocation(int argc, char **argv) {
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
      if (i + 1 < argc) usage_error(a + " takes nothing after it, got '" + printable(argv[i + 1]) + "'");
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
  std::vector<std::string> words;
  for (const Command &c : kCommands) {
    names += std::string(names.empty() ? "" : ", ") + c.name;
    words.push_back(c.name);
  }
  const std::string meant = nearest(name, words);
  usage_error("unknown command '" + printable(name) + "': " + (meant.empty() ? "" : "did you mean " + meant + "? ") +
              "the commands are " + names + " (see wanboard --help)");
}

int dispatch(int argc, char **argv) {
  try {
    const Invocation inv = parse_invocation(argc, argv);
    if (inv.help) {
      std::cout << usage_text();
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
        std::cout << usage_text();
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

}  // namespace

std::string program_usage() { return usage_text(); }

std::vector<std::string> command_names() {
  std::vector<std::string> v;
  for (const Command &c : kCommands) v.push_back(c.name);
  return v;
}

std::string command_help(const std::string &name) { return help_text(find_command(name).line()); }

OptionSpec command_spec(const std::string &name) { return find_command(name).line(); }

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

}  // namespace main
}  // namespace cli
