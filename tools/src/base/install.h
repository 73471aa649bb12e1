// Where the installed documentation is: found from the program's own place,
// so a tree installed at one prefix and moved to another still names files
// that exist.
#ifndef WANBOARD_TOOLS_BASE_INSTALL_H
#define WANBOARD_TOOLS_BASE_INSTALL_H

#include <string>

namespace cli {
inline namespace base {

// The directory of the scenario format (scenario.md) and of the example
// scenarios (examples/scenarios): beside the running program as it was
// installed (its bin directory's relative path to the documentation), else
// the source tree of a program run where it was built, else the relative
// place as text ("PREFIX/share/doc/wanboard", PREFIX the directory above
// the program's bin directory).
std::string doc_dir();
// Of the example scenarios: doc_dir()'s examples/scenarios, or the source
// tree's examples/scenarios beside its docs.
std::string examples_dir();
// The documentation's place as the manual page says it, which does not
// depend on where the page was made: "PREFIX/share/doc/wanboard".
std::string doc_dir_in_words();

}  // namespace base
}  // namespace cli

#endif
