// The workload of the concurrency tests: a writer that changes groups of
// fields with one call each, and readers that check everything they read.
//
// Round k (k >= 1) of the writer acts on connection k % kConns and derives
// every value it stores from k, so a reader can tell which round a value
// came from.  What a reader checks:
//  - a group read in one call decodes to one round (never half old, half new);
//  - values read one after another decode to rounds that never go back, and
//    no value is ahead of a value the writer stored after it;
//  - a traffic history is a run of consecutive samples, each whole;
//  - a route walk delivers only whole routes, each key and value as stored.
#ifndef WANBOARD_RELIABILITY_WORKLOAD_H
#define WANBOARD_RELIABILITY_WORKLOAD_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>

#include "wanboard.h"

namespace load {

constexpr int kConns = 3;
constexpr int kLines = 2;
constexpr uint32_t kRouteKeys = 4;
constexpr uint32_t kRoutesPerClear = 160;  // below the table's 170 slots
constexpr uint32_t kSteps = 89;            // traffic increments cycle through 1..kSteps
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Salts of the eight IPv4 values (nonzero, so that no value is 0 for a small k).
constexpr uint32_t kSalt[8] = {0x0A000000u, 0xFFFF0000u, 0x5A5A0000u, 0xC0A80000u,
                               0x00000000u, 0x08080000u, 0x08040000u, 0x00100000u};
constexpr int32_t kVlanSalt[4] = {0, 0x1234, 0x7777, 0x3C3C};

inline void addr_of(uint32_t k, uint8_t tag, uint8_t out[16]) {
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>((k >> (8 * (i % 4))) ^ (tag + 17 * i));
}
inline bool addr_decodes(const uint8_t a[16], uint8_t tag, uint32_t *k) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(a[i] ^ static_cast<uint8_t>(tag + 17 * i)) << (8 * i);
  uint8_t want[16];
  addr_of(v, tag, want);
  *k = v;
  return memcmp(a, want, 16) == 0;
}
inline int32_t prefix_len_of(uint32_t k) { return static_cast<int32_t>(k % 64 + 1); }
inline int32_t addr_len_of(uint32_t k) { return static_cast<int32_t>(k % 128); }

// Route of round k: its key and its four values.
inline uint32_t route_key(uint32_t k) { return k % kRouteKeys; }
inline void route_values(uint32_t k, int32_t v[4]) {
  v[0] = static_cast<int32_t>(k);
  v[1] = static_cast<int32_t>(k ^ 0x5EEDu);
  v[2] = static_cast<int32_t>(~k);
  v[3] = static_cast<int32_t>(k * 3u);
}

// Traffic sample of step d (1..kSteps) with a 1000 ms interval.
inline wanboard_rate_sample sample_of(uint64_t d) { return {1000 * d, 300 * d, 7 * d, 1000 * d, 300 * d}; }

// ---- writer ------------------------------------------------------------------

struct Writer {
  uint64_t bytes[kLines] = {}, second[kLines] = {}, third[kLines] = {};
  uint64_t updates[kLines] = {};
  bool traffic = true;  // the killed writer restarts without its totals: no traffic then

  // Calls made by round k; each call is one complete write.
  int round(uint32_t k) {
    int calls = 0;
    const int c = static_cast<int>(k % kConns);
    wanboard_set_ipaddresses(c, k ^ kSalt[0], k ^ kSalt[1], k ^ kSalt[2], k ^ kSalt[3], 1500, k ^ kSalt[5],
                             k ^ kSalt[6], static_cast<int32_t>(k ^ kSalt[7]));
    wanboard_set_vlaninfo(c, static_cast<int32_t>(k) ^ kVlanSalt[0], static_cast<int32_t>(k) ^ kVlanSalt[1],
                          static_cast<int32_t>(k) ^ kVlanSalt[2], static_cast<int32_t>(k) ^ kVlanSalt[3]);
    uint8_t prefix[16], second_address[16], address[16];
    addr_of(k, 0x11, prefix);
    addr_of(k, 0x22, second_address);
    addr_of(k, 0x33, address);
    wanboard_set_deligated_prefix(c, 1, prefix, prefix_len_of(k), kInfinite, kInfinite, second_address,
                                  static_cast<int32_t>(k));
    wanboard_set_ipv6_addrinfo(c, address, addr_len_of(k), kInfinite, kInfinite);
    // Down and up again: one connect per round, stored after the addresses.
    wanboard_set_connstatus(c, WANBOARD_CONNSTATUS_CONNECTING);
    wanboard_set_connstatus(c, WANBOARD_CONNSTATUS_CONNECTED);
    calls += 6;
    if (k % kRoutesPerClear == 0) {
      wanboard_clear_routes(-1, -1);
      ++calls;
    } else if (k % 40 == 0) {
      wanboard_clear_routes(static_cast<int>(route_key(k + 1)), -1);
      ++calls;
    }
    int32_t v[4];
    route_values(k, v);
    wanboard_add_route(static_cast<int>(route_key(k)), v[0], v[1], v[2], v[3]);
    ++calls;
    if (traffic) {
      feed(static_cast<int>(k % kLines));
      calls += 2;
    }
    return calls;
  }

  // The next traffic step of line sg, upstream and downstream alike.
  void feed(int sg) {
    const uint64_t d = updates[sg]++ % kSteps + 1;
    bytes[sg] += 1000 * d;
    second[sg] += 300 * d;
    third[sg] += 7 * d;
    wanboard_set_upstream_stat_sg(sg, 1000, bytes[sg], second[sg], third[sg]);
    wanboard_set_downstream_stat_sg(sg, 1000, bytes[sg], second[sg], third[sg]);
  }

  // Before any reader starts: empty route table, every history full.
  void prepare() {
    wanboard_clear_routes(-1, -1);
    for (int sg = 0; sg < kLines && traffic; ++sg)
      for (uint32_t i = 0; i <= WANBOARD_RATE_SAMPLES; ++i) feed(sg);
  }
};

// ---- readers -------------------------------------------------------------------

// Counters shared by every process or thread of a run (lock-free atomics, so
// they also work in memory shared between processes).
struct Tally {
  std::atomic<int> stop{0};
  // 32 bits: lock-free, and so shared between processes, on the 32-bit target too.
  std::atomic<uint32_t> writes{0}, reads{0}, bad{0};
  std::atomic<int> described{0};
  static_assert(std::atomic<uint32_t>::is_always_lock_free, "counters shared between processes");
  char first_bad[256] = {};

  void fault(const char *what, long long got, long long want) {
    bad.fetch_add(1);
    if (described.exchange(1) == 0) snprintf(first_bad, sizeof first_bad, "%s: got %lld, want %lld", what, got, want);
  }
};

struct Reader {
  Tally &tally;
  bool check_traffic = true;
  bool strict_connects = true;  // one connect per round (not so when rounds are redone)
  // Newest round seen so far per connection and group of values.
  enum group { ipv4, vlan_values, prefix_values, ipv6_address, groups };
  uint32_t seen[kConns][groups] = {};
  int connects_seen[kConns] = {};
  unsigned pass = 0;

  explicit Reader(Tally &t) : tally(t) {}

  void expect(bool ok, const char *what, long long got, long long want) {
    tally.reads.fetch_add(1, std::memory_order_relaxed);
    if (!ok) tally.fault(what, got, want);
  }
  // A value of round k read now: never older than one read before.
  void at_least(int c, group g, uint32_t k, const char *what) {
    expect(k >= seen[c][g], what, k, seen[c][g]);
    if (k > seen[c][g]) seen[c][g] = k;
  }

  void ipv4_values(int c) {
    // One value per call: the order alternates, so a setter that stored the
    // set in pieces in either order shows as a value that went back.
    uint32_t (*const get[7])(int) = {wanboard_get_ipaddress,
                                     wanboard_get_netmask,
                                     wanboard_get_masqaddr,
                                     wanboard_get_gateway,
                                     wanboard_get_dns1,
                                     wanboard_get_dns2,
                                     nullptr};
    const int salt_of[7] = {0, 1, 2, 3, 5, 6, 7};
    for (int j = 0; j < 7; ++j) {
      const int i = pass % 2 ? 6 - j : j;
      const uint32_t v = get[i] ? get[i](c) : static_cast<uint32_t>(wanboard_get_dhcpflag(c));
      if (v == 0 && seen[c][ipv4] == 0) continue;  // nothing stored yet
      at_least(c, ipv4, v ^ kSalt[salt_of[i]], "IPv4 value went back");
    }
    expect(wanboard_get_mtu(c) == 1500 || seen[c][ipv4] == 0, "MTU", wanboard_get_mtu(c), 1500);
  }

  void vlan(int c) {
    int32_t v[4] = {-1, -1, -1, -1};
    expect(wanboard_get_vlaninfo(c, &v[0], &v[1], &v[2], &v[3]) == 0, "wanboard_get_vlaninfo result", 1, 0);
    const uint32_t k = static_cast<uint32_t>(v[0] ^ kVlanSalt[0]);
    if (k == 0 && v[1] == 0) return;
    for (int i = 1; i < 4; ++i)
      expect(static_cast<uint32_t>(v[i] ^ kVlanSalt[i]) == k, "VLAN values of two rounds", v[i] ^ kVlanSalt[i], k);
    at_least(c, vlan_values, k, "VLAN values went back");
  }

  void prefix(int c) {
    int32_t flag = -1, len = -1, second_value = -1, scode = -1;
    uint32_t lt1 = 0, lt2 = 0;
    uint8_t p[16], s[16];
    wanboard_get_deligated_prefix(c, &flag, p, &len, &lt1, &lt2, s, &second_value, &scode);
    if (flag == 0 && len == 0) return;
    uint32_t k = 0, k2 = 0;
    expect(addr_decodes(p, 0x11, &k), "delegated prefix bytes torn", 0, 1);
    expect(addr_decodes(s, 0x22, &k2) && k2 == k, "delegated second address of another round", k2, k);
    expect(len == prefix_len_of(k), "delegated prefix length of another round", len, prefix_len_of(k));
    expect(static_cast<uint32_t>(second_value) == k, "delegated second value of another round", second_value, k);
    expect(flag == 1 && scode == 0, "delegated prefix flag and status", flag * 1000 + scode, 1000);
    expect(lt1 == kInfinite && lt2 == kInfinite, "delegated prefix lifetimes", lt1 & lt2, kInfinite);
    at_least(c, prefix_values, k, "delegated prefix went back");
  }

  void addrinfo(int c) {
    uint8_t a[16];
    int32_t len = -1;
    uint32_t lt1 = 0, lt2 = 0;
    wanboard_get_ipv6_addrinfo(c, a, &len, &lt1, &lt2);
    uint32_t k = 0;
    if (!addr_decodes(a, 0x33, &k)) {
      static const uint8_t zero[16] = {};
      expect(memcmp(a, zero, 16) == 0 && seen[c][ipv6_address] == 0, "IPv6 address bytes torn", 0, 1);
      return;
    }
    expect(len == addr_len_of(k), "IPv6 prefix length of another round", len, addr_len_of(k));
    expect(lt1 == kInfinite && lt2 == kInfinite, "IPv6 lifetimes", lt1 & lt2, kInfinite);
    at_least(c, ipv6_address, k, "IPv6 address went back");
  }

  void status(int c) {
    // The connect of round k is stored after its addresses: the count read
    // first is never ahead of the round of an address read afterwards.
    const int connects = wanboard_get_connect_cnt(c);
    expect(connects >= connects_seen[c], "connect count went back", connects, connects_seen[c]);
    connects_seen[c] = connects;
    uint32_t seq = 0, addr = 0;
    int st = -1;
    wanboard_connstatus_changed(c, &seq, &st, &addr);
    if (connects == 0) return;
    expect(st == WANBOARD_CONNSTATUS_CONNECTING || st == WANBOARD_CONNSTATUS_CONNECTED, "status", st, 5);
    const uint32_t k = addr ^ kSalt[2];
    at_least(c, ipv4, k, "masquerading address went back");
    // The n-th connect of c is made in the n-th round k >= 1 with k % kConns == c.
    const uint32_t n = static_cast<uint32_t>(connects);
    const uint32_t round_of_connect = c == 0 ? n * kConns : static_cast<uint32_t>(c) + (n - 1) * kConns;
    if (strict_connects) expect(k >= round_of_connect, "connect counted before its addresses", k, round_of_connect);
  }

  void traffic(int sg) {
    wanboard_rate_sample up[WANBOARD_RATE_SAMPLES], down[WANBOARD_RATE_SAMPLES];
    expect(wanboard_get_upstream_stat_cur_sg(sg, up, WANBOARD_RATE_SAMPLES) == 0, "upstream read", 1, 0);
    expect(wanboard_get_downstream_stat_cur_sg(sg, down, WANBOARD_RATE_SAMPLES) == 0, "downstream read", 1, 0);
    for (const wanboard_rate_sample *h : {up, down}) {
      const uint64_t d0 = h[0].bytes_delta / 1000;
      for (int i = 0; i < WANBOARD_RATE_SAMPLES; ++i) {
        const uint64_t d = (d0 + kSteps * 64 - 1 - i) % kSteps + 1;  // steps count down, newest first
        const wanboard_rate_sample want = sample_of(d);
        expect(memcmp(&h[i], &want, sizeof want) == 0, "traffic sample torn or out of order", h[i].bytes_delta,
               want.bytes_delta);
      }
    }
    uint64_t us = 0, ds = 0;
    expect(wanboard_get_current_bandwidth_sg(sg, &us, &ds) == 0, "current bandwidth", 1, 0);
    expect(us % 8000 == 0 && us / 8000 >= 1 && us / 8000 <= kSteps, "upstream rate", us, 8000);
  }

  struct Walk {
    Reader *r;
    int key;
    int count;
  };
  static int on_route(int key, int state, int32_t v1, int32_t v2, int32_t v3, int32_t v4, void *user) {
    Walk &w = *static_cast<Walk *>(user);
    ++w.count;
    const uint32_t k = static_cast<uint32_t>(v1);
    int32_t want[4];
    route_values(k, want);
    w.r->expect(v2 == want[1] && v3 == want[2] && v4 == want[3], "route values of two rounds", v2, want[1]);
    w.r->expect(key == static_cast<int>(route_key(k)), "route key", key, route_key(k));
    w.r->expect(w.key < 0 || key == w.key, "walk of one key delivered another", key, w.key);
    w.r->expect(state == 0, "route state", state, 0);
    return 0;
  }

  void routes() {
    Walk all{this, -1, 0};
    const int n = wanboard_walk_routes(-1, on_route, &all);
    expect(n == all.count && n <= WANBOARD_ROUTES, "route walk count", n, all.count);
    Walk one{this, static_cast<int>(pass % kRouteKeys), 0};
    expect(wanboard_walk_routes(one.key, on_route, &one) == one.count, "keyed walk count", one.count, 0);
  }

  void once() {
    for (int c = 0; c < kConns; ++c) {
      status(c);
      ipv4_values(c);
      vlan(c);
      prefix(c);
      addrinfo(c);
    }
    if (check_traffic)
      for (int sg = 0; sg < kLines; ++sg) traffic(sg);
    routes();
    ++pass;
  }
};

inline double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A bound from the environment, or the default.
inline double setting(const char *name, double fallback) {
  const char *v = getenv(name);
  return v && *v ? atof(v) : fallback;
}

}  // namespace load

#endif
