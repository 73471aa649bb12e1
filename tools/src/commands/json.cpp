// wanboard json: the board, or one connection or line, as JSON.
#include <iostream>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/format.h"
#include "base/options.h"
#include "board/read_attached.h"
#include "board/select.h"
#include "commands/commands.h"
#include "render/json.h"

namespace cli {
inline namespace commands {

namespace {

OptionSpec json_table(bool &pretty) {
  OptionSpec l("json", "[conn N|NAME | line N|NAME]",
               "The whole board as one JSON document (compact; --pretty indents it);\n"
               "with conn or line, that connection's or line's object alone, the same\n"
               "object as in the document. N is a number, NAME a connection's or line's name.\n"
               "Addresses are strings in their usual notation, times are seconds since\n"
               "1970 (null: never) next to their UTC text, lifetimes are seconds with\n"
               "4294967295 meaning infinite; the rates of the histories and the\n"
               "maxima are bytes per second, current_bandwidth is bits per second.\n");
  l.takes = "only --pretty and conn N|NAME or line N|NAME";
  // Lets bare words through to the vector given to parse_options; cmd_json checks their meaning
  // itself.
  l.has_words = true;
  l.options = {flag_option("--pretty", pretty, "indent the document by two spaces")};
  return l;
}

}  // namespace

OptionSpec json_spec() { return table_texts(json_table); }

int cmd_json(const Region &opt, const std::vector<std::string> &args) {
  bool pretty = false;
  std::vector<std::string> words;
  if (!parse_options(json_table(pretty), args, &words)) return kOk;
  // -1 asks for the compact form, 2 is the number of spaces per level.
  const int indent = pretty ? 2 : -1;
  std::string part, which;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &a = words[i];
    if ((a == "conn" || a == "line") && part.empty()) {
      part = a;
      if (i + 1 >= words.size())
        usage_error(a + " needs " +
                    (a == "conn" ? "a connection: a number 0-8 or a name" : "a line: a number 0-15 or a name"));
      // Taking the next word here keeps it from being read as a keyword, so "line conn" selects
      // the line named conn.
      which = words[++i];
    } else {
      usage_error("json takes only --pretty and conn N|NAME or line N|NAME, got '" + printable(a) + "'");
    }
  }
  if (part.empty()) {
    Region r;
    // The default scope serves the whole document, and r receives the region that board_json needs
    // beside the board.
    const Board b = read_attached(opt, ReadScope(), &r);
    std::cout << board_json(b, r, indent) << "\n";
    return kOk;
  }
  // Only the check matters, the result is dropped: a number out of range, such as conn 9, is a
  // usage error before any region is read. A name can be looked up only once the board is there.
  if (is_number_word(which)) (part == "conn" ? connection_arg : line_arg)(which);
  ReadScope scope;
  // Exactly one of conns and lines is true here, as part is either conn or line; the rest of the
  // board is left out of the read.
  scope.conns = part == "conn";
  scope.lines = part == "line";
  scope.tables = scope.globals = false;
  const Board b = read_attached(opt, scope);
  if (part == "conn")
    std::cout << conn_json_text(b.conns.at(static_cast<size_t>(conn_or_usage_error(b, which))), indent) << "\n";
  else std::cout << line_json_text(b.lines.at(static_cast<size_t>(line_or_usage_error(b, which))), indent) << "\n";
  return kOk;
}

}  // namespace commands
}  // namespace cli
