#include "events/hooks.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "base/system.h"
#include "base/format.h"
#include "region/loop.h"

extern char **environ;

namespace cli {
inline namespace events {

namespace {

// SIGCHLD wakes the poll through this pipe.
int chld_pipe[2] = {-1, -1};

void on_child(int) {
  const int saved = errno;
  const char c = 0;
  if (write(chld_pipe[1], &c, 1) < 0) {
    // Full: a wake-up is pending anyway.
  }
  errno = saved;
}

void drain_chld_pipe() {
  char buf[64];
  while (read(chld_pipe[0], buf, sizeof buf) > 0) {
  }
}

const size_t kErrKept = 4096;

std::string mode_text(mode_t mode) {
  char m[8];
  snprintf(m, sizeof m, "%04o", static_cast<unsigned>(mode & 07777));
  return m;
}

// Why a file or directory owned by st's owner with st's mode cannot be
// trusted, empty when it can.
std::string owner_distrust(const struct stat &st) {
  if (st.st_uid == 0 || st.st_uid == geteuid()) return "";
  return "owned by user " + std::to_string(static_cast<long long>(st.st_uid)) + ", neither root nor this user";
}

std::string dir_distrust(const std::string &dir, bool sticky_is_enough) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return "cannot look at its directory " + printable(dir) + ": " + strerror(errno);
  if (!S_ISDIR(st.st_mode)) return printable(dir) + " is not a directory";
  std::string why = owner_distrust(st);
  if (!why.empty()) return "its directory " + printable(dir) + " is " + why;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(sticky_is_enough && (st.st_mode & S_ISVTX)))
    return "its directory " + printable(dir) + " can be written by " +
           ((st.st_mode & S_IWOTH) ? "anyone" : "its group") + " (mode " + mode_text(st.st_mode) + ")";
  return "";
}

}  // namespace

std::string hook_distrust(const std::string &path) {
  char *real = realpath(path.c_str(), nullptr);
  if (!real) return std::string("cannot resolve it: ") + strerror(errno);
  const std::string target = real;
  free(real);
  struct stat st;
  if (stat(target.c_str(), &st) != 0) return std::string("cannot look at it: ") + strerror(errno);
  const std::string shown = target == path ? std::string("it") : printable(target);
  if (!S_ISREG(st.st_mode)) return shown + " is not a regular file";
  std::string why = owner_distrust(st);
  if (!why.empty()) return shown + " is " + why;
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return shown + " can be written by " + ((st.st_mode & S_IWOTH) ? "anyone" : "its group") + " (mode " +
           mode_text(st.st_mode) + ")";
  const size_t slash = target.rfind('/');
  return dir_distrust(slash == 0 ? "/" : target.substr(0, slash), true);
}

std::string hook_dir_distrust(const std::string &dir) {
  char *real = realpath(dir.c_str(), nullptr);
  if (!real) return std::string("cannot resolve it: ") + strerror(errno);
  const std::string target = real;
  free(real);
  std::string why = dir_distrust(target, false);
  // The directory itself is meant here, not "its directory".
  if (why.compare(0, 14, "its directory ") == 0) why = why.substr(14);
  return why;
}

HookRunner::HookRunner(size_t queue_limit, int64_t timeout_ms, std::function<void(const std::string &)> report)
    : limit_(queue_limit), timeout_ms_(timeout_ms), report_(std::move(report)) {
  // The child's descriptors 0 to 2 are set up with dup2 from pipes; none of
  // those pipes may itself land on 0, 1 or 2.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
  if (chld_pipe[0] < 0 && pipe2(chld_pipe, O_CLOEXEC | O_NONBLOCK) != 0) chld_pipe[0] = chld_pipe[1] = -1;
  // Restarted, so that a hook ending never breaks a write to standard output.
  set_signal(SIGCHLD, on_child, SA_RESTART | SA_NOCLDSTOP);
  // A hook that exits before reading its input must not end the watcher.
  set_signal(SIGPIPE, SIG_IGN);
}

HookRunner::~HookRunner() {
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  close_fds();
}

void HookRunner::submit(HookRun run) {
  if (queue_.size() >= limit_) {
    ++dropped_;
    if (!overflowing_) {
      overflowing_ = true;
      report_("hook queue full (" + std::to_string(limit_) + " runs waiting): dropping runs until it has room");
    }
    return;
  }
  queue_.push_back(std::move(run));
  service();
}

void HookRunner::close_fds() {
  if (in_fd_ >= 0) close(in_fd_);
  if (err_fd_ >= 0) close(err_fd_);
  in_fd_ = err_fd_ = -1;
}

void HookRunner::start_next() {
  HookRun run = std::move(queue_.front());
  queue_.pop_front();
  // Checked at each run: a hook may have been changed since the last one.
  const std::string distrust = hook_distrust(run.program);
  if (!distrust.empty()) {
    report_("hook " + run.label + " not run: refused: " + distrust);
    return;
  }

  // Everything the child needs is built before the fork.
  std::vector<std::string> env;
  for (char **e = environ; e && *e; ++e)
    if (strncmp(*e, "WANBOARD_", 9) != 0) env.push_back(*e);
  env.insert(env.end(), run.env.begin(), run.env.end());
  std::vector<char *> envp, argv;
  for (std::string &s : env) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  for (std::string &s : run.argv) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  const std::string cannot = "cannot run " + run.program + ": ";

  int in[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    report_("hook " + run.label + " not run: no pipe: " + strerror(errno));
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    report_("hook " + run.label + " not run: no pipe: " + strerror(errno));
    close(in[0]);
    close(in[1]);
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD}) set_signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Standard output to the watcher's standard error, then standard error
    // to the collecting pipe, standard input from the input pipe.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    dup2(in[0], STDIN_FILENO);
    execve(run.program.c_str(), argv.data(), envp.data());
    const char *why = strerror(errno);
    if (write(STDERR_FILENO, cannot.data(), cannot.size()) < 0 || write(STDERR_FILENO, why, strlen(why)) < 0) {
    }
    _exit(127);
  }
  close(in[0]);
  close(err[1]);
  if (pid < 0) {
    report_("hook " + run.label + " not run: cannot fork: " + strerror(errno));
    close(in[1]);
    close(err[0]);
    return;
  }
  // Also from here, so that a kill at the time limit reaches the group even
  // if the child has not yet run.
  setpgid(pid, pid);
  pid_ = pid;
  label_ = run.label;
  in_fd_ = in[1];
  err_fd_ = err[0];
  fcntl(in_fd_, F_SETFL, fcntl(in_fd_, F_GETFL) | O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, fcntl(err_fd_, F_GETFL) | O_NONBLOCK);
  input_ = std::move(run.input);
  input_off_ = 0;
  err_.clear();
  err_lost_ = 0;
  killed_ = false;
  deadline_ = monotonic_ms() + timeout_ms_;
  pump();
}

void HookRunner::pump() {
  while (in_fd_ >= 0 && input_off_ < input_.size()) {
    const ssize_t n = write(in_fd_, input_.data() + input_off_, input_.size() - input_off_);
    if (n > 0) {
      input_off_ += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      input_off_ = input_.size();  // the hook does not read (EPIPE): nothing more to give
    }
  }
  if (in_fd_ >= 0 && input_off_ >= input_.size()) {
    close(in_fd_);
    in_fd_ = -1;
  }
  char buf[1024];
  while (err_fd_ >= 0) {
    const ssize_t n = read(err_fd_, buf, sizeof buf);
    if (n > 0) {
      const size_t keep = std::min(static_cast<size_t>(n), kErrKept - std::min(kErrKept, err_.size()));
      err_.append(buf, keep);
      err_lost_ += static_cast<size_t>(n) - keep;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) {
        close(err_fd_);
        err_fd_ = -1;
      }
      break;
    }
  }
}

void HookRunner::reap(int st) {
  pump();
  close_fds();
  std::string what;
  if (killed_)
    what = " ran longer than its limit of " + std::to_string(timeout_ms_ / 1000) +
           " s and was killed with its process group (not what it moved to a group of its own)";
  else if (WIFEXITED(st) && WEXITSTATUS(st) != 0) what = " exited with status " + std::to_string(WEXITSTATUS(st));
  else if (WIFSIGNALED(st)) what = " was killed by signal " + std::to_string(WTERMSIG(st));
  if (!what.empty()) report_("hook " + label_ + what);
  size_t start = 0;
  while (start < err_.size()) {
    size_t end = err_.find('\n', start);
    if (end == std::string::npos) end = err_.size();
    if (end > start) report_("hook " + label_ + ": " + printable(err_.substr(start, end - start)));
    start = end + 1;
  }
  if (err_lost_)
    report_("hook " + label_ + ": (" + std::to_string(err_lost_) + " more bytes of standard error not shown)");
  pid_ = -1;
}

void HookRunner::service() {
  for (;;) {
    if (overflowing_ && queue_.size() < limit_) {
      report_(std::to_string(dropped_) + " hook runs dropped while the queue was full");
      overflowing_ = false;
      dropped_ = 0;
    }
    if (pid_ > 0) {
      pump();
      int st = 0;
      const pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        reap(st);
      } else if (r < 0 && errno == ECHILD) {
        reap(0);
      } else {
        if (!killed_ && monotonic_ms() >= deadline_) {
          // The whole group: a script's own children go with it, unless
          // they made a group or session of their own (setsid, a daemon).
          kill(-pid_, SIGKILL);
          kill(pid_, SIGKILL);
          killed_ = true;
        }
        return;
      }
    }
    if (queue_.empty()) return;
    start_next();
  }
}

void HookRunner::wait_until(int64_t deadline_ms) {
  for (;;) {
    service();
    if (stop_requested()) return;
    const int64_t now = monotonic_ms();
    if (now >= deadline_ms) return;
    int64_t wait = deadline_ms - now;
    if (pid_ > 0 && !killed_) wait = std::min(wait, std::max<int64_t>(deadline_ - now, 0) + 1);
    // Without the wake-up pipe a running hook is looked at every 50 ms.
    if (chld_pipe[0] < 0 && pid_ > 0) wait = std::min<int64_t>(wait, 50);
    poll_for(wait);
  }
}

void HookRunner::poll_for(int64_t ms) {
  struct pollfd fds[3];
  nfds_t n = 0;
  if (chld_pipe[0] >= 0) fds[n++] = {chld_pipe[0], POLLIN, 0};
  if (in_fd_ >= 0) fds[n++] = {in_fd_, POLLOUT, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (poll(fds, n, static_cast<int>(ms)) > 0 && chld_pipe[0] >= 0 && (fds[0].revents & POLLIN)) drain_chld_pipe();
}

void HookRunner::finish(bool drain) {
  const auto drop_queue = [&] {
    if (!queue_.empty()) report_(std::to_string(queue_.size()) + " queued hook runs not started: stopping");
    queue_.clear();
  };
  if (!drain) drop_queue();
  while (!idle()) {
    // A stop signal while the queue drains ends it after the running hook.
    if (drain && stop_requested()) {
      drain = false;
      drop_queue();
    }
    service();
    if (idle()) break;
    const int64_t left = killed_ ? 50 : std::max<int64_t>(deadline_ - monotonic_ms(), 0) + 1;
    poll_for(std::min<int64_t>(left, 1000));
  }
  if (dropped_) report_(std::to_string(dropped_) + " hook runs dropped while the queue was full");
  dropped_ = 0;
  overflowing_ = false;
}

}  // namespace events
}  // namespace cli
