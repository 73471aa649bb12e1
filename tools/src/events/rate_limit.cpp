// The maximum-rate events held back to one per line and window, and the
// maximum-rate event itself.
#include "events/events.h"

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "board/cells.h"
#include "board/schema.h"
#include "events/event_parts.h"

namespace cli {
inline namespace events {

namespace parts {

Event max_rate_event(Event e, const uint64_t *was, const uint64_t now[2]) {
  if (was) set_old(e, pair_text(was));
  set_new(e, pair_text(now));
  unsigned_number(e, "upstream", now[0]);
  unsigned_number(e, "downstream", now[1]);
  // Rates are bytes per second; shown as bit/s like every bandwidth.
  e.text = "maximum rate up " + bandwidth(bits_of(now[0])) + ", down " + bandwidth(bits_of(now[1])) +
           (was ? " (was up " + bandwidth(bits_of(was[0])) + ", down " + bandwidth(bits_of(was[1])) + ")" : "");
  return e;
}

bool pair_of(const std::string &text, uint64_t v[2]) {
  return sscanf(text.c_str(), "%" SCNu64 " %" SCNu64, &v[0], &v[1]) == 2;
}

}  // namespace parts

using namespace parts;

std::vector<Event> MaxRateLimit::pass(std::vector<Event> events, int64_t now_ms) {
  std::vector<Event> out;
  for (Event &e : events) {
    if (std::string(e.name) != "max-rate") {
      out.push_back(std::move(e));
      continue;
    }
    Held &h = held_[e.line];
    if (!h.pending && (!h.reported || now_ms - h.last_ms >= window_ms_)) {
      h.reported = true;
      h.last_ms = now_ms;
      out.push_back(std::move(e));
      continue;
    }
    // Held back: the first old values stay, the newest values replace the rest.
    if (!h.pending) {
      h.pending = true;
      h.has_old = e.has_old && pair_of(e.old_value, h.old_pair);
      h.first = e;
    }
    h.first.subject = e.subject;
    pair_of(e.new_value, h.new_pair);
  }
  for (auto &kv : held_) {
    Held &h = kv.second;
    if (!h.pending || now_ms - h.last_ms < window_ms_) continue;
    Event e;
    e.name = h.first.name;
    e.line = h.first.line;
    e.subject = h.first.subject;
    h.pending = false;
    h.last_ms = now_ms;
    // Back where it was: nothing changed in the end.
    if (h.has_old && h.old_pair[0] == h.new_pair[0] && h.old_pair[1] == h.new_pair[1]) continue;
    out.push_back(max_rate_event(e, h.has_old ? h.old_pair : nullptr, h.new_pair));
  }
  return out;
}

}  // namespace events
}  // namespace cli
