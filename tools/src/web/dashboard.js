'use strict';
// The live view of wanboard serve: the board read from /api/board every
// 2 s and after each event, the events read from /api/events through
// fetch (so that a token can go with it), a banner in words, cards per
// connection and line, and a clear word when contact is lost.

var POLL_MS = 2000;
var EVENTS_KEPT = 50;
var HISTORY_MS = 5 * 60 * 1000;  // rate points the charts keep
var STREAM_SILENT_MS = 35000;    // the server sends a comment every 15 s
var BACKOFF_MS = [1000, 2000, 4000, 8000, 15000];

var token = sessionStorage.getItem('wanboard-token') || '';
var board = null;          // the newest board document
var boardAt = 0;           // Date.now() when it came
var contactLost = 0;       // Date.now() when contact was lost, 0 while in contact
var failures = 0;          // attempts since contact was lost
var retryTimer = 0, pollTimer = 0, retryAt = 0;
var stream = null;         // the AbortController of the event stream
var lastEventId = '';
var eventCount = 0;
var daemonGoneAt = 0;      // Date.now() when the daemon was first seen not running
var rates = {};            // line number: [{t, up, down}] as read by this page
var seen = {};             // line number: downstream rates shown so far
var pending = false;

function $(id) { return document.getElementById(id); }
function el(tag, attrs, text) {
  var e = document.createElement(tag);
  for (var k in attrs || {}) e.setAttribute(k, attrs[k]);
  if (text !== undefined && text !== null) e.textContent = text;
  return e;
}
function add(parent, child) { parent.appendChild(child); return child; }

// ---- words -------------------------------------------------------------------

function duration(s) {
  s = Math.max(0, Math.floor(s));
  var d = Math.floor(s / 86400), h = Math.floor(s % 86400 / 3600), m = Math.floor(s % 3600 / 60);
  if (d) return d + 'd ' + h + 'h ' + m + 'm';
  if (h) return h + 'h ' + m + 'm';
  if (m) return m + 'm ' + (s % 60) + 's';
  return s + 's';
}
function clock(ms) {
  var d = new Date(ms);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map(function (n) { return n < 10 ? '0' + n : n; }).join(':');
}
// A rate in bits per second, in the unit that suits `scale`.
function unitFor(scale) { return scale >= 1e9 ? [1e9, 'Gbit/s'] : scale >= 1e6 ? [1e6, 'Mbit/s'] : [1e3, 'kbit/s']; }
function bits(v, scale) {
  var u = unitFor(scale === undefined ? v : scale);
  return (v / u[0]).toFixed(1) + ' ' + u[1];
}
function errorText(e) {
  if (!e || !e.code) return '';
  return (e.text || 'error') + ' (error ' + e.code + (e.detail ? '/' + e.detail : '') + ')';
}
function noAddr(a) { return !a || a === '0.0.0.0' || a === '::'; }
function image() { return board && board.region && board.region.image; }
function daemonState() { return board.daemon ? board.daemon.state : 'unknown'; }
// The board's time now: the server's clock when it answered, counted on.
function boardNow() {
  if (!board) return 0;
  return board.time + (contactLost || daemonState() !== 'running' ? 0 : (Date.now() - boardAt) / 1000);
}
function side(c, fam) { return fam === 'ipv4' ? c.ipv4 : c.ipv6; }
function connected(c, fam) { var s = side(c, fam); return !!(s && s.status && s.status.connected); }
// Since when a side is connected, as a board time (null: not known).
function since(c, fam) {
  var st = side(c, fam).status;
  return st.connected && st.connect_time !== null ? st.connect_time : null;
}
function uptimeAt(c, fam) { return side(c, fam).status.connect_uptime || 0; }

// The internet connection's state in words.  Online (internet.online): the
// line daemon runs and the active internet connection has a family connected.  Usable (the
// library's meaning) also counts a connection that dials on demand.
function internetState(b, lastKnown) {
  var nr = b.internet.active_connection, c = b.connections[nr];
  var r = { online: false, usable: !!b.internet.usable, conn: c && c.in_use ? c : null, words: '' };
  if (!r.conn) { r.words = 'offline: no internet connection is set up'; return r; }
  var v4 = connected(c, 'ipv4'), v6 = connected(c, 'ipv6');
  // Live, the board says whether it is online; the last known values (the
  // daemon gone, contact lost) and a saved image tell it from the sides.
  var live = !lastKnown && typeof b.internet.online === 'boolean';
  var running = daemonState() === 'running' || image() || lastKnown;
  if (live ? b.internet.online : (v4 || v6) && running) {
    r.online = true;
    r.words = 'online via ' + c.name + ' (' + (v4 && v6 ? 'dual stack' : v4 ? 'IPv4' : 'IPv6') + ')';
    var t = [v4 ? 'ipv4' : null, v6 ? 'ipv6' : null].filter(Boolean);
    if (image()) {
      r.words += ', connected at device uptime ' + duration(Math.min.apply(null, t.map(function (f) { return uptimeAt(c, f); })));
    } else {
      var from = t.map(function (f) { return since(c, f); }).filter(function (x) { return x !== null; });
      if (from.length) { r.from = Math.min.apply(null, from); r.words += ' for '; }
    }
    return r;
  }
  var line = b.syncgroups[c.syncgroup];
  var err = c.ipv4.error && c.ipv4.error.code ? c.ipv4.error : c.ipv6.error && c.ipv6.error.code ? c.ipv6.error : null;
  var trying = c.ipv4.status.status_text === 'connecting' || c.ipv6.status.status_text === 'connecting' ||
      (c.redialinfo && c.redialinfo[0] > 0);
  if (line && line.in_use && !line.syncstatus) r.words = 'offline: no line sync';
  else if (err) r.words = 'offline: ' + errorText(err) + (trying ? ', retrying' : '');
  else if (trying) r.words = 'offline: connecting';
  else if (r.usable && !c.stay_always_online) r.words = 'offline: dials on demand';
  else r.words = 'offline: ' + c.name + ' is ' + c.ipv4.status.status_text;
  return r;
}

// ---- the banner and the contact line -------------------------------------------

// What a screen reader says: the state in words when it changes (the
// banner and the contact line change every second and are not read out).
var announced = '';
function announce(words) {
  if (words === announced) return;
  announced = words;
  $('announce').textContent = words;
}

function renderBanner(b) {
  var d = daemonState(), banner = $('banner'), state = internetState(b, d === 'not running' || contactLost);
  banner.hidden = false;
  banner.textContent = '';
  var kind = image() ? 'image' : d !== 'running' ? 'stale' : state.online ? 'online' : 'offline';
  banner.className = 'banner banner-' + kind;
  banner.dataset.online = String(state.online && d !== 'not running' && !contactLost);
  banner.dataset.usable = String(state.usable);
  banner.dataset.daemon = d;
  var main = add(banner, el('p', { id: 'banner-text', 'class': 'banner-main' }));
  var known = state.words + (state.from !== undefined ? duration(boardNow() - state.from) : '');
  announce(contactLost ? 'lost contact with the server' : d === 'not running' ? 'line daemon not running'
                       : state.words.replace(/ for $/, ''));
  if (contactLost) {
    banner.className = 'banner banner-stale';
    main.textContent = 'no contact with the server: last known values below';
    add(banner, el('p', { 'class': 'banner-sub' }, 'last known: ' + known));
  } else if (d === 'not running') {
    main.textContent = 'line daemon not running' + (daemonGoneAt ? ' since ' + clock(daemonGoneAt) : '') +
        ': last known values below';
    add(banner, el('p', { 'class': 'banner-sub' }, 'last known: ' + known));
  } else {
    if (image()) add(banner, el('p', { 'class': 'banner-kind' }, 'saved image: the board as it was saved; its times are device uptimes'));
    main.textContent = state.words;
    if (state.from !== undefined) add(main, el('span', { 'class': 'dur', 'data-from': state.from }));
    var sub = [];
    if (!image()) sub.push('line daemon ' + d);
    if (!state.online && state.usable) sub.push('usable: it dials on demand');
    if (sub.length) add(banner, el('p', { 'class': 'banner-sub' }, sub.join('; ')));
  }
}

function renderContact() {
  var p = $('contact');
  if (contactLost) {
    p.className = 'contact lost';
    var wait = Math.max(0, Math.ceil((retryAt - Date.now()) / 1000));
    p.textContent = 'lost contact with the server since ' + clock(contactLost) + '; ' +
        (retryAt ? 'trying again in ' + wait + ' s' : 'trying again now');
  } else if (board) {
    p.className = 'contact live';
    p.textContent = 'live, read at ' + clock(boardAt);
  } else {
    p.className = 'contact';
    p.textContent = 'connecting to the server';
  }
  document.body.dataset.contact = contactLost ? 'lost' : board ? 'live' : 'none';
}

// ---- cards ---------------------------------------------------------------------

function row(dl, term, value, attrs) {
  add(dl, el('dt', {}, term));
  return add(dl, el('dd', attrs || {}, value));
}
function stateRow(dl, text, id) {
  var dd = row(dl, 'state', text, { id: id });
  dd.className = 'st st-' + (text === 'connected' ? 'good' : text === 'disabled' ? 'off' : text === 'connecting' ? 'busy' : 'bad');
}
// Addresses as a list: plain texts (IPv4) or {address, ...} (IPv6).
function list(a) {
  return (a || []).map(function (x) { return typeof x === 'string' ? x : x && x.address; })
    .filter(function (x) { return !noAddr(x); }).join(', ') || 'none';
}
function upFor(dl, c, fam) {
  if (image()) {
    row(dl, 'up since', connected(c, fam) ? 'device uptime ' + duration(uptimeAt(c, fam)) : 'not connected');
    return;
  }
  var from = since(c, fam);
  if (from === null) row(dl, 'up for', 'not connected');
  else row(dl, 'up for', '', { 'class': 'dur', 'data-from': from });
}

function family(c, fam, stale) {
  var s = side(c, fam), id = 'conn-' + c.nr + '-state' + (fam === 'ipv6' ? '6' : '');
  var label = fam === 'ipv4' ? 'IPv4' : 'IPv6';
  var text = s.status.status_text, up = s.status.connected;
  var box;
  if (text === 'disabled') {
    box = el('details', { 'class': 'fam', id: 'conn-' + c.nr + '-' + fam });
    add(box, el('summary', {}, label + ' disabled'));
  } else {
    box = el('div', { 'class': 'fam' });
    add(box, el('h4', {}, label));
  }
  var dl = add(box, el('dl'));
  stateRow(dl, text, id);
  if (fam === 'ipv4') {
    row(dl, 'address', up && !noAddr(s.ipaddress) ? s.ipaddress : 'none');
    row(dl, 'gateway', up && !noAddr(s.gateway) ? s.gateway : 'none');
    row(dl, 'DNS', up ? list(s.dns) : 'none');
  } else {
    row(dl, 'address', up && !noAddr(s.address) ? s.address + '/' + s.prefix_len : 'none');
    var p = s.delegated_prefix;
    row(dl, 'prefix', up && p && p.set && !noAddr(p.prefix) ? p.prefix + '/' + p.prefix_len : 'none');
    row(dl, 'DNS', up ? list(s.dns_servers) : 'none');
  }
  upFor(dl, c, fam);
  row(dl, 'connects', String(s.status.connect_count || 0));
  var err = errorText(s.error);
  row(dl, 'last error', err ? err + (s.error_time_utc && !image() ? ' at ' + clock(Date.parse(s.error_time_utc)) : '') : 'none',
      { id: 'conn-' + c.nr + '-error' + (fam === 'ipv6' ? '6' : '') });
  return box;
}

function cardHead(card, id, nr, name, stale, extra) {
  var h = add(card, el('h3', { id: id }));
  add(h, el('span', { 'class': 'nr' }, '#' + nr));
  h.appendChild(document.createTextNode(' ' + name));
  if (extra) add(h, el('span', { 'class': 'tag' }, extra));
  if (stale) add(card, el('p', { 'class': 'stale-note' }, 'last known'));
}

function connCard(b, c, stale) {
  var card = el('article', { 'class': 'card' + (stale ? ' stale' : ''), id: 'conn-' + c.nr, 'aria-labelledby': 'conn-' + c.nr + '-name' });
  cardHead(card, 'conn-' + c.nr + '-name', c.nr, c.name, stale);
  var roles = c.roles && c.roles.length ? c.roles.join(', ') : 'none';
  add(card, el('p', { 'class': 'roles' }, 'roles: ' + roles));
  add(card, family(c, 'ipv4', stale));
  add(card, family(c, 'ipv6', stale));
  return card;
}

// The page's own points of a line's current rates, a few minutes of them.
function remember(line) {
  var r = rates[line.nr] || (rates[line.nr] = []);
  var up = line.rates.upstream[0] ? line.rates.upstream[0].bytes_rate * 8 : 0;
  var down = line.rates.downstream[0] ? line.rates.downstream[0].bytes_rate * 8 : 0;
  var t = Date.now();
  if (r.length && t - r[r.length - 1].t < 1000) r.pop();  // one point a second at most
  r.push({ t: t, up: line.syncstatus ? up : 0, down: line.syncstatus ? down : 0 });
  while (r.length && r[0].t < t - HISTORY_MS) r.shift();
  return r;
}

function rateRow(dl, line, which, value, max) {
  var dd = row(dl, which, null);
  add(dd, el('span', { id: 'line-' + line.nr + '-' + (which === 'upstream' ? 'up' : 'down'), 'class': 'num' }, bits(value, max || value)));
  if (max) {
    add(dd, el('span', { 'class': 'of' }, ' of ' + bits(max)));
    var bar = add(dd, el('span', { 'class': 'bar bar-' + which, 'aria-hidden': 'true' }));
    add(bar, el('span', { 'class': 'fill', 'data-w': Math.min(100, value * 100 / max).toFixed(1) }));
  }
}

var NS = 'http://www.w3.org/2000/svg';
function svg(tag, attrs, text) {
  var e = document.createElementNS(NS, tag);
  for (var k in attrs) e.setAttribute(k, attrs[k]);
  if (text !== undefined) e.textContent = text;
  return e;
}
function niceMax(v) {
  if (v <= 0) return 1e6;
  var p = Math.pow(10, Math.floor(Math.log10(v))), m = v / p;
  return (m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10) * p;
}

// Upstream and downstream over time: axes with units and clock times, a
// solid line with round marks for downstream, a dashed one with square
// marks for upstream, each point's value on hover.
// The chart is drawn at the width it is shown at, so that its text keeps
// the page's size on every screen.
function chartWidth(nr) {
  var old = document.querySelector('#line-' + nr + ' svg.chart');
  var w = old ? old.getBoundingClientRect().width : $('lines').getBoundingClientRect().width - 34;
  return Math.max(240, Math.round(w));
}

function chart(line, points) {
  var W = chartWidth(line.nr), H = 200, L = 52, R = 12, T = 26, B = 26;
  var top = niceMax(Math.max.apply(null, points.map(function (p) { return Math.max(p.up, p.down); }).concat([1e6])));
  var u = unitFor(top);
  var now = points.length ? points[points.length - 1].t : Date.now();
  var span = Math.max(60000, now - (points.length ? points[0].t : now));
  var x = function (t) { return L + (W - L - R) * (1 - (now - t) / span); };
  var y = function (v) { return T + (H - T - B) * (1 - v / top); };
  var last = points[points.length - 1] || { up: 0, down: 0 };
  var s = svg('svg', { 'class': 'chart', viewBox: '0 0 ' + W + ' ' + H, role: 'img',
    'aria-label': 'Rates of line ' + line.name + ' over the last ' + duration(span / 1000) + ': downstream ' +
      bits(last.down) + ', upstream ' + bits(last.up) + ' now' });
  var axes = s.appendChild(svg('g', { 'class': 'axes' }));
  for (var i = 0; i <= 5; i++) {
    var v = top * i / 5, yy = y(v).toFixed(1);
    axes.appendChild(svg('line', { x1: L, x2: W - R, y1: yy, y2: yy, 'class': i ? 'grid' : 'axis' }));
    axes.appendChild(svg('text', { x: L - 6, y: yy, 'text-anchor': 'end', 'dominant-baseline': 'middle' },
        (v / u[0]).toFixed(top / u[0] / 5 < 1 ? 1 : 0)));
  }
  axes.appendChild(svg('text', { x: 0, y: 0, 'dominant-baseline': 'hanging', 'class': 'unit' }, u[1]));
  // Clock times below, as many as there is room for.
  var steps = [10000, 15000, 30000, 60000, 120000], room = Math.max(2, (W - L - R) / 75), step = steps[steps.length - 1];
  for (var k = steps.length - 1; k >= 0; k--) if (span / steps[k] <= room) step = steps[k];
  for (var t = now - (now % step); t >= now - span; t -= step) {
    var xx = x(t).toFixed(1);
    axes.appendChild(svg('line', { x1: xx, x2: xx, y1: H - B, y2: H - B + 4, 'class': 'axis' }));
    axes.appendChild(svg('text', { x: xx, y: H - 8, 'text-anchor': 'middle' }, clock(t).slice(0, t % 60000 ? 8 : 5)));
  }
  axes.appendChild(svg('line', { x1: L, x2: L, y1: T, y2: H - B, 'class': 'axis' }));
  [['up', 'upstream'], ['down', 'downstream']].forEach(function (k) {
    var pts = points.map(function (p) { return x(p.t).toFixed(1) + ',' + y(p[k[0]]).toFixed(1); });
    s.appendChild(svg('polyline', { points: pts.join(' '), 'class': 'rate ' + k[0] }));
    var marks = s.appendChild(svg('g', { 'class': 'marks ' + k[0] }));
    points.forEach(function (p) {
      var cx = x(p.t), cy = y(p[k[0]]);
      var m = k[0] === 'down' ? svg('circle', { cx: cx.toFixed(1), cy: cy.toFixed(1), r: 3.5 })
                              : svg('rect', { x: (cx - 3).toFixed(1), y: (cy - 3).toFixed(1), width: 6, height: 6 });
      m.appendChild(svg('title', {}, clock(p.t) + ' ' + k[1] + ' ' + bits(p[k[0]])));
      marks.appendChild(m);
    });
  });
  return s;
}

function lineCard(line, stale) {
  var card = el('article', { 'class': 'card' + (stale ? ' stale' : ''), id: 'line-' + line.nr, 'aria-labelledby': 'line-' + line.nr + '-name' });
  cardHead(card, 'line-' + line.nr + '-name', line.nr, line.name, stale, line.mode_text || 'mode ' + line.mode);
  var dl = add(card, el('dl'));
  var sync = row(dl, 'sync', line.syncstatus ? 'in sync' : 'no sync', { id: 'line-' + line.nr + '-sync' });
  sync.className = 'st st-' + (line.syncstatus ? 'good' : 'bad');
  var up = line.rates.upstream[0] ? line.rates.upstream[0].bytes_rate * 8 : 0;
  var down = line.rates.downstream[0] ? line.rates.downstream[0].bytes_rate * 8 : 0;
  var maxUp = line.sync_bandwidth[0] || line.max_us_rate * 8, maxDown = line.sync_bandwidth[1] || line.max_ds_rate * 8;
  rateRow(dl, line, 'downstream', line.syncstatus ? down : 0, maxDown);
  rateRow(dl, line, 'upstream', line.syncstatus ? up : 0, maxUp);
  var s = seen[line.nr] || (seen[line.nr] = []);
  if (s[s.length - 1] !== down / 8) s.push(down / 8);
  if (s.length > 50) s.shift();
  card.dataset.downRatesSeen = s.join(',');
  var legend = add(card, el('p', { 'class': 'legend', 'aria-hidden': 'true' }));
  add(legend, el('span', { 'class': 'key down' }, 'downstream'));
  add(legend, el('span', { 'class': 'key up' }, 'upstream'));
  var points = rates[line.nr] || [];
  card.appendChild(chart(line, points));
  if (points.length < 2) add(card, el('p', { 'class': 'quiet' }, 'The chart fills while this page is open.'));
  return card;
}

// Puts the new cards in place of the old ones, keeping an old card (and
// so the keyboard focus in it) where nothing in it changed, and an open
// folded side open.
function place(box, cards) {
  var old = {};
  Array.prototype.forEach.call(box.children, function (c) { old[c.id] = c; });
  cards.forEach(function (card, i) {
    var was = old[card.id];
    card.dataset.key = '';
    var key = card.outerHTML;
    if (was && was.dataset.key === key) {
      if (box.children[i] !== was) box.insertBefore(was, box.children[i] || null);
      delete old[card.id];
      return;
    }
    card.dataset.key = key;
    if (was) {
      card.querySelectorAll('details').forEach(function (d) {
        var o = was.querySelector('#' + d.id);
        if (o && o.open) d.open = true;
      });
      box.replaceChild(card, was);
      delete old[card.id];
    } else {
      box.insertBefore(card, box.children[i] || null);
    }
  });
  for (var id in old) box.removeChild(old[id]);
}

// The texts that count on (durations) and the rate bars' widths, which
// the style sheet cannot take from the markup.
function tick() {
  var now = boardNow();
  document.querySelectorAll('.dur').forEach(function (e) {
    e.textContent = duration(now - Number(e.dataset.from));
  });
  document.querySelectorAll('.fill').forEach(function (e) { e.style.width = e.dataset.w + '%'; });
  renderContact();
}

// The board on the page; `fresh`: just read (its rates join the charts).
function render(b, fresh) {
  board = b;
  if (fresh) boardAt = Date.now();
  var d = daemonState();
  if (d === 'not running' && !daemonGoneAt) daemonGoneAt = Date.now();
  if (d !== 'not running') daemonGoneAt = 0;
  var stale = d === 'not running' || !!contactLost;
  $('login').hidden = true;
  $('login-error').textContent = '';
  $('board-table').hidden = true;
  $('live').hidden = false;
  document.body.dataset.daemon = d;
  renderBanner(b);
  if (fresh && !stale) b.syncgroups.forEach(function (line) { if (line.in_use && line.rates) remember(line); });
  place($('conns'), b.connections.filter(function (c) { return c.in_use; }).map(function (c) { return connCard(b, c, stale); }));
  place($('lines'), b.syncgroups.filter(function (line) { return line.in_use && line.rates; }).map(function (line) { return lineCard(line, stale); }));
  document.body.dataset.refreshed = String(b.time);
  tick();
}

// ---- requests --------------------------------------------------------------------

function api(path, options) {
  options = options || {};
  options.cache = 'no-store';
  options.headers = options.headers || {};
  if (token) options.headers.Authorization = 'Bearer ' + token;
  return fetch(path, options).then(function (r) {
    if (r.status === 401) { askToken(); throw new Error('token'); }
    if (!r.ok) throw new Error('status ' + r.status);
    return r;
  });
}

function askToken() {
  if (token) $('login-error').textContent = 'That token was refused: try again.';
  token = '';
  sessionStorage.removeItem('wanboard-token');
  stop();
  $('live').hidden = true;
  $('banner').hidden = true;
  $('board-table').hidden = true;
  $('login').hidden = false;
  document.body.dataset.contact = 'login';
  $('contact').textContent = 'sign in to see the board';
  $('token').focus();
}

function stop() {
  clearTimeout(pollTimer);
  clearTimeout(retryTimer);
  pollTimer = retryTimer = 0;
  if (stream) stream.abort();
  stream = null;
}

function refresh() {
  if (pending || contactLost) return;
  pending = true;
  api('/api/board').then(function (r) { return r.json(); }).then(function (b) { render(b, true); })
    .catch(function (e) { if (e.message !== 'token') lose(); })
    .then(function () { pending = false; });
}

function poll() {
  clearTimeout(pollTimer);
  refresh();
  pollTimer = setTimeout(poll, POLL_MS);
}

// Contact is lost: say so at once, then try again, waiting longer each time.
function lose() {
  if (!contactLost) {
    contactLost = Date.now();
    failures = 0;
    stop();
    if (board) render(board);
  }
  clearTimeout(retryTimer);
  var wait = BACKOFF_MS[Math.min(failures, BACKOFF_MS.length - 1)];
  failures++;
  retryAt = Date.now() + wait;
  retryTimer = setTimeout(retry, wait);
  renderContact();
}

function retry() {
  retryAt = 0;
  renderContact();
  api('/api/board').then(function (r) { return r.json(); }).then(function (b) {
    contactLost = 0;
    render(b, true);
    start();
  }).catch(function (e) { if (e.message !== 'token') lose(); });
}

// The event stream, read through fetch: "id:", "event:", "data:" and
// "text:" (watch's line) fields, an empty line ends an event.
function follow() {
  var ctl = new AbortController();
  stream = ctl;
  var headers = {};
  if (lastEventId) headers['Last-Event-ID'] = lastEventId;
  var watchdog = 0;
  var alive = function () {
    clearTimeout(watchdog);
    watchdog = setTimeout(function () { ctl.abort(); if (stream === ctl) lose(); }, STREAM_SILENT_MS);
  };
  api('/api/events', { headers: headers, signal: ctl.signal }).then(function (r) {
    var reader = r.body.getReader(), decoder = new TextDecoder(), buf = '';
    var ev = {};
    alive();
    var pump = function () {
      return reader.read().then(function (part) {
        if (part.done) throw new Error('ended');
        alive();
        buf += decoder.decode(part.value, { stream: true });
        var at;
        while ((at = buf.indexOf('\n')) >= 0) {
          var line = buf.slice(0, at).replace(/\r$/, '');
          buf = buf.slice(at + 1);
          if (line === '') { dispatch(ev); ev = {}; continue; }
          if (line[0] === ':') continue;
          var colon = line.indexOf(':');
          var field = colon < 0 ? line : line.slice(0, colon);
          var value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
          ev[field] = field === 'data' && ev.data !== undefined ? ev.data + '\n' + value : value;
        }
        return pump();
      });
    };
    return pump();
  }).catch(function (e) {
    clearTimeout(watchdog);
    if (e.message === 'token' || ctl.signal.aborted && stream !== ctl) return;
    if (stream === ctl) lose();
  });
}

function dispatch(ev) {
  if (ev.id) lastEventId = ev.id;
  if (ev.event === 'resync') { refresh(); return; }
  if (ev.data === undefined) return;
  var e;
  try { e = JSON.parse(ev.data); } catch (x) { return; }
  eventCount++;
  document.body.dataset.events = String(eventCount);
  var list = $('events');
  var li = el('li');
  var when = el('time', { datetime: e.time }, clock(Date.parse(e.time)));
  li.appendChild(when);
  li.appendChild(document.createTextNode(' ' + (ev.text || e.event + (e.name ? ' ' + e.name : ''))));
  list.insertBefore(li, list.firstChild);
  while (list.children.length > EVENTS_KEPT) list.removeChild(list.lastChild);
  $('events-none').hidden = true;
  refresh();
}

function start() {
  stop();
  follow();
  poll();
}

// ---- start -------------------------------------------------------------------------

$('login').addEventListener('submit', function (e) {
  e.preventDefault();
  token = $('token').value.trim();
  $('token').value = '';
  if (!token) return;
  sessionStorage.setItem('wanboard-token', token);
  $('login').hidden = true;
  contactLost = 0;
  start();
});
window.addEventListener('resize', function () { if (board) render(board, false); });
document.body.dataset.events = '0';
setInterval(tick, 1000);
renderContact();
start();
