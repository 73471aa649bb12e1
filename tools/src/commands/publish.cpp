// wanboard publish: the board on an MQTT broker (mqtt/publisher.h).
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/format.h"
#include "base/options.h"
#include "commands/commands.h"
#include "mqtt/broker_options.h"
#include "mqtt/publisher.h"
#include "mqtt/topics.h"

namespace cli {
// Turns the command line into a checked set of publish options and hands them, with the broker's
// parsed address and the region's directory, to publish_board(), whose result is the exit status.
// The option table binds each option to a field of one PublishOptions, so parsing fills that
// object directly. One shorthand is rewritten before parsing, and the device id and both prefixes
// are checked after it, so a bad topic part is refused before publish_board() is called.
inline namespace commands {

namespace {

// The options built here write into o through references, so o must outlive the parsing.
// cmd_publish() and publish_spec() share this table, which keeps the help and the accepted options
// the same.
OptionSpec publish_table(PublishOptions &o) {
  OptionSpec l("publish", "",
               "Publishes the board to an MQTT broker until stopped: the device's status,\n"
               "the board's JSON document, each connection and line in use, and the\n"
               "events of watch --json.  The topics are in docs/commands.md.\n");
  l.takes = "options only";
  add_broker_options(l, o.broker);
  l.options.push_back(text_option("--device", "ID", o.device, "a device id",
                                  "the device's topic level (default:\n"
                                  "/etc/machine-id, else the host name)"));
  l.options.push_back(
      text_option("--prefix", "P", o.prefix, "a topic prefix", "the topics' prefix (default wanboard)"));
  // The limits, here 5 and 3600, are repeated in the help and in the giving() text; change them
  // together.
  l.options.push_back(
      whole_option("--keepalive", "S", o.keepalive, 5, 3600, "seconds between keep-alive pings (default 30)")
          .giving("a whole number of seconds from 5 to 3600"));
  l.options.push_back(whole_option("--queue", "N", o.queue, 1, 100000,
                                   "events kept while the broker is away (default\n"
                                   "1000); the oldest are dropped, and counted in\n"
                                   "an event when back"));
  l.options.push_back(flag_option("--homeassistant", o.homeassistant,
                                  "discovery configs for Home Assistant: online\n"
                                  "as a binary sensor, each line's rates as sensors;\n"
                                  "--homeassistant=P with the prefix P"));
  l.options.push_back(text_option("--homeassistant-prefix", "P", o.ha_prefix, "a topic prefix",
                                  "Home Assistant's discovery prefix (default\n"
                                  "homeassistant)"));
  l.more =
      "\n"
      "It tries again after a lost or failed connection, after 1 s and then twice as\n"
      "long each time up to 60 s (less a random part); a broker that refuses the\n"
      "user, the password or a topic ends it with exit status 1.  SIGINT or SIGTERM\n"
      "publishes the status offline and ends it.\n";
  return l;
}

}  // namespace

OptionSpec publish_spec() { return table_texts(publish_table); }

int cmd_publish(const Region &opt, const std::vector<std::string> &given) {
  PublishOptions o;
  // --homeassistant=P is --homeassistant with --homeassistant-prefix P.
  std::vector<std::string> args;
  const std::string ha = "--homeassistant=";
  for (const std::string &a : given) {
    // Only the form with the equals sign matches: --homeassistant alone is too short, and
    // --homeassistant-prefix=P has a dash where the sign would be. Both pass through unchanged.
    if (a.compare(0, ha.size(), ha) != 0) {
      args.push_back(a);
      continue;
    }
    // One argument becomes two, since the prefix option fills only o.ha_prefix and does not set
    // the flag: --homeassistant=lab gives --homeassistant and --homeassistant-prefix=lab. The
    // value stays joined by the equals sign, so a P that begins with a dash is not split off as an
    // option.
    args.push_back("--homeassistant");
    args.push_back("--homeassistant-prefix=" + a.substr(ha.size()));
  }
  if (!parse_options(publish_table(o), args)) return kOk;
  const mqtt::Url url = check_broker_options("publish", o.broker);
  if (o.device.empty()) {
    o.device = mqtt::default_device_id();
    if (o.device.empty()) failure("no device id: /etc/machine-id and the host name are unusable; give --device ID");
  }
  // A default id is checked like a given one. Both prefixes are checked too, the second even
  // without --homeassistant.
  std::string fault = mqtt::topic_part_fault(o.device, false);
  if (!fault.empty()) usage_error("bad --device '" + printable(o.device) + "': " + fault);
  fault = mqtt::topic_part_fault(o.prefix, true);
  if (!fault.empty()) usage_error("bad --prefix '" + printable(o.prefix) + "': " + fault);
  fault = mqtt::topic_part_fault(o.ha_prefix, true);
  if (!fault.empty()) usage_error("bad --homeassistant-prefix '" + printable(o.ha_prefix) + "': " + fault);
  return publish_board(o, url, opt.dir);
}

}  // namespace commands
}  // namespace cli
