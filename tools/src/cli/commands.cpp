// The reading commands: status, show and json.  Each checks its arguments,
// reads one snapshot of the part of the board it shows, lets go of the
// region, and prints a view of the snapshot.
#include <locale.h>

#include <iostream>

#include "cli/cli.h"
#include "cli/options.h"
#include "render/format.h"
#include "board/select.h"

namespace cli {

namespace {

Board read_attached(const Region &opt, const ReadScope &scope, Region *out = nullptr) {
  const Region r = locate_region(opt.dir);
  attach_reader(r);
  Board b = read_board(scope);
  wanboard_exit();
  if (out) *out = r;
  return b;
}

}  // namespace

CommandLine status_line() {
  CommandLine l("status", "",
                "One screen: whether the line daemon runs, whether the internet is usable,\n"
                "one line per connection in use and one per sync group (line) in use.\n");
  l.takes = "no arguments";
  return l;
}

int cmd_status(const Region &opt, const std::vector<std::string> &args) {
  if (!parse_command_line(status_line(), args)) return kOk;
  ReadScope scope;
  scope.tables = false;
  // Columns are aligned by display width, which the locale knows.
  setlocale(LC_CTYPE, "");
  std::cout << status_text(read_attached(opt, scope));
  return kOk;
}

CommandLine show_line() {
  CommandLine l("show", "WHAT", "");
  l.more =
      "  conn N    connection N (0-8): identity, roles, IPv4 status, addresses,\n"
      "            servers, link values, errors, and its IPv6 side\n"
      "  ipv6 N    the IPv6 side of connection N: status, address, delegated\n"
      "            prefix, DNS and NTP servers, DS-Lite, 464XLAT\n"
      "  dhcp N    the DHCP and DHCPv6 options of connection N\n"
      "  line N    sync group N (0-15): mode, sync, bandwidths, rate histories\n"
      "  routes    the route table\n"
      "  mcast     multicast memberships from and to the WAN, IPTV selection\n"
      "  log       the multicast log\n"
      "  nqos      the NQoS bridges\n";
  l.has_words = l.dash_words = true;
  return l;
}

int cmd_show(const Region &opt, const std::vector<std::string> &argv) {
  std::vector<std::string> args;
  if (!parse_command_line(show_line(), argv, &args)) return kOk;
  if (args.empty()) usage_error("show needs what to show: conn N, ipv6 N, dhcp N, line N, routes, mcast, log or nqos");
  const std::string &what = args[0];
  const bool numbered = what == "conn" || what == "ipv6" || what == "dhcp" || what == "line";
  const bool table_view = what == "routes" || what == "mcast" || what == "log" || what == "nqos";
  if (!numbered && !table_view)
    usage_error("cannot show '" + printable(what) + "': give conn N, ipv6 N, dhcp N, line N, routes, mcast, log or nqos");
  if (numbered && args.size() != 2)
    usage_error("show " + what + " needs one " + (what == "line" ? "line: a number 0-15" : "connection: a number 0-8") +
                " or a name");
  if (table_view && args.size() != 1) usage_error("show " + what + " takes no further arguments");
  ReadScope scope;
  scope.conns = scope.sgs = scope.tables = false;
  if (what == "line") {
    scope.sgs = true;
    // A number reads that line alone; a name needs every line's name.
    if (is_number_word(args[1])) scope.sg = syncgroup_arg(args[1]);
  } else if (numbered) {
    scope.conns = true;
    if (is_number_word(args[1])) scope.conn = connection_arg(args[1]);
  } else {
    scope.tables = true;
  }
  const Board b = read_attached(opt, scope);
  size_t i = 0;  // the one connection or line read, or the one named
  if (what == "line" && scope.sg < 0) i = static_cast<size_t>(select_line(b, args[1]));
  else if (numbered && what != "line" && scope.conn < 0) i = static_cast<size_t>(select_conn(b, args[1]));
  if (what == "conn") std::cout << conn_text(b.conns.at(i));
  else if (what == "ipv6") std::cout << "connection " << b.conns.at(i).nr << " IPv6\n" << ipv6_text(b.conns.at(i));
  else if (what == "dhcp") std::cout << "connection " << b.conns.at(i).nr << "\n" << dhcp_text(b.conns.at(i));
  else if (what == "line") std::cout << line_text(b, b.sgs.at(i));
  else if (what == "routes") std::cout << routes_text(b);
  else if (what == "mcast") std::cout << mcast_text(b);
  else if (what == "log") std::cout << log_text(b);
  else std::cout << nqos_text(b);
  return kOk;
}

namespace {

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

CommandLine json_line() { return table_texts(json_table); }

int cmd_json(const Region &opt, const std::vector<std::string> &args) {
  bool pretty = false;
  std::vector<std::string> words;
  if (!parse_command_line(json_table(pretty), args, &words)) return kOk;
  const int indent = pretty ? 2 : -1;
  std::string part, which;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &a = words[i];
    if ((a == "conn" || a == "line") && part.empty()) {
      part = a;
      if (i + 1 >= words.size()) usage_error(a + " needs " + (a == "conn" ? "a connection: a number 0-8 or a name" : "a line: a number 0-15 or a name"));
      which = words[++i];
    } else {
      usage_error("json takes only --pretty and conn N|NAME or line N|NAME, got '" + printable(a) + "'");
    }
  }
  if (part.empty()) {
    Region r;
    const Board b = read_attached(opt, ReadScope(), &r);
    std::cout << board_json(b, r, indent) << "\n";
    return kOk;
  }
  if (is_number_word(which)) (part == "conn" ? connection_arg : syncgroup_arg)(which);
  ReadScope scope;
  scope.conns = part == "conn";
  scope.sgs = part == "line";
  scope.tables = scope.globals = false;
  const Board b = read_attached(opt, scope);
  if (part == "conn") std::cout << conn_json_text(b.conns.at(static_cast<size_t>(select_conn(b, which))), indent) << "\n";
  else std::cout << line_json_text(b.sgs.at(static_cast<size_t>(select_line(b, which))), indent) << "\n";
  return kOk;
}

}  // namespace cli
