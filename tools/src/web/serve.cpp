// wanboard serve: the board over HTTP, for Prometheus (/metrics), scripts
// (/api/...), a live event stream (/api/events, Server-Sent Events) and a
// dashboard page (/).
//
// The HTTP protocol is libmicrohttpd's, run from this thread's own loop
// (external polling on its epoll descriptor), so that every callback, the
// connection table and the slow-client deadlines live on one thread
// without locks.  A second thread waits for the board to change, turns
// the difference of two snapshots into events (events.h), keeps the last
// ones in a bounded ring and wakes the loop through an eventfd; the loop
// resumes the suspended event streams, which take what is new from the
// ring.  Nothing here writes the region: every view is a read_board()
// snapshot, and the reconnection queries, which consume a shared flag,
// are never called.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/failure.h"
#include "base/args.h"
#include "region/region.h"
#include "render/json.h"
#include "base/diagnostics.h"
#include "base/options.h"
#include "base/secret_file.h"
#include "base/system.h"
#include "events/events.h"
#include "base/format.h"
#include "region/loop.h"
#include "render/metrics.h"
#include "board/select.h"
#include "web/serve.h"
#include "web/serve_command.h"

namespace cli {
inline namespace web {

namespace {

constexpr int kDefaultPort = 9188;
constexpr size_t kHeaderMemory = 32 * 1024;  // per connection: request head and buffers
// A connection that has not brought a complete request head within this
// is the first to be closed when a new one needs its place.
constexpr int64_t kHeadGraceMs = 2000;
// Connections the loop takes from the listening socket before it serves
// the ones it has again: fewer than the pending ones it holds, so that a
// burst cannot push out one whose request is about to be read.
constexpr int kAcceptBurst = 32;
// New connections held, when full, for their request to arrive, and for
// how long.
constexpr size_t kPendingMax = 64;
constexpr int64_t kPendingMs = 250;
// How often the event thread looks whether the server is stopping.
constexpr int64_t kStopLookMs = 200;
constexpr int64_t kKeepaliveMs = 15000;

struct Options {
  std::string listen = "127.0.0.1:" + std::to_string(kDefaultPort);
  std::string token_file, cors;
  bool insecure = false;
  long long max_clients = 256, max_streams = 256, max_per_address = 64, timeout_s = 10, history = 1024;
};

OptionSpec serve_table(Options &o) {
  OptionSpec l("serve", "",
               "Serves the board over HTTP until SIGINT or SIGTERM (GET and HEAD only):\n"
               "  /                 a dashboard page (live with script, a table without)\n"
               "  /metrics          the board for Prometheus, as 'wanboard metrics' prints it\n"
               "  /api/board        the document of 'wanboard json'\n"
               "  /api/conn/N|NAME  one connection's object; /api/line/N|NAME one line's\n"
               "  /api/events       the events of 'watch --json' as Server-Sent Events, with\n"
               "                    an id each and watch's line as a 'text' field;\n"
               "                    Last-Event-ID resumes while they are held\n"
               "\n");
  const auto cors = [&o](const std::string &v) {
    for (char c : v)
      if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
        usage_error("--cors needs an origin without spaces or control characters");
    if (v.empty()) usage_error("--cors needs an origin");
    o.cors = v;
  };
  l.options = {
      custom_option(
          "--listen", "ADDR:PORT", "an address and port: ADDR:PORT", [&o](const std::string &v) { o.listen = v; },
          "the address to bind (default 127.0.0.1:9188; IPv6 as\n"
          "[::1]:PORT; port 0 takes a free one, named on stderr)"),
      text_option("--token", "FILE", o.token_file, "a file holding the token",
                  "every request needs 'Authorization: Bearer TOKEN', the\n"
                  "token being FILE's first line (FILE the server's user's\n"
                  "or root's, readable by its owner only); needed to bind\n"
                  "anything but loopback")
          .completing(Completion::kFile),
      flag_option("--insecure", o.insecure, "bind anything but loopback without a token"),
      custom_option("--cors", "ORIGIN", "an origin (https://host:port)", cors,
                    "allow scripts of ORIGIN to read the answers (CORS)"),
      whole_option("--max-clients", "N", o.max_clients, 1, 4096,
                   "connections for requests at once (default 256); when\n"
                   "full, one that has sent no complete request for 2 s is\n"
                   "closed for a new one, else the new one is answered 503"),
      whole_option("--max-streams", "N", o.max_streams, 1, 4096,
                   "event streams at once, apart from --max-clients\n"
                   "(default 256); more are answered 503"),
      whole_option("--max-per-address", "N", o.max_per_address, 1, 4096,
                   "connections one client address (IPv4, or an IPv6 /64)\n"
                   "may hold for requests, and event streams it may hold\n"
                   "(default 64 each)"),
      whole_option("--timeout", "S", o.timeout_s, 1, 3600,
                   "a request must arrive within S seconds, an idle\n"
                   "connection is closed after S (default 10)")
          .giving("whole seconds from 1 to 3600")
          .needing("a number of seconds"),
      whole_option("--history", "N", o.history, 1, 100000, "events held for resumption (default 1024)"),
  };
  return l;
}

}  // namespace

OptionSpec serve_spec() { return table_texts(serve_table); }

namespace {

// ADDR:PORT as a socket address; loopback says whether it is one.
struct Listen {
  struct sockaddr_storage addr {};
  bool ipv6 = false, loopback = false;
};

Listen parse_listen(const std::string &text) {
  Listen l;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    usage_error("bad --listen '" + printable(text) + "': give ADDR:PORT, e.g. 127.0.0.1:9188");
  std::string host = text.substr(0, colon);
  long long port;
  if (!parse_int(text.substr(colon + 1), 0, 65535, port))
    usage_error("bad port in --listen '" + printable(text) + "': give 0 to 65535");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    auto *a6 = reinterpret_cast<struct sockaddr_in6 *>(&l.addr);
    if (inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) != 1)
      usage_error("bad IPv6 address in --listen '" + printable(text) + "'");
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    l.ipv6 = true;
    l.loopback = IN6_IS_ADDR_LOOPBACK(&a6->sin6_addr);
  } else {
    auto *a4 = reinterpret_cast<struct sockaddr_in *>(&l.addr);
    if (inet_pton(AF_INET, host.c_str(), &a4->sin_addr) != 1)
      usage_error("bad address in --listen '" + printable(text) + "': give a numeric IPv4 address or [IPv6]");
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    l.loopback = (ntohl(a4->sin_addr.s_addr) >> 24) == 127;
  }
  return l;
}

// The token: the first line of a regular file that belongs to the server's
// user or to root and that no one else may read or write, as with any
// secret.  Spaces and tabs around it are not part of it (a header's value
// loses them on the way).
std::string read_token(const std::string &path) {
  std::string text = read_secret_file(path, "token", "the server's user");
  const size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
  text = first == std::string::npos ? std::string() : text.substr(first, last + 1 - first);
  if (text.empty())
    failure("the token file " + printable(path) + " has no token: its first line is empty or only spaces");
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
      failure("the token in " + printable(path) + " has a space or a control character: use printable ASCII only");
  if (text.size() < 16)
    failure("the token in " + printable(path) + " is shorter than 16 characters: use a long random one");
  return text;
}

// The credentials of an Authorization value with the scheme Bearer (its
// name in any case, then one or more spaces); empty when it has another.
std::string bearer_credentials(const char *value) {
  if (!value || strncasecmp(value, "Bearer", 6) != 0 || value[6] != ' ') return std::string();
  const char *p = value + 6;
  while (*p == ' ') ++p;
  return p;
}

// Compares in a time that depends only on the lengths, not on where the
// texts differ.
bool same_secret(const std::string &given, const std::string &secret) {
  unsigned char diff = given.size() == secret.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ secret[secret.empty() ? 0 : i % secret.size()]);
  return diff == 0;
}

int64_t realtime_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::mutex board_mutex;

class Server;

// A connection as the loop sees it: its socket, its client's address (as
// the shares count it), and since when it waits for a request head (0
// while a request is in hand).
struct Client {
  int fd = -1;
  std::string peer;
  int64_t waiting_since = 0;
  bool asked = false;   // it has brought a request
  bool stream = false;  // its request is /api/events: counted with the streams
  bool cut = false;     // closed by the server, no longer counted
};

// What one client address holds.
struct Share {
  int requests = 0, streams = 0;
};

// A new connection that found no place, held outside the library until
// its request arrives or its time is up.
struct Pending {
  int fd = -1;
  struct sockaddr_storage addr {};
  socklen_t len = 0;
  std::string peer;
  int64_t until = 0;
  bool brings = false;  // its request has begun to arrive
};

// One /api/events response.
struct Stream {
  Server *server = nullptr;
  struct MHD_Connection *conn = nullptr;
  uint64_t last_id = 0;
  std::string pending;
  size_t off = 0;
  bool suspended = false;
};

class Server {
 public:
  Server(const Options &o, const Region &r, std::string token)
      : o_(o), region_(r), follower_(region_, warn), token_(std::move(token)) {}

  int run(const Listen &listen);

  // Callbacks of the HTTP library.
  enum MHD_Result request(struct MHD_Connection *c, const char *url, const char *method, size_t *upload_size,
                          void **req_cls);
  void connection(struct MHD_Connection *c, void **socket_context, enum MHD_ConnectionNotificationCode code);
  void completed(struct MHD_Connection *c);
  ssize_t stream_read(Stream *s, char *buf, size_t max);
  void stream_free(Stream *s);

 private:
  void board_loop();
  int listen_on(const Listen &l);
  void accept_new();
  bool admit(const std::string &peer, bool bringing);
  bool evict(const std::string *peer, int64_t now, bool any_age);
  void hand_over(int fd, const struct sockaddr_storage &addr, socklen_t len, const std::string &peer);
  void serve_pending();
  void cut(Client *cl);
  void uncount(Client *cl);
  bool attach_region(Board &prev);
  bool follow_region();
  bool snapshot(const ReadScope &scope, Board &b);
  enum MHD_Result no_region(struct MHD_Connection *c);
  void publish(const std::vector<Event> &events);
  void sweep();
  // The answers of /api/conn/N|NAME and /api/line/N|NAME, and of /api/events.
  enum MHD_Result object(struct MHD_Connection *c, const std::string &url, bool conn);
  enum MHD_Result event_stream(struct MHD_Connection *c, bool head);
  void resume_streams();
  enum MHD_Result answer(struct MHD_Connection *c, unsigned status, const std::string &type, const std::string &body,
                         bool close = false, const char *allow = nullptr);
  void common_headers(struct MHD_Response *r, const std::string &type);
  bool fill(Stream *s);

  const Options &o_;
  Region region_;
  // The region file as it comes and goes: attached, waited for and
  // replaced by the board thread alone, under board_mutex, so a request
  // never reads while the region is let go.
  RegionFollower follower_;
  bool attached_ = false;  // under board_mutex
  std::string attach_failure_;
  std::string token_;
  struct MHD_Daemon *daemon_ = nullptr;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  bool stopping_ = false;

  int listen_fd_ = -1;
  int64_t accept_paused_until_ = 0;  // out of descriptors: accepting rests a moment
  std::set<Client *> clients_;
  Client *adding_ = nullptr;  // the connection being handed to the library
  std::map<std::string, Share> shares_;
  std::deque<Pending> pending_;
  int requests_ = 0, stream_count_ = 0;
  std::set<Stream *> streams_;
  int64_t next_keepalive_ = 0;

  // The ring of events, shared with the board thread.
  std::mutex ring_mutex_;
  std::deque<std::pair<uint64_t, std::string>> ring_;
  uint64_t newest_id_ = 0;
};

enum MHD_Result on_request(void *cls, struct MHD_Connection *c, const char *url, const char *method, const char *,
                           const char *, size_t *upload_size, void **req_cls) {
  return static_cast<Server *>(cls)->request(c, url, method, upload_size, req_cls);
}

void on_connection(void *cls, struct MHD_Connection *c, void **socket_context,
                   enum MHD_ConnectionNotificationCode code) {
  static_cast<Server *>(cls)->connection(c, socket_context, code);
}

void on_completed(void *cls, struct MHD_Connection *c, void **, enum MHD_RequestTerminationCode) {
  static_cast<Server *>(cls)->completed(c);
}

ssize_t on_stream_read(void *cls, uint64_t, char *buf, size_t max) {
  Stream *s = static_cast<Stream *>(cls);
  return s->server->stream_read(s, buf, max);
}

void on_stream_free(void *cls) {
  Stream *s = static_cast<Stream *>(cls);
  s->server->stream_free(s);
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

Client *client_of(struct MHD_Connection *c) {
  const union MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Client *>(info->socket_context) : nullptr;
}

void Server::connection(struct MHD_Connection *c, void **socket_context, enum MHD_ConnectionNotificationCode code) {
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    // Called within MHD_add_connection, for the connection accept_new
    // counted.
    Client *cl = adding_;
    adding_ = nullptr;
    if (!cl) {
      cl = new Client;
      ++requests_;
    }
    const union MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    cl->fd = info ? info->connect_fd : -1;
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
  if (Client *cl = client_of(c))
    if (!cl->stream) cl->waiting_since = monotonic_ms();
}

// A request head that is not complete by its deadline (a client sending a
// byte now and then) ends the connection.
void Server::sweep() {
  const int64_t now = monotonic_ms();
  for (Client *cl : clients_)
    if (!cl->cut && cl->waiting_since && now - cl->waiting_since >= o_.timeout_s * 1000) cut(cl);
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

// Refuses a connection at once: what it has sent is read (so that closing
// sends no reset ahead of the answer), a 503 written, and it is closed.
void refuse(int fd) {
  static const char k503[] =
      "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 1\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 31\r\n\r\ntoo many connections; try again\n";
  char sink[4096];
  for (int i = 0; i < 4 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  if (send(fd, k503, sizeof k503 - 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
    // Gone already, or its buffer full: it is closed all the same.
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

// Counts a connection and hands it to the library.
void Server::hand_over(int fd, const struct sockaddr_storage &addr, socklen_t len, const std::string &peer) {
  Client *cl = new Client;
  cl->peer = peer;
  cl->waiting_since = monotonic_ms();
  ++requests_;
  ++shares_[peer].requests;
  adding_ = cl;
  if (MHD_add_connection(daemon_, fd, reinterpret_cast<const struct sockaddr *>(&addr), len) != MHD_YES && adding_) {
    // Refused by the library, which has closed the socket.
    adding_ = nullptr;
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

void Server::common_headers(struct MHD_Response *r, const std::string &type) {
  MHD_add_response_header(r, "Content-Type", type.c_str());
  MHD_add_response_header(r, "Cache-Control", "no-store");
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

// {"error": what}; what is a message, its region or request text already
// made printable where it was put in, so only JSON's own escapes are added.
std::string error_json(const std::string &what) {
  std::string s = "{\"error\":\"";
  for (char ch : what) {
    if (ch == '"' || ch == '\\') {
      s += '\\';
      s += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(ch));
      s += buf;
    } else {
      s += ch;
    }
  }
  return s + "\"}\n";
}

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

const char kJson[] = "application/json";
const char kText[] = "text/plain; charset=utf-8";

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
    if (!cl || cl->cut)
      return answer(c, MHD_HTTP_SERVICE_UNAVAILABLE, kText, "too many connections; try again\n", true);
    cl->waiting_since = 0;
    cl->asked = true;
    const Framing framing = framing_of(c);
    const std::string fault = framing_fault(framing);
    if (!fault.empty()) return answer(c, MHD_HTTP_BAD_REQUEST, kText, "bad request: " + fault + "\n", true);
    if (method != "GET" && !head)
      return answer(c, MHD_HTTP_METHOD_NOT_ALLOWED, kText, "only GET and HEAD\n", true, "GET, HEAD");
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
  // The page and its script and style hold no board data when a token is
  // needed: a browser loads them without it, and the script asks for it.
  if (url == "/") {
    if (!token_.empty()) return answer(c, MHD_HTTP_OK, "text/html; charset=utf-8", page_html_token());
    Board page;
    if (!snapshot(ReadScope(), page)) return no_region(c);
    return answer(c, MHD_HTTP_OK, "text/html; charset=utf-8", page_html(page));
  }
  if (url == "/dashboard.js") return answer(c, MHD_HTTP_OK, "text/javascript; charset=utf-8", kDashboardScript);
  if (url == "/dashboard.css") return answer(c, MHD_HTTP_OK, "text/css; charset=utf-8", kDashboardStyle);
  if (!token_.empty()) {
    const char *auth = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Authorization");
    const std::string given = bearer_credentials(auth);
    if (given.empty() || !same_secret(given, token_))
      return answer(c, MHD_HTTP_UNAUTHORIZED, kText, "a bearer token is needed\n");
  }

  Board b;
  if (url == "/metrics") {
    // Without a region the exposition says so (wanboard_up 0), as the
    // metrics command's.
    return answer(c, MHD_HTTP_OK, "text/plain; version=0.0.4; charset=utf-8",
                  snapshot(ReadScope(), b) ? metrics_text(b) : metrics_without_region());
  }
  if (url == "/api/board") {
    if (!snapshot(ReadScope(), b)) return no_region(c);
    return answer(c, MHD_HTTP_OK, kJson, board_json(b, region_, -1) + "\n");
  }
  const bool conn = url.compare(0, 10, "/api/conn/") == 0, line = url.compare(0, 10, "/api/line/") == 0;
  if (conn || line) return object(c, url, conn);
  if (url == "/api/events") return event_stream(c, head);
  // Under /api/ every answer is JSON, a path it does not know too.
  if (url.compare(0, 5, "/api/") == 0)
    return answer(
        c, MHD_HTTP_NOT_FOUND, kJson,
        error_json("no such path: the API has /api/board, /api/conn/N|NAME, /api/line/N|NAME and /api/events"));
  return answer(c, MHD_HTTP_NOT_FOUND, kText, "not found\n");
}

enum MHD_Result Server::object(struct MHD_Connection *c, const std::string &url, bool conn) {
  ReadScope scope;
  scope.globals = scope.tables = false;
  scope.conns = conn;
  scope.sgs = !conn;
  Board b;
  if (!snapshot(scope, b)) return no_region(c);
  std::string why;
  const std::string which = url.substr(10);
  const int n = conn ? find_conn(b, which, &why) : find_line(b, which, &why);
  if (n < 0) return answer(c, MHD_HTTP_NOT_FOUND, kJson, error_json(why));
  return answer(c, MHD_HTTP_OK, kJson,
                (conn ? conn_json_text(b.conns.at(static_cast<size_t>(n)), -1)
                      : line_json_text(b.sgs.at(static_cast<size_t>(n)), -1)) +
                    "\n");
}

// An event stream from the event after Last-Event-ID, when that is still
// held, else from now after a resync event.
enum MHD_Result Server::event_stream(struct MHD_Connection *c, bool head) {
  if (head) return answer(c, MHD_HTTP_OK, "text/event-stream", "");
  // A stream leaves the requests' count for the streams' own.
  Client *cl = client_of(c);
  if (!cl || cl->cut) return MHD_NO;
  Share &share = shares_[cl->peer];
  if (stream_count_ >= o_.max_streams || share.streams >= o_.max_per_address)
    return answer(c, MHD_HTTP_SERVICE_UNAVAILABLE, kText, "too many event streams; try again\n", true);
  cl->stream = true;
  --requests_;
  --share.requests;
  ++stream_count_;
  ++share.streams;
  Stream *s = new Stream;
  s->server = this;
  s->conn = c;
  s->pending = "retry: 2000\n\n";
  const char *last = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Last-Event-ID");
  long long from;
  {
    std::lock_guard<std::mutex> lock(ring_mutex_);
    s->last_id = newest_id_;
    if (last && parse_int(last, 0, 999999999999999LL, from)) {
      const uint64_t oldest = ring_.empty() ? newest_id_ + 1 : ring_.front().first;
      if (static_cast<uint64_t>(from) + 1 >= oldest && static_cast<uint64_t>(from) <= newest_id_) {
        s->last_id = static_cast<uint64_t>(from);
      } else {
        // Not held any more (or from another run of the server): the
        // client learns that it missed events and reads the board again.
        s->pending += "event: resync\ndata: {\"last_event_id\":" + std::to_string(from) +
                      ",\"next_id\":" + std::to_string(newest_id_ + 1) + "}\n\n";
      }
    }
  }
  struct MHD_Response *r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, on_stream_read, s, on_stream_free);
  if (!r) {
    delete s;
    return MHD_NO;
  }
  streams_.insert(s);
  common_headers(r, "text/event-stream");
  const enum MHD_Result ret = MHD_queue_response(c, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return ret;
}

// What the stream has not sent yet, from the ring; false when nothing.
bool Server::fill(Stream *s) {
  if (s->off < s->pending.size()) return true;
  s->pending.clear();
  s->off = 0;
  std::lock_guard<std::mutex> lock(ring_mutex_);
  if (s->last_id >= newest_id_) return false;
  const uint64_t oldest = ring_.empty() ? newest_id_ + 1 : ring_.front().first;
  if (s->last_id + 1 < oldest) {
    // Fell so far behind that the ring moved past it.
    s->pending = "event: resync\ndata: {\"last_event_id\":" + std::to_string(s->last_id) +
                 ",\"next_id\":" + std::to_string(oldest) + "}\n\n";
    s->last_id = oldest - 1;
  }
  for (size_t i = static_cast<size_t>(s->last_id + 1 - oldest); i < ring_.size() && s->pending.size() < 65536; ++i) {
    s->pending += "id: " + std::to_string(ring_[i].first) + "\ndata: " + ring_[i].second + "\n\n";
    s->last_id = ring_[i].first;
  }
  return true;
}

ssize_t Server::stream_read(Stream *s, char *buf, size_t max) {
  if (stopping_) return MHD_CONTENT_READER_END_OF_STREAM;
  if (!fill(s)) {
    MHD_suspend_connection(s->conn);
    s->suspended = true;
    return 0;
  }
  const size_t n = std::min(max, s->pending.size() - s->off);
  memcpy(buf, s->pending.data() + s->off, n);
  s->off += n;
  return static_cast<ssize_t>(n);
}

void Server::stream_free(Stream *s) {
  streams_.erase(s);
  delete s;
}

void Server::resume_streams() {
  for (Stream *s : streams_)
    if (s->suspended) {
      s->suspended = false;
      MHD_resume_connection(s->conn);
    }
}

// A snapshot of the attached region; false while there is none.
bool Server::snapshot(const ReadScope &scope, Board &b) {
  std::lock_guard<std::mutex> lock(board_mutex);
  if (!attached_) return false;
  b = read_board(scope);
  return true;
}

enum MHD_Result Server::no_region(struct MHD_Connection *c) {
  return answer(c, MHD_HTTP_SERVICE_UNAVAILABLE, kJson,
                error_json("no region " WANBOARD_REGION_NAME " in " + printable(region_.dir) +
                           " yet: waiting for a line daemon to make it"));
}

// Waits for the region file (saying once that it is missing) and attaches
// it; prev is then the board the first events are compared with: an empty
// one for a region that came into being while waited for.  A file that
// cannot be attached (a wrong size, objects refused) is said once and
// tried again every second.  False when the server stops first.
bool Server::attach_region(Board &prev) {
  const auto wait = [this](int64_t deadline) {
    while (!stop_ && monotonic_ms() < deadline) sleep_ms(std::min<int64_t>(100, deadline - monotonic_ms()));
  };
  while (!stop_) {
    if (!follower_.wait_ready(kIdleLookMs, wait) || stop_) return false;
    try {
      std::lock_guard<std::mutex> lock(board_mutex);
      follower_.attach();
      attached_ = true;
    } catch (const Failure &f) {
      if (f.what() != attach_failure_) warn(f.what());
      attach_failure_ = f.what();
      wait(monotonic_ms() + kIdleLookMs);
      continue;
    }
    attach_failure_.clear();
    prev = follower_.waited() ? empty_board() : read_board_serialised(event_scope());
    return true;
  }
  return false;
}

// Looks whether the region file was replaced, and attaches the new one;
// true when it did.  A new file that cannot be attached leaves none
// attached (requests are then answered 503) until attach_region succeeds.
bool Server::follow_region() {
  std::lock_guard<std::mutex> lock(board_mutex);
  try {
    return follower_.follow();
  } catch (const Failure &f) {
    attached_ = false;  // the old one was let go before the new one was refused
    warn(f.what());
    attach_failure_ = f.what();
    return false;
  }
}

void Server::publish(const std::vector<Event> &events) {
  if (events.empty()) return;
  const int64_t t = realtime_ms();
  {
    std::lock_guard<std::mutex> lock(ring_mutex_);
    for (const Event &e : events) {
      ring_.emplace_back(++newest_id_, stream_event(e, t));
      if (ring_.size() > static_cast<size_t>(o_.history)) ring_.pop_front();
    }
  }
  const uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0) {
    // The counter is full only if the loop has not read it for ages: it
    // will read it, and the streams catch up then.
  }
}

// The board thread: waits for the region, then turns each change into
// events in the ring and wakes the loop.  A region removed and made anew
// (a line daemon starting over) changes no count: it is looked for every
// second, whatever the board does, and the new one is compared with the
// last snapshot of the old.
void Server::board_loop() {
  Board prev;
  if (!attach_region(prev)) return;
  int64_t next_look = monotonic_ms() + kIdleLookMs;
  while (!stop_) {
    Board cur;
    const bool changed = wait_board_change(prev, cur, kIdleLookMs, stop_);
    if (stop_) break;
    bool renewed = false;
    if (monotonic_ms() >= next_look) {
      renewed = follow_region();
      next_look = monotonic_ms() + kIdleLookMs;
      bool attached;
      {
        std::lock_guard<std::mutex> lock(board_mutex);
        attached = attached_;
      }
      if (!attached) {
        // The new file could not be attached: waited for as at the start,
        // then compared with what the old one showed last.
        Board last = std::move(prev);
        if (!attach_region(prev)) break;
        prev = std::move(last);
        renewed = true;
      }
    }
    if (renewed) cur = read_board_serialised(event_scope());
    else if (!changed) continue;
    publish(board_events(prev, cur));
    prev = std::move(cur);
  }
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
  if (wake_fd_ < 0) failure(std::string("cannot make an eventfd: ") + strerror(errno));
  listen_fd_ = listen_on(l);
  // Room in the library for every connection counted, and for those cut
  // but not yet closed by it.
  const unsigned limit = static_cast<unsigned>(2 * (o_.max_clients + o_.max_streams));
  const unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET;
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &on_request, this, MHD_OPTION_CONNECTION_LIMIT, limit, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(o_.timeout_s), MHD_OPTION_CONNECTION_MEMORY_LIMIT, kHeaderMemory,
      MHD_OPTION_NOTIFY_CONNECTION, &on_connection, this, MHD_OPTION_NOTIFY_COMPLETED, &on_completed, this,
      MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_UNESCAPE_CALLBACK, &unescape, nullptr, MHD_OPTION_END);
  if (!daemon_) failure("cannot serve on " + printable(o_.listen) + ": " + strerror(errno));
  const union MHD_DaemonInfo *efd = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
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

  std::thread board([this] { board_loop(); });
  next_keepalive_ = monotonic_ms() + kKeepaliveMs;
  while (!stop_requested()) {
    const bool accepting = monotonic_ms() >= accept_paused_until_;
    struct pollfd fds[3 + kPendingMax] = {
        {efd ? efd->epoll_fd : -1, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {accepting ? listen_fd_ : -1, POLLIN, 0}};
    nfds_t nfds = 3;
    // The held connections that have sent nothing yet: their first bytes
    // wake the loop (the others are looked at every turn).
    for (const Pending &p : pending_)
      if (!p.brings) fds[nfds++] = {p.fd, POLLIN, 0};
    MHD_UNSIGNED_LONG_LONG mhd_timeout = 0;
    int timeout = !pending_.empty() ? 50 : accepting ? 200 : 100;
    if (MHD_get_timeout(daemon_, &mhd_timeout) == MHD_YES && mhd_timeout < static_cast<unsigned>(timeout))
      timeout = static_cast<int>(mhd_timeout);
    poll(fds, nfds, timeout);
    if (fds[2].revents & POLLIN) accept_new();
    if (fds[1].revents & POLLIN) {
      uint64_t n;
      if (read(wake_fd_, &n, sizeof n) > 0) resume_streams();
    }
    const int64_t now = monotonic_ms();
    if (now >= next_keepalive_) {
      // A comment now and then: proxies keep the stream, and a client that
      // went away is found out when the write fails.
      for (Stream *s : streams_)
        if (s->off >= s->pending.size()) {
          s->pending = ":\n\n";
          s->off = 0;
        }
      resume_streams();
      next_keepalive_ = now + kKeepaliveMs;
    }
    MHD_run(daemon_);
    sweep();
    if (!pending_.empty()) serve_pending();
  }
  stop_ = true;
  board.join();
  // Suspended streams are resumed to end them before the daemon stops.
  stopping_ = true;
  resume_streams();
  MHD_run(daemon_);
  MHD_stop_daemon(daemon_);
  for (const Pending &p : pending_) close(p.fd);
  close(listen_fd_);
  close(wake_fd_);
  return kOk;
}

}  // namespace

Board read_board_serialised(const ReadScope &scope) {
  std::lock_guard<std::mutex> lock(board_mutex);
  return read_board(scope);
}

bool wait_board_change(const Board &since, Board &now, long timeout_ms, const std::atomic<bool> &stop) {
  const int64_t deadline = monotonic_ms() + timeout_ms;
  uint32_t seen = since.changes;
  // `stop` is set by the main thread once it has seen a stop signal; the
  // signal is delivered to that thread, so this one waits in short steps.
  while (!stop) {
    const int64_t left = deadline - monotonic_ms();
    const Wake w = left > 0 ? wait_change(seen, std::min<int64_t>(left, kStopLookMs)) : Wake::kTimeout;
    if (w == Wake::kStop) return false;
    // Read after a change, and once at the deadline all the same (the
    // daemon's death changes no count; a platform may count no changes).
    if (w == Wake::kChanged || left <= 0) {
      now = read_board_serialised(event_scope());
      seen = now.changes;
      if (!board_events(since, now).empty()) return true;
      if (left <= 0) return false;
    }
  }
  return false;
}

int cmd_serve(const Region &opt, const std::vector<std::string> &args) {
  Options o;
  if (!parse_options(serve_table(o), args)) return kOk;
  const Listen l = parse_listen(o.listen);
  if (!l.loopback && o.token_file.empty() && !o.insecure)
    usage_error(
        "--listen " + printable(o.listen) +
        " is not a loopback address: give --token FILE (a bearer token every request must bring) or --insecure");
  const std::string token = o.token_file.empty() ? std::string() : read_token(o.token_file);
  const Region r = locate_region(opt.dir);
  // A descriptor for every connection the limits let in, and for those
  // being closed: the soft limit raised as far as that needs, within the
  // hard one (beyond it, accepting rests while connections end).
  struct rlimit files;
  const rlim_t needed = static_cast<rlim_t>(2 * (o.max_clients + o.max_streams) + 64);
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < needed) {
    files.rlim_cur = files.rlim_max == RLIM_INFINITY ? needed : std::min(needed, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  catch_stop_signals();
  set_signal(SIGPIPE, SIG_IGN);
  int status;
  try {
    Server server(o, r, token);
    status = server.run(l);
  } catch (...) {
    wanboard_exit();
    throw;
  }
  wanboard_exit();
  return status;
}

}  // namespace web
}  // namespace cli
