// Walks over the field tables (schema.h) that several renderings share:
// the record as a JSON object, as record's scenario values, as show's
// lines, and the comparison of its event subjects.
#include "board/schema.h"

#include "board/schema_parts.h"

namespace cli {
inline namespace board {

std::vector<std::string> key_parts(const char *key) {
  std::vector<std::string> parts;
  std::string part;
  for (const char *p = key; *p; ++p) {
    if (*p == '/') parts.push_back(part), part.clear();
    else part += *p;
  }
  parts.push_back(part);
  return parts;
}

template <typename J>
void put_at(J &doc, const char *key, const Value &v, bool spread) {
  if (spread) {
    J *obj = &doc;
    if (*key)
      for (const std::string &part : key_parts(key)) obj = &(*obj)[part];
    for (auto it = v.begin(); it != v.end(); ++it) (*obj)[it.key()] = J(it.value());
    return;
  }
  const std::vector<std::string> parts = key_parts(key);
  schema::container_of(doc, parts)[parts.back()] = J(v);
}
template void put_at<Value>(Value &, const char *, const Value &, bool);
template void put_at<nlohmann::json>(nlohmann::json &, const char *, const Value &, bool);

template <typename Rec>
Value fields_value(Table<Rec> t, const Rec &r) {
  Value out = Value::object();
  for (const Field<Rec> &f : t) put_at(out, f.key, f.value(r), f.is(kMembersSpread));
  return out;
}

template <typename Rec>
Value fields_scenario(Table<Rec> t, const Rec &r) {
  Value out = Value::object();
  for (const Field<Rec> &f : t) {
    if (!f.set) continue;  // not played: derived or fed
    const Value v = f.scenario ? f.scenario(r) : f.value(r);
    if (!v.is_discarded()) put_at(out, f.key, v, f.is(kMembersSpread));
  }
  return out;
}

namespace {

// One line of a field whose value is a single JSON value.
std::string shown_value(Kind kind, const Value &v) {
  if (v.is_string()) {
    const std::string &s = v.get_ref<const std::string &>();
    if (kind == Kind::kIpv4 || kind == Kind::kIpv6) return s == "0.0.0.0" || s == "::" ? "-" : s;
    return printable_or_dash(s);
  }
  if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
  if (v.is_array()) {
    std::string out;
    for (const auto &x : v) out += (out.empty() ? "" : " ") + shown_value(kind, x);
    return out;
  }
  if (v.is_object()) {
    // "voip 1, tr069 1, ...": each member by its key.
    std::string out;
    for (auto it = v.begin(); it != v.end(); ++it)
      out += (out.empty() ? "" : ", ") + it.key() + " " + shown_value(Kind::kInt, it.value());
    return out;
  }
  return v.is_null() ? "-" : v.dump();
}

}  // namespace

template <typename Rec>
ShowLines fields_show(Table<Rec> t, const Rec &r) {
  ShowLines out;
  for (const Field<Rec> &f : t) {
    if (!f.label) continue;  // on the line of the field before
    if (f.show) f.show(out, r, f.label);
    else out.emplace_back(f.label, shown_value(f.kind, f.value(r)));
  }
  return out;
}

template <typename Rec>
bool same_for_events(Table<Rec> t, const Rec &a, const Rec &b) {
  for (const Field<Rec> &f : t) {
    if (!f.is(kEventSubject)) continue;
    if (f.same ? !f.same(a, b) : f.value(a) != f.value(b)) return false;
  }
  return true;
}

#define WANBOARD_SCHEMA_WALKS(Rec)                              \
  template Value fields_value<Rec>(Table<Rec>, const Rec &);    \
  template Value fields_scenario<Rec>(Table<Rec>, const Rec &); \
  template ShowLines fields_show<Rec>(Table<Rec>, const Rec &); \
  template bool same_for_events<Rec>(Table<Rec>, const Rec &, const Rec &);
WANBOARD_SCHEMA_WALKS(Conn)
WANBOARD_SCHEMA_WALKS(Ipv6)
WANBOARD_SCHEMA_WALKS(Line)
WANBOARD_SCHEMA_WALKS(Board)
#undef WANBOARD_SCHEMA_WALKS

}  // namespace board
}  // namespace cli
