// The manual page and the shell's completion words, both made from the
// program's usage text and the commands' option tables, so that they say
// what --help says.
#include <sys/stat.h>

#include <iostream>
#include <set>
#include <sstream>

#include "commands/commands.h"
#include "base/failure.h"
#include "region/region.h"
#include "main/program.h"
#include "base/options.h"
#include "base/install.h"
#include "events/events.h"
#include "base/format.h"

namespace cli {
// Writes two texts to standard output: the manual page in roff and the candidate words for the
// shell. manual_page cuts the usage text at its first blank line into synopsis and description,
// adds the help of each command, and sends these through verbatim so that roff neither fills nor
// interprets them. complete_words collects its words in a set, which sorts them and drops
// duplicates, and prints one per line. Names of connections and lines come from board_words, which
// attaches as a reader, takes one reading and detaches again.
inline namespace main {

namespace {

// A line of plain text as roff text: backslashes and hyphens escaped, and a
// line that would start a request (. or ') kept as text.
std::string roff_line(const std::string &line) {
  // "\&" has no width but takes the first place on the line, so ".prom" becomes "\&.prom" and is
  // printed instead of run.
  std::string out = !line.empty() && (line[0] == '.' || line[0] == '\'') ? "\\&" : "";
  for (char c : line) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  return out;
}

// Commands of an example: shown as they are, indented.
std::string example(const std::string &text);

// Text shown as it is (no filling), as the usage texts are laid out.
std::string verbatim(const std::string &text) {
  // .nf turns filling off and .fi turns it on again; without the closing request the rest of the
  // page would stay unfilled.
  std::string out = ".nf\n";
  std::istringstream in(text);
  // getline drops the line end and also yields a last line that has none. Each line is given a
  // newline here, so .fi starts a line of its own, as a request must.
  for (std::string line; std::getline(in, line);) out += roff_line(line) + "\n";
  return out + ".fi\n";
}

// .RS and .RE have to pair up, or the text after the example stays indented. verbatim ends in a
// newline, which puts .RE at the start of a line.
std::string example(const std::string &text) { return ".RS 4\n" + verbatim(text) + ".RE\n"; }

// The usage lines without their "usage:" and indentation.
std::string synopsis(const std::string &lines) {
  std::string out;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    // "usage: " is 7 characters long; lines without it lose just their indentation.
    if (line.compare(0, 7, "usage: ") == 0) line.erase(0, 7);
    // On a line of nothing but spaces the search gives npos, and erase then clears the whole line.
    line.erase(0, line.find_first_not_of(' '));
    out += line + "\n";
  }
  return out;
}

}  // namespace

int manual_page() {
  const std::string usage = program_usage();
  // The split relies on the empty line that kUsageHead has after its usage lines. What precedes it
  // is the synopsis; blank + 2 skips both newlines, so the description starts with the next
  // paragraph.
  const size_t blank = usage.find("\n\n");
  std::ostringstream m;
  // The literal pieces below are roff already, with their hyphens and fonts escaped by hand. A
  // request counts only at the start of a line, so a piece that is followed by one has to end in a
  // newline.
  m << ".TH WANBOARD 1 \"\" \"wanboard " << WANBOARD_CLI_VERSION << "\" \"User Commands\"\n"
    << ".SH NAME\n"
    << "wanboard \\- look at the WAN status board, watch it change, wait for it\n"
    << ".SH SYNOPSIS\n"
    << verbatim(synopsis(usage.substr(0, blank))) << ".SH DESCRIPTION\n"
    << verbatim(usage.substr(blank + 2)) << ".SH COMMANDS\n";
  // The sections follow the order of the command table, as the usage text does.
  for (const std::string &name : command_names()) m << ".SS " << name << "\n" << verbatim(command_help(name));
  m << ".SH ENVIRONMENT\n"
    << ".TP\n.B FUNDUS_REGION_DIR\n"
    << "The directory of the region when \\fB\\-\\-region\\fR is not given (default /dev/shm).\n"
    << ".TP\n.B FUNDUS_REGION_GROUP\n"
    << "The group (a name or a number) that a region, its control block and its directory get when a writer "
       "(\\fBsimulate\\fR, \\fBplay\\fR) makes them; without it the directory's group (set-group-ID) or "
       "the creator's.\n"
    << ".TP\n.B FUNDUS_BUGMSG_STDERR\n"
    << "Set to 1, the platform library's diagnostics go to standard error as well as to syslog "
       "(the command sends them to standard error anyway).\n"
    << ".TP\n.B FUNDUS_LOCK_FORCE_PLAIN\n"
    << "Set to 1, a region made now gets the plain (non-robust) lock; for tests.\n"
    << ".TP\n.B NO_COLOR\n"
    << "Set and not empty, \\fBtop\\fR draws without colour.\n"
    << ".TP\n.B TERM\n"
    << "\\fBtop\\fR refuses TERM=dumb, and draws in colour where TERM names a terminal that has it.\n"
    << ".TP\n.BR COLUMNS \", \" LINES\n"
    << "The size \\fBtop\\fR draws at when the terminal does not tell its own.\n"
    << ".TP\n.BR LC_ALL \", \" LC_CTYPE \", \" LANG\n"
    << "Whether the terminal takes UTF-8: the column widths of \\fBstatus\\fR and \\fBtop\\fR, and "
       "\\fBtop\\fR's bars (ASCII otherwise).\n"
    << ".TP\n.B PATH\n"
    << "Where \\fBwatch \\-\\-exec\\fR finds a hook given without a slash.\n"
    << ".SH EXAMPLES\n"
    << ".PP\nA simulated line daemon on a board of its own, and a look at it:\n"
    << example(
           "wanboard --region /tmp/board simulate &\n"
           "wanboard --region /tmp/board status\n"
           "wanboard --region /tmp/board show conn internet\n"
           "wanboard --region /tmp/board top\n")
    << ".PP\n"
       "A boot script that starts the VPN once the internet is online, within two minutes:\n"
    << example("wanboard wait --timeout 120 internet && start-the-vpn\n")
    << ".PP\n"
       "A hook for every address change of connection 0, and the events as JSON Lines:\n"
    << example(
           "wanboard watch --conn 0 --event up,address --exec /etc/wanboard/ddns\n"
           "wanboard watch --json --initial\n")
    << ".PP\n"
       "The board for Prometheus through node_exporter's textfile collector, and the dashboard:\n"
    << example(
           "wanboard metrics --textfile /var/lib/prometheus/node-exporter --interval 10 &\n"
           "wanboard serve --listen 127.0.0.1:9188\n")
    << ".PP\n"
       "A recording of the board, played back on another region:\n"
    << example(
           "wanboard record --seconds 60 > story.json\n"
           "wanboard --region /tmp/copy play story.json\n")
    << ".SH EXIT STATUS\n"
    << "0 on success (also when the reader of standard output stopped reading), "
    << "1 on a failure or when \\fBwait\\fR timed out, 2 on a usage error.\n"
    << ".SH FILES\n"
    << ".TP\n"
    << roff_line(doc_dir_in_words() + "/scenario.md") << "\n"
    << "The scenario format of \\fBplay\\fR and \\fBrecord\\fR; example scenarios in "
    << roff_line(doc_dir_in_words() + "/examples/scenarios")
    << ". PREFIX is the directory above the one the program is in (\\fBplay \\-\\-help\\fR names the files).\n"
    << ".SH SEE ALSO\n"
    << ".BR prometheus\\-node\\-exporter (1)\n";
  // Nothing is printed until the whole page is built, so a failure on the way leaves no half page
  // on standard output.
  std::cout << m.str();
  return kOk;
}

namespace {

// The numbers and names of the connections (what "conn") or lines in use on
// the board, if there is one.
void board_words(const Region &opt, const std::string &what, std::set<std::string> &words) {
  const Region r = locate_region(opt.dir);
  fundus_region_file f;
  // Without a region the words stay as they are and complete_words still returns kOk: no board to
  // complete from is not an error.
  if (fundus_look_region(WANBOARD_REGION_NAME, &f) != 0 || f.state == FUNDUS_REGION_MISSING) return;
  attach_reader(r);
  ReadScope scope;
  // Completion needs just the numbers, the names and in_use, so the reading leaves out the details
  // and the tables.
  scope.details = false;
  scope.tables = false;
  const Board b = read_board(scope);
  wanboard_exit();
  // A name that the shell would split or that is not plain text is left
  // out; its number still completes.
  const auto add = [&](int nr, const std::string &name) {
    // The number goes in first and unconditionally: connection 3 named "guest lan" completes as
    // "3" alone.
    words.insert(std::to_string(nr));
    if (!name.empty() && printable(name) == name && name.find_first_of(" \t") == std::string::npos) words.insert(name);
  };
  // Whatever is not "conn" is taken as lines; the callers in this file pass "conn" or "line".
  if (what == "conn")
    for (const Conn &c : b.conns) {
      if (c.in_use) add(c.nr, c.name);
    }
  else
    for (const Line &line : b.lines)
      if (line.in_use) add(line.nr, line.name);
}

// What the value of a command's option completes to: words, or for the
// shell to find itself "@dir", "@file" or "@program".
void value_words(const Region &opt, const std::string &command, const std::string &option,
                 std::set<std::string> &words) {
  // An unknown command ends in the usage error of find_command, while an option that the command
  // does not have simply adds no words.
  for (const CommandOption &o : command_spec(command).options) {
    if (o.name != option) continue;
    switch (o.complete) {
      case Completion::kNone: return;
      case Completion::kDir: words.insert("@dir"); return;
      case Completion::kFile: words.insert("@file"); return;
      case Completion::kProgram: words.insert("@program"); return;
      case Completion::kConn: board_words(opt, "conn", words); return;
      case Completion::kLine: board_words(opt, "line", words); return;
      case Completion::kEvents:
        for (size_t i = 0; i < kEventKindCount; ++i) words.insert(kEventKinds[i].name);
        return;
    }
  }
}

}  // namespace

// Each kind of word is one branch. Without arguments what is empty, matches none of them and ends
// in the usage error.
int complete_words(const Region &opt, const std::vector<std::string> &args) {
  const std::string what = args.empty() ? "" : args[0];
  std::set<std::string> words;
  if (what == "commands") {
    for (const std::string &c : command_names()) words.insert(c);
    // dispatch handles help itself, so it is not in the command table and has to be added.
    words.insert("help");
  } else if (what == "options" && args.size() == 2) {
    for (const std::string &o : option_names(command_spec(args[1]))) words.insert(o);
    // parse_invocation takes --region out before a command sees its arguments, so it is offered
    // for every command here. If a table lists one of these two as well, the set keeps it once.
    words.insert("--help");
    words.insert("--region");
  } else if (what == "value" && args.size() == 3) {
    value_words(opt, args[1], args[2], words);
  } else if (what == "events") {
    for (size_t i = 0; i < kEventKindCount; ++i) words.insert(kEventKinds[i].name);
  } else if (what == "conn" || what == "line") {
    board_words(opt, what, words);
  } else if (what == "show") {
    for (const std::string &w : show_words_list()) words.insert(w);
  } else if (what == "wait") {
    for (const std::string &w : wait_conditions()) words.insert(w);
  } else if (what == "families") {
    for (const std::string &w : wait_families()) words.insert(w);
  } else {
    // A wrong count of arguments lands here too: "options" needs one command after it, "value" a
    // command and an option.
    usage_error(
        "--complete takes commands, options COMMAND, value COMMAND OPTION, events, conn, line, show, wait or "
        "families");
  }
  // The order is that of text, not of numbers: "10" comes before "2".
  for (const std::string &w : words) std::cout << w << "\n";
  return kOk;
}

}  // namespace main
}  // namespace cli
