#include "events/hooks.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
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

// Why a file or directory owned by st's owner cannot be trusted, empty
// when it can.
std::string owner_distrust(const struct stat &st) {
  if (st.st_uid == 0 || st.st_uid == geteuid()) return "";
  return "owned by user " + std::to_string(static_cast<long long>(st.st_uid)) + ", neither root nor this user";
}

// Who besides its owner may write st: "can be written by anyone (mode 0777)".
std::string writers(const struct stat &st) {
  return std::string("can be written by ") + ((st.st_mode & S_IWOTH) ? "anyone" : "its group") + " (mode " +
         mode_text(st.st_mode) + ")";
}

// Why the directory shown as shown, of st, cannot be trusted, empty when it
// can.  Others may write a sticky one unless strict: they cannot replace
// the names of root or this user in it.
std::string dir_distrust(const struct stat &st, const std::string &shown, bool strict) {
  const std::string owner = owner_distrust(st);
  if (!owner.empty()) return shown + " is " + owner;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && (strict || !(st.st_mode & S_ISVTX))) return shown + " " + writers(st);
  return "";
}

// Descriptors of the directories walked so far, "/" first, with their names.
class Walked {
 public:
  ~Walked() {
    for (int fd : fds_) close(fd);
  }
  int top() const { return fds_.back(); }
  void push(int fd, const std::string &name) {
    fds_.push_back(fd);
    if (fds_.size() > 1) names_.push_back(name);
  }
  void pop() {
    if (fds_.size() <= 1) return;  // ".." of "/" is "/"
    close(fds_.back());
    fds_.pop_back();
    names_.pop_back();
  }
  void to_root() {
    while (fds_.size() > 1) pop();
  }
  // The path of name in the directory walked to.
  std::string path(const std::string &name) const {
    std::string p;
    for (const std::string &n : names_) p += "/" + n;
    return p + "/" + name;
  }

 private:
  std::vector<int> fds_;
  std::vector<std::string> names_;
};

enum class Want { kProgram, kDirectory };

// A path's components, the first at the back: the walk takes them from there.
void push_components(const std::string &path, std::vector<std::string> &todo) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

bool only_dots(const std::vector<std::string> &todo) {
  for (const std::string &n : todo)
    if (n != ".") return false;
  return true;
}

// The root directory opened (O_PATH) and looked at into st, -1 with errno
// when it cannot be.  It is reached by ".." from the current directory, not
// by the name "/": an emulator of another architecture (qemu-user) takes
// absolute names into its own system root, relative ones as they are, and
// the kernel stops ".." at the root.
int root_open(struct stat &st) {
  int fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st) != 0) {
    const int saved = errno;
    if (fd >= 0) close(fd);
    errno = saved;
    return -1;
  }
  for (;;) {
    struct stat up_st;
    const int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (up < 0 || fstat(up, &up_st) != 0) {
      const int saved = errno;
      if (up >= 0) close(up);
      close(fd);
      errno = saved;
      return -1;
    }
    close(fd);
    fd = up;
    if (up_st.st_dev == st.st_dev && up_st.st_ino == st.st_ino) return fd;
    st = up_st;
  }
}

// Opens path as a hook program or hook directory, walking it from "/" one
// component at a time without following anything by name: each component
// is opened with O_PATH | O_NOFOLLOW in the descriptor of the directory
// before it and checked on that descriptor.  Every directory on the way
// must be owned by root or this user and writable by no one else, unless it
// is sticky (others can then add names but not replace those of root or
// this user; what the walk opens next must be theirs).  A symbolic link
// must be owned by root or this user too; its target is walked the same
// way from the link's directory (or from "/").  The program is a regular
// file of root or this user with an execute bit and no group or world write
// bit; a hook directory is not even sticky-writable by others, since every
// file in it runs.  Returns the descriptor (O_PATH, close-on-exec) of what
// was checked, or -1 with the reason in why.
int trusted_open(const std::string &given, Want want, std::string &why) {
  if (given.empty()) {
    why = "it is an empty path";
    return -1;
  }
  std::string path = given;
  if (path[0] != '/') {
    char *cwd = getcwd(nullptr, 0);
    if (!cwd) {
      why = std::string("cannot tell the current directory: ") + strerror(errno);
      return -1;
    }
    path = std::string(cwd) + "/" + path;
    free(cwd);
  }
  Walked walked;
  struct stat st;
  const int root = root_open(st);
  if (root < 0) {
    why = std::string("cannot open /: ") + strerror(errno);
    return -1;
  }
  why = dir_distrust(st, "its directory /", false);
  if (!why.empty()) {
    close(root);
    return -1;
  }
  walked.push(root, "");
  std::vector<std::string> todo;
  push_components(path, todo);
  int links = 0;
  while (!todo.empty()) {
    const std::string name = todo.back();
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      walked.pop();
      continue;
    }
    const std::string here = walked.path(name);
    const int fd = openat(walked.top(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      why = "cannot open " + printable(here) + ": " + strerror(errno);
      return -1;
    }
    if (fstat(fd, &st) != 0) {
      why = "cannot look at " + printable(here) + ": " + strerror(errno);
      close(fd);
      return -1;
    }
    std::string bad = owner_distrust(st);
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = bad.empty() ? readlinkat(fd, "", target, sizeof target) : 0;
      const int saved = errno;
      close(fd);
      if (!bad.empty()) {
        why = "the link " + printable(here) + " is " + bad;
        return -1;
      }
      if (n <= 0 || static_cast<size_t>(n) >= sizeof target) {
        why = "cannot read the link " + printable(here) + ": " +
              strerror(n < 0    ? saved
                       : n == 0 ? ENOENT
                                : ENAMETOOLONG);
        return -1;
      }
      if (++links > 40) {
        why = "more than 40 symbolic links on its way";
        return -1;
      }
      const std::string to(target, static_cast<size_t>(n));
      if (to[0] == '/') walked.to_root();
      push_components(to, todo);
      continue;
    }
    const bool last = only_dots(todo);
    if (!last || want == Want::kDirectory) {
      // The hook directory itself is named as given, one on the way as its directory.
      if (!S_ISDIR(st.st_mode)) why = printable(here) + " is not a directory";
      else why = dir_distrust(st, last ? printable(here) : "its directory " + printable(here), last);
      if (!why.empty()) {
        close(fd);
        return -1;
      }
      if (last) return fd;
      walked.push(fd, name);
      continue;
    }
    const std::string shown = here == given ? std::string("it") : printable(here);
    if (!S_ISREG(st.st_mode)) why = shown + " is not a regular file";
    else if (!bad.empty()) why = shown + " is " + bad;
    else if (st.st_mode & (S_IWGRP | S_IWOTH)) why = shown + " " + writers(st);
    else if (!(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
      why = shown + " is not executable (mode " + mode_text(st.st_mode) + ")";
    if (!why.empty()) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // The path ends in the directory walked to ("/", or "..", "." last).
  if (fstat(walked.top(), &st) != 0) {
    why = std::string("cannot look at it: ") + strerror(errno);
    return -1;
  }
  if (want == Want::kProgram) {
    why = "it is a directory";
    return -1;
  }
  why = dir_distrust(st, printable(given), true);
  return why.empty() ? fcntl(walked.top(), F_DUPFD_CLOEXEC, 0) : -1;
}

}  // namespace

int hook_open(const std::string &path, std::string &why) {
  why.clear();
  return trusted_open(path, Want::kProgram, why);
}

std::string hook_distrust(const std::string &path) {
  std::string why;
  const int fd = hook_open(path, why);
  if (fd >= 0) close(fd);
  return why;
}

std::string hook_dir_distrust(const std::string &dir) {
  std::string why;
  const int fd = trusted_open(dir, Want::kDirectory, why);
  if (fd >= 0) close(fd);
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
  // What runs is the file checked, by its descriptor.
  std::string distrust;
  const int program = hook_open(run.program, distrust);
  if (program < 0) {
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
    close(program);
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    report_("hook " + run.label + " not run: no pipe: " + strerror(errno));
    close(in[0]);
    close(in[1]);
    close(program);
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
    // A script's interpreter is given /dev/fd/N for the script and opens
    // it: so the descriptor stays open across the exec.
    fcntl(program, F_SETFD, 0);
    fexecve(program, argv.data(), envp.data());
    const char *why = strerror(errno);
    if (write(STDERR_FILENO, cannot.data(), cannot.size()) < 0 || write(STDERR_FILENO, why, strlen(why)) < 0) {
    }
    _exit(127);
  }
  close(in[0]);
  close(err[1]);
  close(program);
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
