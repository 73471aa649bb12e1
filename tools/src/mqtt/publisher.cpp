// The publisher of wanboard publish (publisher.h).
//
// One loop: it waits in poll() for the broker's socket and for the board's
// changes (ChangeNotifier), takes the events of each change (watch's
// snapshots and events) and sends them at once, and sends the board's
// document and the objects that changed at most once a second.  While the
// broker is away it keeps a bounded queue of events and tries again with
// exponential back-off and jitter; on every connection it sends the whole
// retained state again.  Nothing here writes the region.
#include "mqtt/publisher.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/diagnostics.h"
#include "base/failure.h"
#include "base/format.h"
#include "base/options.h"
#include "board/board.h"
#include "events/events.h"
#include "mqtt/backoff.h"
#include "mqtt/client.h"
#include "mqtt/topics.h"
#include "region/loop.h"
#include "region/region.h"
#include "render/json.h"

namespace cli {
inline namespace broker {

namespace {

constexpr int64_t kStateEveryMs = 1000;  // the board and objects at most this often

int64_t realtime_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A Home Assistant object id: letters, digits, '_' and '-'.
std::string object_id(const std::string &s) {
  std::string out = s;
  for (char &c : out)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  return out;
}

class Publisher {
 public:
  Publisher(const PublishOptions &o, const mqtt::Url &u, const Region &r)
      : o_(o), url_(u), region_(r), client_("wanboard-" + o.device) {
    client_.will(topic("status"), "offline");
    client_.secure(u, o.broker.security);
  }

  std::string topic(const std::string &rest) const { return mqtt::device_topic(o_.prefix, o_.device, rest); }

  // Keeps the connection: starts one when it is time, and gives up one the
  // broker does not answer.
  void keep(int64_t now) {
    if (!client_.connected() && !connecting_ && now >= next_attempt_) {
      std::string why;
      attempt_ms_ = now;
      if (client_.connect(url_, static_cast<int>(o_.keepalive), why)) connecting_ = true;
      else {
        never_connects(why);
        lost(why, now);
      }
    }
    // A broker that takes the connection and never answers it.
    if (connecting_ && now - attempt_ms_ > o_.keepalive * 1000) {
      client_.disconnect();
      connecting_ = false;
      lost("no answer to the connection within the keep-alive", now);
    }
  }

  // Waits until deadline (monotonic ms) or a change of the board (fd), doing
  // the network work; true on a change.
  bool serve(int64_t deadline, int fd) {
    const int64_t now = monotonic_ms();
    keep(now);
    int64_t wake = deadline;
    if (!client_.connected() && !connecting_) wake = std::min(wake, next_attempt_);
    const bool changed = client_.pump(std::max<int64_t>(0, wake - now), fd);
    happenings(monotonic_ms());
    return changed;
  }

  // The board's region is attached: its state goes out from now on.
  void attached() {
    attached_ = true;
    dirty_ = true;
  }
  void changed() { dirty_ = true; }

  // The board and the objects, when changed, at most once a second.
  void state_when_due(int64_t now) {
    if (attached_ && dirty_ && client_.connected() && now - last_state_ms_ >= kStateEveryMs) state(now);
  }
  int64_t state_due() const {
    return attached_ && dirty_ && client_.connected() ? last_state_ms_ + kStateEveryMs : INT64_MAX;
  }

  void events(const std::vector<Event> &evs, int64_t time_ms) {
    for (const Event &e : evs) {
      std::string j = event_json(e, time_ms);
      if (client_.connected() && queue_.empty()) {
        if (client_.publish(topic("events"), j, 1, false) >= 0) continue;
      }
      queue_.push_back(std::move(j));
      if (queue_.size() > static_cast<size_t>(o_.queue)) {
        queue_.pop_front();
        ++dropped_;
      }
    }
  }

  // A clean stop: the status offline, waited for a moment, then the end.
  void stop() {
    if (!client_.connected()) return;
    client_.publish(topic("status"), "offline", 1, true);
    const int64_t end = monotonic_ms() + 2000;
    while (client_.connected() && client_.unacknowledged() > 0 && monotonic_ms() < end) {
      client_.pump(50);
      happenings(monotonic_ms());
    }
    client_.disconnect();
  }

 private:
  void lost(const std::string &why, int64_t now) {
    connecting_ = false;
    next_attempt_ = now + backoff_.next();
    if (!told_lost_ || ever_connected_)
      warn("broker " + printable(url_.text) + ": " + why + "; trying again in " + seconds_text(next_attempt_ - now) +
           " s");
    told_lost_ = true;
    ever_connected_ = false;
  }

  // A TLS set-up that failed before the first connection fails the same
  // way on every try: it ends the command, whether the handshake failed in
  // the connect call or later in the loop.
  void never_connects(const std::string &why) const {
    if (once_connected_) return;
    if (client_.tls_failed())
      failure("TLS with the broker " + printable(url_.text) + " failed (" + why +
              "): its certificate must be signed by a CA of --cafile and name the host");
    if (url_.tls && client_.ended_unanswered())
      failure("the broker " + printable(url_.text) + " ended the TLS connection before answering (" + why +
              "): it may want a client certificate it trusts (--cert and --key)");
  }

  // What the broker said since the last look.  Throws a failure for a
  // refusal.
  void happenings(int64_t now) {
    if (client_.refused()) failure(client_.refusal() + " (" + printable(url_.text) + ")");
    if (client_.take_connected()) {
      connecting_ = false;
      backoff_.reset();
      if (told_lost_) warn("broker " + printable(url_.text) + ": connected");
      told_lost_ = false;
      ever_connected_ = once_connected_ = true;
      connected(now);
    }
    std::string why;
    if (client_.take_lost(why)) {
      never_connects(why);
      lost(why, now);
    }
    for (const mqtt::Message &m : client_.take_messages())
      if (o_.homeassistant && m.topic == o_.ha_prefix + "/status" && m.payload == "online") discovery(true);
  }

  // Everything retained again, then what waited.
  void connected(int64_t now) {
    client_.publish(topic("status"), "online", 1, true);
    if (o_.homeassistant) client_.subscribe(o_.ha_prefix + "/status", 1);
    force_ = true;  // the broker may have lost what it kept
    if (attached_) state(now);
    if (dropped_) {
      Event e;
      e.name = "dropped";
      EventField f;
      f.key = "count";
      f.kind = EventField::kNumber;
      f.number = static_cast<int64_t>(dropped_);
      e.fields.push_back(f);
      e.text = std::to_string(dropped_) + " events dropped while the broker was away";
      if (client_.publish(topic("events"), event_json(e, realtime_ms()), 1, false) >= 0) dropped_ = 0;
    }
    while (!queue_.empty() && client_.publish(topic("events"), queue_.front(), 1, false) >= 0) queue_.pop_front();
    if (o_.homeassistant) discovery(true);
  }

  // One retained topic, sent when its payload differs from what was sent.
  void retained(const std::string &t, const std::string &payload, std::set<std::string> &now_there) {
    now_there.insert(t);
    auto it = published_.find(t);
    if (!force_ && it != published_.end() && it->second == payload) return;
    if (client_.publish(t, payload, 1, true) >= 0) published_[t] = payload;
  }

  void state(int64_t now) {
    last_state_ms_ = now;
    dirty_ = false;
    const Board b = read_board();
    std::set<std::string> there;
    client_.publish(topic("board"), board_json(b, region_, -1), 1, true);
    std::set<std::string> levels;
    const auto level = [&levels](const std::string &name, int nr) {
      std::string l = mqtt::topic_level(name, nr);
      // Two of one name: the second by its number.
      if (!levels.insert(l).second) levels.insert(l = std::to_string(nr));
      return l;
    };
    for (const Conn &c : b.conns)
      if (c.in_use) retained(topic("conn/" + level(c.name, c.nr)), conn_json_text(c, -1), there);
    levels.clear();
    std::vector<std::pair<std::string, std::string>> lines;  // level, name
    for (const Line &line : b.lines)
      if (line.in_use) {
        const std::string l = level(line.name, line.nr);
        retained(topic("line/" + l), line_json_text(line, -1), there);
        lines.push_back({l, line.name});
      }
    // Objects that left use: an empty retained message clears them.
    for (auto it = published_.begin(); it != published_.end();) {
      if (there.count(it->first)) {
        ++it;
        continue;
      }
      client_.publish(it->first, "", 1, true);
      it = published_.erase(it);
    }
    force_ = false;
    if (lines != lines_) {
      lines_ = lines;
      if (o_.homeassistant) discovery(false);
    }
  }

  // Home Assistant's discovery configs: the device online as a binary
  // sensor, each line's current rates as two sensors; every entity is
  // available while the status says online.  The configs of lines that
  // left use get an empty retained message, which removes their entities.
  void discovery(bool all) {
    using nlohmann::json;
    const std::string node = "wanboard_" + object_id(o_.device);
    const json device = {{"identifiers", json::array({node})}, {"name", "wanboard " + o_.device}};
    std::set<std::string> current;
    const auto config = [&](const std::string &component, const std::string &object, json c) {
      c["unique_id"] = node + "_" + object;
      c["device"] = device;
      c["availability_topic"] = topic("status");
      c["payload_available"] = "online";
      c["payload_not_available"] = "offline";
      const std::string t = o_.ha_prefix + "/" + component + "/" + node + "/" + object + "/config";
      current.insert(t);
      if (all || !discovered_.count(t))
        client_.publish(t, c.dump(-1, ' ', false, json::error_handler_t::replace), 1, true);
      discovered_.insert(t);
    };
    config("binary_sensor", "online",
           {{"name", "online"},
            {"state_topic", topic("status")},
            {"payload_on", "online"},
            {"payload_off", "offline"},
            {"device_class", "connectivity"}});
    for (const auto &l : lines_)
      for (const char *way : {"upstream", "downstream"})
        config("sensor", "line_" + object_id(l.first) + "_" + way,
               {{"name", "line " + (l.second.empty() ? l.first : l.second) + " " + way},
                {"state_topic", topic("line/" + l.first)},
                {"value_template", std::string("{{ value_json.current_bandwidth.") + way + "_bps }}"},
                {"unit_of_measurement", "bit/s"},
                {"device_class", "data_rate"},
                {"state_class", "measurement"}});
    // One whose clearing could not be sent is tried again on the next call.
    for (auto it = discovered_.begin(); it != discovered_.end();) {
      if (current.count(*it) || client_.publish(*it, "", 1, true) < 0) ++it;
      else it = discovered_.erase(it);
    }
  }

  const PublishOptions &o_;
  const mqtt::Url url_;
  const Region &region_;
  mqtt::Client client_;
  mqtt::Backoff backoff_;
  bool attached_ = false, dirty_ = false, connecting_ = false, force_ = false;
  bool told_lost_ = false, ever_connected_ = false, once_connected_ = false;
  int64_t next_attempt_ = 0, attempt_ms_ = 0, last_state_ms_ = 0;
  std::map<std::string, std::string> published_;  // the conn and line topics sent, with their payloads
  std::vector<std::pair<std::string, std::string>> lines_;
  std::set<std::string> discovered_;
  std::deque<std::string> queue_;  // events while away, oldest first
  uint64_t dropped_ = 0;
};

void say(const std::string &line) { warn(line); }

}  // namespace

int publish_board(const PublishOptions &o, const mqtt::Url &url, const std::string &dir) {
  const Region r = locate_region(dir);
  catch_stop_signals();

  Publisher pub(o, url, r);
  // The status is online while the region is waited for.
  RegionFollower region(r, say);
  if (!region.wait_ready(kIdleLookMs, [&](int64_t deadline) {
        while (!stop_requested() && monotonic_ms() < deadline) pub.serve(deadline, -1);
      })) {
    pub.stop();
    return kOk;
  }
  region.attach();
  Board prev = region.waited() ? empty_board() : read_board(event_scope());
  MaxRateLimit max_rate_limit;
  ChangeNotifier notifier;
  notifier.start(prev.changes);
  pub.attached();
  int64_t next_look = monotonic_ms() + kIdleLookMs;
  const auto look = [&](int64_t now) {
    Board cur = read_board(event_scope());
    const std::vector<Event> evs = max_rate_limit.pass(board_events(prev, cur), now);
    if (!evs.empty() || cur.changes != prev.changes) pub.changed();
    pub.events(evs, realtime_ms());
    prev = std::move(cur);
  };
  if (region.waited()) look(monotonic_ms());
  while (!stop_requested()) {
    const int64_t deadline = std::min(next_look, pub.state_due());
    const bool changed = pub.serve(deadline, notifier.fd());
    if (stop_requested()) break;
    int64_t now = monotonic_ms();
    if (changed) notifier.drain();
    if (changed || now >= next_look) {
      if (now >= next_look) {
        next_look = now + kIdleLookMs;
        // A line daemon that starts over makes a new region: attach it and
        // compare it with the last snapshot.
        if (region.follow([&] { notifier.stop(); })) {
          notifier.start(prev.changes);
          pub.changed();
        }
      }
      look(now);
    }
    pub.state_when_due(monotonic_ms());
  }
  notifier.stop();
  pub.stop();
  wanboard_exit();
  return kOk;
}

}  // namespace broker
}  // namespace cli
