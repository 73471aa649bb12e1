'use strict';
// The dashboard of wanboard serve in headless Chromium, against played
// scenarios: the banner's words as a connection flaps, the cards' facts,
// lost contact and a killed line daemon, the token login, the screens
// from 390 px to 1920 px and dark, and axe-core on each.
//
//   node --test dashboard_test.js   with WANBOARD (the program), CHROMIUM,
//   SCENARIOS (examples/scenarios), ARTIFACTS (where screenshots go) and
//   NODE_PATH holding axe-core.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const cdp = require('./cdp.js');
const { Browser, stop, sleep } = cdp;

const WANBOARD = process.env.WANBOARD;
const CHROMIUM = process.env.CHROMIUM || 'chromium';
const SCENARIOS = process.env.SCENARIOS;
const ARTIFACTS = process.env.ARTIFACTS || path.join(os.tmpdir(), 'wanboard-artifacts');
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'wanboard-browser-'));
let browser;
test.before(() => { browser = new Browser(CHROMIUM, path.join(scratch, 'profile')); });
// Every program a test starts, ended at the latest when the tests end
// (a test that fails half-way leaves no player or server behind).
const started = [];
function start(program, args, log) {
  const child = cdp.start(program, args, log);
  started.push(child);
  return child;
}
test.after(async () => {
  await Promise.all(started.map((c) => stop(c, 'SIGKILL')));
  await browser.close();
  fs.rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

// ---- the processes --------------------------------------------------------------

let dirs = 0;
// A region directory with a scenario playing into it.
async function play(scenario, args = []) {
  const dir = path.join(scratch, 'region' + ++dirs);
  fs.mkdirSync(dir);
  const child = start(WANBOARD, ['--region', dir, 'play', ...args, path.join(SCENARIOS, scenario)], path.join(dir, 'play.log'));
  await waitFor(() => fs.existsSync(path.join(dir, 'lnkd_statsimple')), 10000, 'the region of ' + scenario);
  return { dir, child };
}

// wanboard serve on the region of dir; port 0 takes a free one.
async function serve(dir, args = [], port = 0) {
  const log = path.join(dir, 'serve' + Date.now() + '.log');
  const child = start(WANBOARD, ['--region', dir, 'serve', '--listen', '127.0.0.1:' + port, ...args], log);
  let found = 0;
  await waitFor(() => {
    const m = /serving the board on http:\/\/127\.0\.0\.1:(\d+)\/\n/.exec(fs.readFileSync(log, 'utf8'));
    if (m) found = Number(m[1]);
    return found || child.exitCode !== null;
  }, 10000, 'the server');
  assert.ok(found, fs.readFileSync(log, 'utf8'));
  return { child, port: found, url: 'http://127.0.0.1:' + found + '/' };
}

async function waitFor(fn, ms, what) {
  const end = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > end) throw new Error('not within ' + ms + ' ms: ' + what);
    await sleep(50);
  }
}

function get(port, p, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: p, headers }, (r) => {
      let body = '';
      r.on('data', (d) => { body += d; });
      r.on('end', () => resolve({ status: r.statusCode, headers: r.headers, body }));
    }).on('error', reject);
  });
}

// ---- what the page shows ----------------------------------------------------------

const text = (id) => `(document.getElementById(${JSON.stringify(id)}) || {}).textContent`;
const banner = text('banner-text');

async function axe(tab, what) {
  await tab.eval(AXE + ';0');
  const found = await tab.eval(`axe.run(document, { resultTypes: ['violations'] }).then(r => r.violations
      .filter(v => v.impact === 'serious' || v.impact === 'critical')
      .map(v => v.id + ': ' + v.nodes.map(n => n.target.join(' ')).join(', ')))`);
  assert.deepEqual(found, [], what + ': serious or critical accessibility violations');
}

// The facts of connection N's card, side by side as a person reads them.
function card(id) {
  return `(() => {
    const c = document.getElementById(${JSON.stringify(id)});
    if (!c) return null;
    const out = { text: c.textContent, stale: c.classList.contains('stale') };
    c.querySelectorAll('dt').forEach(dt => {
      const side = dt.closest('.fam');
      const key = (side ? (side.querySelector('h4, summary').textContent.split(' ')[0] + ' ') : '') + dt.textContent;
      out[key] = dt.nextElementSibling.textContent;
    });
    return out;
  })()`;
}

// ---- the tests --------------------------------------------------------------------

test('the banner and the cards follow a connection that flaps, in words', async () => {
  const p = await play('connection-flap.json');
  const s = await serve(p.dir);
  const tab = await browser.tab(s.url);
  try {
    await tab.until(`/^online via internet \\(IPv4\\) for \\d+s$/.test(${banner})`, 10000, 'online');
    // Every wording the banner takes, in order (a state may last a second).
    await tab.eval(`window.bannerSeen = [${banner}];
      new MutationObserver(() => { const t = ${banner};
        if (t !== bannerSeen[bannerSeen.length - 1]) bannerSeen.push(t); })
        .observe(document.getElementById('banner'), { childList: true, subtree: true, characterData: true }); 0`);
    let c = await tab.eval(card('conn-0'));
    assert.equal(c['IPv4 state'], 'connected');
    assert.equal(c['IPv4 address'], '203.0.113.45');
    assert.equal(c['IPv4 gateway'], '203.0.113.1');
    assert.equal(c['IPv4 DNS'], '198.51.100.53, 198.51.100.54');
    assert.match(c['IPv4 up for'], /^\d+s$/);
    assert.equal(c['IPv4 last error'], 'none');
    assert.equal(await tab.eval(`document.querySelector('#conn-0 details summary').textContent`), 'IPv6 disabled');
    assert.equal(await tab.eval(`document.querySelector('#conn-0 details').open`), false, 'the disabled side is folded');
    assert.equal(await tab.eval(text('conn-0-name')), '#0 internet');
    assert.equal(await tab.eval(text('line-0-sync')), 'in sync');
    assert.match(await tab.eval(`document.querySelector('#line-0 .of').textContent`), /^ of 100\.0 Mbit\/s$/);
    assert.match(await tab.eval(text('line-0-up')), /^[0-9.]+ Mbit\/s$/);

    // The session ends, then the redial is refused.
    await tab.until(`bannerSeen.includes('offline: authentication failed (error 7/691), retrying')`, 20000, 'auth failure');
    await tab.until(`${banner} === 'offline: authentication failed (error 7/691), retrying'`, 10000, 'auth failure');
    c = await tab.eval(card('conn-0'));
    assert.equal(c['IPv4 state'], 'disconnected');
    assert.equal(c['IPv4 address'], 'none');
    assert.doesNotMatch(c.text, /0\.0\.0\.0/);
    assert.match(c['IPv4 last error'], /^authentication failed \(error 7\/691\) at \d\d:\d\d:\d\d$/);
    assert.equal(await tab.eval(`document.getElementById('banner').className`), 'banner banner-offline');
    assert.match(await tab.eval(`document.querySelector('#banner .banner-sub').textContent`), /line daemon running/);

    // Back, with the new address.
    await tab.until(`/^online via internet \\(IPv4\\) for \\d+s$/.test(${banner})`, 20000, 'online again');
    const seen = (await tab.eval(`bannerSeen`)).map((t) => t.replace(/ for \d+s$/, ' for'));
    assert.deepEqual(seen.filter((t, i) => t !== seen[i - 1]), ['online via internet (IPv4) for',
      'offline: PPPoE session terminated by the peer (error 3)',
      'offline: PPPoE session terminated by the peer (error 3), retrying',
      'offline: authentication failed (error 7/691), retrying', 'online via internet (IPv4) for']);
    c = await tab.eval(card('conn-0'));
    assert.equal(c['IPv4 address'], '203.0.113.99');
    assert.equal(c['IPv4 connects'], '2');

    // The events in watch's words, newest first, each with its time.
    const events = await tab.eval(`[...document.querySelectorAll('#events li')].map(li =>
        ({ time: li.querySelector('time').getAttribute('datetime'), text: li.textContent }))`);
    assert.ok(events.some((e) => / connection 0 \(internet\): IPv4 status disconnected \(was connected\)$/.test(e.text)),
      JSON.stringify(events));
    assert.ok(events.some((e) => / connection 0 \(internet\): .*authentication failed/.test(e.text)), JSON.stringify(events));
    for (let i = 1; i < events.length; i++) assert.ok(events[i - 1].time >= events[i].time, 'newest first');
    for (const e of events) assert.match(e.text, /^\d\d:\d\d:\d\d /);
  } finally {
    await tab.close();
    await stop(s.child);
    await stop(p.child);
  }
});

// One step of a board, played for as long as a test looks.
function scenario(name, line, conn) {
  const file = path.join(scratch, name + '.json');
  fs.writeFileSync(file, JSON.stringify({
    wanboard_scenario: 1, description: name, duration: 600,
    steps: [{ time: 0, actions: [{ action: 'reset' },
      Object.assign({ action: 'line', sg: 0, name: 'vdsl', mode: 'VDSL', sync_bandwidth: [40000000, 100000000] }, line),
      Object.assign({ action: 'conn', nr: 0, name: 'internet', sg_name: 'vdsl', roles: ['internet', 'IPv4'] }, conn)] }],
  }));
  return file;
}

test('the banner names why the internet is offline', async () => {
  const cases = [
    { name: 'on-demand', line: { syncstatus: 1 }, conn: { stay_always_online: 0, status: 'disconnected' },
      banner: 'offline: dials on demand', sub: 'line daemon running; usable: it dials on demand' },
    { name: 'always-online', line: { syncstatus: 1 }, conn: { stay_always_online: 1, status: 'disconnected' },
      banner: 'offline: internet is disconnected', sub: 'line daemon running' },
    { name: 'no-sync', line: { syncstatus: 0 }, conn: { stay_always_online: 1, status: 'disconnected' },
      banner: 'offline: no line sync', sub: 'line daemon running' },
    { name: 'connecting', line: { syncstatus: 1 }, conn: { stay_always_online: 1, status: 'connecting' },
      banner: 'offline: connecting', sub: 'line daemon running' },
  ];
  for (const c of cases) {
    const file = scenario(c.name, c.line, c.conn);
    const dir = path.join(scratch, 'case-' + c.name);
    fs.mkdirSync(dir);
    const player = start(WANBOARD, ['--region', dir, 'play', file], path.join(dir, 'play.log'));
    await waitFor(() => fs.existsSync(path.join(dir, 'lnkd_statsimple')), 10000, c.name);
    const s = await serve(dir);
    const tab = await browser.tab(s.url);
    try {
      await tab.until(`${banner} === ${JSON.stringify(c.banner)}`, 10000, c.name + ': ' + c.banner);
      assert.equal(await tab.eval(`document.querySelector('#banner .banner-sub').textContent`), c.sub, c.name);
      assert.equal(await tab.eval(`document.getElementById('banner').className`), 'banner banner-offline', c.name);
      assert.equal(await tab.eval(`document.getElementById('announce').textContent`), c.banner, c.name);
    } finally {
      await tab.close();
      await stop(s.child);
      await stop(player);
    }
  }
});

test('a dual-stack connection: both sides on its card', async () => {
  const p = await play('ipv6-prefix-change.json');
  const s = await serve(p.dir);
  const tab = await browser.tab(s.url);
  try {
    await tab.until(`/^online via internet \\(dual stack\\) for \\d+s$/.test(${banner})`, 10000, 'dual stack');
    const c = await tab.eval(card('conn-0'));
    assert.equal(c['IPv4 address'], '192.0.2.10');
    assert.equal(c['IPv6 state'], 'connected');
    assert.equal(c['IPv6 address'], '2001:db8:1::10/64');
    assert.equal(c['IPv6 prefix'], '2001:db8:a00::/56');
    assert.equal(c['IPv6 DNS'], '2001:db8::53');
    assert.equal(await tab.eval(`document.querySelectorAll('#conn-0 details').length`), 0, 'nothing folded');
    await tab.screenshot(path.join(ARTIFACTS, 'dashboard-dual-stack.png'));
  } finally {
    await tab.close();
    await stop(s.child);
    await stop(p.child);
  }
});

test('contact lost within 3 s of the server stopping, and found again', async () => {
  const p = await play('dsl-pppoe-voip.json', ['--loop']);
  let s = await serve(p.dir);
  const tab = await browser.tab(s.url);
  try {
    await tab.until(`document.body.dataset.contact === 'live' && /^online/.test(${banner})`, 10000, 'live');
    await stop(s.child);
    const stopped = Date.now();
    await tab.until(`document.body.dataset.contact === 'lost'`, 3000, 'lost contact');
    assert.ok(Date.now() - stopped <= 3000);
    assert.match(await tab.eval(text('contact')), /^lost contact with the server since \d\d:\d\d:\d\d; trying again/);
    assert.equal(await tab.eval(banner), 'no contact with the server: last known values below');
    await tab.screenshot(path.join(ARTIFACTS, 'dashboard-lost-contact.png'));
    assert.equal(await tab.eval(`document.querySelectorAll('.card.stale .stale-note').length ===
        document.querySelectorAll('.card').length && document.querySelectorAll('.card').length > 0`), true);
    // Nothing counts on while out of contact.
    const up = await tab.eval(card('conn-0'));
    await sleep(2200);
    assert.equal((await tab.eval(card('conn-0')))['IPv4 up for'], up['IPv4 up for']);

    s = await serve(p.dir, [], s.port);
    await tab.until(`document.body.dataset.contact === 'live' && /^online/.test(${banner})`, 20000, 'contact again');
  } finally {
    await tab.close();
    await stop(s.child);
    await stop(p.child);
  }
});

test('a line daemon killed with -9 reads as not running, values as last known', async () => {
  const p = await play('dsl-pppoe-voip.json', ['--loop']);
  const s = await serve(p.dir);
  const tab = await browser.tab(s.url);
  try {
    await tab.until(`/^online/.test(${banner})`, 10000, 'online');
    await stop(p.child, 'SIGKILL');
    await tab.until(`/^line daemon not running since \\d\\d:\\d\\d:\\d\\d: last known values below$/.test(${banner})`, 5000,
      'not running');
    assert.equal(await tab.eval(`document.getElementById('banner').dataset.daemon`), 'not running');
    assert.match(await tab.eval(`document.querySelector('#banner .banner-sub').textContent`), /^last known: online via internet/);
    assert.equal(await tab.eval(`[...document.querySelectorAll('.card')].every(c => c.querySelector('.stale-note'))`), true);
    assert.equal(await tab.eval(`document.body.dataset.contact`), 'live', 'the server is still there');
    await tab.screenshot(path.join(ARTIFACTS, 'dashboard-not-running.png'));
  } finally {
    await tab.close();
    await stop(s.child);
  }
});

test('a saved image says so, and keeps its device uptimes without counting on', async () => {
  const p = await play('dsl-pppoe-voip.json');
  const dir = path.join(scratch, 'image');
  fs.mkdirSync(dir);
  const s0 = await serve(p.dir);
  // Copied once both connections are up: a file nobody may write.
  for (let i = 0; i < 100; i++) {
    const b = JSON.parse((await get(s0.port, '/api/board')).body);
    if (b.connections[1].ipv4.status.connected) break;
    await sleep(200);
  }
  await stop(s0.child);
  await stop(p.child);
  fs.copyFileSync(path.join(p.dir, 'lnkd_statsimple'), path.join(dir, 'lnkd_statsimple'));
  fs.chmodSync(path.join(dir, 'lnkd_statsimple'), 0o444);
  const s = await serve(dir);
  const tab = await browser.tab(s.url);
  try {
    await tab.until(`/^online via internet \\(IPv4\\), connected at device uptime \\d+/.test(${banner})`, 10000, 'the image');
    assert.match(await tab.eval(`document.querySelector('#banner .banner-kind').textContent`), /^saved image: /);
    assert.equal(await tab.eval(`document.getElementById('banner').dataset.daemon`), 'unknown');
    const before = await tab.eval(card('conn-0')), words = await tab.eval(banner);
    assert.match(before['IPv4 up since'], /^device uptime \d+/);
    await sleep(2200);
    const after = await tab.eval(card('conn-0'));
    assert.equal(after['IPv4 up since'], before['IPv4 up since']);
    assert.equal(await tab.eval(banner), words);
    await axe(tab, 'an image');
  } finally {
    await tab.close();
    await stop(s.child);
  }
});

test('every screen: 390 px without horizontal scroll, columns at 1920 px, dark, accessible', async () => {
  const p = await play('dsl-pppoe-voip.json', ['--loop']);
  const s = await serve(p.dir);
  const tab = await browser.tab(s.url, { width: 390, height: 844, mobile: true });
  try {
    // Both connections connected and some rate points in the chart.
    await tab.until(`document.querySelectorAll('#conns .card').length === 2 &&
        ${text('conn-1-state')} === 'connected' && document.querySelectorAll('#line-0 .marks.down circle').length >= 4 &&
        ${text('line-0-down')} !== '0.0 Mbit/s'`,
    20000, 'the board');
    assert.equal(await tab.eval(`document.documentElement.scrollWidth`), 390, 'no horizontal scroll at 390 px');
    await tab.screenshot(path.join(ARTIFACTS, 'dashboard-390.png'));
    await axe(tab, '390 px');
    // The chart: both directions with values on hover, told apart by line and mark.
    const chart = await tab.eval(`(() => { const svg = document.querySelector('#line-0 svg.chart');
      return { label: svg.getAttribute('aria-label'), unit: svg.querySelector('.unit').textContent,
        down: [...svg.querySelectorAll('.marks.down circle title')].map(t => t.textContent),
        up: [...svg.querySelectorAll('.marks.up rect title')].map(t => t.textContent),
        dashes: [...svg.querySelectorAll('polyline')].map(l => getComputedStyle(l).strokeDasharray) }; })()`);
    assert.match(chart.label, /^Rates of line dsl over the last \dm \d+s: downstream [\d.]+ [kM]bit\/s, upstream [\d.]+ [kM]bit\/s now$/);
    assert.equal(chart.unit, 'Mbit/s');
    assert.ok(chart.down.length >= 4 && chart.down.length === chart.up.length);
    for (const t of chart.down) assert.match(t, /^\d\d:\d\d:\d\d downstream [\d.]+ [kM]bit\/s$/);
    for (const t of chart.up) assert.match(t, /^\d\d:\d\d:\d\d upstream [\d.]+ [kM]bit\/s$/);
    assert.deepEqual(chart.dashes, ['6px, 4px', 'none']);
    await tab.size(360, 740, true);
    await sleep(300);
    assert.equal(await tab.eval(`document.documentElement.scrollWidth`), 360, 'no horizontal scroll at 360 px');

    await tab.size(1280, 900);
    await sleep(300);
    await tab.screenshot(path.join(ARTIFACTS, 'dashboard-1280.png'));
    await tab.size(1920, 1080);
    await sleep(300);
    const place = await tab.eval(`['conn-0', 'conn-1', 'line-0'].map(id => {
        const r = document.getElementById(id).getBoundingClientRect(); return [r.left, r.top]; })`);
    assert.equal(place[0][1], place[1][1], 'the connection cards side by side');
    assert.ok(place[2][0] > place[1][0], 'the lines beside the connections');
    assert.equal(await tab.eval(`document.documentElement.scrollWidth`), 1920);
    // The values start at the same place in every card.
    const starts = await tab.eval(`[...document.querySelectorAll('.card')].map(c =>
        [...new Set([...c.querySelectorAll(':scope > dl dd, :scope > .fam:not(details) dd')]
          .map(dd => Math.round(dd.getBoundingClientRect().left - c.getBoundingClientRect().left)))])`);
    assert.deepEqual(starts, starts.map(() => starts[0]), JSON.stringify(starts));
    assert.equal(starts[0].length, 1, JSON.stringify(starts));
    await tab.screenshot(path.join(ARTIFACTS, 'dashboard-1920.png'));
    await axe(tab, '1920 px');

    await tab.size(1280, 900);
    await tab.dark(true);
    await sleep(300);
    const colours = await tab.eval(`[getComputedStyle(document.body).backgroundColor,
        getComputedStyle(document.body).color, getComputedStyle(document.querySelector('.card')).backgroundColor]`);
    const light = (c) => { const [r, g, b] = c.match(/\d+/g).map(Number); return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255; };
    assert.ok(light(colours[0]) < 0.15 && light(colours[2]) < 0.2 && light(colours[1]) > 0.8, JSON.stringify(colours));
    await tab.screenshot(path.join(ARTIFACTS, 'dashboard-dark.png'));
    await axe(tab, 'dark');

    // Every control is reached from the keyboard: the folded sides.
    const focusable = await tab.eval(`document.querySelectorAll('details summary').length`);
    const reached = new Set();
    for (let i = 0; i < focusable + 1; i++) {
      await tab.call('Input.dispatchKeyEvent', { type: 'keyDown', key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9 });
      await tab.call('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9 });
      reached.add(await tab.eval(`document.activeElement.closest('details') ? document.activeElement.closest('details').id : ''`));
    }
    reached.delete('');
    assert.ok(focusable >= 1);
    assert.equal(reached.size, focusable);

    // Without script: the board as the server's table.
    await tab.dark(false);
    await tab.call('Emulation.setScriptExecutionDisabled', { value: true });
    await tab.go(s.url);
    const table = await tab.eval(`[document.getElementById('board-table').hidden, document.getElementById('live').hidden,
        document.querySelector('#board-table table td:nth-child(2)').textContent]`);
    assert.deepEqual(table, [false, true, 'internet']);
    await tab.screenshot(path.join(ARTIFACTS, 'dashboard-noscript.png'));
  } finally {
    await tab.close();
    await stop(s.child);
    await stop(p.child);
  }
});

test('behind a token: the page loads without it, asks once, and sends it with every request', async () => {
  const p = await play('dsl-pppoe-voip.json', ['--loop']);
  const secret = 'browser-test-token-0123456789';
  const tokenFile = path.join(p.dir, 'token');
  fs.writeFileSync(tokenFile, secret + '\n', { mode: 0o600 });
  const s = await serve(p.dir, ['--token', tokenFile]);
  const seen = [];
  browser.on((m) => { if (m.method === 'Network.requestWillBeSent') seen.push(m.params.request); });
  const tab = await browser.tab('');
  try {
    // The page holds no board data; the API is closed without the header.
    const page = await get(s.port, '/');
    assert.equal(page.status, 200);
    assert.doesNotMatch(page.body, /internet|203\.0\.113|198\.51\.100/);
    assert.match(page.headers['content-security-policy'], /^default-src 'self'; /);
    for (const api of ['/api/board', '/api/events', '/api/conn/0', '/metrics']) {
      assert.equal((await get(s.port, api)).status, 401, api);
      assert.equal((await get(s.port, api, { Authorization: 'Bearer wrong-token-0123456789' })).status, 401, api);
    }
    assert.equal((await get(s.port, '/api/board', { Authorization: 'Bearer ' + secret })).status, 200);

    await tab.call('Network.enable');
    await tab.go(s.url);
    await tab.until(`!document.getElementById('login').hidden && document.activeElement.id === 'token'`, 5000, 'the login');
    await axe(tab, 'the login');
    await tab.screenshot(path.join(ARTIFACTS, 'dashboard-login.png'));
    // A wrong token is refused and asked again; the right one is taken.
    await tab.call('Input.insertText', { text: 'not-the-token-0123456789' });
    await tab.call('Input.dispatchKeyEvent', { type: 'keyDown', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: '\r' });
    await tab.until(`${text('login-error')} === 'That token was refused: try again.'`, 5000, 'refused');
    await tab.eval(`document.getElementById('token').focus()`);
    await tab.call('Input.insertText', { text: secret });
    await tab.call('Input.dispatchKeyEvent', { type: 'keyDown', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: '\r' });
    await tab.until(`/^online/.test(${banner}) && document.getElementById('login').hidden`, 10000, 'the board');
    await tab.until(`Number(document.body.dataset.events) > 0`, 15000, 'an event through the stream');
    assert.equal(await tab.eval(`sessionStorage.getItem('wanboard-token')`), secret);
    assert.equal(await tab.eval(`document.cookie`), '');

    // Once signed in, a reload does not ask again.
    await tab.go(s.url);
    await tab.until(`/^online/.test(${banner})`, 10000, 'the board after a reload');
    assert.equal(await tab.eval(`document.getElementById('login').hidden`), true);

    const api = seen.filter((r) => /\/api\//.test(r.url));
    const signed = api.filter((r) => r.headers.Authorization === 'Bearer ' + secret);
    assert.ok(signed.some((r) => r.url.endsWith('/api/events')), 'the event stream carries the token');
    const unsigned = api.filter((r) => !r.headers.Authorization);
    assert.ok(unsigned.length <= 2, 'only the first look, before the token was known: ' + JSON.stringify(unsigned.map((r) => r.url)));
    assert.ok(api.indexOf(unsigned[unsigned.length - 1]) < api.indexOf(signed[0]), 'every request after the login is signed');
  } finally {
    await tab.close();
    await stop(s.child);
    await stop(p.child);
  }
});
