// wanboard serve as a command: its entry and its option table, beside the
// others' (commands/commands.h), for the program's command table.
#ifndef WANBOARD_TOOLS_WEB_SERVE_COMMAND_H
#define WANBOARD_TOOLS_WEB_SERVE_COMMAND_H

#include <string>
#include <vector>

#include "base/options.h"
#include "region/region.h"

namespace cli {
inline namespace web {

int cmd_serve(const Region &r, const std::vector<std::string> &args);
OptionSpec serve_spec();

}  // namespace web
}  // namespace cli

#endif
