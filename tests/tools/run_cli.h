// Runs the wanboard program for real in tests: start, wait, collect its
// output; private region directories and scratch space.
#ifndef WANBOARD_TESTS_TOOLS_RUN_CLI_H
#define WANBOARD_TESTS_TOOLS_RUN_CLI_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wanboard.h"

namespace run_cli {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out, err;
};

inline std::string slurp(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// Starts the program; stdout and stderr go to files read back by finish().
struct Child {
  pid_t pid = -1;
  std::string out_path, err_path;
  bool reaped = false;
  int wait_status = 0;
};

// Waits up to ms for the child to end; true when it has.
inline bool ended_within(Child &c, int ms) {
  for (int waited = 0; !c.reaped && waited <= ms; waited += 20) {
    if (waitpid(c.pid, &c.wait_status, WNOHANG) == c.pid) c.reaped = true;
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return c.reaped;
}

// The program's command line: in a cross build the emulator's words first
// (WANBOARD_CLI_EMULATOR, space-separated), then the program and its args.
inline std::vector<std::string> command_line(const std::vector<std::string> &args) {
  std::vector<std::string> words;
#ifdef WANBOARD_CLI_EMULATOR
  std::istringstream emulator(WANBOARD_CLI_EMULATOR);
  for (std::string w; emulator >> w;) words.push_back(w);
#endif
  words.push_back(WANBOARD_CLI);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// stdout_file, when given, is where the program's standard output goes
// instead of a scratch file (finish() then reads nothing back from it).
inline Child start(const std::vector<std::string> &args, const std::string &scratch, const char *stdout_file = nullptr) {
  static int seq = 0;
  const std::vector<std::string> words = command_line(args);
  Child c;
  const std::string base = scratch + "/out." + std::to_string(getpid()) + "." + std::to_string(++seq);
  c.out_path = stdout_file ? "" : base;
  c.err_path = base + ".err";
  const std::string out_file = stdout_file ? stdout_file : c.out_path;
  c.pid = fork();
  if (c.pid == 0) {
    int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(c.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char *> argv;
    for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return c;
}

inline Result finish(Child c) {
  Result r;
  if (!c.reaped && waitpid(c.pid, &c.wait_status, 0) == c.pid) c.reaped = true;
  if (c.reaped && WIFEXITED(c.wait_status)) r.status = WEXITSTATUS(c.wait_status);
  if (!c.out_path.empty()) {
    int o = open(c.out_path.c_str(), O_RDONLY);
    r.out = slurp(o);
    close(o);
    unlink(c.out_path.c_str());
  }
  int e = open(c.err_path.c_str(), O_RDONLY);
  r.err = slurp(e);
  close(e);
  unlink(c.err_path.c_str());
  return r;
}

// Scratch space for output files, outside every region directory; removed
// when the test program ends.
inline const std::string &scratch() {
  static const struct Scratch {
    std::string dir;
    Scratch() {
      char t[] = "/tmp/wanboard-cli-out-XXXXXX";
      dir = mkdtemp(t);
    }
    ~Scratch() { fs::remove_all(dir); }
  } s;
  return s.dir;
}

inline Result run(const std::vector<std::string> &args) { return finish(start(args, scratch())); }
// The same with standard output sent to a file of the caller's (/dev/full).
inline Result run_with_stdout(const std::vector<std::string> &args, const char *stdout_file) {
  return finish(start(args, scratch(), stdout_file));
}

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/wanboard-cli-test-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string region() const { return path + "/" WANBOARD_REGION_NAME; }
};

inline bool has_line(const std::string &text, const std::regex &re) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, re)) return true;
  return false;
}

}  // namespace run_cli

#endif
