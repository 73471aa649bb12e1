/*
 * Exercises the per-line traffic statistics of a shared region: counter updates go in through the
 * wanboard setters, and results are read back both through the getters and as raw big-endian bytes
 * at computed offsets. A setter turns cumulative counters into increases and rates in a 20-slot
 * ring, and the correction calls then trim the newest rates and compute the current maximum. Many
 * tests compare a whole region image before and after a call, so a stray write anywhere fails
 * them. Tests that reuse one line for several cases initialise it first, because last counters,
 * caps and ring position carry over between updates. The final test is independent of the region
 * and checks the 64-by-32-bit division helpers.
 */
#include <string.h>

#include <vector>

#include "divide.h"
#include "fake_region_test.h"
#include "region_at.h"

namespace {

using Rates = FakeRegionTest;

// Where the histories sit (layout.h): per sync group a traffic block of 14
// histories, each 20 samples, then the counters and maxima.
constexpr size_t kBlock = sizeof(wb::wanboard_traffic), kHistory = sizeof(wb::wanboard_rate_history);
constexpr size_t kSample = sizeof(wb::wanboard_rate_sample_be);
// Numbers of the histories inside one traffic block. The ten traffic classes take 1 to 10, so
// class j is history Class0 + j and Down follows at 11; the static_assert below ties these numbers
// to the real layout.
enum Hist { Up = 0, Class0 = 1, Down = 11, Mc = 12, Guest = 13 };
// Byte offsets within one stored sample, so a value can be added straight to a sample's start.
enum SampleField : size_t {
  BytesDelta = FIELD(rate_sample_be, bytes_delta),
  SecondDelta = FIELD(rate_sample_be, second_delta),
  ThirdDelta = FIELD(rate_sample_be, third_delta),
  BytesRate = FIELD(rate_sample_be, bytes_rate),
  SecondRate = FIELD(rate_sample_be, second_rate)
};
// Byte offsets within one history. MaxFixed and NextIndex are 32-bit fields and must be read with
// word(); the others used here are 64-bit and go through field(). Mixing them up would read
// neighbouring bytes.
enum HistField : size_t {
  LastBytes = FIELD(rate_history, last_bytes),
  LastSecond = FIELD(rate_history, last_second),
  LastThird = FIELD(rate_history, last_third),
  MaxRate = FIELD(rate_history, max_rate),
  CurMax = FIELD(rate_history, cur_max_rate),
  MaxFixed = FIELD(rate_history, max_fixed),
  NextIndex = FIELD(rate_history, next_index)
};
static_assert(FIELD(traffic, upstream) == Up * kHistory && FIELD(traffic, traffic_class) == Class0 * kHistory &&
                  FIELD(traffic, downstream) == Down * kHistory && FIELD(traffic, mc_downstream) == Mc * kHistory &&
                  FIELD(traffic, guest_downstream) == Guest * kHistory,
              "the history numbers");

size_t hist_at(int sg, int h) { return history_at(sg, h); }
// Adds up four parts: the history's start, the offset of its sample array, slot times the sample
// size, and the field's offset. The slot is a physical ring position, not an age, and is not
// range-checked.
size_t sample_at(int sg, int h, int slot, SampleField f) {
  return hist_at(sg, h) + FIELD(rate_history, samples[0]) + kSample * static_cast<size_t>(slot) + f;
}
// Reads the stored rate directly, so a test can look at one physical slot without depending on the
// getter's newest-first ordering.
uint64_t rate_at(int sg, int h, int slot) { return fake::be64_at(sample_at(sg, h, slot, BytesRate)); }
uint64_t field(int sg, int h, HistField f) { return fake::be64_at(hist_at(sg, h) + f); }
uint32_t word(int sg, int h, HistField f) { return fake::be32_at(hist_at(sg, h) + f); }

// One setter call. The three values are running counter readings, not increases, so what a step
// records depends on the step before it.
struct Step {
  uint32_t interval;
  uint64_t bytes, second, third;
};

// Return values are dropped here; tests that care about the unlock result call the setter
// themselves.
void feed(int sg, const std::vector<Step> &steps) {
  for (const Step &s : steps) wanboard_set_upstream_stat_sg(sg, s.interval, s.bytes, s.second, s.third);
}

// Element 0 is the most recent sample. Keep count at 1 or more: an empty vector may hand over a
// null pointer, for which the getter returns 1 instead of 0.
std::vector<wanboard_rate_sample> newest(int sg, uint32_t count) {
  std::vector<wanboard_rate_sample> out(count);
  EXPECT_EQ(wanboard_get_upstream_stat_cur_sg(sg, out.data(), count), 0);
  return out;
}

TEST_F(Rates, CounterSequenceGivesIncreasesRatesAndRisingMaximum) {
  // The setter passes on what the writer unlock returned, so an arbitrary 5 shows that the value
  // really comes from there.
  p().writerunlock_result = 5;
  EXPECT_EQ(wanboard_set_upstream_stat_sg(2, 1000, 5000, 70, 9), 5);
  feed(2, {{1000, 15000, 100, 10}, {500, 25000, 40, 20}});

  const auto s = newest(2, 3);
  // Newest first. The counter goes 5000, 15000, 25000, and a rate is increase * 1000 / interval:
  // the last step gives 10000 * 1000 / 500 = 20000, the middle one 10000. The oldest has rate 0
  // because the counter before it was 0, yet its increase of 5000 is kept.
  const uint64_t deltas[] = {10000, 10000, 5000}, rates[] = {20000, 10000, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s[i].bytes_delta, deltas[i]) << i;
    EXPECT_EQ(s[i].bytes_rate, rates[i]) << i;
  }
  // The second counter: its own rate, wrapping when it goes down; the third: increases only.
  EXPECT_EQ(s[2].second_delta, 70u);
  EXPECT_EQ(s[2].second_rate, 0u) << "previous second counter was 0";
  EXPECT_EQ(s[1].second_delta, 30u);
  EXPECT_EQ(s[1].second_rate, 30u);
  // The int -60 converts to 2^64 - 60, the same wrapped value that unsigned subtraction produces.
  EXPECT_EQ(s[0].second_delta, static_cast<uint64_t>(40 - 100));
  // The product wraps to 2^64 - 60000 and is then divided as an unsigned number, so the expected
  // result is a huge value and not -120 converted.
  EXPECT_EQ(s[0].second_rate, static_cast<uint64_t>(40 - 100) * 1000 / 500);
  EXPECT_EQ(s[0].third_delta, 10u);

  // Raw bytes: slot 2 holds the third update, max_rate and next_index follow the ring.
  EXPECT_EQ(fake::be64_at(sample_at(2, Up, 2, BytesDelta)), 10000u);
  EXPECT_EQ(rate_at(2, Up, 2), 20000u);
  // Byte 6 of a big-endian 64-bit value holds bits 8 to 15. 20000 is 0x4E20, so 0x4E is expected
  // there; a little-endian store would leave 0 in that byte.
  EXPECT_EQ(fake::at(sample_at(2, Up, 2, BytesRate))[6], 20000 >> 8) << "big-endian";
  EXPECT_EQ(field(2, Up, MaxRate), 20000u);
  EXPECT_EQ(field(2, Up, LastBytes), 25000u);
  EXPECT_EQ(word(2, Up, NextIndex), 3u);
  EXPECT_EQ(field(2, Up, CurMax), 0u) << "only the corrections compute it";
}

TEST_F(Rates, BackwardsCounterRepeatsThePreviousSampleAndRebases) {
  // The fourth step drops the byte counter from 25000 to 100. No increase can be formed, so the
  // previous sample is copied whole into slot 3 while the last counters still move to the new
  // readings.
  feed(0, {{1000, 5000, 0, 0}, {1000, 15000, 0, 0}, {500, 25000, 0, 0}, {1000, 100, 7, 7}});
  EXPECT_EQ(field(0, Up, LastBytes), 100u);
  EXPECT_EQ(field(0, Up, LastSecond), 7u);
  auto s = newest(0, 2);
  EXPECT_EQ(s[0].bytes_delta, 10000u);
  EXPECT_EQ(s[0].bytes_rate, 20000u);
  EXPECT_EQ(memcmp(fake::at(sample_at(0, Up, 3, BytesDelta)), fake::at(sample_at(0, Up, 2, BytesDelta)), kSample), 0);

  // Shows why the rebase matters: 200 is measured against 100, not against 25000, so normal
  // samples resume at once with an increase of 100.
  feed(0, {{1000, 200, 7, 7}});
  s = newest(0, 1);
  EXPECT_EQ(s[0].bytes_delta, 100u);
  EXPECT_EQ(s[0].bytes_rate, 100u);
}

// Each case feeds two updates and looks at the second. In the wrapping case the increase is 2^62,
// and 2^62 * 1000 is 250 * 2^64, which leaves 0 in 64 bits, so the rate is 0 although the increase
// is stored intact.
TEST_F(Rates, RateEdgeCases) {
  struct Case {
    const char *name;
    Step first, second;
    uint64_t delta, rate;
  } cases[] = {
      {"interval 0 records the increase", {1000, 10, 0, 0}, {0, 50000, 0, 0}, 49990, 0},
      {"product with 1000 wraps at 64 bits", {1000, 1, 0, 0}, {3, 1 + (1ull << 62), 0, 0}, 1ull << 62, 0},
      {"previous counter 0 gives rate 0", {1000, 0, 0, 0}, {1000, 8000, 0, 0}, 8000, 0},
      {"division truncates", {1000, 1, 0, 0}, {3, 2, 0, 0}, 1, 333},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the counters left by the previous case; otherwise its first step would be measured
    // against them.
    ASSERT_EQ(wanboard_init_tc_sg(1), 0);
    // A maximum already above the coming rates (at most 333 here) must survive, since an update
    // may raise it but not lower it.
    fake::put_be64(hist_at(1, Up) + MaxRate, 777);
    feed(1, {c.first, c.second});
    const auto s = newest(1, 1);
    EXPECT_EQ(s[0].bytes_delta, c.delta);
    EXPECT_EQ(s[0].bytes_rate, c.rate);
    EXPECT_EQ(field(1, Up, MaxRate), c.rate > 777 ? c.rate : 777u);
  }
}

TEST_F(Rates, RingKeepsTheLastTwentyNewestFirst) {
  // Squares make each increase different, (2k - 1) * 10, so a value identifies the update it came
  // from: 490 is update 25. Interval 0 is enough because only increases are checked.
  for (uint64_t k = 1; k <= 25; ++k) wanboard_set_upstream_stat_sg(3, 0, k * k * 10, 0, 0);
  // 25 updates wrap the ring once: 25 % 20 = 5 is the next slot to write, and the newest sample
  // sits in slot 4.
  EXPECT_EQ(word(3, Up, NextIndex), 5u);

  // One element more than requested, prefilled with a pattern, so that copying past the 20 stored
  // samples would show.
  std::vector<wanboard_rate_sample> out(26);
  memset(out.data(), 0xEE, out.size() * sizeof out[0]);
  EXPECT_EQ(wanboard_get_upstream_stat_cur_sg(3, out.data(), 25), 0);
  for (int i = 0; i < 20; ++i) {
    const uint64_t k = 25u - static_cast<uint64_t>(i);  // update number
    EXPECT_EQ(out[i].bytes_delta, (k * k - (k - 1) * (k - 1)) * 10) << i;
  }
  EXPECT_EQ(out[20].bytes_delta, 0xEEEEEEEEEEEEEEEEull) << "the 21st element is untouched";

  // A fresh history reads as zeros, and a NULL buffer copies nothing.
  wanboard_rate_sample one_sample;
  memset(&one_sample, 0xEE, sizeof one_sample);
  EXPECT_EQ(wanboard_get_downstream_stat_cur_sg(3, &one_sample, 1), 0);
  EXPECT_EQ(one_sample.bytes_delta, 0u);
  EXPECT_EQ(one_sample.second_rate, 0u);
  forget();
  // With a NULL buffer the result is 1 and no lock is taken, whether the requested count is 0 or
  // 20.
  EXPECT_EQ(wanboard_get_upstream_stat_cur_sg(3, nullptr, 0), 1);
  EXPECT_EQ(wanboard_get_guest_downstream_stat_cur_sg(3, nullptr, 20), 1);
  EXPECT_EQ(p().locks(), 0);
}

TEST_F(Rates, StoredRingPositionOutOfRangeStaysInsideTheHistory) {
  for (uint32_t stored : {20u, 39u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(stored);
    ASSERT_EQ(wanboard_init_tc_sg(15), 0);
    fake::put_be32(hist_at(15, Guest) + NextIndex, stored);
    // The position is reduced modulo 20 before use: 20 gives slot 0, 39 gives 19 and 0xFFFFFFFF
    // gives 15.
    const unsigned slot = stored % 20;
    const auto before = image();
    wanboard_set_guest_downstream_stat_sg(15, 1000, 4242, 0, 0);
    const auto after = image();
    for (size_t i = 0; i < after.size(); ++i) {
      // Only two ranges may change: the one sample written, and the fields from last_bytes to the
      // end of the history. The other 19 samples and every other byte of the region must match.
      const bool in_slot = i >= sample_at(15, Guest, static_cast<int>(slot), BytesDelta) &&
                           i < sample_at(15, Guest, static_cast<int>(slot), BytesDelta) + kSample;
      const bool in_tail = i >= hist_at(15, Guest) + LastBytes && i < hist_at(15, Guest) + kHistory;
      if (!in_slot && !in_tail) {
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
      }
    }
    EXPECT_EQ(fake::be64_at(sample_at(15, Guest, static_cast<int>(slot), BytesDelta)), 4242u);
    EXPECT_EQ(word(15, Guest, NextIndex), (slot + 1) % 20) << "stored back in range";

    // The reader must reduce the position too. Its newest slot is the one before next_index, and
    // (slot + 21 - 1) % 20 is slot again, the sample just written.
    fake::put_be32(hist_at(15, Guest) + NextIndex, slot + 21);  // out of range, newest = slot
    wanboard_rate_sample out[2];
    EXPECT_EQ(wanboard_get_guest_downstream_stat_cur_sg(15, out, 2), 0);
    EXPECT_EQ(out[0].bytes_delta, 4242u) << "the newest sample is the one just written";
  }
}

TEST_F(Rates, FixedMaximumCapsTheByteRateOnly) {
  // Setting a maximum also fixes it: later byte rates are clamped to it instead of raising it.
  EXPECT_EQ(wanboard_set_max_us_bps_sg(4, 30000), 0);
  // Both counters rise by 100000 in 1000, so the uncapped rate would be 100000 for each; only the
  // byte rate is cut to 30000.
  feed(4, {{1000, 1000, 1000, 0}, {1000, 101000, 101000, 0}});
  auto s = newest(4, 1);
  EXPECT_EQ(s[0].bytes_rate, 30000u);
  EXPECT_EQ(s[0].second_rate, 100000u) << "the second rate is never capped";
  EXPECT_EQ(field(4, Up, MaxRate), 30000u);

  // The cap holds for the traffic classes too; a cap of 0 zeroes every rate.
  wanboard_set_max_us_bps_sg(4, 0);
  // Class 9 is the last valid one. The first call only sets the base; the second would give a rate
  // of 4990, which the cap of 0 turns into 0 while the increase stays.
  wanboard_set_tclass_stat_sg(4, 9, 1000, 10, 0, 0);
  wanboard_set_tclass_stat_sg(4, 9, 1000, 5000, 0, 0);
  wanboard_rate_sample cls;
  EXPECT_EQ(wanboard_get_tclass_stat_cur_sg(4, 9, &cls, 1), 0);
  EXPECT_EQ(cls.bytes_delta, 4990u);
  EXPECT_EQ(cls.bytes_rate, 0u);

  // Only a new initialisation releases the cap.
  EXPECT_EQ(wanboard_init_tc_sg(4), 0);
  EXPECT_EQ(word(4, Up, MaxFixed), 0u);
  feed(4, {{1000, 1000, 0, 0}, {1000, 101000, 0, 0}});
  EXPECT_EQ(field(4, Up, MaxRate), 100000u);
}

TEST_F(Rates, TrafficClassesAndBadArguments) {
  p().writerunlock_result = 9;
  // Class 3 lands in history Class0 + 3 = 4; the loop below proves that the other 13 histories did
  // not advance.
  EXPECT_EQ(wanboard_set_tclass_stat_sg(5, 3, 1000, 700, 0, 0), 9);
  EXPECT_EQ(fake::be64_at(sample_at(5, Class0 + 3, 0, BytesDelta)), 700u);
  for (int h = 0; h < 14; ++h)
    if (h != Class0 + 3) {
      EXPECT_EQ(word(5, h, NextIndex), 0u) << h;
    }

  forget();
  auto before = image();
  // An out-of-range class is only noticed under the lock, so the setter still returns the unlock
  // result and changes nothing. The reader reports the same mistake as -1, and neither logs a
  // message.
  EXPECT_EQ(wanboard_set_tclass_stat_sg(5, 10, 1000, 1, 1, 1), 9) << "the lock is taken and released";
  EXPECT_EQ(wanboard_set_tclass_stat_sg(5, static_cast<uint32_t>(-1), 1000, 1, 1, 1), 9);
  EXPECT_EQ(p().writerlocks, 2);
  wanboard_rate_sample s;
  EXPECT_EQ(wanboard_get_tclass_stat_cur_sg(5, 10, &s, 1), -1);
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(image() == before);

  // Bad sync-group numbers: one message each, no lock, nothing changed.
  int (*const setters[])(int, uint32_t, uint64_t, uint64_t, uint64_t) = {
      wanboard_set_upstream_stat_sg, wanboard_set_downstream_stat_sg, wanboard_set_mc_downstream_stat_sg,
      wanboard_set_guest_downstream_stat_sg};
  int (*const readers[])(int, wanboard_rate_sample *, uint32_t) = {
      wanboard_get_upstream_stat_cur_sg, wanboard_get_downstream_stat_cur_sg, wanboard_get_mc_downstream_stat_cur_sg,
      wanboard_get_guest_downstream_stat_cur_sg};
  for (int bad : {16, -1}) {
    forget();
    // A bad sync group makes the setters return 0, whereas the readers and the init return -1. The
    // logged message is what both have in common.
    for (auto set : setters) EXPECT_EQ(set(bad, 1000, 5, 5, 5), 0);
    for (auto get : readers) EXPECT_EQ(get(bad, &s, 1), -1);
    EXPECT_EQ(wanboard_set_tclass_stat_sg(bad, 0, 1000, 5, 5, 5), 0);
    EXPECT_EQ(wanboard_get_tclass_stat_cur_sg(bad, 10, nullptr, 1), -1) << "the number is checked first";
    EXPECT_EQ(wanboard_init_tc_sg(bad), -1);
    // Four setters, four readers, the two traffic-class calls and the init make 11 messages.
    EXPECT_EQ(messages(), std::vector<std::string>(11, sg_msg(bad)));
    EXPECT_EQ(p().locks(), 0);
    EXPECT_TRUE(image() == before);
  }
}

TEST_F(Rates, InitClearsExactlyItsOwnBlock) {
  // Fills the blocks of all sync groups with a nonzero pattern, so both a byte left uncleared in
  // block 7 and a byte cleared outside it become visible.
  memset(fake::at(traffic_at(0)), 0xA5, wb::kSyncGroups * kBlock);
  const auto before = image();
  EXPECT_EQ(wanboard_init_tc_sg(7), 0);
  const auto after = image();
  for (size_t i = 0; i < after.size(); ++i) {
    // The end of block 7 is taken as the start of block 8, which relies on the blocks lying back
    // to back.
    const bool in_block = i >= hist_at(7, 0) && i < hist_at(8, 0);
    ASSERT_EQ(after[i], in_block ? 0 : before[i]) << "byte " << i;
  }

  // After exit the init fails with -1 without a message or a lock, unlike a bad sync-group number,
  // which is logged.
  wanboard_exit();
  forget();
  EXPECT_EQ(wanboard_init_tc_sg(7), -1);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(p().locks(), 0);
}

TEST_F(Rates, InitOfThePrimaryLine) {
  wanboard_set_primary_syncgroup(12);
  memset(fake::at(hist_at(11, 0)), 0x11, 3 * kBlock);
  EXPECT_EQ(wanboard_init_tc(), 0);
  EXPECT_EQ(field(12, Down, MaxRate), 0u);
  EXPECT_EQ(field(11, Guest, MaxRate), 0x1111111111111111ull);
  EXPECT_EQ(field(13, Up, MaxRate), 0x1111111111111111ull);
}

TEST_F(Rates, CurrentBandwidthIsTheNewestRateInBitsPerSecond) {
  uint64_t us = 9, ds = 9;
  EXPECT_EQ(wanboard_get_current_bandwidth_sg(6, &us, &ds), 0);
  EXPECT_EQ(us, 0u);
  EXPECT_EQ(ds, 0u);

  // Upstream: 49000 bytes in 1000 give a rate of 49000, times 8 is 392000 bits. Downstream below:
  // 1000 bytes in 500 give 2000, times 8 is 16000.
  feed(6, {{1000, 1000, 0, 0}, {1000, 50000, 0, 0}});
  wanboard_set_downstream_stat_sg(6, 1000, 1, 0, 0);
  wanboard_set_downstream_stat_sg(6, 500, 1001, 0, 0);
  forget();
  EXPECT_EQ(wanboard_get_current_bandwidth_sg(6, &us, &ds), 0);
  EXPECT_EQ(us, 392000u);
  EXPECT_EQ(ds, 16000u);
  EXPECT_EQ(p().readerlocks, 2) << "one reader call per direction";
  // Either direction may be left out by passing NULL; the call still succeeds.
  EXPECT_EQ(wanboard_get_current_bandwidth_sg(6, nullptr, &ds), 0);

  us = ds = 9;
  forget();
  EXPECT_EQ(wanboard_get_current_bandwidth_sg(16, &us, &ds), -1);
  EXPECT_EQ(messages(), one(sg_msg(16)));
  EXPECT_EQ(us, 9u);
  EXPECT_EQ(p().locks(), 0);
}

// ---- maxima and corrections --------------------------------------------------------

// Places the newest byte rates of a line directly: next_index 0 makes slot 19 the newest.
void put_newest(int sg, int h, uint64_t rate) { fake::put_be64(sample_at(sg, h, 19, BytesRate), rate); }

// Classes are kept from class 0 upwards until the maximum is used up. With a maximum of 4000,
// classes 0 to 7 take 3600, class 8 is cut from 900 to 400 and class 9 gets 0. The upstream rate
// becomes the sum of what remains.
TEST_F(Rates, UpstreamCorrectionCutsClassesFromTheTop) {
  // One above the 32-bit range. Four classes use 4g + 6 of the 5g allowed, leaving g - 6 for the
  // fifth, which a 32-bit sum or comparison would get wrong.
  const uint64_t g = 1ull << 32;
  struct Case {
    const char *name;
    uint64_t classes[10];
    uint64_t max;
    uint64_t expected[10];
    uint64_t upstream;
  } cases[] = {
      {"sum above the maximum",
       {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000},
       4000,
       {100, 200, 300, 400, 500, 600, 700, 800, 400, 0},
       4000},
      {"sum within the maximum",
       {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000},
       6000,
       {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000},
       5500},
      {"maximum 0", {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}, 0, {0}, 0},
      {"rates above 32 bits",
       {g, g + 1, g + 2, g + 3, g + 4, g + 5, g + 6, g + 7, g + 8, g + 9},
       5 * g,
       {g, g + 1, g + 2, g + 3, g - 6, 0, 0, 0, 0, 0},
       5 * g},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(wanboard_init_tc_sg(8), 0);
    for (int j = 0; j < 10; ++j) {
      put_newest(8, Class0 + j, c.classes[j]);
      fake::put_be64(sample_at(8, Class0 + j, 5, BytesRate), 123456);  // an older sample
    }
    // A value unrelated to the classes, to show that the newest upstream rate is replaced by their
    // corrected sum rather than adjusted.
    put_newest(8, Up, 1);
    // Older upstream rates take part in the current maximum. In the first case the corrected 4000
    // is below 4500, so 4500 wins; in the second, 5500 does.
    fake::put_be64(sample_at(8, Up, 4, BytesRate), 4500);
    fake::put_be64(sample_at(8, Up, 0, BytesRate), 4400);
    fake::put_be64(hist_at(8, Up) + MaxRate, c.max);

    const auto before = image();
    forget();
    EXPECT_EQ(wanboard_fix_max_us_bps_sg(8), 0);
    EXPECT_EQ(p().writerlocks, 1);
    for (int j = 0; j < 10; ++j) {
      EXPECT_EQ(rate_at(8, Class0 + j, 19), c.expected[j]) << "class " << j;
      EXPECT_EQ(rate_at(8, Class0 + j, 5), 123456u) << "older samples stay";
    }
    EXPECT_EQ(rate_at(8, Up, 19), c.upstream);
    EXPECT_EQ(field(8, Up, CurMax), c.upstream > 4500 ? c.upstream : 4500u);
    EXPECT_EQ(field(8, Up, MaxRate), c.max);

    // Nothing else of the region changed.
    const auto after = image();
    for (size_t i = 0; i < after.size(); ++i) {
      // The permitted changes are the upstream current maximum and the newest byte rate of
      // histories 0 to 10, each 8 bytes wide.
      bool allowed = i >= hist_at(8, Up) + CurMax && i < hist_at(8, Up) + CurMax + 8;
      for (int h = Up; h <= Class0 + 9; ++h)
        allowed = allowed || (i >= sample_at(8, h, 19, BytesRate) && i < sample_at(8, h, 19, BytesRate) + 8);
      if (!allowed) {
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
      }
    }
  }
}

// Multicast is limited to the downstream total first, and guest then gets at most what is left:
// with 1000, 700 and 600, guest drops to 300. When multicast alone exceeds the total, it is cut to
// the total and guest becomes 0.
TEST_F(Rates, DownstreamCorrectionCutsGuestThenMulticast) {
  struct Case {
    uint64_t ds, mc, guest;
    uint64_t mc_after, guest_after;
  } cases[] = {
      {1000, 700, 600, 700, 300},
      {1000, 1200, 600, 1000, 0},
      {100, 1200, 600, 100, 0},
      {1000, 400, 600, 400, 600},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ds * 1000000 + c.mc * 1000 + c.guest);
    ASSERT_EQ(wanboard_init_tc_sg(9), 0);
    put_newest(9, Down, c.ds);
    put_newest(9, Mc, c.mc);
    put_newest(9, Guest, c.guest);
    // An older sample for the current maximum: it wins only in the case where the downstream rate
    // is 100.
    fake::put_be64(sample_at(9, Down, 3, BytesRate), 800);
    // A maximum of 1, far below the rates, would visibly distort the results if this correction
    // applied it as the upstream one does.
    fake::put_be64(hist_at(9, Down) + MaxRate, 1);
    EXPECT_EQ(wanboard_fix_max_ds_bps_sg(9), 0);
    EXPECT_EQ(rate_at(9, Mc, 19), c.mc_after);
    EXPECT_EQ(rate_at(9, Guest, 19), c.guest_after);
    EXPECT_EQ(rate_at(9, Down, 19), c.ds) << "the total is not rewritten";
    EXPECT_EQ(field(9, Down, CurMax), c.ds > 800 ? c.ds : 800u);
    EXPECT_EQ(field(9, Down, MaxRate), 1u) << "no maximum is consulted or changed";
  }
}

TEST_F(Rates, MaximaSettersTouchOnlyTheirFamily) {
  auto before = image();
  // A value beyond 32 bits checks that the whole 64-bit maximum is stored. The upstream setter
  // covers Up and the ten classes; the downstream one further down covers Down, Mc and Guest.
  EXPECT_EQ(wanboard_set_max_us_bps_sg(10, 1ull << 40), 0);
  auto after = image();
  for (size_t i = 0; i < after.size(); ++i) {
    bool allowed = false;
    for (int h = Up; h <= Class0 + 9; ++h)
      allowed = allowed || (i >= hist_at(10, h) + MaxRate && i < hist_at(10, h) + MaxRate + 8) ||
                (i >= hist_at(10, h) + MaxFixed && i < hist_at(10, h) + MaxFixed + 4);
    if (!allowed) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  for (int h = Up; h <= Class0 + 9; ++h) {
    EXPECT_EQ(field(10, h, MaxRate), 1ull << 40) << h;
    EXPECT_EQ(word(10, h, MaxFixed), 1u) << h;
  }

  before = image();
  EXPECT_EQ(wanboard_set_max_ds_bps_sg(10, 77), 0);
  after = image();
  for (size_t i = 0; i < after.size(); ++i) {
    bool allowed = false;
    for (int h : {Down, Mc, Guest})
      allowed = allowed || (i >= hist_at(10, h) + MaxRate && i < hist_at(10, h) + MaxRate + 8) ||
                (i >= hist_at(10, h) + MaxFixed && i < hist_at(10, h) + MaxFixed + 4);
    if (!allowed) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  for (int h : {Down, Mc, Guest}) {
    EXPECT_EQ(field(10, h, MaxRate), 77u) << h;
    EXPECT_EQ(word(10, h, MaxFixed), 1u) << h;
  }
}

TEST_F(Rates, MaximaGetters) {
  int (*const getters[])(int, uint64_t *) = {wanboard_get_max_us_bps_sg, wanboard_get_max_ds_bps_sg,
                                             wanboard_get_us_bps_curr_max_sg, wanboard_get_ds_bps_curr_max_sg};
  // Same order as the getters, so index i pairs each function with the field it must read.
  const size_t where[] = {hist_at(11, Up) + MaxRate, hist_at(11, Down) + MaxRate, hist_at(11, Up) + CurMax,
                          hist_at(11, Down) + CurMax};

  // A fresh line: every getter writes 0, and the corrections change nothing.
  const auto fresh = image();
  // With maximum 0 the upstream correction would cut rates to 0, but on a fresh line they already
  // are 0, so the image stays identical.
  EXPECT_EQ(wanboard_fix_max_us_bps_sg(11), 0);
  EXPECT_EQ(wanboard_fix_max_ds_bps_sg(11), 0);
  EXPECT_TRUE(image() == fresh);
  for (auto get : getters) {
    uint64_t out = 5;
    EXPECT_EQ(get(11, &out), 0);
    EXPECT_EQ(out, 0u);
  }

  for (int i = 0; i < 4; ++i) {
    // Both 32-bit halves are nonzero and the upper one differs per getter, so a truncated value or
    // one read from another getter's field cannot pass.
    fake::put_be64(where[i], 0x100000000ull * static_cast<uint64_t>(i + 1) + 3);
    uint64_t out = 0;
    forget();
    EXPECT_EQ(getters[i](11, &out), 0) << i;
    EXPECT_EQ(out, 0x100000000ull * static_cast<uint64_t>(i + 1) + 3) << i;
    EXPECT_EQ(p().readerlocks, 1);

    EXPECT_EQ(getters[i](11, nullptr), -2);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(p().locks(), 1) << "a NULL output takes no lock";
    // Both arguments are wrong here; -1 rather than -2 shows that the sync group is checked before
    // the output pointer.
    EXPECT_EQ(getters[i](16, nullptr), -1);
    EXPECT_EQ(messages(), one(sg_msg(16)));
  }

  const auto before = image();
  forget();
  uint64_t out = 42;
  for (auto get : getters) EXPECT_EQ(get(-1, &out), -1);
  EXPECT_EQ(wanboard_set_max_us_bps_sg(-1, 1), -1);
  EXPECT_EQ(wanboard_set_max_ds_bps_sg(16, 1), -1);
  EXPECT_EQ(wanboard_fix_max_us_bps_sg(16), -1);
  EXPECT_EQ(wanboard_fix_max_ds_bps_sg(-1), -1);
  EXPECT_EQ(out, 42u);
  // Four getters, two setters and two corrections, with one message each.
  EXPECT_EQ(messages().size(), 8u);
  EXPECT_EQ(p().locks(), 0);
  EXPECT_TRUE(image() == before);
}

// The rate's division as a 32-bit processor does it, against the compiler's
// 64-bit division: the edges of both words, divisors with the top bit set
// (where the running rest overflows 32 bits), and pseudo-random pairs.
TEST(Divide, BitwiseDivisionGivesTheQuotient) {
  const struct {
    uint64_t n;
    uint32_t d;
  } cases[] = {{0, 1},
               {1, 1},
               {~0ull, 1},
               {~0ull, 0xFFFFFFFFu},
               {~0ull, 0x80000000u},
               {~0ull, 0x80000001u},
               {~0ull, 3},
               {0xFFFFFFFFull, 0xFFFFFFFFu},
               {0x100000000ull, 0xFFFFFFFFu},
               {0xFFFFFFFEFFFFFFFFull, 0xFFFFFFFFu},
               {0x8000000000000000ull, 0x80000001u},
               {999, 1000},
               {123456789012345ull * 1000u, 1000}};
  for (const auto &c : cases) EXPECT_EQ(wb::divide_bitwise(c.n, c.d), c.n / c.d) << c.n << " / " << c.d;
  // A fixed nonzero seed keeps the sequence repeatable, and the xorshift steps below never turn a
  // nonzero state into 0.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 10000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The changing shifts give operands of many widths, so small and large quotients both occur.
    const uint64_t n = x >> (i % 64);
    // The shift binds tighter than the |, so the lowest bit is set last and the divisor is never
    // 0.
    const uint32_t d = static_cast<uint32_t>(x >> 32) >> (i % 32) | 1u;
    ASSERT_EQ(wb::divide_bitwise(n, d), n / d) << n << " / " << d;
    ASSERT_EQ(wb::divide(n, d), n / d) << n << " / " << d;
  }
}

}  // namespace
