// Scenario files: JSON in, a plan of setter calls out.  Every value is
// checked (type, range, known action and field) before the plan exists, so
// a bad file writes nothing.  Errors name the step and the JSON pointer of
// the bad value.
#include "scenario/scenario.h"

#include <arpa/inet.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "render/format.h"

namespace cli {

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
  return static_cast<uint64_t>(llround(v));
}

namespace {

using nlohmann::json;

// Rates are capped so that rate x interval stays far inside 64 bits.
constexpr uint64_t kMaxRate = 1000000000000ULL;  // bytes per second (8 Tbit/s)
constexpr double kMaxSeconds = 10000000.0;       // about four months
// The deepest a scenario goes is about eight levels (/steps/0/actions/0/
// tclass/0/from); the limit keeps every walk of the document shallow.
constexpr size_t kMaxDepth = 64;
constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min(), kI32Max = std::numeric_limits<int32_t>::max();

std::string pointer_part(const std::string &key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// The start of j's JSON text, at least limit bytes of it when it has that
// many, built piece by piece: a bad value of any size costs no more than
// its excerpt.  The depth is bounded by the parse (kMaxDepth).
void excerpt(const json &j, std::string &out, size_t limit) {
  const auto dump = [](const json &v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
  if (out.size() > limit) return;
  if (j.is_string()) {
    const std::string &s = j.get_ref<const std::string &>();
    // Enough of the text to fill the excerpt even when every byte is escaped.
    const size_t take = limit - out.size() + 4;
    out += dump(json(s.substr(0, take)));
    if (s.size() > take) out.pop_back();  // no closing quote: it goes on
  } else if (j.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = j.begin(); it != j.end() && out.size() <= limit; ++it) {
      out += first ? "" : ",";
      first = false;
      excerpt(json(it.key()), out, limit);
      out += ':';
      excerpt(it.value(), out, limit);
    }
    out += '}';
  } else if (j.is_array()) {
    out += '[';
    for (size_t i = 0; i < j.size() && out.size() <= limit; ++i) {
      out += i ? "," : "";
      excerpt(j[i], out, limit);
    }
    out += ']';
  } else {
    out += dump(j);
  }
}

// A value as an error message shows it: at most 40 characters.
std::string shown(const json &j) {
  std::string s;
  excerpt(j, s, 40);
  if (s.size() > 40) s = s.substr(0, 37) + "...";
  return printable(s);
}

struct Checker {
  std::string file;
  std::vector<std::string> &warnings;
  int step = -1;

  std::string where(const std::string &path) const {
    // Keys of the file are in the path: shown as the command shows any text.
    return file + ": " + (step >= 0 ? "step " + std::to_string(step) + ", " : "") + (path.empty() ? "/" : printable(path));
  }
  [[noreturn]] void fail(const std::string &path, const std::string &what) const { usage_error(where(path) + ": " + what); }
  void warn(const std::string &path, const std::string &what) { warnings.push_back(where(path) + ": " + what); }
};

// An object being checked: remembers which fields were asked for, so that
// done() can name any field that is not part of the action.
class Obj {
 public:
  Obj(Checker &ck, const json &j, const std::string &path, const std::string &what) : ck_(ck), j_(j), path_(path), what_(what) {
    if (!j.is_object()) ck.fail(path, "give " + what + " as an object {...}, not " + shown(j));
  }
  const json *opt(const char *key) {
    asked_.push_back(key);
    auto it = j_.find(key);
    return it == j_.end() ? nullptr : &*it;
  }
  const json &req(const char *key) {
    const json *p = opt(key);
    if (!p) ck_.fail(path_, std::string("missing field '") + key + "' of " + what_);
    return *p;
  }
  std::string at(const std::string &key) const { return path_ + "/" + pointer_part(key); }
  void done() const {
    for (auto it = j_.begin(); it != j_.end(); ++it)
      if (std::find(asked_.begin(), asked_.end(), it.key()) == asked_.end()) {
        std::string known;
        for (const std::string &k : asked_) known += (known.empty() ? "" : ", ") + k;
        ck_.fail(at(it.key()), "unknown field '" + printable(it.key()) + "' of " + what_ + " (its fields: " + known + ")");
      }
  }
  Checker &ck() const { return ck_; }

 private:
  Checker &ck_;
  const json &j_;
  std::string path_, what_;
  std::vector<std::string> asked_;
};

// ---- values -----------------------------------------------------------------

int64_t integer(Checker &ck, const json &j, const std::string &path, int64_t lo, int64_t hi) {
  const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  if (!j.is_number_integer()) ck.fail(path, "give a whole number from " + range + ", not " + shown(j));
  if (j.is_number_unsigned()) {
    const uint64_t u = j.get<uint64_t>();
    if (hi < 0 || u > static_cast<uint64_t>(hi) || (lo > 0 && u < static_cast<uint64_t>(lo)))
      ck.fail(path, shown(j) + " is out of range: give " + range);
    return static_cast<int64_t>(u);
  }
  const int64_t v = j.get<int64_t>();
  if (v < lo || v > hi) ck.fail(path, shown(j) + " is out of range: give " + range);
  return v;
}

uint64_t unsigned64(Checker &ck, const json &j, const std::string &path, uint64_t hi) {
  const std::string range = "0 to " + std::to_string(hi);
  if (!j.is_number_integer()) ck.fail(path, "give a whole number from " + range + ", not " + shown(j));
  if (!j.is_number_unsigned()) ck.fail(path, shown(j) + " is out of range: give " + range);
  const uint64_t u = j.get<uint64_t>();
  if (u > hi) ck.fail(path, shown(j) + " is out of range: give " + range);
  return u;
}

int32_t int32(Checker &ck, const json &j, const std::string &path) {
  return static_cast<int32_t>(integer(ck, j, path, kI32Min, kI32Max));
}

bool boolean(Checker &ck, const json &j, const std::string &path) {
  if (!j.is_boolean()) ck.fail(path, "give true or false, not " + shown(j));
  return j.get<bool>();
}

// A text for a field that keeps at most max characters: longer ones are cut
// by the setter, as on a device, with a warning here.
std::string text(Checker &ck, const json &j, const std::string &path, size_t max) {
  if (!j.is_string()) ck.fail(path, "give a text, not " + shown(j));
  const std::string s = j.get<std::string>();
  if (s.find('\0') != std::string::npos) ck.fail(path, "the text holds a NUL character, which would end it early");
  if (s.size() > max)
    ck.warn(path, std::to_string(s.size()) + " characters, the board keeps " + std::to_string(max) + ": cut to \"" +
                      printable(s.substr(0, max)) + "\"");
  return s;
}

const json &array(Checker &ck, const json &j, const std::string &path, size_t min, size_t max, const std::string &what) {
  if (!j.is_array()) ck.fail(path, "give " + what + " as a list [...], not " + shown(j));
  if (j.size() < min || j.size() > max) {
    const std::string n = min == max ? std::to_string(min) : min == 0 ? "at most " + std::to_string(max)
                                                                        : std::to_string(min) + " to " + std::to_string(max);
    ck.fail(path, "give " + n + " entries for " + what + ", not " + std::to_string(j.size()));
  }
  return j;
}

uint32_t ipv4_addr(Checker &ck, const json &j, const std::string &path) {
  in_addr a{};
  if (!j.is_string() || inet_pton(AF_INET, j.get<std::string>().c_str(), &a) != 1)
    ck.fail(path, "give an IPv4 address such as \"192.0.2.1\", not " + shown(j));
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&a);
  return ipv4_word(b[0], b[1], b[2], b[3]);
}

// Route values and multicast groups are 32-bit words; an IPv4 text is
// taken as its word, like the addresses of a connection.
int32_t word(Checker &ck, const json &j, const std::string &path) {
  if (j.is_string()) return static_cast<int32_t>(ipv4_addr(ck, j, path));
  if (!j.is_number_integer()) ck.fail(path, "give a whole number or an IPv4 address, not " + shown(j));
  return static_cast<int32_t>(integer(ck, j, path, kI32Min, 0xFFFFFFFFLL));
}

std::array<uint8_t, 16> ipv6_addr(Checker &ck, const json &j, const std::string &path) {
  std::array<uint8_t, 16> a{};
  if (!j.is_string() || inet_pton(AF_INET6, j.get<std::string>().c_str(), a.data()) != 1)
    ck.fail(path, "give an IPv6 address such as \"2001:db8::1\", not " + shown(j));
  return a;
}

std::array<uint8_t, 6> mac_addr(Checker &ck, const json &j, const std::string &path) {
  std::array<uint8_t, 6> m{};
  unsigned v[6];
  char end = 0;
  if (!j.is_string() || j.get<std::string>().size() != 17 ||
      sscanf(j.get<std::string>().c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &end) != 6)
    ck.fail(path, "give a MAC address such as \"02:00:5e:10:00:01\", not " + shown(j));
  for (int i = 0; i < 6; ++i) m[i] = static_cast<uint8_t>(v[i]);
  return m;
}

std::vector<uint8_t> hex_bytes(Checker &ck, const json &j, const std::string &path, size_t max) {
  if (!j.is_string()) ck.fail(path, "give the bytes as a hex text such as \"0a1b\", not " + shown(j));
  const std::string s = j.get<std::string>();
  const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  if (s.size() % 2 != 0) ck.fail(path, "a hex text has two digits per byte; this one has " + std::to_string(s.size()));
  if (s.size() / 2 > max) ck.fail(path, std::to_string(s.size() / 2) + " bytes are too many: at most " + std::to_string(max));
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2) {
    const int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) ck.fail(path, "not a hex digit at position " + std::to_string(hi < 0 ? i : i + 1) + " of " + shown(j));
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

// A connection status: its text ("connected") or any number.
int32_t connstatus(Checker &ck, const json &j, const std::string &path) {
  if (j.is_string()) {
    for (int s = 0; s <= WANBOARD_CONNSTATUS_CONNECTED; ++s)
      if (j.get<std::string>() == lnkd_connstatus2str(s)) return s;
    ck.fail(path, "unknown connection status " + shown(j) +
                      ": give disabled, no sync, autodetect, disconnected, connecting, connected or a number");
  }
  return int32(ck, j, path);
}

// A line mode: its text ("VDSL") or any number.
int32_t line_mode(Checker &ck, const json &j, const std::string &path) {
  if (j.is_string()) {
    std::string names;
    for (unsigned m = 0; m <= WANBOARD_MODE_MESHWAN; ++m) {
      if (j.get<std::string>() == wanboard_mode2str(m)) return static_cast<int32_t>(m);
      names += std::string(m ? ", " : "") + wanboard_mode2str(m);
    }
    ck.fail(path, "unknown line mode " + shown(j) + ": give one of " + names + " or a number");
  }
  return int32(ck, j, path);
}

Rate rate(Checker &ck, const json &j, const std::string &path) {
  Rate r;
  if (j.is_number_integer() || !j.is_object()) {
    r.from = r.to = unsigned64(ck, j, path, kMaxRate);
    return r;
  }
  Obj o(ck, j, path, "a ramp");
  r.from = unsigned64(ck, o.req("from"), o.at("from"), kMaxRate);
  r.to = unsigned64(ck, o.req("to"), o.at("to"), kMaxRate);
  const json &s = o.req("seconds");
  if (!s.is_number() || s.get<double>() <= 0 || s.get<double>() > kMaxSeconds)
    ck.fail(o.at("seconds"), "give the ramp's length in seconds, above 0 and at most 10000000, not " + shown(s));
  r.ramp_ms = llround(s.get<double>() * 1000);
  if (r.ramp_ms < 1) r.ramp_ms = 1;
  if (const json *b = o.opt("bounce")) r.bounce = boolean(ck, *b, o.at("bounce"));
  o.done();
  return r;
}

// ---- actions --------------------------------------------------------------------

struct Out {
  std::vector<Call> &calls;
  template <typename F>
  void operator()(F f) {
    calls.push_back([f](Player &) { f(); });
  }
};

// The fields of a numbered line or connection that each go to a setter of
// one 32-bit value, and those that each go to a setter of one text of at
// most max bytes.
void numbered_values(Obj &o, Out &out, int n, std::initializer_list<std::pair<const char *, int (*)(int, int32_t)>> fields) {
  for (const auto &t : fields)
    if (const json *v = o.opt(t.first)) {
      const int32_t x = int32(o.ck(), *v, o.at(t.first));
      const auto set = t.second;
      out([set, n, x] { set(n, x); });
    }
}

struct TextField {
  const char *key;
  size_t max;
  int (*set)(int, const char *);
};
void numbered_texts(Obj &o, Out &out, int n, std::initializer_list<TextField> fields) {
  for (const auto &t : fields)
    if (const json *v = o.opt(t.key)) {
      const std::string s = text(o.ck(), *v, o.at(t.key), t.max);
      const auto set = t.set;
      out([set, n, s] { set(n, s.c_str()); });
    }
}

// The error report of one side: code, detail, extra and text.
struct ErrorValues {
  int32_t code = 0, extra = 0;
  int16_t detail = 0;
  std::string text;
};
ErrorValues error_values(Checker &ck, const json &j, const std::string &path) {
  Obj o(ck, j, path, "an error report");
  ErrorValues e;
  if (const json *v = o.opt("code")) e.code = int32(ck, *v, o.at("code"));
  if (const json *v = o.opt("detail")) e.detail = static_cast<int16_t>(integer(ck, *v, o.at("detail"), -32768, 32767));
  if (const json *v = o.opt("extra")) e.extra = int32(ck, *v, o.at("extra"));
  if (const json *v = o.opt("text")) e.text = text(ck, *v, o.at("text"), 127);
  o.done();
  return e;
}

void options(Checker &ck, const json &j, const std::string &path, int conn, bool v6, Out &out) {
  array(ck, j, path, 0, WANBOARD_OPTSTORE_ENTRIES, "the options");
  size_t bytes = 0;
  std::vector<std::pair<int, std::vector<uint8_t>>> list;
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string p = path + "/" + std::to_string(i);
    Obj o(ck, j[i], p, "an option");
    const int code = static_cast<int>(integer(ck, o.req("code"), o.at("code"), 0, 65535));
    std::vector<uint8_t> data;
    if (const json *d = o.opt("data")) data = hex_bytes(ck, *d, o.at("data"), WANBOARD_DHCPOPTION_MAX);
    o.done();
    bytes += 4 + (data.size() + 1) / 2 * 2;
    if (bytes > WANBOARD_OPTSTORE_BYTES)
      ck.fail(p, "the options take " + std::to_string(bytes) + " bytes here, the store holds " + std::to_string(WANBOARD_OPTSTORE_BYTES) +
                     " (each takes its length rounded up to even, plus 4)");
    list.emplace_back(code, std::move(data));
  }
  out([conn, v6, list] {
    (v6 ? wanboard_clear_dhcpv6options : wanboard_clear_dhcpoptions)(conn);
    for (const auto &o : list)
      (v6 ? wanboard_add_dhcpv6option : wanboard_add_dhcpoption)(conn, o.first, static_cast<unsigned>(o.second.size()),
                                                                   o.second.empty() ? nullptr : o.second.data());
  });
}

void writer_action(Obj &o, std::vector<Call> &calls) {
  const bool running = boolean(o.ck(), o.req("running"), o.at("running"));
  o.done();
  calls.push_back([running](Player &p) { player_writer(p, running); });
}

void reset_action(Obj &o, std::vector<Call> &calls) {
  Out out{calls};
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

void board_action(Obj &o, std::vector<Call> &calls) {
  Out out{calls};
  Checker &ck = o.ck();
  if (const json *v = o.opt("primary_syncgroup")) {
    const int sg = static_cast<int>(integer(ck, *v, o.at("primary_syncgroup"), 0, WANBOARD_SYNC_GROUPS - 1));
    out([sg] { wanboard_set_primary_syncgroup(sg); });
  }
  const std::pair<const char *, int (*)(const char *)> texts[] = {{"active_provider", wanboard_set_active_provider},
                                                                   {"wandmanager_name", wanboard_set_wandmanager_name},
                                                                   {"wandmanager_stateinfo", wanboard_set_wandmanager_stateinfo}};
  for (const auto &t : texts)
    if (const json *v = o.opt(t.first)) {
      const std::string s = text(ck, *v, o.at(t.first), 127);
      const auto set = t.second;
      out([set, s] { set(s.c_str()); });
    }
  const std::pair<const char *, int (*)(int)> values[] = {{"carrier_targetarch", wanboard_set_carrier_targetarch},
                                                           {"token", wanboard_set_token},
                                                           {"voip_backup_state", wanboard_set_voip_backup_state},
                                                           {"pppoefw_active", wanboard_set_pppoefw_active},
                                                           {"hybrid_backup_active", wanboard_set_hybrid_advanced_failure_backup_active},
                                                           {"hybrid_enabled", wanboard_set_hybrid_enabled},
                                                           {"hybrid_fallback_mode", wanboard_set_hybrid_fallback_mode}};
  for (const auto &t : values)
    if (const json *v = o.opt(t.first)) {
      const int32_t x = int32(ck, *v, o.at(t.first));
      const auto set = t.second;
      out([set, x] { set(x); });
    }
  if (const json *v = o.opt("pppoefw_config")) {
    const std::string p = o.at("pppoefw_config");
    array(ck, *v, p, 4, 4, "the PPPoE forwarding words and halves");
    const int32_t w1 = int32(ck, (*v)[0], p + "/0"), w2 = int32(ck, (*v)[1], p + "/1");
    const auto h1 = static_cast<int16_t>(integer(ck, (*v)[2], p + "/2", -32768, 32767));
    const auto h2 = static_cast<int16_t>(integer(ck, (*v)[3], p + "/3", -32768, 32767));
    out([=] { wanboard_set_pppoefw_config(w1, w2, h1, h2); });
  }
  if (const json *v = o.opt("ipbridge")) {
    Obj b(ck, *v, o.at("ipbridge"), "the IP bridge");
    std::string ifname;
    int32_t w = 0;
    int16_t h1 = 0, h2 = 0;
    if (const json *x = b.opt("ifname")) ifname = text(ck, *x, b.at("ifname"), 15);
    if (const json *x = b.opt("word")) w = int32(ck, *x, b.at("word"));
    if (const json *x = b.opt("half1")) h1 = static_cast<int16_t>(integer(ck, *x, b.at("half1"), -32768, 32767));
    if (const json *x = b.opt("half2")) h2 = static_cast<int16_t>(integer(ck, *x, b.at("half2"), -32768, 32767));
    b.done();
    out([=] { wanboard_set_ipbridge_config(ifname.c_str(), w, h1, h2); });
  }
  o.done();
}

// A pair of 64-bit bandwidths, [upstream, downstream].
std::pair<uint64_t, uint64_t> pair64(Checker &ck, const json &j, const std::string &path) {
  array(ck, j, path, 2, 2, "the pair [upstream, downstream]");
  return {unsigned64(ck, j[0], path + "/0", std::numeric_limits<uint64_t>::max()),
          unsigned64(ck, j[1], path + "/1", std::numeric_limits<uint64_t>::max())};
}

void line_action(Obj &o, std::vector<Call> &calls) {
  Out out{calls};
  Checker &ck = o.ck();
  const int sg = static_cast<int>(integer(ck, o.req("sg"), o.at("sg"), 0, WANBOARD_SYNC_GROUPS - 1));
  if (const json *v = o.opt("in_use"))
    if (!boolean(ck, *v, o.at("in_use"))) out([sg] {
        wanboard_reset_sync_group(sg);
        wanboard_init_tc_sg(sg);
      });
  numbered_texts(o, out, sg,
                 {{"name", 127, wanboard_set_sync_group_name},
                  {"docsis_initstate", 63, wanboard_set_docsis_initstate},
                  {"ui_lineid", 46, wanboard_set_ui_lineid_sg}});
  if (const json *v = o.opt("mode")) {
    const int32_t m = line_mode(ck, *v, o.at("mode"));
    out([sg, m] { wanboard_set_mode_sg(sg, m); });
  }
  numbered_values(o, out, sg,
                  {{"syncstatus", wanboard_set_syncstatus},          {"max_frame_size", wanboard_set_max_frame_size},
                   {"ui_dsbr", wanboard_set_ui_dsbr_sg},             {"ui_wg_code", wanboard_set_ui_wg_code_sg},
                   {"zerotouch_status", wanboard_set_zerotouch_status_sg}, {"zerotouch_failcount", wanboard_set_zerotouch_failcount_sg}});
  {
    const json *state = o.opt("autodetect_state"), *ex = o.opt("autodetect_state_ex");
    if (ex && !state) ck.fail(o.at("autodetect_state_ex"), "give autodetect_state with autodetect_state_ex");
    if (state) {
      const int32_t s = int32(ck, *state, o.at("autodetect_state"));
      if (ex) {
        const int32_t e = int32(ck, *ex, o.at("autodetect_state_ex"));
        out([sg, s, e] { wanboard_set_autodetect_state_sg_ex(sg, s, e); });
      } else {
        out([sg, s] { wanboard_set_autodetect_state_sg(sg, s); });
      }
    }
  }
  if (const json *v = o.opt("ui_tr069")) {
    const std::string p = o.at("ui_tr069");
    array(ck, *v, p, 2, 2, "the two TR-069 texts");
    const std::string a = text(ck, (*v)[0], p + "/0", 131), b = text(ck, (*v)[1], p + "/1", 131);
    out([sg, a, b] { wanboard_set_ui_tr069_sg(sg, a.c_str(), b.c_str()); });
  }
  const std::pair<const char *, int (*)(int, uint64_t, uint64_t)> pairs[] = {
      {"sync_bandwidth", wanboard_set_sync_bandwidth_sg},
      {"brutto_bandwidth", wanboard_set_brutto_bandwidth_sg},
      {"effective_brutto_bandwidth", wanboard_set_effective_brutto_bandwidth_sg}};
  for (const auto &t : pairs)
    if (const json *v = o.opt(t.first)) {
      const auto bw = pair64(ck, *v, o.at(t.first));
      const auto set = t.second;
      out([set, sg, bw] { set(sg, bw.first, bw.second); });
    }
  const std::pair<const char *, int (*)(int, int32_t, uint64_t, uint64_t)> flagged[] = {
      {"manual_brutto_bandwidth", wanboard_set_manual_brutto_bandwidth_sg},
      {"ui_brutto_bandwidth", wanboard_set_ui_brutto_bandwidth_sg}};
  for (const auto &t : flagged)
    if (const json *v = o.opt(t.first)) {
      Obj f(ck, *v, o.at(t.first), "a flagged bandwidth");
      const int32_t flag = int32(ck, f.req("flag"), f.at("flag"));
      std::pair<uint64_t, uint64_t> bw{0, 0};
      if (const json *b = f.opt("bandwidth")) bw = pair64(ck, *b, f.at("bandwidth"));
      f.done();
      const auto set = t.second;
      out([set, sg, flag, bw] { set(sg, flag, bw.first, bw.second); });
    }
  const std::pair<const char *, int (*)(int, uint64_t)> maxima[] = {{"max_us_rate", wanboard_set_max_us_bps_sg},
                                                                     {"max_ds_rate", wanboard_set_max_ds_bps_sg}};
  for (const auto &t : maxima)
    if (const json *v = o.opt(t.first)) {
      const uint64_t m = unsigned64(ck, *v, o.at(t.first), std::numeric_limits<uint64_t>::max());
      const auto set = t.second;
      out([set, sg, m] { set(sg, m); });
    }
  o.done();
}

void traffic_action(Obj &o, std::vector<Call> &calls) {
  Checker &ck = o.ck();
  Traffic t;
  t.sg = static_cast<int>(integer(ck, o.req("sg"), o.at("sg"), 0, WANBOARD_SYNC_GROUPS - 1));
  if (const json *v = o.opt("stop")) t.stop = boolean(ck, *v, o.at("stop"));
  if (const json *v = o.opt("interval_ms")) t.interval_ms = static_cast<uint32_t>(integer(ck, *v, o.at("interval_ms"), 10, 60000));
  const std::pair<const char *, int> streams[] = {{"upstream", kUpstream},
                                                  {"downstream", kDownstream},
                                                  {"mc_downstream", kMcDownstream},
                                                  {"guest_downstream", kGuestDownstream}};
  bool any = false;
  for (const auto &s : streams)
    if (const json *v = o.opt(s.first)) {
      t.rate[s.second] = rate(ck, *v, o.at(s.first));
      any = true;
    }
  const json *cls = o.opt("tclass"), *shares = o.opt("tclass_shares");
  if (cls && shares) ck.fail(o.at("tclass_shares"), "give either tclass or tclass_shares, not both");
  if (cls) {
    const std::string p = o.at("tclass");
    array(ck, *cls, p, 0, WANBOARD_TRAFFIC_CLASSES, "the traffic class rates");
    for (size_t i = 0; i < cls->size(); ++i) t.rate[kFirstClass + i] = rate(ck, (*cls)[i], p + "/" + std::to_string(i));
    any = true;
  }
  if (shares) {
    const std::string p = o.at("tclass_shares");
    array(ck, *shares, p, WANBOARD_TRAFFIC_CLASSES, WANBOARD_TRAFFIC_CLASSES, "the traffic class shares");
    uint32_t sum = 0;
    for (size_t i = 0; i < WANBOARD_TRAFFIC_CLASSES; ++i) sum += t.share[i] = static_cast<uint32_t>(integer(ck, (*shares)[i], p + "/" + std::to_string(i), 0, 1000));
    if (sum == 0) ck.fail(p, "at least one class needs a share above 0");
    t.shares = true;
    any = true;
  }
  // The correction makes the classes' sum the upstream rate, so by default
  // it runs only where the classes are given.
  t.fix_max = cls || shares;
  if (const json *v = o.opt("fix_max")) t.fix_max = boolean(ck, *v, o.at("fix_max"));
  if (t.stop && any) ck.fail(o.at("stop"), "a traffic action that stops the feed takes no rates");
  o.done();
  calls.push_back([t](Player &p) { player_traffic(p, t); });
}

const struct {
  const char *name;
  int (*set)(int);
} kRoles[] = {{"internet", wanboard_set_active_internet_connection},
              {"VoIP", wanboard_set_voip_connection},
              {"VoIP1", wanboard_set_voip1_connection},
              {"VoIP2", wanboard_set_voip2_connection},
              {"TR-069", wanboard_set_tr069_connection},
              {"TV", wanboard_set_tv_connection},
              {"NTP", wanboard_set_ntp_connection},
              {"IPv4", wanboard_set_ipv4iface},
              {"IPv6", wanboard_set_ipv6iface},
              {"IPsec", wanboard_set_ipseciface},
              {"WireGuard", wanboard_set_wireguardiface}};

void conn_action(Obj &o, std::vector<Call> &calls) {
  Out out{calls};
  Checker &ck = o.ck();
  const int n = static_cast<int>(integer(ck, o.req("nr"), o.at("nr"), 0, WANBOARD_CONNECTIONS - 1));
  if (const json *v = o.opt("in_use"))
    if (!boolean(ck, *v, o.at("in_use"))) out([n] { wanboard_reset_connection(n); });
  numbered_texts(o, out, n,
                 {{"name", 127, wanboard_set_name},         {"sg_name", 127, wanboard_set_sg_name},
                  {"ifacename", 15, wanboard_set_ifacename}, {"dnsdomain", 511, wanboard_set_dnsdomain},
                  {"sipserver", 127, wanboard_set_sipserver}, {"vcc_ifname", 15, wanboard_set_vcc_ifname},
                  {"vcc_net_us_master", 15, wanboard_set_vcc_net_us_master}, {"acname", 127, wanboard_set_acname}});
  if (const json *v = o.opt("roles")) {
    const std::string p = o.at("roles");
    array(ck, *v, p, 0, sizeof kRoles / sizeof kRoles[0], "the roles");
    for (size_t i = 0; i < v->size(); ++i) {
      int (*set)(int) = nullptr;
      std::string names;
      for (const auto &r : kRoles) {
        if ((*v)[i].is_string() && (*v)[i].get<std::string>() == r.name) set = r.set;
        names += std::string(names.empty() ? "" : ", ") + r.name;
      }
      if (!set) ck.fail(p + "/" + std::to_string(i), "unknown role " + shown((*v)[i]) + ": give " + names);
      out([set, n] { set(n); });
    }
  }
  const std::pair<const char *, int (*)(int, const uint8_t *)> macs[] = {{"macaddr", wanboard_set_macaddr},
                                                                          {"gw_macaddr", wanboard_set_gw_macaddr}};
  for (const auto &t : macs)
    if (const json *v = o.opt(t.first)) {
      const auto m = mac_addr(ck, *v, o.at(t.first));
      const auto set = t.second;
      out([set, n, m] { set(n, m.data()); });
    }
  if (const json *v = o.opt("ipv4")) {
    Obj a(ck, *v, o.at("ipv4"), "the IPv4 address set");
    uint32_t addr = 0, mask = 0, masq = 0, gw = 0, mtu = 0, dns[2] = {0, 0};
    int32_t dhcpflag = 0;
    const std::pair<const char *, uint32_t *> words[] = {{"address", &addr}, {"netmask", &mask}, {"masqaddr", &masq}, {"gateway", &gw}};
    for (const auto &w : words)
      if (const json *x = a.opt(w.first)) *w.second = ipv4_addr(ck, *x, a.at(w.first));
    if (const json *x = a.opt("mtu")) mtu = static_cast<uint32_t>(integer(ck, *x, a.at("mtu"), 0, 0xFFFFFFFFLL));
    if (const json *x = a.opt("dns")) {
      array(ck, *x, a.at("dns"), 0, 2, "the DNS servers");
      for (size_t i = 0; i < x->size(); ++i) dns[i] = ipv4_addr(ck, (*x)[i], a.at("dns") + "/" + std::to_string(i));
    }
    if (const json *x = a.opt("dhcpflag")) dhcpflag = int32(ck, *x, a.at("dhcpflag"));
    a.done();
    out([=] { wanboard_set_ipaddresses(n, addr, mask, masq, gw, mtu, dns[0], dns[1], dhcpflag); });
  }
  if (const json *v = o.opt("ntp")) {
    array(ck, *v, o.at("ntp"), 0, 2, "the NTP servers");
    uint32_t ntp[2] = {0, 0};
    for (size_t i = 0; i < v->size(); ++i) ntp[i] = ipv4_addr(ck, (*v)[i], o.at("ntp") + "/" + std::to_string(i));
    out([=] { wanboard_set_ntp_servers(n, ntp[0], ntp[1]); });
  }
  numbered_values(o, out, n,
                  {{"ipv4mode", wanboard_set_ipv4mode},
                   {"ipv4actmode", wanboard_set_ipv4actmode},
                   {"voip_activated", wanboard_set_voip_activated},
                   {"walled_garden_check_state", wanboard_set_walled_garden_check_state},
                   {"conn_prop", wanboard_set_conn_prop},
                   {"stay_always_online", wanboard_set_stay_always_online},
                   {"iproute_routes_enabled", wanboard_set_iproute_routes_enabled},
                   {"ip6_route_routes_enabled", wanboard_set_ip6_route_routes_enabled},
                   {"iproute_control_automatic", wanboard_set_iproute_control_automatic_enabled},
                   {"pppoeservice_connstatus", wanboard_set_pppoeservice_connstatus},
                   {"zerotouch_status", wanboard_set_zerotouch_status},
                   {"zerotouch_failcount", wanboard_set_zerotouch_failcount},
                   {"next_disconnect_time", wanboard_set_next_disconnect_time}});
  if (const json *v = o.opt("pppoeservice_enabled")) {
    const int x = static_cast<int>(integer(ck, *v, o.at("pppoeservice_enabled"), 0, 255));
    out([n, x] { wanboard_set_pppoeservice_enabled(n, x); });
  }
  if (const json *v = o.opt("iface_attached")) {
    const int x = boolean(ck, *v, o.at("iface_attached")) ? 1 : 0;
    out([n, x] { wanboard_set_iface_attached(n, x); });
  }
  if (const json *v = o.opt("vlan")) {
    array(ck, *v, o.at("vlan"), 4, 4, "the four VLAN values");
    int32_t x[4];
    for (int i = 0; i < 4; ++i) x[i] = int32(ck, (*v)[i], o.at("vlan") + "/" + std::to_string(i));
    out([=] { wanboard_set_vlaninfo(n, x[0], x[1], x[2], x[3]); });
  }
  if (const json *v = o.opt("vcc")) {
    array(ck, *v, o.at("vcc"), 4, 4, "the four VCC values");
    uint16_t x[4];
    for (int i = 0; i < 4; ++i) x[i] = static_cast<uint16_t>(integer(ck, (*v)[i], o.at("vcc") + "/" + std::to_string(i), 0, 65535));
    out([=] { wanboard_set_vcc(n, x[0], x[1], x[2], x[3]); });
  }
  if (const json *v = o.opt("qos")) {
    array(ck, *v, o.at("qos"), 3, 3, "the three QoS values");
    int32_t x[3];
    for (int i = 0; i < 3; ++i) x[i] = int32(ck, (*v)[i], o.at("qos") + "/" + std::to_string(i));
    out([=] { wanboard_set_qos(n, x[0], x[1], x[2]); });
  }
  if (const json *v = o.opt("statistic")) {
    std::vector<uint8_t> s = hex_bytes(ck, *v, o.at("statistic"), WANBOARD_CONN_STATISTIC_SIZE);
    s.resize(WANBOARD_CONN_STATISTIC_SIZE, 0);
    out([n, s] { wanboard_set_conn_statistic(n, s.data()); });
  }
  if (const json *v = o.opt("error")) {
    const ErrorValues e = error_values(ck, *v, o.at("error"));
    out([n, e] {
      wanboard_set_ipv4_errorstatus(n, e.code, e.detail, e.extra);
      wanboard_set_ipv4_errorstring(n, e.text.c_str());
    });
  }
  if (const json *v = o.opt("redial")) {
    array(ck, *v, o.at("redial"), 2, 2, "the two redial values");
    const int32_t a = int32(ck, (*v)[0], o.at("redial") + "/0"), b = int32(ck, (*v)[1], o.at("redial") + "/1");
    out([n, a, b] { wanboard_set_redialinfo(n, a, b); });
  }
  if (const json *v = o.opt("dhcp")) options(ck, *v, o.at("dhcp"), n, false, out);
  if (const json *v = o.opt("dhcpv6")) options(ck, *v, o.at("dhcpv6"), n, true, out);
  // The status goes last, so that a reader that sees the connection come up
  // finds its addresses already in place.
  if (const json *v = o.opt("status")) {
    const int32_t s = connstatus(ck, *v, o.at("status"));
    out([n, s] { wanboard_set_connstatus(n, s); });
  }
  o.done();
}

std::pair<uint32_t, uint32_t> lifetimes(Checker &ck, const json *j, const std::string &path) {
  if (!j) return {kInfinite, kInfinite};
  array(ck, *j, path, 2, 2, "the two lifetimes in seconds (4294967295: infinite)");
  return {static_cast<uint32_t>(integer(ck, (*j)[0], path + "/0", 0, 0xFFFFFFFFLL)),
          static_cast<uint32_t>(integer(ck, (*j)[1], path + "/1", 0, 0xFFFFFFFFLL))};
}

void ipv6_action(Obj &o, std::vector<Call> &calls) {
  Out out{calls};
  Checker &ck = o.ck();
  const int n = static_cast<int>(integer(ck, o.req("nr"), o.at("nr"), 0, WANBOARD_CONNECTIONS - 1));
  numbered_values(o, out, n,
                  {{"ipv6mode", wanboard_set_ipv6mode},
                   {"ipv6actmode", wanboard_set_ipv6actmode},
                   {"conn_prop", wanboard_set_ipv6_conn_prop},
                   {"addr_learned", wanboard_set_ipv6_addr_learned},
                   {"mtu", wanboard_set_ipv6_mtu},
                   {"pppoeservice_connstatus", wanboard_set_pppoeservice_ipv6_connstatus},
                   {"ds_lite_active", wanboard_set_ipv6_ds_lite_active}});
  if (const json *v = o.opt("gw_macaddr")) {
    const auto m = mac_addr(ck, *v, o.at("gw_macaddr"));
    out([n, m] { wanboard_set_ipv6_gw_macaddr(n, m.data()); });
  }
  if (const json *v = o.opt("address")) {
    if (v->is_null()) {
      out([n] { wanboard_clr_ipv6_addrinfo(n); });
    } else {
      Obj a(ck, *v, o.at("address"), "the IPv6 address");
      const auto addr = ipv6_addr(ck, a.req("address"), a.at("address"));
      const int32_t len = static_cast<int32_t>(integer(ck, a.req("prefix_len"), a.at("prefix_len"), 0, 128));
      const auto life = lifetimes(ck, a.opt("lifetimes"), a.at("lifetimes"));
      a.done();
      out([=] { wanboard_set_ipv6_addrinfo(n, addr.data(), len, life.first, life.second); });
    }
  }
  if (const json *v = o.opt("delegated_prefix")) {
    if (v->is_null()) {
      out([n] { wanboard_clr_deligated_prefix(n, 0); });
    } else {
      Obj d(ck, *v, o.at("delegated_prefix"), "the delegated prefix");
      const auto prefix = ipv6_addr(ck, d.req("prefix"), d.at("prefix"));
      const int32_t len = static_cast<int32_t>(integer(ck, d.req("prefix_len"), d.at("prefix_len"), 0, 128));
      const auto life = lifetimes(ck, d.opt("lifetimes"), d.at("lifetimes"));
      int32_t flag = 0, second_value = 0, scode = 0;
      std::array<uint8_t, 16> second{};
      bool set = true;
      if (const json *x = d.opt("flag")) flag = static_cast<int32_t>(integer(ck, *x, d.at("flag"), 0, 1));
      if (const json *x = d.opt("second_address")) second = ipv6_addr(ck, *x, d.at("second_address"));
      if (const json *x = d.opt("second_value")) second_value = int32(ck, *x, d.at("second_value"));
      if (const json *x = d.opt("set")) set = boolean(ck, *x, d.at("set"));
      if (const json *x = d.opt("scode")) scode = int32(ck, *x, d.at("scode"));
      d.done();
      out([=] {
        wanboard_set_deligated_prefix(n, flag, prefix.data(), len, life.first, life.second, second.data(), second_value);
        if (!set) wanboard_clr_deligated_prefix(n, scode);
        else if (scode) wanboard_set_deligated_prefix_scode(n, scode);
      });
    }
  }
  if (const json *v = o.opt("dns_servers")) {
    const std::string p = o.at("dns_servers");
    array(ck, *v, p, 0, WANBOARD_IPV6_DNSSERVERS, "the IPv6 DNS servers");
    struct Server {
      std::array<uint8_t, 16> addr;
      uint32_t lifetime;
      int32_t tag;
    };
    std::vector<Server> list;
    for (size_t i = 0; i < v->size(); ++i) {
      Obj s(ck, (*v)[i], p + "/" + std::to_string(i), "a DNS server");
      Server e{ipv6_addr(ck, s.req("address"), s.at("address")), kInfinite, 1};
      if (const json *x = s.opt("lifetime")) e.lifetime = static_cast<uint32_t>(integer(ck, *x, s.at("lifetime"), 0, 0xFFFFFFFFLL));
      if (const json *x = s.opt("tag")) e.tag = int32(ck, *x, s.at("tag"));
      s.done();
      list.push_back(e);
    }
    out([n, list] {
      wanboard_clrall_ipv6_dnsserver(n);
      for (const Server &s : list) wanboard_add_ipv6_dnsserver(n, s.tag, s.addr.data(), s.lifetime);
    });
  }
  if (const json *v = o.opt("ntp_servers")) {
    const std::string p = o.at("ntp_servers");
    array(ck, *v, p, 0, WANBOARD_IPV6_NTPSERVERS, "the IPv6 NTP servers");
    std::vector<std::pair<std::string, int32_t>> list;
    for (size_t i = 0; i < v->size(); ++i) {
      Obj s(ck, (*v)[i], p + "/" + std::to_string(i), "an NTP server");
      const json &name = s.req("name");
      if (!name.is_string() || name.get<std::string>().empty() || name.get<std::string>().size() > 127 ||
          name.get<std::string>().find('\0') != std::string::npos)
        ck.fail(s.at("name"), "give a host name of 1 to 127 characters (the list refuses longer ones), not " + shown(name));
      int32_t tag = 1;
      if (const json *x = s.opt("tag")) tag = int32(ck, *x, s.at("tag"));
      s.done();
      list.emplace_back(name.get<std::string>(), tag);
    }
    out([n, list] {
      wanboard_clrall_ipv6_ntpserver(n);
      for (const auto &s : list) wanboard_add_ipv6_ntpserver(n, s.second, s.first.c_str());
    });
  }
  if (const json *v = o.opt("aftr")) {
    const auto a = ipv6_addr(ck, *v, o.at("aftr"));
    out([n, a] { wanboard_set_ipv6_aftr(n, a.data()); });
  }
  if (const json *v = o.opt("aftr_fqdn")) {
    const std::string s = text(ck, *v, o.at("aftr_fqdn"), 127);
    out([n, s] { wanboard_set_ipv6_aftrfqdn(n, s.c_str()); });
  }
  if (const json *v = o.opt("xlat")) {
    Obj x(ck, *v, o.at("xlat"), "the 464XLAT prefix");
    const auto prefix = ipv6_addr(ck, x.req("prefix"), x.at("prefix"));
    int32_t first = 0, second = 0;
    if (const json *f = x.opt("first")) first = int32(ck, *f, x.at("first"));
    if (const json *s = x.opt("second")) second = int32(ck, *s, x.at("second"));
    x.done();
    out([=] { wanboard_set_ip4_464xlat_prefix(n, prefix.data(), first, second); });
  }
  if (const json *v = o.opt("port_restriction")) {
    const std::string p = o.at("port_restriction");
    array(ck, *v, p, 4, 4, "the port restriction [first, second, third, value]");
    uint8_t b[3];
    for (int i = 0; i < 3; ++i) b[i] = static_cast<uint8_t>(integer(ck, (*v)[i], p + "/" + std::to_string(i), 0, 255));
    const auto value = static_cast<uint16_t>(integer(ck, (*v)[3], p + "/3", 0, 65535));
    out([=] { wanboard_set_ip4_port_restriction(n, b[0], b[1], b[2], value); });
  }
  if (const json *v = o.opt("error")) {
    const ErrorValues e = error_values(ck, *v, o.at("error"));
    out([n, e] {
      wanboard_set_ipv6_errorstatus(n, e.code, e.detail, e.extra);
      wanboard_set_ipv6_errorstring(n, e.text.c_str());
    });
  }
  if (const json *v = o.opt("status")) {
    const int32_t s = connstatus(ck, *v, o.at("status"));
    out([n, s] { wanboard_set_ipv6_connstatus(n, s); });
  }
  o.done();
}

void routes_action(Obj &o, std::vector<Call> &calls) {
  Out out{calls};
  Checker &ck = o.ck();
  const std::string p = o.at("routes");
  const json &v = array(ck, o.req("routes"), p, 0, WANBOARD_ROUTES, "the routes");
  struct Route {
    int key, state;
    int32_t v[4];
  };
  std::vector<Route> list;
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string rp = p + "/" + std::to_string(i);
    Obj r(ck, v[i], rp, "a route");
    Route e{static_cast<int>(integer(ck, r.req("key"), r.at("key"), 0, kI32Max)), 0, {}};
    const json &vals = array(ck, r.req("values"), r.at("values"), 4, 4, "the four route values");
    for (int k = 0; k < 4; ++k) e.v[k] = word(ck, vals[k], r.at("values") + "/" + std::to_string(k));
    if (const json *s = r.opt("state")) e.state = int32(ck, *s, r.at("state"));
    r.done();
    for (const Route &x : list)
      if (std::equal(x.v, x.v + 4, e.v)) ck.fail(r.at("values"), "the same four values twice: the table keeps one route per values");
    list.push_back(e);
  }
  o.done();
  out([list] {
    wanboard_clear_routes(-1, -1);
    for (const Route &r : list) wanboard_add_route(r.key, r.v[0], r.v[1], r.v[2], r.v[3]);
    // The table sets states per key.
    for (const Route &r : list)
      if (r.state != 0) wanboard_setstate_routes(r.key, r.state);
  });
}

void multicast_action(Obj &o, std::vector<Call> &calls) {
  Out out{calls};
  Checker &ck = o.ck();
  const std::pair<const char *, bool> tables[] = {{"from_wan", true}, {"to_wan", false}};
  for (const auto &t : tables) {
    const json *v = o.opt(t.first);
    if (!v) continue;
    const std::string p = o.at(t.first);
    array(ck, *v, p, 0, WANBOARD_MC_ENTRIES, "the memberships");
    std::vector<std::array<int32_t, 3>> list;
    for (size_t i = 0; i < v->size(); ++i) {
      Obj m(ck, (*v)[i], p + "/" + std::to_string(i), "a membership");
      const auto key = static_cast<int32_t>(integer(ck, m.req("key"), m.at("key"), 0, kI32Max));
      const int32_t group = word(ck, m.req("group"), m.at("group"));
      int32_t value = 0;
      if (const json *x = m.opt("value")) value = int32(ck, *x, m.at("value"));
      m.done();
      list.push_back({key, group, value});
    }
    const bool from = t.second;
    out([from, list] {
      (from ? wanboard_clear_mc_from_wan : wanboard_clear_mc_to_wan)(-1);
      for (const auto &m : list) (from ? wanboard_add_mc_from_wan : wanboard_add_mc_to_wan)(m[0], m[1], m[2]);
    });
  }
  o.done();
}

void mc_log_action(Obj &o, std::vector<Call> &calls) {
  Out out{calls};
  Checker &ck = o.ck();
  const json *t = o.opt("text"), *h = o.opt("hex");
  if ((t != nullptr) == (h != nullptr)) ck.fail(o.at(t ? "hex" : "text"), "give the log entry as either text or hex");
  std::array<uint8_t, WANBOARD_MC_LOG_ENTRY_SIZE> e{};
  if (t) {
    const std::string s = text(ck, *t, o.at("text"), WANBOARD_MC_LOG_ENTRY_SIZE - 1);
    memcpy(e.data(), s.data(), std::min(s.size(), e.size() - 1));
  } else {
    const std::vector<uint8_t> b = hex_bytes(ck, *h, o.at("hex"), WANBOARD_MC_LOG_ENTRY_SIZE);
    std::copy(b.begin(), b.end(), e.begin());
  }
  o.done();
  out([e] { wanboard_add_mc_log_entry(e.data()); });
}

void nqos_action(Obj &o, std::vector<Call> &calls) {
  Out out{calls};
  Checker &ck = o.ck();
  const std::string p = o.at("bridges");
  const json &v = array(ck, o.req("bridges"), p, 0, WANBOARD_NQOS_BRIDGES, "the NQoS bridges");
  struct Bridge {
    std::string name1, name2;
    int v[4];
  };
  std::vector<Bridge> list;
  for (size_t i = 0; i < v.size(); ++i) {
    Obj b(ck, v[i], p + "/" + std::to_string(i), "a bridge");
    Bridge e{text(ck, b.req("name1"), b.at("name1"), 127), text(ck, b.req("name2"), b.at("name2"), 127), {-1, -1, -1, -1}};
    if (const json *x = b.opt("values")) {
      array(ck, *x, b.at("values"), 4, 4, "the four bridge values");
      for (int k = 0; k < 4; ++k) e.v[k] = static_cast<int>(integer(ck, (*x)[k], b.at("values") + "/" + std::to_string(k), -1, kI32Max));
    }
    b.done();
    list.push_back(e);
  }
  o.done();
  out([list] {
    wanboard_clear_nqosbridges();
    for (const Bridge &b : list) wanboard_add_nqosbridge(b.name1.c_str(), b.name2.c_str(), b.v[0], b.v[1], b.v[2], b.v[3]);
  });
}

using ActionParser = void (*)(Obj &, std::vector<Call> &);
const struct {
  const char *name;
  ActionParser parse;
} kActions[] = {{"writer", writer_action},   {"reset", reset_action}, {"board", board_action},       {"line", line_action},
                {"traffic", traffic_action}, {"conn", conn_action},   {"ipv6", ipv6_action},         {"routes", routes_action},
                {"multicast", multicast_action}, {"mc_log", mc_log_action}, {"nqos", nqos_action}};

void action(Checker &ck, const json &j, const std::string &path, std::vector<Call> &calls) {
  Obj o(ck, j, path, "an action");
  const json &kind = o.req("action");
  std::string names;
  for (const auto &a : kActions) {
    if (kind.is_string() && kind.get<std::string>() == a.name) {
      // Checked again under the action's own name, "action" being one of its fields.
      Obj fields(ck, j, path, std::string("the ") + a.name + " action");
      fields.opt("action");
      a.parse(fields, calls);
      return;
    }
    names += std::string(names.empty() ? "" : ", ") + a.name;
  }
  ck.fail(o.at("action"), "unknown action " + shown(kind) + ": give " + names);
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
  bool key(string_t &k) override { return levels.back().key = k, true; }
  bool end_object() override { return levels.pop_back(), value(), true; }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return levels.pop_back(), value(), true; }
  bool parse_error(std::size_t pos, const std::string &, const nlohmann::json::exception &ex) override {
    position = pos;
    message = ex.what();
    return false;
  }
  std::string path() const {
    std::string p;
    for (const Level &l : levels) p += "/" + (l.array ? std::to_string(l.index) : pointer_part(l.key));
    return p;
  }
  int step() const {
    if (!levels.empty() && levels[0].array) return static_cast<int>(levels[0].index);
    if (levels.size() >= 2 && !levels[0].array && levels[0].key == "steps" && levels[1].array) return static_cast<int>(levels[1].index);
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

// Checks the text's syntax and depth; a fault is reported at the step and
// JSON path where it is found.  A document cut off inside its list of steps
// is taken up to its last complete step, with a warning: cut is then that
// text.
void check_syntax(Checker &ck, const std::string &text, std::string &cut) {
  PathTracker t;
  if (json::sax_parse(text, &t)) return;
  const std::string closed = closed_after_last_step(text, t);
  PathTracker again;
  if (!closed.empty() && json::sax_parse(closed, &again)) {
    const size_t complete = t.levels[1].index;
    ck.warn("/steps", "the file ends inside its list of steps (a recording that was cut off?): " +
                          (complete == 0   ? std::string("it has no complete step")
                           : "playing the " + std::to_string(complete) + (complete == 1 ? " complete step" : " complete steps")));
    cut = closed;
    return;
  }
  ck.step = t.step();
  if (t.too_deep)
    ck.fail(t.path(), "values nested more than " + std::to_string(kMaxDepth) + " levels deep: a scenario needs far fewer");
  size_t line = 1, column = 1;
  for (size_t i = 0; i + 1 < t.position && i < text.size(); ++i) {
    if (text[i] == '\n') ++line, column = 1;
    else ++column;
  }
  // The parser's message after its own position ("... column 7: syntax error ...").
  std::string why = t.message;
  const size_t column_at = why.find("column ");
  const size_t colon = why.find(": ", column_at == std::string::npos ? 0 : column_at);
  if (colon != std::string::npos) why = why.substr(colon + 2);
  ck.fail(t.path(), "not valid JSON at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + printable(why));
}

}  // namespace

Plan parse_scenario(const std::string &text, const std::string &name, std::vector<std::string> &warnings) {
  Checker ck{name, warnings};
  std::string cut;
  check_syntax(ck, text, cut);
  const json doc = json::parse(cut.empty() ? text : cut, nullptr, false);
  if (doc.is_discarded()) ck.fail("", "not valid JSON");  // found by check_syntax already

  const json *steps = &doc;
  std::string base;
  const json *duration = nullptr;
  if (doc.is_object()) {
    Obj top(ck, doc, "", "the scenario");
    if (const json *v = top.opt("wanboard_scenario")) integer(ck, *v, "/wanboard_scenario", 1, 1);  // the only format so far
    if (const json *v = top.opt("description"))
      if (!v->is_string()) ck.fail("/description", "give a text, not " + shown(*v));
    duration = top.opt("duration");
    steps = &top.req("steps");
    base = "/steps";
    top.done();
  } else if (!doc.is_array()) {
    ck.fail("", "give a scenario as an object {\"steps\": [...]} or a list of steps, not " + shown(doc));
  }
  if (!steps->is_array()) ck.fail(base, "give the steps as a list [...], not " + shown(*steps));

  Plan plan;
  int64_t last = 0;
  for (size_t i = 0; i < steps->size(); ++i) {
    ck.step = static_cast<int>(i);
    const std::string p = base + "/" + std::to_string(i);
    Obj s(ck, (*steps)[i], p, "a step");
    const json &t = s.req("time");
    if (!t.is_number()) ck.fail(s.at("time"), "give the step's time in seconds from the start, not " + shown(t));
    const double secs = t.get<double>();
    if (!(secs >= 0 && secs <= kMaxSeconds)) ck.fail(s.at("time"), shown(t) + " is out of range: give 0 to 10000000 seconds");
    Step step;
    step.time_ms = llround(secs * 1000);
    if (step.time_ms < last) ck.fail(s.at("time"), "the steps go back in time: this one is before the step before it");
    last = step.time_ms;
    if (const json *note = s.opt("note"))
      if (!note->is_string()) ck.fail(s.at("note"), "give a text, not " + shown(*note));
    const json &actions = s.req("actions");
    if (!actions.is_array()) ck.fail(s.at("actions"), "give the actions as a list [...], not " + shown(actions));
    s.done();
    for (size_t a = 0; a < actions.size(); ++a) action(ck, actions[a], s.at("actions") + "/" + std::to_string(a), step.calls);
    plan.steps.push_back(std::move(step));
  }
  ck.step = -1;
  plan.end_ms = last;
  if (duration) {
    if (!duration->is_number() || !(duration->get<double>() >= 0 && duration->get<double>() <= kMaxSeconds))
      ck.fail("/duration", "give the scenario's length in seconds, 0 to 10000000, not " + shown(*duration));
    plan.end_ms = llround(duration->get<double>() * 1000);
    if (plan.end_ms < last) ck.fail("/duration", "the scenario ends before its last step (at " + shown(json(static_cast<double>(last) / 1000.0)) + " s)");
  }
  return plan;
}

}  // namespace cli
