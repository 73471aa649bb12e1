// The fleet view of wanboard fleet: the devices that publish to a broker, one row each.  It
// subscribes to P/+/status and P/+/board, takes the retained messages the
// broker hands out, and prints them as a table or a JSON array; --watch
// keeps the table up to date.  It only reads from the broker.
#include "mqtt/fleet_view.h"

#include <locale.h>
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

std::string internet_cell(const json &doc) {
  if (doc.is_null()) return "-";
  if (true_at(object_at(doc, "internet"), "usable")) return "online";
  const std::string daemon = text_at(object_at(doc, "daemon"), "state");
  if (!daemon.empty() && daemon != "running" && daemon != "unknown") return "down: daemon " + daemon;
  for (const json &c : in_use(doc, "connections"))
    for (const std::string &r : c.value("roles", std::vector<std::string>()))
      if (r == "internet")
        return "down: " + printable(text_at(c, "name")) + " " +
               text_at(object_at(object_at(c, "ipv4"), "status"), "status_text");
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
// another.
void watch_table(mqtt::Client &c, const mqtt::Url &url, const std::string &prefix,
                 std::map<std::string, Device> &devices) {
  const bool full = isatty(STDOUT_FILENO) && isatty(STDIN_FILENO);
  terminal::Screen screen(STDIN_FILENO, STDOUT_FILENO);
  if (full) screen.enter();
  bool changed = true, quit = false;
  int64_t drawn = 0;
  while (!stop_requested() && !quit && (full || !output_stopped())) {
    const int64_t now = monotonic_ms();
    if (changed && now - drawn >= 500) {
      size_t online = 0;
      for (const auto &kv : devices) online += status_of(kv.second) == "online";
      const std::string head = "wanboard fleet " + printable(url.text) + ": " + std::to_string(devices.size()) +
                               " devices, " + std::to_string(online) + " online" + (full ? "  (q ends)" : "") + "\n\n";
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
    }
    const bool key = c.pump(changed ? std::max<int64_t>(0, drawn + 500 - now) : 1000, full ? STDIN_FILENO : -1);
    if (key) {
      char buf[64];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;  // the terminal is gone
      for (ssize_t i = 0; i < n; ++i) quit = quit || buf[i] == 'q' || buf[i] == 'Q';
      changed = true;  // any other key draws again
    }
    check(c, url);
    changed = take(c, prefix, devices) || changed;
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
