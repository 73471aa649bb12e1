// Scenario files: JSON in, a plan of setter calls out.  Every value is
// checked (type, range, known action and field) before the plan exists, so
// a bad file writes nothing.  Errors name the step and the JSON pointer of
// the bad value.
#include "scenario/scenario.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "board/schema.h"
#include "base/format.h"
#include "board/check.h"

namespace cli {
inline namespace scenario {

namespace {

// v to the nearest whole number, halves away from zero, as llround does; v
// is a range-checked time or rate, far inside 64 bits.  Kept here so that
// the command needs no math library (the C library's has nothing else it
// uses).
int64_t rounded(double v) {
  const auto whole = static_cast<int64_t>(v);  // toward zero
  const double rest = v - static_cast<double>(whole);
  if (rest >= 0.5) return whole + 1;
  if (rest <= -0.5) return whole - 1;
  return whole;
}

}  // namespace

uint64_t Rate::at(int64_t elapsed_ms) const {
  if (from == to || ramp_ms <= 0) return to;
  if (elapsed_ms < 0) elapsed_ms = 0;
  int64_t x = elapsed_ms;
  if (bounce) {
    x = elapsed_ms % (2 * ramp_ms);
    if (x > ramp_ms) x = 2 * ramp_ms - x;
  } else if (x > ramp_ms) {
    x = ramp_ms;
  }
  const double f = static_cast<double>(x) / static_cast<double>(ramp_ms);
  const double v = static_cast<double>(from) + (static_cast<double>(to) - static_cast<double>(from)) * f;
  return static_cast<uint64_t>(rounded(v));
}

namespace {

using nlohmann::json;

// Rates are capped so that rate x interval stays far inside 64 bits.
constexpr uint64_t kMaxRate = 1000000000000ULL;  // bytes per second (8 Tbit/s)
constexpr double kMaxSeconds = 10000000.0;       // about four months
// The deepest a scenario goes is about eight levels (/steps/0/actions/0/
// tclass/0/from); the limit keeps every walk of the document shallow.
constexpr size_t kMaxDepth = 64;

using namespace check;

Rate rate(Checker &checker, const json &j, const std::string &path) {
  Rate r;
  if (j.is_number_integer() || !j.is_object()) {
    r.from = r.to = unsigned64(checker, j, path, kMaxRate);
    return r;
  }
  CheckedObject o(checker, j, path, "a ramp");
  r.from = unsigned64(checker, o.required("from"), o.path_of("from"), kMaxRate);
  r.to = unsigned64(checker, o.required("to"), o.path_of("to"), kMaxRate);
  const json &s = o.required("seconds");
  if (!s.is_number() || s.get<double>() <= 0 || s.get<double>() > kMaxSeconds)
    checker.fail(o.path_of("seconds"),
                 "give the ramp's length in seconds, above 0 and at most 10000000, not " + shown(s));
  r.ramp_ms = rounded(s.get<double>() * 1000);
  if (r.ramp_ms < 1) r.ramp_ms = 1;
  if (const json *b = o.optional("bounce")) r.bounce = boolean(checker, *b, o.path_of("bounce"));
  o.done();
  return r;
}

// ---- actions --------------------------------------------------------------------

struct StepCalls {
  std::vector<Call> &calls;
  template <typename F>
  void operator()(F f) {
    calls.push_back([f](Player &) { f(); });
  }
};

// The objects the keys of a table lead through ("ipv4" of "ipv4/status"),
// each checked for unknown fields once the action is read.
class Objects {
 public:
  explicit Objects(CheckedObject &top) : top_(top) {}
  // The object that holds the last part of key, which leaf is set to;
  // nullptr when an object on the way is not given.
  CheckedObject *holder(const char *key, std::string &leaf) {
    const std::vector<std::string> parts = key_parts(key);
    CheckedObject *at = &top_;
    std::string path;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      path += "/" + parts[i];
      auto it = objects_.find(path);
      if (it == objects_.end()) {
        const json *v = at->optional(parts[i].c_str());
        if (!v) return nullptr;
        it = objects_
                 .emplace(path, std::make_unique<CheckedObject>(at->checker(), *v, at->path_of(parts[i]),
                                                                "the " + parts[i] + " object"))
                 .first;
      }
      at = it->second.get();
    }
    leaf = parts.back();
    return at;
  }
  // The object key names ("": the action's own), nullptr when not given.
  CheckedObject *object(const char *key) {
    std::string leaf;
    return *key ? holder((std::string(key) + "/").c_str(), leaf) : &top_;
  }
  void done() const {
    for (const auto &o : objects_) o.second->done();
  }

 private:
  CheckedObject &top_;
  std::map<std::string, std::unique_ptr<CheckedObject>> objects_;
};

// The library call of field f of record n, from its key or its older one
// (not both); an empty call when neither is given.
template <typename Rec>
LibCall field_call(Objects &objects, const Field<Rec> &f, int n) {
  if (f.is(kMembersSpread)) {
    CheckedObject *o = objects.object(f.key);
    return o ? f.set(*o, nullptr, n) : LibCall();
  }
  std::string leaf, old_leaf;
  CheckedObject *at = objects.holder(f.key, leaf);
  const json *v = at ? at->optional(leaf.c_str()) : nullptr;
  CheckedObject *old = f.alias ? objects.holder(f.alias, old_leaf) : nullptr;
  if (old && old->optional(old_leaf.c_str())) {
    if (v)
      old->checker().fail(old->path_of(old_leaf),
                          std::string("give '") + f.key + "' or its older name '" + f.alias + "', not both");
    return f.set(*old, old_leaf.c_str(), n);
  }
  return v ? f.set(*at, leaf.c_str(), n) : LibCall();
}

// The calls of the fields of one stage: those set first (kSetFirst), the
// others (0), or those set last (kSetLast).
template <typename Rec>
void set_fields(Objects &objects, Table<Rec> t, int n, std::vector<LibCall> &calls, unsigned stage) {
  for (const Field<Rec> &f : t)
    if (f.set && (f.flags & (kSetFirst | kSetLast)) == stage)
      if (LibCall call = field_call(objects, f, n)) calls.push_back(std::move(call));
}

}  // namespace

template <typename Rec>
std::vector<LibCall> record_calls(CheckedObject &o, Table<Rec> t, int n,
                                  const std::function<void(std::vector<LibCall> &)> &before_last) {
  std::vector<LibCall> calls;
  Objects objects(o);
  for (unsigned stage : {unsigned(kSetFirst), 0u}) set_fields(objects, t, n, calls, stage);
  if (before_last) before_last(calls);
  set_fields(objects, t, n, calls, kSetLast);
  objects.done();
  o.done();
  return calls;
}
#define WANBOARD_RECORD_CALLS(Rec)                                                  \
  template std::vector<LibCall> record_calls<Rec>(CheckedObject &, Table<Rec>, int, \
                                                  const std::function<void(std::vector<LibCall> &)> &);
WANBOARD_RECORD_CALLS(Conn)
WANBOARD_RECORD_CALLS(Ipv6)
WANBOARD_RECORD_CALLS(Line)
WANBOARD_RECORD_CALLS(Board)
#undef WANBOARD_RECORD_CALLS

namespace {

// The calls of a record's action, in the order record_calls gives.
template <typename Rec>
void set_record(CheckedObject &o, Table<Rec> t, int n, StepCalls &out,
                const std::function<void(std::vector<LibCall> &)> &before_last = {}) {
  for (const LibCall &call : record_calls(o, t, n, before_last)) out(call);
}

// The number of the record an action is about, under key (or its older
// name alias), from 0 to max.
int record_number(CheckedObject &o, const char *key, const char *alias, int max) {
  const char *used = nullptr;
  const json *v = o.optional(key, alias, &used);
  if (!v) o.checker().fail(o.path(), std::string("missing field '") + key + "' of " + o.what());
  return static_cast<int>(integer(o.checker(), *v, o.path_of(used), 0, max));
}

void writer_action(CheckedObject &o, std::vector<Call> &calls) {
  const bool running = boolean(o.checker(), o.required("running"), o.path_of("running"));
  o.done();
  calls.push_back([running](Player &p) { player_writer(p, running); });
}

void reset_action(CheckedObject &o, std::vector<Call> &calls) {
  StepCalls out{calls};
  o.done();
  out([] {
    for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) wanboard_reset_connection(n);
    wanboard_reset_sync_groups();
    for (int n = 0; n < WANBOARD_SYNC_GROUPS; ++n) wanboard_init_tc_sg(n);
    wanboard_clear_routes(-1, -1);
    wanboard_clear_mc_from_wan(-1);
    wanboard_clear_mc_to_wan(-1);
    wanboard_clear_nqosbridges();
  });
}

void board_action(CheckedObject &o, std::vector<Call> &calls) {
  StepCalls out{calls};
  set_record(o, board_fields(), 0, out);
}

void line_action(CheckedObject &o, std::vector<Call> &calls) {
  StepCalls out{calls};
  const int line = record_number(o, "nr", "sg", WANBOARD_SYNC_GROUPS - 1);
  set_record(o, line_fields(), line, out);
}

void traffic_action(CheckedObject &o, std::vector<Call> &calls) {
  Checker &checker = o.checker();
  Traffic t;
  t.line = static_cast<int>(integer(checker, o.required("sg"), o.path_of("sg"), 0, WANBOARD_SYNC_GROUPS - 1));
  if (const json *v = o.optional("stop")) t.stop = boolean(checker, *v, o.path_of("stop"));
  if (const json *v = o.optional("interval_ms"))
    t.interval_ms = static_cast<uint32_t>(integer(checker, *v, o.path_of("interval_ms"), 10, 60000));
  const std::pair<const char *, int> streams[] = {{"upstream", kUpstream},
                                                  {"downstream", kDownstream},
                                                  {"mc_downstream", kMcDownstream},
                                                  {"guest_downstream", kGuestDownstream}};
  bool any = false;
  for (const auto &s : streams)
    if (const json *v = o.optional(s.first)) {
      t.rate[s.second] = rate(checker, *v, o.path_of(s.first));
      any = true;
    }
  const json *cls = o.optional("tclass"), *shares = o.optional("tclass_shares");
  if (cls && shares) checker.fail(o.path_of("tclass_shares"), "give either tclass or tclass_shares, not both");
  if (cls) {
    const std::string p = o.path_of("tclass");
    array(checker, *cls, p, 0, WANBOARD_TRAFFIC_CLASSES, "the traffic class rates");
    for (size_t i = 0; i < cls->size(); ++i)
      t.rate[kFirstClass + i] = rate(checker, (*cls)[i], p + "/" + std::to_string(i));
    any = true;
  }
  if (shares) {
    const std::string p = o.path_of("tclass_shares");
    array(checker, *shares, p, WANBOARD_TRAFFIC_CLASSES, WANBOARD_TRAFFIC_CLASSES, "the traffic class shares");
    uint32_t sum = 0;
    for (size_t i = 0; i < WANBOARD_TRAFFIC_CLASSES; ++i)
      sum += t.share[i] = static_cast<uint32_t>(integer(checker, (*shares)[i], p + "/" + std::to_string(i), 0, 1000));
    if (sum == 0) checker.fail(p, "at least one class needs a share above 0");
    t.shares = true;
    any = true;
  }
  // The correction makes the classes' sum the upstream rate, so by default
  // it runs only where the classes are given.
  t.fix_max = cls || shares;
  if (const json *v = o.optional("fix_max")) t.fix_max = boolean(checker, *v, o.path_of("fix_max"));
  if (t.stop && any) checker.fail(o.path_of("stop"), "a traffic action that stops the feed takes no rates");
  o.done();
  calls.push_back([t](Player &p) { player_traffic(p, t); });
}

void conn_action(CheckedObject &o, std::vector<Call> &calls) {
  StepCalls out{calls};
  const int n = record_number(o, "nr", nullptr, WANBOARD_CONNECTIONS - 1);
  // The status is set last (kSetLast), so that a reader that sees the
  // connection come up finds its addresses already in place.  The IPv4
  // modes, fields of the IPv6 side, were written in the conn action before.
  set_record(o, conn_fields(), n, out, [&](std::vector<LibCall> &more) {
    for (const Field<Ipv6> &f : ipv6_fields())
      if (f.is(kConnActionToo) && o.optional(f.key)) more.push_back(f.set(o, f.key, n));
  });
}

void ipv6_action(CheckedObject &o, std::vector<Call> &calls) {
  StepCalls out{calls};
  const int n = record_number(o, "nr", nullptr, WANBOARD_CONNECTIONS - 1);
  set_record(o, ipv6_fields(), n, out);
}

// The tables' actions: each sets its table or tables whole (schema_board.cpp).
void routes_action(CheckedObject &o, std::vector<Call> &calls) {
  StepCalls out{calls};
  o.required("routes");
  set_record(o, routes_fields(), 0, out);
}

void multicast_action(CheckedObject &o, std::vector<Call> &calls) {
  StepCalls out{calls};
  set_record(o, multicast_fields(), 0, out);
}

void mc_log_action(CheckedObject &o, std::vector<Call> &calls) {
  StepCalls out{calls};
  Checker &checker = o.checker();
  const json *t = o.optional("text"), *h = o.optional("hex");
  if ((t != nullptr) == (h != nullptr))
    checker.fail(o.path_of(t ? "hex" : "text"), "give the log entry as either text or hex");
  std::array<uint8_t, WANBOARD_MC_LOG_ENTRY_SIZE> e{};
  if (t) {
    const std::string s = text(checker, *t, o.path_of("text"), WANBOARD_MC_LOG_ENTRY_SIZE - 1);
    memcpy(e.data(), s.data(), std::min(s.size(), e.size() - 1));
  } else {
    const std::vector<uint8_t> b = hex_bytes(checker, *h, o.path_of("hex"), WANBOARD_MC_LOG_ENTRY_SIZE);
    std::copy(b.begin(), b.end(), e.begin());
  }
  o.done();
  out([e] { wanboard_add_mc_log_entry(e.data()); });
}

void nqos_action(CheckedObject &o, std::vector<Call> &calls) {
  StepCalls out{calls};
  const char *key = nullptr;
  if (!o.optional("nqos_bridges", "bridges", &key))
    o.checker().fail(o.path(), "missing field 'nqos_bridges' of " + o.what());
  set_record(o, nqos_fields(), 0, out);
}

using ActionParser = void (*)(CheckedObject &, std::vector<Call> &);
const struct {
  const char *name;
  ActionParser parse;
} kActions[] = {{"writer", writer_action}, {"reset", reset_action},     {"board", board_action},
                {"line", line_action},     {"traffic", traffic_action}, {"conn", conn_action},
                {"ipv6", ipv6_action},     {"routes", routes_action},   {"multicast", multicast_action},
                {"mc_log", mc_log_action}, {"nqos", nqos_action}};

void action(Checker &checker, const json &j, const std::string &path, std::vector<Call> &calls) {
  CheckedObject o(checker, j, path, "an action");
  const json &kind = o.required("action");
  std::string names;
  for (const auto &a : kActions) {
    if (kind.is_string() && kind.get_ref<const std::string &>() == a.name) {
      // Checked again under the action's own name, "action" being one of its fields.
      CheckedObject fields(checker, j, path, std::string("the ") + a.name + " action");
      fields.optional("action");
      a.parse(fields, calls);
      return;
    }
    names += std::string(names.empty() ? "" : ", ") + a.name;
  }
  checker.fail(o.path_of("action"), "unknown action " + shown(kind) + ": give " + names);
}

// The parser's message with the input it quotes cut as every excerpt of
// the file is: the token after "last read: '" (up to "'; expected" or the
// message's last quote) and after "parsing '" (a number too large).
std::string cut_quoted(const std::string &message) {
  std::string out = message;
  for (const char *lead : {"last read: '", "parsing '"}) {
    const size_t at = out.find(lead);
    if (at == std::string::npos) continue;
    const size_t from = at + strlen(lead);
    size_t to = out.find("'; expected", from);
    if (to == std::string::npos) to = out.rfind('\'');
    if (to == std::string::npos || to < from) continue;
    out = out.substr(0, from) + cut_excerpt(out.substr(from, to - from)) + out.substr(to);
  }
  return out;
}

// Follows the parser through the document, so that a syntax error can be
// placed at the step and JSON path it interrupts.
struct PathTracker : nlohmann::json_sax<json> {
  struct Level {
    bool array;
    size_t index;
    std::string key;
  };
  std::vector<Level> levels;
  size_t position = 0;
  std::string message;
  bool too_deep = false;

  // A deeper value ends the parse here, before it is built.
  bool open(bool array) {
    if (levels.size() >= kMaxDepth) return too_deep = true, false;
    return levels.push_back({array, 0, ""}), true;
  }

  void value() {
    if (!levels.empty() && levels.back().array) ++levels.back().index;
  }
  bool null() override { return value(), true; }
  bool boolean(bool) override { return value(), true; }
  bool number_integer(number_integer_t) override { return value(), true; }
  bool number_unsigned(number_unsigned_t) override { return value(), true; }
  bool number_float(number_float_t, const string_t &) override { return value(), true; }
  bool string(string_t &) override { return value(), true; }
  bool binary(binary_t &) override { return value(), true; }
  bool start_object(std::size_t) override { return open(false); }
  // Kept as a message shows it: a huge key costs no more than its excerpt.
  bool key(string_t &k) override { return levels.back().key = cut_excerpt(k), true; }
  bool end_object() override { return levels.pop_back(), value(), true; }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return levels.pop_back(), value(), true; }
  bool parse_error(std::size_t pos, const std::string &, const nlohmann::json::exception &ex) override {
    position = pos;
    message = cut_quoted(ex.what());
    return false;
  }
  std::string path() const {
    std::string p;
    for (const Level &l : levels) p += "/" + (l.array ? std::to_string(l.index) : pointer_part(l.key));
    return p;
  }
  int step() const {
    if (!levels.empty() && levels[0].array) return static_cast<int>(levels[0].index);
    if (levels.size() >= 2 && !levels[0].array && levels[0].key == "steps" && levels[1].array)
      return static_cast<int>(levels[1].index);
    return -1;
  }
};

// A scenario document cut off inside its list of steps, as a recording
// that was killed leaves it: the text up to the end of its last complete
// step, with the list and the document closed.  Empty when text is not
// such a document.
std::string closed_after_last_step(const std::string &text, const PathTracker &t) {
  if (t.too_deep || t.position < text.size()) return "";  // not cut off: an error inside
  if (t.levels.size() < 2 || t.levels[0].array || t.levels[0].key != "steps" || !t.levels[1].array) return "";
  // The text before the cut is valid JSON so far: the last container opened
  // at depth 2 is the list of steps, and a close back to depth 2 after it
  // ends a step.
  size_t depth = 0, list_start = 0, last_end = 0;
  bool in_string = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth == 2) list_start = i + 1, last_end = 0;
    } else if (c == '}' || c == ']') {
      if (depth-- == 3) last_end = i + 1;
    }
  }
  return text.substr(0, last_end ? last_end : list_start) + "\n]}\n";
}

// The line and column (from 1) of the character at offset pos of text.
std::string line_column(const std::string &text, size_t pos) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n') ++line, column = 1;
    else ++column;
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Reports the syntax fault t stopped at, at the step and JSON path where it
// is found.
[[noreturn]] void syntax_failure(Checker &checker, const std::string &text, const PathTracker &t) {
  checker.step = t.step();
  if (t.too_deep)
    checker.fail(t.path(),
                 "values nested more than " + std::to_string(kMaxDepth) + " levels deep: a scenario needs far fewer");
  // The parser's message after its own position ("... column 7: syntax error ...").
  std::string why = t.message;
  const size_t column_at = why.find("column ");
  const size_t colon = why.find(": ", column_at == std::string::npos ? 0 : column_at);
  if (colon != std::string::npos) why = why.substr(colon + 2);
  else if (why.compare(0, 16, "[json.exception.") == 0 && why.find("] ") != std::string::npos)
    why = why.substr(why.find("] ") + 2);  // "[json.exception.out_of_range.406] number overflow ..."
  checker.fail(t.path(),
               "not valid JSON at " + line_column(text, t.position > 0 ? t.position - 1 : 0) + ": " + printable(why));
}

// Checks the text's syntax and depth; a fault is reported at the step and
// JSON path where it is found.  A document cut off inside its list of steps
// is taken up to its last complete step, with a warning: cut is then that
// text.
void check_syntax(Checker &checker, const std::string &text, std::string &cut) {
  PathTracker t;
  if (json::sax_parse(text, &t)) return;
  const std::string closed = closed_after_last_step(text, t);
  PathTracker again;
  if (!closed.empty() && json::sax_parse(closed, &again)) {
    const size_t complete = t.levels[1].index;
    checker.warn("/steps", "the file ends inside its list of steps (a recording that was cut off?): " +
                               (complete == 0 ? std::string("it has no complete step")
                                              : "playing the " + std::to_string(complete) +
                                                    (complete == 1 ? " complete step" : " complete steps")));
    cut = closed;
    return;
  }
  syntax_failure(checker, text, t);
}

// The longest string literal (between its quotes, escapes as written) and
// number a scenario may hold.  The longest value a field takes is a DHCP
// option's 512 bytes, 1024 hex digits; a 127-character text with every
// character escaped (\u001b) is 762.  The parser holds a token several
// times over (its lexer's buffer, the value, its messages), so a longer one
// is refused before the parser reads it.
constexpr size_t kMaxStringToken = 4096;
constexpr size_t kMaxNumberToken = 64;

bool number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The offset of the first string literal or number of text longer than
// its bound (npos: none), in one pass that follows string literals and
// their escapes.
size_t long_token(const std::string &text) {
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const char c = text[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < n && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      if (std::min(j, n) - (i + 1) > kMaxStringToken) return i;
      i = j + 1;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t j = i;
      while (j < n && number_char(text[j])) ++j;
      if (j - i > kMaxNumberToken) return i;
      i = j;
    } else {
      ++i;
    }
  }
  return std::string::npos;
}

// Refuses the over-long token at offset at of text, at the step and JSON
// path where it stands (the text before it is followed by the parser, which
// reports a syntax fault there first).
[[noreturn]] void refuse_long_token(Checker &checker, const std::string &text, size_t at) {
  PathTracker t;
  const char *begin = text.data();
  if (!json::sax_parse(begin, begin + at, &t) && (t.too_deep || t.position < at)) syntax_failure(checker, text, t);
  checker.step = t.step();
  const bool string = text[at] == '"';
  // After "{" or "," in an object the token stands where a key belongs.
  size_t before = at;
  while (before > 0 &&
         (text[before - 1] == ' ' || text[before - 1] == '\t' || text[before - 1] == '\n' || text[before - 1] == '\r'))
    --before;
  const bool key =
      !t.levels.empty() && !t.levels.back().array && before > 0 && (text[before - 1] == '{' || text[before - 1] == ',');
  const std::string excerpt = cut_excerpt(text.substr(string ? at + 1 : at, kExcerpt + 1));
  std::string path;
  if (key) {
    t.levels.back().key = string ? excerpt : "";
    path = t.path();
    if (!string) path.erase(path.rfind('/'));
  } else {
    path = t.path();
  }
  const std::string what = string ? (key ? "a key" : "a text") : "a number";
  const size_t bound = string ? kMaxStringToken : kMaxNumberToken;
  checker.fail(path, what + " longer than " + std::to_string(bound) + " characters at " + line_column(text, at) + " (" +
                         (string ? "\"" + printable(excerpt) + "\"" : printable(excerpt)) +
                         "): no value of a scenario is that long");
}

}  // namespace

Plan parse_scenario(const std::string &text, const std::string &name, std::vector<std::string> &warnings) {
  Checker checker{name, warnings};
  const size_t long_at = long_token(text);
  if (long_at != std::string::npos) refuse_long_token(checker, text, long_at);
  std::string cut;
  check_syntax(checker, text, cut);
  const json doc = json::parse(cut.empty() ? text : cut, nullptr, false);
  if (doc.is_discarded()) checker.fail("", "not valid JSON");  // found by check_syntax already

  const json *steps = &doc;
  std::string base;
  const json *duration = nullptr;
  if (doc.is_object()) {
    CheckedObject top(checker, doc, "", "the scenario");
    if (const json *v = top.optional("wanboard_scenario"))
      integer(checker, *v, "/wanboard_scenario", 1, 1);  // the only format so far
    if (const json *v = top.optional("description"))
      if (!v->is_string()) checker.fail("/description", "give a text, not " + shown(*v));
    duration = top.optional("duration");
    steps = &top.required("steps");
    base = "/steps";
    top.done();
  } else if (!doc.is_array()) {
    checker.fail("", "give a scenario as an object {\"steps\": [...]} or a list of steps, not " + shown(doc));
  }
  if (!steps->is_array()) checker.fail(base, "give the steps as a list [...], not " + shown(*steps));

  Plan plan;
  int64_t last = 0;
  for (size_t i = 0; i < steps->size(); ++i) {
    checker.step = static_cast<int>(i);
    const std::string p = base + "/" + std::to_string(i);
    CheckedObject s(checker, (*steps)[i], p, "a step");
    const json &t = s.required("time");
    if (!t.is_number())
      checker.fail(s.path_of("time"), "give the step's time in seconds from the start, not " + shown(t));
    const double secs = t.get<double>();
    if (!(secs >= 0 && secs <= kMaxSeconds))
      checker.fail(s.path_of("time"), shown(t) + " is out of range: give 0 to 10000000 seconds");
    Step step;
    step.time_ms = rounded(secs * 1000);
    if (step.time_ms < last)
      checker.fail(s.path_of("time"), "the steps go back in time: this one is before the step before it");
    last = step.time_ms;
    if (const json *note = s.optional("note"))
      if (!note->is_string()) checker.fail(s.path_of("note"), "give a text, not " + shown(*note));
    const json &actions = s.required("actions");
    if (!actions.is_array())
      checker.fail(s.path_of("actions"), "give the actions as a list [...], not " + shown(actions));
    s.done();
    for (size_t a = 0; a < actions.size(); ++a)
      action(checker, actions[a], s.path_of("actions") + "/" + std::to_string(a), step.calls);
    plan.steps.push_back(std::move(step));
  }
  checker.step = -1;
  plan.end_ms = last;
  if (duration) {
    if (!duration->is_number() || !(duration->get<double>() >= 0 && duration->get<double>() <= kMaxSeconds))
      checker.fail("/duration", "give the scenario's length in seconds, 0 to 10000000, not " + shown(*duration));
    plan.end_ms = rounded(duration->get<double>() * 1000);
    if (plan.end_ms < last)
      checker.fail("/duration", "the scenario ends before its last step (at " +
                                    shown(json(static_cast<double>(last) / 1000.0)) + " s)");
  }
  return plan;
}

}  // namespace scenario
}  // namespace cli
