// The paths wanboard serve answers, as a table, and their answers.
#include <microhttpd.h>

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>

#include "base/format.h"
#include "board/select.h"
#include "render/json.h"
#include "render/metrics.h"
#include "web/serve.h"
#include "web/server.h"

namespace cli {
inline namespace web {

namespace {

const char kHtml[] = "text/html; charset=utf-8";
const char kExposition[] = "text/plain; version=0.0.4; charset=utf-8";

// The page and its script and style hold no board data when a token is
// needed: a browser loads them without it, and the script asks for it.
const Route kRoutes[] = {
    {"/", false, "GET, HEAD", false, &Server::page},
    {"/dashboard.js", false, "GET, HEAD", false, &Server::script},
    {"/dashboard.css", false, "GET, HEAD", false, &Server::style},
    {"/metrics", false, "GET, HEAD", true, &Server::metrics},
    {"/api/board", false, "GET, HEAD", true, &Server::board},
    {"/api/conn/", true, "GET, HEAD", true, &Server::conn_object},
    {"/api/line/", true, "GET, HEAD", true, &Server::line_object},
    {"/api/events", false, "GET, HEAD", true, &Server::event_stream},
};

// The kept answers for objects, by the name or number asked for: at most
// this many, all let go when one more is asked for.
constexpr size_t kKeptObjects = 64;

// Whether an If-None-Match value (a list of entity tags, weak or not, or
// "*") holds etag.
bool matches(const char *value, const std::string &etag) {
  if (!value) return false;
  for (const char *p = value; *p;) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    if (*p == '*') return true;
    if (p[0] == 'W' && p[1] == '/') p += 2;
    const size_t n = strcspn(p, ", \t");
    if (n && etag.size() == n && etag.compare(0, n, p, n) == 0) return true;
    p += n;
  }
  return false;
}

}  // namespace

template <class Build>
enum MHD_Result Server::kept_answer(struct MHD_Connection *c, KeptAnswer &kept, const AnswerKey &k,
                                    const std::string &what, const char *type, Build build) {
  if (!kept.response || !(kept.key == k)) {
    std::string body;
    const unsigned status = build(body);
    // The region let go meanwhile: answered, not kept.
    if (status == MHD_HTTP_SERVICE_UNAVAILABLE) return answer(c, status, kJson, body);
    struct MHD_Response *r = MHD_create_response_from_buffer(body.size(), &body[0], MHD_RESPMEM_MUST_COPY);
    if (!r) return MHD_NO;
    char tag[96];
    snprintf(tag, sizeof tag, "\"%s-%llu-%u-%lld-%u\"", what.c_str(), static_cast<unsigned long long>(k.epoch),
             k.changes, static_cast<long long>(k.time), k.uptime);
    common_headers(r, type, true);
    MHD_add_response_header(r, "ETag", tag);
    if (kept.response) MHD_destroy_response(kept.response);
    kept.response = r;
    kept.key = k;
    kept.status = status;
    kept.etag = tag;
  }
  if (kept.status == MHD_HTTP_OK &&
      matches(MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH), kept.etag)) {
    struct MHD_Response *r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (!r) return MHD_NO;
    common_headers(r, type, true);
    MHD_add_response_header(r, "ETag", kept.etag.c_str());
    const enum MHD_Result ret = MHD_queue_response(c, MHD_HTTP_NOT_MODIFIED, r);
    MHD_destroy_response(r);
    return ret;
  }
  return MHD_queue_response(c, kept.status, kept.response);
}

const Route *find_route(const std::string &url) {
  for (const Route &r : kRoutes)
    if (r.prefix ? url.compare(0, strlen(r.path), r.path) == 0 : url == r.path) return &r;
  return nullptr;
}

bool Server::authorised(struct MHD_Connection *c) const {
  if (token_.empty()) return true;
  const std::string given = bearer_credentials(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Authorization"));
  return !given.empty() && same_secret(given, token_);
}

// A path no route has asks for the token all the same, so that a client
// without it learns nothing of what the server holds.
enum MHD_Result Server::route(struct MHD_Connection *c, const Request &rq) {
  const Route *r = find_route(rq.url);
  if ((!r || r->needs_token) && !authorised(c))
    return answer(c, MHD_HTTP_UNAUTHORIZED, kText, "a bearer token is needed\n");
  // Under /api/ every answer is JSON, a path it does not know too.
  if (!r && rq.url.compare(0, 5, "/api/") == 0)
    return answer(
        c, MHD_HTTP_NOT_FOUND, kJson,
        error_json("no such path: the API has /api/board, /api/conn/N|NAME, /api/line/N|NAME and /api/events"));
  if (!r) return answer(c, MHD_HTTP_NOT_FOUND, kText, "not found\n");
  return (this->*(r->answer))(c, rq);
}

enum MHD_Result Server::page(struct MHD_Connection *c, const Request &) {
  if (!token_.empty()) return answer(c, MHD_HTTP_OK, kHtml, page_html_token());
  Board b;
  if (!snapshot(ReadScope(), b)) return no_region(c);
  return answer(c, MHD_HTTP_OK, kHtml, page_html(b));
}

enum MHD_Result Server::script(struct MHD_Connection *c, const Request &) {
  return answer(c, MHD_HTTP_OK, "text/javascript; charset=utf-8", kDashboardScript);
}

enum MHD_Result Server::style(struct MHD_Connection *c, const Request &) {
  return answer(c, MHD_HTTP_OK, "text/css; charset=utf-8", kDashboardStyle);
}

// Without a region the exposition says so (wanboard_up 0), as the metrics
// command's.
enum MHD_Result Server::metrics(struct MHD_Connection *c, const Request &) {
  AnswerKey k;
  if (!current_key(k)) return answer(c, MHD_HTTP_OK, kExposition, metrics_without_region());
  return kept_answer(c, metrics_answer_, k, "metrics", kExposition, [this](std::string &body) {
    Board b;
    body = snapshot(ReadScope(), b) ? metrics_text(b) : metrics_without_region();
    return MHD_HTTP_OK;
  });
}

enum MHD_Result Server::board(struct MHD_Connection *c, const Request &) {
  AnswerKey k;
  if (!current_key(k)) return no_region(c);
  return kept_answer(c, board_answer_, k, "board", kJson, [this](std::string &body) {
    Board b;
    if (!snapshot(ReadScope(), b)) {
      body = no_region_json();
      return MHD_HTTP_SERVICE_UNAVAILABLE;
    }
    body = board_json(b, region_, -1) + "\n";
    return MHD_HTTP_OK;
  });
}

enum MHD_Result Server::conn_object(struct MHD_Connection *c, const Request &rq) {
  return object(c, rq.url.substr(strlen("/api/conn/")), true);
}

enum MHD_Result Server::line_object(struct MHD_Connection *c, const Request &rq) {
  return object(c, rq.url.substr(strlen("/api/line/")), false);
}

enum MHD_Result Server::object(struct MHD_Connection *c, const std::string &which, bool conn) {
  AnswerKey k;
  if (!current_key(k)) return no_region(c);
  const std::string name = (conn ? "c/" : "l/") + which;
  if (object_answers_.size() >= kKeptObjects && !object_answers_.count(name)) object_answers_.clear();
  char what[24];
  snprintf(what, sizeof what, "%s%zx", conn ? "conn" : "line", std::hash<std::string>()(which));
  return kept_answer(c, object_answers_[name], k, what, kJson, [&](std::string &body) {
    ReadScope scope;
    scope.globals = scope.tables = false;
    scope.conns = conn;
    scope.lines = !conn;
    Board b;
    if (!snapshot(scope, b)) {
      body = no_region_json();
      return MHD_HTTP_SERVICE_UNAVAILABLE;
    }
    std::string why;
    const int n = conn ? find_conn(b, which, &why) : find_line(b, which, &why);
    if (n < 0) {
      body = error_json(why);
      return MHD_HTTP_NOT_FOUND;
    }
    body = (conn ? conn_json_text(b.conns.at(static_cast<size_t>(n)), -1)
                 : line_json_text(b.lines.at(static_cast<size_t>(n)), -1)) +
           "\n";
    return MHD_HTTP_OK;
  });
}

std::string Server::no_region_json() const {
  return error_json("no region " WANBOARD_REGION_NAME " in " + printable(region_.dir) +
                    " yet: waiting for a line daemon to make it");
}

enum MHD_Result Server::no_region(struct MHD_Connection *c) {
  return answer(c, MHD_HTTP_SERVICE_UNAVAILABLE, kJson, no_region_json());
}

}  // namespace web
}  // namespace cli
