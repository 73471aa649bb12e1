// The option tables of the subcommands: parsing by the table, the usage
// errors it gives, and the help text it makes.
#include "base/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "base/failure.h"
#include "main/program.h"

namespace {

// Feeds small option tables and argument lists to the parser, then compares where the values land,
// the exact text of each refusal and the help output. table() binds its options to the fields of a
// Parsed, so parsing writes into that object, which must outlive the table. error_of() parses into
// a fresh Parsed on each call and turns a thrown cli::Failure into its message. The last two tests
// leave the sample table and check the layout of the program's real commands.
struct Parsed {
  bool json = false;
  // The -1 lies outside the 1 to 100 that --count accepts, so it cannot pass for a parsed value.
  long long count = -1, interval_ms = 1000;
  std::string dir;
  std::vector<std::string> words;
};

cli::OptionSpec table(Parsed &p, bool words) {
  cli::OptionSpec l;
  l.name = "demo";
  l.words = words ? "THING" : "";
  l.has_words = words;
  // The help test expects the usage line in this order. The limits of --interval are in
  // milliseconds though its value is typed in seconds: 10 to 60000 is the "0.01 to 60" of its
  // refusal.
  l.options = {
      cli::flag_option("--json", p.json, "as JSON").shortcut('j'),
      cli::whole_option("--count", "N", p.count, 1, 100, "stop after N").alias("--max"),
      cli::seconds_option("--interval", p.interval_ms, 10, 60000, "every S seconds")
          .in_millis_as("--interval-ms")
          .in_millis_as("--poll-ms"),
      cli::text_option("--dir", "DIR", p.dir, "a directory", "into DIR"),
  };
  return l;
}

// The message of the usage error that parsing args throws; "" when none.
std::string error_of(const std::vector<std::string> &args, bool words = false) {
  Parsed p;
  try {
    cli::parse_options(table(p, words), args, words ? &p.words : nullptr);
  } catch (const cli::Failure &f) {
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function returning a string.
    EXPECT_EQ(f.status, cli::kUsage) << f.what();
    return f.what();
  }
  return "";
}

TEST(Options, SecondsAreFractionalToTheMillisecondWithinTheirRange) {
  // The refusals sit just past each limit: 0.009 is 9 ms, under 10, and 60.001 is 60001 ms, over
  // 60000. 1.2345 is within the range but finer than a millisecond.
  const struct {
    const char *text;
    long long ms;  // -1: refused
  } cases[] = {{"1", 1000},   {"0.5", 500},   {".25", 250},   {"2.125", 2125}, {"60", 60000}, {"0.01", 10},
               {"0.009", -1}, {"60.001", -1}, {"1.2345", -1}, {"1s", -1},      {"-1", -1},    {"", -1},
               {".", -1},     {"1.", -1},     {"1.-5", -1},   {"0x10", -1}};
  for (const auto &c : cases) {
    Parsed p;
    const std::vector<std::string> args = {"--interval", c.text};
    if (c.ms < 0) {
      // An empty value counts as a bad number here, quoted as '', while an empty --dir is reported
      // as missing.
      EXPECT_EQ(error_of(args), std::string("bad --interval '") + c.text + "': give seconds from 0.01 to 60") << c.text;
      continue;
    }
    ASSERT_TRUE(cli::parse_options(table(p, false), args)) << c.text;
    EXPECT_EQ(p.interval_ms, c.ms) << c.text;
  }
}

TEST(Options, ValuesGoWhereTheTableSaysUnderEveryName) {
  Parsed p;
  // Covers a short name, an alias with its value after "=", and words standing between options. A
  // lone "-" is a word, not an option.
  ASSERT_TRUE(
      cli::parse_options(table(p, true), {"-j", "--max=7", "a", "--dir", "d", "-", "--poll-ms", "250"}, &p.words));
  EXPECT_TRUE(p.json);
  EXPECT_EQ(p.count, 7);
  EXPECT_EQ(p.dir, "d");
  EXPECT_EQ(p.interval_ms, 250);  // the old spelling in milliseconds
  EXPECT_EQ(p.words, (std::vector<std::string>{"a", "-"}));
  Parsed q;
  // Both names write the same field, so 40 is stored first and then replaced by 500.
  ASSERT_TRUE(cli::parse_options(table(q, false), {"--interval-ms", "40", "--interval", "0.5"}));
  EXPECT_EQ(q.interval_ms, 500);  // the last one given
}

TEST(Options, AWordMayStartWithADashWhereTheCommandSaysSo) {
  Parsed p;
  cli::OptionSpec l = table(p, true);
  // error_of() builds its own table, in which dash_words is not set, so "-1" is refused even
  // though words are taken.
  EXPECT_EQ(error_of({"-1"}, true), "demo does not take '-1': see wanboard demo --help");
  l.dash_words = true;  // "show conn -1": a bad number, said by the command
  // Known options are still recognised among the words: --json sets its flag, while the unknown
  // --frob is kept as a word.
  ASSERT_TRUE(cli::parse_options(l, {"conn", "-1", "--json", "--frob"}, &p.words));
  EXPECT_EQ(p.words, (std::vector<std::string>{"conn", "-1", "--frob"}));
  EXPECT_TRUE(p.json);
}

TEST(Options, UsageErrorsNameTheOptionAndWhatItNeeds) {
  // Messages name the option as it was typed: -j after --json is reported as "-j", and a bad
  // --poll-ms gives its range in milliseconds, not seconds.
  const struct {
    std::vector<std::string> args;
    bool words;
    const char *message;
  } cases[] = {
      {{"--count"}, false, "--count needs a number"},
      {{"--count", "0"}, false, "bad --count '0': give a whole number from 1 to 100"},
      {{"--count=x"}, false, "bad --count 'x': give a whole number from 1 to 100"},
      {{"--interval"}, false, "--interval needs a number of seconds"},
      {{"--poll-ms", "9"}, false, "bad --poll-ms '9': give a whole number from 10 to 60000"},
      {{"--interval-ms", "0.5"}, false, "bad --interval-ms '0.5': give a whole number from 10 to 60000"},
      {{"--interval-ms"}, false, "--interval-ms needs a number"},
      {{"--dir", ""}, false, "--dir needs a directory"},
      {{"--json=yes"}, false, "unknown option '--json=yes': see wanboard demo --help"},
      // A flag given again, under the same name or another of its names.
      {{"--json", "--count", "3", "--json"}, false, "--json given twice: give it once"},
      {{"--json", "-j"}, false, "-j given twice: give it once"},
      {{"--frob"}, true, "unknown option '--frob': see wanboard demo --help"},
      {{"--jsno"}, true, "unknown option '--jsno' (did you mean --json?): see wanboard demo --help"},
      {{"thing"}, false, "demo does not take 'thing': see wanboard demo --help"},
  };
  for (const auto &c : cases) EXPECT_EQ(error_of(c.args, c.words), c.message) << c.args[0];
}

TEST(Options, FewOptionsAreListedInTheRefusal) {
  bool a = false;
  long long n = 0;
  cli::OptionSpec l;
  l.name = "small";
  l.options = {cli::flag_option("--ascii", a, "ASCII"), cli::whole_option("--seconds", "N", n, 0, 9, "for N s")};
  try {
    cli::parse_options(l, {"now"});
    // Reached only when nothing was thrown; without it, an accepted word would let the test pass.
    ADD_FAILURE() << "a word was taken";
  } catch (const cli::Failure &f) {
    EXPECT_STREQ(f.what(), "small takes only --ascii and --seconds N, got 'now'");
  }
}

TEST(Options, HelpIsMadeFromTheTableAndWinsOverErrors) {
  Parsed p;
  std::ostringstream out;
  std::streambuf *old = std::cout.rdbuf(out.rdbuf());
  // The 0 would be refused by itself, yet the later -h wins; false tells the caller not to go on.
  const bool go_on = cli::parse_options(table(p, true), {"--count", "0", "-h"}, &p.words);
  // Put back before out is destroyed, or std::cout would keep pointing at a dead buffer.
  std::cout.rdbuf(old);
  EXPECT_FALSE(go_on);
  const std::string help = out.str();
  // The usage line is wrapped at 80 columns; only the old spellings are left out.
  EXPECT_EQ(help.rfind("usage: wanboard [--region DIR] demo [--json] [--count N] [--interval S]\n"
                       "                [--dir DIR] THING\n",
                       0),
            0u)
      << help;
  for (const char *line : {"  -j, --json        as JSON\n", "  --max N           the same as --count\n",
                           "  --interval-ms MS  --interval in milliseconds, 10 to 60000 (the old form)\n",
                           "  --poll-ms MS      --interval in milliseconds, 10 to 60000 (the old form)\n"})
    EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
}

// Every command's usage and options, as the table lays them out, fit a
// terminal of 80 columns.
TEST(Options, EveryCommandsUsageAndOptionsFitEightyColumns) {
  for (const std::string &name : cli::command_names()) {
    cli::OptionSpec line = cli::command_spec(name);
    line.more.clear();  // text of its own, not laid out by the table
    std::istringstream in(cli::help_text(line));
    // getline drops the newline, so 80 is the text alone, counted in bytes.
    for (std::string line; std::getline(in, line);) EXPECT_LE(line.size(), 80u) << name << ": " << line;
  }
}

}  // namespace

// The program's usage lists every command of the table by its forms, each
// form starting with the command's name, and its lines fit 80 columns.
TEST(Options, TheProgramsUsageListsEveryCommandOfTheTable) {
  const std::string usage = cli::program_usage();
  const size_t from = usage.find("\ncommands:\n"), to = usage.find("\noptions:\n");
  ASSERT_NE(from, std::string::npos) << usage;
  ASSERT_NE(to, std::string::npos) << usage;
  // 11 is the length of "\ncommands:\n", so the piece holds just the lines between the two
  // headings.
  std::istringstream in(usage.substr(from + 11, to - from - 11));
  std::vector<std::string> listed;
  for (std::string line; std::getline(in, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    // A form is indented by exactly two spaces; deeper lines continue the one above. In "  demo
    // [--json]" the next space is at 6, so 6 - 2 = 4 characters give "demo".
    if (line.size() > 2 && line[2] != ' ') listed.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  std::vector<std::string> names = cli::command_names();
  // Only neighbouring repeats are merged, so a command's forms must stand together, and the
  // comparison below also checks the order.
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  EXPECT_EQ(listed, names) << usage;
}
