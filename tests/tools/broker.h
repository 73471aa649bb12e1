// A real mosquitto broker for the tests and benchmarks of publish and
// fleet: its own directory and configuration, a free loopback port.
#ifndef WANBOARD_TESTS_TOOLS_BROKER_H
#define WANBOARD_TESTS_TOOLS_BROKER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>

#include <map>
#include <string>
#include <vector>

#include "run_cli.h"

namespace mqtt_broker {

using namespace run_cli;

inline bool have(const char *program) {
  return system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

inline int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

inline bool accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Runs a program that is not wanboard, up to its end.
inline Result run_program(const std::vector<std::string> &words) {
  static int seq = 0;
  Child c;
  c.out_path = scratch() + "/prog." + std::to_string(getpid()) + "." + std::to_string(++seq);
  c.err_path = c.out_path + ".err";
  c.pid = spawn(words, nullptr, c.out_path, c.err_path.c_str());
  return finish(c);
}

// A mosquitto of its own: a directory with its configuration and files, a
// loopback port, started and stopped by the test.
class Broker {
 public:
  // listener: lines that configure the listener (TLS, passwords).
  // persist: the broker keeps its retained messages and sessions across a
  // restart (saved in its directory when it stops).
  explicit Broker(std::string listener = "", bool persist = false)
      : listener_(std::move(listener)), persist_(persist), port_(free_port()) {}
  ~Broker() { stop(SIGKILL); }
  bool start() {
    // Started as root, mosquitto becomes the user the configuration names
    // (else user mosquitto, who cannot read the test's private files).
    const struct passwd *me = getpwuid(getuid());
    write_file(dir_.path + "/mosquitto.conf",
               "user " + std::string(me ? me->pw_name : "root") + "\nper_listener_settings false\n" +
                   (persist_ ? "persistence true\npersistence_location " + dir_.path + "/\n" : "persistence false\n") +
                   "listener " + std::to_string(port_) + " 127.0.0.1\n" + listener_ +
                   (listener_.find("allow_anonymous") == std::string::npos ? "allow_anonymous true\n" : ""));
    pid_ = spawn({"mosquitto", "-c", dir_.path + "/mosquitto.conf"}, nullptr, dir_.path + "/log", nullptr);
    return wait_until([&] { return accepts(port_); }, 10000);
  }
  void stop(int sig = SIGTERM) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    reap_within(pid_, 10000);
    pid_ = -1;
  }
  // The listener's lines for the next start (a broker that comes back
  // with other rules on the same port).
  void listen_with(std::string listener) { listener_ = std::move(listener); }
  int port() const { return port_; }
  std::string url(const char *scheme = "mqtt", const char *host = "127.0.0.1") const {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port_);
  }
  std::string file(const std::string &name) const { return dir_.path + "/" + name; }

  // The retained messages under pattern, topic to payload, as a subscriber
  // that arrives now gets them.
  std::map<std::string, std::string> retained(const std::string &pattern,
                                              const std::vector<std::string> &more = {}) const {
    std::vector<std::string> w = {"mosquitto_sub",   "-h", "127.0.0.1", "-p", std::to_string(port_), "-v", "-W", "2",
                                  "--retained-only", "-t", pattern};
    w.insert(w.end(), more.begin(), more.end());
    std::map<std::string, std::string> out;
    std::istringstream in(run_program(w).out);
    for (std::string line; std::getline(in, line);) {
      const size_t sp = line.find(' ');
      out[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    return out;
  }
  std::string retained_one(const std::string &topic) const {
    const auto m = retained(topic);
    const auto it = m.find(topic);
    return it == m.end() ? "" : it->second;
  }

 private:
  TempDir dir_;
  std::string listener_;
  bool persist_;
  int port_;
  pid_t pid_ = -1;
};

}  // namespace mqtt_broker

#endif
