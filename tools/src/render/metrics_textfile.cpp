// The metrics written into node_exporter's textfile directory: the file
// replaced atomically, and the temporaries of killed writers cleared.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/failure.h"
#include "base/format.h"
#include "base/system.h"
#include "render/metrics.h"

namespace cli {
inline namespace render {

namespace {

// Temporary files are ".wanboard.prom.<pid>.XXXXXX", locked (flock) by
// their writer from the moment they exist until they are renamed or removed.
const std::string kTempPrefix = std::string(".") + kTextfileName + ".";

// The writer's process id in a temporary file's name, 0 when the name is
// not one of ours.
pid_t temp_pid(const char *name) {
  if (strncmp(name, kTempPrefix.c_str(), kTempPrefix.size()) != 0) return 0;
  const char *p = name + kTempPrefix.size();
  long long pid = 0;
  const char *digits = p;
  while (*p >= '0' && *p <= '9' && p - digits < 10) pid = pid * 10 + (*p++ - '0');
  if (p == digits || *p != '.' || strlen(p + 1) != 6 || pid <= 0 || pid > INT32_MAX) return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

int remove_stale_temporaries(const std::string &dir) {
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  DIR *d = fdopendir(dfd);
  if (!d) {
    close(dfd);
    return 0;
  }
  int removed = 0;
  while (const struct dirent *e = readdir(d)) {
    const pid_t pid = temp_pid(e->d_name);
    // A writer that still runs (or a process that took its id) keeps its file.
    if (pid == 0 || (pid != getpid() && (kill(pid, 0) == 0 || errno == EPERM))) continue;
    // Only a regular file of this user, never through a link; and only
    // while no writer holds its lock (a writer in another pid namespace).
    const int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st, now;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
        unlinkat(dfd, e->d_name, 0) == 0)
      ++removed;
    close(fd);
  }
  closedir(d);
  return removed;
}

void write_textfile(const std::string &dir, const std::string &text) {
  std::string path = dir + "/" + kTempPrefix + std::to_string(getpid()) + ".XXXXXX";
  const int fd = mkostemp(&path[0], O_CLOEXEC);
  if (fd < 0)
    failure("cannot create a file in the textfile directory " + printable(dir) + ": " + strerror(errno) +
            " (it must exist and be writable)");
  // Held until the file is renamed or removed: a cleaner that finds the
  // file meanwhile leaves it.
  flock(fd, LOCK_EX);
  const auto fail = [&](const std::string &what, bool open) {
    const int err = errno;
    if (open) close(fd);
    unlink(path.c_str());
    failure("cannot write " + printable(dir + "/" + kTextfileName) + ": " + what + ": " + strerror(err) +
            "; the previous file is unchanged");
  };
  if (!write_all(fd, text)) fail("write", true);
  // node_exporter often runs as a user of its own.
  if (fchmod(fd, 0644) != 0) fail("chmod", true);
  if (fsync(fd) != 0) fail("fsync", true);
  if (close(fd) != 0) fail("close", false);
  if (rename(path.c_str(), (dir + "/" + kTextfileName).c_str()) != 0) fail("rename", false);
  // The rename itself reaches the disk with the directory.
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

}  // namespace render
}  // namespace cli
