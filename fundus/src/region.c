/* Region objects: where they live, which of them are trusted, how they are
 * made, attached, replaced and refused.
 *
 * A region "name" is the file <dir>/name, where <dir> is /dev/shm (where
 * shm_open keeps its objects on Linux) or $FUNDUS_REGION_DIR.  Its lock
 * lives in a control block of its own, <dir>/name.lock, so the region's
 * bytes are all the caller's.  The control block records the identity of
 * its region file (device, inode, size) and of its own file: a region is
 * only ever used with the lock made for it, and never with a copy of it.
 *
 * Trust follows the directory.  In a directory that only trusted users can
 * write (not writable by others, owned by root or by this user; on a device
 * for example a root-owned directory of the board's group, mode 2770),
 * objects made there by any of them are accepted.  In a directory anyone
 * can write (/dev/shm) objects of other owners than this user and root are
 * refused.  World-writable objects are refused everywhere.  New objects get
 * mode 0660 and, with $FUNDUS_REGION_GROUP, that group.  They are built
 * under a random temporary name and linked into place complete, so nobody
 * can plant a name in the way and no process sees half an object.
 *
 * Every attached process holds a shared flock on the region file for as
 * long as it is attached.  Whoever finds no other holder (an exclusive
 * flock succeeds) knows no process uses these objects, and only then may a
 * missing, damaged or foreign control block, or an emptied region, be
 * replaced; while others are attached, such a pair is refused with a
 * message, never given a second lock.
 *
 * A region file the process cannot write, or that nobody may write (mode
 * a-w), is a saved image: read as a private copy without a lock, unless
 * processes have it attached.
 *
 * Results: every function here that can fail returns 0 when done, or an
 * error number (an errno value) saying why not, and gives what it made
 * through out-parameters; checks (unsafe, unsafe_image) return the reason
 * an object is refused, or null.  A failure is reported (bugmsg) where the
 * function's comment says so.  One more result, LOOK_AGAIN (no error
 * number), comes from the attach steps when the objects changed under them
 * (another process linked or replaced them first): look again.  The
 * exported calls keep their documented results. */
#include "internal.h"

#include "fundus.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

/* New objects' mode: the board's users and group read and write. */
enum { OBJECT_MODE = 0660 };
/* Random temporary names tried before giving up (a clash is all but
 * impossible: 64 random bits each). */
enum { NEW_NAME_TRIES = 8 };
/* Attaching looks again while another process makes or replaces the
 * objects: ATTACH_ROUNDS - 1 naps, doubling from 2 ms for NAP_DOUBLINGS
 * rounds and then NAP_MAX_MS each, about a second in all: far longer than
 * making a region takes, short enough for a caller to wait through. */
enum { ATTACH_ROUNDS = 24, NAP_DOUBLINGS = 6, NAP_MAX_MS = 50 };

/* An attach step's "the objects changed meanwhile: look again"; negative,
 * so no error number is taken for it. */
enum { LOOK_AGAIN = -1 };

/* What open_ctl finds besides a usable control block (0): none there, one
 * that cannot be this region's lock (damaged, a copy, another region's),
 * which a process alone may replace, and another build's; any other error
 * number: refused as it is (cannot be opened, unsafe). */
enum { CTL_MISSING = ENOENT, CTL_STALE = ESTALE, CTL_OTHER_BUILD = EPROTO };

/* ---- where the objects live ---------------------------------------------- */

struct place {
  int dir;      /* directory descriptor */
  int trusted;  /* only trusted users can write it */
  int anyone;   /* anyone can write it (/dev/shm, /tmp) */
  int writable; /* this process can make objects in it */
  int has_group;
  gid_t group; /* $FUNDUS_REGION_GROUP */
  const char *name;
  char lockname[NAME_LIMIT + sizeof ".lock"];
  char path[PATH_TEXT]; /* "<dir>/<name>" */
};

/* 0 for a name a region may have, else EINVAL (reported). */
static int check_name(const char *name) {
  const char *why = fundus_name_problem(name);
  if (!why) return 0;
  bugmsg("fundus: region \"%.40s\" refused: %s", name ? name : "", why);
  return EINVAL;
}

/* Opens the region directory and finds what it trusts; reported. */
static int open_place(struct place *pl, const char *name) {
  const char *d = fundus_region_dir();
  memset(pl, 0, sizeof *pl);
  pl->name = name;
  snprintf(pl->lockname, sizeof pl->lockname, "%s.lock", name);
  snprintf(pl->path, sizeof pl->path, "%s/%s", d, name);
  int e = fundus_group_setting(&pl->has_group, &pl->group);
  if (e) return e;
  pl->dir = fundus_sys.openat(AT_FDCWD, d, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  struct stat st;
  if (pl->dir < 0 || fundus_sys.fstat(pl->dir, &st) != 0) {
    e = errno;
    bugmsg("fundus: cannot open region directory %s: %s", d, strerror(e));
    if (pl->dir >= 0) fundus_sys.close(pl->dir);
    return e;
  }
  pl->anyone = (st.st_mode & S_IWOTH) != 0;
  pl->trusted = !pl->anyone && (st.st_uid == 0 || st.st_uid == geteuid());
  pl->writable = fundus_sys.faccessat(pl->dir, ".", W_OK | X_OK, AT_EACCESS) == 0;
  return 0;
}

/* Why an existing object may not be used, or null. */
static const char *unsafe(const struct place *pl, const struct stat *st) {
  if (!S_ISREG(st->st_mode)) return S_ISDIR(st->st_mode) ? "Is a directory" : "not a regular file";
  if (st->st_mode & S_IWOTH) return "world-writable";
  if (!pl->trusted && st->st_uid != geteuid() && st->st_uid != 0)
    return pl->anyone ? "owned by another user, in a directory that anyone can write (give the board "
                        "a directory of its own, see FUNDUS_REGION_DIR)"
                      : "owned by another user, in a directory of another user than root and this one, "
                        "who could replace it (give the board a directory of its own, see "
                        "FUNDUS_REGION_DIR; a saved image: make it read-only, chmod a-w, to read it as one)";
  return NULL;
}

/* Why an existing region file may not be read as a saved image, or null.
 * A copy is read, so nobody can change it under the reader; only where
 * anyone can write could someone else have put it there to pose as the
 * board. */
static const char *unsafe_image(const struct place *pl, const struct stat *st) {
  if (!S_ISREG(st->st_mode)) return S_ISDIR(st->st_mode) ? "Is a directory" : "not a regular file";
  if (pl->anyone && st->st_uid != geteuid() && st->st_uid != 0)
    return "owned by another user, in a directory that anyone can write: anyone could have put it "
           "there (give the board a directory of its own, see FUNDUS_REGION_DIR)";
  return NULL;
}

/* Reports obj refused, and returns EACCES for the caller to pass on. */
static int refuse(const char *obj, const char *why, const struct stat *st) {
  if (st)
    bugmsg("fundus: %s refused: %s (uid %u, mode %o, size %jd)", obj, why, (unsigned)st->st_uid,
           (unsigned)(st->st_mode & 07777), (intmax_t)st->st_size);
  else bugmsg("fundus: %s refused: %s", obj, why);
  return EACCES;
}

/* 0 while obj still names the file st, else ESTALE (or why not). */
static int still_named(const struct place *pl, const char *obj, const struct stat *st) {
  struct stat now;
  if (fundus_sys.fstatat(pl->dir, obj, &now, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return now.st_dev == st->st_dev && now.st_ino == st->st_ino ? 0 : ESTALE;
}

/* ---- making objects -------------------------------------------------------- */

/* n random bytes, from getrandom or else /dev/urandom. */
static int random_bytes(unsigned char *r, size_t n) {
  if (fundus_sys.getrandom(r, n, GRND_NONBLOCK) == (ssize_t)n) return 0;
  FILE *f = fundus_sys.fopen("/dev/urandom", "re");
  size_t got = f ? fread(r, 1, n, f) : 0;
  if (f) fclose(f);
  return got == n ? 0 : ENOENT;
}

static int random_name(char *out, size_t size, const char *obj) {
  unsigned char r[8];
  int e = random_bytes(r, sizeof r);
  if (e) return e;
  snprintf(out, size, ".%s.%02x%02x%02x%02x%02x%02x%02x%02x", obj, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
  return 0;
}

/* A new object under a random hidden name, of the given size, mode 0660
 * and the board's group; 0 with *fd. */
static int new_object(const struct place *pl, const char *obj, size_t size, char *tmp, size_t tmpsize, int *fd) {
  int e = EEXIST;
  *fd = -1;
  for (int i = 0; i < NEW_NAME_TRIES && e == EEXIST; i++) {
    if ((e = random_name(tmp, tmpsize, obj)) != 0) return e;
    *fd = fundus_sys.openat(pl->dir, tmp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    e = *fd < 0 ? errno : 0;
  }
  if (e) return e;
  if (fundus_sys.fchmod(*fd, OBJECT_MODE) != 0) e = errno;
  else if (pl->has_group && fundus_sys.fchown(*fd, (uid_t)-1, pl->group) != 0) e = errno;
  else if (fundus_sys.ftruncate(*fd, (off_t)size) != 0) e = errno;
  if (e) {
    fundus_sys.unlinkat(pl->dir, tmp, 0);
    fundus_sys.close(*fd);
    *fd = -1;
  }
  return e;
}

/* Gives a built object its name: exclusively (EEXIST when the name is
 * taken), or replacing whatever has it.  The temporary name is gone
 * afterwards either way. */
static int publish(const struct place *pl, const char *tmp, const char *obj, int replace) {
  int e = 0;
  if (replace ? fundus_sys.renameat(pl->dir, tmp, pl->dir, obj) != 0
              : fundus_sys.linkat(pl->dir, tmp, pl->dir, obj, 0) != 0)
    e = errno;
  if (!replace || e) fundus_sys.unlinkat(pl->dir, tmp, 0);
  return e;
}

/* Writes the identity of a new control block: its region file st of the
 * given size, and its own file own. */
static void set_identity(struct ctl *c, const struct stat *st, size_t size, const struct stat *own) {
  c->id.version = CTL_VERSION;
  c->id.abi = CTL_ABI;
  c->id.dev = (uint64_t)st->st_dev;
  c->id.ino = (uint64_t)st->st_ino;
  c->id.size = (uint64_t)size;
  c->id.cdev = (uint64_t)own->st_dev;
  c->id.cino = (uint64_t)own->st_ino;
  c->id.magic = CTL_MAGIC;
  c->id.check = fundus_ctl_check(&c->id);
}

/* A new control block for the region file st, under a temporary name; 0
 * with the mapping in *out. */
static int new_ctl(const struct place *pl, const struct stat *st, size_t size, char *tmp, size_t tmpsize,
                   struct ctl **out) {
  int fd, e = new_object(pl, pl->lockname, sizeof(struct ctl), tmp, tmpsize, &fd);
  if (e) return e;
  struct stat own;
  void *p = MAP_FAILED;
  if (fundus_sys.fstat(fd, &own) != 0 ||
      (p = fundus_sys.mmap(NULL, sizeof(struct ctl), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED)
    e = errno;
  fundus_sys.close(fd);
  if (e) {
    fundus_sys.unlinkat(pl->dir, tmp, 0);
    return e;
  }
  struct ctl *c = p;
  if ((e = fundus_init_lock(c)) != 0) {
    fundus_sys.munmap(p, sizeof(struct ctl));
    fundus_sys.unlinkat(pl->dir, tmp, 0);
    return e;
  }
  set_identity(c, st, size, &own);
  *out = c;
  return 0;
}

static int new_handle(const struct place *pl, size_t size, struct crwmmap **out) {
  struct crwmmap *h = fundus_sys.calloc(1, sizeof *h);
  if (!(*out = h)) return ENOMEM;
  h->size = size;
  h->rfd = -1;
  h->dirfd = -1;
  long n = fundus_sys.sysconf(_SC_NPROCESSORS_ONLN);
  h->ncpu = n > 0 ? (int)n : 1;
  snprintf(h->name, sizeof h->name, "%s", pl->name);
  snprintf(h->lockname, sizeof h->lockname, "%s", pl->lockname);
  snprintf(h->path, sizeof h->path, "%s", pl->path);
  return 0;
}

/* Fills the handle from the region descriptor (holding its flock), the
 * region file's identity and the control block; the region is mapped here.
 * Reported. */
static int finish(struct crwmmap *h, const struct place *pl, int rfd, const struct stat *st, struct ctl *c,
                  const struct stat *cst) {
  void *p = fundus_sys.mmap(NULL, h->size, PROT_READ | PROT_WRITE, MAP_SHARED, rfd, 0);
  if (p == MAP_FAILED) {
    int e = errno;
    bugmsg("fundus: cannot map %s: %s", pl->path, strerror(e));
    return e;
  }
  h->base = p;
  h->ctl = c;
  h->rfd = rfd;
  h->dev = (uint64_t)st->st_dev;
  h->ino = (uint64_t)st->st_ino;
  h->cdev = (uint64_t)cst->st_dev;
  h->cino = (uint64_t)cst->st_ino;
  h->id = c->id;
  fundus_lock_attached(h);
  h->dirfd = fundus_sys.fcntl(pl->dir, F_DUPFD_CLOEXEC, 0);
  return 0;
}

/* Makes a region and its control block and links them into place, the
 * region first.  replace: over the objects there now (the caller holds the
 * old region exclusively); otherwise only where the name is free.  0 with
 * *out; LOOK_AGAIN when another process linked a region first; any other
 * failure is reported. */
static int build_pair(const struct place *pl, size_t size, int replace, struct crwmmap **out) {
  char rtmp[NAME_MAX + 1], ctmp[NAME_MAX + 1];
  int rfd, e;
  struct stat st, cst;
  struct ctl *c = NULL;
  struct crwmmap *h = NULL;
  const char *step = "create";

  *out = NULL;
  if ((e = new_object(pl, pl->name, size, rtmp, sizeof rtmp, &rfd)) != 0) goto report;
  /* Held from the start, so others see this region in use from the
	 * moment it has its name. */
  step = "lock";
  if (fundus_sys.flock(rfd, LOCK_SH | LOCK_NB) != 0 || fundus_sys.fstat(rfd, &st) != 0) {
    e = errno;
    goto drop_region;
  }
  step = "create the control block of";
  if ((e = new_ctl(pl, &st, size, ctmp, sizeof ctmp, &c)) != 0) goto drop_region;
  step = "stat";
  if (fundus_sys.fstatat(pl->dir, ctmp, &cst, AT_SYMLINK_NOFOLLOW) != 0) {
    e = errno;
    goto drop_ctl;
  }
  step = "map";
  if ((e = new_handle(pl, size, &h)) != 0) goto drop_ctl;
  if ((e = finish(h, pl, rfd, &st, c, &cst)) != 0) {
    free(h);
    fundus_sys.munmap(c, sizeof *c);
    fundus_sys.unlinkat(pl->dir, ctmp, 0);
    fundus_sys.unlinkat(pl->dir, rtmp, 0);
    fundus_sys.close(rfd);
    return e;
  }
  step = "link";
  if ((e = publish(pl, rtmp, pl->name, replace)) != 0) {
    fundus_sys.unlinkat(pl->dir, ctmp, 0);
    crwmmap_unmap(h);
    if (e == EEXIST) return LOOK_AGAIN;
    goto report;
  }
  if ((e = publish(pl, ctmp, pl->lockname, 1)) != 0) {
    /* A region without its lock is never left behind. */
    fundus_sys.unlinkat(pl->dir, pl->name, 0);
    crwmmap_unmap(h);
    goto report;
  }
  *out = h;
  return 0;

drop_ctl:
  fundus_sys.munmap(c, sizeof *c);
  fundus_sys.unlinkat(pl->dir, ctmp, 0);
drop_region:
  fundus_sys.unlinkat(pl->dir, rtmp, 0);
  fundus_sys.close(rfd);
report:
  bugmsg("fundus: cannot %s %s: %s", step, pl->path, strerror(e));
  return e;
}

/* ---- control blocks found in place ---------------------------------------- */

/* A control block is the lock only in the file it was made as: a copy
 * (cp x.lock .t && mv .t x.lock), or a file put in its place, carries the
 * identity and mutex states of the original, but its mutexes are not the
 * ones the processes attached to the original share.  0, or CTL_STALE. */
static int ctl_is_its_own_file(const struct ctl_id *id, const struct stat *cst, char *why, size_t whysize) {
  if (id->cdev == (uint64_t)cst->st_dev && id->cino == (uint64_t)cst->st_ino) return 0;
  snprintf(why, whysize,
           "a copy of a control block, not the file it was made as (made as inode %ju on device %ju, "
           "this is inode %ju on device %ju): its mutexes are not those of the processes using the board",
           (uintmax_t)id->cino, (uintmax_t)id->cdev, (uintmax_t)cst->st_ino, (uintmax_t)cst->st_dev);
  return CTL_STALE;
}

/* The control block file fd before it is mapped: its status into *cst,
 * safe to use, and of a control block's size (else, when it is another
 * build's, CTL_OTHER_BUILD).  Verdicts as open_ctl's, with why. */
static int check_ctl_file(const struct place *pl, int fd, struct stat *cst, char *why, size_t whysize) {
  const char *bad;
  if (fundus_sys.fstat(fd, cst) != 0) {
    int e = errno;
    snprintf(why, whysize, "cannot stat: %s", strerror(e));
    return e;
  }
  if ((bad = unsafe(pl, cst)) != NULL) {
    snprintf(why, whysize, "%s (uid %u, mode %o)", bad, (unsigned)cst->st_uid, (unsigned)(cst->st_mode & 07777));
    return EACCES;
  }
  if ((uintmax_t)cst->st_size == sizeof(struct ctl)) return 0;
  /* Another build's block may have another size: say so, as below. */
  struct ctl_id old;
  if (fundus_sys.pread(fd, &old, sizeof old, 0) == (ssize_t)sizeof old &&
      (old.magic == CTL_MAGIC || old.magic == __builtin_bswap32(CTL_MAGIC)) &&
      (old.magic != CTL_MAGIC || old.version != CTL_VERSION)) {
    snprintf(why, whysize, "a control block of another build (%s)",
             old.magic != CTL_MAGIC ? "other byte order" : "another version");
    return CTL_OTHER_BUILD;
  }
  snprintf(why, whysize, "wrong size (%jd bytes, a control block has %zu)", (intmax_t)cst->st_size, sizeof(struct ctl));
  return CTL_STALE;
}

/* A mapped control block's identity, checked against this build, its own
 * file cst and the region file st of the given size.  Verdicts as
 * open_ctl's, with why. */
static int check_ctl_id(const struct ctl *c, const struct stat *st, size_t size, const struct stat *cst, char *why,
                        size_t whysize) {
  struct ctl_id id = c->id;
  if (id.magic == __builtin_bswap32(CTL_MAGIC)) {
    snprintf(why, whysize, "a control block of another build (other byte order)");
    return CTL_OTHER_BUILD;
  }
  if (id.magic != CTL_MAGIC) {
    snprintf(why, whysize, "not a control block (damaged or never initialised)");
    return CTL_STALE;
  }
  if (id.version != CTL_VERSION || id.abi != CTL_ABI || !fundus_own_form(id.form)) {
    snprintf(why, whysize, "a control block of another build (version %u, lock %s)", id.version,
             fundus_form_name(id.form));
    return CTL_OTHER_BUILD;
  }
  if (id.check != fundus_ctl_check(&id)) {
    snprintf(why, whysize, "not a control block (damaged: its check does not match)");
    return CTL_STALE;
  }
  if (ctl_is_its_own_file(&id, cst, why, whysize) != 0) return CTL_STALE;
  if (!atomic_load(&c->valid)) {
    /* lock.c marks a control block so when it finds a lock in it damaged. */
    snprintf(why, whysize, "marked unusable (a damaged lock was found in it)");
    return CTL_STALE;
  }
  if (id.dev != (uint64_t)st->st_dev || id.ino != (uint64_t)st->st_ino || id.size != (uint64_t)size) {
    snprintf(why, whysize, "the lock of another region file, not of this one");
    return CTL_STALE;
  }
  return 0;
}

/* Opens and checks the control block of the region file st: 0 with the
 * mapping in *out, or a verdict (CTL_MISSING, CTL_STALE, CTL_OTHER_BUILD,
 * else refused) with why.  Not reported. */
static int open_ctl(const struct place *pl, const struct stat *st, size_t size, struct ctl **out, struct stat *cst,
                    char *why, size_t whysize) {
  *out = NULL;
  int fd = fundus_sys.openat(pl->dir, pl->lockname, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) return CTL_MISSING;
    snprintf(why, whysize, "%s", e == ELOOP ? "a symbolic link" : strerror(e));
    return e == CTL_STALE || e == CTL_OTHER_BUILD ? EACCES : e;
  }
  int v = check_ctl_file(pl, fd, cst, why, whysize);
  void *p = MAP_FAILED;
  if (!v && (p = fundus_sys.mmap(NULL, sizeof(struct ctl), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
    v = errno;
    snprintf(why, whysize, "cannot map: %s", strerror(v));
    v = v == CTL_STALE || v == CTL_OTHER_BUILD ? EACCES : v;
  }
  fundus_sys.close(fd);
  if (v) return v == CTL_MISSING ? EACCES : v;
  if ((v = check_ctl_id(p, st, size, cst, why, whysize)) != 0) fundus_sys.munmap(p, sizeof(struct ctl));
  else *out = p;
  return v;
}

/* A new control block for the region file st, over whatever has the name;
 * the caller holds the region exclusively.  Reported. */
static int replace_ctl(const struct place *pl, const struct stat *st, size_t size, struct ctl **c, struct stat *cst) {
  char tmp[NAME_MAX + 1];
  *c = NULL;
  int e = new_ctl(pl, st, size, tmp, sizeof tmp, c);
  if (!e && fundus_sys.fstatat(pl->dir, tmp, cst, AT_SYMLINK_NOFOLLOW) != 0) e = errno;
  if (!e) e = publish(pl, tmp, pl->lockname, 1);
  else if (*c) fundus_sys.unlinkat(pl->dir, tmp, 0);
  if (e) {
    if (*c) fundus_sys.munmap(*c, sizeof **c);
    *c = NULL;
    bugmsg("fundus: cannot create %s.lock: %s", pl->path, strerror(e));
  }
  return e;
}

/* ---- saved images ------------------------------------------------------------ */

/* The region file fd (status st) as a saved image may be read: safe, of
 * the region's size, and attached by nobody (held exclusively while it is
 * copied).  Reported. */
static int check_image(const struct place *pl, int fd, const struct stat *st, size_t size, const char *no_lock) {
  char why[PATH_TEXT];
  const char *bad = unsafe_image(pl, st);
  if (!bad && (uintmax_t)st->st_size != size) {
    snprintf(why, sizeof why, "wrong size (%jd bytes, want %zu): not this region", (intmax_t)st->st_size, size);
    bad = why;
  }
  if (!bad && fundus_sys.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      snprintf(why, sizeof why,
               "in use by processes that have it attached (a board, not a saved image), and this "
               "process cannot take its lock: %s",
               no_lock);
    else snprintf(why, sizeof why, "cannot tell whether processes use it: %s", strerror(errno));
    bad = why;
  }
  return bad ? refuse(pl->path, bad, st) : 0;
}

/* Copies size bytes of fd into new private memory *out. */
static int copy_image(int fd, size_t size, void **out) {
  void *p = fundus_sys.mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return errno;
  int e = 0;
  for (size_t got = 0; !e && got < size;) {
    ssize_t n = fundus_sys.pread(fd, (char *)p + got, size - got, (off_t)got);
    if (n > 0) got += (size_t)n;
    else if (n == 0) e = EIO; /* shortened while read */
    else if (errno != EINTR) e = errno;
  }
  if (e) fundus_sys.munmap(p, size);
  else *out = p;
  return e;
}

/* A saved image: a region file this process cannot write (or that nobody
 * may write, mode a-w, which root's writes would otherwise ignore).  It is
 * read into private memory, without a lock: stores some readers make
 * (wanboard_is_reconnected consumes a flag) stay in this process, and
 * nobody can change the copy under it.  A region file that processes have
 * attached is a board in use, not an image: without write access this
 * process cannot take its lock, so it is refused.  no_lock says why this
 * process cannot take one.  0 with *out; reported. */
static int read_image(const struct place *pl, size_t size, const char *no_lock, struct crwmmap **out) {
  int fd = fundus_sys.openat(pl->dir, pl->name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  struct stat st;
  if (fd < 0 || fundus_sys.fstat(fd, &st) != 0) {
    int e = errno;
    refuse(pl->path, e == ELOOP ? "a symbolic link" : strerror(e), NULL);
    if (fd >= 0) fundus_sys.close(fd);
    return e;
  }
  int e = check_image(pl, fd, &st, size, no_lock);
  void *p = NULL;
  if (e) {
    fundus_sys.close(fd);
    return e;
  }
  e = copy_image(fd, size, &p);
  fundus_sys.close(fd);
  if (!e && (e = new_handle(pl, size, out)) != 0) fundus_sys.munmap(p, size);
  if (e) {
    bugmsg("fundus: cannot read %s: %s", pl->path, strerror(e));
    return e;
  }
  (*out)->base = p;
  return 0;
}

/* ---- attaching ------------------------------------------------------------- */

/* One look at the objects while attaching: the region file's descriptor and
 * status, whether this process is alone with it, and its control block. */
struct attempt {
  int rfd;
  struct stat st;
  int alone;
  struct ctl *c;
  struct stat cst;
  struct crwmmap *h; /* set when a step attached already (made, an image) */
};

/* Opens the region file and checks it; a missing one is made, one this
 * process cannot write is read as an image (either: a->h).  Reported,
 * except LOOK_AGAIN. */
static int open_region(const struct place *pl, size_t size, struct attempt *a) {
  a->rfd = fundus_sys.openat(pl->dir, pl->name, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
  if (a->rfd < 0) {
    int e = errno;
    if (e == ENOENT) {
      e = build_pair(pl, size, 0, &a->h);
      return e; /* LOOK_AGAIN: linked first, attach that one */
    }
    if (e == EACCES || e == EPERM || e == EROFS)
      return read_image(pl, size,
                        e == EROFS ? "its file system is read-only"
                                   : "this process may not write it (run it as root or as a "
                                     "member of the board's group)",
                        &a->h);
    refuse(pl->path, e == ELOOP ? "a symbolic link" : strerror(e), NULL);
    return e;
  }
  if (fundus_sys.fstat(a->rfd, &a->st) != 0) {
    int e = errno;
    refuse(pl->path, strerror(e), NULL);
    return e;
  }
  if (S_ISREG(a->st.st_mode) && !(a->st.st_mode & 0222)) {
    fundus_sys.close(a->rfd);
    a->rfd = -1;
    return read_image(pl, size,
                      "its mode allows nobody to write it (give it back mode "
                      "0660, or stop the processes using it)",
                      &a->h);
  }
  const char *bad = unsafe(pl, &a->st);
  return bad ? refuse(pl->path, bad, &a->st) : 0;
}

/* Alone: no other process has it attached, so its objects may be repaired.
 * Otherwise join the others (a process replacing the objects holds them
 * exclusively for a moment: LOOK_AGAIN).  Reported, except LOOK_AGAIN. */
static int join_users(const struct place *pl, struct attempt *a) {
  a->alone = fundus_sys.flock(a->rfd, LOCK_EX | LOCK_NB) == 0;
  if (!a->alone && (errno != EWOULDBLOCK || fundus_sys.flock(a->rfd, LOCK_SH | LOCK_NB) != 0)) {
    int e = errno;
    if (e == EWOULDBLOCK) return LOOK_AGAIN;
    bugmsg("fundus: cannot lock %s: %s", pl->path, strerror(e));
    return e;
  }
  return still_named(pl, pl->name, &a->st) ? LOOK_AGAIN : 0; /* replaced meanwhile */
}

/* The region file has the region's size; an empty one that nobody has
 * attached is replaced by a new region (a->h).  Reported, except LOOK_AGAIN. */
static int check_size(const struct place *pl, size_t size, struct attempt *a) {
  if ((uintmax_t)a->st.st_size == size) return 0;
  if (a->st.st_size == 0 && a->alone && pl->writable) {
    int e = build_pair(pl, size, 1, &a->h);
    if (!e)
      bugmsg(
          "fundus: %s was empty (truncated) and no process had it attached: "
          "replaced by a new zero-filled region",
          pl->path);
    return e;
  }
  char why[PATH_TEXT];
  snprintf(why, sizeof why, "wrong size (%jd bytes, want %zu)%s", (intmax_t)a->st.st_size, size,
           a->st.st_size == 0 ? "; emptied while processes have it attached (they fail on "
                                "access): stop the processes using the board, then start the writer again"
                              : ": not this region, remove it");
  refuse(pl->path, why, &a->st);
  return EINVAL;
}

/* The region's control block, into a->c: the one there, or, when this
 * process is alone with the region, a new one in place of one missing or
 * stale.  Not alone, that is looked at again (LOOK_AGAIN) with why kept for the
 * last report.  Reported, except LOOK_AGAIN. */
static int find_ctl(const struct place *pl, size_t size, struct attempt *a, char *why, size_t whysize) {
  int v = open_ctl(pl, &a->st, size, &a->c, &a->cst, why, whysize);
  /* Alone, a lock found damaged (bytes written over it while nobody had the
	 * region attached) is replaced here: nobody else uses it. */
  const char *damage = !v && a->alone ? fundus_lock_damage(a->c) : NULL;
  if (damage) {
    fundus_sys.munmap(a->c, sizeof *a->c);
    a->c = NULL;
    snprintf(why, whysize, "damaged (%s)", damage);
    v = CTL_STALE;
  }
  if (!v) return 0;
  if (v != CTL_MISSING && v != CTL_STALE) {
    bugmsg("fundus: %s.lock refused: %s; %s", pl->path, why,
           v == CTL_OTHER_BUILD ? "delete it if no process of that build uses the board (for a "
                                  "saved image: copy the image alone, without its .lock)"
                                : "remove it");
    return v;
  }
  /* Not alone: perhaps the creator is about to link it; a lock of our
	 * own would not exclude the processes attached now. */
  if (!a->alone) return LOOK_AGAIN;
  if (v != CTL_MISSING) bugmsg("fundus: %s.lock: %s, and no process has the region attached: replaced", pl->path, why);
  return replace_ctl(pl, &a->st, size, &a->c, &a->cst);
}

/* Attaches the objects found: the region is shared again and mapped. */
static int attach_found(const struct place *pl, size_t size, struct attempt *a) {
  if (a->alone) fundus_sys.flock(a->rfd, LOCK_SH); /* others may join now */
  struct crwmmap *h = NULL;
  int e = new_handle(pl, size, &h);
  if (!e && (e = finish(h, pl, a->rfd, &a->st, a->c, &a->cst)) == 0) {
    a->rfd = -1; /* the handle's now */
    a->h = h;
    return 0;
  }
  free(h);
  fundus_sys.munmap(a->c, sizeof *a->c);
  return e;
}

/* One look at the objects: 0 with a->h, LOOK_AGAIN to look again, else the
 * failure (reported). */
static int attach_once(const struct place *pl, size_t size, struct attempt *a, char *why, size_t whysize) {
  int e = open_region(pl, size, a);
  if (!e && !a->h) e = join_users(pl, a);
  if (!e && !a->h) e = check_size(pl, size, a);
  if (!e && !a->h) e = find_ctl(pl, size, a, why, whysize);
  if (!e && !a->h) e = attach_found(pl, size, a);
  if (a->rfd >= 0) fundus_sys.close(a->rfd);
  return e;
}

static void nap(int round) { fundus_sleep_ms(round < NAP_DOUBLINGS ? 1 << round : NAP_MAX_MS); }

static int attach(const struct place *pl, size_t size, struct crwmmap **out) {
  char why[PATH_TEXT] = "";
  for (int round = 0; round < ATTACH_ROUNDS; round++) {
    if (round) nap(round);
    struct attempt a = {.rfd = -1};
    int e = attach_once(pl, size, &a, why, sizeof why);
    if (e != LOOK_AGAIN) {
      *out = a.h;
      return e;
    }
  }
  if (why[0])
    bugmsg(
        "fundus: %s.lock refused: %s, while other processes have %s attached; a new lock would "
        "not exclude them: stop the processes using the board, then start the writer again",
        pl->path, why, pl->path);
  else
    bugmsg(
        "fundus: %s refused: its control block %s.lock is missing while other processes have it "
        "attached; a new lock would not exclude them: stop the processes using the board, then "
        "start the writer again",
        pl->path, pl->path);
  return EBUSY;
}

static atomic_int said_plain;

API struct crwmmap *crwmmap_mapmem(const char *name, size_t size) {
  if (check_name(name) != 0) return NULL;
  if (size == 0) {
    bugmsg("fundus: region %s refused: size 0", name);
    return NULL;
  }
  struct place pl;
  if (open_place(&pl, name) != 0) return NULL;
  struct crwmmap *h = NULL;
  if (attach(&pl, size, &h) != 0) h = NULL;
  fundus_sys.close(pl.dir);
  if (h && h->ctl && h->ctl->id.form == FORM_PLAIN && !atomic_exchange(&said_plain, 1))
    bugmsg("fundus: robust mutexes unavailable; region locks are plain and a holder that dies leaves them locked");
  return h;
}

API int crwmmap_unmap(struct crwmmap *h) {
  if (!h) return -1;
  fundus_sys.munmap(h->base, h->size);
  if (h->rfd >= 0) fundus_sys.close(h->rfd); /* and with it the flock */
  if (h->dirfd >= 0) fundus_sys.close(h->dirfd);
  h->rfd = h->dirfd = -1;
  if (h->ctl && !fundus_lock_detach(h)) return 0; /* lock.c frees it with the last record */
  if (h->ctl) fundus_sys.munmap(h->ctl, sizeof(struct ctl));
  free(h);
  return 0;
}

API int fundus_remove(const char *name) {
  if (check_name(name) != 0) return -1;
  struct place pl;
  if (open_place(&pl, name) != 0) return -1;
  int rc = 0;
  if (fundus_sys.unlinkat(pl.dir, name, 0) != 0 && errno != ENOENT) rc = -1;
  if (fundus_sys.unlinkat(pl.dir, pl.lockname, 0) != 0 && errno != ENOENT) rc = -1;
  fundus_sys.close(pl.dir);
  return rc;
}

API int crwmmap_is_image(struct crwmmap *h) { return h && !h->ctl; }
