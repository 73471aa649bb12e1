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
 * processes have it attached. */
#include "internal.h"

#include "fundus.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

/* ---- the system-call table ------------------------------------------------ */

static int sys_openat(int dir, const char *path, int flags, mode_t mode) { return openat(dir, path, flags, mode); }

const struct fundus_syscalls fundus_sys_defaults = {
	sys_openat, fstat, fstatat, fchmod, fchown, ftruncate, mmap, linkat, renameat, flock,
};
struct fundus_syscalls fundus_sys = {
	sys_openat, fstat, fstatat, fchmod, fchown, ftruncate, mmap, linkat, renameat, flock,
};

/* ---- where the objects live ---------------------------------------------- */

struct place {
	int dir;         /* directory descriptor */
	int trusted;     /* only trusted users can write it */
	int anyone;      /* anyone can write it (/dev/shm, /tmp) */
	int writable;    /* this process can make objects in it */
	int has_group;
	gid_t group;     /* $FUNDUS_REGION_GROUP */
	const char *name;
	char lockname[NAME_LIMIT + sizeof ".lock"];
	char path[PATH_TEXT]; /* "<dir>/<name>" */
};

static int name_ok(const char *name)
{
	size_t n = name ? strlen(name) : 0;
	const char *why = !name ? "no name" : n == 0 ? "empty name" : n > NAME_LIMIT ? "name too long"
		: strchr(name, '/') ? "name contains '/'" : name[0] == '.' ? "name starts with '.'"
		: n >= 5 && strcmp(name + n - 5, ".lock") == 0 ? "name ends in .lock" : NULL;
	if (why)
		bugmsg("fundus: region \"%.40s\" refused: %s", name ? name : "", why);
	return !why;
}

static const char *dir_setting(void)
{
	const char *d = getenv("FUNDUS_REGION_DIR");
	return d && *d ? d : "/dev/shm";
}

/* $FUNDUS_REGION_GROUP: a group name or number; 0 when unset, -1 when it
 * names no group. */
static int group_setting(gid_t *gid)
{
	const char *g = getenv("FUNDUS_REGION_GROUP");
	if (!g || !*g)
		return 0;
	char *end;
	errno = 0;
	unsigned long v = strtoul(g, &end, 10);
	if (*end == '\0' && errno == 0 && v < (unsigned long)(gid_t)-1) {
		*gid = (gid_t)v;
		return 1;
	}
	struct group gr, *found = NULL;
	char buf[2048];
	if (getgrnam_r(g, &gr, buf, sizeof buf, &found) == 0 && found) {
		*gid = found->gr_gid;
		return 1;
	}
	bugmsg("fundus: FUNDUS_REGION_GROUP=%.64s names no group", g);
	return -1;
}

static int open_place(struct place *pl, const char *name)
{
	const char *d = dir_setting();
	memset(pl, 0, sizeof *pl);
	pl->name = name;
	snprintf(pl->lockname, sizeof pl->lockname, "%s.lock", name);
	snprintf(pl->path, sizeof pl->path, "%s/%s", d, name);
	int g = group_setting(&pl->group);
	if (g < 0)
		return -1;
	pl->has_group = g;
	pl->dir = fundus_sys.openat(AT_FDCWD, d, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
	struct stat st;
	if (pl->dir < 0 || fundus_sys.fstat(pl->dir, &st) != 0) {
		bugmsg("fundus: cannot open region directory %s: %s", d, strerror(errno));
		if (pl->dir >= 0)
			close(pl->dir);
		return -1;
	}
	pl->anyone = (st.st_mode & S_IWOTH) != 0;
	pl->trusted = !pl->anyone && (st.st_uid == 0 || st.st_uid == geteuid());
	pl->writable = faccessat(pl->dir, ".", W_OK | X_OK, AT_EACCESS) == 0;
	return 0;
}

/* Why an existing object may not be used, or null. */
static const char *unsafe(const struct place *pl, const struct stat *st)
{
	if (!S_ISREG(st->st_mode))
		return S_ISDIR(st->st_mode) ? "Is a directory" : "not a regular file";
	if (st->st_mode & S_IWOTH)
		return "world-writable";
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
static const char *unsafe_image(const struct place *pl, const struct stat *st)
{
	if (!S_ISREG(st->st_mode))
		return S_ISDIR(st->st_mode) ? "Is a directory" : "not a regular file";
	if (pl->anyone && st->st_uid != geteuid() && st->st_uid != 0)
		return "owned by another user, in a directory that anyone can write: anyone could have put it "
		       "there (give the board a directory of its own, see FUNDUS_REGION_DIR)";
	return NULL;
}

static void refuse(const struct place *pl, const char *obj, const char *why, const struct stat *st)
{
	if (st)
		bugmsg("fundus: %s refused: %s (uid %u, mode %o, size %jd)", obj, why, (unsigned)st->st_uid,
		       (unsigned)(st->st_mode & 07777), (intmax_t)st->st_size);
	else
		bugmsg("fundus: %s refused: %s", obj, why);
	(void)pl;
}

static int same_file(const struct place *pl, const char *obj, const struct stat *st)
{
	struct stat now;
	return fundus_sys.fstatat(pl->dir, obj, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st->st_dev &&
	       now.st_ino == st->st_ino;
}

/* ---- making objects -------------------------------------------------------- */

HIDDEN uint32_t fundus_ctl_check(const struct ctl_id *id)
{
	/* FNV-1a over the fields before `check`. */
	const unsigned char *p = (const unsigned char *)id;
	uint32_t h = 2166136261u;
	for (size_t i = 0; i < offsetof(struct ctl_id, check); i++)
		h = (h ^ p[i]) * 16777619u;
	return h;
}

static int random_name(char *out, size_t size, const char *obj)
{
	unsigned char r[8];
	ssize_t n = getrandom(r, sizeof r, GRND_NONBLOCK);
	if (n != (ssize_t)sizeof r) {
		FILE *f = fopen("/dev/urandom", "re");
		n = f ? (ssize_t)fread(r, 1, sizeof r, f) : 0;
		if (f)
			fclose(f);
		if (n != (ssize_t)sizeof r)
			return ENOENT;
	}
	snprintf(out, size, ".%s.%02x%02x%02x%02x%02x%02x%02x%02x", obj, r[0], r[1], r[2], r[3], r[4], r[5],
		 r[6], r[7]);
	return 0;
}

/* A new object under a random hidden name, of the given size, mode 0660
 * and the board's group; 0 with *fd, or an error number. */
static int new_object(const struct place *pl, const char *obj, size_t size, char *tmp, size_t tmpsize, int *fd)
{
	int e = EEXIST;
	*fd = -1;
	for (int i = 0; i < 8 && e == EEXIST; i++) {
		if ((e = random_name(tmp, tmpsize, obj)) != 0)
			return e;
		*fd = fundus_sys.openat(pl->dir, tmp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		e = *fd < 0 ? errno : 0;
	}
	if (e)
		return e;
	if (fundus_sys.fchmod(*fd, 0660) != 0)
		e = errno;
	else if (pl->has_group && fundus_sys.fchown(*fd, (uid_t)-1, pl->group) != 0)
		e = errno;
	else if (fundus_sys.ftruncate(*fd, (off_t)size) != 0)
		e = errno;
	if (e) {
		unlinkat(pl->dir, tmp, 0);
		close(*fd);
		*fd = -1;
	}
	return e;
}

/* Gives a built object its name: exclusively (EEXIST when the name is
 * taken), or replacing whatever has it.  The temporary name is gone
 * afterwards either way. */
static int publish(const struct place *pl, const char *tmp, const char *obj, int replace)
{
	int e = 0;
	if (replace ? fundus_sys.renameat(pl->dir, tmp, pl->dir, obj) != 0
		    : fundus_sys.linkat(pl->dir, tmp, pl->dir, obj, 0) != 0)
		e = errno;
	if (!replace || e)
		unlinkat(pl->dir, tmp, 0);
	return e;
}

/* A new control block for the region file st, under a temporary name; 0
 * with the mapping in *out, or an error number. */
static int new_ctl(const struct place *pl, const struct stat *st, size_t size, char *tmp, size_t tmpsize,
		   struct ctl **out)
{
	int fd, e = new_object(pl, pl->lockname, sizeof(struct ctl), tmp, tmpsize, &fd);
	if (e)
		return e;
	struct stat own;
	void *p = MAP_FAILED;
	if (fundus_sys.fstat(fd, &own) != 0 ||
	    (p = fundus_sys.mmap(NULL, sizeof(struct ctl), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED)
		e = errno;
	close(fd);
	if (e) {
		unlinkat(pl->dir, tmp, 0);
		return e;
	}
	struct ctl *c = p;
	if ((e = fundus_init_lock(c)) != 0) {
		munmap(p, sizeof(struct ctl));
		unlinkat(pl->dir, tmp, 0);
		return e;
	}
	c->id.version = CTL_VERSION;
	c->id.abi = CTL_ABI;
	c->id.dev = (uint64_t)st->st_dev;
	c->id.ino = (uint64_t)st->st_ino;
	c->id.size = (uint64_t)size;
	c->id.cdev = (uint64_t)own.st_dev;
	c->id.cino = (uint64_t)own.st_ino;
	c->id.magic = CTL_MAGIC;
	c->id.check = fundus_ctl_check(&c->id);
	*out = c;
	return 0;
}

static struct crwmmap *new_handle(const struct place *pl, size_t size)
{
	struct crwmmap *h = calloc(1, sizeof *h);
	if (!h)
		return NULL;
	h->size = size;
	h->rfd = -1;
	h->dirfd = -1;
	long n = sysconf(_SC_NPROCESSORS_ONLN);
	h->ncpu = n > 0 ? (int)n : 1;
	snprintf(h->name, sizeof h->name, "%s", pl->name);
	snprintf(h->lockname, sizeof h->lockname, "%s", pl->lockname);
	snprintf(h->path, sizeof h->path, "%s", pl->path);
	return h;
}

/* Fills the handle from the region descriptor (holding its flock), the
 * region file's identity and the control block; the region is mapped here. */
static int finish(struct crwmmap *h, const struct place *pl, int rfd, const struct stat *st, struct ctl *c,
		  const struct stat *cst)
{
	void *p = fundus_sys.mmap(NULL, h->size, PROT_READ | PROT_WRITE, MAP_SHARED, rfd, 0);
	if (p == MAP_FAILED) {
		bugmsg("fundus: cannot map %s: %s", pl->path, strerror(errno));
		return -1;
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
	h->dirfd = fcntl(pl->dir, F_DUPFD_CLOEXEC, 0);
	return 0;
}

/* Makes a region and its control block and links them into place, the
 * region first.  replace: over the objects there now (the caller holds the
 * old region exclusively); otherwise only where the name is free.
 * Returns 1 with *out, 0 when another process linked a region first, -1. */
static int build_pair(const struct place *pl, size_t size, int replace, struct crwmmap **out)
{
	char rtmp[NAME_MAX + 1], ctmp[NAME_MAX + 1];
	int rfd, e;
	struct stat st, cst;
	struct ctl *c = NULL;
	struct crwmmap *h = NULL;
	const char *step = "create";

	*out = NULL;
	if ((e = new_object(pl, pl->name, size, rtmp, sizeof rtmp, &rfd)) != 0)
		goto failed;
	/* Held from the start, so others see this region in use from the
	 * moment it has its name. */
	step = "lock";
	if (fundus_sys.flock(rfd, LOCK_SH | LOCK_NB) != 0 || fundus_sys.fstat(rfd, &st) != 0) {
		e = errno;
		goto drop_region;
	}
	step = "create the control block of";
	if ((e = new_ctl(pl, &st, size, ctmp, sizeof ctmp, &c)) != 0)
		goto drop_region;
	step = "stat";
	if (fundus_sys.fstatat(pl->dir, ctmp, &cst, AT_SYMLINK_NOFOLLOW) != 0) {
		e = errno;
		goto drop_ctl;
	}
	step = "map";
	if (!(h = new_handle(pl, size))) {
		e = ENOMEM;
		goto drop_ctl;
	}
	if (finish(h, pl, rfd, &st, c, &cst) != 0) {
		free(h);
		munmap(c, sizeof *c);
		unlinkat(pl->dir, ctmp, 0);
		unlinkat(pl->dir, rtmp, 0);
		close(rfd);
		return -1;
	}
	step = "link";
	if ((e = publish(pl, rtmp, pl->name, replace)) != 0) {
		unlinkat(pl->dir, ctmp, 0);
		crwmmap_unmap(h);
		if (e == EEXIST)
			return 0;
		goto report;
	}
	if ((e = publish(pl, ctmp, pl->lockname, 1)) != 0) {
		/* A region without its lock is never left behind. */
		unlinkat(pl->dir, pl->name, 0);
		crwmmap_unmap(h);
		goto report;
	}
	*out = h;
	return 1;

drop_ctl:
	munmap(c, sizeof *c);
	unlinkat(pl->dir, ctmp, 0);
drop_region:
	unlinkat(pl->dir, rtmp, 0);
	close(rfd);
failed:
report:
	bugmsg("fundus: cannot %s %s: %s", step, pl->path, strerror(e));
	return -1;
}

/* ---- control blocks found in place ---------------------------------------- */

enum found { CTL_OK, CTL_MISSING, CTL_DAMAGED, CTL_COPY, CTL_OTHER_REGION, CTL_OTHER_BUILD, CTL_REFUSED };

/* A control block is the lock only in the file it was made as: a copy
 * (cp x.lock .t && mv .t x.lock), or a file put in its place, carries the
 * identity and mutex states of the original, but its mutexes are not the
 * ones the processes attached to the original share. */
static int ctl_is_its_own_file(const struct ctl_id *id, const struct stat *cst, char *why, size_t whysize)
{
	if (id->cdev == (uint64_t)cst->st_dev && id->cino == (uint64_t)cst->st_ino)
		return 1;
	snprintf(why, whysize,
		 "a copy of a control block, not the file it was made as (made as inode %ju on device %ju, "
		 "this is inode %ju on device %ju): its mutexes are not those of the processes using the board",
		 (uintmax_t)id->cino, (uintmax_t)id->cdev, (uintmax_t)cst->st_ino, (uintmax_t)cst->st_dev);
	return 0;
}

/* Opens and checks the control block of the region file st. */
static enum found open_ctl(const struct place *pl, const struct stat *st, size_t size, struct ctl **out,
			   struct stat *cst, char *why, size_t whysize)
{
	*out = NULL;
	int fd = fundus_sys.openat(pl->dir, pl->lockname, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
	if (fd < 0) {
		if (errno == ENOENT)
			return CTL_MISSING;
		snprintf(why, whysize, "%s", errno == ELOOP ? "a symbolic link" : strerror(errno));
		return CTL_REFUSED;
	}
	const char *bad;
	if (fundus_sys.fstat(fd, cst) != 0) {
		snprintf(why, whysize, "cannot stat: %s", strerror(errno));
		close(fd);
		return CTL_REFUSED;
	}
	if ((bad = unsafe(pl, cst)) != NULL) {
		snprintf(why, whysize, "%s (uid %u, mode %o)", bad, (unsigned)cst->st_uid,
			 (unsigned)(cst->st_mode & 07777));
		close(fd);
		return CTL_REFUSED;
	}
	if ((uintmax_t)cst->st_size != sizeof(struct ctl)) {
		/* Another build's block may have another size: say so, as below. */
		struct ctl_id old;
		if (pread(fd, &old, sizeof old, 0) == (ssize_t)sizeof old &&
		    (old.magic == CTL_MAGIC || old.magic == __builtin_bswap32(CTL_MAGIC)) &&
		    (old.magic != CTL_MAGIC || old.version != CTL_VERSION)) {
			snprintf(why, whysize, "a control block of another build (%s)",
				 old.magic != CTL_MAGIC ? "other byte order" : "another version");
			close(fd);
			return CTL_OTHER_BUILD;
		}
		snprintf(why, whysize, "wrong size (%jd bytes, a control block has %zu)", (intmax_t)cst->st_size,
			 sizeof(struct ctl));
		close(fd);
		return CTL_DAMAGED;
	}
	void *p = fundus_sys.mmap(NULL, sizeof(struct ctl), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	int e = errno;
	close(fd);
	if (p == MAP_FAILED) {
		snprintf(why, whysize, "cannot map: %s", strerror(e));
		return CTL_REFUSED;
	}
	struct ctl *c = p;
	struct ctl_id id = c->id;
	enum found f = CTL_OK;
	if (id.magic == __builtin_bswap32(CTL_MAGIC)) {
		snprintf(why, whysize, "a control block of another build (other byte order)");
		f = CTL_OTHER_BUILD;
	} else if (id.magic != CTL_MAGIC) {
		snprintf(why, whysize, "not a control block (damaged or never initialised)");
		f = CTL_DAMAGED;
	} else if (id.version != CTL_VERSION || id.abi != CTL_ABI || !fundus_own_form(id.form)) {
		snprintf(why, whysize, "a control block of another build (version %u, lock %s)", id.version,
			 fundus_form_name(id.form));
		f = CTL_OTHER_BUILD;
	} else if (id.check != fundus_ctl_check(&id)) {
		snprintf(why, whysize, "not a control block (damaged: its check does not match)");
		f = CTL_DAMAGED;
	} else if (!ctl_is_its_own_file(&id, cst, why, whysize)) {
		f = CTL_COPY;
	} else if (!atomic_load(&c->valid)) {
		/* lock.c marks a control block so when it finds a lock in it damaged. */
		snprintf(why, whysize, "marked unusable (a damaged lock was found in it)");
		f = CTL_DAMAGED;
	} else if (id.dev != (uint64_t)st->st_dev || id.ino != (uint64_t)st->st_ino || id.size != (uint64_t)size) {
		snprintf(why, whysize, "the lock of another region file, not of this one");
		f = CTL_OTHER_REGION;
	}
	if (f != CTL_OK)
		munmap(p, sizeof(struct ctl));
	else
		*out = c;
	return f;
}

/* A new control block for the region file rfd/st, over whatever has the
 * name; the caller holds the region exclusively. */
static int replace_ctl(const struct place *pl, const struct stat *st, size_t size, struct ctl **c, struct stat *cst)
{
	char tmp[NAME_MAX + 1];
	int e = new_ctl(pl, st, size, tmp, sizeof tmp, c);
	if (!e && fundus_sys.fstatat(pl->dir, tmp, cst, AT_SYMLINK_NOFOLLOW) != 0)
		e = errno;
	if (!e)
		e = publish(pl, tmp, pl->lockname, 1);
	else if (*c)
		unlinkat(pl->dir, tmp, 0);
	if (e) {
		if (*c)
			munmap(*c, sizeof **c);
		*c = NULL;
		bugmsg("fundus: cannot create %s.lock: %s", pl->path, strerror(e));
		return -1;
	}
	return 0;
}

/* ---- attaching ------------------------------------------------------------- */

/* A saved image: a region file this process cannot write (or that nobody
 * may write, mode a-w, which root's writes would otherwise ignore).  It is
 * read into private memory, without a lock: stores some readers make
 * (wanboard_is_reconnected consumes a flag) stay in this process, and
 * nobody can change the copy under it.  A region file that processes have
 * attached is a board in use, not an image: without write access this
 * process cannot take its lock, so it is refused.  no_lock says why this
 * process cannot take one. */
static struct crwmmap *read_image(const struct place *pl, size_t size, const char *no_lock)
{
	char why[PATH_TEXT];
	int fd = fundus_sys.openat(pl->dir, pl->name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
	struct stat st;
	if (fd < 0 || fundus_sys.fstat(fd, &st) != 0) {
		refuse(pl, pl->path, errno == ELOOP ? "a symbolic link" : strerror(errno), NULL);
		if (fd >= 0)
			close(fd);
		return NULL;
	}
	const char *bad = unsafe_image(pl, &st);
	if (!bad && (uintmax_t)st.st_size != size) {
		snprintf(why, sizeof why, "wrong size (%jd bytes, want %zu): not this region", (intmax_t)st.st_size,
			 size);
		bad = why;
	}
	/* Held while the copy is read: nobody attaches meanwhile. */
	if (!bad && fundus_sys.flock(fd, LOCK_EX | LOCK_NB) != 0) {
		if (errno == EWOULDBLOCK)
			snprintf(why, sizeof why,
				 "in use by processes that have it attached (a board, not a saved image), and this "
				 "process cannot take its lock: %s", no_lock);
		else
			snprintf(why, sizeof why, "cannot tell whether processes use it: %s", strerror(errno));
		bad = why;
	}
	if (bad) {
		refuse(pl, pl->path, bad, &st);
		close(fd);
		return NULL;
	}
	void *p = fundus_sys.mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	int e = p == MAP_FAILED ? errno : 0;
	for (size_t got = 0; !e && got < size;) {
		ssize_t n = pread(fd, (char *)p + got, size - got, (off_t)got);
		if (n > 0)
			got += (size_t)n;
		else if (n == 0)
			e = EIO; /* shortened while read */
		else if (errno != EINTR)
			e = errno;
	}
	close(fd);
	struct crwmmap *h = e ? NULL : new_handle(pl, size);
	if (!h) {
		if (p != MAP_FAILED)
			munmap(p, size);
		bugmsg("fundus: cannot read %s: %s", pl->path, strerror(e ? e : ENOMEM));
		return NULL;
	}
	h->base = p;
	return h;
}

static void nap(int round)
{
	int ms = round < 6 ? 1 << round : 50;
	struct timespec ts = {0, (long)ms * 1000000};
	nanosleep(&ts, NULL);
}

enum { ATTACH_ROUNDS = 24 }; /* about a second of naps */

static struct crwmmap *attach(const struct place *pl, size_t size)
{
	char why[PATH_TEXT] = "";
	for (int round = 0; round < ATTACH_ROUNDS; round++) {
		if (round)
			nap(round);
		int rfd = fundus_sys.openat(pl->dir, pl->name, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
		if (rfd < 0) {
			int e = errno;
			if (e == ENOENT) {
				struct crwmmap *h;
				int r = build_pair(pl, size, 0, &h);
				if (r != 0)
					return h;
				continue; /* another process linked first: attach that one */
			}
			if (e == EACCES || e == EPERM || e == EROFS)
				return read_image(pl, size,
						  e == EROFS ? "its file system is read-only"
							     : "this process may not write it (run it as root or as a "
							       "member of the board's group)");
			refuse(pl, pl->path, e == ELOOP ? "a symbolic link" : strerror(e), NULL);
			return NULL;
		}
		struct stat st;
		const char *bad = NULL;
		int stat_failed = fundus_sys.fstat(rfd, &st) != 0;
		if (stat_failed) {
			bad = strerror(errno);
		} else if (S_ISREG(st.st_mode) && !(st.st_mode & 0222)) {
			close(rfd);
			return read_image(pl, size, "its mode allows nobody to write it (give it back mode "
						    "0660, or stop the processes using it)");
		} else {
			bad = unsafe(pl, &st);
		}
		if (bad) {
			refuse(pl, pl->path, bad, stat_failed ? NULL : &st);
			close(rfd);
			return NULL;
		}
		/* Alone: no other process has it attached, so its objects may be
		 * repaired.  Otherwise join the others (a process replacing the
		 * objects holds them exclusively for a moment: look again). */
		int alone = fundus_sys.flock(rfd, LOCK_EX | LOCK_NB) == 0;
		if (!alone && (errno != EWOULDBLOCK || fundus_sys.flock(rfd, LOCK_SH | LOCK_NB) != 0)) {
			int e = errno;
			close(rfd);
			if (e == EWOULDBLOCK)
				continue;
			bugmsg("fundus: cannot lock %s: %s", pl->path, strerror(e));
			return NULL;
		}
		if (!same_file(pl, pl->name, &st)) {
			close(rfd); /* replaced meanwhile */
			continue;
		}
		if ((uintmax_t)st.st_size != size) {
			if (st.st_size == 0 && alone && pl->writable) {
				struct crwmmap *h;
				int r = build_pair(pl, size, 1, &h);
				close(rfd);
				if (r == 1)
					bugmsg("fundus: %s was empty (truncated) and no process had it attached: "
					       "replaced by a new zero-filled region", pl->path);
				if (r != 0)
					return h;
				continue;
			}
			snprintf(why, sizeof why, "wrong size (%jd bytes, want %zu)%s", (intmax_t)st.st_size, size,
				 st.st_size == 0 ? "; emptied while processes have it attached (they fail on "
						   "access): stop the processes using the board, then start the writer again"
						 : ": not this region, remove it");
			refuse(pl, pl->path, why, &st);
			close(rfd);
			return NULL;
		}
		struct ctl *c = NULL;
		struct stat cst;
		enum found f = open_ctl(pl, &st, size, &c, &cst, why, sizeof why);
		if (f == CTL_REFUSED || f == CTL_OTHER_BUILD) {
			bugmsg("fundus: %s.lock refused: %s; %s", pl->path, why,
			       f == CTL_OTHER_BUILD ? "delete it if no process of that build uses the board (for a "
						      "saved image: copy the image alone, without its .lock)"
						    : "remove it");
			close(rfd);
			return NULL;
		}
		if (f != CTL_OK) {
			if (!alone) {
				/* Perhaps the creator is about to link it; a lock of our
				 * own would not exclude the processes attached now. */
				close(rfd);
				continue;
			}
			if (f != CTL_MISSING)
				bugmsg("fundus: %s.lock: %s, and no process has the region attached: replaced", pl->path,
				       why);
			if (replace_ctl(pl, &st, size, &c, &cst) != 0) {
				close(rfd);
				return NULL;
			}
		}
		if (alone)
			fundus_sys.flock(rfd, LOCK_SH); /* others may join now */
		struct crwmmap *h = new_handle(pl, size);
		if (!h || finish(h, pl, rfd, &st, c, &cst) != 0) {
			free(h);
			munmap(c, sizeof *c);
			close(rfd);
			return NULL;
		}
		return h;
	}
	if (why[0])
		bugmsg("fundus: %s.lock refused: %s, while other processes have %s attached; a new lock would "
		       "not exclude them: stop the processes using the board, then start the writer again",
		       pl->path, why, pl->path);
	else
		bugmsg("fundus: %s refused: its control block %s.lock is missing while other processes have it "
		       "attached; a new lock would not exclude them: stop the processes using the board, then "
		       "start the writer again", pl->path, pl->path);
	return NULL;
}

static atomic_int said_plain;

API struct crwmmap *crwmmap_mapmem(const char *name, size_t size)
{
	if (!name_ok(name))
		return NULL;
	if (size == 0) {
		bugmsg("fundus: region %s refused: size 0", name);
		return NULL;
	}
	struct place pl;
	if (open_place(&pl, name) != 0)
		return NULL;
	struct crwmmap *h = attach(&pl, size);
	close(pl.dir);
	if (h && h->ctl && h->ctl->id.form == FORM_PLAIN && !atomic_exchange(&said_plain, 1))
		bugmsg("fundus: robust mutexes unavailable; region locks are plain and a holder that dies leaves them locked");
	return h;
}

API int crwmmap_unmap(struct crwmmap *h)
{
	if (!h)
		return -1;
	munmap(h->base, h->size);
	if (h->ctl && fundus_lock_detach(h))
		munmap(h->ctl, sizeof(struct ctl));
	if (h->rfd >= 0)
		close(h->rfd); /* and with it the flock */
	if (h->dirfd >= 0)
		close(h->dirfd);
	free(h);
	return 0;
}

API int fundus_remove(const char *name)
{
	if (!name_ok(name))
		return -1;
	struct place pl;
	if (open_place(&pl, name) != 0)
		return -1;
	int rc = 0;
	if (unlinkat(pl.dir, name, 0) != 0 && errno != ENOENT)
		rc = -1;
	if (unlinkat(pl.dir, pl.lockname, 0) != 0 && errno != ENOENT)
		rc = -1;
	close(pl.dir);
	return rc;
}

API int crwmmap_is_image(struct crwmmap *h)
{
	return h && !h->ctl;
}

/* ---- the region directory ------------------------------------------------------ */

/* May a directory on the way to the region directory be trusted not to
 * change under us?  Owned by root or this user and writable by nobody
 * else, unless sticky (/tmp): there others cannot rename what is ours. */
static const char *unsafe_parent(const struct stat *st)
{
	if (st->st_uid != 0 && st->st_uid != geteuid())
		return "owned by another user";
	if ((st->st_mode & (S_IWGRP | S_IWOTH)) && !(st->st_mode & S_ISVTX))
		return "writable by others than its owner";
	return NULL;
}

API int fundus_make_region_dir(void)
{
	const char *d = dir_setting();
	char path[PATH_MAX];
	if (snprintf(path, sizeof path, "%s", d) >= (int)sizeof path) {
		bugmsg("fundus: region directory %.64s...: path too long", d);
		return -1;
	}
	size_t n = strlen(path);
	while (n > 1 && path[n - 1] == '/')
		path[--n] = '\0';
	/* The first name is looked up from the start of the path, the others
	 * in the directory opened before them.  (The root is not opened: an
	 * emulator's view of "/" may be a system root of its own.) */
	const int absolute = path[0] == '/';
	int at = AT_FDCWD;
	const char *why = NULL;
	char what[PATH_MAX + 32] = "";
	int e = 0, made = 0;
	struct stat st;
	if (fundus_sys.fstatat(AT_FDCWD, absolute ? "/" : ".", &st, 0) != 0) {
		e = errno;
		goto out;
	}
	for (char *part = path, *next; part; part = next) {
		while (*part == '/')
			part++;
		if (!*part)
			break;
		next = strchr(part, '/');
		if (next)
			*next++ = '\0';
		int last = !next || !*next;
		/* The directory the next name is looked up in. */
		if ((why = unsafe_parent(&st)) != NULL) {
			int len = (int)(part - path);
			if (len == 0)
				snprintf(what, sizeof what, ".");
			else
				snprintf(what, sizeof what, "%.*s", len > 1 ? len - 1 : len, path);
			break;
		}
		const char *name = at == AT_FDCWD && absolute ? part - 1 : part; /* "/tmp" */
		struct stat lst;
		if (fundus_sys.fstatat(at, name, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode) &&
		    lst.st_uid != 0 && lst.st_uid != geteuid()) {
			why = "a symbolic link of another user";
			snprintf(what, sizeof what, "%s", path);
			break;
		}
		int fd = fundus_sys.openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
		if (fd < 0 && errno == ENOENT) {
			/* Made private, then given its group and mode: no moment
			 * when others could use it before it is set up. */
			if (mkdirat(at, name, 0700) != 0 && errno != EEXIST) {
				e = errno;
				break;
			}
			made = 1;
			fd = fundus_sys.openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
			if (fd >= 0 && fundus_sys.fstat(fd, &st) == 0 && st.st_uid == geteuid() &&
			    (st.st_mode & 07777) == 0700) {
				gid_t g;
				int has = last ? group_setting(&g) : 0;
				if (has < 0 || (has && fundus_sys.fchown(fd, (uid_t)-1, g) != 0) ||
				    fundus_sys.fchmod(fd, last ? 02770 : 0755) != 0) {
					e = has < 0 ? EINVAL : errno;
					close(fd);
					break;
				}
			}
		}
		if (fd < 0 || fundus_sys.fstat(fd, &st) != 0) {
			e = errno;
			if (fd >= 0)
				close(fd);
			break;
		}
		if (at >= 0)
			close(at);
		at = fd;
		if (next)
			next[-1] = '/';
	}
out:
	if (at >= 0)
		close(at);
	if (why) {
		bugmsg("fundus: region directory %s refused: %s on the way to it is %s (give the board a "
		       "directory whose every parent only root or this user can change)", d, what, why);
		return -1;
	}
	if (e) {
		bugmsg("fundus: cannot %s region directory %s: %s", made ? "make" : "reach", d, strerror(e));
		return -1;
	}
	return 0;
}

API int fundus_lock_is_robust(struct crwmmap *h)
{
	return h && h->ctl && h->ctl->id.form == FORM_ROBUST;
}

int fundus_test_seal_header(struct crwmmap *h)
{
	if (!h->ctl || sysconf(_SC_PAGESIZE) > HEADER_BYTES)
		return -1;
	return mprotect(h->ctl, HEADER_BYTES, PROT_READ);
}

/* ---- while attached ---------------------------------------------------------- */

/* The writer looks at the names at most once a second: a region or control
 * block removed or replaced while it writes means processes attaching now
 * would get another board.  An unlinked file cannot be linked again, so it
 * is reported, once. */
HIDDEN void fundus_writer_look(struct crwmmap *h)
{
	struct timespec ts;
	if (atomic_load_explicit(&h->said_moved, memory_order_relaxed) || h->dirfd < 0 ||
	    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0)
		return;
	uint32_t due = atomic_load_explicit(&h->next_look, memory_order_relaxed);
	if ((uint32_t)ts.tv_sec < due ||
	    !atomic_compare_exchange_strong(&h->next_look, &due, (uint32_t)ts.tv_sec + 1))
		return; /* not due, or another thread of this process looks this second */
	struct stat r, c;
	int region_ok = fundus_sys.fstatat(h->dirfd, h->name, &r, AT_SYMLINK_NOFOLLOW) == 0 &&
			(uint64_t)r.st_dev == h->dev && (uint64_t)r.st_ino == h->ino;
	int ctl_ok = fundus_sys.fstatat(h->dirfd, h->lockname, &c, AT_SYMLINK_NOFOLLOW) == 0 &&
		     (uint64_t)c.st_dev == h->cdev && (uint64_t)c.st_ino == h->cino;
	if (region_ok && ctl_ok)
		return;
	if (atomic_exchange(&h->said_moved, 1))
		return;
	bugmsg("fundus: %s%s was removed or replaced while this process writes the board: processes "
	       "attaching now get another board or are refused; restart the writer and the processes "
	       "using the board", h->path, region_ok ? ".lock" : ctl_ok ? "" : " (and its .lock)");
}

HIDDEN _Noreturn void fundus_die(struct crwmmap *h, const char *what, int e)
{
	bugmsg("fundus: %s.lock: %s failed: %s; stopping this process, which cannot go on without the "
	       "lock (a damaged control block: stop the processes using the board, then start the writer "
	       "again, which replaces it)", h->path, what, strerror(e));
	abort();
}
