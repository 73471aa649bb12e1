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
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "base/failure.h"
#include "base/args.h"
#include "region/region.h"
#include "render/json.h"
#include "base/diagnostics.h"
#include "base/options.h"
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
constexpr int kOverCapRoom = 64;             // connections beyond the cap that still get their 503
// How often the event thread looks whether the server is stopping.
constexpr int64_t kStopLookMs = 200;
constexpr int64_t kKeepaliveMs = 15000;

struct Options {
  std::string listen = "127.0.0.1:" + std::to_string(kDefaultPort);
  std::string token_file, cors;
  bool insecure = false;
  long long max_clients = 256, timeout_s = 10, history = 1024;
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
                  "token being FILE's first line (FILE readable by its owner\n"
                  "only); needed to bind anything but loopback")
          .completing(Completion::kFile),
      flag_option("--insecure", o.insecure, "bind anything but loopback without a token"),
      custom_option("--cors", "ORIGIN", "an origin (https://host:port)", cors,
                    "allow scripts of ORIGIN to read the answers (CORS)"),
      whole_option("--max-clients", "N", o.max_clients, 1, 4096,
                   "connections served at once (default 256); more are\n"
                   "answered 503"),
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

// The token: the first line of a regular file that only its owner may read
// or write, as with any secret.
std::string read_token(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) failure("cannot open the token file " + printable(path) + ": " + strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    failure("the token file " + printable(path) + " is not a regular file");
  }
  if (st.st_mode & 077) {
    close(fd);
    failure("the token file " + printable(path) + " may be read or written by others (mode " +
            std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
            std::to_string(st.st_mode & 7) + "): make it the owner's alone (chmod 600)");
  }
  std::string text;
  char buf[512];
  ssize_t n;
  while (text.size() < 4096 && (n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  if (text.size() < 16)
    failure("the token in " + printable(path) + " is shorter than 16 characters: use a long random one");
  return text;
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

// A connection as the loop sees it: its socket and the time by which its
// request head must have arrived (0: none pending).
struct Client {
  int fd = -1;
  int64_t head_deadline = 0;
  bool over_cap = false;
  bool cut = false;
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
  Server(const Options &o, const Region &r, std::string token) : o_(o), region_(r), token_(std::move(token)) {}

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
  std::string token_;
  struct MHD_Daemon *daemon_ = nullptr;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  bool stopping_ = false;

  std::set<Client *> clients_;
  int active_ = 0;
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
    Client *cl = new Client;
    const union MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    cl->fd = info ? info->connect_fd : -1;
    cl->head_deadline = monotonic_ms() + o_.timeout_s * 1000;
    cl->over_cap = ++active_ > o_.max_clients;
    clients_.insert(cl);
    *socket_context = cl;
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    // Called before the library closes the socket, so no descriptor in the
    // table is ever one the system has handed out again.
    Client *cl = static_cast<Client *>(*socket_context);
    if (cl) {
      clients_.erase(cl);
      --active_;
      delete cl;
    }
    *socket_context = nullptr;
  }
}

void Server::completed(struct MHD_Connection *c) {
  // A connection kept open must bring its next request within the timeout.
  if (Client *cl = client_of(c)) cl->head_deadline = monotonic_ms() + o_.timeout_s * 1000;
}

// A request head that is not complete by its deadline (a client sending a
// byte now and then) ends the connection: shutdown() makes the library see
// the end of the stream and close it in its own time.
void Server::sweep() {
  const int64_t now = monotonic_ms();
  for (Client *cl : clients_)
    if (!cl->cut && cl->head_deadline && now >= cl->head_deadline && cl->fd >= 0) {
      shutdown(cl->fd, SHUT_RDWR);
      cl->cut = true;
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

std::string error_json(const std::string &what) {
  std::string s = "{\"error\":\"";
  for (char ch : printable(what)) {
    if (ch == '"' || ch == '\\') s += '\\';
    s += ch;
  }
  return s + "\"}\n";
}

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
    if (cl) cl->head_deadline = 0;
    if (!cl || cl->over_cap)
      return answer(c, MHD_HTTP_SERVICE_UNAVAILABLE, kText, "too many connections; try again\n", true);
    if (method != "GET" && !head)
      return answer(c, MHD_HTTP_METHOD_NOT_ALLOWED, kText, "only GET and HEAD\n", true, "GET, HEAD");
    return MHD_YES;
  }
  if (upload_size && *upload_size) {
    *upload_size = 0;  // a body on a GET: not read
    return MHD_YES;
  }
  // The page and its script and style hold no board data when a token is
  // needed: a browser loads them without it, and the script asks for it.
  if (url == "/")
    return answer(c, MHD_HTTP_OK, "text/html; charset=utf-8",
                  token_.empty() ? page_html(read_board_serialised(ReadScope())) : page_html_token());
  if (url == "/dashboard.js") return answer(c, MHD_HTTP_OK, "text/javascript; charset=utf-8", kDashboardScript);
  if (url == "/dashboard.css") return answer(c, MHD_HTTP_OK, "text/css; charset=utf-8", kDashboardStyle);
  if (!token_.empty()) {
    const char *auth = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Authorization");
    const std::string given = auth ? auth : "";
    if (given.compare(0, 7, "Bearer ") != 0 || !same_secret(given.substr(7), token_))
      return answer(c, MHD_HTTP_UNAUTHORIZED, kText, "a bearer token is needed\n");
  }

  if (url == "/metrics") {
    const Board b = read_board_serialised(ReadScope());
    return answer(c, MHD_HTTP_OK, "text/plain; version=0.0.4; charset=utf-8", metrics_text(b));
  }
  if (url == "/api/board")
    return answer(c, MHD_HTTP_OK, kJson, board_json(read_board_serialised(ReadScope()), region_, -1) + "\n");
  const bool conn = url.compare(0, 10, "/api/conn/") == 0, line = url.compare(0, 10, "/api/line/") == 0;
  if (conn || line) return object(c, url, conn);
  if (url == "/api/events") return event_stream(c, head);
  return answer(c, MHD_HTTP_NOT_FOUND, kText, "not found\n");
}

enum MHD_Result Server::object(struct MHD_Connection *c, const std::string &url, bool conn) {
  ReadScope scope;
  scope.globals = scope.tables = false;
  scope.conns = conn;
  scope.sgs = !conn;
  const Board b = read_board_serialised(scope);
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

// The board thread: each change becomes events in the ring, then the loop
// is woken.
void Server::board_loop() {
  Board prev = read_board_serialised(event_scope());
  while (!stop_) {
    Board cur;
    if (!wait_board_change(prev, cur, 1000, stop_)) continue;
    const int64_t t = realtime_ms();
    const std::vector<Event> events = board_events(prev, cur);
    prev = std::move(cur);
    if (events.empty()) continue;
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
}

int Server::run(const Listen &l) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) failure(std::string("cannot make an eventfd: ") + strerror(errno));
  const unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | (l.ipv6 ? MHD_USE_IPv6 : 0);
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &on_request, this, MHD_OPTION_SOCK_ADDR, &l.addr, MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(o_.max_clients + kOverCapRoom), MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(o_.timeout_s), MHD_OPTION_CONNECTION_MEMORY_LIMIT, kHeaderMemory,
      MHD_OPTION_NOTIFY_CONNECTION, &on_connection, this, MHD_OPTION_NOTIFY_COMPLETED, &on_completed, this,
      MHD_OPTION_LISTEN_BACKLOG_SIZE, 256u, MHD_OPTION_UNESCAPE_CALLBACK, &unescape, nullptr, MHD_OPTION_END);
  if (!daemon_) failure("cannot serve on " + printable(o_.listen) + ": " + strerror(errno));
  const union MHD_DaemonInfo *lfd = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_LISTEN_FD);
  const union MHD_DaemonInfo *efd = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
  struct sockaddr_storage bound {};
  socklen_t len = sizeof bound;
  int port = 0;
  if (lfd && getsockname(lfd->listen_fd, reinterpret_cast<struct sockaddr *>(&bound), &len) == 0)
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
    struct pollfd fds[2] = {{efd ? efd->epoll_fd : -1, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    MHD_UNSIGNED_LONG_LONG mhd_timeout = 0;
    int timeout = 200;
    if (MHD_get_timeout(daemon_, &mhd_timeout) == MHD_YES && mhd_timeout < 200) timeout = static_cast<int>(mhd_timeout);
    poll(fds, 2, timeout);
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
  }
  stop_ = true;
  board.join();
  // Suspended streams are resumed to end them before the daemon stops.
  stopping_ = true;
  resume_streams();
  MHD_run(daemon_);
  MHD_stop_daemon(daemon_);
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
  attach_reader(r);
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
