// wanboard status: one screen of the board.  Like show and json it checks
// its arguments, reads one snapshot of the part of the board it shows, lets
// go of the region, and prints a view of the snapshot.

#include <iostream>

#include "base/failure.h"
#include "base/format.h"
#include "base/options.h"
#include "board/read_attached.h"
#include "commands/commands.h"
#include "render/views.h"

namespace cli {
inline namespace commands {

OptionSpec status_spec() {
  OptionSpec l("status", "",
               "One screen: a line in words first (online, offline and why, or the line\n"
               "daemon not running), whether the line daemon runs, whether the internet\n"
               "is online or only usable (a connection that dials on demand), one line\n"
               "per connection in use and one per sync group (line) in use.\n");
  l.takes = "no arguments";
  return l;
}

int cmd_status(const Region &opt, const std::vector<std::string> &args) {
  if (!parse_options(status_spec(), args)) return kOk;
  ReadScope scope;
  scope.tables = false;
  // Columns are aligned by display width, which the locale knows.
  use_locale_widths();
  std::cout << status_text(read_attached(opt, scope));
  return kOk;
}

}  // namespace commands
}  // namespace cli
