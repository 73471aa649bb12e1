// The wanboard command: shared pieces of its subcommands.
#ifndef WANBOARD_CLI_CLI_H
#define WANBOARD_CLI_CLI_H

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.h"
#include "fundus.h"

namespace cli {

struct CommandLine;

enum Exit { kOk = 0, kFailure = 1, kUsage = 2 };

// Thrown to end the program with one line on stderr and an exit status.
struct Failure : std::runtime_error {
  Failure(int exit_status, const std::string &what) : std::runtime_error(what), status(exit_status) {}
  int status;
};
[[noreturn]] inline void usage_error(const std::string &what) { throw Failure(kUsage, what); }
[[noreturn]] inline void failure(const std::string &what) { throw Failure(kFailure, what); }

// Where the region lives and how it was chosen.
struct Region {
  std::string dir;   // the directory holding the region object
  std::string path;  // dir + "/lnkd_statsimple"
  bool from_option = false;
};

// The region the program works on: --region DIR, else $FUNDUS_REGION_DIR,
// else the device's /dev/shm.  A directory that does not exist is an error,
// unless writer: a writer makes it (mode 2770, as the device setup has it).
Region locate_region(const std::string &option_dir, bool writer = false);
// For readers: the region must exist and have the right size, then attach.
// Never creates a region.
void attach_reader(const Region &r);
// The region's file as it is now, as libfundus finds it (fails when it
// cannot be looked at), and whether there is one at all.
fundus_region_file look_region(const Region &r);
bool region_there(const Region &r);
// For the simulator: attaches, creating the region when needed.
void attach_writer(const Region &r);

// Strict number parsing for arguments.
bool parse_int(const std::string &s, long long lo, long long hi, long long &out);
int connection_arg(const std::string &s);
int syncgroup_arg(const std::string &s);

// "--help" or "-h".
bool is_help(const std::string &arg);

// Subcommands; args are those after the subcommand name.
int cmd_status(const Region &r, const std::vector<std::string> &args);
int cmd_show(const Region &r, const std::vector<std::string> &args);
int cmd_json(const Region &r, const std::vector<std::string> &args);
int cmd_watch(const Region &r, const std::vector<std::string> &args);
int cmd_metrics(const Region &r, const std::vector<std::string> &args);
int cmd_simulate(const Region &r, const std::vector<std::string> &args);
int cmd_top(const Region &r, const std::vector<std::string> &args);
int cmd_play(const Region &r, const std::vector<std::string> &args);
int cmd_record(const Region &r, const std::vector<std::string> &args);
int cmd_wait(const Region &r, const std::vector<std::string> &args);
int cmd_serve(const Region &r, const std::vector<std::string> &args);
int cmd_publish(const Region &r, const std::vector<std::string> &args);
int cmd_fleet(const Region &r, const std::vector<std::string> &args);
// Their option tables (cli/options.h), for their help, the manual page and
// the completion; the places the values go are the functions' own.
CommandLine status_line();
CommandLine show_line();
CommandLine json_line();
CommandLine watch_line();
CommandLine metrics_line();
CommandLine simulate_line();
CommandLine top_line();
CommandLine play_line();
CommandLine record_line();
CommandLine wait_line();
CommandLine serve_line();
CommandLine publish_line();
CommandLine fleet_line();

// Text views, also used by tests of the formatting.
// A connection status's name, "status N" for a number without one.
std::string status_word(int status);
std::string status_text(const Board &b);
std::string conn_text(const Conn &c);
std::string ipv6_text(const Conn &c);
std::string dhcp_text(const Conn &c);
std::string line_text(const Board &b, const SyncGroup &g);
// The globals, one line each (show board).
std::string board_text(const Board &b);
std::string routes_text(const Board &b);
std::string mcast_text(const Board &b);
std::string log_text(const Board &b);
std::string nqos_text(const Board &b);
std::string board_json(const Board &b, const Region &r, int indent);
// One connection's or line's object of the document, alone.
std::string conn_json_text(const Conn &c, int indent);
std::string line_json_text(const SyncGroup &g, int indent);
// A rate history as one bar per sample, oldest on the left (top).
std::string sparkline(const History &h, uint64_t scale, bool ascii);

// The whole program: parses argv, runs the command, returns the exit status.
// Output that cannot be written is reported and exit status 1, but for a
// reader that stopped reading (a closed pipe): then the command ends quietly
// with its own status.  A command that streams stops when output_stopped().
int run(int argc, char **argv);
// Standard output can take no more (flushed; a write failed or the reader
// of its pipe is gone).
bool output_stopped();
// "wanboard VERSION\nlibwanboard VERSION\n".
std::string version_text();
// The program's usage text, its commands, and one command's --help text.
const char *program_usage();
std::vector<std::string> command_names();
std::string command_help(const std::string &name);
// A command's option table (cli/options.h).
CommandLine command_line(const std::string &name);
// wanboard --manpage: the manual page wanboard(1) in roff, made from the
// texts above.  wanboard --complete WHAT: words for the shell's completion.
int manual_page();
int complete_words(const Region &r, const std::vector<std::string> &args);

// Current calendar time in seconds.
int64_t now_seconds();

}  // namespace cli

#endif
