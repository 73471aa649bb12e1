// The one writer of every JSON text the command prints or serves: the
// board, one connection, one line, record's scenario, watch's events and
// the server's answers.  It appends to one string, reserved beforehand,
// and escapes each text as it goes: control bytes, DEL and the C1 controls
// as \u00XX (so no terminal or log reading the output acts on them), and
// bytes that are not UTF-8 (region texts need not be) replaced by U+FFFD.
// Its layout is that of nlohmann's dump(indent): compact (indent < 0) or
// indent spaces per level, ": " after a key.
#ifndef WANBOARD_TOOLS_BASE_JSON_WRITER_H
#define WANBOARD_TOOLS_BASE_JSON_WRITER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cli {
inline namespace base {

// s as the inside of a JSON string (no quotes), appended to out.
void json_escape(std::string &out, const char *s, size_t n);

class JsonWriter {
 public:
  explicit JsonWriter(int indent = -1, size_t reserve = 256);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member of the open object.
  void key(const char *k, size_t n);
  void key(const char *k) { key(k, strlen(k)); }
  void key(const std::string &k) { key(k.data(), k.size()); }

  void text(const char *s, size_t n);
  void text(const char *s) { text(s, strlen(s)); }
  void text(const std::string &s) { text(s.data(), s.size()); }
  void number(int64_t x);
  void number(uint64_t x);
  void number(int x) { number(static_cast<int64_t>(x)); }
  void number(unsigned x) { number(static_cast<uint64_t>(x)); }
  void real(double x);  // as nlohmann writes it: shortest round trip, "1.0" for a whole number, null for NaN
  void boolean(bool x);
  void null();
  // A value of the JSON library: its objects' members in their own order,
  // or (sorted) in the byte order of their keys at every level.
  void value(const nlohmann::ordered_json &v, bool sorted = false);
  void value(const nlohmann::json &v);

  // A value written by another JsonWriter at the same depth, as it is.
  void raw(const char *json, size_t n);

  // For a part of a document written apart (JsonObject): what follows is
  // one value that lands at depth levels of the document, after what is
  // written already.
  void begin_fragment(size_t depth);
  // The level of what is written next (1 inside the outermost container).
  size_t depth() const { return base_ + open_.size(); }
  size_t size() const { return out_.size(); }
  const char *data() const { return out_.data(); }
  void clear() {
    out_.clear();
    begin_fragment(0);
  }

  const std::string &str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  // The separator and the line break before the next element.
  void element();
  void close(char c);
  void newline(size_t level);
  template <typename J>
  void write(const J &v, bool sorted);

  std::string out_;
  int indent_;
  std::vector<uint32_t> open_;  // elements so far of each open container
  size_t base_ = 0;             // the depth of the fragment begun last
  bool after_key_ = false;
};

// v as JSON text through JsonWriter (its objects' members in their order).
std::string json_text(const nlohmann::ordered_json &v, int indent = -1);

}  // namespace base
}  // namespace cli

#endif
