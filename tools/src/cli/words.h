// The words a command takes beside its options, from the tables its parser
// uses, for the shell's completion (manual.cpp): what show shows, what wait
// waits for and the address families of wait conn.
#ifndef WANBOARD_CLI_WORDS_H
#define WANBOARD_CLI_WORDS_H

#include <string>
#include <vector>

namespace cli {

std::vector<std::string> show_words_list();  // commands.cpp
std::vector<std::string> wait_conditions();  // wait.cpp
std::vector<std::string> wait_families();    // wait.cpp

}  // namespace cli

#endif
