// What users of router tools expect of the command: quiet closed pipes,
// wait with a timeout, versions, the manual page and the shell completion.
#include <fcntl.h>
#include <locale.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_cli.h"
#include "wanboard.h"

namespace {

using namespace run_cli;
using nlohmann::json;

// A simulated board, stopped; shared by the tests that only read it.
class Conventions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const Result sim = run({"--region", dir_->path, "simulate", "--seconds", "2", "--interval-ms", "100"});
    ASSERT_EQ(sim.status, 0) << sim.err;
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::vector<std::string> on_board(std::vector<std::string> args) {
    args.insert(args.begin(), {"--region", dir_->path});
    return args;
  }
  static TempDir *dir_;
};
TempDir *Conventions::dir_ = nullptr;

// The program with its standard output a pipe.  With lines < 0 the reading
// end is closed before the program starts; else that many lines are read
// and then it is closed, as head -N does.  The exit status (-1: killed by a
// signal or still running after 20 s) and standard error.
Result with_reader_gone(const std::vector<std::string> &args, int lines) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return {};
  if (lines < 0) close(p[0]);
  const std::string err = scratch() + "/pipe.err." + std::to_string(getpid());
  const std::vector<std::string> words = command_line(args);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    std::vector<char *> argv;
    for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(p[1]);
  if (lines >= 0) {
    char c;
    for (int seen = 0; seen < lines && read(p[0], &c, 1) == 1;) seen += c == '\n';
    close(p[0]);
  }
  Result r;
  const int st = reap_within(pid, 20000);
  r.status = st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (st >= 0 && WIFSIGNALED(st)) r.out = "killed by signal " + std::to_string(WTERMSIG(st));
  r.err = read_file(err);
  unlink(err.c_str());
  return r;
}

// A simulation that runs until the test ends, once its internet is online.
struct LiveBoard {
  TempDir dir;
  Child sim = start({"--region", dir.path, "simulate", "--interval", "0.1"}, scratch());
  bool online = run({"--region", dir.path, "wait", "--timeout", "20", "conn", "1", "ipv4"}).status == 0;
  ~LiveBoard() {
    kill(sim.pid, SIGTERM);
    finish(sim);
  }
};

TEST_F(Conventions, EveryCommandEndsQuietlyWhenItsReaderIsGone) {
  TempDir fresh, play_dir, sim_dir;
  const LiveBoard live;
  ASSERT_TRUE(live.online);
  const std::string scenario = std::string(WANBOARD_EXAMPLES) + "/connection-flap.json";
  const std::vector<std::vector<std::string>> commands = {
      on_board({"status"}),
      on_board({"show", "conn", "0"}),
      on_board({"show", "line", "0"}),
      on_board({"show", "ipv6", "0"}),
      on_board({"show", "dhcp", "0"}),
      on_board({"show", "routes"}),
      on_board({"show", "mcast"}),
      on_board({"show", "log"}),
      on_board({"show", "nqos"}),
      on_board({"json"}),
      on_board({"json", "--pretty"}),
      on_board({"metrics"}),
      // watch without --count: the closed pipe ends it.
      on_board({"watch", "--initial"}),
      on_board({"watch", "--initial", "--json"}),
      on_board({"record", "--seconds", "1", "--interval", "0.1"}),
      {"--region", live.dir.path, "wait", "--timeout", "0", "internet"},
      {"--region", play_dir.path, "play", "--speed", "100", scenario},
      {"--region", sim_dir.path, "simulate", "--seconds", "1", "--interval-ms", "100"},
      {"--region", fresh.path, "metrics"},
      {"help"},
      {"help", "watch"},
      {"watch", "--help"},
      {"--help"},
      {"--version"},
      {"--manpage"},
      on_board({"--complete", "conn"})};
  for (const auto &args : commands) {
    std::string what;
    for (const std::string &a : args) what += a + " ";
    for (int lines : {-1, 1}) {
      const Result r = with_reader_gone(args, lines);
      EXPECT_EQ(r.status, 0) << what << "(lines " << lines << ") " << r.out << "\n" << r.err;
      EXPECT_EQ(without_emulator_notes(r.err), "") << what << "(lines " << lines << ")";
    }
  }
  // A failure is still one, reader or not; output that cannot be written for
  // another reason too.
  const Result missing = with_reader_gone({"--region", fresh.path, "status"}, -1);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no region"), std::string::npos) << missing.err;
  const Result full = run_with_stdout(on_board({"json", "--pretty"}), "/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "wanboard: cannot write the output: No space left on device\n");
}

TEST_F(Conventions, VersionsOfTheCommandAndTheLibrary) {
  const std::string want = std::string("wanboard 1.0.0\nlibwanboard ") + wanboard_version() + "\n";
  EXPECT_EQ(std::string(wanboard_version()), "1.0.0");
  for (const char *flag : {"--version", "-V"}) {
    const Result r = run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want);
  }
  const Result j = run(on_board({"json"}));
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(json::parse(j.out)["region"]["library_version"], wanboard_version());
  // help help is the program's help, as help alone.
  const Result help = run({"help", "help"}), plain = run({"--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out, plain.out);
  EXPECT_NE(plain.out.find("--version"), std::string::npos);
}

// wait: each condition once it holds (exit 0), on its timeout (1) with what
// was missing, at once (1) while no line daemon runs, and its usage errors
// (2).
TEST_F(Conventions, WaitForEachConditionOrItsTimeout) {
  const LiveBoard live;
  ASSERT_TRUE(live.online);
  const bool kLive = true, kStopped = false;
  const struct {
    bool live;  // on the running simulation, else on the stopped one
    std::vector<std::string> condition;
    int status;
    std::string err;  // regular expression of the whole of standard error
  } cases[] = {
      {kLive, {"internet"}, 0, ""},
      {kLive, {"internet", "--on-demand"}, 0, ""},
      {kLive, {"daemon"}, 0, ""},
      {kLive, {"conn", "0"}, 0, ""},
      {kLive, {"conn", "internet"}, 0, ""},
      {kLive, {"conn", "0", "ipv6"}, 0, ""},
      {kLive, {"conn", "internet", "both"}, 0, ""},
      {kLive, {"conn", "1", "ipv4"}, 0, ""},
      {kLive, {"line", "0"}, 0, ""},
      {kLive, {"line", "vdsl"}, 0, ""},
      {kLive,
       {"conn", "nosuch"},
       1,
       "wanboard: timed out after 0 s: no connection named 'nosuch' \\(the names are internet, voip\\)\n"},
      // The stopped simulation: nothing will change its board.
      {kStopped, {"daemon"}, 1, "wanboard: timed out after 0 s: the line daemon is not running\n"},
      {kStopped,
       {"internet"},
       1,
       "wanboard: cannot wait: the line daemon is not running \\(none is stamped; last seen .*\\)\n"},
      {kStopped, {"line", "0"}, 1, "wanboard: cannot wait: the line daemon is not running .*\n"},
      // Connection 1 has no IPv6 side.
      {kLive,
       {"conn", "1", "ipv6"},
       1,
       "wanboard: timed out after 0 s: connection 1 is not IPv6 connected \\(IPv4 connected, IPv6 disabled\\)\n"},
      {kLive,
       {"conn", "1", "both"},
       1,
       "wanboard: timed out after 0 s: connection 1 is not IPv4 and IPv6 connected .*\n"},
      {kLive,
       {"conn", "4"},
       1,
       "wanboard: timed out after 0 s: connection 4 is not connected \\(IPv4 disabled, IPv6 disabled\\)\n"},
      {kLive, {"line", "3"}, 1, "wanboard: timed out after 0 s: line 3 is not in sync \\(sync status 0\\)\n"},
      {kLive, {}, 2, "wanboard: wait needs a condition: .*\n"},
      {kLive, {"conn", "9"}, 2, "wanboard: bad connection number '9': give 0 to 8\n"},
      {kLive, {"conn", "0", "ipv5"}, 2, "wanboard: bad family 'ipv5': give ipv4, ipv6 or both\n"},
      {kLive, {"line", "16"}, 2, "wanboard: bad sync group number '16': give 0 to 15\n"},
      {kLive, {"daemon", "now"}, 2, "wanboard: wait daemon takes no further arguments\n"},
      {kLive, {"online"}, 2, "wanboard: unknown condition 'online': .*\n"},
      {kLive, {"conn", "0", "--on-demand"}, 2, "wanboard: --on-demand belongs to wait internet\n"},
      {kLive, {"--timeout", "-1", "daemon"}, 2, "wanboard: bad --timeout '-1': .*\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"--region", c.live ? live.dir.path : dir_->path, "wait", "--timeout", "0"};
    args.insert(args.end(), c.condition.begin(), c.condition.end());
    const Result r = run(args);
    const std::string what =
        c.condition.empty() ? "(none)" : c.condition[0] + (c.condition.size() > 1 ? " " + c.condition[1] : "");
    EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << what << ": " << r.err;
  }
  // The timeout is waited out, not more.
  const auto t0 = std::chrono::steady_clock::now();
  const Result slow = run(on_board({"wait", "--timeout", "1", "--interval", "0.05", "daemon"}));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(slow.status, 1);
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 10);
}

TEST(Wait, WaitsForARegionThatDoesNotExistYetAndForTheChange) {
  TempDir d;
  Child none = start({"--region", d.path, "wait", "--timeout", "0", "daemon"}, scratch());
  const Result gone = finish(none);
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("no region " WANBOARD_REGION_NAME " in " + d.path), std::string::npos) << gone.err;

  // The region's directory, too, is made only later (by the line daemon).
  const std::string dir = d.path + "/board";
  Child w = start({"--region", dir, "wait", "--timeout", "30", "--interval", "0.02", "conn", "2", "ipv6"}, scratch());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_FALSE(ended_within(w, 0)) << "wait ended before the region existed";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(ended_within(w, 0)) << "wait ended before the region existed";
  // A line daemon stamps itself first.
  Writer daemon(dir, {[] {
                        wanboard_set_my_pid();
                        wanboard_set_connstatus(2, WANBOARD_CONNSTATUS_CONNECTED);
                      },
                      [] { wanboard_set_ipv6_connstatus(2, WANBOARD_CONNSTATUS_CONNECTED); }});
  ASSERT_TRUE(daemon.attached());
  ASSERT_TRUE(daemon.play(0));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(ended_within(w, 0)) << "IPv4 alone is not the IPv6 side";
  ASSERT_TRUE(daemon.play(1));
  ASSERT_TRUE(ended_within(w, 10000)) << "wait did not see the IPv6 side come up";
  const Result r = finish(w);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// An installed tree moved to another prefix: play --help names the
// documentation beside the program where it now is.
TEST(Documentation, PlayHelpNamesTheFilesBesideTheProgram) {
  TempDir prefix;  // a directory of the test's own, removed at the end
  const std::string bin = prefix.path + "/bin", docs = bin + "/" + WANBOARD_DOC_REL;
  fs::create_directories(bin);
  fs::create_directories(docs);
  fs::copy_file(WANBOARD_CLI, bin + "/wanboard");
  write_file(docs + "/scenario.md", "# Scenarios\n");
  std::vector<std::string> words = command_line({"play", "--help"});
  words[words.size() - 3] = bin + "/wanboard";  // the moved program in place of the built one
  const std::string out = scratch() + "/doc.out", err = scratch() + "/doc.err";
  const int st = reap_within(spawn(words, nullptr, out, err.c_str()), 20000);
  ASSERT_TRUE(st >= 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0) << read_file(err);
  const std::string help = read_file(out);
  const std::smatch m = [&] {
    std::smatch found;
    std::regex_search(help, found, std::regex("action by action: (\\S+);"));
    return found;
  }();
  ASSERT_EQ(m.size(), 2u) << help;
  EXPECT_TRUE(fs::equivalent(m[1].str(), docs + "/scenario.md")) << help;
}

// The manual page is made at build time from the usage texts and renders
// with man -l without a warning.
TEST(ManualPage, RendersWithManAndNamesEveryCommand) {
  if (std::string(WANBOARD_MANPAGE).empty()) GTEST_SKIP() << "no manual page in this build";
  if (system("command -v man >/dev/null 2>&1") != 0) GTEST_SKIP() << "man (Debian man-db) is not installed";
  const std::string out = scratch() + "/man.out", err = scratch() + "/man.err";
  const std::string cmd =
      std::string("MANWIDTH=100 LC_ALL=C.UTF-8 man --warnings -l '") + WANBOARD_MANPAGE + "' >" + out + " 2>" + err;
  ASSERT_EQ(system(cmd.c_str()), 0) << read_file(err);
  EXPECT_EQ(read_file(err), "");
  const std::string page = read_file(out);
  for (const char *expected :
       {"WANBOARD(1)", "NAME", "wanboard - look at the WAN status board", "SYNOPSIS",
        "wanboard [--region DIR] COMMAND [ARGS]", "COMMANDS", "EXIT STATUS", "FUNDUS_REGION_DIR", "FUNDUS_REGION_GROUP",
        "EXAMPLES", "wanboard wait --timeout 120 internet && start-the-vpn", "--exec-timeout S",
        "wanboard [--region DIR] wait [--on-demand] [--timeout S]", "scenario.md"})
    EXPECT_NE(page.find(expected), std::string::npos) << expected << "\n" << page;
  for (const char *command :
       {"status", "show", "json", "watch", "simulate", "metrics", "top", "play", "record", "wait"})
    EXPECT_TRUE(has_line(page, std::regex(std::string("^   ") + command + "$"))) << command;
}

// The completion, sourced into bash and called as bash calls it.
TEST_F(Conventions, BashCompletesCommandsOptionsAndNames) {
  if (WANBOARD_CROSSCOMPILED) GTEST_SKIP() << "the completion runs the program directly";
  if (system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
  const auto complete = [&](const std::vector<std::string> &words) {
    std::string script = std::string("source '") + WANBOARD_COMPLETION + "'; COMP_WORDS=('" WANBOARD_CLI "'";
    for (const std::string &w : words) script += " '" + w + "'";
    script +=
        "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _wanboard; [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\\n' \"${COMPREPLY[@]}\"";
    const std::string file = scratch() + "/complete.sh";
    write_file(file, script);
    Child c;
    const std::string outfile = scratch() + "/complete.out";
    c.pid = spawn({"bash", "--norc", file}, nullptr, outfile, nullptr);
    finish(c);
    std::string out = read_file(outfile);
    return out;
  };
  const std::string &d = dir_->path;
  EXPECT_EQ(complete({"--region", d, "show", "conn", "in"}), "internet\n");
  EXPECT_EQ(complete({"--region", d, "show", "conn", ""}), "0\n1\ninternet\nvoip\n");
  EXPECT_EQ(complete({"--region", d, "watch", "--line", ""}), "0\nvdsl\n");
  EXPECT_EQ(complete({"--region", d, "wait", "conn", "v"}), "voip\n");
  EXPECT_EQ(complete({"wait", "conn", "0", "ipv"}), "ipv4\nipv6\n");
  EXPECT_EQ(complete({"st"}), "status\n");
  EXPECT_EQ(complete({"watch", "--exec-t"}), "--exec-timeout\n");
  EXPECT_EQ(complete({"watch", "--event", "prefix-c"}), "prefix-changed\nprefix-cleared\n");
  EXPECT_EQ(complete({"metrics", "--"}), "--help\n--interval\n--region\n--textfile\n");
  // An option's value completes to what its table entry takes: a directory.
  EXPECT_EQ(complete({"metrics", "--textfile", d}), d + "\n");
  EXPECT_EQ(complete({"watch", "--count", "1", "--exec-dir", d}), d + "\n");
  // Without a region there are no names, and nothing fails.
  TempDir none;
  EXPECT_EQ(complete({"--region", none.path, "show", "line", ""}), "");
}

// Every word the completion offers goes through the parser: each option of
// each command (with a value of the kind its help names) is taken, each of
// show's views shows, each of wait's conditions and families is a
// condition, and each name of the board names its connection or line.
TEST_F(Conventions, EveryCompletionWordIsTakenByTheParser) {
  const auto words_of = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--region", dir_->path, "--complete"});
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    std::istringstream in(r.out);
    for (std::string w; std::getline(in, w);) out.push_back(w);
    return out;
  };
  const std::string token = scratch() + "/completion.token";
  write_file(token, "0123456789abcdef0123456789abcdef\n");
  // A value for an option, from what its completion offers or the argument
  // its help line names.
  const auto value_for = [&](const std::string &command, const std::string &option, const std::string &arg) {
    const std::vector<std::string> offered = words_of({"value", command, option});
    if (!offered.empty()) {
      const std::string &v = offered[0];
      return v == "@dir" ? dir_->path : v == "@file" ? token : v == "@program" ? std::string("true") : v;
    }
    if (arg == "ADDR:PORT") return std::string("127.0.0.1:9188");
    if (arg == "ORIGIN") return std::string("http://example.test");
    if (arg == "N|NAME") return std::string("0");
    return std::string("1");  // N, S, X
  };
  for (const std::string &command : words_of({"commands"})) {
    if (command == "help") continue;  // a word of its own, tried below with each command
    const Result help = run({"help", command});
    ASSERT_EQ(help.status, 0) << command << ": " << help.err;
    for (const std::string &option : words_of({"options", command})) {
      std::vector<std::string> args = {"--region", dir_->path, command, option};
      if (option == "--region") args.push_back(dir_->path);
      std::smatch m;
      const std::regex line("\n  (?:-\\w, )?" + option + "(?: ([^ ]+))?  ");
      if (option != "--help" && option != "--region") {
        ASSERT_TRUE(std::regex_search(help.out, m, line)) << command << " " << option << ": not in its help";
        if (m[1].matched) args.push_back(value_for(command, option, m[1].str()));
      }
      args.push_back("--help");
      const Result r = run(args);
      EXPECT_EQ(r.status, 0) << command << " " << option << ": " << r.err;
      EXPECT_EQ(r.out, help.out) << command << " " << option;
    }
  }
  for (const std::string &view : words_of({"show"})) {
    std::vector<std::string> args = {"--region", dir_->path, "show", view};
    if (view == "conn" || view == "ipv6" || view == "dhcp" || view == "line") args.push_back("0");
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << view << ": " << r.err;
  }
  // The stopped board: every condition is taken, and fails as no daemon runs.
  const auto waits = [&](std::vector<std::string> condition) {
    std::vector<std::string> args = {"--region", dir_->path, "wait", "--timeout", "0"};
    args.insert(args.end(), condition.begin(), condition.end());
    const Result r = run(args);
    EXPECT_EQ(r.status, 1) << condition[0] << ": " << r.err;
  };
  for (const std::string &condition : words_of({"wait"}))
    waits(condition == "conn" || condition == "line" ? std::vector<std::string>{condition, "0"}
                                                     : std::vector<std::string>{condition});
  for (const std::string &family : words_of({"families"})) waits({"conn", "0", family});
  for (const char *what : {"conn", "line"})
    for (const std::string &name : words_of({what})) {
      waits({what, name});
      const Result r = run({"--region", dir_->path, "show", what, name});
      EXPECT_EQ(r.status, 0) << what << " " << name << ": " << r.err;
    }
}

}  // namespace

namespace {

// Where each of the given words starts in the line, in display columns.
std::vector<size_t> columns_of(const std::string &line, const std::vector<std::string> &words) {
  std::vector<size_t> at;
  for (const std::string &w : words) {
    const size_t byte = line.find(w);
    if (byte == std::string::npos) return {};
    size_t col = 0;
    for (size_t i = 0; i < byte; ++i) col += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
    at.push_back(col);
  }
  return at;
}

TEST(Status, ColumnsAlignByDisplayWidthAfterNonAsciiNames) {
  TempDir d;
  ASSERT_TRUE(write_board(d.path, [] {
    wanboard_set_name(0, "Glasfaser-\xc3\xbc\xc3\xa4");  // two letters of two bytes each
    wanboard_set_connstatus(0, WANBOARD_CONNSTATUS_CONNECTED);
    wanboard_set_name(1, "voip");
    wanboard_set_connstatus(1, WANBOARD_CONNSTATUS_CONNECTING);
    wanboard_set_sync_group_name(0, "\xe5\x85\x89\xe7\xba\x96");  // two wide characters
    wanboard_set_sync_group_name(1, "lte");
  }));
  for (const char *locale : {"C", "C.UTF-8"}) {
    std::vector<std::string> args = {"--region", d.path, "status"};
    setenv("LC_ALL", locale, 1);
    const Result r = run(args);
    unsetenv("LC_ALL");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<std::vector<size_t>> conns, lines;
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("  0  Glasfaser", 0) == 0 || l.rfind("  1  voip", 0) == 0)
        conns.push_back(columns_of(l, {"connect", "disabled"}));
      if (l.rfind("  0  \xe5\x85\x89", 0) == 0 || l.rfind("  1  lte", 0) == 0)
        lines.push_back(columns_of(l, {"unset"}));
    }
    ASSERT_EQ(conns.size(), 2u) << r.out;
    EXPECT_EQ(conns[0], conns[1]) << locale << "\n" << r.out;
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // In a UTF-8 locale a wide character takes two columns (where the C
    // library has the locale: the cross sysroot under qemu may not).
    const bool utf8 = std::string(locale) == "C.UTF-8" && setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    setlocale(LC_CTYPE, "C");
    if (utf8) {
      EXPECT_EQ(lines[0][0] + 2, lines[1][0]) << r.out;
    }
  }
}

TEST_F(Conventions, JsonKeepsNumbersAndAddsTextAndLifetimeNames) {
  const Result r = run(on_board({"json"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const json doc = json::parse(r.out);
  const json &route = doc["routes"].at(0);
  EXPECT_EQ(route["values"], json({0, 0, -889163519, 0}));
  EXPECT_EQ(route["values_ipv4"], json({"0.0.0.0", "0.0.0.0", "203.0.113.1", "0.0.0.0"}));
  const json &v6 = doc["connections"][0]["ipv6"];
  EXPECT_EQ(v6["valid_lifetime"], v6["lifetime1"]);
  EXPECT_EQ(v6["preferred_lifetime"], v6["lifetime2"]);
  EXPECT_EQ(v6["delegated_prefix"]["valid_lifetime"], v6["delegated_prefix"]["lifetime1"]);
  EXPECT_EQ(v6["delegated_prefix"]["preferred_lifetime"], v6["delegated_prefix"]["lifetime2"]);
  EXPECT_GT(v6["delegated_prefix"]["valid_lifetime"].get<uint32_t>(),
            v6["delegated_prefix"]["preferred_lifetime"].get<uint32_t>());
}

}  // namespace

namespace {

// The document with what must differ after a round trip made comparable:
// times and stamps only as set or not, remaining lifetimes (they count down)
// and the traffic samples (a recording keeps the newest rate of each step,
// not the counters behind it) left out, the region's path dropped.
json comparable(json j, const std::string &key = "") {
  if (j.is_object()) {
    json out = json::object();
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string &k = it.key();
      if (k == "path" || k == "rates" || k == "current_bandwidth" || k == "time" ||
          k.find("lifetime") != std::string::npos || k.find("rate") != std::string::npos)
        continue;
      out[k] = comparable(it.value(), k);
    }
    return out;
  }
  if (j.is_array()) {
    for (auto &v : j) v = comparable(v, key);
    return j;
  }
  const bool stamp = key.find("_time") != std::string::npos || key.find("uptime") != std::string::npos;
  if (stamp) return j.is_null() || (j.is_number() && j.get<double>() == 0) ? json("never") : json("set");
  return j;
}

TEST_F(Conventions, RecordThenPlayChangesNothingAReaderSees) {
  TempDir copy;
  const std::string file = scratch() + "/round-trip.json";
  const Result rec = run_with_stdout(on_board({"record", "--seconds", "1", "--interval", "0.1"}), file.c_str());
  ASSERT_EQ(rec.status, 0) << rec.err;
  const Result play = run({"--region", copy.path, "play", "--speed", "100", file});
  ASSERT_EQ(play.status, 0) << play.err;
  const Result a = run(on_board({"json"})), b = run({"--region", copy.path, "json"});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  const json before = comparable(json::parse(a.out)), after = comparable(json::parse(b.out));
  EXPECT_EQ(before["connections"][0]["ipv4"]["error_time"], "never") << "the simulation reports no error";
  EXPECT_EQ(before["connections"][0]["redial_report_uptime"], "never");
  EXPECT_EQ(json::diff(before, after), json::array()) << json::diff(before, after).dump(1);
  // What show says about errors and redials is the same.
  const Result sa = run(on_board({"show", "conn", "0"})), sb = run({"--region", copy.path, "show", "conn", "0"});
  const std::regex lines("^  (last IPv4 error|last IPv6 error|redial):.*$");
  std::string ea, eb;
  for (const auto *p : {&sa, &sb}) {
    std::istringstream in(p->out);
    for (std::string l; std::getline(in, l);)
      if (std::regex_match(l, lines)) (p == &sa ? ea : eb) += l + "\n";
  }
  // The IPv6 error is in the IPv6 part, after the connection's own lines.
  EXPECT_EQ(ea, "  last IPv4 error:        none\n  redial:                 0 0\n  last IPv6 error:        none\n");
  EXPECT_EQ(eb, ea);
}

}  // namespace
