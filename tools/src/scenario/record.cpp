// The recorder: the scenario that reproduces what the board did, from
// snapshots.  It is a reader: snapshots of the board (read_board) only, no setter and no
// query that consumes a flag.  Each snapshot is turned into the scenario's
// actions, one list per subject (the writer, the globals, every line, its
// traffic, every connection and its IPv6 side, each table); step 0 holds the
// subjects that differ from an empty board, and each later step the
// subjects whose actions differ from the previous snapshot's.
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "base/options.h"
#include "base/system.h"
#include "base/format.h"
#include "region/loop.h"
#include "board/schema.h"
#include "scenario/recorder.h"
#include "scenario/scenario.h"
#include "board/cells.h"
#include "base/json_writer.h"

namespace cli {
inline namespace scenario {

namespace {

using ojson = nlohmann::ordered_json;

ojson writer_of(const Board &b) { return ojson::array({{{"action", "writer"}, {"running", b.running}}}); }

// One action of a record kind: its name, the record's number under key
// (none for the globals) and the scenario values of its table.
template <typename Rec>
ojson action_of(const char *action, const char *key, int nr, Table<Rec> t, const Rec &r) {
  ojson a = {{"action", action}};
  if (key) a[key] = nr;
  const ojson fields = fields_scenario(t, r);
  for (auto it = fields.begin(); it != fields.end(); ++it) a[it.key()] = it.value();
  return ojson::array({a});
}

ojson board_of(const Board &b) { return action_of("board", nullptr, 0, board_fields(), b); }
ojson line_of(const Line &line) { return action_of("line", "nr", line.nr, line_fields(), line); }
ojson conn_of(const Conn &c) { return action_of("conn", "nr", c.nr, conn_fields(), c); }
ojson ipv6_of(const Conn &c) { return action_of("ipv6", "nr", c.nr, ipv6_fields(), c.v6); }

const wanboard_rate_sample *newest(const History &h) { return h.samples.empty() ? nullptr : &h.samples[0]; }

// The traffic as the histories show it: the newest rate of every stream,
// fed at the interval that the newest sample's increase and rate imply.
ojson traffic_of(const Line &line) {
  uint64_t interval = 1000;
  for (const History *h : {&line.upstream, &line.downstream, &line.mc_downstream, &line.guest_downstream})
    if (const wanboard_rate_sample *s = newest(*h))
      if (s->bytes_rate > 0) {
        interval = (s->bytes_delta * 1000 / s->bytes_rate + 5) / 10 * 10;
        break;
      }
  if (interval < 10) interval = 10;
  if (interval > 60000) interval = 60000;
  ojson classes = ojson::array();
  for (const History &h : line.tclass) classes.push_back(newest_rate(h));
  return ojson::array({{{"action", "traffic"},
                        {"sg", line.nr},
                        {"interval_ms", interval},
                        {"upstream", newest_rate(line.upstream)},
                        {"downstream", newest_rate(line.downstream)},
                        {"mc_downstream", newest_rate(line.mc_downstream)},
                        {"guest_downstream", newest_rate(line.guest_downstream)},
                        {"tclass", classes},
                        // Current maxima appear only where the writer corrects the sums.
                        {"fix_max", line.us_bps_curr_max != 0 || line.ds_bps_curr_max != 0}}});
}

ojson routes_of(const Board &b) { return action_of("routes", nullptr, 0, routes_fields(), b); }
ojson multicast_of(const Board &b) { return action_of("multicast", nullptr, 0, multicast_fields(), b); }
ojson nqos_of(const Board &b) { return action_of("nqos", nullptr, 0, nqos_fields(), b); }

using LogEntry = std::array<uint8_t, WANBOARD_MC_LOG_ENTRY_SIZE>;

// A log entry as text when it is a printable text padded with zeros.
ojson log_action(const LogEntry &e) {
  size_t len = 0;
  while (len < e.size() && e[len] >= 0x20 && e[len] < 0x7F) ++len;
  bool text = len < e.size();
  for (size_t i = len; i < e.size(); ++i) text = text && e[i] == 0;
  if (text) return {{"action", "mc_log"}, {"text", std::string(e.begin(), e.begin() + static_cast<long>(len))}};
  return {{"action", "mc_log"}, {"hex", hex(e.data(), e.size())}};
}

// The entries of cur that came after prev: the log is a ring that only
// grows, so cur is a tail of prev followed by the new entries.
std::vector<LogEntry> appended(const std::vector<LogEntry> &prev, const std::vector<LogEntry> &cur) {
  for (size_t d = 0; d <= cur.size(); ++d) {
    const size_t keep = cur.size() - d;
    if (keep > prev.size()) continue;
    if (std::equal(cur.begin(), cur.begin() + static_cast<long>(keep), prev.end() - static_cast<long>(keep)))
      return std::vector<LogEntry>(cur.begin() + static_cast<long>(keep), cur.end());
  }
  return cur;
}

std::vector<Subject> subjects_of(const Board &b) {
  std::vector<Subject> out;
  out.push_back({"writer", writer_of(b), nullptr});
  out.push_back({"board", board_of(b), nullptr});
  for (const Line &line : b.lines) {
    const std::string n = std::to_string(line.nr);
    out.push_back(
        {"line " + n, line_of(line), ojson::array({{{"action", "line"}, {"nr", line.nr}, {"in_use", false}}})});
    out.push_back(
        {"traffic " + n, traffic_of(line), ojson::array({{{"action", "traffic"}, {"sg", line.nr}, {"stop", true}}})});
  }
  for (const Conn &c : b.conns) {
    const std::string n = std::to_string(c.nr);
    out.push_back({"conn " + n, conn_of(c), ojson::array({{{"action", "conn"}, {"nr", c.nr}, {"in_use", false}}})});
    out.push_back({"ipv6 " + n, ipv6_of(c), nullptr});
  }
  out.push_back({"routes", routes_of(b), nullptr});
  out.push_back({"multicast", multicast_of(b), nullptr});
  out.push_back({"nqos", nqos_of(b), nullptr});
  return out;
}

}  // namespace

std::string board_actions(const Board &b) {
  ojson all = ojson::array();
  for (const Subject &s : subjects_of(b))
    for (const auto &a : s.actions) all.push_back(a);
  return json_text(all);
}

namespace {

// Remaining lifetimes count down by themselves and the traffic interval is
// an estimate: neither alone is a change.
ojson comparable(ojson j) {
  if (j.is_object()) {
    for (const char *k : {"lifetime1", "lifetime2", "lifetime", "interval_ms"}) j.erase(k);
    for (auto &v : j) v = comparable(v);
  } else if (j.is_array()) {
    for (auto &v : j) v = comparable(v);
  }
  return j;
}

// Step 0: the subjects of board that differ from an empty board's.  A
// connection side that made a connect attempt goes through "connecting"
// first, so that the played board has that attempt too (the full action
// then sets its status).
ojson first_actions(const Board &board, const std::vector<Subject> &subjects, const std::vector<Subject> &empty) {
  ojson actions = ojson::array();
  const auto attempted = [](const StatusMachine &m) {
    return m.connectstart_uptime != 0 && m.status != WANBOARD_CONNSTATUS_CONNECTING;
  };
  for (const Conn &c : board.conns) {
    if (attempted(c.machine))
      actions.push_back({{"action", "conn"}, {"nr", c.nr}, {"ipv4", {{"status", "connecting"}}}});
    if (attempted(c.v6.machine)) actions.push_back({{"action", "ipv6"}, {"nr", c.nr}, {"status", "connecting"}});
  }
  for (size_t i = 0; i < subjects.size(); ++i)
    if (comparable(subjects[i].actions) != comparable(empty[i].actions))
      for (const auto &a : subjects[i].actions) actions.push_back(a);
  for (const LogEntry &e : board.mc_log) actions.push_back(log_action(e));
  return actions;
}

}  // namespace

Recorder::Recorder(const Board &first) : board_(first), empty_(subjects_of(empty_board())), seen_(subjects_of(first)) {}

ojson Recorder::first_step() const { return first_actions(board_, seen_, empty_); }

ojson Recorder::next_step(const Board &now) {
  const std::vector<Subject> cur = subjects_of(now);
  ojson actions = ojson::array();
  for (size_t i = 0; i < cur.size(); ++i) {
    if (comparable(cur[i].actions) == comparable(seen_[i].actions)) continue;
    const bool to_empty = comparable(cur[i].actions) == comparable(empty_[i].actions);
    for (const auto &a : to_empty && !cur[i].reset.is_null() ? cur[i].reset : cur[i].actions) actions.push_back(a);
  }
  for (const LogEntry &e : appended(board_.mc_log, now.mc_log)) actions.push_back(log_action(e));
  seen_ = cur;
  board_ = now;
  return actions;
}

}  // namespace scenario
}  // namespace cli
