// The pieces the comparisons of the board share: an event's values and
// fields set, its subject named, the maximum-rate event made; and the
// comparison of one connection (events/compare_conn.cpp).
#ifndef WANBOARD_TOOLS_EVENTS_EVENT_PARTS_H
#define WANBOARD_TOOLS_EVENTS_EVENT_PARTS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "events/events.h"

namespace cli {
inline namespace events {
namespace parts {

void set_old(Event &e, const std::string &v);
void set_new(Event &e, const std::string &v);
void number(Event &e, const char *key, int64_t v);
void unsigned_number(Event &e, const char *key, uint64_t v);
void text(Event &e, const char *key, const std::string &v);
void list(Event &e, const char *key, const std::vector<std::string> &v);

inline std::string or_none(const std::string &v) { return v.empty() ? "none" : v; }
// "NEW" at the start, "NEW (was OLD)" for a change.
std::string now_was(const std::string &now, const std::string &was, bool initial);

const Conn *conn_at(const Board &b, int n);
std::string conn_ref(const Board &b, int n);

Event conn_event(const char *name, const Conn *a, const Conn &b, Family f);

Event line_event(const char *name, const Line *a, const Line &b);

bool same_error(const ErrorReport &x, const ErrorReport &y);
void error_fields(Event &e, const ErrorReport &r);

// The connect count rose (it wraps at 32 bits; a reset to 0 is no rise).
bool count_rose(int was, int now);

inline std::string pair_text(const uint64_t v[2]) { return std::to_string(v[0]) + " " + std::to_string(v[1]); }

// The max-rate event e (subject set) from the maxima was (null: none) to now.
Event max_rate_event(Event e, const uint64_t *was, const uint64_t now[2]);

// "UP DOWN" as pair_text writes it.
bool pair_of(const std::string &text, uint64_t v[2]);

// The events of connection cb against ca (null: none before); initial: the
// events of the first look.  shortcut: nothing compared further when the
// connection is the same for events.
void conn_events(std::vector<Event> &out, const Conn *ca, const Conn &cb, bool initial, bool shortcut);

}  // namespace parts
}  // namespace events
}  // namespace cli

#endif
