// What the broker commands (publish, fleet) share on their command line.
#ifndef WANBOARD_CLI_MQTT_COMMAND_H
#define WANBOARD_CLI_MQTT_COMMAND_H

#include <string>

#include "cli/options.h"
#include "mqtt/client.h"

namespace cli {

// --broker, --cafile, --cert, --key, --user and --password-file.
struct BrokerOptions {
  std::string broker, user, password_file;
  mqtt::Security security;
};
void add_broker_options(CommandLine &l, BrokerOptions &b);
// Checks them (the URL, the TLS files, the password file's mode) and reads
// the password: the URL, with b.security complete.
mqtt::Url check_broker_options(const std::string &command, BrokerOptions &b);

}  // namespace cli

#endif
