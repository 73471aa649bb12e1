'use strict';
// The dashboard when what it shows stops being current, in headless
// Chromium: the server stops, the line daemon is killed, a saved image.
const h = require('./helpers.js');
const { assert, fs, path, test, stop, sleep, ARTIFACTS, scratch, play, serve, get, text, banner, axe, card } = h;

test('contact lost within 3 s of the server stopping, and found again', async () => {
  const p = await play('dsl-pppoe-voip.json', ['--loop']);
  let s = await serve(p.dir);
  const tab = await h.browser().tab(s.url);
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
  const tab = await h.browser().tab(s.url);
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
  const tab = await h.browser().tab(s.url);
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
