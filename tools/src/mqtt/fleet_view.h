// The devices that publish to a broker, one row each, as a table or a JSON
// array, and the live table: what wanboard fleet runs.
#ifndef WANBOARD_TOOLS_MQTT_FLEET_VIEW_H
#define WANBOARD_TOOLS_MQTT_FLEET_VIEW_H

#include <string>

#include "mqtt/broker_options.h"
#include "mqtt/client.h"

namespace cli {
inline namespace broker {

struct FleetOptions {
  BrokerOptions broker;
  std::string prefix = "wanboard";
  bool json = false, watch = false;
  long long wait_ms = 5000;
};

// Connects, takes the retained messages under o.prefix and prints them
// (o.json: a JSON array; o.watch: the live table until interrupted or q).
// The options are checked.  The exit status.
int show_fleet(const FleetOptions &o, const mqtt::Url &url);

}  // namespace broker
}  // namespace cli

#endif
