// The text forms of board values.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "base/format.h"

namespace {

// A negative len asks for the plain address; 0 would be a real prefix length and print as /0. Text
// that does not parse is recorded as a failure, and the message names it.
std::string v6(const char *text, int len = -1) {
  uint8_t a[16];
  EXPECT_EQ(inet_pton(AF_INET6, text, a), 1) << text;
  return len < 0 ? cli::ipv6(a) : cli::ipv6_prefix(a, len);
}

TEST(Format, Addresses) {
  // The word has the first octet in its top byte: 0xC0 is 192, 0x00 is 0, 0x02 is 2 and 0x01 is 1.
  EXPECT_EQ(cli::ipv4(0xC0000201u), "192.0.2.1");
  EXPECT_EQ(cli::ipv4(cli::ipv4_word(203, 0, 113, 45)), "203.0.113.45");
  EXPECT_EQ(cli::ipv4(0xFFFFFFFFu), "255.255.255.255");
  EXPECT_EQ(cli::ipv4(0), "0.0.0.0");
  // RFC 5952: lower case, longest zero run compressed, a single zero group kept.
  EXPECT_EQ(v6("2001:0DB8:0000:0000:0000:0000:0000:0001"), "2001:db8::1");
  EXPECT_EQ(v6("2001:db8:0:1:1:1:1:1"), "2001:db8:0:1:1:1:1:1");
  // Two zero runs of equal length: the first one is compressed and the second is written out.
  EXPECT_EQ(v6("2001:db8:0:0:1:0:0:1"), "2001:db8::1:0:0:1");
  EXPECT_EQ(v6("2001:db8:200::", 56), "2001:db8:200::/56");
  const uint8_t m[6] = {0x02, 0x00, 0x5e, 0xAB, 0x0c, 0xff};
  EXPECT_EQ(cli::mac(m), "02:00:5e:ab:0c:ff");
}

TEST(Format, TimesAndDurations) {
  EXPECT_EQ(cli::utc_time(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(cli::utc_time(1700000000), "2023-11-14T22:13:20Z");
  // The largest unit that is not zero comes first and the smaller ones follow even at 0. 90061 is
  // 86400 + 3600 + 60 + 1, one of each.
  const std::pair<uint64_t, const char *> cases[] = {{0, "0s"},
                                                     {59, "59s"},
                                                     {60, "1m 0s"},
                                                     {3599, "59m 59s"},
                                                     {3600, "1h 0m 0s"},
                                                     {86399, "23h 59m 59s"},
                                                     {86400, "1d 0h 0m 0s"},
                                                     {90061, "1d 1h 1m 1s"}};
  for (const auto &c : cases) EXPECT_EQ(cli::duration(c.first), c.second) << c.first;
  EXPECT_EQ(cli::lifetime(cli::kInfinite), "infinite");
  EXPECT_EQ(cli::lifetime(7200), "2h 0m 0s");
}

TEST(Format, Bandwidth) {
  // Units go in steps of 1000, with one decimal below 100 and none at 250. 999999 would round to
  // 1000 kbit/s, so it moves up to 1.0 Mbit/s.
  const std::pair<uint64_t, const char *> cases[] = {{0, "0 bit/s"},
                                                     {999, "999 bit/s"},
                                                     {1000, "1.0 kbit/s"},
                                                     {12500, "12.5 kbit/s"},
                                                     {99949, "99.9 kbit/s"},
                                                     {250000000, "250 Mbit/s"},
                                                     {40000000, "40.0 Mbit/s"},
                                                     {999999, "1.0 Mbit/s"},
                                                     {1000000000, "1.0 Gbit/s"},
                                                     {UINT64_MAX, "18.4 Ebit/s"}};
  for (const auto &c : cases) EXPECT_EQ(cli::bandwidth(c.first), c.second) << c.first;
}

TEST(Format, PrintableKeepsTextAndEscapesControls) {
  // Some literals are split because a hex escape takes in each hex digit that follows: "\x9f"
  // directly before "e" would be read as one number. A backslash in the input is doubled, so that
  // literal text cannot be taken for an escape.
  const std::pair<std::string, std::string> cases[] = {
      {"internet", "internet"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e",
       "Gr\xc3\xbc\xc3\x9f"
       "e"},                                  // UTF-8 stays
      {"\x1b[2J", "\\x1b[2J"},                // ESC
      {"a\tb\nc\x7f", "a\\x09b\\x0ac\\x7f"},  // C0 and DEL
      {"\xc2\x9b"
       "1m",
       "\\xc2\\x9b1m"},  // C1 CSI as UTF-8
      {"\x9b"
       "1m",
       "\\x9b1m"},                          // raw 8-bit CSI
      {"\xc3", "\\xc3"},                    // cut sequence
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},  // overlong
      {"back\\slash", "back\\\\slash"},
  };
  for (const auto &c : cases) EXPECT_EQ(cli::printable(c.first), c.second) << c.second;
}

}  // namespace

TEST(Format, JsonSafeEscapesDelAndC1Only) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"vdsl"})", R"({"name":"vdsl"})"},
      {"{\"n\":\"a\x7f"
       "b\"}",
       R"({"n":"a\u007fb"})"},
      {"\"\xc2\x80\xc2\x9b\xc2\x9f\"", R"("\u0080\u009b\u009f")"},
      {"\"\xc2\xa0\xc3\xa9\xe2\x82\xac\"", "\"\xc2\xa0\xc3\xa9\xe2\x82\xac\""},  // U+00A0, é, €: no controls
      {"\"\xe2\x80\x9b\"", "\"\xe2\x80\x9b\""},                                  // 80 9B inside another character stays
      {R"("\u001b")", R"("\u001b")"},                                            // what the writer escaped already
  };
  for (const auto &c : cases) EXPECT_EQ(cli::json_safe(c.first), c.second) << c.first;
}
