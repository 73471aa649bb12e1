// The board's fields, one descriptor each, in one table per record kind: a
// connection, its IPv6 side, a line (sync group), the globals and the
// tables.  A descriptor names the field (its key in the JSON document and
// in a scenario, which are the same), says how the library's getters fill
// the Board struct (board.cpp), how the field is written as JSON (json.cpp)
// and as a scenario value (record.cpp), how a scenario value is checked and
// becomes the library call (scenario.cpp), how show prints it (views.cpp)
// and whether a change of it can be an event (events.cpp).  Each of those
// walks the tables, so a field added here appears in all of them.
#ifndef WANBOARD_TOOLS_BOARD_SCHEMA_H
#define WANBOARD_TOOLS_BOARD_SCHEMA_H

#include <stddef.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "board/board.h"

namespace cli {
inline namespace board {

class CheckedObject;
using Value = nlohmann::ordered_json;
// A library call a scenario makes, its values checked beforehand.
using LibCall = std::function<void()>;
// show's label/value lines.
using ShowLines = std::vector<std::pair<std::string, std::string>>;

// What a field holds; the schema test derives its values from it.
enum class Kind {
  kInt,           // a 32-bit number
  kUint,          // a number from 0 to size (0: to the 32-bit maximum)
  kBool,          // true or false (the document may write 0 or 1)
  kText,          // a text of at most size characters
  kTexts,         // a list of two such texts
  kIpv4,          // an IPv4 address, or size of them (a list)
  kIpv6,          // an IPv6 address
  kMac,           // a MAC address
  kHex,           // a block of size bytes, written as hex
  kInts,          // a list of size numbers
  kBandwidths,    // [upstream, downstream] in bit/s
  kFlagged,       // {"flag", "values": [upstream, downstream]}
  kStatus,        // a status machine: the status and its times and count
  kMode,          // a line mode: its name or number
  kError,         // an error report {code, detail, extra, text}
  kOptions,       // a DHCP option store
  kAddressSet,    // the IPv4 address set (one setter for all of it)
  kAddressBlock,  // the IPv6 address with its prefix length and lifetimes
  kPrefix,        // the delegated IPv6 prefix
  kServers,       // a list of IPv6 DNS servers or NTP names
  kObject,        // an object of a few named numbers (and a text)
  kRoles,         // the roles a connection plays
  kPresence,      // in_use: false clears the record
  kDerived,       // computed by the library from other fields
  kHistory,       // rate histories (fed by the traffic action)
  kRoutes,        // the route table: [{key, values: [4 words], state}]
  kMemberships,   // a multicast table: [{key, group, value}]
  kBridges,       // the NQoS bridges: [{name1, name2, values: [4]}]
  kTable,         // a table no action sets whole (the multicast log)
};

enum FieldFlag : unsigned {
  kEventSubject = 1u,    // an event subject: a change of it can make an event
  kDetailsOnly = 2u,     // read in the details scope only (ReadScope::details)
  kSetLast = 4u,         // set after the record's other fields: a reader that
                         // sees a status come up finds the rest in place
  kSetFirst = 8u,        // set before the other fields (a reset)
  kMembersSpread = 16u,  // the value is an object whose members sit in the
                         // object named by key ("": the record's own object)
  kConnActionToo = 32u,  // an IPv6 side field the conn action took before
  kInUseOnly = 64u,      // read only for a record in use: one not in use has none
};

// The value of a field whose JSON Json writes: what it writes, read back.
template <typename Rec, void (*Json)(JsonWriter &, const Rec &)>
Value written_value(const Rec &r) {
  JsonWriter w;
  Json(w, r);
  return Value::parse(w.str());
}

template <typename Rec>
struct Field {
  const char *key;    // "a/b": member b of the object a of the record
  const char *alias;  // the scenario's other key (the same form), or nullptr
  Kind kind;
  int size;           // see Kind
  const char *unit;   // of its numbers: "bit/s", "bytes/s", "s", or ""
  const char *label;  // show's label; nullptr: on the line of the field before
  unsigned flags;
  // Fills the field of the record numbered n from the library's getters
  // (details: the details scope, for a field that has parts of both).
  void (*read)(Rec &r, int n, bool details);
  // Its value in the JSON document (kMembersSpread: the members it adds).
  Value (*value)(const Rec &r);
  // What record writes for it; nullptr: its value; a discarded value
  // (leave_out()): nothing, as for a report that was never made.
  Value (*scenario)(const Rec &r);
  // The scenario's setter: checks the value under key in `at` (nullptr
  // key for kMembersSpread: its members in `at`) and makes the library call for
  // record n; an empty call when there is nothing to set.  nullptr: the
  // field has no setter of its own (kDerived, kHistory).
  LibCall (*set)(CheckedObject &at, const char *key, int n);
  // show's lines for it under label; nullptr: one line from its value.
  void (*show)(ShowLines &out, const Rec &r, const char *label);
  // Whether a and b agree on what events compare of it; nullptr: equal
  // values.  Only for kEventSubject fields.
  bool (*same)(const Rec &a, const Rec &b);
  // The metrics family of a numeric field and its help text: a gauge with
  // one sample per record (the globals: one; a connection's and its IPv6
  // side's: labelled with its number, those of a line with the line's),
  // from its value; nullptr: not a metric of its own.
  const char *metric = nullptr;
  const char *help = nullptr;
  // Writes its value into the JSON document (not for kMembersSpread);
  // nullptr: the document writes value's result.  For the fields whose
  // value is big (many objects), so that the document is written without
  // making them; written<Json>() sets it, with value what it writes.
  void (*json)(JsonWriter &w, const Rec &r) = nullptr;

  bool is(unsigned f) const { return (flags & f) != 0; }

  // A field is written as of(key, kind) and the parts it has, by name:
  // Field<Conn>::of("mtu", Kind::kUint).labelled("MTU").reading(...)...
  static Field of(const char *field_key, Kind field_kind) {
    Field f{};
    f.key = field_key;
    f.kind = field_kind;
    f.unit = "";
    return f;
  }
  Field aliased(const char *a) const { return with(&Field::alias, a); }
  Field sized(int n) const { return with(&Field::size, n); }
  Field in_unit(const char *u) const { return with(&Field::unit, u); }
  Field labelled(const char *l) const { return with(&Field::label, l); }
  Field flagged(unsigned f) const { return with(&Field::flags, f); }
  Field reading(decltype(read) r) const { return with(&Field::read, r); }
  Field valued(decltype(value) v) const { return with(&Field::value, v); }
  Field recording(decltype(scenario) s) const { return with(&Field::scenario, s); }
  Field setting(decltype(set) s) const { return with(&Field::set, s); }
  Field showing(decltype(show) s) const { return with(&Field::show, s); }
  Field comparing(decltype(same) s) const { return with(&Field::same, s); }
  Field as_metric(const char *name, const char *text) const {
    return with(&Field::metric, name).with(&Field::help, text);
  }
  // Its JSON written by Json, and its value what Json writes, read back.
  template <void (*Json)(JsonWriter &, const Rec &)>
  Field written() const {
    return with(&Field::json, Json).with(&Field::value, &written_value<Rec, Json>);
  }

 private:
  template <typename T, typename V>
  Field with(T Field::*member, V v) const {
    Field f = *this;
    f.*member = v;
    return f;
  }
};

// The scenario value of a field that record leaves out.
inline Value leave_out() { return Value(Value::value_t::discarded); }

template <typename Rec>
struct Table {
  const Field<Rec> *first, *last;
  const Field<Rec> *begin() const { return first; }
  const Field<Rec> *end() const { return last; }
};

Table<Conn> conn_fields();
Table<Ipv6> ipv6_fields();
Table<Line> line_fields();
Table<Board> board_fields();  // the globals
Table<Board> table_fields();  // routes, multicast, NQoS bridges, the log
// The tables each action sets: routes, multicast, nqos.
Table<Board> routes_fields();
Table<Board> multicast_fields();
Table<Board> nqos_fields();

// The parts of a key: "ipv4/gateway" -> {"ipv4", "gateway"}.
std::vector<std::string> key_parts(const char *key);
// v put under key into the object doc (spread: its members into the object
// key names), making the objects on the way.
template <typename J>
void put_at(J &doc, const char *key, const Value &v, bool spread);

// The record as a JSON object from its table, and record's scenario
// values for it (without the action's name and number).
template <typename Rec>
Value fields_value(Table<Rec> t, const Rec &r);
template <typename Rec>
Value fields_scenario(Table<Rec> t, const Rec &r);
// show's lines of the record.
template <typename Rec>
ShowLines fields_show(Table<Rec> t, const Rec &r);
// Whether a and b agree on every event subject of the table.
template <typename Rec>
bool same_for_events(Table<Rec> t, const Rec &a, const Rec &b);

}  // namespace board
}  // namespace cli

#endif
