// The dashboard of wanboard serve: one page, its script and its style, all
// built into the program (nothing is fetched from elsewhere, no file is
// read).  The page carries the board as a table rendered here, which is
// what a browser without script shows; the script replaces it by a live
// view fed by /api/events and /api/board.
#include <stdio.h>

#include "render/views.h"
#include "base/format.h"
#include "web/serve.h"

namespace cli {
inline namespace web {

std::string html_text(const std::string &s) {
  std::string out;
  for (char c : printable(s)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

std::string cell(const std::string &text) { return "<td>" + html_text(text) + "</td>"; }

std::string rate_text(uint64_t bytes_per_s) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.1f Mbit/s", static_cast<double>(bytes_per_s) * 8 / 1e6);
  return buf;
}

std::string since(const StatusMachine &m) {
  if (m.status != WANBOARD_CONNSTATUS_CONNECTED || !m.connect_uptime) return "-";
  return utc_time(m.connect_time);
}

}  // namespace

std::string page_html(const Board &b) {
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>WAN board</title><link rel=\"stylesheet\" href=\"/dashboard.css\"></head>\n<body>\n"
      "<h1>WAN board</h1>\n<section id=\"board-table\">\n";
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
  for (const SyncGroup &g : b.sgs) {
    if (!g.in_use) continue;
    const uint64_t up = g.upstream.samples.empty() ? 0 : g.upstream.samples[0].bytes_rate;
    const uint64_t down = g.downstream.samples.empty() ? 0 : g.downstream.samples[0].bytes_rate;
    h += "<tr>" + cell(std::to_string(g.nr)) + cell(g.name) + cell(mode_name(g)) + cell(std::to_string(g.syncstatus)) +
         cell(rate_text(up)) + cell(rate_text(down)) + "</tr>\n";
  }
  h += "</table>\n</section>\n"
       "<main id=\"live\" hidden>\n"
       "<p id=\"summary\"></p>\n<h2>Connections</h2><div id=\"conns\"></div>\n"
       "<h2>Lines</h2><div id=\"lines\"></div>\n"
       "<h2>Events</h2><ol id=\"events\" reversed></ol>\n</main>\n"
       "<script src=\"/dashboard.js\"></script>\n</body></html>\n";
  return h;
}

const char kDashboardStyle[] = R"CSS(
body { font-family: system-ui, sans-serif; margin: 1.5em; color: #222; background: #fafafa; }
h1 { font-size: 1.4em; } h2 { font-size: 1.1em; margin-top: 1.5em; }
table { border-collapse: collapse; } td, th { border: 1px solid #ccc; padding: .2em .6em; text-align: left; }
.card { background: #fff; border: 1px solid #ddd; border-radius: 6px; padding: .6em 1em; margin: .5em 0; }
.card h3 { margin: 0 0 .3em 0; font-size: 1em; }
.state-connected, .sync-1 { color: #17702f; font-weight: bold; }
.state-other, .sync-0 { color: #a33; font-weight: bold; }
.state-off { color: #777; }
dl { display: grid; grid-template-columns: max-content auto; gap: .1em 1em; margin: 0; }
dt { color: #666; } dd { margin: 0; }
svg.chart { width: 100%; max-width: 520px; height: 110px; background: #fff; border: 1px solid #eee; }
.up { stroke: #2763c4; } .down { stroke: #d2691e; } .legend-up { color: #2763c4; } .legend-down { color: #d2691e; }
#events { font-family: monospace; font-size: .85em; max-height: 16em; overflow: auto; }
)CSS";

const char kDashboardScript[] = R"JS('use strict';
// The page's only script: its functions are the page's own names.
var seen = {};   // line number: downstream rates shown so far
var eventCount = 0;
var pending = false;

function el(tag, attrs, text) {
  var e = document.createElement(tag);
  for (var k in attrs) e.setAttribute(k, attrs[k]);
  if (text !== undefined) e.textContent = text;
  return e;
}
function mbit(bytes) { return (bytes * 8 / 1e6).toFixed(1) + ' Mbit/s'; }
function duration(s) {
  if (s < 0) s = 0;
  var d = Math.floor(s / 86400), h = Math.floor(s % 86400 / 3600), m = Math.floor(s % 3600 / 60);
  return (d ? d + 'd ' : '') + (d || h ? h + 'h ' : '') + (d || h || m ? m + 'm ' : '') + Math.floor(s % 60) + 's';
}
function row(dl, term, value, id) {
  dl.appendChild(el('dt', {}, term));
  dl.appendChild(el('dd', id ? { id: id } : {}, value));
}
function stateClass(text) {
  return text === 'connected' ? 'state-connected' : text === 'disabled' ? 'state-off' : 'state-other';
}

function chart(line) {
  var ns = 'http://www.w3.org/2000/svg';
  var svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', 'chart');
  svg.setAttribute('viewBox', '0 0 200 100');
  svg.setAttribute('preserveAspectRatio', 'none');
  var r = line.rates, max = 1;
  ['upstream', 'downstream'].forEach(function (k) {
    r[k].forEach(function (s) { if (s.bytes_rate > max) max = s.bytes_rate; });
  });
  [['upstream', 'up'], ['downstream', 'down']].forEach(function (kc) {
    var samples = r[kc[0]].slice().reverse();  // oldest on the left
    var n = samples.length, pts = [];
    samples.forEach(function (s, i) {
      pts.push((n > 1 ? i * 200 / (n - 1) : 0).toFixed(1) + ',' + (98 - s.bytes_rate * 96 / max).toFixed(1));
    });
    var pl = document.createElementNS(ns, 'polyline');
    pl.setAttribute('points', pts.join(' '));
    pl.setAttribute('fill', 'none');
    pl.setAttribute('stroke-width', '2');
    pl.setAttribute('vector-effect', 'non-scaling-stroke');
    pl.setAttribute('class', kc[1]);
    svg.appendChild(pl);
  });
  return svg;
}

function connCard(b, c) {
  var card = el('div', { 'class': 'card', id: 'conn-' + c.nr });
  card.appendChild(el('h3', { id: 'conn-' + c.nr + '-name' }, '#' + c.nr + ' ' + c.name));
  var dl = el('dl');
  var v4 = c.ipv4, v6 = c.ipv6;
  row(dl, 'IPv4', v4.status.status_text, 'conn-' + c.nr + '-state');
  dl.lastChild.className = stateClass(v4.status.status_text);
  row(dl, 'address', v4.ipaddress + (v4.gateway !== '0.0.0.0' ? ' via ' + v4.gateway : ''));
  row(dl, 'up for', v4.status.connected && v4.status.connect_time !== null ? duration(b.time - v4.status.connect_time) : '-');
  row(dl, 'IPv6', v6.status.status_text, 'conn-' + c.nr + '-state6');
  dl.lastChild.className = stateClass(v6.status.status_text);
  if (v6.status.status_text !== 'disabled') row(dl, 'IPv6 address', v6.address + '/' + v6.prefix_len);
  row(dl, 'last error', v4.error.code ? v4.error.code + ' ' + v4.error.text +
      (v4.error_time_utc ? ' (' + v4.error_time_utc + ')' : '') : '-');
  card.appendChild(dl);
  return card;
}

function lineCard(g) {
  var card = el('div', { 'class': 'card', id: 'line-' + g.nr });
  card.appendChild(el('h3', {}, '#' + g.nr + ' ' + g.name + ' (' + (g.mode_text || 'mode ' + g.mode) + ')'));
  var dl = el('dl');
  row(dl, 'sync', g.syncstatus ? 'in sync' : 'no sync', 'line-' + g.nr + '-sync');
  dl.lastChild.className = 'sync-' + (g.syncstatus ? 1 : 0);
  var up = g.rates.upstream[0] ? g.rates.upstream[0].bytes_rate : 0;
  var down = g.rates.downstream[0] ? g.rates.downstream[0].bytes_rate : 0;
  row(dl, 'upstream', mbit(up), 'line-' + g.nr + '-up');
  row(dl, 'downstream', mbit(down), 'line-' + g.nr + '-down');
  var s = seen[g.nr] || (seen[g.nr] = []);
  if (s[s.length - 1] !== down) s.push(down);
  if (s.length > 50) s.shift();
  card.dataset.downRatesSeen = s.join(',');
  card.appendChild(dl);
  var legend = el('p');
  legend.appendChild(el('span', { 'class': 'legend-up' }, '\u2014 upstream '));
  legend.appendChild(el('span', { 'class': 'legend-down' }, '\u2014 downstream'));
  card.appendChild(legend);
  card.appendChild(chart(g));
  return card;
}

function render(b) {
  var inet = b.internet.usable ? 'usable via connection ' + b.internet.active_connection +
      (b.internet.dualstack ? ', dual stack' : '') : 'not usable';
  var summary = document.getElementById('summary');
  summary.textContent = 'line daemon: ' + (b.daemon.running ? 'running' : 'not running') + '; internet: ' + inet;
  summary.dataset.internet = b.internet.usable ? 'usable' : 'not-usable';

  var conns = document.getElementById('conns');
  conns.textContent = '';
  b.connections.forEach(function (c) { if (c.in_use) conns.appendChild(connCard(b, c)); });
  var lines = document.getElementById('lines');
  lines.textContent = '';
  b.syncgroups.forEach(function (g) { if (g.in_use && g.rates) lines.appendChild(lineCard(g)); });
  document.body.dataset.refreshed = String(b.time);
}

function refresh() {
  if (pending) return;
  pending = true;
  fetch('/api/board', { cache: 'no-store' }).then(function (r) { return r.json(); })
    .then(render).catch(function () {}).then(function () { pending = false; });
}

// Each event is listed and the board read again.
function followEvents() {
  if (!window.EventSource) return;
  var list = document.getElementById('events');
  var es = new EventSource('/api/events');
  es.onmessage = function (m) {
    var e;
    try { e = JSON.parse(m.data); } catch (x) { return; }
    eventCount++;
    document.body.dataset.events = String(eventCount);
    var text = e.time + ' ' + e.event + (e.name ? ' ' + e.name : '') +
        (e.old !== null ? ' ' + e.old + ' \u2192' : '') + (e['new'] !== null ? ' ' + e['new'] : '');
    list.insertBefore(el('li', {}, text), list.firstChild);
    while (list.children.length > 100) list.removeChild(list.lastChild);
    refresh();
  };
  es.addEventListener('resync', refresh);
}

// With script the live view replaces the server-rendered table.
document.getElementById('live').hidden = false;
document.getElementById('board-table').hidden = true;
document.body.dataset.events = '0';
followEvents();
refresh();
// The rate histories are not events: they are read again every 2 s.
setInterval(refresh, 2000);
)JS";

}  // namespace web
}  // namespace cli
