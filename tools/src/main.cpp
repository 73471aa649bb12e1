// wanboard: look at the WAN status board, watch it change, or play a line
// daemon on a region of one's own.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <iostream>

#include "cli.h"
#include "format.h"
#include "wanboard.h"

namespace cli {

namespace {

const char kUsageText[] =
    "usage: wanboard [--region DIR] COMMAND [ARGS]\n"
    "\n"
    "Shows the WAN status board \"" WANBOARD_REGION_NAME "\" that the line daemon writes.\n"
    "\n"
    "commands:\n"
    "  status                  one screen: daemon, internet, connections, lines\n"
    "  show conn N             everything about connection N (0-8)\n"
    "  show ipv6 N             the IPv6 side of connection N\n"
    "  show dhcp N             the DHCP and DHCPv6 options of connection N\n"
    "  show line N             sync group (line) N (0-15) with its traffic rates\n"
    "  show routes | mcast | log | nqos\n"
    "                          the route table, multicast memberships, the\n"
    "                          multicast log, the NQoS bridges\n"
    "  json [--pretty]         the whole board as one JSON document\n"
    "  watch [--count N]       one line per connection event until interrupted\n"
    "  simulate [--seconds N]  play a line daemon: bring up a VDSL line and a\n"
    "                          PPPoE connection, then feed traffic samples\n"
    "\n"
    "options:\n"
    "  --region DIR  use the region in DIR instead of the device's (/dev/shm);\n"
    "                a saved 277744-byte image copied to DIR/" WANBOARD_REGION_NAME " works too.\n"
    "                Without it, FUNDUS_REGION_DIR is used when set.\n"
    "  --help        this text; 'wanboard COMMAND --help' for one command\n"
    "\n"
    "IPv4 addresses are shown from the 32-bit words the line daemon stored,\n"
    "the most significant byte first. Times are UTC.\n";

// The subcommands, one line each.
struct Command {
  const char *name;
  // The Region that run() passes holds only the raw --region text and whether it was given; its
  // path is not filled in. A command gets a usable one from locate_region().
  int (*run)(const Region &, const std::vector<std::string> &);
};
// run() searches this table by name and lists it, in this order, when a command is unknown. The
// help in kUsageText is separate text and needs its own line for a new entry.
const Command kCommands[] = {
    {"status", cmd_status},
    {"show", cmd_show},
    {"json", cmd_json},
    {"watch", cmd_watch},
    {"simulate", cmd_simulate},
};

// stat() follows symbolic links, so a link to a directory counts; a failing stat() reads as "not a
// directory".
bool is_dir(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Picks the directory in the order --region, FUNDUS_REGION_DIR, /dev/shm. It has to run before
// wanboard_init(), because the option reaches the library only through the environment variable
// set here.
Region locate_region(const std::string &option_dir) {
  Region r;
  if (!option_dir.empty()) {
    if (!is_dir(option_dir))
      failure("region directory " + printable(option_dir) + " does not exist or is not a directory: create it or fix --region");
    r.dir = option_dir;
    r.from_option = true;
    // The platform library finds the region through this setting.
    setenv("FUNDUS_REGION_DIR", option_dir.c_str(), 1);
  } else {
    const char *env = getenv("FUNDUS_REGION_DIR");
    // A variable that is set but empty counts as unset; otherwise path would point into the root
    // directory.
    r.dir = env && *env ? env : "/dev/shm";
  }
  r.path = r.dir + "/" WANBOARD_REGION_NAME;
  return r;
}

// Checks the file before the library sees it, so that a missing region, a wrong file type and a
// wrong size each get their own message. The steps rely on failure() not returning: st is only
// filled in when stat() succeeded.
void attach_reader(const Region &r) {
  struct stat st;
  if (stat(r.path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      failure("no region " WANBOARD_REGION_NAME " in " + printable(r.dir) +
              ": no line daemon has run yet; start the line daemon or use --region DIR");
    failure("cannot look at " + printable(r.path) + ": " + strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) failure(printable(r.path) + " is not a regular file: it cannot be a board region");
  // The size must match exactly; a longer file is refused just like a truncated one.
  if (st.st_size != WANBOARD_REGION_SIZE)
    failure(printable(r.path) + " has " + std::to_string(static_cast<long long>(st.st_size)) +
            " bytes, a board region has " + std::to_string(WANBOARD_REGION_SIZE) +
            ": it is not a board (or from another version)");
  if (wanboard_init() != 0)
    failure("cannot attach " + printable(r.path) +
            ": its objects were refused (FUNDUS_BUGMSG_STDERR=1 shows why and what to do)");
}

// Unlike attach_reader() this makes no check of the file first, since a missing region is no error
// for a writer: wanboard_init() may create it.
void attach_writer(const Region &r) {
  if (wanboard_init() != 0)
    failure("cannot create or attach " + printable(r.path) + " (FUNDUS_BUGMSG_STDERR=1 shows the reason)");
}

// Accepts an optional minus sign and decimal digits, within lo to hi inclusive. out is written
// only on success, so callers must not read it after false.
bool parse_int(const std::string &s, long long lo, long long hi, long long &out) {
  // 19 characters hold every non-negative long long, but also 9999999999999999999, which is too
  // large; the errno check after strtoll() catches that.
  if (s.empty() || s.size() > 19) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  // strtoll() alone would also take leading blanks and a plus sign, so " 5" and "+5" are turned
  // away here.
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  errno = 0;
  char *end = nullptr;
  const long long v = strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

int connection_arg(const std::string &s) {
  long long v;
  // v is still unset when parse_int() fails, so the return below depends on usage_error() not
  // coming back.
  if (!parse_int(s, 0, WANBOARD_CONNECTIONS - 1, v))
    usage_error("bad connection number '" + printable(s) + "': give 0 to " + std::to_string(WANBOARD_CONNECTIONS - 1));
  return static_cast<int>(v);
}

int syncgroup_arg(const std::string &s) {
  long long v;
  if (!parse_int(s, 0, WANBOARD_SYNC_GROUPS - 1, v))
    usage_error("bad sync group number '" + printable(s) + "': give 0 to " + std::to_string(WANBOARD_SYNC_GROUPS - 1));
  return static_cast<int>(v);
}

int64_t now_seconds() { return static_cast<int64_t>(time(nullptr)); }

// Global options are read up to the first word that is not an option; that word is the command,
// and all after it goes to the command untouched. So in "wanboard status --region X" the command
// receives --region, not this loop. Errors from any depth end in the handlers below, which turn
// them into a message and an exit status.
int run(int argc, char **argv) {
  try {
    std::string region_dir;
    bool region_given = false;
    int i = 1;
    for (; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--help" || a == "-h") {
        std::cout << kUsageText;
        return kOk;
      } else if (a == "--region") {
        if (i + 1 >= argc) usage_error("--region needs a directory: wanboard --region DIR COMMAND");
        // Takes the next word whatever it looks like, even one starting with a dash. When --region
        // is repeated, the last one wins.
        region_dir = argv[++i];
        region_given = true;
      } else if (a.compare(0, 9, "--region=") == 0) {
        region_dir = a.substr(9);
        region_given = true;
      } else if (!a.empty() && a[0] == '-') {
        usage_error("unknown option '" + printable(a) + "': see wanboard --help");
      } else {
        break;
      }
    }
    // "--region=" leaves the directory empty, which locate_region() would take for "no option" and
    // quietly use the default region. region_given tells the two cases apart.
    if (region_given && region_dir.empty()) usage_error("--region needs a directory, not an empty text");
    if (i >= argc) usage_error("no command given: try wanboard status, or wanboard --help");
    const std::string cmd = argv[i];
    // i is below argc here, so the range is valid; it is empty when the command is the last word.
    const std::vector<std::string> args(argv + i + 1, argv + argc);
    if (cmd == "help") {
      std::cout << kUsageText;
      return kOk;
    }
    const Command *command = nullptr;
    for (const Command &c : kCommands)
      if (cmd == c.name) command = &c;
    if (!command) {
      std::string names;
      for (const Command &c : kCommands) names += std::string(names.empty() ? "" : ", ") + c.name;
      usage_error("unknown command '" + printable(cmd) + "': the commands are " + names + " (see wanboard --help)");
    }
    // The region is located lazily by each command after its own arguments
    // are checked, so that --help works without a region.
    Region r;
    r.dir = region_dir;
    r.from_option = region_given;
    return command->run(r, args);
  } catch (const Failure &f) {
    // Flushing first puts output already produced ahead of the error message when both streams go
    // to the same place.
    std::cout.flush();
    std::cerr << "wanboard: " << f.what() << std::endl;
    // A Failure brings its own exit status, while other exceptions end as kFailure.
    return f.status;
  } catch (const std::exception &e) {
    std::cout.flush();
    std::cerr << "wanboard: " << e.what() << std::endl;
    return kFailure;
  }
}

}  // namespace cli
