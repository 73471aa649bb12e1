// The events of wanboard serve: the ring that holds the last ones, and
// the /api/events streams (Server-Sent Events) that send them.
#include <microhttpd.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/args.h"
#include "events/events.h"
#include "web/serve.h"
#include "web/server.h"

namespace cli {
inline namespace web {

// The library calls these holding the response's own lock, so they take
// only the streams' (the server's is taken before a response's).
ssize_t on_stream_read(void *cls, uint64_t, char *buf, size_t max) {
  Stream *s = static_cast<Stream *>(cls);
  return s->server->stream_read(s, buf, max);
}

void on_stream_free(void *cls) {
  Stream *s = static_cast<Stream *>(cls);
  s->server->stream_free(s);
}

// An event stream from the event after Last-Event-ID, when that is still
// held, else from now after a resync event.
enum MHD_Result Server::event_stream(struct MHD_Connection *c, const Request &rq) {
  if (rq.head) return answer(c, MHD_HTTP_OK, "text/event-stream", "");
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
  // The response's own buffer is filled only for an HTTP/1.0 client (to
  // HTTP/1.1 the library sends chunks from the connection's memory): it
  // is kept small, as each stream has one.
  struct MHD_Response *r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 256, on_stream_read, s, on_stream_free);
  if (!r) {
    delete s;
    return MHD_NO;
  }
  {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    streams_.insert(s);
  }
  common_headers(r, "text/event-stream");
  const enum MHD_Result ret = MHD_queue_response(c, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return ret;
}

// Whether the stream has something to send: its own lines, or the event
// in hand, or else the next event of the ring taken in hand.
bool Server::fill(Stream *s) {
  if (s->off < s->pending.size()) return true;
  if (!s->pending.empty()) {
    s->pending.clear();
    s->off = 0;
  }
  if (s->frame && s->frame_off < s->frame->size()) return true;
  s->frame.reset();
  s->frame_off = 0;
  std::lock_guard<std::mutex> lock(ring_mutex_);
  if (s->last_id >= newest_id_) return false;
  const uint64_t oldest = ring_.empty() ? newest_id_ + 1 : ring_.front().first;
  if (s->last_id + 1 < oldest) {
    // Fell so far behind that the ring moved past it.
    s->pending = "event: resync\ndata: {\"last_event_id\":" + std::to_string(s->last_id) +
                 ",\"next_id\":" + std::to_string(oldest) + "}\n\n";
    s->last_id = oldest - 1;
    return true;
  }
  const auto &next = ring_[static_cast<size_t>(s->last_id + 1 - oldest)];
  s->frame = next.second;
  s->last_id = next.first;
  return true;
}

// As much as the library's buffer takes, from as many events as fit.
ssize_t Server::stream_read(Stream *s, char *buf, size_t max) {
  std::lock_guard<std::mutex> lock(streams_mutex_);
  if (stopping_) return MHD_CONTENT_READER_END_OF_STREAM;
  size_t n = 0;
  while (n < max && fill(s)) {
    const bool own = s->off < s->pending.size();
    const std::string &from = own ? s->pending : *s->frame;
    size_t &at = own ? s->off : s->frame_off;
    const size_t k = std::min(max - n, from.size() - at);
    memcpy(buf + n, from.data() + at, k);
    at += k;
    n += k;
  }
  if (n == 0) {
    MHD_suspend_connection(s->conn);
    s->suspended = true;
  }
  return static_cast<ssize_t>(n);
}

void Server::stream_free(Stream *s) {
  std::lock_guard<std::mutex> lock(streams_mutex_);
  streams_.erase(s);
  delete s;
}

// The suspended streams are taken under the lock and resumed after it,
// so that the library's threads send to the first while the last are
// resumed.  (A suspended connection is left alone by the library until it
// is resumed: it cannot end in between.)
void Server::resume_streams() {
  std::vector<struct MHD_Connection *> conns;
  {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    conns.reserve(streams_.size());
    for (Stream *s : streams_)
      if (s->suspended) {
        s->suspended = false;
        conns.push_back(s->conn);
      }
  }
  for (struct MHD_Connection *c : conns) MHD_resume_connection(c);
}

void Server::publish(const std::vector<Event> &events) {
  if (events.empty()) return;
  const int64_t t = realtime_ms();
  {
    std::lock_guard<std::mutex> lock(ring_mutex_);
    for (const Event &e : events) {
      ++newest_id_;
      ring_.emplace_back(newest_id_, std::make_shared<const std::string>("id: " + std::to_string(newest_id_) +
                                                                         "\ndata: " + stream_event(e, t) + "\n\n"));
      if (ring_.size() > static_cast<size_t>(o_.history)) ring_.pop_front();
    }
  }
  const uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0) {
    // The counter is full only if the loop has not read it for ages: it
    // will read it, and the streams catch up then.
  }
}

}  // namespace web
}  // namespace cli
