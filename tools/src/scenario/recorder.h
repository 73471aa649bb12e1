// The recorder: turns snapshots of the board into the scenario actions that
// reproduce them (scenario/record.cpp), for wanboard record.
#ifndef WANBOARD_TOOLS_SCENARIO_RECORDER_H
#define WANBOARD_TOOLS_SCENARIO_RECORDER_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/board.h"

namespace cli {
inline namespace scenario {

// One subject's actions: the writer, the globals, a line, its traffic, a
// connection, its IPv6 side or a table.
struct Subject {
  std::string key;
  nlohmann::ordered_json actions;  // a list
  nlohmann::ordered_json reset;  // what to play when the subject returns to an empty board's state (null: its actions)
};

// Follows one board through its snapshots.  first_step() is step 0: the
// subjects that differ from an empty board; next_step(now) the actions of
// the subjects that differ from the previous snapshot's, and the log
// entries appended since.
class Recorder {
 public:
  explicit Recorder(const Board &first);
  nlohmann::ordered_json first_step() const;
  nlohmann::ordered_json next_step(const Board &now);

 private:
  Board board_;
  std::vector<Subject> empty_, seen_;
};

}  // namespace scenario
}  // namespace cli

#endif
