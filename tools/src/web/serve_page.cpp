// The dashboard of wanboard serve: one page, its script (dashboard.js) and
// its style (dashboard.css), all built into the program (nothing is fetched
// from elsewhere, no file is read).  Without a token the page carries the
// board as a table rendered here, which is what a browser without script
// shows; the script replaces it by a live view fed by /api/board and
// /api/events.  With a token the page holds no board data: the script asks
// for the token and sends it with every request.
#include <stdio.h>

#include "base/format.h"
#include "events/events.h"
#include "render/views.h"
#include "web/serve.h"

namespace cli {
inline namespace web {

// Text passes through printable() before it is escaped, so any of the five special characters that
// printable() puts out is escaped as well. The replacement is a single pass over that result,
// which keeps the & of an entity just written from being escaped again: a<b & c becomes a&lt;b
// &amp; c. The bytes of a multi-byte UTF-8 character take the default branch unchanged, because
// none of them can equal one of these ASCII characters.
std::string html_text(const std::string &s) {
  std::string out;
  for (char c : printable(s)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // With both kinds of quote replaced, the result can also stand inside a quoted attribute
      // value, not just between tags.
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Takes raw text. Text that has already been through html_text() would be escaped twice and show
// its entities literally. Both tables put their values in through here, so a connection name
// containing < cannot open a tag.
std::string cell(const std::string &text) { return "<td>" + html_text(text) + "</td>"; }

std::string rate_text(uint64_t bytes_per_s) {
  char buf[32];
  // The cast comes before the multiplication, so a large rate cannot wrap around in 64 bits. Even
  // the largest uint64_t prints as 24 characters, which fits the buffer.
  snprintf(buf, sizeof buf, "%.1f Mbit/s", static_cast<double>(bytes_per_s) * 8 / 1e6);
  return buf;
}

// The connect time is shown only while the machine is connected and connect_uptime is nonzero;
// otherwise the cell holds "-" rather than a time that does not apply.
std::string since(const StatusMachine &m) {
  if (m.status != WANBOARD_CONNSTATUS_CONNECTED || !m.connect_uptime) return "-";
  return utc_time(m.connect_time);
}

// The page around what a browser without script shows (`fallback`): the
// live view's places, filled by the script, and its login form.
std::string page_shell(const std::string &fallback) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta name=\"color-scheme\" content=\"light dark\">"
         "<title>WAN board</title><link rel=\"stylesheet\" href=\"/dashboard.css\"></head>\n<body>\n"
         "<header class=\"top\"><h1>WAN board</h1><p id=\"contact\"></p></header>\n"
         "<p id=\"announce\" class=\"sr-only\" role=\"status\"></p>\n"
         "<div id=\"banner\" class=\"banner\" hidden></div>\n"
         "<form id=\"login\" class=\"login\" hidden><h2>Sign in</h2>"
         "<p>This board is served with a token. Enter it once; it is kept for this tab only.</p>"
         "<label for=\"token\">Token</label> <input id=\"token\" name=\"token\" type=\"password\" "
         "autocomplete=\"current-password\" required> <button type=\"submit\">Sign in</button>"
         "<p id=\"login-error\" class=\"error\" role=\"alert\"></p></form>\n" +
         fallback +
         "<main id=\"live\" hidden>\n"
         "<section aria-labelledby=\"conns-h\"><h2 id=\"conns-h\">Connections</h2>"
         "<div id=\"conns\" class=\"cards\"></div></section>\n"
         "<section aria-labelledby=\"lines-h\"><h2 id=\"lines-h\">Lines</h2>"
         "<div id=\"lines\" class=\"cards wide\"></div></section>\n"
         "<section aria-labelledby=\"events-h\"><h2 id=\"events-h\">Events</h2>"
         "<p id=\"events-none\" class=\"quiet\">No events since this page was opened.</p>"
         "<ol id=\"events\" class=\"events\" tabindex=\"0\" aria-labelledby=\"events-h\"></ol></section>\n</main>\n"
         "<script src=\"/dashboard.js\"></script>\n</body></html>\n";
}

}  // namespace

std::string page_html(const Board &b) {
  std::string h = "<section id=\"board-table\">\n";
  h += std::string("<p>line daemon: ") + (b.running ? "running" : "not running") + "; internet: " +
       (b.internet_usable ? "usable via connection " + std::to_string(b.roles.active_internet)
                          : std::string("not usable")) +
       (b.dualstack ? ", dual stack" : "") + "</p>\n";
  h += "<h2>Connections</h2>\n<table><tr><th>#</th><th>name</th><th>IPv4</th><th>address</th><th>connected since</th>"
       "<th>IPv6</th><th>address</th><th>last error</th></tr>\n";
  for (const Conn &c : b.conns) {
    if (!c.in_use) continue;
    h += "<tr>" + cell(std::to_string(c.nr)) + cell(c.name) + cell(lnkd_connstatus2str(c.machine.status)) +
         cell(ipv4(c.ipaddress)) + cell(since(c.machine)) + cell(lnkd_connstatus2str(c.v6.machine.status)) +
         cell(ipv6(c.v6.addr) + "/" + std::to_string(c.v6.prefix_len)) +
         cell(c.error.code ? std::to_string(c.error.code) + " " + c.error.text : "-") + "</tr>\n";
  }
  h += "</table>\n<h2>Lines</h2>\n<table><tr><th>#</th><th>name</th><th>mode</th><th>sync</th><th>upstream</th>"
       "<th>downstream</th></tr>\n";
  for (const Line &line : b.lines) {
    if (!line.in_use) continue;
    const uint64_t up = line.upstream.samples.empty() ? 0 : line.upstream.samples[0].bytes_rate;
    const uint64_t down = line.downstream.samples.empty() ? 0 : line.downstream.samples[0].bytes_rate;
    h += "<tr>" + cell(std::to_string(line.nr)) + cell(line.name) + cell(mode_name(line)) +
         cell(std::to_string(line.syncstatus)) + cell(rate_text(up)) + cell(rate_text(down)) + "</tr>\n";
  }
  h += "</table>\n</section>\n";
  return page_shell(h);
}

std::string page_html_token() {
  return page_shell(
      "<section id=\"board-table\"><p>This board is served with a token, which only the page's script can "
      "send: turn on JavaScript to sign in.</p></section>\n");
}

std::string stream_event(const Event &e, int64_t time_ms) {
  const std::string stamp = event_stamp(time_ms) + " ";
  std::string line = event_line(e, time_ms);
  if (line.compare(0, stamp.size(), stamp) == 0) line.erase(0, stamp.size());
  for (char &c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return event_json(e, time_ms) + "\ntext: " + line;
}

}  // namespace web
}  // namespace cli
