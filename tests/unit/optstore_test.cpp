/*
 * Tests the two option stores that each connection holds, one behind the dhcp calls and one behind
 * the dhcpv6 calls. An add appends a packed entry to a 2048-byte data area, notes where it starts
 * in a table of offsets and raises the used and count fields; a get goes from an index through
 * that table to the entry and copies it out. The tests compare what the calls return with the raw
 * bytes in the fake region, and take an image of it beforehand to show that a refused call changed
 * nothing. Lock counts and messages add up over calls, so forget() has to come before a call whose
 * own counts are checked.
 */
#include <limits.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_region_test.h"
#include "region_at.h"

namespace {

using Optstore = FakeRegionTest;

// The first pair locates the two stores inside a connection record; the second line counts from
// the start of a store. A field of a store is therefore at store_at(conn, kDhcp) plus one of
// those.
constexpr size_t kDhcp = FIELD(conn, dhcpoptions), kDhcpv6 = FIELD(conn, dhcpv6options);
constexpr size_t kUsed = FIELD(optstore, used), kCount = FIELD(optstore, count), kOffsets = FIELD(optstore, offsets);
constexpr size_t kStoreSize = sizeof(wb::wanboard_optstore);

size_t store_at(int conn, size_t which) { return conn_at(conn, which); }

std::vector<uint8_t> bytes_at(size_t offset, size_t n) { return {fake::at(offset), fake::at(offset) + n}; }

// Steps of 7 run through all 256 byte values before repeating, so a payload copied from a slightly
// wrong position does not compare equal.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// A record pre-filled with a marker, to see what a get wrote.
struct marked_option : wanboard_dhcpoption {
  // Any byte that is still 0xAB after a get was not written. This holds for the tests that check
  // it because their expected values differ from the marker.
  marked_option() { memset(static_cast<wanboard_dhcpoption *>(this), 0xAB, sizeof(wanboard_dhcpoption)); }
  bool untouched() const {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(static_cast<const wanboard_dhcpoption *>(this));
    for (size_t i = 0; i < sizeof(wanboard_dhcpoption); ++i)
      if (b[i] != 0xAB) return false;
    return true;
  }
};

// The two stores through their own functions.
struct store_api {
  // The member at is the store's offset inside a connection record, so one test body can check the
  // raw bytes of either store.
  const char *name;
  size_t at;
  int (*add)(int, int, unsigned int, const uint8_t *);
  int (*clear)(int);
  int (*get)(int, unsigned int, wanboard_dhcpoption *);
};

const store_api kStores[] = {
    {"dhcp", kDhcp, wanboard_add_dhcpoption, wanboard_clear_dhcpoptions, wanboard_get_dhcpoption},
    {"dhcpv6", kDhcpv6, wanboard_add_dhcpv6option, wanboard_clear_dhcpv6options, wanboard_get_dhcpv6option},
};

TEST_F(Optstore, EntriesArePackedWithCodeLengthPayloadAndPad) {
  for (const store_api &s : kStores) {
    SCOPED_TRACE(s.name);
    const uint8_t four[] = {1, 2, 3, 4}, three[] = {5, 6, 7};
    ASSERT_EQ(s.add(2, 6, 4, four), 0);
    ASSERT_EQ(s.add(2, 3, 3, three), 0);
    const size_t at = store_at(2, s.at);
    // An entry is a big-endian code and length followed by the payload, padded to an even size.
    // The first takes 4 + 4 = 8 bytes, the second 4 + 3 = 7 plus one pad byte, which gives offsets
    // 0 and 8 and 16 bytes used. The stored length stays 3, without the pad.
    const std::vector<uint8_t> expected = {0, 6, 0, 4, 1, 2, 3, 4, 0, 3, 0, 3, 5, 6, 7, 0};
    EXPECT_EQ(bytes_at(at, 16), expected);
    EXPECT_EQ(fake::be16_at(at + kUsed), 16);
    EXPECT_EQ(fake::be16_at(at + kCount), 2);
    EXPECT_EQ(fake::be16_at(at + kOffsets), 0);
    EXPECT_EQ(fake::be16_at(at + FIELD(optstore, offsets[1])), 8);

    marked_option out;
    ASSERT_EQ(s.get(2, 1, &out), 0);
    EXPECT_EQ(out.code, 3);
    EXPECT_EQ(out.len, 3);
    EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + 3), std::vector<uint8_t>(three, three + 3));
    EXPECT_EQ(out.data[3], 0xAB) << "only len bytes of data are written";
    ASSERT_EQ(s.get(2, 0, &out), 0);
    EXPECT_EQ(out.code, 6);
    EXPECT_EQ(out.len, 4);
  }
}

TEST_F(Optstore, CodeIsStoredAsItsLow16Bits) {
  // A NULL payload is fine when the length is 0, as nothing is read from it.
  ASSERT_EQ(wanboard_add_dhcpoption(0, 0x12345, 0, nullptr), 0);
  wanboard_dhcpoption out;
  ASSERT_EQ(wanboard_get_dhcpoption(0, 0, &out), 0);
  EXPECT_EQ(out.code, 0x2345);
  EXPECT_EQ(out.len, 0);
}

// Entries are addressed by position and not by code, so a repeated code does not replace the
// earlier entry.
TEST_F(Optstore, SameCodeTwiceGivesTwoEntriesInOrder) {
  const uint8_t a[] = {0xA}, b[] = {0xB, 0xB};
  ASSERT_EQ(wanboard_add_dhcpoption(1, 6, 1, a), 0);
  ASSERT_EQ(wanboard_add_dhcpoption(1, 6, 2, b), 0);
  wanboard_dhcpoption out;
  ASSERT_EQ(wanboard_get_dhcpoption(1, 0, &out), 0);
  EXPECT_EQ(out.len, 1);
  EXPECT_EQ(out.data[0], 0xA);
  ASSERT_EQ(wanboard_get_dhcpoption(1, 1, &out), 0);
  EXPECT_EQ(out.len, 2);
  EXPECT_EQ(out.data[1], 0xB);
  EXPECT_EQ(wanboard_get_dhcpoption(1, 2, &out), -1);
}

TEST_F(Optstore, At128EntriesTheStoreIsFullThoughBytesAreLeft) {
  for (int i = 0; i < 128; ++i) ASSERT_EQ(wanboard_add_dhcpv6option(4, i, 0, nullptr), 0) << i;
  // 128 entries of nothing but a 4-byte header use 512 of the 2048 bytes, so it is the table of
  // offsets that runs out here.
  EXPECT_EQ(fake::be16_at(store_at(4, kDhcpv6) + kUsed), 512);
  const auto before = image();
  EXPECT_EQ(wanboard_add_dhcpv6option(4, 1, 0, nullptr), -1);
  EXPECT_EQ(image(), before);
  EXPECT_TRUE(messages().empty()) << "a full store is not reported";
}

TEST_F(Optstore, A2044BytePayloadFillsTheStoreExactly) {
  const auto big = pattern(2044, 1);
  ASSERT_EQ(wanboard_add_dhcpoption(0, 77, 2044, big.data()), 0);
  const size_t at = store_at(0, kDhcp);
  EXPECT_EQ(fake::be16_at(at + kUsed), 2048);
  EXPECT_EQ(bytes_at(at + 4, 2044), big);

  const auto before = image();
  // Even an entry without payload needs 4 bytes for its header, and none are left.
  EXPECT_EQ(wanboard_add_dhcpoption(0, 1, 0, nullptr), -1);
  EXPECT_EQ(image(), before);

  marked_option out;
  // A result of -1 does not mean that out is unchanged: for an entry that is too big, code and
  // length are filled in and just the data is held back.
  EXPECT_EQ(wanboard_get_dhcpoption(0, 0, &out), -1);
  EXPECT_EQ(out.code, 77);
  EXPECT_EQ(out.len, 2044);
  EXPECT_EQ(out.data[0], 0xAB) << "a payload above 512 bytes is not copied";
}

TEST_F(Optstore, LengthsTooLongForTheRoomLeftAreRefusedWithoutWrapAround) {
  // A payload as long as the store: the lengths below promise that many
  // bytes, and one that could fit a store is read before the lock.
  const std::vector<uint8_t> some(2048);
  ASSERT_EQ(wanboard_add_dhcpoption(3, 1, 8, some.data()), 0);  // 12 bytes used, 2036 left
  const auto before = image();
  // The last two would fit if the entry size were computed modulo 2^32.
  for (unsigned length : {2033u, 2045u, UINT_MAX - 3, UINT_MAX}) {
    EXPECT_EQ(wanboard_add_dhcpoption(3, 1, length, some.data()), -1) << length;
  }
  EXPECT_EQ(image(), before);
  const auto fits = pattern(2032, 3);
  EXPECT_EQ(wanboard_add_dhcpoption(3, 1, 2032, fits.data()), 0) << "exactly the room left";
}

TEST_F(Optstore, GetsHandOutPayloadsUpTo512Bytes) {
  const auto p512 = pattern(512, 9), p513 = pattern(513, 11);
  ASSERT_EQ(wanboard_add_dhcpoption(5, 1, 512, p512.data()), 0);
  ASSERT_EQ(wanboard_add_dhcpoption(5, 2, 513, p513.data()), 0);
  EXPECT_EQ(fake::be16_at(store_at(5, kDhcp) + FIELD(optstore, offsets[1])), 516);
  // The entries take 4 + 512 = 516 and 4 + 513 = 517 bytes, the latter rounded up to 518.
  EXPECT_EQ(fake::be16_at(store_at(5, kDhcp) + kUsed), 516 + 518) << "513 is padded to 514";

  marked_option out;
  ASSERT_EQ(wanboard_get_dhcpoption(5, 0, &out), 0);
  EXPECT_EQ(out.len, 512);
  EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + 512), p512);

  marked_option big;
  EXPECT_EQ(wanboard_get_dhcpoption(5, 1, &big), -1);
  EXPECT_EQ(big.code, 2);
  EXPECT_EQ(big.len, 513);
  EXPECT_EQ(big.data[0], 0xAB);
}

TEST_F(Optstore, GetsOutsideTheEntriesLeaveOutAlone) {
  marked_option out;
  EXPECT_EQ(wanboard_get_dhcpoption(0, 0, &out), -1) << "empty store";
  ASSERT_EQ(wanboard_add_dhcpoption(0, 1, 0, nullptr), 0);
  EXPECT_EQ(wanboard_get_dhcpoption(0, 1, &out), -1) << "index == count";
  EXPECT_EQ(wanboard_get_dhcpoption(0, UINT_MAX, &out), -1) << "index -1 as unsigned";
  EXPECT_TRUE(out.untouched());
  // Entry 0 exists by now, so the refusal is due to the NULL pointer.
  EXPECT_EQ(wanboard_get_dhcpoption(0, 0, nullptr), -1);
  EXPECT_TRUE(messages().empty());
}

TEST_F(Optstore, ClearEmptiesOnlyItsStoreAndTheNextAddStartsAtZero) {
  const uint8_t v[] = {1, 2, 3};
  for (int conn : {6, 7}) {
    ASSERT_EQ(wanboard_add_dhcpoption(conn, 1, 3, v), 0);
    ASSERT_EQ(wanboard_add_dhcpv6option(conn, 2, 3, v), 0);
  }
  // Copies of the two closest neighbours, the other store of the same connection and the same
  // store of the next one, to show how far a clear reaches.
  const auto v6_of_6 = bytes_at(store_at(6, kDhcpv6), kStoreSize);
  const auto v4_of_7 = bytes_at(store_at(7, kDhcp), kStoreSize);
  p().writerunlock_result = 7;
  EXPECT_EQ(wanboard_clear_dhcpoptions(6), 7) << "setter result";
  EXPECT_EQ(bytes_at(store_at(6, kDhcp), kStoreSize), std::vector<uint8_t>(kStoreSize, 0));
  EXPECT_EQ(bytes_at(store_at(6, kDhcpv6), kStoreSize), v6_of_6);
  EXPECT_EQ(bytes_at(store_at(7, kDhcp), kStoreSize), v4_of_7);

  ASSERT_EQ(wanboard_add_dhcpoption(6, 9, 1, v), 0);
  // The data area comes first in a store, so the word at its start is the code of entry 0. One
  // payload byte makes 5 bytes, padded to the 6 used.
  EXPECT_EQ(fake::be16_at(store_at(6, kDhcp)), 9) << "lands at offset 0 again";
  EXPECT_EQ(fake::be16_at(store_at(6, kDhcp) + kUsed), 6);

  EXPECT_EQ(wanboard_clear_dhcpv6options(7), 7);
  EXPECT_EQ(bytes_at(store_at(7, kDhcpv6), kStoreSize), std::vector<uint8_t>(kStoreSize, 0));
  EXPECT_EQ(bytes_at(store_at(7, kDhcp), kStoreSize), v4_of_7);
}

TEST_F(Optstore, BadConnectionsAreReportedByNameAndChangeNothing) {
  const uint8_t v[] = {1};
  wanboard_dhcpoption out;
  struct Case {
    const char *name;
    int (*call)(int conn, const uint8_t *v, wanboard_dhcpoption *out);
  };
  const Case cases[] = {
      {"wanboard_add_dhcpoption",
       [](int c, const uint8_t *b, wanboard_dhcpoption *) { return wanboard_add_dhcpoption(c, 1, 1, b); }},
      {"wanboard_add_dhcpv6option",
       [](int c, const uint8_t *b, wanboard_dhcpoption *) { return wanboard_add_dhcpv6option(c, 1, 1, b); }},
      {"wanboard_clear_dhcpoptions",
       [](int c, const uint8_t *, wanboard_dhcpoption *) { return wanboard_clear_dhcpoptions(c); }},
      {"wanboard_clear_dhcpv6options",
       [](int c, const uint8_t *, wanboard_dhcpoption *) { return wanboard_clear_dhcpv6options(c); }},
      {"wanboard_get_dhcpoption",
       [](int c, const uint8_t *, wanboard_dhcpoption *o) { return wanboard_get_dhcpoption(c, 0, o); }},
      {"wanboard_get_dhcpv6option",
       [](int c, const uint8_t *, wanboard_dhcpoption *o) { return wanboard_get_dhcpv6option(c, 0, o); }},
  };
  // Something in every store, so that a clear of a wrong store would show.
  for (int conn = 0; conn < 9; ++conn) {
    ASSERT_EQ(wanboard_add_dhcpoption(conn, 1, 1, v), 0);
    ASSERT_EQ(wanboard_add_dhcpv6option(conn, 1, 1, v), 0);
  }
  const auto before = image();
  // The getters here take plain connection numbers, so -1 is refused by them too and is not read
  // as a role. Each message carries the name of the function called, which catches a dhcpv6 call
  // that reports itself as the dhcp one.
  for (const Case &c : cases)
    for (int conn : {9, -1, INT_MIN}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(conn));
      forget();
      EXPECT_EQ(c.call(conn, v, &out), -1);
      EXPECT_EQ(messages(), one(std::string(c.name) + ": connection " + std::to_string(conn) + " out of range"));
      EXPECT_EQ(p().locks(), 0);
    }
  EXPECT_EQ(image(), before);
}

TEST_F(Optstore, ANullPayloadIsRefusedBeforeTheLock) {
  const auto before = image();
  // The length of 3 is what makes NULL wrong; with length 0 the same pointer is accepted.
  EXPECT_EQ(wanboard_add_dhcpoption(0, 1, 3, nullptr), -1);
  EXPECT_EQ(p().locks(), 0);
  EXPECT_EQ(image(), before);
}

// A bad connection is reported even when the pointer is NULL as well.
TEST_F(Optstore, ABadConnectionIsReportedBeforeTheNullPointer) {
  struct Case {
    const char *name;
    int (*call)(int conn);
  };
  const Case cases[] = {
      {"wanboard_add_dhcpoption", [](int c) { return wanboard_add_dhcpoption(c, 1, 3, nullptr); }},
      {"wanboard_add_dhcpv6option", [](int c) { return wanboard_add_dhcpv6option(c, 1, 3, nullptr); }},
      {"wanboard_get_dhcpoption", [](int c) { return wanboard_get_dhcpoption(c, 0, nullptr); }},
      {"wanboard_get_dhcpv6option", [](int c) { return wanboard_get_dhcpv6option(c, 0, nullptr); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    forget();
    EXPECT_EQ(c.call(9), -1);
    EXPECT_EQ(messages(), one(std::string(c.name) + ": connection 9 out of range"));
    forget();
    // On a valid connection the NULL pointer is still refused, but quietly and before the lock.
    EXPECT_EQ(c.call(0), -1);
    EXPECT_TRUE(messages().empty()) << "a NULL pointer alone is not reported";
    EXPECT_EQ(p().locks(), 0);
  }
}

// Adds and clears are one writer section, gets one reader section, whether
// the store takes the option, refuses it, or has no such entry.
TEST_F(Optstore, EachCallIsOneSectionOfTheRightKind) {
  const uint8_t v[] = {1, 2};
  wanboard_dhcpoption out;
  struct Case {
    const char *what;
    std::function<int()> call;
    int result, writers, readers;
  };
  // The order matters: the first two adds create the entries that the gets read, and the clears
  // come last. The refused add claims 5000 bytes while v has 2, so a length that no store can hold
  // must be turned down without reading the payload. It still costs one writer section.
  const Case cases[] = {
      {"add", [&] { return wanboard_add_dhcpoption(3, 1, 2, v); }, 0, 1, 0},
      {"add v6", [&] { return wanboard_add_dhcpv6option(3, 1, 2, v); }, 0, 1, 0},
      {"refused add", [&] { return wanboard_add_dhcpoption(3, 1, 5000, v); }, -1, 1, 0},
      {"get", [&] { return wanboard_get_dhcpoption(3, 0, &out); }, 0, 0, 1},
      {"get v6", [&] { return wanboard_get_dhcpv6option(3, 0, &out); }, 0, 0, 1},
      {"get past count", [&] { return wanboard_get_dhcpoption(3, 5, &out); }, -1, 0, 1},
      {"clear", [&] { return wanboard_clear_dhcpoptions(3); }, 0, 1, 0},
      {"clear v6", [&] { return wanboard_clear_dhcpv6options(3); }, 0, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(p().writerlocks, c.writers);
    EXPECT_EQ(p().writerunlocks, c.writers);
    EXPECT_EQ(p().readerlocks, c.readers);
    EXPECT_EQ(p().readerunlocks, c.readers);
    EXPECT_TRUE(messages().empty());
  }
}

// Counters and offsets planted by another process: no call may leave the
// store, whatever they say.
TEST_F(Optstore, CorruptCountersNeverLeadOutsideTheStore) {
  const size_t at = store_at(1, kDhcp);
  const size_t next = at + kStoreSize;  // first byte after the store
  struct Case {
    const char *what;
    // The planted state of the store: its two counters, the start of entry 0 and the length in
    // that entry's header.
    uint16_t used, count, offset0, length0;
    int get_result, add_result;  // entry 0; an append of 2 bytes
  };
  const Case cases[] = {
      {"count above 128", 0, 200, 0, 0, -1, -1},
      {"count 0xFFFF", 0, 0xFFFF, 0, 0, -1, -1},
      // An entry wholly inside the data may still be read.
      {"used beyond 2048", 3000, 1, 0, 0, 0, -1},
      {"used 0xFFFF", 0xFFFF, 1, 0, 0, 0, -1},
      {"offset beyond 2048", 16, 1, 3000, 0, -1, 0},
      {"header past used", 16, 1, 14, 0, -1, 0},
      {"offset past used", 16, 1, 20, 0, -1, 0},
      {"length past used", 16, 1, 0, 100, -1, 0},
      {"length past the data", 2048, 1, 2040, 600, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each round starts from a fresh region, because a successful append in the round before would
    // have changed the counters and data.
    fake::reset();
    ASSERT_EQ(wanboard_init(), 0);
    fake::put_be16(at + kUsed, c.used);
    fake::put_be16(at + kCount, c.count);
    fake::put_be16(at + kOffsets, c.offset0);
    // The length is planted where offset0 says the header is, but only if those 4 bytes lie inside
    // the 2048 bytes of data; for offset 3000 there is no such place.
    if (c.offset0 + 4u <= 2048u) fake::put_be16(at + c.offset0 + 2, c.length0);
    memset(fake::at(next), 0x5A, 4);
    // Taken after all planting, so that a refused append can be compared with exactly this damaged
    // state.
    const auto planted = image();

    marked_option out;
    EXPECT_EQ(wanboard_get_dhcpoption(1, 0, &out), c.get_result);
    if (c.get_result == 0) {
      EXPECT_EQ(out.len, 0);
    } else {
      EXPECT_TRUE(out.untouched());
    }
    marked_option beyond;
    // With a planted count of 200 or 0xFFFF, index 150 is below the count but past the 128
    // offsets, so comparing it with the count is not enough.
    EXPECT_EQ(wanboard_get_dhcpoption(1, 150, &beyond), -1);
    EXPECT_TRUE(beyond.untouched());

    const uint8_t v[] = {1, 2};
    // An append depends on the two counters and not on older entries, so it succeeds behind a
    // broken entry 0 as long as used and count are in range and leave room.
    const int added = wanboard_add_dhcpoption(1, 1, 2, v);
    EXPECT_EQ(added, c.add_result);
    if (added != 0) {
      EXPECT_EQ(image(), planted);
    }
    EXPECT_EQ(bytes_at(next, 4), std::vector<uint8_t>(4, 0x5A)) << "the next record is untouched";
  }
}

}  // namespace
