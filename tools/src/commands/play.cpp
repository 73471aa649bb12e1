// wanboard play: plays a scenario file as the line daemon (the player in
// scenario/player.cpp); the whole file is read and checked first.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "base/failure.h"
#include "base/format.h"
#include "base/install.h"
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
  l.more =
      "The format, action by action: " + doc_dir() + "/scenario.md;\nexample scenarios in " + examples_dir() + ".\n";
  return l;
}

}  // namespace

OptionSpec play_spec() { return table_texts(play_table); }

namespace {

// The whole scenario text of file ("-": standard input), in one string with
// no second copy of a large file.  A file larger than kMaxScenarioBytes is
// refused before any of it is parsed: a regular file by its size, before
// it is read; a pipe as soon as it has given more.
std::string read_scenario(const std::string &file) {
  const bool stdin_file = file == "-";
  const int fd = stdin_file ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) failure("cannot read scenario " + printable(file) + ": " + strerror(errno));
  const auto too_large = [&](const std::string &size) {
    if (!stdin_file) close(fd);
    usage_error(printable(file) + ": " + size + "more than a scenario may have (" + std::to_string(kMaxScenarioBytes) +
                " bytes, " + std::to_string(kMaxScenarioBytes >> 20) + " MiB): play a shorter story");
  };
  std::string text;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_size > static_cast<off_t>(kMaxScenarioBytes)) too_large(std::to_string(st.st_size) + " bytes, ");
    text.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      if (!stdin_file) close(fd);
      failure("cannot read scenario " + printable(file) + ": " + strerror(saved));
    }
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > kMaxScenarioBytes) too_large("");
    text.append(buf, static_cast<size_t>(n));
  }
  if (!stdin_file) close(fd);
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
  std::string text = read_scenario(file);
  std::vector<std::string> warnings;
  const Plan plan = parse_scenario(std::move(text), printable(file), warnings);
  for (const std::string &w : warnings) warn("warning: " + w);
  if (o.loop && plan.end_ms <= 0)
    usage_error("--loop needs a scenario that lasts: give it a duration or steps after 0 s");
  return play_plan(opt, plan, o, "");
}

}  // namespace commands
}  // namespace cli
