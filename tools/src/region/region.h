// The region the command works on: where it is, what its file is, and
// attaching to it as a reader or as the writer.
#ifndef WANBOARD_TOOLS_REGION_REGION_H
#define WANBOARD_TOOLS_REGION_REGION_H

#include <string>

#include "fundus.h"

namespace cli {
inline namespace region {

// Where the region lives and how it was chosen.
struct Region {
  std::string dir;   // the directory holding the region object
  std::string path;  // dir + "/lnkd_statsimple"
  bool from_option = false;
};

// The region the program works on: --region DIR, else $FUNDUS_REGION_DIR,
// else the device's /dev/shm.  A directory that does not exist is an error,
// unless writer: a writer makes it (mode 2770, as the device setup has it).
Region locate_region(const std::string &option_dir, bool writer = false);
// For readers: the region must exist and have the right size, then attach.
// Never creates a region.
void attach_reader(const Region &r);
// The region's file as it is now, as libfundus finds it (fails when it
// cannot be looked at), and whether there is one at all.
fundus_region_file look_region(const Region &r);
bool region_there(const Region &r);
// For the simulator: attaches, creating the region when needed.
void attach_writer(const Region &r);

}  // namespace region
}  // namespace cli

#endif
