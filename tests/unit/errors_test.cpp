/*
 * Checks the error reports, error texts and redial data that the library keeps for each
 * connection. Two tables pair setters and getters with their region offsets, so one test body
 * covers the IPv4 and IPv6 reports and another the three text fields. Setters are checked against
 * the raw big-endian bytes and getters against what was stored, often through a role selector. Bad
 * numbers must be reported without taking a lock or changing the region, but what the caller's
 * outputs then hold differs between the getters.
 */
#include <limits.h>

#include <cstring>
#include <string>

#include "fake_region_test.h"
#include "region_at.h"

namespace {

constexpr size_t kTv = header_at(FIELD(header, tv_connection));

using Errors = FakeRegionTest;

// Where each side keeps its error report.
struct ErrorSide {
  // The offsets uptime and status are relative to the connection's record; at() turns a connection
  // and such an offset into a region offset. The helpers below add the member's place inside the
  // report, so both sides share the same checks.
  const char *name;
  int (*set)(int, int32_t, int16_t, int32_t);
  void (*get)(int, int32_t *, int16_t *, int32_t *);
  size_t (*at)(int, size_t);
  size_t uptime, status;  // the stamp and the report (a wanboard_errorstatus)
  size_t code() const { return status + FIELD(errorstatus, code); }
  size_t detail() const { return status + FIELD(errorstatus, detail); }
  size_t gap() const { return status + FIELD(errorstatus, reserved_detail); }
  size_t extra() const { return status + FIELD(errorstatus, extra); }
};
// The getter without a version in its name reads the IPv4 side only.
const ErrorSide kErrorSides[] = {
    {"ipv4", wanboard_set_ipv4_errorstatus, wanboard_get_errorstatus, conn_at, FIELD(conn, error_uptime),
     FIELD(conn, errorstatus)},
    {"ipv6", wanboard_set_ipv6_errorstatus, wanboard_get_ipv6_errorstatus, ipv6_at, FIELD(ipv6conn, ipv6_error_uptime),
     FIELD(ipv6conn, ipv6_errorstatus)},
};

TEST_F(Errors, ErrorStatusIsStoredWithItsStampOnItsOwnSide) {
  for (const ErrorSide &side : kErrorSides) {
    SCOPED_TRACE(side.name);
    fake::reset();
    // Fills the gap before the snapshot, so that a setter storing the report as one block, gap
    // included, would be caught.
    memset(fake::at(side.at(4, side.gap())), 0xAA, 2);  // the gap behind the detail
    auto before = image();
    p().uptime = 500;
    p().writerunlock_result = 9;
    // Counts and messages are dropped, but the uptime and unlock result set just above stay in
    // force; the checks below need both.
    forget();
    EXPECT_EQ(side.set(4, 7, -2, INT_MIN), 9);
    EXPECT_EQ(fake::be32_at(side.at(4, side.uptime)), 500u);
    EXPECT_EQ(fake::be32_at(side.at(4, side.code())), 7u);
    EXPECT_EQ(fake::be16_at(side.at(4, side.detail())), 0xFFFEu) << "16 bits, big-endian";
    EXPECT_EQ(fake::be32_at(side.at(4, side.extra())), 0x80000000u);
    EXPECT_EQ(fake::be16_at(side.at(4, side.gap())), 0xAAAAu) << "the gap is never written";
    auto after = image();
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
    // The stamp, code, detail and extra value, without the gap. It is an upper bound because a
    // byte rewritten with its old value does not count as changed: code 7 stored over zeros alters
    // one byte of four.
    const size_t report =
        sizeof(wb::bei32) + sizeof(wb::wanboard_errorstatus) - sizeof(wb::wanboard_errorstatus::reserved_detail);
    EXPECT_LE(changed, report) << "nothing outside the report";

    int32_t code = 0, extra = 0;
    int16_t detail = 0;
    // Planted after the second snapshot, so this write is not counted among the changed bytes.
    fake::put_be32(kTv, 4);
    side.get(WANBOARD_SEL_TV, &code, &detail, &extra);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(detail, -2);
    EXPECT_EQ(extra, INT_MIN);
  }
}

// The stored stamp is an uptime, and the getter adds the platform's start time to it. The later
// IPv6 report at 900 must not move the result from 500. With no report, or a refused number, the
// stamp counts as 0 and the start time itself comes back, so callers cannot tell these two cases
// apart by the value.
TEST_F(Errors, ErrorTimeIsTheCalendarTimeOfTheIpv4Report) {
  p().uptime = 500;
  wanboard_set_ipv4_errorstatus(2, 1, 1, 1);
  p().uptime = 900;
  wanboard_set_ipv6_errorstatus(2, 1, 1, 1);
  EXPECT_EQ(static_cast<uint32_t>(wanboard_get_errortime(2)), 500u + p().time_at_start);
  EXPECT_EQ(static_cast<uint32_t>(wanboard_get_errortime(3)), p().time_at_start) << "never reported";
  forget();
  EXPECT_EQ(static_cast<uint32_t>(wanboard_get_errortime(9)), p().time_at_start);
  EXPECT_EQ(messages(), one(conn_msg(9)));
  EXPECT_EQ(p().locks(), 0);
}

// The outputs are overwritten with zeros here, unlike those of wanboard_get_redialinfo, which keep
// their old values.
TEST_F(Errors, BadSelectorGivesZeroErrorValues) {
  for (const ErrorSide &side : kErrorSides) {
    forget();
    int32_t code = 5, extra = 5;
    int16_t detail = 5;
    side.get(9, &code, &detail, &extra);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(detail, 0);
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(messages(), one(conn_msg(9)));
    EXPECT_EQ(p().locks(), 0);
  }
}

// Each combined setter runs the IPv4 and then the IPv6 setter, each in its own writer section,
// which makes four locks for two calls. A reader can therefore see one side updated before the
// other. Only the status calls need a stamp, hence two uptime reads.
TEST_F(Errors, CombinedSettersAreTwoCompleteCalls) {
  p().writerunlock_result = 4;
  p().uptime = 42;
  EXPECT_EQ(wanboard_set_errorstatus(1, 3, 4, 5), 4);
  EXPECT_EQ(wanboard_set_errorstring(1, "lcp timeout"), 4);
  EXPECT_EQ(p().writerlocks, 4);
  EXPECT_EQ(p().uptime_calls, 2) << "each error status call reads its own stamp";
  for (const ErrorSide &side : kErrorSides) {
    EXPECT_EQ(fake::be32_at(side.at(1, side.uptime)), 42u) << side.name;
    EXPECT_EQ(fake::be32_at(side.at(1, side.extra())), 5u) << side.name;
  }
  EXPECT_STREQ(reinterpret_cast<const char *>(fake::at(conn_at(1, FIELD(conn, errorstring)))), "lcp timeout");
  EXPECT_STREQ(reinterpret_cast<const char *>(fake::at(ipv6_at(1, FIELD(ipv6conn, ipv6_errorstring)))), "lcp timeout");

  const auto before = image();
  forget();
  EXPECT_EQ(wanboard_set_errorstatus(9, 1, 1, 1), 0);
  EXPECT_EQ(wanboard_set_errorstring(-1, "x"), 0);
  // Both halves check the number for themselves, so one bad call is reported twice.
  EXPECT_EQ(messages(), (std::vector<std::string>{conn_msg(9), conn_msg(9), conn_msg(-1), conn_msg(-1)}));
  EXPECT_EQ(p().locks(), 0);
  EXPECT_EQ(image(), before);
}

// The three fixed 128-byte texts.
struct TextField {
  const char *name;
  int (*set)(int, const char *);
  int (*get)(int, char *, unsigned int);
  size_t offset;
};
const TextField kTexts[] = {
    {"errorstring", wanboard_set_ipv4_errorstring, wanboard_get_errorstring, conn_at(3, FIELD(conn, errorstring))},
    {"ipv6_errorstring", wanboard_set_ipv6_errorstring, wanboard_get_ipv6_errorstring,
     ipv6_at(3, FIELD(ipv6conn, ipv6_errorstring))},
    {"acname", wanboard_set_acname, wanboard_get_acname, conn_at(3, FIELD(conn, acname))},
};

TEST_F(Errors, TextsAreCutAt127AndReplaceTheWholeField) {
  const std::string long_text(200, 'x');
  p().writerunlock_result = 5;
  for (const TextField &t : kTexts) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.set(3, long_text.c_str()), 5) << "the setter result";
    const char *field = reinterpret_cast<const char *>(fake::at(t.offset));
    // Compares all 128 bytes, terminator included: 200 characters are cut to 127 so that the last
    // byte stays NUL.
    EXPECT_EQ(std::string(field, 128), std::string(127, 'x') + '\0');
    t.set(3, "ab");
    EXPECT_EQ(std::string(field, 128), std::string("ab") + std::string(126, '\0')) << "no leftovers behind the text";
    // A null text is accepted and stores the empty text.
    t.set(3, nullptr);
    EXPECT_EQ(field[0], '\0');
    char buf[200];
    EXPECT_EQ(t.get(3, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
  }
  const auto before = image();
  forget();
  for (const TextField &t : kTexts) EXPECT_EQ(t.set(9, "y"), 0);
  EXPECT_EQ(messages(), (std::vector<std::string>(3, conn_msg(9))));
  EXPECT_EQ(p().locks(), 0);
  EXPECT_EQ(image(), before);
}

// A size of n leaves room for n - 1 characters and the terminator: size 8 yields 7 characters, and
// size 18 drops the last of 18. The result is the length copied, not the length stored, so a
// caller cannot see the cut from it.
TEST_F(Errors, TextGettersCutToTheCallersSize) {
  const std::string text = "PADO timeout (18)";  // 17 characters
  const std::string text18 = text + "!";
  struct Case {
    unsigned int size;
    std::string expected;
  } cases[] = {{1, ""}, {2, "P"}, {8, text18.substr(0, 7)}, {18, text}, {19, text18}, {500, text18}};
  for (const TextField &t : kTexts) {
    t.set(3, text18.c_str());
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(t.name) + " size " + std::to_string(c.size));
      std::vector<char> buf(600, '#');
      EXPECT_EQ(t.get(3, buf.data(), c.size), static_cast<int>(c.expected.size()));
      EXPECT_EQ(std::string(buf.data()), c.expected);
      // The byte after the terminator must survive even with size 500: getters do not pad the
      // caller's buffer, although setters pad the field.
      EXPECT_EQ(buf[c.expected.size() + 1], '#') << "nothing written behind the terminator";
    }
  }
}

// A field without a terminator still gives at most 127 characters; its last byte is not handed
// out. The q bytes planted behind it would appear in the result if the copy ran on.
TEST_F(Errors, TextGetterNeverReadsPastAnUnterminatedField) {
  for (const TextField &t : kTexts) {
    memset(fake::at(t.offset), 'z', 128);  // written by a foreign process
    memset(fake::at(t.offset + 128), 'q', 8);
    std::vector<char> buf(500, '#');
    EXPECT_EQ(t.get(3, buf.data(), 500), 127) << t.name;
    EXPECT_EQ(std::string(buf.data()), std::string(127, 'z')) << t.name;
    EXPECT_EQ(t.get(3, buf.data(), 128), 127) << t.name;
  }
}

TEST_F(Errors, TextGetterWithABadSelectorOrNoRoomLeavesTheEmptyText) {
  for (const TextField &t : kTexts) t.set(3, "name");
  fake::put_be32(kTv, 3);
  char buf[64];
  EXPECT_EQ(wanboard_get_acname(WANBOARD_SEL_TV, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "name");
  forget();
  for (const TextField &t : kTexts) {
    memset(buf, '#', sizeof buf);
    // A refused selector still writes a terminator, so the caller can print the buffer without
    // looking at the result.
    EXPECT_EQ(t.get(12, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
  }
  EXPECT_EQ(messages(), (std::vector<std::string>(3, conn_msg(12))));
  EXPECT_EQ(p().locks(), 0);
  buf[0] = '#';
  EXPECT_EQ(wanboard_get_errorstring(3, buf, 0), 0);
  EXPECT_EQ(buf[0], '#') << "a size of 0 leaves the buffer alone";
}

TEST_F(Errors, RedialInformationAndNextDisconnectTime) {
  p().uptime = 777;
  p().writerunlock_result = 2;
  // The two values and the stamp come from one call; -3 is stored as its two's complement,
  // 0xFFFFFFFD.
  EXPECT_EQ(wanboard_set_redialinfo(5, -3, 60), 2);
  EXPECT_EQ(wanboard_set_next_disconnect_time(5, 86400), 2);
  EXPECT_EQ(fake::be32_at(conn_at(5, FIELD(conn, redialinfo[0]))), 0xFFFFFFFDu);
  EXPECT_EQ(fake::be32_at(conn_at(5, FIELD(conn, redialinfo[1]))), 60u);
  EXPECT_EQ(fake::be32_at(conn_at(5, FIELD(conn, redial_report_uptime))), 777u);
  EXPECT_EQ(fake::be32_at(conn_at(5, FIELD(conn, next_disconnect_time))), 86400u);

  int32_t first = 0, second = 0;
  EXPECT_EQ(wanboard_get_redialinfo(5, &first, &second), 0);
  EXPECT_EQ(first, -3);
  EXPECT_EQ(second, 60);
  second = 0;
  // Either output may be null and is then skipped.
  EXPECT_EQ(wanboard_get_redialinfo(5, nullptr, &second), 0);
  EXPECT_EQ(second, 60);
  EXPECT_EQ(wanboard_get_redial_report_uptime(5), 777u) << "the raw stamp, not a calendar time";
  EXPECT_EQ(wanboard_get_next_disconnect_time(5), 86400);

  const auto before = image();
  forget();
  first = second = 11;
  // On a bad number this getter returns -1 and leaves both outputs alone. The setters below return
  // 0, not the unlock value 2 that is still configured.
  EXPECT_EQ(wanboard_get_redialinfo(9, &first, &second), -1);
  EXPECT_EQ(first, 11);
  EXPECT_EQ(second, 11);
  EXPECT_EQ(wanboard_get_redial_report_uptime(9), 0u);
  EXPECT_EQ(wanboard_get_next_disconnect_time(9), 0);
  EXPECT_EQ(wanboard_set_redialinfo(9, 1, 1), 0);
  EXPECT_EQ(wanboard_set_next_disconnect_time(-1, 1), 0);
  EXPECT_EQ(p().uptime_calls, 0) << "the redial stamp is read only for a good number";
  EXPECT_EQ(messages(), (std::vector<std::string>{conn_msg(9), conn_msg(9), conn_msg(9), conn_msg(9), conn_msg(-1)}));
  EXPECT_EQ(p().locks(), 0);
  EXPECT_EQ(image(), before);
}

}  // namespace
