/*
 * Exercises the setters, getters and resets of the sync group records, numbered 0 to 15, against
 * the fake region. A test usually stores through a setter, reads the raw bytes at the field's
 * offset and reads back through the getter, which ties both directions to the stored layout.
 * Functions of one shape share a table of function pointers and offsets. Bad numbers mostly go
 * through expect_rejected, which clears the message and lock counters itself, so counts from
 * earlier calls have to be checked before it. The last two tests cover the wrappers that take the
 * number from the header.
 */
#include <string.h>

#include <string>

#include "fake_region_test.h"
#include "region_at.h"

namespace {

size_t field_at(int sg, size_t offset) { return sg_at(sg, offset); }
// Reads the raw bytes up to the first zero and copies them. The field must be terminated,
// otherwise the text runs on into the bytes behind it; tests that fill a field without a
// terminator therefore read it through the getter.
std::string text_at(int sg, size_t offset) { return reinterpret_cast<const char *>(fake::at(field_at(sg, offset))); }

class SyncGroup : public FakeRegionTest {
 protected:
  // Every bad number: one message per call, no lock, the region unchanged.
  template <typename Call>
  static void expect_rejected(Call call, size_t calls = 1) {
    // 16 is one past the last record, -1 just below the first. The calls argument must equal the
    // number of library calls inside the lambda, since each logs one message.
    for (int bad : {16, -1}) {
      forget();
      const auto before = image();
      call(bad);
      EXPECT_EQ(messages(), std::vector<std::string>(calls, sg_msg(bad)));
      EXPECT_EQ(p().locks(), 0);
      EXPECT_TRUE(image() == before);
    }
  }
};

TEST_F(SyncGroup, Int32FieldsAreStoredBigEndianAndReadBack) {
  struct Case {
    const char *name;
    int (*set)(int, int32_t);
    int (*get)(int);
    size_t offset;
    // What the getter returns for a bad number: 0, but -1 for max_frame_size.
    int bad;
  } cases[] = {
      {"syncstatus", wanboard_set_syncstatus, wanboard_get_syncstatus, FIELD(syncgroup, syncstatus), 0},
      {"max_frame_size", wanboard_set_max_frame_size, wanboard_get_max_frame_size, FIELD(syncgroup, max_frame_size),
       -1},
      {"autodetect_state", wanboard_set_autodetect_state_sg, wanboard_get_autodetect_state_sg,
       FIELD(syncgroup, autodetect_state), 0},
      {"zerotouch_status", wanboard_set_zerotouch_status_sg, wanboard_get_zerotouch_status_sg,
       FIELD(syncgroup, zerotouch_status), 0},
      {"zerotouch_failcount", wanboard_set_zerotouch_failcount_sg, wanboard_get_zerotouch_failcount_sg,
       FIELD(syncgroup, zerotouch_failcount), 0},
      {"mode", wanboard_set_mode_sg, wanboard_get_mode_sg, FIELD(syncgroup, mode), 0},
  };
  // A nonzero unlock result shows that the setters pass it on; a rejected setter takes no lock and
  // returns 0.
  p().writerunlock_result = 7;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    forget();
    // 0xFFFE1DC0 as a word, stored as FF FE 1D C0; negative, so the getter must bring the sign
    // back.
    EXPECT_EQ(c.set(15, -123456), 7);
    EXPECT_EQ(fake::be32_at(field_at(15, c.offset)), static_cast<uint32_t>(-123456));
    EXPECT_EQ(fake::be32_at(field_at(14, c.offset)), 0u) << "neighbour record untouched";
    EXPECT_EQ(c.get(15), -123456);
    EXPECT_EQ(p().writerlocks, 1);
    EXPECT_EQ(p().readerlocks, 1);
    expect_rejected([&](int bad) { EXPECT_EQ(c.set(bad, 1), 0); });
    // The mode getter logs nothing for a bad number, so the check for one message would fail; the
    // next test covers it.
    if (c.get != wanboard_get_mode_sg) {
      expect_rejected([&](int bad) { EXPECT_EQ(c.get(bad), c.bad); });
    }
  }
}

TEST_F(SyncGroup, ModeGetterRejectsQuietlyAndModeTextsFollowTheTable) {
  struct Case {
    unsigned mode;
    const char *text;
  } cases[] = {{0, "unset"}, {1, "DSL"}, {2, "IP-Client"}, {5, "VDSL-Full-Bridge"}, {9, "FIBER"}, {11, "MeshWAN"}};
  for (const Case &c : cases) EXPECT_STREQ(wanboard_mode2str(c.mode), c.text) << c.mode;
  // 11 is the last entry. -1 becomes the largest unsigned value, so it lies above the table as
  // well.
  EXPECT_EQ(wanboard_mode2str(12), nullptr);
  EXPECT_EQ(wanboard_mode2str(static_cast<unsigned>(-1)), nullptr);
  EXPECT_EQ(p().locks(), 0) << "mode2str reads nothing";

  wanboard_set_mode_sg(3, WANBOARD_MODE_CABLE);
  EXPECT_STREQ(wanboard_get_mode_str_sg(3), "CABLE");
  // The value is stored unchecked: 42 comes back as 42 and only its text is null.
  wanboard_set_mode_sg(3, 42);
  EXPECT_EQ(wanboard_get_mode_sg(3), 42);
  EXPECT_EQ(wanboard_get_mode_str_sg(3), nullptr);

  forget();
  // Record 15 is set to 9, so a bad number pulled back to the last record would show as 9 and not
  // 0. The text getter turns that 0 into "unset", not into null.
  fake::put_be32(field_at(15, FIELD(syncgroup, mode)), 9);
  EXPECT_EQ(wanboard_get_mode_sg(16), 0);
  EXPECT_EQ(wanboard_get_mode_sg(-1), 0);
  EXPECT_STREQ(wanboard_get_mode_str_sg(16), "unset");
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(p().locks(), 0);
}

TEST_F(SyncGroup, ValuesWithOptionalOutputs) {
  p().writerunlock_result = 3;
  EXPECT_EQ(wanboard_set_ui_dsbr_sg(4, 77), 3);
  EXPECT_EQ(wanboard_set_ui_wg_code_sg(4, -9), 3);
  EXPECT_EQ(fake::be32_at(field_at(4, FIELD(syncgroup, ui_dsbr))), 77u);
  EXPECT_EQ(fake::be32_at(field_at(4, FIELD(syncgroup, ui_wg_code))), static_cast<uint32_t>(-9));

  int32_t v = 0;
  wanboard_get_ui_dsbr_sg(4, &v);
  EXPECT_EQ(v, 77);
  // The writer's unlock result of 3 has no part in a read: this getter returns 0, or -1 for a bad
  // number.
  EXPECT_EQ(wanboard_get_ui_wg_code_sg(4, &v), 0);
  EXPECT_EQ(v, -9);
  EXPECT_EQ(wanboard_get_ui_wg_code_sg(4, nullptr), 0);
  wanboard_get_ui_dsbr_sg(4, nullptr);

  v = 555;
  expect_rejected(
      [&](int bad) {
        EXPECT_EQ(wanboard_get_ui_wg_code_sg(bad, &v), -1);
        EXPECT_EQ(wanboard_set_ui_dsbr_sg(bad, 1), 0);
      },
      2);
  expect_rejected([&](int bad) { wanboard_get_ui_dsbr_sg(bad, &v); });
  EXPECT_EQ(v, 555) << "a bad number writes nothing";
}

TEST_F(SyncGroup, AutodetectStateAndItsSecondValue) {
  // Both values go in under one writer section, so no reader section can fall between the two.
  EXPECT_EQ(wanboard_set_autodetect_state_sg_ex(2, 5, 6), 0);
  EXPECT_EQ(p().writerlocks, 1);
  EXPECT_EQ(wanboard_set_autodetect_state_sg(2, 8), 0);
  EXPECT_EQ(fake::be32_at(field_at(2, FIELD(syncgroup, autodetect_state))), 8u);
  EXPECT_EQ(fake::be32_at(field_at(2, FIELD(syncgroup, autodetect_state_ex))), 6u)
      << "the plain setter keeps the second value";

  int32_t state = 0, ex = 0;
  EXPECT_EQ(wanboard_get_autodetect_state_sg_ex(2, &state, &ex), 0);
  EXPECT_EQ(state, 8);
  EXPECT_EQ(ex, 6);
  EXPECT_EQ(wanboard_get_autodetect_state_sg_ex(2, nullptr, &ex), 0);

  state = ex = 99;
  expect_rejected(
      [&](int bad) {
        EXPECT_EQ(wanboard_get_autodetect_state_sg_ex(bad, &state, &ex), -1);
        EXPECT_EQ(wanboard_set_autodetect_state_sg_ex(bad, 1, 1), 0);
      },
      2);
  EXPECT_EQ(state, 99);
  EXPECT_EQ(ex, 99);
}

TEST_F(SyncGroup, BandwidthPairsAre64BitAtTheirOffsets) {
  struct Case {
    const char *name;
    int (*set)(int, uint64_t, uint64_t);
    void (*get)(int, uint64_t *, uint64_t *);
    size_t offset;
  } cases[] = {
      {"sync", wanboard_set_sync_bandwidth_sg, wanboard_get_sync_bandwidth_sg, FIELD(syncgroup, sync_bandwidth)},
      {"effective", wanboard_set_effective_brutto_bandwidth_sg, wanboard_get_effective_brutto_bandwidth_sg,
       FIELD(syncgroup, effective_brutto_bandwidth)},
      {"brutto", wanboard_set_brutto_bandwidth_sg, wanboard_get_brutto_bandwidth_sg,
       FIELD(syncgroup, brutto_bandwidth)},
  };
  // Neither value reads the same with its bytes reversed or its halves swapped, so a wrong byte
  // order would show in the raw comparison.
  const uint64_t first = 0x0123456789ABCDEFull, second = 0xFEDCBA9876543210ull;
  p().writerunlock_result = 4;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.set(6, first, second), 4);
    EXPECT_EQ(field_at(6, c.offset) % 8, 0u);
    EXPECT_EQ(fake::be64_at(field_at(6, c.offset)), first);
    EXPECT_EQ(fake::be64_at(field_at(6, c.offset + sizeof(wb::be64))), second);
    EXPECT_EQ(fake::at(field_at(6, c.offset))[0], 0x01) << "high byte first";
    uint64_t a = 0, b = 0;
    c.get(6, &a, &b);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
    b = 0;
    c.get(6, nullptr, &b);
    EXPECT_EQ(b, second);
    a = b = 1;
    expect_rejected(
        [&](int bad) {
          EXPECT_EQ(c.set(bad, 2, 2), 0);
          c.get(bad, &a, &b);
        },
        2);
    EXPECT_EQ(a, 1u);
  }
}

TEST_F(SyncGroup, FlaggedBandwidthsReportZeroWhileTheFlagIsZero) {
  struct Case {
    const char *name;
    int (*set)(int, int32_t, uint64_t, uint64_t);
    void (*get)(int, int32_t *, uint64_t *, uint64_t *);
    size_t flag_offset, offset;
  } cases[] = {
      {"manual", wanboard_set_manual_brutto_bandwidth_sg, wanboard_get_manual_brutto_bandwidth_sg,
       FIELD(syncgroup, manual_brutto_bandwidth_flag), FIELD(syncgroup, manual_brutto_bandwidth)},
      {"ui", wanboard_set_ui_brutto_bandwidth_sg, wanboard_get_ui_brutto_bandwidth_sg,
       FIELD(syncgroup, ui_brutto_bandwidth_flag), FIELD(syncgroup, ui_brutto_bandwidth)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Nonzero markers: under a zero flag the getter has to write zeros, not just leave the outputs
    // alone.
    int32_t flag = 9;
    uint64_t a = 9, b = 9;
    c.set(1, 0, 100, 200);
    EXPECT_EQ(fake::be64_at(field_at(1, c.offset)), 100u) << "values stored even under a zero flag";
    c.get(1, &flag, &a, &b);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);

    // 1 << 40 does not fit in 32 bits, so a cut to a 32-bit word would read back as 0.
    c.set(1, 1, 100, 1ull << 40);
    EXPECT_EQ(fake::be32_at(field_at(1, c.flag_offset)), 1u);
    EXPECT_EQ(fake::be64_at(field_at(1, c.offset + sizeof(wb::be64))), 1ull << 40);
    c.get(1, &flag, &a, &b);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(a, 100u);
    EXPECT_EQ(b, 1ull << 40);
    c.get(1, nullptr, nullptr, &b);
    // Flag and both values come from the same section, so they belong together; the three getter
    // calls since the start of the row make three.
    EXPECT_EQ(p().readerlocks, 3) << "one section per call";

    expect_rejected(
        [&](int bad) {
          EXPECT_EQ(c.set(bad, 1, 1, 1), 0);
          c.get(bad, &flag, &a, &b);
        },
        2);
    EXPECT_EQ(flag, 1);
    forget();
  }
}

TEST_F(SyncGroup, TextsAreCutToTheirFieldsAndNullIsReplaced) {
  const std::string longer(200, 'n');
  wanboard_set_sync_group_name(0, longer.c_str());
  // The field has 128 bytes, the last kept for the terminator, so 127 of the 200 characters stay.
  // The others follow the same rule: 46 for ui_lineid, 131 for ui_tr069_text1, 63 for
  // docsis_initstate.
  EXPECT_EQ(text_at(0, FIELD(syncgroup, sync_group_name)), longer.substr(0, 127));
  wanboard_set_ui_lineid_sg(0, std::string(60, 'l').c_str());
  EXPECT_EQ(text_at(0, FIELD(syncgroup, ui_lineid)), std::string(46, 'l'));
  wanboard_set_ui_tr069_sg(0, longer.c_str(), "second");
  EXPECT_EQ(text_at(0, FIELD(syncgroup, ui_tr069_text1)), longer.substr(0, 131));
  EXPECT_EQ(text_at(0, FIELD(syncgroup, ui_tr069_text2)), "second");
  wanboard_set_docsis_initstate(0, std::string(70, 'd').c_str());
  EXPECT_EQ(text_at(0, FIELD(syncgroup, docsis_initstate)), std::string(63, 'd'));
  EXPECT_EQ(fake::be32_at(field_at(0, FIELD(syncgroup, max_frame_size))), 0u)
      << "the field after the text is untouched";

  // Null is a value here, not a no-op: docsis_initstate becomes a fixed text, while ui_lineid and
  // both tr069 texts become empty and lose what was stored before.
  wanboard_set_docsis_initstate(0, nullptr);
  EXPECT_EQ(text_at(0, FIELD(syncgroup, docsis_initstate)), "*UNKNOWN*");
  wanboard_set_ui_lineid_sg(0, nullptr);
  EXPECT_EQ(text_at(0, FIELD(syncgroup, ui_lineid)), "");
  wanboard_set_ui_tr069_sg(0, nullptr, nullptr);
  EXPECT_EQ(text_at(0, FIELD(syncgroup, ui_tr069_text1)), "");
  EXPECT_EQ(text_at(0, FIELD(syncgroup, ui_tr069_text2)), "");

  expect_rejected(
      [](int bad) {
        EXPECT_EQ(wanboard_set_sync_group_name(bad, "x"), 0);
        EXPECT_EQ(wanboard_set_docsis_initstate(bad, nullptr), 0);
        EXPECT_EQ(wanboard_set_ui_lineid_sg(bad, "x"), 0);
        EXPECT_EQ(wanboard_set_ui_tr069_sg(bad, "x", "y"), 0);
      },
      4);
}

TEST_F(SyncGroup, NameGetterClampsTheSizeAndRefusesTinyBuffers) {
  wanboard_set_sync_group_name(7, std::string(127, 'a').c_str());
  char buf[500];
  memset(buf, 'z', sizeof buf);
  forget();
  EXPECT_EQ(wanboard_get_sync_group_name(7, buf, 1), -1);
  EXPECT_EQ(wanboard_get_sync_group_name(16, buf, 0), -1);
  EXPECT_TRUE(messages().empty()) << "the size is refused before the number is checked";
  EXPECT_EQ(p().locks(), 0);
  EXPECT_EQ(buf[0], 'z');

  // 500 is more than the 128 bytes of the field; the copy must not run past the field into the
  // rest of the record.
  EXPECT_EQ(wanboard_get_sync_group_name(7, buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), std::string(127, 'a'));
  EXPECT_EQ(wanboard_get_sync_group_name(7, buf, 5), 0);
  EXPECT_STREQ(buf, "aaaa");

  // A name left unterminated by another process is cut at the field.
  memset(fake::at(field_at(7, FIELD(syncgroup, sync_group_name))), 'u', 128);
  EXPECT_EQ(wanboard_get_sync_group_name(7, buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), std::string(127, 'u'));

  expect_rejected([&](int bad) { EXPECT_EQ(wanboard_get_sync_group_name(bad, buf, 10), -1); });
}

TEST_F(SyncGroup, FormattedGettersEmptyTheBufferFirst) {
  wanboard_set_docsis_initstate(2, "operational");
  wanboard_set_ui_lineid_sg(2, "LINE-1");
  wanboard_set_ui_tr069_sg(2, "alpha", "beta");
  char buf[64], buf2[64];

  EXPECT_EQ(wanboard_get_docsis_initstate(2, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "operational");
  EXPECT_EQ(wanboard_get_docsis_initstate(2, buf, 5), 0);
  EXPECT_STREQ(buf, "oper");
  EXPECT_EQ(wanboard_get_ui_lineid_sg(2, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "LINE-1");
  // Each text has its own buffer and size: 3 leaves "be" and a terminator, while the first text
  // stays whole.
  EXPECT_EQ(wanboard_get_ui_tr069_sg(2, buf, sizeof buf, buf2, 3), 0);
  EXPECT_STREQ(buf, "alpha");
  EXPECT_STREQ(buf2, "be");
  EXPECT_EQ(p().readerlocks, 4);

  // A size of 0 or below leaves only the leading terminator.
  memset(buf, 'z', sizeof buf);
  EXPECT_EQ(wanboard_get_docsis_initstate(2, buf, -5), 0);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], 'z');

  // An unterminated field is cut at its size.
  memset(fake::at(field_at(2, FIELD(syncgroup, ui_lineid))), 'u', 47);
  EXPECT_EQ(wanboard_get_ui_lineid_sg(2, buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), std::string(46, 'u'));

  forget();
  const auto before = image();
  // These getters empty the output before the number is checked, so a caller that ignores the -1
  // finds an empty text and not an old one.
  strcpy(buf, "old");
  strcpy(buf2, "old");
  EXPECT_EQ(wanboard_get_docsis_initstate(16, buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "");
  strcpy(buf, "old");
  EXPECT_EQ(wanboard_get_ui_tr069_sg(-1, buf, sizeof buf, buf2, sizeof buf2), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_STREQ(buf2, "");
  EXPECT_EQ(messages(), (std::vector<std::string>{sg_msg(16), sg_msg(-1)}));
  EXPECT_EQ(p().locks(), 0);
  EXPECT_TRUE(image() == before);
}

TEST_F(SyncGroup, ResetsClearRecordsButNoTrafficHistory) {
  // Each record gets nonzero bytes, so the comparison can tell a cleared record from one left
  // alone; the traffic part is filled with 0x5A for the same reason.
  for (int sg = 0; sg < 16; ++sg) wanboard_set_sync_group_name(sg, "line");
  wanboard_set_zerotouch_failcount_sg(3, 5);
  memset(fake::at(traffic_at(0)), 0x5A, sizeof(wb::wanboard_region::traffic));
  auto before = image();

  forget();
  EXPECT_EQ(wanboard_reset_sync_group(3), 0);
  EXPECT_EQ(p().writerlocks, 1);
  auto after = image();
  for (size_t i = 0; i < after.size(); ++i) {
    // The records lie back to back, so the start of record 4 is the end of record 3. The ASSERT
    // stops at the first wrong byte instead of reporting them one by one.
    const bool in_record = i >= sg_at(3) && i < sg_at(4);
    ASSERT_EQ(after[i], in_record ? 0 : before[i]) << "byte " << i;
  }
  // A rejected reset returns -1, where a rejected setter returns 0.
  expect_rejected([](int bad) { EXPECT_EQ(wanboard_reset_sync_group(bad), -1); });

  p().writerunlock_result = 6;
  before = image();
  EXPECT_EQ(wanboard_reset_sync_groups(), 6);
  after = image();
  for (size_t i = 0; i < after.size(); ++i) {
    // kSyncGroups as an index gives the offset just behind the last record, the end of the range.
    const bool in_records = i >= sg_at(0) && i < sg_at(wb::kSyncGroups);
    ASSERT_EQ(after[i], in_records ? 0 : before[i]) << "byte " << i;
  }
}

TEST_F(SyncGroup, PrimaryLineWrappersActOnThePrimarySyncGroup) {
  ASSERT_EQ(wanboard_set_primary_syncgroup(5), 0);
  wanboard_set_mode_sg(5, WANBOARD_MODE_LTE);
  wanboard_set_brutto_bandwidth_sg(5, 11, 22);
  wanboard_set_ui_brutto_bandwidth_sg(5, 1, 33, 44);

  // Clears the counts of the setup, so that the 14 below are the seven wrapper calls alone, two
  // each: one to read the primary number and one for the field.
  forget();
  p().writerunlock_result = 8;
  EXPECT_EQ(wanboard_get_mode(), WANBOARD_MODE_LTE);
  EXPECT_EQ(wanboard_set_autodetect_state(12), 8);
  EXPECT_EQ(fake::be32_at(field_at(5, FIELD(syncgroup, autodetect_state))), 12u);
  EXPECT_EQ(wanboard_get_autodetect_state(), 12);
  EXPECT_EQ(wanboard_set_ui_dsbr(-4), 8);
  int32_t dsbr = 0, flag = 0;
  wanboard_get_ui_dsbr(&dsbr);
  EXPECT_EQ(dsbr, -4);
  uint64_t a = 0, b = 0;
  wanboard_get_brutto_bandwidth(&a, &b);
  EXPECT_EQ(a, 11u);
  EXPECT_EQ(b, 22u);
  wanboard_get_ui_brutto_bandwidth(&flag, &a, &b);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(a, 33u);
  EXPECT_EQ(b, 44u);
  EXPECT_EQ(p().locks(), 14) << "each wrapper is two lock sections";
  EXPECT_EQ(fake::be32_at(field_at(0, FIELD(syncgroup, autodetect_state))), 0u) << "sync group 0 untouched";
}

TEST_F(SyncGroup, WrapperWithACorruptPrimaryNumberIsRejected) {
  // The wrapper hands the stored number on, and 99 is refused with the same message and the same 0
  // as a direct call. The lock count is left out of the checks because reading the number takes a
  // section itself.
  fake::put_be32(header_at(FIELD(header, primary_syncgroup)), 99);  // written by some other process
  const auto before = image();
  forget();
  EXPECT_EQ(wanboard_set_ui_dsbr(1), 0);
  EXPECT_EQ(messages(), one(sg_msg(99)));
  EXPECT_TRUE(image() == before);
}

}  // namespace
