// The fleet view of wanboard fleet: the devices that publish to a broker, one row each.  It
// subscribes to P/+/status and P/+/board, takes the retained messages the
// broker hands out, and prints them as a table or a JSON array; --watch
// keeps the table up to date.  It only reads from the broker.
#include "mqtt/fleet_view.h"

#include <locale.h>
#include <stdint.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>

#include "base/failure.h"
#include "base/format.h"
#include "base/json_writer.h"
#include "base/output.h"
#include "base/terminal.h"
#include "mqtt/backoff.h"
#include "mqtt/client.h"
#include "mqtt/topics.h"
#include "region/loop.h"

namespace cli {
inline namespace broker {

namespace {

using nlohmann::json;

struct Device {
  std::string status;  // the retained status, empty: none
  std::string board;   // the retained document, empty: none
  json doc;            // board parsed (null: none or not JSON)
  bool parsed = false;
};

const json &doc_of(Device &d) {
  if (!d.parsed) {
    d.doc = d.board.empty() ? json() : json::parse(d.board, nullptr, false);
    if (d.doc.is_discarded() || !d.doc.is_object()) d.doc = json();
    d.parsed = true;
  }
  return d.doc;
}

// A value of the document, or a default where it is missing or of another type.
std::string text_at(const json &j, const char *key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool true_at(const json &j, const char *key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}
uint64_t number_at(const json &j, const char *key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}
const json &object_at(const json &j, const char *key) {
  static const json none = json::object();
  const auto it = j.find(key);
  return it != j.end() && it->is_object() ? *it : none;
}

std::vector<json> in_use(const json &doc, const char *key) {
  std::vector<json> out;
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) return out;
  for (const json &e : *it)
    if (e.is_object() && true_at(e, "in_use")) out.push_back(e);
  return out;
}

// Online as the board tells it: its line daemon runs and the active
// internet connection has a family connected.  A board that does not say
// (from a publisher that gives only usable) is told as usable, which a
// connection that dials on demand also is, never as online.
std::string internet_cell(const json &doc) {
  if (doc.is_null()) return "-";
  const json &internet = object_at(doc, "internet");
  const auto online = internet.find("online");
  const bool told = online != internet.end() && online->is_boolean();
  if (told && online->get<bool>()) return "online";
  const std::string daemon = text_at(object_at(doc, "daemon"), "state");
  if (daemon == "unknown") return "unknown: a saved image";
  if (!daemon.empty() && daemon != "running") return "down: daemon " + daemon;
  if (true_at(internet, "usable")) return told ? "down: dials on demand" : "usable (maybe on demand)";
  for (const json &c : in_use(doc, "connections")) {
    const auto roles = c.find("roles");
    if (roles == c.end() || !roles->is_array()) continue;
    for (const json &r : *roles)
      if (r.is_string() && r.get<std::string>() == "internet")
        return "down: " + printable(text_at(c, "name")) + " " +
               text_at(object_at(object_at(c, "ipv4"), "status"), "status_text");
  }
  return "down: no internet connection";
}

std::string conns_cell(const json &doc) {
  std::vector<std::string> out;
  for (const json &c : in_use(doc, "connections"))
    out.push_back(printable_or_dash(text_at(c, "name")) + " " +
                  text_at(object_at(object_at(c, "ipv4"), "status"), "status_text"));
  return out.empty() ? "-" : join(out, ", ");
}

std::string lines_cell(const json &doc) {
  std::vector<std::string> out;
  for (const json &line : in_use(doc, "syncgroups")) {
    const json &bw = object_at(line, "current_bandwidth");
    const bool sync =
        line.find("syncstatus") != line.end() && line["syncstatus"].is_number() && line["syncstatus"] != 0;
    out.push_back(printable_or_dash(text_at(line, "name")) + (sync ? " sync " : " no sync ") +
                  bandwidth(number_at(bw, "upstream_bps")) + "/" + bandwidth(number_at(bw, "downstream_bps")));
  }
  return out.empty() ? "-" : join(out, ", ");
}

std::string status_of(const Device &d) { return d.status == "online" ? "online" : "offline"; }

std::string table_text(std::map<std::string, Device> &devices) {
  std::vector<std::vector<std::string>> rows = {{"DEVICE", "STATUS", "INTERNET", "CONNECTIONS", "LINES"}};
  for (auto &kv : devices) {
    const json &doc = doc_of(kv.second);
    rows.push_back({printable(kv.first), status_of(kv.second), internet_cell(doc), conns_cell(doc), lines_cell(doc)});
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto &r : rows)
    for (size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], display_width(r[i], true));
  std::string out;
  for (const auto &r : rows) {
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) {
      line += r[i];
      if (i + 1 < r.size()) line += std::string(widths[i] - display_width(r[i], true) + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

std::string fleet_json(std::map<std::string, Device> &devices) {
  json out = json::array();
  for (auto &kv : devices) {
    const json &doc = doc_of(kv.second);
    json d = {{"device", kv.first}, {"status", status_of(kv.second)}};
    d["internet"] = doc.is_null() ? json() : object_at(doc, "internet");
    d["daemon"] = doc.is_null() ? json() : object_at(doc, "daemon");
    json conns = json::array(), lines = json::array();
    for (const json &c : in_use(doc, "connections"))
      conns.push_back({{"nr", c.value("nr", json())},
                       {"name", c.value("name", json())},
                       {"status", object_at(object_at(c, "ipv4"), "status").value("status_text", json())}});
    for (const json &line : in_use(doc, "syncgroups"))
      lines.push_back({{"nr", line.value("nr", json())},
                       {"name", line.value("name", json())},
                       {"syncstatus", line.value("syncstatus", json())},
                       {"current_bandwidth", object_at(line, "current_bandwidth")}});
    d["connections"] = conns;
    d["lines"] = lines;
    out.push_back(d);
  }
  return json_text(out);
}

// Takes the messages into the devices; true when any changed.
bool take(mqtt::Client &c, const std::string &prefix, std::map<std::string, Device> &devices) {
  bool any = false;
  for (mqtt::Message &m : c.take_messages()) {
    std::string device, leaf;
    if (!mqtt::split_device_topic(prefix, m.topic, device, leaf)) continue;
    if (leaf != "status" && leaf != "board") continue;
    Device &d = devices[device];
    if (leaf == "status") d.status = std::move(m.payload);
    else d.board = std::move(m.payload), d.parsed = false;
    // A device whose retained topics were cleared is gone.
    if (d.status.empty() && d.board.empty()) devices.erase(device);
    any = true;
  }
  return any;
}

void check(mqtt::Client &c, const mqtt::Url &u) {
  if (c.refused()) failure(c.refusal() + " (" + printable(u.text) + ")");
  std::string why;
  if (c.take_lost(why)) failure("broker " + printable(u.text) + ": " + why);
}

// The broker of the live table.  A lost broker is tried again with
// publish's back-off (mqtt/backoff.h) while the table stays as last seen;
// when it is back the subscriptions are made again and the table is built
// afresh from the retained topics, taken aside until they stop coming for
// a quarter second so that the screen does not show it half built.  A
// refusal ends the command.
class Link {
 public:
  Link(mqtt::Client &c, const mqtt::Url &url, const std::string &prefix) : c_(c), url_(url), prefix_(prefix) {}

  // Starts an attempt when it is due, and gives up one the broker does not
  // answer.  True when the state to show changed.
  bool keep(int64_t now) {
    if (!away_) return false;
    if (!connecting_ && now >= next_attempt_) {
      std::string why;
      if (c_.connect(url_, kKeepaliveS, why)) {
        connecting_ = true;
        attempt_ms_ = now;
      } else {
        lost(why, now);
      }
      return true;
    }
    if (connecting_ && now - attempt_ms_ > kKeepaliveS * 1000) {
      c_.disconnect();
      lost("no answer to the connection within the keep-alive", now);
      return true;
    }
    return false;
  }

  // What the broker did in the last pump.  True when the state to show or
  // the devices changed.
  bool happenings(int64_t now, std::map<std::string, Device> &devices) {
    if (c_.refused()) failure(c_.refusal() + " (" + printable(url_.text) + ")");
    bool changed = false;
    if (c_.take_connected()) {
      away_ = connecting_ = false;
      backoff_.reset();
      rebuilding_ = true;
      fresh_.clear();
      quiet_since_ = now;
      subscribe();
      changed = true;
    }
    std::string why;
    if (c_.take_lost(why)) {
      lost(why, now);
      changed = true;
    }
    if (!rebuilding_) return take(c_, prefix_, devices) || changed;
    if (take(c_, prefix_, fresh_)) quiet_since_ = now;
    if (now - quiet_since_ < kQuietMs) return changed;
    devices.swap(fresh_);
    fresh_.clear();
    rebuilding_ = false;
    return true;
  }

  void subscribe() {
    c_.subscribe(prefix_ + "/+/status", 1);
    c_.subscribe(prefix_ + "/+/board", 1);
  }

  // How long until the countdown of the status line turns a second.
  int64_t tick_ms(int64_t now) const {
    if (!away_ || connecting_) return INT64_MAX;
    const int64_t left = next_attempt_ - now;
    return left <= 0 ? 0 : left % 1000 == 0 ? 1000 : left % 1000;
  }
  // How long pump may wait before keep has work.
  int64_t wait_ms(int64_t now) const {
    if (rebuilding_) return quiet_since_ + kQuietMs - now;
    if (!away_) return INT64_MAX;
    if (connecting_) return attempt_ms_ + kKeepaliveS * 1000 - now;
    return next_attempt_ - now;
  }
  // The status line while the broker is away; empty while it is there.
  // counting: with the seconds left, which change every second.
  std::string status(int64_t now, bool counting) const {
    if (!away_) return "";
    std::string when = "reconnecting now";
    if (!connecting_)
      when = counting
                 ? "reconnecting in " + std::to_string((std::max<int64_t>(0, next_attempt_ - now) + 999) / 1000) + " s"
                 : "reconnecting";
    return "broker lost: " + when + " (" + why_ + "); the table as last seen";
  }

 private:
  static constexpr int kKeepaliveS = 30;
  static constexpr int64_t kQuietMs = 250;

  void lost(const std::string &why, int64_t now) {
    away_ = true;
    connecting_ = rebuilding_ = false;
    fresh_.clear();
    why_ = why;
    next_attempt_ = now + backoff_.next();
  }

  mqtt::Client &c_;
  const mqtt::Url &url_;
  const std::string &prefix_;
  mqtt::Backoff backoff_;
  bool away_ = false, connecting_ = false, rebuilding_ = false;
  int64_t next_attempt_ = 0, attempt_ms_ = 0, quiet_since_ = 0;
  std::map<std::string, Device> fresh_;  // the table being built again
  std::string why_;
};

// The first cols display columns of a line.
std::string clipped(std::string line, size_t cols) {
  while (!line.empty() && display_width(line, true) > cols) {
    line.pop_back();
    while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.pop_back();
  }
  return line;
}

// The live table, drawn again at most twice a second while messages come:
// on a terminal full-screen (base/terminal.h; q ends it), else one table after
// another.  While the broker is away a status line under the head says so;
// full-screen it counts down the seconds to the next attempt.
void watch_table(mqtt::Client &c, const mqtt::Url &url, const std::string &prefix,
                 std::map<std::string, Device> &devices) {
  const bool full = isatty(STDOUT_FILENO) && isatty(STDIN_FILENO);
  terminal::Screen screen(STDIN_FILENO, STDOUT_FILENO);
  if (full) screen.enter();
  Link link(c, url, prefix);
  bool changed = true, quit = false;
  int64_t drawn = 0;
  std::string shown_status;
  while (!stop_requested() && !quit && (full || !output_stopped())) {
    const int64_t now = monotonic_ms();
    changed = link.keep(now) || changed;
    const std::string status = link.status(now, full);
    if (status != shown_status) changed = true;
    if (changed && now - drawn >= 500) {
      size_t online = 0;
      for (const auto &kv : devices) online += status_of(kv.second) == "online";
      const std::string head = "wanboard fleet " + printable(url.text) + ": " + std::to_string(devices.size()) +
                               " devices, " + std::to_string(online) + " online" + (full ? "  (q ends)" : "") + "\n" +
                               (status.empty() ? "" : status + "\n") + "\n";
      const std::string text = head + table_text(devices);
      if (full) {
        size_t cols, rows;
        screen.size(cols, rows);
        std::string frame = "\033[H";
        std::istringstream in(text);
        size_t row = 0;
        for (std::string line; row < rows && std::getline(in, line); ++row)
          frame += clipped(line, cols) + "\033[K" + (row + 1 < rows ? "\r\n" : "");
        if (!screen.put(frame + "\033[J")) break;
      } else {
        std::cout << "\n" << text << std::flush;
      }
      drawn = now;
      changed = false;
      shown_status = status;
    }
    int64_t wait = changed ? std::max<int64_t>(0, drawn + 500 - now) : 1000;
    if (full) wait = std::min(wait, link.tick_ms(now));
    wait = std::max<int64_t>(0, std::min(wait, link.wait_ms(now)));
    const bool key = c.pump(wait, full ? STDIN_FILENO : -1);
    if (key) {
      char buf[64];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;  // the terminal is gone
      for (ssize_t i = 0; i < n; ++i) quit = quit || buf[i] == 'q' || buf[i] == 'Q';
      changed = true;  // any other key draws again
    }
    changed = link.happenings(monotonic_ms(), devices) || changed;
  }
  screen.leave();
}

}  // namespace

int show_fleet(const FleetOptions &o, const mqtt::Url &url) {
  setlocale(LC_CTYPE, "");
  catch_stop_signals();

  mqtt::Client c("");
  c.secure(url, o.broker.security);
  std::string why;
  if (!c.connect(url, 30, why)) failure("cannot reach the broker " + printable(url.text) + ": " + why);
  const int64_t end = monotonic_ms() + o.wait_ms;
  while (!c.connected() && !stop_requested()) {
    if (monotonic_ms() >= end) failure("the broker " + printable(url.text) + " did not answer");
    c.pump(std::max<int64_t>(0, end - monotonic_ms()));
    check(c, url);
    if (c.tls_failed()) failure("TLS with the broker " + printable(url.text) + " failed");
  }
  c.take_connected();
  c.subscribe(o.prefix + "/+/status", 1);
  c.subscribe(o.prefix + "/+/board", 1);
  // The retained messages come right after the subscriptions are granted;
  // a pause of a quarter second after them ends the wait.
  std::map<std::string, Device> devices;
  int64_t quiet_since = monotonic_ms();
  while (!stop_requested()) {
    const int64_t now = monotonic_ms();
    if (now >= end || (c.subscribed() && now - quiet_since >= 250)) break;
    c.pump(std::min<int64_t>(50, end - now));
    check(c, url);
    if (take(c, o.prefix, devices)) quiet_since = monotonic_ms();
  }
  if (!o.watch) {
    std::cout << (o.json ? fleet_json(devices) + "\n" : table_text(devices));
    c.disconnect();
    return kOk;
  }
  watch_table(c, url, o.prefix, devices);
  c.disconnect();
  return kOk;
}

}  // namespace broker
}  // namespace cli
