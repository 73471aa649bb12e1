// wanboard show: one view of a connection, a line or the board's tables.
#include <iostream>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/format.h"
#include "base/options.h"
#include "base/system.h"
#include "board/read_attached.h"
#include "board/select.h"
#include "commands/commands.h"
#include "render/lead.h"
#include "render/views.h"

namespace cli {
inline namespace commands {

namespace {

// The views of show: the word, what it takes (a connection, a line or
// nothing), what of the board it reads, its help and how it prints.
enum class Takes { kNothing, kConn, kLine };
struct ShowView {
  const char *word;
  Takes takes;
  const char *help;
  std::string (*print)(const Board &b, size_t i);  // i: the connection or line in b
};
const ShowView kShowViews[] = {
    {"conn", Takes::kConn,
     "connection N (0-8): identity, roles, IPv4 status, addresses,\n"
     "servers, link values, errors, and its IPv6 side",
     [](const Board &b, size_t i) { return conn_text(b.conns.at(i)); }},
    {"ipv6", Takes::kConn,
     "the IPv6 side of connection N: status, address, delegated\n"
     "prefix, DNS and NTP servers, DS-Lite, 464XLAT",
     [](const Board &b, size_t i) {
       return "connection " + std::to_string(b.conns.at(i).nr) + " IPv6\n" + ipv6_text(b.conns.at(i));
     }},
    {"dhcp", Takes::kConn, "the DHCP and DHCPv6 options of connection N",
     [](const Board &b, size_t i) {
       return "connection " + std::to_string(b.conns.at(i).nr) + "\n" + dhcp_text(b.conns.at(i));
     }},
    {"line", Takes::kLine, "sync group N (0-15): mode, sync, bandwidths, rate histories",
     [](const Board &b, size_t i) { return line_text(b, b.lines.at(i)); }},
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
    out += k == 0 ? "" : k + 1 == n ? " or " : ", ";
    out += kShowViews[k].word;
    if (kShowViews[k].takes != Takes::kNothing) out += " N";
  }
  return out;
}

// The part of the board a view reads: a number reads that connection or
// line alone; a name needs every one's name.
ReadScope show_scope(const ShowView &v, const std::vector<std::string> &args) {
  ReadScope scope;
  scope.conns = scope.lines = scope.tables = false;
  if (v.takes == Takes::kLine) {
    scope.lines = true;
    if (is_number_word(args[1])) scope.line = line_arg(args[1]);
  } else if (v.takes == Takes::kConn) {
    scope.conns = true;
    if (is_number_word(args[1])) scope.conn = connection_arg(args[1]);
  } else {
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

OptionSpec show_spec() {
  OptionSpec l("show", "WHAT", "");
  for (const ShowView &v : kShowViews) {
    std::string word = std::string(v.word) + (v.takes == Takes::kNothing ? "" : " N");
    std::string help = v.help;
    for (size_t p = 0; (p = help.find('\n', p)) != std::string::npos; p += 13) help.replace(p, 1, "\n            ");
    l.more += "  " + word + std::string(word.size() < 10 ? 10 - word.size() : 1, ' ') + help + "\n";
  }
  l.has_words = l.dash_words = true;
  return l;
}

int cmd_show(const Region &opt, const std::vector<std::string> &argv) {
  std::vector<std::string> args;
  if (!parse_options(show_spec(), argv, &args)) return kOk;
  if (args.empty()) usage_error("show needs what to show: " + show_words());
  const std::string &what = args[0];
  const ShowView *view = nullptr;
  for (const ShowView &v : kShowViews)
    if (what == v.word) view = &v;
  if (!view) usage_error("cannot show '" + printable(what) + "': give " + show_words());
  if (view->takes != Takes::kNothing && args.size() != 2)
    usage_error("show " + what + " needs one " +
                (view->takes == Takes::kLine ? "line: a number 0-15" : "connection: a number 0-8") + " or a name");
  if (view->takes == Takes::kNothing && args.size() != 1) usage_error("show " + what + " takes no further arguments");
  const ReadScope scope = show_scope(*view, args);
  const Board b = read_attached(opt, scope);
  size_t i = 0;  // the one connection or line read, or the one named
  if (view->takes == Takes::kLine && scope.line < 0) i = static_cast<size_t>(line_or_usage_error(b, args[1]));
  else if (view->takes == Takes::kConn && scope.conn < 0) i = static_cast<size_t>(conn_or_usage_error(b, args[1]));
  std::cout << lead_line(b, now_seconds()) << "\n" << view->print(b, i);
  return kOk;
}

}  // namespace commands
}  // namespace cli
