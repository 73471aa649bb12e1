// A private region directory for tests that run the library against
// libfundus: every test gets its own, so tests run side by side and never
// touch a real device's region.
#ifndef WANBOARD_REGION_DIR_H
#define WANBOARD_REGION_DIR_H

#include <dirent.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class RegionDir {
 public:
  RegionDir() {
    char tmpl[] = "/tmp/wanboard-test-XXXXXX";
    path_ = mkdtemp(tmpl);
    setenv("FUNDUS_REGION_DIR", path_.c_str(), 1);
  }
  ~RegionDir() {
    if (DIR *d = opendir(path_.c_str())) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') unlink((path_ + "/" + e->d_name).c_str());
      closedir(d);
    }
    rmdir(path_.c_str());
    unsetenv("FUNDUS_REGION_DIR");
  }
  const std::string &path() const { return path_; }
  std::string file(const char *name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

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
