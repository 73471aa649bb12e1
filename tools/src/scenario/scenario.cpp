// Scenario files: JSON in, a plan out (the checked text and its steps),
// and each step's setter calls from the plan as it is played.  Every value
// is checked (type, range, known action and field) before the plan exists,
// so a bad file writes nothing.  Errors name the step and the JSON pointer
// of the bad value.
#include "scenario/scenario.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "board/schema.h"
#include "base/format.h"
#include "board/check.h"
#include "base/failure.h"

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

// The calls of a step: an action adds the library calls it makes, each
// played as a call of the step.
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

// ---- reading the document piece by piece -----------------------------------------

// The text the parser reads, telling how far it has read: when the parser
// reports the start or end of a list or object, its bracket is the last
// character it read.
class Reading {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char *;
  using reference = const char &;
  Reading(const char *p, const char **read) : p_(p), read_(read) {}
  reference operator*() const { return *p_; }
  Reading &operator++() {
    *read_ = ++p_;
    return *this;
  }
  Reading operator++(int) {
    Reading before = *this;
    ++*this;
    return before;
  }
  bool operator==(const Reading &o) const { return p_ == o.p_; }
  bool operator!=(const Reading &o) const { return p_ != o.p_; }

 private:
  const char *p_;
  const char **read_;
};

// The part of the JSON text [b, e) (one valid value) that shown() looks
// at: its first kExcerpt + 1 values in the order shown() takes them (an
// object's members by key), each of which adds a character at least.
// shown() of the part is shown() of the whole value.
class ShownPart {
 public:
  static json of(const char *b, const char *e) {
    ShownPart p(e);
    return p.value(p.space(b));
  }

 private:
  explicit ShownPart(const char *e) : e_(e) {}

  const char *space(const char *p) const {
    while (p < e_ && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    return p;
  }
  // The end of the value at p.
  const char *skip(const char *p) const {
    if (p < e_ && *p == '"') {
      for (++p; p < e_ && *p != '"'; ++p)
        if (*p == '\\') ++p;
      return p < e_ ? p + 1 : e_;
    }
    if (p < e_ && (*p == '[' || *p == '{')) {
      size_t depth = 0;
      bool in_string = false;
      for (; p < e_; ++p) {
        const char c = *p;
        if (in_string) {
          if (c == '\\') ++p;
          else if (c == '"') in_string = false;
        } else if (c == '"') {
          in_string = true;
        } else if (c == '[' || c == '{') {
          ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
          return p + 1;
        }
      }
      return e_;
    }
    while (p < e_ && *p != ',' && *p != ']' && *p != '}' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
    return p;
  }
  // Past the "," after a member or element (or at the closing bracket).
  const char *next(const char *p) const {
    p = space(p);
    return p < e_ && *p == ',' ? space(p + 1) : p;
  }

  json value(const char *p) {
    --left_;
    if (*p == '[') {
      json a = json::array();
      for (p = space(p + 1); p < e_ && *p != ']' && left_ > 0; p = next(skip(p))) a.push_back(value(p));
      return a;
    }
    if (*p == '{') {
      // The members with the smallest keys, as many as may be shown (a
      // key given twice keeps its last value).
      std::map<std::string, const char *> first;
      for (p = space(p + 1); p < e_ && *p != '}';) {
        const char *end = skip(p);
        std::string k = json::parse(p, end).get<std::string>();
        p = space(space(end) + 1);  // past the ':'
        auto it = first.find(k);
        if (it != first.end()) {
          it->second = p;
        } else if (first.size() < left_ || (!first.empty() && k < first.rbegin()->first)) {
          first.emplace(std::move(k), p);
          if (first.size() > left_) first.erase(std::prev(first.end()));
        }
        p = next(skip(p));
      }
      json o = json::object();
      for (const auto &m : first) {
        if (left_ == 0) break;
        o[m.first] = value(m.second);
      }
      return o;
    }
    return json::parse(p, skip(p));
  }

  const char *e_;
  size_t left_ = kExcerpt + 1;
};

// One JSON value built from the parser's events, as the whole-document
// parser builds it (a key given twice keeps its last value).  Its values
// are counted into *count; past kMaxUnitValues no more of what it holds is
// stored (over()), the events are only followed to the value's end, and
// the outermost list or object inside it is named (where(), entries()).
class Builder {
 public:
  void start(size_t *count) {
    count_ = count;
    root_ = json();
    stack_.clear();
    depth_ = 0;
    over_ = counting_ = false;
  }
  void value(json &&v) { put(std::move(v), depth_); }
  void open(json &&v) {
    put(std::move(v), depth_);
    ++depth_;
    if (!over_) stack_.push_back(last_);
  }
  void key(const std::string &k) {
    if (!over_) key_ = k;
  }
  void close() {
    if (stack_.size() == depth_) {
      stack_.pop_back();
      if (over_ && depth_ == over_level_) counting_ = false;
    }
    --depth_;
  }
  // The value is complete (after a scalar, or the close of its list or object).
  bool complete() const { return depth_ == 0; }
  bool over() const { return over_; }
  // The JSON pointer (from the value) of the list or object that went over
  // the bound, and the entries it has.
  const std::string &where() const { return where_; }
  size_t entries() const { return entries_; }
  bool in_list() const { return in_list_; }
  json take() { return std::move(root_); }

 private:
  // v at depth level (the lists and objects open around it).  The value
  // itself is kept, what it holds up to the bound.
  void put(json &&v, size_t level) {
    if (over_) {
      if (counting_ && level == over_level_) ++entries_;
      return;
    }
    if (++*count_ > kMaxUnitValues && !stack_.empty()) return go_over(level);
    if (stack_.empty()) {
      root_ = std::move(v);
      last_ = &root_;
    } else if (stack_.back()->is_array()) {
      stack_.back()->push_back(std::move(v));
      last_ = &stack_.back()->back();
    } else {
      last_ = &((*stack_.back())[key_] = std::move(v));
    }
  }
  // The list or object named is the outermost one inside the value (the
  // value itself when nothing is open inside it): a list of small lists
  // goes over the bound inside one of them, but it is the outer list that
  // holds too much.
  void go_over(size_t level) {
    const size_t named = stack_.size() > 1 ? 1 : 0;
    const bool innermost = named + 1 == stack_.size();
    over_ = counting_ = true;
    over_level_ = innermost ? level : named + 1;
    in_list_ = stack_[named]->is_array();
    entries_ = stack_[named]->size() + (innermost ? 1 : 0);
    where_.clear();
    for (size_t i = 1; i <= named; ++i) {
      const json &parent = *stack_[i - 1];
      if (parent.is_array()) {
        where_ += "/" + std::to_string(stack_[i] - &parent.front());
      } else {
        for (auto it = parent.begin(); it != parent.end(); ++it)
          if (&it.value() == stack_[i]) where_ += "/" + pointer_part(it.key());
      }
    }
  }

  json root_;
  json *last_ = nullptr;       // the value put last
  std::vector<json *> stack_;  // the open lists and objects stored
  std::string key_;
  size_t depth_ = 0;  // the open lists and objects
  size_t *count_ = nullptr;
  bool over_ = false, counting_ = false, in_list_ = false;
  size_t over_level_ = 0, entries_ = 0;
  std::string where_;
};

// A SAX handler that hands the values of its document over one at a time:
// the parts it routes itself (containers it walks through) are left to
// route(), every other value is built and given to deliver() when complete.
// A value of more than kMaxUnitValues is too_many() when it is an object;
// any other is delivered as the part of it that shown() looks at (an
// action or a step that is a list is refused with its start).
class Sorter : public nlohmann::json_sax<json> {
 public:
  explicit Sorter(const char *const &read) : read_(read) {}

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool b) override { return scalar(json(b)); }
  bool number_integer(number_integer_t n) override { return scalar(json(n)); }
  bool number_unsigned(number_unsigned_t n) override { return scalar(json(n)); }
  bool number_float(number_float_t n, const string_t &) override { return scalar(json(n)); }
  bool string(string_t &s) override { return scalar(json(s)); }
  bool binary(binary_t &b) override { return scalar(json(b)); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool key(string_t &k) override {
    if (building_) b_.key(k);
    else key_ = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string &, const nlohmann::json::exception &) override { return false; }

 protected:
  // A value at a place the handler walks: true when it walks into it (a
  // list or object it routes); false has it built, with its values counted
  // into the counter that count() gives, and delivered.
  virtual bool route(const json &v, bool open) = 0;
  virtual size_t *count() = 0;
  virtual void deliver(json &&v) = 0;
  // The end of a list or object the handler walked into.
  virtual void leave() = 0;
  // An object of more than kMaxUnitValues values.
  [[noreturn]] virtual void too_many() = 0;

  // What went over the bound, for too_many().
  const Builder &built() const { return b_; }

  const char *const &read_;  // how far the parser has read
  std::string key_;          // the last key of an object the handler walks

 private:
  bool scalar(json &&v) {
    if (!building_) {
      if (route(v, false)) return true;
      b_.start(count());
    }
    b_.value(std::move(v));
    if (b_.complete()) finish();
    return true;
  }
  bool open(json &&v) {
    if (!building_) {
      if (route(v, true)) return true;
      b_.start(count());
      building_ = true;
      begin_ = read_ - 1;  // the "[" or "{" just read
    }
    b_.open(std::move(v));
    return true;
  }
  bool close() {
    if (!building_) return leave(), true;
    b_.close();
    if (b_.complete()) finish();
    return true;
  }
  void finish() {
    building_ = false;
    if (!b_.over()) return deliver(b_.take());
    if (*begin_ == '{') too_many();
    deliver(ShownPart::of(begin_, read_));
  }

  Builder b_;
  bool building_ = false;
  const char *begin_ = nullptr;  // where the list or object being built starts
};

// Reads a whole scenario into a plan, step by step: each action is built
// and checked as soon as it is read, a step's own fields when the step
// ends, the scenario's own fields when the document ends.  The faults are
// reported in the order the checks of the whole document take: the
// scenario's fields, then each step's fields before its actions.
class ScenarioReader : public Sorter {
 public:
  ScenarioReader(Checker &checker, Plan &plan, const char *const &read)
      : Sorter(read), checker_(checker), plan_(plan), warnings_at_start_(checker.warnings.size()) {}

  // After the whole document: the scenario's own fields, then the steps'
  // first fault, then the duration.
  void finish() {
    checker_.step = -1;
    const json *duration = nullptr;
    if (top_.is_object()) {
      CheckedObject top(checker_, top_, "", "the scenario");
      if (const json *v = top.optional("wanboard_scenario"))
        integer(checker_, *v, "/wanboard_scenario", 1, 1);  // the only format so far
      if (const json *v = top.optional("description"))
        if (!v->is_string()) checker_.fail("/description", "give a text, not " + shown(*v));
      duration = top.optional("duration");
      const json &steps = top.required("steps");
      top.done();
      if (!steps.is_array()) checker_.fail("/steps", "give the steps as a list [...], not " + shown(steps));
    } else if (!list_) {
      checker_.fail("", "give a scenario as an object {\"steps\": [...]} or a list of steps, not " + shown(top_));
    }
    if (steps_fault_) std::rethrow_exception(steps_fault_);
    plan_.end_ms = last_;
    if (duration) {
      if (!duration->is_number() || !(duration->get<double>() >= 0 && duration->get<double>() <= kMaxSeconds))
        checker_.fail("/duration", "give the scenario's length in seconds, 0 to 10000000, not " + shown(*duration));
      plan_.end_ms = rounded(duration->get<double>() * 1000);
      if (plan_.end_ms < last_)
        checker_.fail("/duration", "the scenario ends before its last step (at " +
                                       shown(json(static_cast<double>(last_) / 1000.0)) + " s)");
    }
  }

 private:
  enum Place { kTop, kSteps, kStep, kActions };
  enum Part { kTopField, kWholeStep, kStepField, kAction };

  bool route(const json &v, bool open) override {
    if (places_.empty()) {  // the document
      if (open && v.is_object()) return places_.push_back(kTop), top_ = json::object(), true;
      if (open && v.is_array()) return list_ = true, start_steps(), places_.push_back(kSteps), true;
      top_ = v;
      return true;
    }
    switch (places_.back()) {
      case kTop:
        if (key_ == "steps" && open && v.is_array()) {
          top_["steps"] = json::array();
          start_steps();
          return places_.push_back(kSteps), true;
        }
        part_ = kTopField, part_key_ = key_;
        return false;
      case kSteps:
        start_step();
        if (open && v.is_object()) return places_.push_back(kStep), step_ = json::object(), true;
        part_ = kWholeStep;
        return false;
      case kStep:
        if (key_ == "actions" && open && v.is_array()) {
          step_["actions"] = json::array();
          start_actions();
          return places_.push_back(kActions), true;
        }
        part_ = kStepField, part_key_ = key_;
        return false;
      case kActions: part_ = kAction; return false;
    }
    return false;
  }

  size_t *count() override {
    if (part_ == kTopField) return &top_values_;
    if (part_ == kAction) return action_values_ = 0, &action_values_;
    return &step_values_;
  }

  void deliver(json &&v) override {
    switch (part_) {
      case kTopField: top_[part_key_] = std::move(v); break;
      case kWholeStep:
        step_ = std::move(v);
        end_step();
        break;
      case kStepField: step_[part_key_] = std::move(v); break;
      case kAction:
        check_action(v);
        ++action_;
        break;
    }
  }

  void leave() override {
    const Place p = places_.back();
    places_.pop_back();
    if (p == kActions) actions_size_ = static_cast<uint32_t>(read_ - plan_.text.data()) - actions_begin_;
    if (p == kStep) end_step();
  }

  [[noreturn]] void too_many() override {
    const Builder &b = built();
    const std::string n = std::to_string(kMaxUnitValues);
    const size_t m = b.entries();
    const std::string here = " (" + std::to_string(m) +
                             (b.in_list() ? (m == 1 ? " entry in this list)" : " entries in this list)")
                                          : (m == 1 ? " member in this object)" : " members in this object)"));
    if (part_ == kTopField)
      checker_.fail("/" + pointer_part(part_key_) + b.where(),
                    "more than " + n + " values in the scenario's own fields" + here + ": a scenario needs far fewer");
    checker_.step = static_cast<int>(step_no_);
    if (part_ == kAction)
      checker_.fail(step_path() + "/actions/" + std::to_string(action_) + b.where(),
                    "more than " + n + " values in one action" + here + ": no action needs that many");
    checker_.fail(step_path() + "/" + pointer_part(part_key_) + b.where(),
                  "more than " + n + " values in the step beside its actions" + here + ": a step needs far fewer");
  }

  std::string step_path() const { return base_ + "/" + std::to_string(step_no_); }

  // A list of steps (a key given twice keeps its last value).
  void start_steps() {
    base_ = list_ ? "" : "/steps";
    plan_.steps.clear();
    steps_fault_ = nullptr;
    last_ = 0;
    step_no_ = static_cast<size_t>(-1);
    checker_.warnings.resize(warnings_at_start_);
  }
  void start_step() {
    ++step_no_;
    step_ = json();
    step_values_ = 0;
    action_ = 0;
    action_fault_ = nullptr;
    actions_begin_ = actions_size_ = 0;
    warnings_at_step_ = checker_.warnings.size();
  }
  // A list of actions of the step (given twice, the last counts).
  void start_actions() {
    action_ = 0;
    action_fault_ = nullptr;
    checker_.warnings.resize(warnings_at_step_);
    actions_begin_ = static_cast<uint32_t>(read_ - plan_.text.data()) - 1;
    actions_size_ = 0;
  }

  // Each action is checked as it is read; its fault waits for the checks
  // of its step's own fields, and the steps' first fault for the end of
  // the document (the scenario's fields are checked first).  After a fault
  // nothing more is checked, but the rest is still read.
  void check_action(const json &a) {
    if (steps_fault_ || action_fault_) return;
    checker_.step = static_cast<int>(step_no_);
    try {
      std::vector<Call> calls;
      action(checker_, a, step_path() + "/actions/" + std::to_string(action_), calls);
    } catch (const Failure &) {
      action_fault_ = std::current_exception();
    }
  }

  void end_step() {
    if (steps_fault_) return;
    checker_.step = static_cast<int>(step_no_);
    try {
      CheckedObject s(checker_, step_, step_path(), "a step");
      const json &t = s.required("time");
      if (!t.is_number())
        checker_.fail(s.path_of("time"), "give the step's time in seconds from the start, not " + shown(t));
      const double secs = t.get<double>();
      if (!(secs >= 0 && secs <= kMaxSeconds))
        checker_.fail(s.path_of("time"), shown(t) + " is out of range: give 0 to 10000000 seconds");
      Step step;
      step.time_ms = rounded(secs * 1000);
      if (step.time_ms < last_)
        checker_.fail(s.path_of("time"), "the steps go back in time: this one is before the step before it");
      last_ = step.time_ms;
      if (const json *note = s.optional("note"))
        if (!note->is_string()) checker_.fail(s.path_of("note"), "give a text, not " + shown(*note));
      const json &actions = s.required("actions");
      if (!actions.is_array())
        checker_.fail(s.path_of("actions"), "give the actions as a list [...], not " + shown(actions));
      s.done();
      if (action_fault_) std::rethrow_exception(action_fault_);
      step.begin = actions_begin_;
      step.size = actions_size_;
      plan_.steps.push_back(step);
    } catch (const Failure &) {
      steps_fault_ = std::current_exception();
    }
    step_ = json();
  }

  Checker &checker_;
  Plan &plan_;
  const size_t warnings_at_start_;
  std::vector<Place> places_;
  bool list_ = false;  // the document is the list of steps
  json top_;           // the scenario's own fields (its list of steps as [])
  size_t top_values_ = 0;
  std::string base_;  // "/steps", or "" for a list
  std::exception_ptr steps_fault_;
  int64_t last_ = 0;  // the time of the last step
  size_t step_no_ = 0;
  json step_;  // the step's own fields (its list of actions as [])
  size_t step_values_ = 0, warnings_at_step_ = 0;
  size_t action_ = 0, action_values_ = 0;
  std::exception_ptr action_fault_;
  uint32_t actions_begin_ = 0, actions_size_ = 0;
  Part part_ = kTopField;  // what the value being built is
  std::string part_key_;   // its key in the scenario's or the step's object
};

// Reads the list of actions of one step that was checked, giving each
// action's calls to each.
class ActionsReader : public Sorter {
 public:
  ActionsReader(Checker &checker, const char *const &read, const std::function<void(std::vector<Call> &)> &each)
      : Sorter(read), checker_(checker), each_(each) {}

 private:
  bool route(const json &, bool open) override {
    if (in_list_ || !open) return false;
    return in_list_ = true;  // the list itself; its actions are built
  }
  size_t *count() override { return values_ = 0, &values_; }
  void deliver(json &&v) override {
    std::vector<Call> calls;
    action(checker_, v, "/" + std::to_string(action_++), calls);
    each_(calls);
  }
  void leave() override {}
  [[noreturn]] void too_many() override { checker_.fail("", "an action holds more values than when it was checked"); }

  Checker &checker_;
  const std::function<void(std::vector<Call> &)> &each_;
  bool in_list_ = false;
  size_t action_ = 0, values_ = 0;
};

}  // namespace

Plan parse_scenario(std::string text, const std::string &name, std::vector<std::string> &warnings) {
  Checker checker{name, warnings};
  // The plan's offsets into the text are 32-bit.
  if (text.size() > kMaxScenarioBytes)
    checker.fail("", std::to_string(text.size()) + " bytes, more than a scenario may have (" +
                         std::to_string(kMaxScenarioBytes) + " bytes)");
  const size_t long_at = long_token(text);
  if (long_at != std::string::npos) refuse_long_token(checker, text, long_at);
  std::string cut;
  check_syntax(checker, text, cut);
  Plan plan;
  plan.text = cut.empty() ? std::move(text) : std::move(cut);
  std::string().swap(text);  // what a cut left out
  const char *read = plan.text.data();
  ScenarioReader reader(checker, plan, read);
  const char *begin = plan.text.data(), *end = begin + plan.text.size();
  if (!json::sax_parse(Reading(begin, &read), Reading(end, &read), &reader))
    checker.fail("", "not valid JSON");  // found by check_syntax already
  reader.finish();
  return plan;
}

void step_calls(const Plan &plan, size_t i, const std::function<void(std::vector<Call> &)> &each) {
  std::vector<std::string> warnings;  // given when the plan was checked
  Checker checker{"", warnings};
  checker.step = static_cast<int>(i);
  const Step &s = plan.steps[i];
  const char *begin = plan.text.data() + s.begin, *read = begin;
  ActionsReader reader(checker, read, each);
  if (!json::sax_parse(Reading(begin, &read), Reading(begin + s.size, &read), &reader))
    checker.fail("", "not valid JSON");
}

}  // namespace scenario
}  // namespace cli
