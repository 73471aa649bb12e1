// The commands, one file each in commands/ (serve's is web/serve.cpp, with
// its server): each parses its option table and calls the layers below.
#ifndef WANBOARD_TOOLS_COMMANDS_COMMANDS_H
#define WANBOARD_TOOLS_COMMANDS_COMMANDS_H

#include <string>
#include <vector>

#include "base/options.h"
#include "region/region.h"

namespace cli {
inline namespace commands {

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
// Their option tables (base/options.h), for their help, the manual page and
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

}  // namespace commands
}  // namespace cli

#endif
