// Runs the wanboard program for real in tests: start, wait, collect its
// output; private region directories and scratch space.
#ifndef WANBOARD_TESTS_TOOLS_RUN_CLI_H
#define WANBOARD_TESTS_TOOLS_RUN_CLI_H

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "region_dir.h"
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

// Starts the command line words in a child: stdin from in_file (when given),
// stdout into out_file, stderr into err_file or, without one, into stdout.
inline pid_t spawn(const std::vector<std::string> &words, const char *in_file, const std::string &out_file,
                   const char *err_file) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (in_file) dup2(open(in_file, O_RDONLY), 0);
    dup2(open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    if (err_file) dup2(open(err_file, O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    else dup2(1, 2);
    std::vector<char *> argv;
    for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// stdout_file, when given, is where the program's standard output goes
// instead of a scratch file (finish() then reads nothing back from it).
inline Child start(const std::vector<std::string> &args, const std::string &scratch,
                   const char *stdout_file = nullptr) {
  static int seq = 0;
  Child c;
  const std::string base = scratch + "/out." + std::to_string(getpid()) + "." + std::to_string(++seq);
  c.out_path = stdout_file ? "" : base;
  c.err_path = base + ".err";
  c.pid = spawn(command_line(args), nullptr, stdout_file ? stdout_file : c.out_path, c.err_path.c_str());
  return c;
}

// The command shows libfundus's diagnostics on standard error.  Under an
// emulator without robust futexes (qemu-ppc) every process that locks a
// region is told once that the lock is the plain form: a note of the test
// host, left out of what the tests compare.
inline std::string without_emulator_notes(std::string err) {
#ifdef WANBOARD_CLI_EMULATOR
  const std::string note = "fundus: robust mutexes unavailable;";
  for (size_t at; (at = err.find(note)) != std::string::npos && (at == 0 || err[at - 1] == '\n');) {
    const size_t nl = err.find('\n', at);
    err.erase(at, nl == std::string::npos ? std::string::npos : nl - at + 1);
  }
#endif
  return err;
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
  r.err = without_emulator_notes(slurp(e));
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

// Whether the program can be started on this host at all (asked once); the
// tests that need a running program skip where it cannot.
inline bool program_runs() {
  static const bool runs = run({"--help"}).status == 0;
  return runs;
}
// The same with standard output sent to a file of the caller's (/dev/full).
inline Result run_with_stdout(const std::vector<std::string> &args, const char *stdout_file) {
  return finish(start(args, scratch(), stdout_file));
}

// A region directory the program is pointed at with --region (the
// environment is left alone); removed with everything in it at the end.
struct TempDir {
  RegionDir dir{RegionDir::leave_environment, "wanboard-cli-test"};
  const std::string path = dir.path();
  std::string region() const { return path + "/" WANBOARD_REGION_NAME; }
};

// The whole of a file, "" when it cannot be read.
inline std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
// Writes text to path; mode, when given, is set afterwards (0755 for a
// program).
inline void write_file(const std::string &path, const std::string &text, int mode = -1) {
  {
    std::ofstream f(path, std::ios::binary);
    f << text;
  }
  if (mode >= 0) chmod(path.c_str(), static_cast<mode_t>(mode));
}

// Asks done every step_ms until it holds, at most about ms (a generous
// bound: a loaded two-core machine, or an emulator); its last answer.
template <typename Pred>
bool wait_until(Pred done, int ms = 15000, int step_ms = 10) {
  for (int waited = 0; waited < ms; waited += step_ms) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
  return done();
}

// Waits up to ms for pid to end; its wait status, or -1 after killing it.
inline int reap_within(pid_t pid, int ms) {
  int st = 0;
  for (int waited = 0; waited <= ms; waited += 10) {
    if (waitpid(pid, &st, WNOHANG) == pid) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  return -1;
}

// Writes a board in dir through the library, in a child process as a line
// daemon would: fn runs there, attached.  True when the child attached, ran
// fn and detached within ten seconds.
template <typename Fn>
bool write_board(const std::string &dir, Fn fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("FUNDUS_REGION_DIR", dir.c_str(), 1);
    if (wanboard_init() != 0) _exit(1);
    fn();
    _exit(wanboard_exit() == 0 ? 0 : 1);
  }
  const int st = reap_within(pid, 10000);
  return st >= 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// What the reconnection query for connection 0 says about the region in dir,
// asked from this process as a client of the line daemon would ask it: 1
// while the flag raised by moving the IPv4 interface is set (the query clears
// it), -1 when the region cannot be attached.
inline int ask_reconnected(const std::string &dir) {
  setenv("FUNDUS_REGION_DIR", dir.c_str(), 1);
  int answer = -1;
  if (wanboard_init() == 0) {
    int cnt = wanboard_get_connect_cnt(0);
    answer = wanboard_is_reconnected(0, &cnt, nullptr, nullptr);
    wanboard_exit();
  }
  unsetenv("FUNDUS_REGION_DIR");
  return answer;
}

// A writer in a process of its own, attached to dir, that runs its steps on
// request; it ends as a line daemon does (finish) or dies without a word.
class Writer {
 public:
  using Step = std::function<void()>;
  Writer(const std::string &dir, std::vector<Step> steps) {
    int cmd[2], ack[2];
    // Close-on-exec: the programs a test starts must not hold the pipes.
    if (pipe2(cmd, O_CLOEXEC) != 0 || pipe2(ack, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(cmd[1]);
      close(ack[0]);
      setenv("FUNDUS_REGION_DIR", dir.c_str(), 1);
      char ok = wanboard_init() == 0 ? 1 : 0;
      if (write(ack[1], &ok, 1) != 1) _exit(1);
      int i;
      while (read(cmd[0], &i, sizeof i) == static_cast<ssize_t>(sizeof i) && i >= 0) {
        if (static_cast<size_t>(i) < steps.size()) steps[static_cast<size_t>(i)]();
        const char done = 1;
        if (write(ack[1], &done, 1) != 1) _exit(1);
      }
      wanboard_exit();
      _exit(0);
    }
    close(cmd[0]);
    close(ack[1]);
    cmd_ = cmd[1];
    ack_ = ack[0];
    char ok = 0;
    attached_ = read(ack_, &ok, 1) == 1 && ok == 1;
  }
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;
  ~Writer() {
    if (pid_ > 0) kill_it();
    if (cmd_ >= 0) close(cmd_);
    if (ack_ >= 0) close(ack_);
  }
  bool attached() const { return attached_; }
  pid_t pid() const { return pid_; }
  // Runs steps[step] in the writer; true once it is done.
  bool play(int step) { return begin(step) && played(-1); }
  // Asks the writer to run steps[step]; played() then waits for its end, up
  // to ms milliseconds (-1: for as long as it takes).
  bool begin(int step) { return write(cmd_, &step, sizeof step) == static_cast<ssize_t>(sizeof step); }
  bool played(int ms) {
    struct pollfd p = {ack_, POLLIN, 0};
    char done = 0;
    return poll(&p, 1, ms) == 1 && read(ack_, &done, 1) == 1;
  }
  // Ends as a line daemon does: wanboard_exit clears its stamp.
  bool finish() {
    const int end = -1;
    if (write(cmd_, &end, sizeof end) != static_cast<ssize_t>(sizeof end)) return false;
    int st = 0;
    const bool ok = waitpid(pid_, &st, 0) == pid_ && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    pid_ = -1;
    return ok;
  }
  // Dies without a word: the stamp stays behind.
  void kill_it() {
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int cmd_ = -1, ack_ = -1;
  bool attached_ = false;
};

inline bool has_line(const std::string &text, const std::regex &re) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, re)) return true;
  return false;
}

// An IPv4 address a.b.c.d as the library's setters take it.
inline uint32_t v4(int a, int b, int c, int d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
         static_cast<uint32_t>(d);
}

// s quoted for the shell, as one word.
inline std::string shell_quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// What the shell command cmd writes on its standard output.
inline std::string shell_output(const std::string &cmd) {
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace run_cli

#endif
