// Hook programs of wanboard watch: run one at a time beside the poll loop.
//
// A run is started with fork and exec, never through a shell, in a process
// group of its own (so a terminal's interrupt reaches the watcher only, and
// a time limit kills the hook with its process group: what it started and
// did not move to a group or session of its own).  Before each run the
// program is opened and checked as hook_open() says, and refused with the
// reason, or run by its descriptor.  Its standard input is the
// event's JSON object, its standard output goes to the watcher's standard
// error (never into the event stream), its standard error is collected and
// reported with its exit status.  Runs wait in a bounded queue; what does not
// fit is counted and reported.  Nothing here blocks: the poll loop calls
// wait_until(), which serves the running hook while it waits for the next
// poll.
#ifndef WANBOARD_TOOLS_EVENTS_HOOKS_H
#define WANBOARD_TOOLS_EVENTS_HOOKS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace cli {
inline namespace events {

// The program at path opened for a run as a hook: a descriptor (O_PATH,
// close-on-exec) of the very file that was checked, to be executed as it
// is (fexecve), or -1 with why this process may not run it.  The hooks of
// a watcher run as its user (often root), so anyone who can change one, or
// any directory or link on its way, could run code as that user.  The path
// is walked from "/" one component at a time, nothing followed by name:
// every directory on the way is owned by root or this process's user and
// writable by no one else unless it is sticky (others can then add names
// but not replace those of root or this user); every symbolic link on the
// way is owned by root or this user, and its target is walked the same
// way; the program is a regular file of root or this user with an execute
// bit and no group or world write bit.
int hook_open(const std::string &path, std::string &why);
// Why this process may not run the program at path as a hook, empty when
// it may (hook_open's check).
std::string hook_distrust(const std::string &path);
// The same for a directory all of whose programs run as hooks (--exec-dir):
// its way checked as a program's, and the directory itself writable by no
// one else, sticky or not.
std::string hook_dir_distrust(const std::string &dir);

struct HookRun {
  std::string program;            // its path, checked and opened at the run
  std::string label;              // for reports, e.g. "ddns (event up)"
  std::vector<std::string> argv;  // argv[0] first
  std::vector<std::string> env;   // "KEY=VALUE" added to the inherited environment
  std::string input;              // standard input
};

class HookRunner {
 public:
  // report receives one line (without newline) per thing worth telling.
  HookRunner(size_t queue_limit, int64_t timeout_ms, std::function<void(const std::string &)> report);
  ~HookRunner();
  HookRunner(const HookRunner &) = delete;
  HookRunner &operator=(const HookRunner &) = delete;

  // Queues a run, or counts it as dropped when the queue is full.
  void submit(HookRun run);
  // Waits until the monotonic time deadline_ms, serving the hooks meanwhile;
  // returns early when a stop signal arrives.
  void wait_until(int64_t deadline_ms);
  // Lets the running hook end (killed at its limit); with drain, runs the
  // queued ones too, else reports how many are left unstarted.
  void finish(bool drain);
  bool idle() const { return pid_ <= 0 && queue_.empty(); }

 private:
  void service();
  void start_next();
  void pump();
  void reap(int wait_status);
  void close_fds();
  // Waits up to ms for the child's end, its stdin to take more or its stderr
  // to have some.
  void poll_for(int64_t ms);

  size_t limit_;
  int64_t timeout_ms_;
  std::function<void(const std::string &)> report_;
  std::deque<HookRun> queue_;
  size_t dropped_ = 0;
  bool overflowing_ = false;

  // The running hook.
  pid_t pid_ = -1;
  std::string label_;
  int in_fd_ = -1, err_fd_ = -1;
  std::string input_;
  size_t input_off_ = 0;
  std::string err_;
  size_t err_lost_ = 0;
  int64_t deadline_ = 0;
  bool killed_ = false;
};

}  // namespace events
}  // namespace cli

#endif
