// The program as a whole: the command table, the global options, the help,
// the manual page and the shell's completion.
#ifndef WANBOARD_TOOLS_MAIN_PROGRAM_H
#define WANBOARD_TOOLS_MAIN_PROGRAM_H

#include <string>
#include <vector>

#include "base/options.h"
#include "region/region.h"

namespace cli {
inline namespace main {

// The whole program: parses argv, runs the command, returns the exit status.
// Output that cannot be written is reported and exit status 1, but for a
// reader that stopped reading (a closed pipe): then the command ends quietly
// with its own status.  A command that streams stops when output_stopped().
int run(int argc, char **argv);
// "wanboard VERSION\nlibwanboard VERSION\n".
std::string version_text();
// The program's usage text (its list of commands made from the command
// table), its commands, and one command's --help text.
std::string program_usage();
std::vector<std::string> command_names();
std::string command_help(const std::string &name);
// A command's option table (base/options.h).
OptionSpec command_spec(const std::string &name);
// wanboard --manpage: the manual page wanboard(1) in roff, made from the
// texts above.  wanboard --complete WHAT: words for the shell's completion.
int manual_page();
int complete_words(const Region &r, const std::vector<std::string> &args);

}  // namespace main
}  // namespace cli

#endif
