/* The region directory: which one is in use, the paths of region objects
 * in it, the group new objects get, the names a region may have, and the
 * writer's making of the directory as the device setup has it.
 *
 * Results: internal functions that can fail return 0 or an error number
 * (an errno value), results through out-parameters; the checks return the
 * reason something is refused, or null.  The extras keep their documented
 * results (0, or -1 with errno or a report). */
#include "internal.h"

#include "fundus.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The region directory's mode as made by the writer (setgid, the board's
 * group), and that of parents it makes on the way. */
enum { REGION_DIR_MODE = 02770, PARENT_DIR_MODE = 0755, PRIVATE_DIR_MODE = 0700 };
/* getgrnam_r's buffer: enough for a group with a few hundred members. */
enum { GROUP_TEXT = 2048 };

API const char *fundus_region_dir(void) {
  const char *d = getenv("FUNDUS_REGION_DIR");
  return d && *d ? d : FUNDUS_DEFAULT_REGION_DIR;
}

API int fundus_set_region_dir(const char *dir) {
  if (!dir || !*dir) return unsetenv("FUNDUS_REGION_DIR") == 0 ? 0 : -1;
  if (strlen(dir) >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return setenv("FUNDUS_REGION_DIR", dir, 1) == 0 ? 0 : -1;
}

HIDDEN const char *fundus_name_problem(const char *name) {
  size_t n = name ? strlen(name) : 0;
  return !name                                          ? "no name"
         : n == 0                                       ? "empty name"
         : n > NAME_LIMIT                               ? "name too long"
         : strchr(name, '/')                            ? "name contains '/'"
         : name[0] == '.'                               ? "name starts with '.'"
         : n >= 5 && strcmp(name + n - 5, ".lock") == 0 ? "name ends in .lock"
                                                        : NULL;
}

API int fundus_region_path(const char *name, char *buf, size_t size) {
  if (!buf || fundus_name_problem(name)) {
    errno = EINVAL;
    return -1;
  }
  int n = snprintf(buf, size, "%s/%s", fundus_region_dir(), name);
  if (n < 0 || (size_t)n >= size) {
    if (size) buf[0] = '\0';
    errno = ERANGE;
    return -1;
  }
  return 0;
}

API int fundus_look_region(const char *name, struct fundus_region_file *out) {
  char path[PATH_MAX];
  struct stat st;
  if (!out) {
    errno = EINVAL;
    return -1;
  }
  memset(out, 0, sizeof *out);
  if (fundus_region_path(name, path, sizeof path) != 0) return -1;
  if (fundus_sys.fstatat(AT_FDCWD, path, &st, 0) != 0) {
    if (errno != ENOENT) return -1;
    out->state = FUNDUS_REGION_MISSING;
    return 0;
  }
  out->state = !S_ISREG(st.st_mode) ? FUNDUS_REGION_NOT_FILE
               : st.st_size == 0    ? FUNDUS_REGION_EMPTY
                                    : FUNDUS_REGION_PRESENT;
  out->size = (long long)st.st_size;
  out->dev = (unsigned long long)st.st_dev;
  out->ino = (unsigned long long)st.st_ino;
  return 0;
}

HIDDEN int fundus_group_setting(int *has, gid_t *gid) {
  *has = 0;
  const char *g = getenv("FUNDUS_REGION_GROUP");
  if (!g || !*g) return 0;
  char *end;
  errno = 0;
  unsigned long v = strtoul(g, &end, 10);
  if (*end == '\0' && errno == 0 && v < (unsigned long)(gid_t)-1) {
    *gid = (gid_t)v;
    *has = 1;
    return 0;
  }
  struct group gr, *found = NULL;
  char buf[GROUP_TEXT];
  if (fundus_sys.getgrnam_r(g, &gr, buf, sizeof buf, &found) == 0 && found) {
    *gid = found->gr_gid;
    *has = 1;
    return 0;
  }
  bugmsg("fundus: FUNDUS_REGION_GROUP=%.64s names no group", g);
  return EINVAL;
}

/* ---- making the directory --------------------------------------------------- */

/* May a directory on the way to the region directory be trusted not to
 * change under us?  Owned by root or this user and writable by nobody
 * else, unless sticky (/tmp): there others cannot rename what is ours. */
static const char *unsafe_parent(const struct stat *st) {
  if (st->st_uid != 0 && st->st_uid != geteuid()) return "owned by another user";
  if ((st->st_mode & (S_IWGRP | S_IWOTH)) && !(st->st_mode & S_ISVTX)) return "writable by others than its owner";
  return NULL;
}

/* The walk down the region directory's path, one name at a time: the
 * first name is looked up from the start of the path, the others in the
 * directory opened before them.  (The root is not opened: an emulator's
 * view of "/" may be a system root of its own.) */
struct walk {
  char path[PATH_MAX];      /* the directory, cut after the name looked at */
  int at;                   /* the directory opened last, AT_FDCWD at first */
  struct stat st;           /* its status */
  int made;                 /* a directory was made on the way */
  const char *why;          /* why a directory on the way is not trusted */
  char what[PATH_MAX + 32]; /* and which */
};

/* Opens directory `name` in the walk's directory, making it when missing:
 * made private, then given its group and mode, so that there is no moment
 * when others could use it before it is set up.  0 with *fd, or an error
 * number. */
static int open_or_make(struct walk *w, const char *name, int last, int *fd) {
  *fd = fundus_sys.openat(w->at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (*fd >= 0) return 0;
  if (errno != ENOENT) return errno;
  if (fundus_sys.mkdirat(w->at, name, PRIVATE_DIR_MODE) != 0 && errno != EEXIST) return errno;
  w->made = 1;
  *fd = fundus_sys.openat(w->at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (*fd < 0) return errno;
  struct stat st;
  if (fundus_sys.fstat(*fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 07777) != PRIVATE_DIR_MODE)
    return 0; /* not as this process made it: looked at as it is */
  int has = 0;
  gid_t g = 0;
  int e = last ? fundus_group_setting(&has, &g) : 0;
  if (!e && has && fundus_sys.fchown(*fd, (uid_t)-1, g) != 0) e = errno;
  if (!e && fundus_sys.fchmod(*fd, last ? REGION_DIR_MODE : PARENT_DIR_MODE) != 0) e = errno;
  if (e) {
    fundus_sys.close(*fd);
    *fd = -1;
  }
  return e;
}

/* One name on the way (`part`, cut out of w->path): the directory it is
 * looked up in must be trusted, and a symbolic link must be root's or this
 * user's; then it is opened (made when missing) and the next name is looked
 * up in it.  0, or an error number (EPERM with w->why: not trusted). */
static int walk_step(struct walk *w, char *part, int last) {
  if ((w->why = unsafe_parent(&w->st)) != NULL) {
    int len = (int)(part - w->path);
    if (len == 0) snprintf(w->what, sizeof w->what, ".");
    else snprintf(w->what, sizeof w->what, "%.*s", len > 1 ? len - 1 : len, w->path);
    return EPERM;
  }
  const char *name = w->at == AT_FDCWD && w->path[0] == '/' ? part - 1 : part; /* "/tmp" */
  struct stat lst;
  if (fundus_sys.fstatat(w->at, name, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode) && lst.st_uid != 0 &&
      lst.st_uid != geteuid()) {
    w->why = "a symbolic link of another user";
    snprintf(w->what, sizeof w->what, "%s", w->path);
    return EPERM;
  }
  int fd, e = open_or_make(w, name, last, &fd);
  if (!e && fundus_sys.fstat(fd, &w->st) != 0) e = errno;
  if (e) {
    if (fd >= 0) fundus_sys.close(fd);
    return e;
  }
  if (w->at >= 0) fundus_sys.close(w->at);
  w->at = fd;
  return 0;
}

API int fundus_make_region_dir(void) {
  const char *d = fundus_region_dir();
  struct walk w = {.at = AT_FDCWD};
  if (snprintf(w.path, sizeof w.path, "%s", d) >= (int)sizeof w.path) {
    bugmsg("fundus: region directory %.64s...: path too long", d);
    return -1;
  }
  size_t n = strlen(w.path);
  while (n > 1 && w.path[n - 1] == '/') w.path[--n] = '\0';
  int e = fundus_sys.fstatat(AT_FDCWD, w.path[0] == '/' ? "/" : ".", &w.st, 0) != 0 ? errno : 0;
  for (char *part = w.path, *next; !e && part; part = next) {
    while (*part == '/') part++;
    if (!*part) break;
    next = strchr(part, '/');
    if (next) *next++ = '\0';
    e = walk_step(&w, part, !next || !*next);
    if (!e && next) next[-1] = '/';
  }
  if (w.at >= 0) fundus_sys.close(w.at);
  if (w.why) {
    bugmsg(
        "fundus: region directory %s refused: %s on the way to it is %s (give the board a "
        "directory whose every parent only root or this user can change)",
        d, w.what, w.why);
    return -1;
  }
  if (e) {
    bugmsg("fundus: cannot %s region directory %s: %s", w.made ? "make" : "reach", d, strerror(e));
    return -1;
  }
  return 0;
}
