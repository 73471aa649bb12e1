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
// publish and fleet: built with the MQTT client (WANBOARD_MQTT).
int cmd_publish(const Region &r, const std::vector<std::string> &args);
int cmd_fleet(const Region &r, const std::vector<std::string> &args);
// Their option tables (base/options.h), for their help, the manual page and
// the completion; the places the values go are the functions' own.
OptionSpec status_spec();
OptionSpec show_spec();
OptionSpec json_spec();
OptionSpec watch_spec();
OptionSpec metrics_spec();
OptionSpec simulate_spec();
OptionSpec top_spec();
OptionSpec play_spec();
OptionSpec record_spec();
OptionSpec wait_spec();
OptionSpec publish_spec();
OptionSpec fleet_spec();

// The words the commands take beside their options, from the tables their
// parsers use, for the shell's completion: what show shows, what wait waits
// for and the address families of wait conn.
std::vector<std::string> show_words_list();  // show.cpp
std::vector<std::string> wait_conditions();  // wait.cpp
std::vector<std::string> wait_families();    // wait.cpp

}  // namespace commands
}  // namespace cli

#endif
