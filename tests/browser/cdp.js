'use strict';
// Headless Chromium driven over its DevTools pipe (file descriptors 3 and
// 4, one JSON message per NUL-terminated record): no port, no other
// program.  Also the processes the tests start: wanboard play and serve.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

class Browser {
  constructor(program, profile) {
    this.child = spawn(program, ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--hide-scrollbars', '--remote-debugging-pipe', '--user-data-dir=' + profile, 'about:blank'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
    this.id = 0;
    this.waiting = new Map();
    this.listeners = [];
    this.buf = Buffer.alloc(0);
    this.child.stdio[4].on('data', (chunk) => {
      this.buf = Buffer.concat([this.buf, chunk]);
      let end;
      while ((end = this.buf.indexOf(0)) >= 0) {
        const msg = JSON.parse(this.buf.subarray(0, end).toString('utf8'));
        this.buf = this.buf.subarray(end + 1);
        if (msg.id && this.waiting.has(msg.id)) {
          const w = this.waiting.get(msg.id);
          this.waiting.delete(msg.id);
          if (msg.error) w.reject(new Error(w.method + ': ' + msg.error.message));
          else w.resolve(msg.result);
        } else if (msg.method) {
          for (const l of this.listeners) l(msg);
        }
      }
    });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
  }
  call(method, params = {}, sessionId) {
    const id = ++this.id;
    const msg = { id, method, params };
    if (sessionId) msg.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify(msg) + '\0');
    });
  }
  on(listener) { this.listeners.push(listener); }
  // A new tab, attached: its own session for page commands.
  async tab(url, { width = 1280, height = 900, dark = false, mobile = false } = {}) {
    const { targetId } = await this.call('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.call('Target.attachToTarget', { targetId, flatten: true });
    const t = new Tab(this, sessionId, targetId);
    await t.call('Page.enable');
    await t.call('Runtime.enable');
    await t.size(width, height, mobile);
    await t.call('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: dark ? 'dark' : 'light' }] });
    if (url) await t.go(url);
    return t;
  }
  async close() {
    try { await Promise.race([this.call('Browser.close'), sleep(5000)]); } catch (e) { /* gone already */ }
    if (this.child.exitCode === null) this.child.kill('SIGKILL');
    await this.exited;
  }
}

class Tab {
  constructor(browser, sessionId, targetId) { this.b = browser; this.session = sessionId; this.target = targetId; }
  call(method, params) { return this.b.call(method, params, this.session); }
  size(width, height, mobile = false) {
    return this.call('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile });
  }
  dark(on) {
    return this.call('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: on ? 'dark' : 'light' }] });
  }
  async go(url) {
    const loaded = new Promise((resolve) => {
      const l = (m) => { if (m.sessionId === this.session && m.method === 'Page.loadEventFired') resolve(); };
      this.b.on(l);
    });
    await this.call('Page.navigate', { url });
    await Promise.race([loaded, sleep(10000)]);
  }
  // The value of a script expression in the page (promises awaited).
  async eval(expression) {
    const r = await this.call('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) throw new Error('in the page: ' + (r.exceptionDetails.exception || {}).description);
    return r.result.value;
  }
  // Waits until fn's expression is truthy; its last value either way.
  async until(expression, ms = 10000, what = expression) {
    const end = Date.now() + ms;
    let v;
    for (;;) {
      v = await this.eval(expression);
      if (v) return v;
      if (Date.now() > end) throw new Error('not within ' + ms + ' ms: ' + what);
      await sleep(100);
    }
  }
  async screenshot(file) {
    const { data } = await this.call('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true });
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.from(data, 'base64'));
  }
  close() { return this.b.call('Target.closeTarget', { targetId: this.target }); }
}

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

// A started program; `ended` settles with its exit code or signal.
function start(program, args, log) {
  const out = fs.openSync(log, 'a');
  const child = spawn(program, args, { stdio: ['ignore', out, out] });
  fs.closeSync(out);
  child.ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal || code)));
  return child;
}

async function stop(child, signal = 'SIGTERM') {
  if (child.exitCode === null && child.signalCode === null) child.kill(signal);
  return child.ended;
}

module.exports = { Browser, start, stop, sleep };
