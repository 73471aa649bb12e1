// What the broker commands (publish, fleet) share on their command line.
#ifndef WANBOARD_TOOLS_MQTT_BROKER_OPTIONS_H
#define WANBOARD_TOOLS_MQTT_BROKER_OPTIONS_H

#include <string>

#include "base/options.h"
#include "mqtt/client.h"

namespace cli {
inline namespace broker {

// --broker, --cafile, --cert, --key, --user and --password-file.
struct BrokerOptions {
  std::string broker, user, password_file;
  mqtt::Security security;
};
void add_broker_options(OptionSpec &l, BrokerOptions &b);
// Checks them (the URL, the TLS files, the password file's mode) and reads
// the password: the URL, with b.security complete.
mqtt::Url check_broker_options(const std::string &command, BrokerOptions &b);

}  // namespace broker
}  // namespace cli

#endif
