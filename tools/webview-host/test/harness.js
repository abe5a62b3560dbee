'use strict';
// Runs the host with the fake stub and lets a test steer the stub and see
// what the host sent it.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { JsonLines } = require('../src/lines');

const HOST = path.join(__dirname, '..', 'src', 'host.js');
const FAKE_STUB = path.join(__dirname, 'fake-stub.js');

// debug: the host writes its browser's debugging address, so that the test
// can attach to the window (attach()).
async function startHost({ mode = 'auto', hostArgs = [], debug = false } = {}) {
  const folder = debug ? fs.mkdtempSync(path.join(os.tmpdir(), 'veln-host-debug-')) : null;
  const addressFile = debug ? path.join(folder, 'address') : null;
  if (debug) hostArgs = [...hostArgs, '--debug-address-file', addressFile];
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const connected = new Promise((resolve) => server.once('connection', resolve));
  const host = spawn(
    process.execPath,
    [HOST, '--headless', ...hostArgs, '--', process.execPath, FAKE_STUB, mode],
    { env: { ...process.env, FAKE_STUB_CONTROL: String(server.address().port) }, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let stderr = '';
  host.stderr.setEncoding('utf8').on('data', (text) => (stderr += text));
  host.stdout.resume();
  const exited = new Promise((resolve) => host.once('exit', (code, signal) => resolve({ code, signal })));
  const socket = await Promise.race([
    connected,
    exited.then(() => {
      throw new Error(`the host ended before the fake stub started:\n${stderr}`);
    }),
  ]);
  server.close();
  const control = new JsonLines(socket);
  const received = [];
  const waiters = [];
  const match = () => {
    for (const waiter of [...waiters]) {
      const at = received.findIndex(waiter.predicate);
      if (at < 0) continue;
      const [message] = received.splice(at, 1);
      waiters.splice(waiters.indexOf(waiter), 1);
      clearTimeout(waiter.timer);
      waiter.resolve(message);
    }
  };
  control.setHandler((message) => {
    received.push(message);
    match();
  });

  let tags = 0;
  const harness = {
    host,
    exited,
    stderr: () => stderr,
    send: (command) => control.send(command),
    // The first message from the host, not yet taken, that fits; a
    // predicate's `what` names it when none comes.
    next(predicate, timeout = 15000) {
      return new Promise((resolve, reject) => {
        const waiter = { predicate, resolve };
        waiter.timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(waiter), 1);
          reject(new Error(`no ${predicate.what || 'fitting message'} within ${timeout} ms; stderr:\n${stderr}`));
        }, timeout);
        waiters.push(waiter);
        match();
      });
    },
    // Messages received and not taken, for checking what did not happen.
    untaken: (predicate) => received.filter(predicate),
    // Forgets what was received and not taken.
    forget: () => void received.splice(0),
    report: (tag) => harness.next((m) => m.type === 'invoke' && m.command === 'report' && m.args.tag === tag),
    loaded: () => harness.report('loaded'),
    // Runs an async function body in the page and gives its report.
    async run(code) {
      const tag = `run-${++tags}`;
      harness.send({ type: 'send', message: { type: 'event', name: 'test:run', payload: { tag, code } } });
      return (await harness.report(tag)).args;
    },
    // The host's browser, reached at the address the host wrote. The
    // window's dialogs are left to the host: it answers the one that holds a
    // navigation, and Playwright would otherwise answer it first.
    async attach(timeout = 15000) {
      for (const deadline = Date.now() + timeout; !fs.existsSync(addressFile); ) {
        if (Date.now() > deadline) throw new Error(`the host wrote no debugging address within ${timeout} ms; stderr:\n${stderr}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      const browser = await chromium.connectOverCDP(fs.readFileSync(addressFile, 'utf8').trim());
      for (const context of browser.contexts()) context.on('dialog', () => {});
      return browser;
    },
    async stop() {
      if (host.exitCode === null && host.signalCode === null) host.kill('SIGTERM');
      await exited;
      control.close();
      if (folder) fs.rmSync(folder, { recursive: true, force: true });
    },
  };
  return harness;
}

// A loaded host whose window the test also drives through the browser.
async function startAttached(t) {
  const h = await startHost({ debug: true });
  t.after(() => h.stop());
  await h.loaded();
  const browser = await h.attach();
  t.after(() => browser.close());
  const [page] = browser.contexts().flatMap((context) => context.pages());
  return { h, page };
}

module.exports = { startAttached, startHost };
