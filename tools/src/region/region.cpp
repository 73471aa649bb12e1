/*
 * Settles which directory holds the board region, checks the region's file and attaches through
 * the platform library. locate_region() has to run first: the later libfundus calls are given only
 * the region's name, so they depend on the directory set there. The Region it returns then serves
 * mainly to name paths in messages. The checks run in sequence and count on failure() not coming
 * back.
 */
#include "region/region.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include "base/failure.h"
#include "base/format.h"
#include "wanboard.h"

namespace cli {
inline namespace region {

namespace {

bool is_dir(const std::string &p) {
  struct stat st;
  // stat() follows symbolic links, so a link to a directory counts; an error of stat() reads as
  // "no directory".
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Region locate_region(const std::string &option_dir, bool writer) {
  Region r;
  // --region DIR becomes libfundus's region directory, for this program and
  // those it starts; libfundus says which directory is in use and where the
  // region is in it.
  if (!option_dir.empty() && fundus_set_region_dir(option_dir.c_str()) != 0)
    failure("region directory " + printable(option_dir) +
            " does not exist or is not a directory: create it or fix --region");
  const std::string dir = fundus_region_dir();
  // Without --region, a setting that equals the default is not "chosen": the directory is then
  // neither made nor checked here.
  const bool chosen = !option_dir.empty() || dir != FUNDUS_DEFAULT_REGION_DIR;
  // The platform library makes the directory the setting names.
  if (writer && chosen && !is_dir(dir) && fundus_make_region_dir() != 0)
    failure("cannot make the region directory " + printable(dir) + " (FUNDUS_BUGMSG_STDERR=1 shows the reason)");
  if (!option_dir.empty()) {
    // Comes after the writer's attempt to make the directory, so a writer passes with a fresh one
    // while a reader fails.
    if (!is_dir(dir))
      failure("region directory " + printable(dir) +
              " does not exist or is not a directory: create it or fix --region");
    r.from_option = true;
  } else if (chosen && !is_dir(dir)) {
    failure("region directory " + printable(dir) +
            " (FUNDUS_REGION_DIR) does not exist or is not a directory:"
            " create it or fix FUNDUS_REGION_DIR");
  }
  r.dir = dir;
  char path[PATH_MAX];
  if (fundus_region_path(WANBOARD_REGION_NAME, path, sizeof path) != 0)
    failure("region directory " + printable(dir) + ": the path of the region in it is too long");
  r.path = path;
  return r;
}

fundus_region_file look_region(const Region &r) {
  fundus_region_file f;
  if (fundus_look_region(WANBOARD_REGION_NAME, &f) != 0)
    failure("cannot look at " + printable(r.path) + ": " + strerror(errno));
  // Refused here, so that callers need not handle this state.
  if (f.state == FUNDUS_REGION_NOT_FILE)
    failure(printable(r.path) + " is not a regular file: it cannot be a board region");
  return f;
}

// An empty file counts as there; something other than a regular file fails instead of giving
// false.
bool region_there(const Region &r) { return look_region(r).state != FUNDUS_REGION_MISSING; }

void attach_reader(const Region &r) {
  // Looked at before wanboard_init(), which can create a region: a reader must stop here when
  // there is none.
  const fundus_region_file f = look_region(r);
  if (f.state == FUNDUS_REGION_MISSING)
    failure("no region " WANBOARD_REGION_NAME " in " + printable(r.dir) +
            ": no line daemon has run yet; start the line daemon or use --region DIR");
  // Tested before the size, which an empty file would fail too, with a less helpful message.
  if (f.state == FUNDUS_REGION_EMPTY)
    failure(printable(r.path) +
            " is empty (0 bytes): a line daemon stopped while making it, or is making it now;"
            " the next line daemon makes it again");
  if (f.size != WANBOARD_REGION_SIZE)
    failure(printable(r.path) + " has " + std::to_string(f.size) + " bytes, a board region has " +
            std::to_string(WANBOARD_REGION_SIZE) + ": it is not a board (or from another version)");
  // The platform's reason, with what to do, is on standard error already.
  if (wanboard_init() != 0) failure("cannot attach " + printable(r.path) + ": its objects were refused (see above)");
}

void attach_writer(const Region &r) {
  // No look at the file first: for the writer a missing region is no error.
  if (wanboard_init() != 0) failure("cannot create or attach " + printable(r.path) + " (see above)");
}

}  // namespace region
}  // namespace cli
