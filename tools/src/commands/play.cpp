// wanboard play: plays a scenario file as the line daemon (the player in
// scenario/player.cpp); the whole file is read and checked first.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/failure.h"
#include "base/format.h"
#include "base/options.h"
#include "commands/commands.h"
#include "scenario/scenario.h"

namespace cli {
inline namespace commands {

namespace {

OptionSpec play_table(PlayOptions &o) {
  OptionSpec l("play", "FILE",
               "Plays the scenario FILE (JSON, see docs/scenario.md) as the line daemon:\n"
               "stamps its process id and applies each step's actions at its time\n"
               "through the library's setters, feeding traffic counters at the given\n"
               "intervals. The whole file is checked first; a bad value is named with its\n"
               "step and JSON path (exit 2) and nothing is written. It refuses a board\n"
               "another running line daemon writes.\n");
  l.takes = "--speed X, --loop and a file";
  l.has_words = true;
  const auto speed = [&o](const std::string &v) {
    char *end = nullptr;
    const double x = strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || !(x >= 0.01 && x <= 10000))
      usage_error("bad --speed '" + printable(v) + "': give a number from 0.01 to 10000");
    o.speed = x;
  };
  l.options = {
      custom_option("--speed", "X", "a number", speed, "run the scenario's clock X times as fast (0.01 to 10000)"),
      flag_option("--loop", o.loop, "start over at the end, until interrupted"),
  };
  l.more = "The format, action by action: " WANBOARD_DOC_DIR
           "/scenario.md; example\n"
           "scenarios in " WANBOARD_DOC_DIR "/examples/scenarios.\n";
  return l;
}

}  // namespace

OptionSpec play_spec() { return table_texts(play_table); }

namespace {

// The whole scenario text of file ("-": standard input), in one string with
// no second copy of a large file.
std::string read_scenario(const std::string &file) {
  std::string text;
  const auto read_all = [&](std::istream &in) {
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) text.append(buf, static_cast<size_t>(in.gcount()));
  };
  if (file == "-") {
    read_all(std::cin);
    return text;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) failure("cannot read scenario " + printable(file) + ": " + strerror(errno));
  errno = 0;
  read_all(in);
  if (in.bad() || errno == EISDIR)
    failure("cannot read scenario " + printable(file) + ": " + strerror(errno ? errno : EIO));
  return text;
}

}  // namespace

int cmd_play(const Region &opt, const std::vector<std::string> &args) {
  PlayOptions o;
  std::vector<std::string> files;
  if (!parse_options(play_table(o), args, &files)) return kOk;
  if (files.size() > 1) usage_error("play takes one scenario file, got '" + printable(files[1]) + "' too");
  const std::string file = files.empty() ? std::string() : files[0];
  if (file.empty()) usage_error("play needs a scenario file: wanboard play FILE");
  const std::string text = read_scenario(file);
  std::vector<std::string> warnings;
  const Plan plan = parse_scenario(text, printable(file), warnings);
  for (const std::string &w : warnings) warn("warning: " + w);
  if (o.loop && plan.end_ms <= 0)
    usage_error("--loop needs a scenario that lasts: give it a duration or steps after 0 s");
  return play_plan(opt, plan, o, "");
}

}  // namespace commands
}  // namespace cli
