// A local user made for one test (useradd) and removed at its end
// (userdel), to check what another user of the machine can and cannot do
// with real processes of theirs.  Making one needs root, as in CI; without
// it a test skips with the reason.
#ifndef WANBOARD_TESTS_OTHER_USER_H
#define WANBOARD_TESTS_OTHER_USER_H

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace other_user {

// Runs a system program with argv, its output discarded; its exit status.
inline int run_quietly(const std::vector<std::string> &argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char *> a;
    for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class OtherUser {
 public:
  OtherUser() {
    if (geteuid() != 0) {
      why_not_ = "making another user needs root (as in CI)";
      return;
    }
    if (access("/usr/sbin/useradd", X_OK) != 0 || access("/usr/sbin/userdel", X_OK) != 0) {
      why_not_ = "useradd and userdel are not installed";
      return;
    }
    static int seq = 0;
    name_ = "wbtest" + std::to_string(getpid()) + "x" + std::to_string(++seq);
    // Other tests on the machine may hold the user database's lock for a
    // moment: useradd then fails, and is tried again.
    int status = -1;
    for (int tries = 0; tries < 50 && status != 0; ++tries) {
      status = run_quietly({"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                            "--shell", "/usr/sbin/nologin", "--user-group", name_});
      if (status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const struct passwd *pw = status == 0 ? getpwnam(name_.c_str()) : nullptr;
    if (!pw) {
      why_not_ = "useradd " + name_ + " failed (status " + std::to_string(status) + ")";
      name_.clear();
      return;
    }
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
  }
  ~OtherUser() {
    if (name_.empty()) return;
    for (int tries = 0; tries < 50; ++tries) {
      if (run_quietly({"/usr/sbin/userdel", name_}) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (getgrnam(name_.c_str())) run_quietly({"/usr/sbin/groupdel", name_});
  }
  OtherUser(const OtherUser &) = delete;
  OtherUser &operator=(const OtherUser &) = delete;

  bool made() const { return !name_.empty(); }
  const std::string &why_not() const { return why_not_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // Runs f in a process of this user's (no supplementary groups); its pid.
  // The process ends with f's return value, or 126 when it could not
  // become the user.
  pid_t as(const std::function<int()> &f) const {
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0 || getuid() != uid_) _exit(126);
      _exit(f());
    }
    return pid;
  }

 private:
  std::string name_, why_not_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// The exit status of a process started by OtherUser::as (-1: killed).
inline int wait_status(pid_t pid) {
  int st = 0;
  if (pid <= 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace other_user

#endif
