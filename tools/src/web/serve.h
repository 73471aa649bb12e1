// wanboard serve: the board over HTTP.  The pieces shared by the server
// (server.h and its files) and its built-in page (serve_page.cpp).
#ifndef WANBOARD_TOOLS_WEB_SERVE_H
#define WANBOARD_TOOLS_WEB_SERVE_H

#include <stdint.h>

#include <atomic>
#include <string>

#include "board/board.h"

namespace cli {
inline namespace events {
struct Event;
}
inline namespace web {

// The dashboard: the page with the board as a server-rendered table (what
// a browser without script shows), the page that holds no board data (for
// a server with a token), and its script and style.
std::string page_html(const Board &b);
std::string page_html_token();
extern const char kDashboardScript[];
extern const char kDashboardStyle[];

// An event as the stream carries it after "data: ": the object of watch
// --json, then watch's line without its stamp as a "text" field, which
// readers of the stream that know no such field pass over.
std::string stream_event(const Event &e, int64_t time_ms);

// Text for HTML: & < > " ' as entities, region text made printable first.
std::string html_text(const std::string &s);

// The server's one wait for the board: returns true when the board differs
// from `since` in what events compare (`now` then holds the new snapshot,
// read_board(event_scope())), false when timeout_ms passed or stop was set.
// It waits in the shared change wait of loop.h (wait_change); the server's
// stop ends it through a signal to the waiting thread.
bool wait_board_change(const Board &since, Board &now, long timeout_ms, const std::atomic<bool> &stop);

// read_board() for the server's threads, one at a time.
Board read_board_serialised(const ReadScope &scope);

}  // namespace web
}  // namespace cli

#endif
