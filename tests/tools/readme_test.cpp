// The examples of the README and of the pages under docs/ run: each block
// marked with a comment that says
// which board it is shown on
//
//     <!-- example: simulate -->            a simulation that keeps running
//     <!-- example: play FILE -->           FILE (of the source tree) played, ended
//
// is a fenced block of commands ("$ wanboard ...") each followed by the
// output it shows.  The commands run on a board of the test's own (the
// block's /tmp/board is the test's region directory; a command ending in
// " &" runs in the background until the block ends), and what they print
// must be what the README shows, but for what changes from run to run
// (steady() below).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_cli.h"

namespace {

using namespace run_cli;

struct Command {
  std::vector<std::string> words;  // after "wanboard"
  bool background = false;
  std::string shown;  // the output the README shows
};

struct Block {
  int line = 0;       // of the marker in the README
  std::string board;  // "simulate" or "play FILE"
  std::vector<Command> commands;
};

std::vector<std::string> split(const std::string &s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::vector<Block> examples(const std::string &readme) {
  std::vector<Block> out;
  std::istringstream in(readme);
  const std::regex marker(R"(^<!-- example: (.*) -->$)");
  int n = 0;
  Block *open = nullptr;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    ++n;
    std::smatch m;
    if (!open && std::regex_match(line, m, marker)) {
      out.push_back({n, m[1].str(), {}});
      open = &out.back();
    } else if (open && !inside && line.compare(0, 3, "```") == 0) {
      inside = true;
    } else if (open && inside && line.compare(0, 3, "```") == 0) {
      inside = false;
      open = nullptr;
    } else if (open && inside && line.compare(0, 2, "$ ") == 0) {
      Command c;
      c.words = split(line.substr(2));
      if (!c.words.empty() && c.words.back() == "&") c.background = true, c.words.pop_back();
      open->commands.push_back(c);
    } else if (open && inside && !open->commands.empty()) {
      open->commands.back().shown += line + "\n";
    }
  }
  return out;
}

// What changes from run to run becomes one placeholder each: times of day
// and the seconds since 1970 beside them, process ids, durations, and the
// remaining lifetimes, which count down with this machine's uptime; on a
// simulation that keeps running (running), the rates too, which its
// traffic moves.  Every other digit is compared: addresses, counts,
// states, a played board's rates.  Runs of spaces become one space (columns
// move with the width of a masked value).
std::string steady(std::string text, bool running) {
  const auto mask = [&text](const char *re, const char *with) {
    text = std::regex_replace(text, std::regex(re), with);
  };
  mask(R"(\b\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z\b)", "<time>");
  mask(R"("seconds":\d+(\.\d+)?)", R"("seconds":<seconds>)");
  mask(R"(\bpid \d+\b)", "pid <pid>");
  mask(R"re("(lifetime1|lifetime2|valid|preferred|lifetime)":\d+)re", R"re("$1":<lifetime>)re");
  mask(R"(\b(\d+d )?(\d+h )?(\d+m )?\d+s\b)", "<duration>");
  if (running) mask(R"(\b\d+(\.\d+)? [kMG]?bit/s)", "<rate>");
  mask(" +", " ");
  mask(" \n", "\n");
  return text;
}

// The README and the pages under docs/.
std::vector<std::string> pages() {
  std::vector<std::string> out = {WANBOARD_README};
  for (const auto &e : fs::directory_iterator(WANBOARD_SOURCE_DIR "/docs"))
    if (e.path().extension() == ".md") out.push_back(e.path().string());
  std::sort(out.begin() + 1, out.end());
  return out;
}

TEST(Readme, ExamplesShowWhatTheCommandsPrint) {
  std::vector<std::pair<std::string, Block>> blocks;
  for (const std::string &page : pages()) {
    const std::string text = read_file(page);
    ASSERT_FALSE(text.empty()) << page;
    for (const Block &b : examples(text)) blocks.emplace_back(fs::path(page).filename().string(), b);
  }
  ASSERT_FALSE(blocks.empty()) << "no example blocks in the README";
  for (const auto &pb : blocks) {
    const Block &b = pb.second;
    SCOPED_TRACE(pb.first + ":" + std::to_string(b.line) + " (" + b.board + ")");
    TempDir d;
    std::vector<Child> background;
    const std::vector<std::string> board = split(b.board);
    ASSERT_FALSE(board.empty());
    const bool running = board[0] == "simulate";
    if (board[0] == "play") {
      ASSERT_EQ(board.size(), 2u);
      const Result p = run({"--region", d.path, "play", "--speed", "1000", WANBOARD_SOURCE_DIR "/" + board[1]});
      ASSERT_EQ(p.status, 0) << p.err;
    } else {
      ASSERT_EQ(board[0], "simulate") << "an example is shown on a simulation or a played file";
    }
    for (const Command &c : b.commands) {
      ASSERT_FALSE(c.words.empty());
      ASSERT_EQ(c.words[0], "wanboard") << "an example runs the program";
      std::vector<std::string> args(c.words.begin() + 1, c.words.end());
      for (std::string &a : args)
        if (a == "/tmp/board") a = d.path;
      if (std::find(args.begin(), args.end(), "--region") == args.end())
        args.insert(args.begin(), {"--region", d.path});
      std::string what;
      for (const std::string &w : c.words) what += w + " ";
      if (c.background) {
        background.push_back(start(args, scratch()));
        continue;
      }
      const Result r = run(args);
      EXPECT_EQ(r.status, 0) << what << r.err;
      EXPECT_EQ(steady(r.out, running), steady(c.shown, running)) << what << "\nprints:\n" << r.out;
    }
    for (Child &c : background) {
      kill(c.pid, SIGTERM);
      EXPECT_EQ(finish(c).status, 0);
    }
  }
}

}  // namespace
