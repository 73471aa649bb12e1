// The JSON writer of the command (base/json_writer.h) and the documents
// written from the field tables (render/json_object.h), against the JSON
// library's own dump of the same values: the same text, byte for byte,
// but for DEL and the C1 controls, which the writer escapes and the
// library writes raw.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "board/schema.h"
#include "render/json.h"
#include "render/json_object.h"

namespace cli {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The library's text with DEL and C1 (C2 80 to C2 9F) as \u00XX.
std::string escaped_del_c1(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(s[i + 1]) <= 0x9F;
    if (c == 0x7F || c1) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c1 ? static_cast<unsigned char>(s[++i]) : c);
      out += buf;
    } else {
      out += s[i];
    }
  }
  return out;
}

template <typename J>
std::string library_text(const J &v, int indent) {
  return escaped_del_c1(v.dump(indent, ' ', false, J::error_handler_t::replace));
}

std::string written_text(const std::string &s) {
  JsonWriter w;
  w.text(s);
  return w.take();
}

TEST(JsonWriter, TextsAreEscapedAndBrokenUtf8Replaced) {
  const std::pair<std::string, std::string> cases[] = {
      {"vdsl", R"("vdsl")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"a\x7f"
       "b",
       R"("a\u007fb")"},
      {"\xc2\x80\xc2\x9b\xc2\x9f", R"("\u0080\u009b\u009f")"},
      // U+00A0, é, €, an emoji: printed as they are.
      {"\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"\xe2\x80\x9b", "\"\xe2\x80\x9b\""},  // 80 9B inside another character
      // Not UTF-8: U+FFFD for a byte that starts nothing, for a sequence
      // broken off (the byte that broke it looked at anew), for an
      // overlong form, a surrogate, a code point above U+10FFFF and a
      // sequence cut off at the end.
      {"a\x80z", "\"a\xef\xbf\xbdz\""},
      {"\xff\xfe", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xe2\x82z", "\"\xef\xbf\xbdz\""},
      {"\xc3\x1b", "\"\xef\xbf\xbd\\u001b\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xe0\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"ab\xf0\x9f\x98", "\"ab\xef\xbf\xbd\""},
      {"\xc2\xc2\x85", "\"\xef\xbf\xbd\\u0085\""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(written_text(c.first), c.second) << c.first;
    EXPECT_EQ(written_text(c.first), library_text(json(c.first), -1)) << c.first;
  }
}

// Texts drawn from bytes rich in what needs care, the same as the library
// writes them.
TEST(JsonWriter, RandomTextsAsTheLibraryWritesThem) {
  const std::string bytes =
      "a\"\\\x01\x1b\x7f\x80\x9f\xa0\xbf\xc0\xc2\xc3\xdf\xe0\xe2\xed\xef\xf0\xf4\xf5\xff"
      "\n";
  uint32_t x = 2463534242u;
  for (int n = 0; n < 3000; ++n) {
    std::string s;
    const size_t len = x % 12;
    for (size_t i = 0; i < len; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      s += bytes[x % bytes.size()];
    }
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    ASSERT_EQ(written_text(s), library_text(json(s), -1)) << testing::PrintToString(s);
  }
}

// Nested values, empty ones, numbers of every kind, compact and indented,
// in their own order and sorted.
TEST(JsonWriter, ValuesAreLaidOutAsTheLibraryDoes) {
  const ordered_json v = ordered_json::parse(R"({
    "z": [1, -2, 18446744073709551615, -9223372036854775808, 0.5, 1.0, -0.0, 1e300, 3.0e-7, 123456789.25],
    "a": {"y": {}, "b": [], "x": [[], {}, [null, true, false]], "é": "\u0007\u007f"},
    "m": {"k": {"c": 1, "b": {"z": 0, "a": 1}}, "a": "text"},
    "": null
  })");
  for (const int indent : {-1, 0, 2, 4}) {
    JsonWriter in_order(indent), sorted(indent);
    in_order.value(v);
    sorted.value(v, true);
    EXPECT_EQ(in_order.str(), library_text(v, indent)) << indent;
    EXPECT_EQ(sorted.str(), library_text(json(v), indent)) << indent;
  }
}

// A board in memory with texts full of controls, broken UTF-8 and quotes in
// every record, a line in use with its histories, and table entries.
Board evil_board() {
  const std::string evil = "ev\"il\\\x1b]0;\x07\x7f\xc2\x9b\xc2\x85\xff\xe2\x82 \xc3\xa9";
  Board b = empty_board();
  b.wandmanager_name = b.wandmanager_stateinfo = b.active_provider = b.ipbridge_ifname = evil;
  b.primary_line = 1;
  b.roles.active_internet = 0;
  b.internet_usable = true;
  for (Conn &c : b.conns) {
    c.name = c.line_name = c.ifacename = c.dnsdomain = c.sipserver = c.acname = evil + std::to_string(c.nr);
    c.error.text = c.v6.error.text = c.v6.aftr_fqdn = evil;
    c.machine.status = WANBOARD_CONNSTATUS_CONNECTED;
    c.machine.connect_uptime = 100;
    c.machine.connect_time = 1700000100;
    c.ipaddress = 0xC0000201;
    c.v6.ntp.push_back({0, 1, evil});
    c.v6.dns.push_back({0, 1, {0x20, 0x01, 0x0d, 0xb8}, 3600});
    c.v6.delegated.is_set = true;
    c.v6.delegated.prefix_len = 56;
    Option o;
    o.code = 15;
    o.data.assign(evil.begin(), evil.end());
    o.len = static_cast<int>(o.data.size());
    c.dhcp.push_back(o);
    c.in_use = true;
  }
  for (Line &line : b.lines) {
    line.name = line.docsis_initstate = line.ui_lineid = line.ui_tr069_1 = line.ui_tr069_2 = evil;
    line.in_use = line.nr == 1;
    for (History *h : {&line.upstream, &line.downstream, &line.mc_downstream, &line.guest_downstream})
      h->samples.assign(WANBOARD_RATE_SAMPLES, {1, 2, 3, 4, 5});
    for (History &h : line.tclass) h.samples.assign(WANBOARD_RATE_SAMPLES, {6, 7, 8, 9, UINT64_MAX});
  }
  b.routes.push_back({3, 1, {1, 2, 3, -4}});
  b.mc_from_wan.push_back({0, 1, 0x7F000001, 9});
  b.nqos.push_back({evil, evil, {1, 2, 3, 4}});
  b.mc_log.push_back({});
  return b;
}

// What a record's object was as the library's sorted document: the
// fields' values put at their keys, then nr (and the IPv6 side).
template <typename Rec>
json record_doc(Table<Rec> t, const Rec &r) {
  return json(fields_value(t, r));
}

TEST(JsonObject, RecordsAreTheLibrarysSortedDocumentOfTheirFields) {
  const Board b = evil_board();
  for (const int indent : {-1, 4}) {
    for (const Conn &c : b.conns) {
      json doc = record_doc(conn_fields(), c);
      doc["nr"] = c.nr;
      doc["ipv6"] = record_doc(ipv6_fields(), c.v6);
      EXPECT_EQ(conn_json_text(c, indent), library_text(doc, indent)) << "connection " << c.nr;
    }
    for (const Line &line : b.lines) {
      json doc = record_doc(line_fields(), line);
      doc["nr"] = line.nr;
      EXPECT_EQ(line_json_text(line, indent), library_text(doc, indent)) << "line " << line.nr;
    }
    // The globals and the tables, one object as in the board's document.
    json doc = record_doc(board_fields(), b);
    const json tables = record_doc(table_fields(), b);
    for (auto it = tables.begin(); it != tables.end(); ++it) doc[it.key()] = it.value();
    JsonObject o(indent);
    o.begin(0);
    o.fields(JsonObject::kTop, board_fields(), b);
    o.fields(JsonObject::kTop, table_fields(), b);
    JsonWriter w(indent);
    o.write(w);
    EXPECT_EQ(w.str(), library_text(doc, indent));
  }
}

// Members given apart: a key "a/b" in the object a, one object however
// many fields it gathers, the last of one key standing.
TEST(JsonObject, KeysNestAndTheLastOfAKeyStands) {
  JsonObject o(-1);
  o.begin(0);
  o.member(JsonObject::kTop, "b").number(1);
  const int a = o.child(JsonObject::kTop, "a", 1);
  o.member(a, "y").text("first");
  o.member(JsonObject::kTop, "ab").boolean(true);
  o.member(o.child(JsonObject::kTop, "a", 1), "x").null();
  o.member(a, "y").text("second");
  o.member(JsonObject::kTop, "b").number(2);
  JsonWriter w;
  o.write(w);
  EXPECT_EQ(w.str(), R"({"a":{"x":null,"y":"second"},"ab":true,"b":2})");
}

}  // namespace
}  // namespace cli
