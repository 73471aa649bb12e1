// A private region directory for tests that run against libfundus: every
// test gets its own under /tmp, so tests run side by side and never touch a
// real device's region.  By default FUNDUS_REGION_DIR names it while it
// lives.  At its end it removes everything in it (dot-files, directories a
// test made and took the write permission from) and then itself; what it
// cannot remove fails the running test with the reason.
#ifndef WANBOARD_REGION_DIR_H
#define WANBOARD_REGION_DIR_H

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

class RegionDir {
 public:
  enum Environment { set_environment, leave_environment };

  explicit RegionDir(Environment env = set_environment, const char *prefix = "wanboard-test") : env_(env) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) {
      ADD_FAILURE() << "cannot make a region directory " << tmpl << ": " << strerror(errno);
      return;
    }
    path_ = tmpl;
    if (env_ == set_environment) setenv("FUNDUS_REGION_DIR", path_.c_str(), 1);
  }
  RegionDir(const RegionDir &) = delete;
  RegionDir &operator=(const RegionDir &) = delete;
  ~RegionDir() {
    const std::string failed = remove();
    if (!failed.empty()) ADD_FAILURE() << failed;
    if (env_ == set_environment) unsetenv("FUNDUS_REGION_DIR");
  }

  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

  // The names in the directory (dot-files too), sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Removes the directory with everything in it: "" once it is gone, else
  // what stood in the way.  The destructor calls it; a second call is a
  // no-op.
  std::string remove() {
    if (path_.empty()) return "";
    namespace fs = std::filesystem;
    std::error_code ec;
    // Directories get their owner's permissions back first: a test may
    // have taken them to see a refusal.
    chmod(path_.c_str(), 0700);
    for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
    ec.clear();
    fs::remove_all(path_, ec);
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0) {
      std::string left;
      for (const std::string &n : names()) left += " " + n;
      return "region directory " + path_ + " left behind" + (ec ? ": " + ec.message() : "") +
             (left.empty() ? "" : "; in it:" + left);
    }
    path_.clear();
    return "";
  }

 private:
  std::string path_;
  Environment env_;
};

}  // namespace test_support

using test_support::RegionDir;

// Runs body in a child process and returns its exit status (body's result),
// or -1 when the child did not exit normally.
template <typename F>
int in_child(F body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

#endif
