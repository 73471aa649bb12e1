/*
 * Builds events step by step for the comparisons: conn_event or line_event gives one its name,
 * number and subject, then the setters add old and new values and append fields in the order of
 * the calls. The other helpers word values, look up connections and decide whether an error or a
 * connect count moved. They keep no state and change only the event handed in.
 */
#include "events/event_parts.h"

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

namespace cli {
inline namespace events {
namespace parts {

void set_old(Event &e, const std::string &v) {
  // An empty text means no value, so a change from nothing leaves has_old false.
  e.has_old = !v.empty();
  e.old_value = v;
}

void set_new(Event &e, const std::string &v) {
  e.has_new = !v.empty();
  e.new_value = v;
}

void number(Event &e, const char *key, int64_t v) {
  EventField f;
  f.key = key;
  f.kind = EventField::kNumber;
  f.number = v;
  e.fields.push_back(std::move(f));
}

void unsigned_number(Event &e, const char *key, uint64_t v) {
  // Values of the region may use all 64 bits; the text keeps them exact.
  EventField f;
  f.key = key;
  f.kind = EventField::kNumber;
  // From 2^63 on the field's kind turns to text under the same key, so readers must accept both.
  if (v <= static_cast<uint64_t>(INT64_MAX)) {
    f.number = static_cast<int64_t>(v);
  } else {
    f.kind = EventField::kText;
    f.text = std::to_string(v);
  }
  e.fields.push_back(std::move(f));
}

void text(Event &e, const char *key, const std::string &v) {
  EventField f;
  f.key = key;
  f.kind = EventField::kText;
  f.text = v;
  e.fields.push_back(std::move(f));
}

void list(Event &e, const char *key, const std::vector<std::string> &v) {
  EventField f;
  f.key = key;
  f.kind = EventField::kList;
  f.list = v;
  e.fields.push_back(std::move(f));
}

std::string now_was(const std::string &now, const std::string &was, bool initial) {
  return or_none(now) + (initial ? "" : " (was " + or_none(was) + ")");
}

const Conn *conn_at(const Board &b, int n) {
  // A connection must stand at the index equal to its nr; otherwise there is none. The pointer
  // returned points into b.
  if (n < 0 || static_cast<size_t>(n) >= b.conns.size() || b.conns[static_cast<size_t>(n)].nr != n) return nullptr;
  return &b.conns[static_cast<size_t>(n)];
}

std::string conn_ref(const Board &b, int n) {
  const Conn *c = conn_at(b, n);
  return "connection " + std::to_string(n) + (c && !c->name.empty() ? " (" + printable(c->name) + ")" : "");
}

Event conn_event(const char *name, const Conn *a, const Conn &b, Family f) {
  Event e;
  e.name = name;
  e.conn = b.nr;
  // A name that became empty is replaced by the old one, so the event still has a subject.
  e.subject = !b.name.empty() || !a ? b.name : a->name;
  e.family = f;
  return e;
}

Event line_event(const char *name, const Line *a, const Line &b) {
  Event e;
  e.name = name;
  e.line = b.nr;
  e.subject = !b.name.empty() || !a ? b.name : a->name;
  return e;
}

bool same_error(const ErrorReport &x, const ErrorReport &y) {
  // The time is not compared here; error_events does that itself.
  return x.code == y.code && x.detail == y.detail && x.extra == y.extra && x.text == y.text;
}

void error_fields(Event &e, const ErrorReport &r) {
  number(e, "error_code", r.code);
  number(e, "error_detail", r.detail);
  number(e, "error_extra", r.extra);
  text(e, "error_text", r.text);
}

bool count_rose(int was, int now) {
  // Unsigned subtraction survives the wrap: from -1 to 2 gives 3, a rise. From 5 to 0 gives
  // 0xFFFFFFFB, in the upper half, so none.
  const uint32_t d = static_cast<uint32_t>(now) - static_cast<uint32_t>(was);
  return d != 0 && d < 0x80000000u;
}

}  // namespace parts
}  // namespace events
}  // namespace cli
