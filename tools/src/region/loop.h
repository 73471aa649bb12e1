// The wanboard command: what every long-running subcommand shares.  SIGINT
// and SIGTERM ask the loop to stop instead of ending the program, so that
// each command finishes its step and leaves the board and the terminal in
// order.
//
// The loops sleep until the board changes: wait_change() wakes on the line
// daemon's next write (the library's wanboard_wait_change), on a timeout or
// on a stop signal, and RegionFollower follows the region file when a new
// line daemon makes a new one.
#ifndef WANBOARD_TOOLS_REGION_LOOP_H
#define WANBOARD_TOOLS_REGION_LOOP_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace cli {
inline namespace region {

struct Region;

// Installs the handlers for SIGINT and SIGTERM (without SA_RESTART, so a
// blocking call returns EINTR when one arrives).
void catch_stop_signals();
// True once SIGINT or SIGTERM has arrived.
bool stop_requested();
// Sleeps ms milliseconds, less when a stop signal arrives; returns false when
// the loop is to stop.
bool sleep_ms(long ms);
// Milliseconds of CLOCK_MONOTONIC, for the loops' deadlines.
int64_t monotonic_ms();

// Why wait_change returned.
enum class Wake { kChanged, kTimeout, kStop };

// Waits until the board changes (its change count is no longer seen),
// timeout_ms milliseconds pass, or a stop signal arrives (catch_stop_signals),
// whichever comes first.  seen is wanboard_get_change_count() as of the
// caller's last read: read it before (or with) the board, so that a change
// made meanwhile wakes the wait at once instead of being missed.  Other
// signals do not end the wait.  Where the platform cannot wait for changes,
// or the process is not attached, it sleeps the timeout (kTimeout), so a
// caller that reads the board after every return polls at its timeout.
// Callable from any thread; a wait ended by a stop signal arrives within the
// signal's delivery (a signal just before the wait begins is seen at the
// next return, after at most timeout_ms).
Wake wait_change(uint32_t seen, int64_t timeout_ms);

// For a loop that waits in poll() for other things too (keys, sockets): a
// thread that waits for the board's changes and makes fd() readable after
// each.  Stop it (or destroy it) before the process detaches or attaches
// another region: it waits on the attached one.  Start and stop are for
// one thread, the loop's.
class ChangeNotifier {
 public:
  ChangeNotifier();
  ~ChangeNotifier();
  ChangeNotifier(const ChangeNotifier &) = delete;
  ChangeNotifier &operator=(const ChangeNotifier &) = delete;
  // Starts waiting for changes after seen; false when no thread could be
  // started (then fd() never becomes readable: poll at the interval).
  bool start(uint32_t seen);
  // Ends the thread's wait at once and joins it.
  void stop();
  // Readable after a change; drain() empties it.
  int fd() const { return pipe_[0]; }
  void drain();

 private:
  struct Impl;
  Impl *impl_ = nullptr;
  int pipe_[2] = {-1, -1};
};

// The longest a loop sleeps without a change: the writer's death and a
// replaced region change no count, so they are looked for this often.
constexpr int64_t kIdleLookMs = 1000;

// The board's region file as a long-running command follows it: the file
// may be missing or empty at start, or be removed and made anew by a line
// daemon that starts over; the one attached is always the current one.
// Messages ("is gone; waiting", "is a new one") go to say, when given.
class RegionFollower {
 public:
  RegionFollower(const Region &r, std::function<void(const std::string &)> say);
  // Waits, saying once what is missing, until the region file exists with
  // content, looking every poll_ms; false when a stop signal came first.
  // wait(deadline_ms) is the caller's sleep (its own, to serve what else
  // it waits for); by default sleep_ms.
  bool wait_ready(int64_t poll_ms, const std::function<void(int64_t)> &wait = {});
  // Attaches the region file as it is now (attach_reader).
  void attach();
  // Looks at the file: gone (said once), back, or replaced by a new one,
  // which is then attached in place of the old (wanboard_exit, then
  // attach_reader).  True when a new region was attached; before_detach,
  // when given, runs before the old one is let go.
  bool follow(const std::function<void()> &before_detach = {});
  // Whether the file was there but empty when wait_ready began (a region
  // that came into being while waited for is compared with an empty board).
  bool waited() const { return waited_; }

 private:
  enum class State { kReady, kMissing, kEmpty };
  State look();

  const Region &r_;
  std::function<void(const std::string &)> say_;
  unsigned long long dev_ = 0, ino_ = 0;  // the attached region file's identity
  bool gone_ = false, waited_ = false;
};

}  // namespace region
}  // namespace cli

#endif
