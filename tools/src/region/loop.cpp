#include "region/loop.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "base/failure.h"
#include "region/region.h"
#include "base/system.h"
#include "base/format.h"
#include "wanboard.h"

namespace cli {
inline namespace region {

namespace {
// Set by the handler, read by any thread (wait_change is called from the
// server's and the notifier's threads): a lock-free atomic, which a signal
// handler may store to.
std::atomic<int> stop_flag{0};
static_assert(std::atomic<int>::is_always_lock_free, "a stop flag a signal handler can set");
void on_stop_signal(int) { stop_flag.store(1, std::memory_order_relaxed); }
}  // namespace

void catch_stop_signals() {
  set_signal(SIGINT, on_stop_signal);
  set_signal(SIGTERM, on_stop_signal);
}

int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool stop_requested() { return stop_flag.load(std::memory_order_relaxed) != 0; }

bool sleep_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (!stop_requested() && nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  return !stop_requested();
}

Wake wait_change(uint32_t seen, int64_t timeout_ms) {
  const int64_t deadline = monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);
  for (;;) {
    if (stop_requested()) return Wake::kStop;
    const int64_t left = deadline - monotonic_ms();
    if (left <= 0) return Wake::kTimeout;
    const int r = wanboard_wait_change(seen, static_cast<int>(left < INT_MAX ? left : INT_MAX));
    if (r == 1) return Wake::kChanged;
    if (r == 0) {
      // Timed out, or returned early (not attached): sleep the rest.
      const int64_t rest = deadline - monotonic_ms();
      if (rest > 0 && !sleep_ms(static_cast<long>(rest))) return Wake::kStop;
      return stop_requested() ? Wake::kStop : Wake::kTimeout;
    }
    // -1: a signal; a stop signal ends the wait above, any other goes on.
  }
}

// ---- the change notifier ----------------------------------------------------

namespace {
// The signal that ends the notifier thread's wait (its handler does
// nothing; without SA_RESTART the wait returns at once).
int wake_signal() { return SIGRTMIN + 2; }
void on_wake_signal(int) {}
}  // namespace

struct ChangeNotifier::Impl {
  pthread_t thread;
  std::atomic<bool> quit{false};
  uint32_t seen = 0;
  int out = -1;

  static void *run(void *arg) {
    Impl *self = static_cast<Impl *>(arg);
    while (!self->quit.load()) {
      if (wanboard_wait_change(self->seen, static_cast<int>(kIdleLookMs)) != 1) continue;
      self->seen = wanboard_get_change_count();
      const char byte = 1;
      if (write(self->out, &byte, 1) < 0 && errno != EAGAIN) break;
    }
    return nullptr;
  }
};

ChangeNotifier::ChangeNotifier() {
  if (pipe(pipe_) != 0) {
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  for (int fd : pipe_) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  set_signal(wake_signal(), on_wake_signal);
}

ChangeNotifier::~ChangeNotifier() {
  stop();
  for (int fd : pipe_)
    if (fd >= 0) close(fd);
}

bool ChangeNotifier::start(uint32_t seen) {
  if (impl_ || pipe_[1] < 0) return impl_ != nullptr;
  Impl *impl = new Impl;
  impl->seen = seen;
  impl->out = pipe_[1];
  // The thread takes no signal but its own wake-up: the others stay with
  // the loop's thread, whose waits they are meant to end.
  sigset_t all, old;
  sigfillset(&all);
  sigdelset(&all, wake_signal());
  pthread_sigmask(SIG_BLOCK, &all, &old);
  const bool started = pthread_create(&impl->thread, nullptr, Impl::run, impl) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!started) {
    delete impl;
    return false;
  }
  impl_ = impl;
  return true;
}

void ChangeNotifier::stop() {
  if (!impl_) return;
  impl_->quit.store(true);
  // Signalled until it has gone (one signal could come just before its
  // wait begins).
  for (;;) {
    pthread_kill(impl_->thread, wake_signal());
    struct timespec dl;
    clock_gettime(CLOCK_REALTIME, &dl);
    dl.tv_nsec += 20 * 1000000L;
    if (dl.tv_nsec >= 1000000000L) {
      dl.tv_sec++;
      dl.tv_nsec -= 1000000000L;
    }
    if (pthread_timedjoin_np(impl_->thread, nullptr, &dl) == 0) break;
  }
  delete impl_;
  impl_ = nullptr;
}

void ChangeNotifier::drain() {
  char buf[64];
  while (pipe_[0] >= 0 && read(pipe_[0], buf, sizeof buf) > 0) {
  }
}

// ---- following the region ---------------------------------------------------

RegionFollower::RegionFollower(const Region &r, std::function<void(const std::string &)> say)
    : r_(r), say_(std::move(say)) {}

RegionFollower::State RegionFollower::look() {
  const fundus_region_file f = look_region(r_);
  if (f.state == FUNDUS_REGION_MISSING) return State::kMissing;
  if (f.state == FUNDUS_REGION_EMPTY) return State::kEmpty;
  dev_ = f.dev;
  ino_ = f.ino;
  return State::kReady;  // a wrong size is refused by attach_reader
}

bool RegionFollower::wait_ready(int64_t poll_ms, const std::function<void(int64_t)> &wait) {
  State s = look();
  waited_ = s != State::kReady;
  if (!waited_) return true;
  if (say_) {
    if (s == State::kMissing)
      say_("waiting for region " WANBOARD_REGION_NAME " in " + printable(r_.dir) + ": no line daemon has run yet");
    else
      say_("waiting for region " + printable(r_.path) +
           ": the file is empty (0 bytes), left by a line daemon that stopped while making it or being made"
           " now; the next line daemon makes it again");
  }
  while (s != State::kReady && !stop_requested()) {
    if (wait) wait(monotonic_ms() + poll_ms);
    else sleep_ms(static_cast<long>(poll_ms));
    s = look();
  }
  return !stop_requested();
}

void RegionFollower::attach() {
  look();
  attach_reader(r_);
}

bool RegionFollower::follow(const std::function<void()> &before_detach) {
  const unsigned long long dev = dev_, ino = ino_;
  State s;
  try {
    s = look();
  } catch (const Failure &) {
    s = State::kMissing;  // unreadable for now: keep the one attached
  }
  if (s == State::kMissing) {
    if (!gone_ && say_) say_("region " + printable(r_.path) + " is gone; waiting for it to come back");
    gone_ = true;
    return false;
  }
  if (s != State::kReady) return false;
  gone_ = false;
  if (dev_ == dev && ino_ == ino) return false;
  if (before_detach) before_detach();
  wanboard_exit();
  attach_reader(r_);
  if (say_) say_("region " + printable(r_.path) + " is a new one; watching it");
  return true;
}

}  // namespace region
}  // namespace cli
