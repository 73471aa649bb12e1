/*
 * Holds the fixed table of event names with their explanations, and small helpers for code that
 * makes or picks events. Names are looked up in the table, and an event's values in its own list,
 * by a plain scan from the front. Nothing here changes after start-up, so the calls need no
 * particular order.
 */
#include "events/events.h"

#include <inttypes.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "board/schema.h"
#include "board/cells.h"
#include "base/format.h"

namespace cli {
inline namespace events {

// The header's extern declaration gives this const array external linkage; without it the table
// would be private to this file.
const EventKind kEventKinds[] = {
    {"status", "status of a connection's IPv4 or IPv6 side changed"},
    {"up", "IPv4 or IPv6 side became connected"},
    {"down", "IPv4 or IPv6 side is no longer connected"},
    {"reconnect", "connect count rose: a new connect, also a down and up between two polls"},
    {"address", "address changed while connected"},
    {"error", "error reported (new values or a new report)"},
    {"error-cleared", "error values cleared"},
    {"redial", "redial information changed"},
    {"dns", "DNS servers changed (IPv4 pair or IPv6 list)"},
    {"ntp", "NTP servers changed (IPv4 pair or IPv6 names)"},
    {"gateway", "IPv4 gateway changed"},
    {"mtu", "IPv4 or IPv6 MTU changed"},
    {"prefix-set", "delegated prefix set"},
    {"prefix-changed", "delegated prefix replaced by another"},
    {"prefix-cleared", "delegated prefix cleared"},
    {"prefix-expired", "delegated prefix ran out of lifetime"},
    {"ds-lite-on", "DS-Lite became active"},
    {"ds-lite-off", "DS-Lite is no longer active"},
    {"aftr", "DS-Lite AFTR address or name changed"},
    {"xlat-prefix", "464XLAT prefix changed"},
    {"internet", "active internet connection moved"},
    {"role", "a role (VoIP, TR-069, TV, NTP, interface) moved to another connection"},
    {"line-in-use", "line (sync group) came into use"},
    {"line-gone", "line no longer in use"},
    {"sync-regained", "line has sync"},
    {"sync-lost", "line lost sync"},
    {"sync-status", "line sync status changed between two sync codes"},
    {"line-mode", "line mode changed"},
    {"sync-bandwidth", "line sync bandwidth changed"},
    {"max-rate", "line maximum rates changed"},
    {"routes", "route table changed"},
    {"multicast", "multicast memberships changed"},
    {"nqos", "NQoS bridge table changed"},
    {"daemon-started", "line daemon started"},
    {"daemon-stopped", "line daemon stopped (stamp cleared)"},
    {"daemon-died", "line daemon's process is gone (stamp left behind)"},
    {"daemon-restarted", "another line daemon process stamped the board"},
};
// The header declares the array without a bound, so its size can be taken only here. A new row is
// counted by itself; no end marker follows the last one.
const size_t kEventKindCount = sizeof kEventKinds / sizeof kEventKinds[0];

// Compares whole names, case included: "up" is found, "Up" and "sync" are not.
bool is_event_name(const std::string &name) {
  for (size_t i = 0; i < kEventKindCount; ++i)
    if (name == kEventKinds[i].name) return true;
  return false;
}

// With duplicate keys the first field wins. The pointer leads into this event's own vector, so it
// is good only until fields changes or the event goes away; nullptr means no such key.
const EventField *Event::field(const std::string &key) const {
  for (const EventField &f : fields)
    if (f.key == key) return &f;
  return nullptr;
}

// Members not set here keep ReadScope's defaults. An event made from globals or details would need
// its flag turned on here too.
ReadScope event_scope() {
  ReadScope s;
  s.globals = false;
  s.details = false;
  return s;
}

}  // namespace events
}  // namespace cli
