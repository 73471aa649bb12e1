// A small HTTP/1.1 client for the tests of wanboard serve, on loopback
// only: raw requests (for what no ordinary client sends), responses with a
// length, chunked or ended by the close, and a Server-Sent Events reader.
// Also starts `wanboard serve` and finds the port it took.
#ifndef WANBOARD_TESTS_TOOLS_HTTP_CLIENT_H
#define WANBOARD_TESTS_TOOLS_HTTP_CLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "run_cli.h"

namespace http {

inline int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A connected socket to 127.0.0.1:port, -1 when the connection failed;
// from the loopback address `from` (another client as the server sees
// it, 127.0.0.2 say) when given.
inline int connect_loopback(int port, const char *from = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (from) {
    struct sockaddr_in src {};
    src.sin_family = AF_INET;
    if (inet_pton(AF_INET, from, &src.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<struct sockaddr *>(&src), sizeof src) != 0) {
      close(fd);
      return -1;
    }
  }
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

inline bool send_all(int fd, const std::string &s) {
  size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads what arrives within ms onto buf: 1 when something came, 0 when
// nothing did, -1 at the end of the stream or on an error.
inline int read_some(int fd, std::string &buf, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return 0;
  char tmp[16384];
  const ssize_t n = recv(fd, tmp, sizeof tmp, 0);
  if (n <= 0) return -1;
  buf.append(tmp, static_cast<size_t>(n));
  return 1;
}

struct Response {
  int status = -1;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool closed = false;  // the server closed the connection after it
  bool has(const std::string &name) const { return headers.count(name) != 0; }
  std::string header(const std::string &name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Reads one response from fd (head, then the body as the head says; no
// body for a HEAD request), within ms.
inline Response read_response(int fd, bool head_request = false, int ms = 10000) {
  Response r;
  std::string buf;
  const int64_t deadline = now_ms() + ms;
  size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (now_ms() > deadline) return r;
    if (read_some(fd, buf, 200) < 0) {
      r.closed = true;
      return r;
    }
  }
  const std::string head = buf.substr(0, end);
  buf.erase(0, end + 4);
  size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  if (status_line.size() >= 12) r.status = std::stoi(status_line.substr(9, 3));
  while (line_end != std::string::npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char &c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    r.headers[name] = line.substr(v);
  }
  if (head_request) return r;
  if (r.has("content-length")) {
    const size_t len = std::stoul(r.header("content-length"));
    while (buf.size() < len && now_ms() < deadline && read_some(fd, buf, 200) >= 0) {
    }
    r.body = buf.substr(0, len);
  } else if (r.header("transfer-encoding") == "chunked") {
    size_t pos = 0;
    for (;;) {
      size_t crlf;
      while ((crlf = buf.find("\r\n", pos)) == std::string::npos)
        if (now_ms() > deadline || read_some(fd, buf, 200) < 0) return r;
      const size_t size = std::stoul(buf.substr(pos, crlf - pos), nullptr, 16);
      while (buf.size() < crlf + 2 + size + 2)
        if (now_ms() > deadline || read_some(fd, buf, 200) < 0) return r;
      if (size == 0) break;
      r.body += buf.substr(crlf + 2, size);
      pos = crlf + 2 + size + 2;
    }
  } else {
    while (now_ms() < deadline && read_some(fd, buf, 200) >= 0) {
    }
    r.body = buf;
  }
  r.closed = r.header("connection") == "close";
  return r;
}

// One request on a connection of its own.
inline Response request(int port, const std::string &method, const std::string &target,
                        const std::vector<std::string> &headers = {}) {
  const int fd = connect_loopback(port);
  if (fd < 0) return Response();
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const std::string &h : headers) req += h + "\r\n";
  req += "\r\n";
  Response r;
  if (send_all(fd, req)) r = read_response(fd, method == "HEAD");
  close(fd);
  return r;
}
inline Response get(int port, const std::string &target, const std::vector<std::string> &headers = {}) {
  return request(port, "GET", target, headers);
}

// An /api/events stream: the head, then events as they come.
struct SseEvent {
  std::string id, event, data;
};

class EventStream {
 public:
  EventStream(int port, const std::vector<std::string> &headers = {}, const char *from = nullptr) {
    fd_ = connect_loopback(port, from);
    std::string req = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
    for (const std::string &h : headers) req += h + "\r\n";
    if (fd_ < 0 || !send_all(fd_, req + "\r\n")) return;
    std::string raw;
    size_t end;
    const int64_t deadline = now_ms() + 10000;
    while ((end = raw.find("\r\n\r\n")) == std::string::npos)
      if (now_ms() > deadline || read_some(fd_, raw, 200) < 0) return;
    head_ = raw.substr(0, end);
    raw_ = raw.substr(end + 4);
    ok_ = head_.compare(0, 15, "HTTP/1.1 200 OK") == 0;
  }
  EventStream(const EventStream &) = delete;
  EventStream &operator=(const EventStream &) = delete;
  ~EventStream() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  const std::string &head() const { return head_; }
  // The next event (comments and retry lines skipped) within ms; false
  // when none came.
  bool next(SseEvent &e, int ms) {
    const int64_t deadline = now_ms() + ms;
    for (;;) {
      decode();
      size_t end;
      while ((end = text_.find("\n\n")) != std::string::npos) {
        const std::string block = text_.substr(0, end);
        text_.erase(0, end + 2);
        SseEvent got;
        bool any = false;
        size_t pos = 0;
        while (pos <= block.size()) {
          size_t nl = block.find('\n', pos);
          if (nl == std::string::npos) nl = block.size();
          const std::string line = block.substr(pos, nl - pos);
          pos = nl + 1;
          const size_t colon = line.find(':');
          if (colon == 0 || colon == std::string::npos) continue;
          const std::string field = line.substr(0, colon),
                            value = line.substr(colon + (line[colon + 1] == ' ' ? 2 : 1));
          if (field == "id") got.id = value, any = true;
          else if (field == "event") got.event = value, any = true;
          else if (field == "data") got.data += value, any = true;
        }
        if (any && (!got.data.empty() || !got.event.empty())) {
          e = got;
          return true;
        }
      }
      const int64_t left = deadline - now_ms();
      if (left <= 0 || read_some(fd_, raw_, static_cast<int>(left)) < 0) return false;
    }
  }

 private:
  // Takes the complete chunks of the chunked body into text_.
  void decode() {
    for (;;) {
      const size_t crlf = raw_.find("\r\n");
      if (crlf == std::string::npos) return;
      const size_t size = std::stoul(raw_.substr(0, crlf), nullptr, 16);
      if (raw_.size() < crlf + 2 + size + 2) return;
      text_ += raw_.substr(crlf + 2, size);
      raw_.erase(0, crlf + 2 + size + 2);
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  std::string head_, raw_, text_;
};

// `wanboard serve` on a free loopback port, for as long as the object
// lives; stopped with SIGTERM.
class Server {
 public:
  Server(const std::string &region_dir, const std::vector<std::string> &more = {}) {
    std::vector<std::string> args = {"--region", region_dir, "serve", "--listen", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    child_ = run_cli::start(args, run_cli::scratch());
    run_cli::wait_until([&] {
      const std::string err = run_cli::read_file(child_.err_path);
      const std::string mark = "serving the board on http://127.0.0.1:";
      const size_t at = err.find(mark);
      // The whole line, which may come in pieces.
      if (at != std::string::npos && err.find("/\n", at) != std::string::npos)
        port_ = std::stoi(err.substr(at + mark.size()));
      return port_ > 0 || run_cli::ended_within(child_, 0);
    });
  }
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;
  ~Server() {
    if (!stopped_) stop();
  }
  int port() const { return port_; }
  pid_t pid() const { return child_.pid; }
  // What it has said on stderr so far.
  std::string err() const { return run_cli::read_file(child_.err_path); }
  // Stops the server; its exit status and what it said.
  run_cli::Result stop() {
    stopped_ = true;
    if (!child_.reaped) kill(child_.pid, SIGTERM);
    if (!run_cli::ended_within(child_, 10000)) kill(child_.pid, SIGKILL);
    return run_cli::finish(child_);
  }

 private:
  run_cli::Child child_;
  int port_ = 0;
  bool stopped_ = false;
};

}  // namespace http

#endif
