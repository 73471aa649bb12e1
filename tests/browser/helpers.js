'use strict';
// What the dashboard's browser tests share: a browser for the file's tests,
// the programs they start (wanboard play and serve) and ways to read the
// page.  The environment names WANBOARD (the program), CHROMIUM,
// SCENARIOS (examples/scenarios), ARTIFACTS (where screenshots go) and
// NODE_PATH (holding axe-core).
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

module.exports = {
  assert, fs, path, test, stop, sleep, ARTIFACTS, WANBOARD, scratch, browser: () => browser,
  start, play, serve, waitFor, get, text, banner, axe, card, scenario,
};
