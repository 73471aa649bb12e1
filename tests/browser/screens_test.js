'use strict';
// The dashboard on every screen and behind a token, in headless Chromium:
// 360 to 1920 px, dark, the keyboard, no script, axe-core, the login.
const h = require('./helpers.js');
const { assert, fs, path, test, stop, sleep, ARTIFACTS, start, play, serve, get, text, banner, axe, card } = h;

test('every screen: 390 px without horizontal scroll, columns at 1920 px, dark, accessible', async () => {
  const p = await play('dsl-pppoe-voip.json', ['--loop']);
  const s = await serve(p.dir);
  const tab = await h.browser().tab(s.url, { width: 390, height: 844, mobile: true });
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
  h.browser().on((m) => { if (m.method === 'Network.requestWillBeSent') seen.push(m.params.request); });
  const tab = await h.browser().tab('');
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
