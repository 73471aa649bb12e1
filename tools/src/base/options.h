// The command line of one subcommand as a table: each option with its
// names, its argument, its kind, its help line and where its value goes.
// The same table parses the arguments, makes the usage line and the --help
// text, and gives the manual page and the shell's completion their words,
// so that none of them can say something the parser does not do.
#ifndef WANBOARD_TOOLS_BASE_OPTIONS_H
#define WANBOARD_TOOLS_BASE_OPTIONS_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace cli {
inline namespace base {

enum class OptionKind {
  kFlag,     // no argument; sets a bool
  kNumber,   // a whole number within lo..hi
  kSeconds,  // seconds, fractional to the millisecond, within lo..hi ms; the value is in ms
  kText,     // any text, not empty
  kCustom,   // text handed to a function of the command, which checks it
};

// What the value of an option completes to in the shell.
enum class Completion { kNone, kDir, kFile, kProgram, kConn, kLine, kEvents };

struct CommandOption {
  std::string name;                  // "--interval"
  char short_name = 0;               // 'i' for -i; 0: none
  std::vector<std::string> aliases;  // more names of the same option, same unit
  // Old names of a kSeconds option that take whole milliseconds instead
  // ("--poll-ms 250" for "--interval 0.25"); in the help, not in the usage.
  std::vector<std::string> millis_aliases;
  std::string arg;  // "S", "N", "DIR"; empty for a flag
  OptionKind kind = OptionKind::kFlag;
  std::string help;  // lines separated by '\n'
  // For the usage errors: "--count needs WHAT", "bad --count 'x': give GIVE".
  std::string needs, give;
  long long lo = 0, hi = 0;  // the range of a number, in ms for seconds
  // Where the value goes.
  bool *flag = nullptr;
  long long *number = nullptr;
  std::string *text = nullptr;
  std::function<void(const std::string &)> custom;
  Completion complete = Completion::kNone;

  // The setters of a table entry, for tables written as one expression each.
  CommandOption &alias(const std::string &a) {
    aliases.push_back(a);
    return *this;
  }
  CommandOption &in_millis_as(const std::string &a) {
    millis_aliases.push_back(a);
    return *this;
  }
  CommandOption &completing(Completion c) {
    complete = c;
    return *this;
  }
  CommandOption &shortcut(char c) {
    short_name = c;
    return *this;
  }
  CommandOption &giving(const std::string &g) {
    give = g;
    return *this;
  }
  CommandOption &needing(const std::string &n) {
    needs = n;
    return *this;
  }
};

// Entries of a table.  help may run over several lines ('\n').
CommandOption flag_option(const std::string &name, bool &to, const std::string &help);
CommandOption whole_option(const std::string &name, const std::string &arg, long long &to, long long lo, long long hi,
                           const std::string &help);
// Seconds such as 1, 0.5 or .25 from lo_ms to hi_ms milliseconds, stored in ms.
CommandOption seconds_option(const std::string &name, long long &ms, long long lo_ms, long long hi_ms,
                             const std::string &help);
// How long a command runs (--seconds N, -1: until stopped) and its step
// (--interval S), for the commands that take both (record, simulate).
struct RunOptions {
  long long seconds = -1, interval_ms = 1000;
};

// --interval S of a loop that looks at the board: 0.01 to 60 seconds, and
// in whole milliseconds as --interval-ms, its old form.
CommandOption interval_option(long long &ms, const std::string &help);
// --seconds N: how long a command runs, whole seconds from 0.
CommandOption run_seconds_option(long long &seconds, const std::string &help);
CommandOption text_option(const std::string &name, const std::string &arg, std::string &to, const std::string &needs,
                          const std::string &help);
CommandOption custom_option(const std::string &name, const std::string &arg, const std::string &needs,
                            std::function<void(const std::string &)> take, const std::string &help);

// "0.1", "60", "86400": seconds of ms milliseconds in the shortest form.
std::string seconds_text(long long ms);

struct OptionSpec {
  OptionSpec() = default;
  OptionSpec(const std::string &command, const std::string &after, const std::string &text)
      : name(command), words(after), about(text) {}
  std::string name;   // "watch"
  std::string words;  // what follows the options in the usage line: "FILE", "CONDITION"; may be empty
  std::string about;  // the text between the usage line and the options
  std::string more;   // the text after the options
  // What an unknown option is told ("only --pretty and conn N|NAME"); empty:
  // made from the table.
  std::string takes;
  bool has_words = false;   // takes words beside its options (else a word is refused like an option)
  bool dash_words = false;  // a word may start with '-' ("show conn -1" is a bad number, not an option)
  std::vector<CommandOption> options;
};

// Parses args by the table into the options' places and the words (which may
// be null for a command that takes none).  Returns false when --help (or -h)
// was among them: its text is printed then and the command ends with kOk.
// Usage errors are thrown as usage_error (exit status 2).
bool parse_options(const OptionSpec &line, const std::vector<std::string> &args,
                   std::vector<std::string> *words = nullptr);

// The table of a command whose values go into an O, for its texts alone
// (the help, the manual page, the completion): made over an O of its own.
template <class O>
OptionSpec table_texts(OptionSpec (*make)(O &)) {
  static O unused;
  return make(unused);
}

// "usage: wanboard [--region DIR] watch [--json] ...", wrapped to 80 columns.
std::string usage_line(const OptionSpec &line);
// The whole --help text: the usage line, about, the options, more.
std::string help_text(const OptionSpec &line);
// The long names of the options, for the completion.
std::vector<std::string> option_names(const OptionSpec &line);

}  // namespace base
}  // namespace cli

#endif
