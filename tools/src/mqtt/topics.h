// The topics the board is published on, for publish and fleet:
//   P/ID/status        "online" / "offline", retained (the last will)
//   P/ID/board         the board's JSON document, retained
//   P/ID/conn/NAME     one connection's object, retained; empty: gone
//   P/ID/line/NAME     one line's object, retained; empty: gone
//   P/ID/events        one JSON object per event, QoS 1, not retained
#ifndef WANBOARD_TOOLS_MQTT_TOPICS_H
#define WANBOARD_TOOLS_MQTT_TOPICS_H

#include <string>
#include <vector>

namespace mqtt {

// A prefix or device id that a topic can carry: not empty, no + # or
// control characters; a device id also no '/'.  The reason when not.
std::string topic_part_fault(const std::string &part, bool slash_allowed);
// The device id when none is given: /etc/machine-id, else the host name.
std::string default_device_id();
// A name from the board as one topic level: '/', '+', '#', control and
// non-ASCII bytes become '_'; an empty name is the number.
std::string topic_level(const std::string &name, int nr);

// P/ID/status and the other topics of a device; "P/ID/" + rest.
std::string device_topic(const std::string &prefix, const std::string &device, const std::string &rest);

// A topic P/ID/LEAF split into its device and leaf ("board", "status"),
// for the fleet's subscriptions; false for a topic not of that form.
bool split_device_topic(const std::string &prefix, const std::string &topic, std::string &device, std::string &leaf);

}  // namespace mqtt

#endif
