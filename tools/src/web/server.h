// The server of wanboard serve, as its files share it: http_server.cpp
// (the accept loop, the connection accounting and the checks of a request
// head), routes.cpp (the table of paths and their answers),
// event_stream.cpp (the ring of events and the streams that send it) and
// board_thread.cpp (the thread that follows the region and turns its
// changes into events).
//
// The HTTP protocol is libmicrohttpd's, run by its own threads (each an
// epoll loop over a share of the connections), so that the writes of one
// event to many streams go out side by side.  Its callbacks for requests
// and connections hold the server's mutex (the connection table, the
// shares, the kept answers); a stream's body is read under the streams'
// own lock.  The main thread's loop takes the new connections, counts
// them and hands them over, and keeps the slow-client deadlines.  A
// further thread waits for the board to change, turns the difference of
// two snapshots into events (events.h), keeps the last ones in a bounded
// ring and wakes the loop through an eventfd; the loop resumes the
// suspended event streams, which take what is new from the ring.
// Nothing here writes the region: every view is a read_board()
// snapshot, and the reconnection queries, which consume a shared flag,
// are never called.
#ifndef WANBOARD_TOOLS_WEB_SERVER_H
#define WANBOARD_TOOLS_WEB_SERVER_H

#include <microhttpd.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "board/board.h"
#include "region/loop.h"
#include "region/region.h"
#include "web/serve_options.h"

namespace cli {
inline namespace events {
struct Event;
}
inline namespace web {

// The HTTP library's memory for each connection: the request head as
// read, its record of each header line, cookie and argument, the answer's
// head, then the buffer a body is sent from.  Most of a stream's memory is
// this, so it is sized to what a request head needs, not more.
constexpr size_t kConnectionMemory = 6 * 1024;
// What a request head may take of it (head_cost()), the rest kept for the
// answer's head (its header lines besides the --cors origin).
constexpr size_t kAnswerHeadRoom = 1024;
constexpr size_t kHeadRoom = kConnectionMemory - kAnswerHeadRoom;
// What the library keeps for each header line, cookie or argument besides
// its text (a record of seven words, rounded up).
constexpr size_t kHeadRecord = 64;
// The largest head served, as documented: 4 KB in 16 lines.
static_assert(4096 + 16 * kHeadRecord <= kHeadRoom, "a 4 KB head in 16 lines fits");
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
constexpr int64_t kKeepaliveMs = 15000;
// The HTTP library's threads at most (fewer on fewer processors).
constexpr unsigned kHttpThreads = 4;

extern const char kJson[];
extern const char kText[];

// Every read of the region by the server's threads holds it: the board
// thread lets the region go and attaches a new one under it.
extern std::mutex board_mutex;

int64_t realtime_ms();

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
  // The stream's own lines (retry, resync, keep-alive) not yet sent, then
  // the event in hand: its bytes are the ring's, shared by every stream.
  std::string pending;
  size_t off = 0;
  std::shared_ptr<const std::string> frame;
  size_t frame_off = 0;
  // Whether all it holds is sent.
  bool drained() const { return off >= pending.size() && (!frame || frame_off >= frame->size()); }
  bool suspended = false;
};

// An answer built once and kept while the board it was built from is the
// current one: the same region file (its epoch), the same change count,
// and the same second of the calendar and of the uptime (the document's
// time and the remaining lifetimes move with them).
struct AnswerKey {
  uint64_t epoch = 0;
  uint32_t changes = 0, uptime = 0;
  int64_t time = -1;
  bool operator==(const AnswerKey &o) const {
    return epoch == o.epoch && changes == o.changes && uptime == o.uptime && time == o.time;
  }
};

// The library's response is kept whole, headers and all, and queued for
// every request that asks while its key holds (the library counts its
// users, so one being sent outlives its replacement).
struct KeptAnswer {
  AnswerKey key;
  unsigned status = 0;
  std::string etag;
  struct MHD_Response *response = nullptr;
  KeptAnswer() = default;
  KeptAnswer(const KeptAnswer &) = delete;
  KeptAnswer &operator=(const KeptAnswer &) = delete;
  ~KeptAnswer() {
    if (response) MHD_destroy_response(response);
  }
};

// A request as the routes see it, its head checked.
struct Request {
  std::string url;
  bool head = false;
};

class Server {
 public:
  Server(const ServeOptions &o, const Region &r, std::string token)
      : o_(o), region_(r), follower_(region_, warn), token_(std::move(token)) {}

  int run(const Listen &listen);
  // Held by the HTTP library's callbacks for requests and connections.
  std::recursive_mutex &mutex() { return mutex_; }

  // Callbacks of the HTTP library.
  enum MHD_Result request(struct MHD_Connection *c, const char *url, const char *method, size_t *upload_size,
                          void **req_cls);
  void connection(struct MHD_Connection *c, void **socket_context, enum MHD_ConnectionNotificationCode code);
  void completed(struct MHD_Connection *c);
  ssize_t stream_read(Stream *s, char *buf, size_t max);
  void stream_free(Stream *s);

  // The routes' answers (routes.cpp): the page, its script and style,
  // /metrics, /api/board, /api/conn/N|NAME and /api/line/N|NAME, and
  // /api/events.
  enum MHD_Result page(struct MHD_Connection *c, const Request &rq);
  enum MHD_Result script(struct MHD_Connection *c, const Request &rq);
  enum MHD_Result style(struct MHD_Connection *c, const Request &rq);
  enum MHD_Result metrics(struct MHD_Connection *c, const Request &rq);
  enum MHD_Result board(struct MHD_Connection *c, const Request &rq);
  enum MHD_Result conn_object(struct MHD_Connection *c, const Request &rq);
  enum MHD_Result line_object(struct MHD_Connection *c, const Request &rq);
  enum MHD_Result object(struct MHD_Connection *c, const std::string &which, bool conn);
  enum MHD_Result event_stream(struct MHD_Connection *c, const Request &rq);
  // The answer of a request whose head was accepted, by its route.
  enum MHD_Result route(struct MHD_Connection *c, const Request &rq);
  bool authorised(struct MHD_Connection *c) const;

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
  // The key of the board as it is, without reading it; false while no
  // region is attached.
  bool current_key(AnswerKey &k);
  // Answers from kept when its key is k, else from the status and body
  // build(body) gives, kept for k; what names the answer in its ETag.  A
  // request whose If-None-Match holds the ETag is answered 304.
  template <class Build>
  enum MHD_Result kept_answer(struct MHD_Connection *c, KeptAnswer &kept, const AnswerKey &k, const std::string &what,
                              const char *type, Build build);
  enum MHD_Result no_region(struct MHD_Connection *c);
  std::string no_region_json() const;
  void publish(const std::vector<Event> &events);
  int64_t sweep();
  void resume_streams();
  enum MHD_Result answer(struct MHD_Connection *c, unsigned status, const std::string &type, const std::string &body,
                         bool close = false, const char *allow = nullptr);
  void common_headers(struct MHD_Response *r, const std::string &type, bool revalidate = false);
  bool fill(Stream *s);

  const ServeOptions &o_;
  Region region_;
  // The region file as it comes and goes: attached, waited for and
  // replaced by the board thread alone, under board_mutex, so a request
  // never reads while the region is let go.
  RegionFollower follower_;
  bool attached_ = false;  // under board_mutex
  uint64_t epoch_ = 0;     // under board_mutex: counts the region files attached
  // The kept answers, under mutex_: /api/board, /metrics, and the
  // objects by the name or number asked for.
  KeptAnswer board_answer_, metrics_answer_;
  std::map<std::string, KeptAnswer> object_answers_;
  std::string attach_failure_;
  std::string token_;
  struct MHD_Daemon *daemon_ = nullptr;
  int wake_fd_ = -1;
  // Wakes the loop for a head deadline sooner than the one it waits for
  // (planned_wake_, 0 for none), set by a request's end on the library's
  // threads.
  int deadline_fd_ = -1;
  int64_t planned_wake_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> board_done_{false};
  bool stopping_ = false;  // under streams_mutex_

  int listen_fd_ = -1;
  int64_t accept_paused_until_ = 0;  // out of descriptors: accepting rests a moment
  // The state of the loop and of the request and connection callbacks,
  // from here to the streams': the library's threads and the loop take
  // it in turns (also the kept answers and planned_wake_).
  std::recursive_mutex mutex_;
  std::set<Client *> clients_;
  // The connections handed to the library that it has not yet started,
  // by socket.
  std::map<int, Client *> adding_;
  std::map<std::string, Share> shares_;
  std::deque<Pending> pending_;
  int requests_ = 0, stream_count_ = 0;
  // The streams and what each holds, taken by the library's calls for a
  // stream's body inside the response's lock: after the server's mutex,
  // before the ring's.
  std::mutex streams_mutex_;
  std::set<Stream *> streams_;
  bool any_stream() {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    return !streams_.empty();
  }
  int64_t next_keepalive_ = 0;

  // The ring of events, shared with the board thread.
  std::mutex ring_mutex_;
  // Each event as the streams send it ("id: N", its data, a blank line),
  // formatted once.
  std::deque<std::pair<uint64_t, std::shared_ptr<const std::string>>> ring_;
  uint64_t newest_id_ = 0;
};

// The routes' table (routes.cpp): a path, or a prefix of one; the methods
// it answers; whether it needs the token (when the server has one); and
// its answer.
struct Route {
  const char *path;
  bool prefix;
  const char *methods;
  bool needs_token;
  enum MHD_Result (Server::*answer)(struct MHD_Connection *c, const Request &rq);
};

// The route of url; null for none.
const Route *find_route(const std::string &url);

// The library's callbacks for a stream's body (event_stream.cpp).
ssize_t on_stream_read(void *cls, uint64_t, char *buf, size_t max);
void on_stream_free(void *cls);

// The connection's own record, given to the library when it was added.
Client *client_of(struct MHD_Connection *c);

// {"error": what} and a newline; what is a message, its region or
// request text already made printable where it was put in.
std::string error_json(const std::string &what);

}  // namespace web
}  // namespace cli

#endif
