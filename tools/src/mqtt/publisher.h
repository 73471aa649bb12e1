// The board on an MQTT broker, for a fleet of devices behind NAT that
// report to one place (topics.h has the topics): what wanboard publish runs.
#ifndef WANBOARD_TOOLS_MQTT_PUBLISHER_H
#define WANBOARD_TOOLS_MQTT_PUBLISHER_H

#include <string>

#include "mqtt/broker_options.h"
#include "mqtt/client.h"

namespace cli {
inline namespace broker {

struct PublishOptions {
  BrokerOptions broker;
  std::string device, prefix = "wanboard", ha_prefix = "homeassistant";
  long long keepalive = 30, queue = 1000;
  bool homeassistant = false;
};

// Publishes the board of the region in dir until SIGINT or SIGTERM, then
// the status offline; a refusal by the broker ends it with a failure.  The
// options are checked.  The exit status.
int publish_board(const PublishOptions &o, const mqtt::Url &url, const std::string &dir);

}  // namespace broker
}  // namespace cli

#endif
