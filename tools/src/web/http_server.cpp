// The HTTP server of wanboard serve: its own accept loop (each connection
// counted against the client address's share and the cap before the
// library sees it), the connection accounting, the checks of a request
// head that a proxy in front could read otherwise, and the answers'
// common headers.
#include <arpa/inet.h>
#include <errno.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/failure.h"
#include "base/format.h"
#include "base/json_writer.h"
#include "base/system.h"
#include "web/server.h"

namespace cli {
inline namespace web {

const char kJson[] = "application/json";
const char kText[] = "text/plain; charset=utf-8";
std::mutex board_mutex;

int64_t realtime_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// The signal that ends the board thread's waits (its handler does nothing;
// without SA_RESTART the wait returns at once).
int board_wake_signal() { return SIGRTMIN + 3; }
void on_board_wake(int) {}

enum MHD_Result on_request(void *cls, struct MHD_Connection *c, const char *url, const char *method, const char *,
                           const char *, size_t *upload_size, void **req_cls) {
  Server *s = static_cast<Server *>(cls);
  std::lock_guard<std::recursive_mutex> lock(s->mutex());
  return s->request(c, url, method, upload_size, req_cls);
}

void on_connection(void *cls, struct MHD_Connection *c, void **socket_context,
                   enum MHD_ConnectionNotificationCode code) {
  Server *s = static_cast<Server *>(cls);
  std::lock_guard<std::recursive_mutex> lock(s->mutex());
  s->connection(c, socket_context, code);
}

void on_completed(void *cls, struct MHD_Connection *c, void **, enum MHD_RequestTerminationCode) {
  Server *s = static_cast<Server *>(cls);
  std::lock_guard<std::recursive_mutex> lock(s->mutex());
  s->completed(c);
}

// Percent-decoding of the path and query in place, as the library's own,
// except that %00 stays as it is: a decoded NUL would end the path early
// ("/metrics%00x" read as "/metrics").
size_t unescape(void *, struct MHD_Connection *, char *s) {
  const auto hex = [](char ch) {
    return ch >= '0' && ch <= '9'   ? ch - '0'
           : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
           : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                    : -1;
  };
  char *out = s;
  for (const char *in = s; *in;) {
    if (in[0] == '%' && in[1] && in[2] && hex(in[1]) >= 0 && hex(in[2]) >= 0 && (hex(in[1]) | hex(in[2]))) {
      *out++ = static_cast<char>(hex(in[1]) * 16 + hex(in[2]));
      in += 3;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return static_cast<size_t>(out - s);
}

}  // namespace

Client *client_of(struct MHD_Connection *c) {
  const union MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Client *>(info->socket_context) : nullptr;
}

void Server::connection(struct MHD_Connection *c, void **socket_context, enum MHD_ConnectionNotificationCode code) {
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    // Called on the library's thread that takes the connection, which
    // hand_over counted.
    const union MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    const int fd = info ? info->connect_fd : -1;
    Client *cl = nullptr;
    const auto it = adding_.find(fd);
    if (it != adding_.end()) {
      cl = it->second;
      adding_.erase(it);
    } else {
      cl = new Client;
      ++requests_;
    }
    cl->fd = fd;
    clients_.insert(cl);
    *socket_context = cl;
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    // Called before the library closes the socket, so no descriptor in the
    // table is ever one the system has handed out again.
    Client *cl = static_cast<Client *>(*socket_context);
    if (cl) {
      uncount(cl);
      clients_.erase(cl);
      delete cl;
    }
    *socket_context = nullptr;
  }
}

// Takes a connection out of the counts (once).
void Server::uncount(Client *cl) {
  if (cl->cut) return;
  cl->cut = true;
  auto it = shares_.find(cl->peer);
  if (cl->stream) {
    --stream_count_;
    if (it != shares_.end()) --it->second.streams;
  } else {
    --requests_;
    if (it != shares_.end()) --it->second.requests;
  }
  if (it != shares_.end() && it->second.requests <= 0 && it->second.streams <= 0) shares_.erase(it);
}

// Ends a connection: shutdown() makes the library see the end of the
// stream and close it in its own time; its place is free at once.
void Server::cut(Client *cl) {
  if (cl->cut) return;
  if (cl->fd >= 0) shutdown(cl->fd, SHUT_RDWR);
  uncount(cl);
}

void Server::completed(struct MHD_Connection *c) {
  // A connection kept open must bring its next request within the timeout.
  Client *cl = client_of(c);
  if (!cl || cl->stream) return;
  cl->waiting_since = monotonic_ms();
  const int64_t deadline = cl->waiting_since + o_.timeout_s * 1000;
  if (!planned_wake_ || deadline < planned_wake_) {
    planned_wake_ = deadline;
    const uint64_t one = 1;
    if (write(deadline_fd_, &one, sizeof one) < 0) {
      // Full only if the loop has not read it for ages: it wakes all the same.
    }
  }
}

// A request head that is not complete by its deadline (a client sending a
// byte now and then) ends the connection.
// Returns the next such deadline, 0 when none.
int64_t Server::sweep() {
  const int64_t now = monotonic_ms();
  int64_t next = 0;
  for (Client *cl : clients_) {
    if (cl->cut || !cl->waiting_since) continue;
    const int64_t deadline = cl->waiting_since + o_.timeout_s * 1000;
    if (now >= deadline) cut(cl);
    else if (!next || deadline < next) next = deadline;
  }
  // Those handed over that the library has yet to start have their
  // deadlines too: nothing else wakes the loop for them.
  for (const auto &a : adding_) {
    const int64_t deadline = a.second->waiting_since + o_.timeout_s * 1000;
    if (deadline > now && (!next || deadline < next)) next = deadline;
  }
  return next;
}

// Closes the connection, of peer's when given, that has waited longest
// for a request head, if it has waited kHeadGraceMs, or, with any_age, if
// it has never brought a request however long it has been there; false
// when there is none such.
bool Server::evict(const std::string *peer, int64_t now, bool any_age) {
  Client *oldest = nullptr;
  for (Client *cl : clients_)
    if (!cl->cut && !cl->stream && cl->waiting_since &&
        (any_age ? !cl->asked : now - cl->waiting_since >= kHeadGraceMs) && (!peer || cl->peer == *peer) &&
        (!oldest || cl->waiting_since < oldest->waiting_since))
      oldest = cl;
  if (!oldest) return false;
  cut(oldest);
  return true;
}

// Whether a new connection of peer's may be served: within the address's
// share and the cap, or in the place of one that sent nothing in time.  One
// that brings its request (it is there to read) takes the place of the
// oldest that never brought one, however young: so a client that keeps
// its address's share full of young idle connections (closed, it
// reconnects at once) shuts out no one who asks for something, while a
// connection kept open after its answer keeps its 2 s.
bool Server::admit(const std::string &peer, bool bringing) {
  const int64_t now = monotonic_ms();
  auto it = shares_.find(peer);
  if (it != shares_.end() && it->second.requests >= o_.max_per_address && !evict(&peer, now, false) &&
      !(bringing && evict(&peer, now, true)))
    return false;
  if (requests_ >= o_.max_clients && !evict(nullptr, now, false) && !(bringing && evict(nullptr, now, true)))
    return false;
  return true;
}

namespace {

// Whether the connection has sent something that is there to read: 1; 0
// when not yet, -1 when it has ended.
int bringing(int fd) {
  char byte;
  const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 ? 1 : n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ? -1 : 0;
}

// The address a share is counted by: an IPv4 address (also when mapped
// into IPv6), or an IPv6 address's first 64 bits, which one host is
// usually given whole.
std::string peer_of(const struct sockaddr_storage &a) {
  if (a.ss_family == AF_INET) {
    const auto &a4 = reinterpret_cast<const struct sockaddr_in &>(a);
    return std::string(reinterpret_cast<const char *>(&a4.sin_addr), 4);
  }
  if (a.ss_family == AF_INET6) {
    const auto &a6 = reinterpret_cast<const struct sockaddr_in6 &>(a);
    const char *bytes = reinterpret_cast<const char *>(&a6.sin6_addr);
    if (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) return std::string(bytes + 12, 4);
    return std::string(bytes, 8);
  }
  return std::string();
}

// Writes a whole answer (the first bytes of the connection, so its buffer
// has room) straight to the socket and ends the sending side: what the
// client has sent is read first, so that closing sends no reset ahead of
// the answer.
template <size_t N>
void answer_raw(int fd, const char (&text)[N]) {
  char sink[4096];
  for (int i = 0; i < 4 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  if (send(fd, text, N - 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
    // Gone already: it is closed all the same.
  }
  shutdown(fd, SHUT_WR);
}

// Refuses a connection at once: a 503, and it is closed.
void refuse(int fd) {
  answer_raw(fd,
             "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 1\r\n"
             "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 31\r\n\r\ntoo many connections; try again\n");
  close(fd);
}

}  // namespace

// Counts a connection and hands it to the library.
void Server::hand_over(int fd, const struct sockaddr_storage &addr, socklen_t len, const std::string &peer) {
  Client *cl = new Client;
  cl->peer = peer;
  cl->waiting_since = monotonic_ms();
  ++requests_;
  ++shares_[peer].requests;
  Client *&slot = adding_[fd];
  if (slot) {
    // One the library never started (it could not set it up and closed
    // its socket, whose number is given out again).
    uncount(slot);
    delete slot;
  }
  slot = cl;
  if (MHD_add_connection(daemon_, fd, reinterpret_cast<const struct sockaddr *>(&addr), len) != MHD_YES) {
    // Refused by the library, which has closed the socket.
    adding_.erase(fd);
    uncount(cl);
    delete cl;
  }
}

// Takes the new connections from the listening socket: each is counted
// and handed to the library, or, when there is no place for it, held a
// moment for its request (pending_), the longest held refused when they
// are too many.
void Server::accept_new() {
  const int64_t now = monotonic_ms();
  if (now < accept_paused_until_) return;
  for (int i = 0; i < kAcceptBurst; ++i) {
    Pending p;
    p.len = sizeof p.addr;
    p.fd = accept4(listen_fd_, reinterpret_cast<struct sockaddr *>(&p.addr), &p.len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (p.fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // No descriptor for it: the connection waits in the backlog while
        // the ones served end.
        accept_paused_until_ = now + 100;
      }
      return;
    }
    p.peer = peer_of(p.addr);
    if (admit(p.peer, bringing(p.fd) > 0)) {
      hand_over(p.fd, p.addr, p.len, p.peer);
      continue;
    }
    if (pending_.size() >= kPendingMax) {
      Pending &oldest = pending_.front();
      if (bringing(oldest.fd) > 0 && admit(oldest.peer, true))
        hand_over(oldest.fd, oldest.addr, oldest.len, oldest.peer);
      else refuse(oldest.fd);
      pending_.pop_front();
    }
    p.until = now + kPendingMs;
    pending_.push_back(p);
  }
}

// The held connections: one whose request has come is served if a place
// can be made for it, one whose time is up is refused.
void Server::serve_pending() {
  const int64_t now = monotonic_ms();
  for (auto it = pending_.begin(); it != pending_.end();) {
    const int brings = it->brings ? 1 : bringing(it->fd);
    it->brings = brings > 0;
    if (brings > 0 && admit(it->peer, true)) {
      hand_over(it->fd, it->addr, it->len, it->peer);
    } else if (brings < 0) {
      close(it->fd);  // gone before it was served
    } else if (now >= it->until) {
      refuse(it->fd);
    } else {
      ++it;
      continue;
    }
    it = pending_.erase(it);
  }
}

void Server::common_headers(struct MHD_Response *r, const std::string &type, bool revalidate) {
  MHD_add_response_header(r, "Content-Type", type.c_str());
  MHD_add_response_header(r, "Cache-Control", revalidate ? "no-cache" : "no-store");
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  if (!o_.cors.empty()) {
    MHD_add_response_header(r, "Access-Control-Allow-Origin", o_.cors.c_str());
    MHD_add_response_header(r, "Vary", "Origin");
  }
}

enum MHD_Result Server::answer(struct MHD_Connection *c, unsigned status, const std::string &type,
                               const std::string &body, bool close, const char *allow) {
  struct MHD_Response *r =
      MHD_create_response_from_buffer(body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  common_headers(r, type);
  if (type.compare(0, 9, "text/html") == 0)
    MHD_add_response_header(
        r, "Content-Security-Policy",
        "default-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  if (allow) MHD_add_response_header(r, "Allow", allow);
  if (status == MHD_HTTP_UNAUTHORIZED) MHD_add_response_header(r, "WWW-Authenticate", "Bearer realm=\"wanboard\"");
  if (status == MHD_HTTP_SERVICE_UNAVAILABLE) MHD_add_response_header(r, "Retry-After", "1");
  if (close) MHD_add_response_header(r, "Connection", "close");
  const enum MHD_Result ret = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return ret;
}

std::string error_json(const std::string &what) { return json_text(nlohmann::ordered_json{{"error", what}}) + "\n"; }

namespace {

// How a request frames its body, from its header lines.  The server takes
// no body, so a request is read past safely only when it says plainly that
// it has none; anything else (a Transfer-Encoding of any coding, one with
// Content-Length, Content-Lengths that differ, a length other than 0, a
// field name with a space before its colon) could be read otherwise by a
// proxy in front, which would then take what follows as another request.
struct Framing {
  std::string length;  // the Content-Length value, when one was given
  std::string coding;  // the Transfer-Encoding value, when one was given
  bool lengths_differ = false, spaced_name = false;
};

enum MHD_Result framing_line(void *cls, enum MHD_ValueKind, const char *key, size_t key_size, const char *value,
                             size_t value_size) {
  Framing &f = *static_cast<Framing *>(cls);
  const std::string name(key, key_size), v = value ? std::string(value, value_size) : std::string();
  if (name.find_first_of(" \t") != std::string::npos) f.spaced_name = true;
  if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
    f.coding += (f.coding.empty() ? "" : ", ") + v;
  } else if (strcasecmp(name.c_str(), "Content-Length") == 0) {
    // A list of one value repeated ("5, 5") is that value.
    size_t start = 0;
    do {
      const size_t comma = v.find(',', start);
      std::string one = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      const size_t a = one.find_first_not_of(" \t"), b = one.find_last_not_of(" \t");
      one = a == std::string::npos ? std::string() : one.substr(a, b + 1 - a);
      if (f.length.empty()) f.length = one.empty() ? "?" : one;
      else if (one != f.length) f.lengths_differ = true;
      start = comma == std::string::npos ? std::string::npos : comma + 1;
    } while (start != std::string::npos);
  }
  return MHD_YES;
}

// The request's framing as its header lines give it.
Framing framing_of(struct MHD_Connection *c) {
  Framing f;
  MHD_get_connection_values_n(c, MHD_HEADER_KIND, &framing_line, &f);
  return f;
}

// Why the framing cannot be read safely, whatever the method; empty when
// it can.
std::string framing_fault(const Framing &f) {
  if (f.spaced_name) return "a header field name with a space or tab in it or before its colon";
  if (!f.coding.empty() && !f.length.empty()) return "both Content-Length and Transfer-Encoding";
  if (!f.coding.empty()) return "Transfer-Encoding " + printable(f.coding) + ": no body is taken, in any coding";
  if (f.lengths_differ) return "Content-Lengths that differ";
  return std::string();
}

bool has_body(const Framing &f) { return !f.length.empty() && f.length.find_first_not_of('0') != std::string::npos; }

enum MHD_Result add_cookie_bytes(void *cls, enum MHD_ValueKind, const char *key, size_t key_size, const char *,
                                 size_t value_size) {
  if (key_size == 6 && strncasecmp(key, "Cookie", 6) == 0) *static_cast<size_t *>(cls) += value_size + 1;
  return MHD_YES;
}

// What the request head takes of the connection's memory in the library:
// its bytes as read, a record for each header line, cookie and argument,
// and a copy of each Cookie line, which the library splits into cookies
// in a copy.
size_t head_cost(struct MHD_Connection *c) {
  const union MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  size_t cost = info ? info->header_size : 0;
  const int records = MHD_get_connection_values_n(
      c, static_cast<enum MHD_ValueKind>(MHD_HEADER_KIND | MHD_COOKIE_KIND | MHD_GET_ARGUMENT_KIND), nullptr, nullptr);
  cost += static_cast<size_t>(std::max(records, 0)) * kHeadRecord;
  MHD_get_connection_values_n(c, MHD_HEADER_KIND, &add_cookie_bytes, &cost);
  return cost;
}

// Whether method is one of the list methods ("GET, HEAD").
bool allows(const char *methods, const std::string &method) {
  for (const char *p = methods; *p;) {
    const size_t n = strcspn(p, ",");
    if (method.size() == n && method.compare(0, n, p, n) == 0) return true;
    p += n;
    while (*p == ',' || *p == ' ') ++p;
  }
  return false;
}

}  // namespace

enum MHD_Result Server::request(struct MHD_Connection *c, const char *url_text, const char *method_text,
                                size_t *upload_size, void **req_cls) {
  static int marker;
  const std::string method = method_text, url = url_text;
  const bool head = method == "HEAD";
  if (!*req_cls) {
    // The head has arrived: no deadline until the next request.  What is
    // refused is answered now, which makes the library close the
    // connection instead of reading a body; the rest is answered at the
    // next call, once the (empty) body is in, so the connection can stay.
    *req_cls = &marker;
    Client *cl = client_of(c);
    if (cl && !cl->cut && head_cost(c) + o_.cors.size() > kHeadRoom) {
      // A head that takes more than its room, which may leave the library
      // too little memory for an answer's head: answered on the socket,
      // and the connection ended.  (One that does not fit at all the
      // library answers 431 itself.)
      answer_raw(cl->fd,
                 "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
                 "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 23\r\n\r\nrequest head too large\n");
      cut(cl);
      return MHD_NO;
    }
    if (!cl || cl->cut)
      return answer(c, MHD_HTTP_SERVICE_UNAVAILABLE, kText, "too many connections; try again\n", true);
    cl->waiting_since = 0;
    cl->asked = true;
    const Framing framing = framing_of(c);
    const std::string fault = framing_fault(framing);
    if (!fault.empty()) return answer(c, MHD_HTTP_BAD_REQUEST, kText, "bad request: " + fault + "\n", true);
    const Route *r = find_route(url);
    const char *allow = r ? r->methods : "GET, HEAD";
    if (!allows(allow, method))
      return answer(c, MHD_HTTP_METHOD_NOT_ALLOWED, kText, "only GET and HEAD\n", true, allow);
    if (has_body(framing))
      return answer(
          c, MHD_HTTP_BAD_REQUEST, kText,
          "bad request: a body (Content-Length " + printable(framing.length) + "): a " + method + " has none\n", true);
    return MHD_YES;
  }
  if (upload_size && *upload_size) {
    *upload_size = 0;  // a body is refused with the head; none is read
    return MHD_YES;
  }
  return route(c, Request{url, head});
}

// The listening socket, the loop's own: it takes each connection itself,
// so that it can count it against the shares first.
int Server::listen_on(const Listen &l) {
  const int family = l.ipv6 ? AF_INET6 : AF_INET;
  const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) failure("cannot serve on " + printable(o_.listen) + ": " + strerror(errno));
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (l.ipv6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  const socklen_t len = l.ipv6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
  // A backlog that holds a burst of connections while the loop serves.
  if (bind(fd, reinterpret_cast<const struct sockaddr *>(&l.addr), len) != 0 || listen(fd, 1024) != 0) {
    const int e = errno;
    close(fd);
    failure("cannot serve on " + printable(o_.listen) + ": " + strerror(e));
  }
  return fd;
}

int Server::run(const Listen &l) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  deadline_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0 || deadline_fd_ < 0) failure(std::string("cannot make an eventfd: ") + strerror(errno));
  listen_fd_ = listen_on(l);
  // Room in the library for every connection counted, and for those cut
  // but not yet closed by it.
  const unsigned limit = static_cast<unsigned>(2 * (o_.max_clients + o_.max_streams));
  // The library's threads: one on a single processor, else up to
  // kHttpThreads, each with its share of the connections.
  const unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(), kHttpThreads));
  const unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET;
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &on_request, this, MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_LIMIT,
      limit, MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(o_.timeout_s), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      kConnectionMemory, MHD_OPTION_NOTIFY_CONNECTION, &on_connection, this, MHD_OPTION_NOTIFY_COMPLETED, &on_completed,
      this, MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_UNESCAPE_CALLBACK, &unescape, nullptr, MHD_OPTION_END);
  if (!daemon_) failure("cannot serve on " + printable(o_.listen) + ": " + strerror(errno));
  struct sockaddr_storage bound {};
  socklen_t len = sizeof bound;
  int port = 0;
  if (getsockname(listen_fd_, reinterpret_cast<struct sockaddr *>(&bound), &len) == 0)
    port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<struct sockaddr_in6 *>(&bound)->sin6_port
                                             : reinterpret_cast<struct sockaddr_in *>(&bound)->sin_port);
  char host[INET6_ADDRSTRLEN] = "";
  if (l.ipv6)
    inet_ntop(AF_INET6, &reinterpret_cast<const struct sockaddr_in6 *>(&l.addr)->sin6_addr, host, sizeof host);
  else inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in *>(&l.addr)->sin_addr, host, sizeof host);
  warn(std::string("serving the board on http://") + (l.ipv6 ? "[" : "") + host + (l.ipv6 ? "]" : "") + ":" +
       std::to_string(port) + "/");

  // The stop signals are taken only inside the loop's wait (ppoll), so
  // one that arrives between the look at the flag and the wait ends the
  // wait at once.  The board thread takes no signal but its wake-up, with
  // which the loop ends its wait for the board when stopping.
  sigset_t stops, loop_mask, board_mask, old_mask, blocked;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &old_mask);
  loop_mask = old_mask;
  sigdelset(&loop_mask, SIGINT);
  sigdelset(&loop_mask, SIGTERM);
  set_signal(board_wake_signal(), on_board_wake);
  sigfillset(&board_mask);
  sigdelset(&board_mask, board_wake_signal());
  pthread_sigmask(SIG_SETMASK, &board_mask, &blocked);
  std::thread board([this] {
    board_loop();
    board_done_ = true;
  });
  pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
  next_keepalive_ = monotonic_ms() + kKeepaliveMs;
  int64_t head_deadline = 0;
  while (!stop_requested()) {
    int64_t now = monotonic_ms();
    const bool accepting = now >= accept_paused_until_;
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    struct pollfd fds[3 + kPendingMax] = {
        {deadline_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {accepting ? listen_fd_ : -1, POLLIN, 0}};
    nfds_t nfds = 3;
    // The held connections that have sent nothing yet: their first bytes
    // wake the loop (the others are looked at every turn).
    for (const Pending &p : pending_)
      if (!p.brings) fds[nfds++] = {p.fd, POLLIN, 0};
    // The wait ends at the first of the deadlines: a request head's, the
    // keep-alive comment of the streams, accepting again after a rest, the
    // next look at held connections.  (The library keeps its own.)
    int64_t wait_ms = -1;
    const auto until = [&wait_ms, now](int64_t deadline) {
      const int64_t ms = deadline > now ? deadline - now : 0;
      if (wait_ms < 0 || ms < wait_ms) wait_ms = ms;
    };
    if (head_deadline) until(head_deadline);
    if (any_stream()) until(next_keepalive_);
    if (!accepting) until(accept_paused_until_);
    if (!pending_.empty()) until(now + 50);
    struct timespec ts = {static_cast<time_t>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000000L};
    planned_wake_ = wait_ms < 0 ? 0 : now + wait_ms;
    lock.unlock();
    if (ppoll(fds, nfds, wait_ms < 0 ? nullptr : &ts, &loop_mask) < 0)
      for (nfds_t i = 0; i < nfds; ++i) fds[i].revents = 0;  // a signal: only the flag is looked at
    lock.lock();
    if (fds[2].revents & POLLIN) accept_new();
    if (fds[0].revents & POLLIN) {
      uint64_t n;
      if (read(deadline_fd_, &n, sizeof n) < 0) {
        // Read by nobody else: the deadlines are looked at below.
      }
    }
    if (fds[1].revents & POLLIN) {
      uint64_t n;
      if (read(wake_fd_, &n, sizeof n) > 0) resume_streams();
    }
    now = monotonic_ms();
    if (now >= next_keepalive_) {
      // A comment now and then: proxies keep the stream, and a client that
      // went away is found out when the write fails.
      {
        std::lock_guard<std::mutex> streams_lock(streams_mutex_);
        for (Stream *s : streams_)
          if (s->drained()) {
            s->pending = ":\n\n";
            s->off = 0;
          }
      }
      resume_streams();
      next_keepalive_ = now + kKeepaliveMs;
    }
    head_deadline = sweep();
    if (!pending_.empty()) serve_pending();
  }
  stop_ = true;
  // The wake-up may come just before the board thread begins a wait: it
  // is sent again until the thread has ended.
  while (!board_done_) {
    pthread_kill(board.native_handle(), board_wake_signal());
    struct timespec pause = {0, 5 * 1000000L};
    nanosleep(&pause, nullptr);
  }
  board.join();
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  // Suspended streams are resumed to end them before the daemon stops
  // (which waits for the library's threads, so the mutex is not held).
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    {
      std::lock_guard<std::mutex> streams_lock(streams_mutex_);
      stopping_ = true;
    }
    resume_streams();
  }
  MHD_stop_daemon(daemon_);
  for (const Pending &p : pending_) close(p.fd);
  close(listen_fd_);
  close(wake_fd_);
  close(deadline_fd_);
  return kOk;
}

}  // namespace web
}  // namespace cli
