// wanboard fleet: the devices that publish to a broker (mqtt/fleet_view.h).
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/format.h"
#include "base/options.h"
#include "commands/commands.h"
#include "mqtt/broker_options.h"
#include "mqtt/fleet_view.h"
#include "mqtt/topics.h"

namespace cli {
inline namespace commands {

namespace {

// The entries refer to the fields of o, so parsing this table fills o directly; o has to outlive
// the table.
OptionSpec fleet_table(FleetOptions &o) {
  OptionSpec l("fleet", "",
               "The devices that publish their board to a broker (wanboard publish), one row\n"
               "each: device, online or offline (its publisher), whether its internet is\n"
               "online (its line daemon runs and the internet connection has an address\n"
               "family connected) or why not (\"down: daemon not running\", \"down: dials\n"
               "on demand\", a connection's state), its connections and their states,\n"
               "its lines with sync and rates. A board that gives only whether the\n"
               "internet is usable (which one that dials on demand is) says \"usable\".\n");
  l.takes = "options only";
  add_broker_options(l, o.broker);
  l.options.push_back(
      text_option("--prefix", "P", o.prefix, "a topic prefix", "the topics' prefix (default wanboard)"));
  l.options.push_back(flag_option("--json", o.json,
                                  "one JSON array: per device device, status,\n"
                                  "internet, daemon, connections and lines"));
  l.options.push_back(flag_option("--watch", o.watch,
                                  "keep the table on the screen, up to date, until\n"
                                  "interrupted; a lost broker is tried again"));
  // The bounds are milliseconds although the user types seconds: 100 to 600000 accepts 0.1 to 600
  // seconds.
  l.options.push_back(seconds_option("--wait", o.wait_ms, 100, 600000,
                                     "wait at most S seconds for the retained messages\n"
                                     "(default 5; less once they stop coming)"));
  return l;
}

}  // namespace

// Hands over the function itself, so the help texts are had without a caller supplying a
// FleetOptions.
OptionSpec fleet_spec() { return table_texts(fleet_table); }

// The region goes unused because the rows come from the broker, so the command works on a machine
// that has no board.
int cmd_fleet(const Region &, const std::vector<std::string> &args) {
  FleetOptions o;
  // A false result ends the command successfully, before the broker options or the prefix are
  // checked.
  if (!parse_options(fleet_table(o), args)) return kOk;
  const mqtt::Url url = check_broker_options("fleet", o.broker);
  // An empty text means the prefix is acceptable; otherwise the text is the reason, appended to
  // the usage error. The check comes before show_fleet, so a bad prefix is reported first.
  const std::string fault = mqtt::topic_part_fault(o.prefix, true);
  if (!fault.empty()) usage_error("bad --prefix '" + printable(o.prefix) + "': " + fault);
  // Each flag is valid alone, so the table accepts both and the clash has to be caught here.
  if (o.json && o.watch) usage_error("--json and --watch do not go together: --watch draws a table");
  return show_fleet(o, url);
}

}  // namespace commands
}  // namespace cli
