'use strict';
// The dashboard's banner and cards in words, in headless Chromium against
// played scenarios: a connection that flaps, the reasons for offline, a
// dual-stack connection.
const h = require('./helpers.js');
const {
  assert, fs, path, test, stop, ARTIFACTS, WANBOARD, scratch, start, play, serve, waitFor, text, banner, card, scenario,
} = h;

test('the banner and the cards follow a connection that flaps, in words', async () => {
  const p = await play('connection-flap.json');
  const s = await serve(p.dir);
  const tab = await h.browser().tab(s.url);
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
    const tab = await h.browser().tab(s.url);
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
  const tab = await h.browser().tab(s.url);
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
