// Board events: what changed between two snapshots of the board.  Pure
// functions of two Board values (no region access, no clock, no output), so
// that the watcher, a recorder or a test can compare any two snapshots.
//
// An event has a name from a fixed set (kEventKinds), a subject (a
// connection or a line, or none), an address family where one applies, the
// old and the new value in their usual notation, and further named values.
// It renders as a human line, a JSON object and a set of environment
// variables for hook programs; all three come from the same fields.
#ifndef WANBOARD_TOOLS_EVENTS_EVENTS_H
#define WANBOARD_TOOLS_EVENTS_EVENTS_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "board/board.h"

namespace cli {
inline namespace events {

enum class Family { kNone, kIpv4, kIpv6 };

// A named value of an event beyond old and new: a number, a text or a list
// of texts.  The key is the JSON field name; WANBOARD_<KEY> is its
// environment variable.
struct EventField {
  enum Kind { kNumber, kText, kList };
  std::string key;
  Kind kind = kText;
  int64_t number = 0;
  std::string text;
  std::vector<std::string> list;
};

struct Event {
  const char *name = "";  // one of kEventKinds
  int conn = -1;          // connection number, -1 for none
  int line = -1;          // sync group number, -1 for none
  std::string subject;    // the connection's or line's name (may be empty)
  Family family = Family::kNone;
  bool has_old = false, has_new = false;
  std::string old_value, new_value;
  std::vector<EventField> fields;
  std::string text;  // what happened, for the human line (after the subject)

  const EventField *field(const std::string &key) const;
};

// The documented set of event names, in the order of the README table.
struct EventKind {
  const char *name;
  const char *what;
};
extern const EventKind kEventKinds[];
extern const size_t kEventKindCount;
bool is_event_name(const std::string &name);

// The events that lead from snapshot a to snapshot b, in a fixed order:
// the line daemon, roles, connections (0 to 8; per connection the IPv4
// side, its redial information, the IPv6 side, the IPv6 parameters), lines
// (0 to 15), tables.  Rate samples
// and remaining lifetimes that merely count down are not events.
std::vector<Event> board_events(const Board &a, const Board &b);
// The same, every connection compared in full: board_events skips a
// connection whose event subjects (the kEventSubject fields of the field tables,
// board/schema.h) are all the same, and the two agree only while the
// tables mark every field the events are made of.
std::vector<Event> board_events_in_full(const Board &a, const Board &b);
// The state of snapshot b as events (old values absent): the daemon, the
// roles, every connection and line in use, the table contents.
std::vector<Event> initial_events(const Board &b);

// max-rate events at most once per line per window: the maxima rise with
// every poll of a traffic ramp, and one event from the maxima before it to
// those after it says the same.  The first change of a line is reported at
// once; changes within the window after a report are held and reported, as
// one event from the values before the first to the newest, when the window
// ends (at the first pass after it).  Other events pass unchanged.
class MaxRateLimit {
 public:
  static constexpr int64_t kWindowMs = 5000;
  explicit MaxRateLimit(int64_t window_ms = kWindowMs) : window_ms_(window_ms) {}
  // The events of one poll at now_ms (monotonic) in, those to report out.
  std::vector<Event> pass(std::vector<Event> events, int64_t now_ms);

 private:
  struct Held {
    bool reported = false, pending = false, has_old = false;
    int64_t last_ms = 0;
    uint64_t old_pair[2]{}, new_pair[2]{};
    Event first;
  };
  int64_t window_ms_;
  std::map<int, Held> held_;
};

// Whether a board read now could give events that b (read with
// event_scope()) does not, told without a new read of the board: false
// only while the change count that every write advances is where it was
// when b was read (and counted at all: it is 0 where the platform keeps
// none), whether the writer's process lives is as in b, and
// no delegated prefix of b can have used up both its lifetimes since.
// What else events compare changes only with a write.  So an idle watcher
// that wakes without a change looks with this instead of copying the
// region again.
bool may_have_changed(const Board &b);

// The parts of the board that events are made of, for read_board(): it
// leaves out what no event compares (the globals, the times and settings
// of the connections and lines, their statistic blocks, options and rate
// histories), most of the cost of a whole read.
ReadScope event_scope();

// Renderings.  time_ms is the calendar time of the poll in milliseconds.
std::string event_stamp(int64_t time_ms);                 // "2026-05-01T12:00:00.123Z"
std::string event_line(const Event &e, int64_t time_ms);  // one line, no newline
std::string event_json(const Event &e, int64_t time_ms);  // one compact JSON object, no newline
// "KEY=VALUE" entries of the WANBOARD_* variables of the event.
std::vector<std::string> event_environment(const Event &e, int64_t time_ms);

}  // namespace events
}  // namespace cli

#endif
