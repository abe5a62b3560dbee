'use strict';
// The example product's window, as scripts/example shows it to a new author:
// the built-in page installs "Veln Sample", is photographed while it copies,
// and removes it again from the installed uninstaller. Each step is
// photographed in light and dark into VELN_SCREENSHOTS.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { gone, installers, localAppData, openSetup, prefixPath, quit, shoot, until } = require('./setup');

const PRODUCT = 'Veln Sample';
const ROOT = path.resolve(__dirname, '..', '..');
const target = () => prefixPath(`${localAppData()}\\Programs\\${PRODUCT}`);
const step = (page, name) => page.waitForSelector(`body[data-step="${name}"]`, { timeout: 60000 });
const text = (page, selector) => page.locator(selector).innerText();

// Stands between the stub and the host and passes every line on, but for
// this: from the first copying progress that is not the copy's end, the
// stub's lines wait until released. The page keeps showing that moment of
// the copy for as long as the photographs take, while the install runs on.
class Relay {
  static async start() {
    const relay = new Relay();
    await new Promise((resolve) => relay.server.listen(0, '127.0.0.1', resolve));
    return relay;
  }

  constructor() {
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'veln-tour-'));
    this.hostFile = path.join(this.folder, 'host-address');
    this.queue = null;
    this.held = new Promise((resolve) => (this.hold = resolve));
    this.sockets = [];
    this.server = net.createServer((stub) => this.#relay(stub));
  }

  // The host's command line for the installer: a shell that tells the relay
  // the host's address and starts the stub with the relay's instead.
  program(installer) {
    const { port } = this.server.address();
    const script = `printf %s "$VELN_WEBVIEW_HOST" >'${this.hostFile}'; VELN_WEBVIEW_HOST=127.0.0.1:${port} exec "$0" "$@"`;
    return ['/bin/sh', ['-c', script, path.join(ROOT, 'scripts', 'wine-run'), installer]];
  }

  #relay(stub) {
    const [address, port] = fs.readFileSync(this.hostFile, 'utf8').split(':');
    const host = net.connect(Number(port), address);
    this.sockets.push(stub, host);
    host.pipe(stub);
    host.on('error', () => stub.destroy());
    stub.on('error', () => host.destroy());
    let rest = '';
    stub.setEncoding('utf8').on('data', (data) => {
      const lines = (rest + data).split('\n');
      rest = lines.pop();
      for (const line of lines) this.#pass(host, `${line}\n`);
    });
    stub.on('end', () => host.end(rest));
  }

  #pass(host, line) {
    if (this.queue) return void this.queue.push(line);
    host.write(line);
    let message = null;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    const p = message.type === 'event' && message.name === 'veln:progress' ? message.payload : null;
    if (p && p.phase === 'copying' && p.bytesDone > 0 && p.bytesDone < p.bytesTotal && !this.released) {
      this.queue = [];
      this.host = host;
      this.hold(p);
    }
  }

  release() {
    this.released = true;
    for (const line of this.queue ?? []) this.host.write(line);
    this.queue = null;
  }

  close() {
    this.release();
    for (const socket of this.sockets) socket.destroy();
    this.server.close();
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

test('the example installs through the built-in page, photographed mid-copy, and is removed', async (t) => {
  fs.rmSync(target(), { recursive: true, force: true });
  const relay = await Relay.start();
  t.after(() => relay.close());

  let setup = await openSetup(...relay.program(path.join(installers(), `${PRODUCT} Setup.exe`)));
  t.after(() => setup.close());
  let { page } = setup;
  await step(page, 'welcome');
  assert.equal(await text(page, '#welcome-heading'), `Install ${PRODUCT}`);
  await shoot(page, 'example-welcome');

  await page.click('#install-button');
  const copied = await relay.held;
  await step(page, 'installing');
  await until('the page did not show the copy', async () => (await text(page, '#file')) === copied.file);
  const percent = Number(await page.locator('#bar').getAttribute('aria-valuenow'));
  assert.ok(percent > 0 && percent < 100, `the bar stands at ${percent}%`);
  assert.equal(await text(page, '#phase'), 'Copying files');
  await shoot(page, 'example-copying');
  relay.release();

  await step(page, 'done');
  assert.equal(await text(page, '#done-heading'), `${PRODUCT} is installed`);
  await shoot(page, 'example-done');
  assert.ok(fs.existsSync(path.join(target(), 'sample.exe')));
  await page.click('#done-close');
  assert.equal(await quit(setup), 0, setup.stderr());

  setup = await openSetup(path.join(target(), `Uninstall ${PRODUCT}.exe`), ['--uninstall']);
  page = setup.page;
  await step(page, 'welcome');
  assert.equal(await text(page, '#install-button'), 'Remove');
  await shoot(page, 'example-uninstall');
  await page.click('#install-button');
  await step(page, 'done');
  assert.equal(await text(page, '#done-heading'), `${PRODUCT} was removed`);
  await shoot(page, 'example-removed');
  await page.click('#done-close');
  assert.equal(await quit(setup), 0, setup.stderr());
  await gone(target());
});
