// The renderings of an event: its time stamp, the human line, the JSON
// object and the hook programs' environment.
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
#include "base/json_writer.h"
#include "board/cells.h"
#include "board/schema.h"

namespace cli {
// Renders one Event for three kinds of reader: a line of text for people, a JSON object, and the
// variables of a hook program. Each rendering takes the event with a time in milliseconds and gets
// its stamp from event_stamp, so the three agree on it. What an event lacks becomes null in the
// JSON object but is left out of the environment.
inline namespace events {

namespace {

// Any other family gives nullptr, which becomes null in the JSON object and no variable in the
// environment.
const char *family_name(Family f) { return f == Family::kIpv4 ? "ipv4" : f == Family::kIpv6 ? "ipv6" : nullptr; }

}  // namespace

std::string event_stamp(int64_t time_ms) {
  // Rounds down, not toward zero, so that ms stays within 0 to 999 for negative times too: -1
  // gives s = -1 and ms = 999.
  const int64_t s = time_ms >= 0 ? time_ms / 1000 : (time_ms - 999) / 1000;
  const int ms = static_cast<int>(time_ms - s * 1000);
  std::string t = utc_time(s);  // "...T12:00:00Z"
  char frac[8];
  snprintf(frac, sizeof frac, ".%03dZ", ms);
  // The fraction goes in before the Z: 7 ms turns "12:00:00Z" into "12:00:00.007Z".
  return t.substr(0, t.size() - 1) + frac;
}

std::string event_line(const Event &e, int64_t time_ms) {
  std::string subject;
  // A negative number means none; the connection wins when both are set.
  if (e.conn >= 0) subject = "connection " + std::to_string(e.conn);
  else if (e.line >= 0) subject = "line " + std::to_string(e.line);
  if (!subject.empty() && !e.subject.empty()) subject += " (" + printable(e.subject) + ")";
  return event_stamp(time_ms) + " " + (subject.empty() ? "" : subject + ": ") + e.text;
}

std::string event_json(const Event &e, int64_t time_ms) {
  using nlohmann::ordered_json;
  // The flag, not the text, decides: an empty value that is present stays "" and does not become
  // null.
  const auto opt = [](bool has, const std::string &v) { return has ? ordered_json(v) : ordered_json(nullptr); };
  const char *fam = family_name(e.family);
  ordered_json j;
  j["time"] = event_stamp(time_ms);
  j["seconds"] = static_cast<double>(time_ms) / 1000.0;
  j["event"] = e.name;
  j["conn"] = e.conn >= 0 ? ordered_json(e.conn) : ordered_json(nullptr);
  j["line"] = e.line >= 0 ? ordered_json(e.line) : ordered_json(nullptr);
  j["name"] = e.conn >= 0 || e.line >= 0 ? ordered_json(e.subject) : ordered_json(nullptr);
  j["family"] = fam ? ordered_json(fam) : ordered_json(nullptr);
  j["old"] = opt(e.has_old, e.old_value);
  j["new"] = opt(e.has_new, e.new_value);
  for (const EventField &f : e.fields) {
    // A field whose key equals a member set above replaces that member's value.
    if (f.kind == EventField::kNumber) j[f.key] = f.number;
    else if (f.kind == EventField::kText) j[f.key] = f.text;
    else j[f.key] = f.list;
  }
  return json_text(j);
}

std::vector<std::string> event_environment(const Event &e, int64_t time_ms) {
  std::vector<std::string> env;
  const auto put = [&](const std::string &key, const std::string &value) {
    std::string k = "WANBOARD_";
    // Hyphens cannot stand in a shell variable's name, so a key "a-b" becomes WANBOARD_A_B.
    for (char c : key) k += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    env.push_back(k + "=" + value);
  };
  char secs[32];
  snprintf(secs, sizeof secs, "%lld.%03d", static_cast<long long>(time_ms / 1000), static_cast<int>(time_ms % 1000));
  put("event", e.name);
  put("time", event_stamp(time_ms));
  put("seconds", secs);
  if (e.conn >= 0) put("conn", std::to_string(e.conn));
  if (e.line >= 0) put("line", std::to_string(e.line));
  if (e.conn >= 0 || e.line >= 0) put("name", e.subject);
  if (const char *fam = family_name(e.family)) put("family", fam);
  if (e.has_old) put("old", e.old_value);
  if (e.has_new) put("new", e.new_value);
  // A list becomes one value with an item per line.
  for (const EventField &f : e.fields) {
    if (f.kind == EventField::kNumber) put(f.key, std::to_string(f.number));
    else if (f.kind == EventField::kText) put(f.key, f.text);
    else put(f.key, join(f.list, "\n"));
  }
  return env;
}

}  // namespace events
}  // namespace cli
