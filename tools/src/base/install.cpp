/*
 * Takes the running program's directory, applies the build's relative documentation path to it,
 * and checks for scenario.md there before trying the source tree. examples_dir() builds on
 * whichever place doc_dir() chose.
 */
#include "base/install.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {
inline namespace base {

namespace {

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The directory of the running program, "" when the system does not say.
std::string program_dir() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  const std::string exe(buf, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash);
}

// "a/bin/../share/doc/wanboard" -> "a/share/doc/wanboard": the ".." steps
// of the relative path taken off the program's directory.
std::string joined(std::string dir, std::string rel) {
  // Each leading "../" drops one directory: "PREFIX/bin" with "../share/doc/wanboard" gives
  // "PREFIX/share/doc/wanboard". Once dir is empty, further "../" steps stay in the result.
  while (rel.compare(0, 3, "../") == 0 && !dir.empty()) {
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "" : dir.substr(0, slash);
    rel.erase(0, 3);
  }
  return dir + "/" + rel;
}

std::string installed_doc_dir() {
  const std::string bin = program_dir();
  return bin.empty() ? "" : joined(bin, WANBOARD_DOC_REL);
}

}  // namespace

std::string doc_dir() {
  const std::string installed = installed_doc_dir();
  if (!installed.empty() && exists(installed + "/scenario.md")) return installed;
  if (exists(WANBOARD_SOURCE_DIR "/docs/scenario.md")) return WANBOARD_SOURCE_DIR "/docs";
  // With scenario.md in neither place, the installed path is still returned, so a result does not
  // prove that the directory exists.
  return installed.empty() ? doc_dir_in_words() : installed;
}

std::string examples_dir() {
  const std::string docs = doc_dir();
  if (docs == WANBOARD_SOURCE_DIR "/docs") return WANBOARD_SOURCE_DIR "/examples/scenarios";
  return docs + "/examples/scenarios";
}

std::string doc_dir_in_words() { return joined("PREFIX/bin", WANBOARD_DOC_REL); }

}  // namespace base
}  // namespace cli
