// The reading commands: status, show and json.  Each checks its arguments,
// reads one snapshot of the part of the board it shows, lets go of the
// region, and prints a view of the snapshot.
#include <locale.h>

#include <iostream>

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/words.h"
#include "render/format.h"
#include "render/lead.h"
#include "board/select.h"

namespace cli {

namespace {

// Uses only opt's directory and locates the region afresh. The region is let go before returning,
// so callers print from the snapshot alone. out receives the region as located, for a caller that
// prints it too, and is left untouched when a step before it throws.
Board read_attached(const Region &opt, const ReadScope &scope, Region *out = nullptr) {
  const Region r = locate_region(opt.dir);
  attach_reader(r);
  Board b = read_board(scope);
  wanboard_exit();
  if (out) *out = r;
  return b;
}

}  // namespace

// The same table serves for parsing the arguments in cmd_status and for the help text, so the two
// cannot drift apart.
CommandLine status_line() {
  CommandLine l("status", "",
                "One screen: a line in words first (online, offline and why, or the line\n"
                "daemon not running), whether the line daemon runs, whether the internet\n"
                "is online or only usable (a connection that dials on demand), one line\n"
                "per connection in use and one per sync group (line) in use.\n");
  l.takes = "no arguments";
  return l;
}

int cmd_status(const Region &opt, const std::vector<std::string> &args) {
  // A false result ends the command with status 0 before the region is located or read.
  if (!parse_command_line(status_line(), args)) return kOk;
  ReadScope scope;
  // The status screen does without the tables, so they are not read.
  scope.tables = false;
  // Columns are aligned by display width, which the locale knows.
  setlocale(LC_CTYPE, "");
  std::cout << status_text(read_attached(opt, scope));
  return kOk;
}

namespace {

// The views of show: the word, what it takes (a connection, a line or
// nothing), what of the board it reads, its help and how it prints.
enum class Takes { kNothing, kConn, kLine };
// One row per view. print gets a position in the snapshot's vector, not a connection's or line's
// number; views that take nothing ignore it.
struct ShowView {
  const char *word;
  Takes takes;
  const char *help;
  std::string (*print)(const Board &b, size_t i);  // i: the connection or line in b
};
// This table drives the lookup in cmd_show, the help, the word list and the error messages, so a
// new row reaches all of them, and its order is the order they show. show_scope picks what is read
// from takes, and from the word only for "board".
const ShowView kShowViews[] = {
    {"conn", Takes::kConn,
     "connection N (0-8): identity, roles, IPv4 status, addresses,\n"
     "servers, link values, errors, and its IPv6 side",
     [](const Board &b, size_t i) { return conn_text(b.conns.at(i)); }},
    {"ipv6", Takes::kConn,
     "the IPv6 side of connection N: status, address, delegated\n"
     "prefix, DNS and NTP servers, DS-Lite, 464XLAT",
     [](const Board &b, size_t i) {
       // The heading takes nr from the record because i is only a position: for "ipv6 5" one
       // connection is read, so i is 0 while nr is 5.
       return "connection " + std::to_string(b.conns.at(i).nr) + " IPv6\n" + ipv6_text(b.conns.at(i));
     }},
    {"dhcp", Takes::kConn, "the DHCP and DHCPv6 options of connection N",
     [](const Board &b, size_t i) {
       return "connection " + std::to_string(b.conns.at(i).nr) + "\n" + dhcp_text(b.conns.at(i));
     }},
    {"line", Takes::kLine, "sync group N (0-15): mode, sync, bandwidths, rate histories",
     [](const Board &b, size_t i) { return line_text(b, b.sgs.at(i)); }},
    {"board", Takes::kNothing, "the board's own values: roles, the daemon's settings, IPTV",
     [](const Board &b, size_t) { return board_text(b); }},
    {"routes", Takes::kNothing, "the route table", [](const Board &b, size_t) { return routes_text(b); }},
    {"mcast", Takes::kNothing, "multicast memberships from and to the WAN, IPTV selection",
     [](const Board &b, size_t) { return mcast_text(b); }},
    {"log", Takes::kNothing, "the multicast log", [](const Board &b, size_t) { return log_text(b); }},
    {"nqos", Takes::kNothing, "the NQoS bridges", [](const Board &b, size_t) { return nqos_text(b); }},
};

// "conn N, ipv6 N, ..., log or nqos", for the messages.
std::string show_words() {
  std::string out;
  const size_t n = sizeof kShowViews / sizeof kShowViews[0];
  for (size_t k = 0; k < n; ++k) {
    // No separator before the first word, " or " before the last and ", " before the others, so
    // the list ends in "mcast, log or nqos".
    out += k == 0 ? "" : k + 1 == n ? " or " : ", ";
    out += kShowViews[k].word;
    if (kShowViews[k].takes != Takes::kNothing) out += " N";
  }
  return out;
}

// The part of the board a view reads: a number reads that connection or
// line alone; a name needs every one's name.
ReadScope show_scope(const ShowView &v, const std::vector<std::string> &args) {
  // Relies on cmd_show having checked the argument count, since args[1] is read without a test for
  // the views that take a connection or line.
  ReadScope scope;
  scope.conns = scope.sgs = scope.tables = false;
  if (v.takes == Takes::kLine) {
    scope.sgs = true;
    // A number is range-checked here, before the region is touched. For a name scope.sg keeps its
    // negative default, which tells cmd_show that it still has to look the name up.
    if (is_number_word(args[1])) scope.sg = syncgroup_arg(args[1]);
  } else if (v.takes == Takes::kConn) {
    scope.conns = true;
    if (is_number_word(args[1])) scope.conn = connection_arg(args[1]);
  } else {
    // Made a string so that the text is compared and not the pointers.
    scope.tables = std::string(v.word) != "board";  // the board's own values are its globals, always read
  }
  return scope;
}

}  // namespace

std::vector<std::string> show_words_list() {
  std::vector<std::string> out;
  for (const ShowView &v : kShowViews) out.push_back(v.word);
  return out;
}

CommandLine show_line() {
  CommandLine l("show", "WHAT", "");
  for (const ShowView &v : kShowViews) {
    std::string word = std::string(v.word) + (v.takes == Takes::kNothing ? "" : " N");
    std::string help = v.help;
    // Each line break in the help becomes a break and 12 spaces, which puts continuation lines
    // under the help column. p moves on by 13, the length of what was put in, so the same break is
    // not found again.
    for (size_t p = 0; (p = help.find('\n', p)) != std::string::npos; p += 13) help.replace(p, 1, "\n            ");
    // Two spaces and the word padded to 10 make the 12 columns: "conn N" has 6 characters and gets
    // 4 spaces. A word of 10 or more still gets one space.
    l.more += "  " + word + std::string(word.size() < 10 ? 10 - word.size() : 1, ' ') + help + "\n";
  }
  l.has_words = l.dash_words = true;
  return l;
}

// Everything that can be checked without the board is checked first, so a mistyped command fails
// the same way whether or not a region exists. Only looking up a name has to wait for the
// snapshot.
int cmd_show(const Region &opt, const std::vector<std::string> &argv) {
  std::vector<std::string> args;
  if (!parse_command_line(show_line(), argv, &args)) return kOk;
  if (args.empty()) usage_error("show needs what to show: " + show_words());
  const std::string &what = args[0];
  const ShowView *view = nullptr;
  for (const ShowView &v : kShowViews)
    if (what == v.word) view = &v;
  if (!view) usage_error("cannot show '" + printable(what) + "': give " + show_words());
  // Exactly two words, the view and its one argument; this is what makes args[1] valid in
  // show_scope and in the lookups below.
  if (view->takes != Takes::kNothing && args.size() != 2)
    usage_error("show " + what + " needs one " +
                (view->takes == Takes::kLine ? "line: a number 0-15" : "connection: a number 0-8") + " or a name");
  if (view->takes == Takes::kNothing && args.size() != 1) usage_error("show " + what + " takes no further arguments");
  const ReadScope scope = show_scope(*view, args);
  const Board b = read_attached(opt, scope);
  size_t i = 0;  // the one connection or line read, or the one named
  // A name was read with all the lines or connections, so its position must be found. A number was
  // read alone and stays at position 0.
  if (view->takes == Takes::kLine && scope.sg < 0) i = static_cast<size_t>(select_line(b, args[1]));
  else if (view->takes == Takes::kConn && scope.conn < 0) i = static_cast<size_t>(select_conn(b, args[1]));
  std::cout << lead_line(b, now_seconds()) << "\n" << view->print(b, i);
  return kOk;
}

namespace {

// The --pretty option writes to the caller's bool, which must outlive the parsing.
CommandLine json_table(bool &pretty) {
  CommandLine l("json", "[conn N|NAME | line N|NAME]",
                "The whole board as one JSON document (compact; --pretty indents it);\n"
                "with conn or line, that connection's or line's object alone, the same\n"
                "object as in the document. N is a number, NAME a connection's or line's name.\n"
                "Addresses are strings in their usual notation, times are seconds since\n"
                "1970 (null: never) next to their UTC text, lifetimes are seconds with\n"
                "4294967295 meaning infinite; the rates of the histories and the\n"
                "maxima are bytes per second, current_bandwidth is bits per second.\n");
  l.takes = "only --pretty and conn N|NAME or line N|NAME";
  l.has_words = true;
  l.options = {flag_option("--pretty", pretty, "indent the document by two spaces")};
  return l;
}

}  // namespace

// json_table cannot be called without a bool to bind, so the function itself is handed over;
// nothing is parsed here.
CommandLine json_line() { return table_texts(json_table); }

int cmd_json(const Region &opt, const std::vector<std::string> &args) {
  bool pretty = false;
  std::vector<std::string> words;
  if (!parse_command_line(json_table(pretty), args, &words)) return kOk;
  // 2 is the step of the indented form, -1 asks for the compact one.
  const int indent = pretty ? 2 : -1;
  std::string part, which;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &a = words[i];
    if ((a == "conn" || a == "line") && part.empty()) {
      part = a;
      if (i + 1 >= words.size())
        usage_error(a + " needs " +
                    (a == "conn" ? "a connection: a number 0-8 or a name" : "a line: a number 0-15 or a name"));
      // Steps over the word just used, so the loop does not look at it again.
      which = words[++i];
    } else {
      usage_error("json takes only --pretty and conn N|NAME or line N|NAME, got '" + printable(a) + "'");
    }
  }
  // Without a part the whole board is read, and the region is fetched too because the document is
  // made from both.
  if (part.empty()) {
    Region r;
    const Board b = read_attached(opt, ReadScope(), &r);
    std::cout << board_json(b, r, indent) << "\n";
    return kOk;
  }
  // Called only for the usage error on a number out of range, before the region is touched; the
  // result is dropped and which is looked up again below.
  if (is_number_word(which)) (part == "conn" ? connection_arg : syncgroup_arg)(which);
  ReadScope scope;
  // Reads every connection or every line even for a number, unlike show, so the lookup below finds
  // numbers and names alike by position.
  scope.conns = part == "conn";
  scope.sgs = part == "line";
  // Only the one object is printed, with no leading line, so the globals are left out as well.
  scope.tables = scope.globals = false;
  const Board b = read_attached(opt, scope);
  if (part == "conn")
    std::cout << conn_json_text(b.conns.at(static_cast<size_t>(select_conn(b, which))), indent) << "\n";
  else std::cout << line_json_text(b.sgs.at(static_cast<size_t>(select_line(b, which))), indent) << "\n";
  return kOk;
}

}  // namespace cli
