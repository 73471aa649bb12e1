// The wait before trying a lost broker again, for publish and fleet:
// exponential from 1 s up to 60 s, each wait half fixed and half random
// (equal jitter) so that a fleet that lost its broker at once does not come
// back at once.
#ifndef WANBOARD_TOOLS_MQTT_BACKOFF_H
#define WANBOARD_TOOLS_MQTT_BACKOFF_H

#include <stdint.h>

#include <algorithm>
#include <random>

namespace mqtt {

class Backoff {
 public:
  static constexpr int64_t kFirstMs = 1000, kLastMs = 60000;

  Backoff() : rng_(std::random_device()()) {}

  // A connection lost or an attempt failed: the wait before the next
  // attempt, and the one after it twice as long (up to kLastMs).
  int64_t next() {
    const int64_t half = retry_ms_ / 2;
    const int64_t wait = half + std::uniform_int_distribution<int64_t>(0, half)(rng_);
    retry_ms_ = std::min(retry_ms_ * 2, kLastMs);
    return wait;
  }
  // A connection was accepted: the next loss waits from kFirstMs again.
  void reset() { retry_ms_ = kFirstMs; }

 private:
  std::mt19937_64 rng_;
  int64_t retry_ms_ = kFirstMs;
};

}  // namespace mqtt

#endif
