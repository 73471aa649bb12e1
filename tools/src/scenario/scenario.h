// Scenarios: a WAN story in JSON (steps with a time offset and actions),
// checked as a whole into a plan of setter calls before anything touches
// the board, then played by a writer (player.cpp).  The format is described
// action by action in docs/scenario.md.
#ifndef WANBOARD_TOOLS_SCENARIO_SCENARIO_H
#define WANBOARD_TOOLS_SCENARIO_SCENARIO_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "board/schema.h"
#include "region/region.h"
#include "wanboard.h"

namespace cli {
inline namespace scenario {

// The fourteen traffic streams of a line, in the order they are fed.
enum {
  kUpstream = 0,
  kFirstClass = 1,
  kDownstream = 1 + WANBOARD_TRAFFIC_CLASSES,
  kMcDownstream,
  kGuestDownstream,
  kStreams
};

// A rate in bytes per second: constant (from == to), or a ramp from `from`
// to `to` over ramp_ms that stays at `to`, or goes back and forth (bounce).
struct Rate {
  uint64_t from = 0, to = 0;
  int64_t ramp_ms = 0;
  bool bounce = false;
  uint64_t at(int64_t elapsed_ms) const;
};

// Traffic fed into one line from the step on, at an interval.
struct Traffic {
  int line = 0;
  bool stop = false;
  uint32_t interval_ms = 1000;
  Rate rate[kStreams];
  bool shares = false;  // the classes split the upstream by share[]
  uint32_t share[WANBOARD_TRAFFIC_CLASSES] = {};
  bool fix_max = false;  // wanboard_fix_max_us_bps_sg / _ds_ after each sample
};

// What the plan's calls need from the player.
struct Player;
void player_traffic(Player &p, const Traffic &t);
void player_writer(Player &p, bool running);

using Call = std::function<void(Player &)>;

struct Step {
  int64_t time_ms = 0;
  std::vector<Call> calls;
};

struct Plan {
  std::vector<Step> steps;  // in time order
  int64_t end_ms = 0;       // the play ends here; -1: runs until stopped
};

// The largest scenario file play takes: 16 MiB.  Larger ones are refused
// before they are parsed (a recording of weeks of a busy board may be
// this large; it plays as shorter stories).
constexpr size_t kMaxScenarioBytes = 16u << 20;

// Parses and checks a whole scenario.  A bad value throws Failure(kUsage)
// naming the file, the step and the JSON path; texts longer than their field
// add a warning (they are cut by the setter as on a device).
// A document cut off inside its list of steps (a recording that was
// killed) is played up to its last complete step, with a warning.  Values
// nested deeper than 64 levels are refused before the document is built,
// texts and keys longer than 4096 characters and numbers longer than 64
// before the parser reads them.
Plan parse_scenario(const std::string &text, const std::string &name, std::vector<std::string> &warnings);

// The library calls of the action o about record n (0 for the board) of
// table t: its fields checked, each key taken from the object it names or
// under its alias, those marked kSetFirst first and kSetLast last, the calls
// of before_last (if any) before those.  o is checked for unknown fields.
template <typename Rec>
std::vector<LibCall> record_calls(CheckedObject &o, Table<Rec> t, int n,
                                  const std::function<void(std::vector<LibCall> &)> &before_last = {});

// The actions record writes for board b, every subject's (not only those
// that differ from an empty board), as one JSON list.
std::string board_actions(const Board &b);

struct PlayOptions {
  double speed = 1.0;
  bool loop = false;
};

// Attaches as the writer (refusing a board another live writer has
// stamped), stamps itself, plays the plan and detaches.  who names the
// command in the greeting line (empty: none).
int play_plan(const Region &opt, const Plan &plan, const PlayOptions &o, const std::string &who);

}  // namespace scenario
}  // namespace cli

#endif
