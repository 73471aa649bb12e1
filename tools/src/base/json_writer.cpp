#include "base/json_writer.h"

#include <math.h>

#include <algorithm>
#include <charconv>

namespace cli {
inline namespace base {

namespace {

const char kHex[] = "0123456789abcdef";

// The bytes a JSON string takes as they are: printable ASCII but the quote
// and the backslash.
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (unsigned c = 0x20; c < 0x7F; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainBytes kPlain;

void escaped_control(std::string &out, unsigned c) {
  const char e[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
  out.append(e, 6);
}

// The length of the well-formed UTF-8 sequence that starts at s[i] (2 to
// 4), or the number of its bytes before the first that breaks it (0: the
// first byte itself cannot start one).  *whole tells which.
size_t utf8_at(const unsigned char *s, size_t n, size_t i, bool *whole) {
  const unsigned c = s[i];
  size_t len;
  unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
  else {
    *whole = false;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    const unsigned b = i + k < n ? s[i + k] : 0;
    const bool in = k == 1 ? b >= lo && b <= hi : b >= 0x80 && b <= 0xBF;
    if (i + k >= n || !in) {
      *whole = false;
      return k;
    }
  }
  *whole = true;
  return len;
}

}  // namespace

void json_escape(std::string &out, const char *text, size_t n) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  size_t i = 0;
  while (i < n) {
    // The plain run up to the next byte that needs a look.
    size_t j = i;
    while (j < n && kPlain.plain[s[j]]) ++j;
    out.append(text + i, j - i);
    if (j == n) break;
    i = j;
    const unsigned c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: escaped_control(out, c);  // the other controls and DEL
      }
      ++i;
      continue;
    }
    bool whole = false;
    const size_t len = utf8_at(s, n, i, &whole);
    if (!whole) {
      // A byte that starts nothing is replaced; a sequence broken off is
      // replaced up to the byte that broke it, which is looked at anew.
      out += "\xEF\xBF\xBD";
      i += len ? len : 1;
      continue;
    }
    if (c == 0xC2 && s[i + 1] <= 0x9F) escaped_control(out, s[i + 1]);  // C1: U+0080 to U+009F
    else out.append(text + i, len);
    i += len;
  }
}

JsonWriter::JsonWriter(int indent, size_t reserve) : indent_(indent) {
  out_.reserve(reserve);
  open_.reserve(16);
}

void JsonWriter::newline(size_t level) {
  out_ += '\n';
  out_.append(level * static_cast<size_t>(indent_), ' ');
}

void JsonWriter::element() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  if (open_.back()++) out_ += ',';
  if (indent_ >= 0) newline(depth());
}

void JsonWriter::close(char c) {
  const bool had = open_.back() != 0;
  open_.pop_back();
  if (had && indent_ >= 0) newline(depth());
  out_ += c;
}

void JsonWriter::raw(const char *json, size_t n) {
  element();
  out_.append(json, n);
}

void JsonWriter::begin_fragment(size_t depth) {
  open_.clear();
  base_ = depth;
  after_key_ = false;
}

void JsonWriter::begin_object() {
  element();
  out_ += '{';
  open_.push_back(0);
}
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() {
  element();
  out_ += '[';
  open_.push_back(0);
}
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(const char *k, size_t n) {
  element();
  out_ += '"';
  json_escape(out_, k, n);
  out_ += indent_ >= 0 ? "\": " : "\":";
  after_key_ = true;
}

void JsonWriter::text(const char *s, size_t n) {
  element();
  out_ += '"';
  json_escape(out_, s, n);
  out_ += '"';
}

void JsonWriter::number(int64_t x) {
  element();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  out_.append(buf, r.ptr);
}

void JsonWriter::number(uint64_t x) {
  element();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  out_.append(buf, r.ptr);
}

void JsonWriter::real(double x) {
  element();
  if (!isfinite(x)) {
    out_ += "null";
    return;
  }
  char buf[64];
  out_.append(buf, nlohmann::detail::to_chars(buf, buf + sizeof buf, x));
}

void JsonWriter::boolean(bool x) {
  element();
  out_ += x ? "true" : "false";
}

void JsonWriter::null() {
  element();
  out_ += "null";
}

template <typename J>
void JsonWriter::write(const J &v, bool sorted) {
  using T = nlohmann::detail::value_t;
  switch (v.type()) {
    case T::object: {
      begin_object();
      if (!sorted) {
        for (auto it = v.begin(); it != v.end(); ++it) {
          key(it.key());
          write(it.value(), sorted);
        }
      } else {
        using Member = std::pair<const std::string *, const J *>;
        std::vector<Member> members;
        members.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
        std::sort(members.begin(), members.end(), [](const Member &a, const Member &b) { return *a.first < *b.first; });
        for (const Member &m : members) {
          key(*m.first);
          write(*m.second, sorted);
        }
      }
      end_object();
      return;
    }
    case T::array:
      begin_array();
      for (const J &x : v) write(x, sorted);
      end_array();
      return;
    case T::string: text(v.template get_ref<const std::string &>()); return;
    case T::boolean: boolean(v.template get<bool>()); return;
    case T::number_integer: number(v.template get<int64_t>()); return;
    case T::number_unsigned: number(v.template get<uint64_t>()); return;
    case T::number_float: real(v.template get<double>()); return;
    case T::discarded:
      element();
      out_ += "<discarded>";
      return;
    case T::null:
    case T::binary:  // the command makes no binary values
    default: null(); return;
  }
}

void JsonWriter::value(const nlohmann::ordered_json &v, bool sorted) { write(v, sorted); }
// Its objects keep their members in key order already.
void JsonWriter::value(const nlohmann::json &v) { write(v, false); }

std::string json_text(const nlohmann::ordered_json &v, int indent) {
  JsonWriter w(indent);
  w.value(v);
  return w.take();
}

}  // namespace base
}  // namespace cli
