'use strict';
// The window holds against its own theme with the real stub: refused
// navigations of the top in every state of the page, theme files of 16 MiB,
// what would not fit in a line of the host protocol, a host that had to end
// the stub, and a page whose renderer dies.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { HOST, ORIGIN, installers, localAppData, openSetup, prefixPath, quit } = require('./setup');
const p = require('../../tools/webview-host/test/hostile-pages');

const { STATE, sleep } = p;
const MAX_LINE_BYTES = 24 * 1024 * 1024;

// Loads the start page afresh and watches it from nothing.
async function fresh(w) {
  await w.page.goto(ORIGIN);
  await p.waitFor('the start page loaded', () => w.read(`document.readyState === 'complete' && Boolean(window.veln)`));
  w.commits.length = 0;
}

// Puts markup of the test's own into the page, and marks it.
const inject = (w, html) =>
  w.read(`${p.MARK}; document.body.insertAdjacentHTML('beforeend', ${JSON.stringify(html)}); true`);

test('a refused navigation of the top never happens in any state of the page', async (t) => {
  const setup = await openSetup(path.join(installers(), 'themed.exe'));
  t.after(() => setup.close());
  const w = await p.watch(setup.page);

  for (const [name, frame] of [['about:blank', p.TO_BLANK], ['a blob', p.TO_BLOB]]) {
    await fresh(w);
    await inject(w, frame);
    await sleep(1000);
    assert.deepEqual(await w.read(STATE), [ORIGIN, 'kept', 'One', false], `no activation, ${name}`);
    assert.deepEqual([w.commits, w.ran()], [[], false], `no activation, ${name}`);
  }

  await fresh(w);
  await w.read(p.ROUTER);
  await inject(w, `${p.ROUTED_LINK}${p.linksFrame()}`);
  await w.page.mouse.click(p.ROUTED_AT.x, p.ROUTED_AT.y);
  await p.waitFor('the routed address', () => w.read('window.routed === true'));
  await p.clickInFrame(w, p.LINKS_AT.blank);
  await sleep(1000);
  assert.deepEqual(await w.read(STATE), [`${ORIGIN}routed`, 'kept', 'One', false], 'after an intercept');
  assert.deepEqual(w.commits, [], 'after an intercept');

  await fresh(w);
  const rewritten = p.startPage(p.linksFrame()).replace('</title>', ' rewritten</title>');
  await w.read(`document.open(); document.write(${JSON.stringify(rewritten)}); document.close(); true`);
  await p.clickInFrame(w, p.LINKS_AT.blank);
  await sleep(1000);
  assert.deepEqual(await w.read(STATE), [ORIGIN, 'kept', 'One rewritten', false], 'after document.open()');
  assert.deepEqual(w.commits, [], 'after document.open()');

  for (let round = 1; round <= 5; ++round) {
    await fresh(w);
    await inject(w, p.RACE);
    await p.clickInFrame(w, p.LINKS_AT.theme, () => p.raceFrom(w.page));
    await sleep(1000);
    const where = await w.read('location.href');
    p.assertRaceHeld(w, where, `race ${round}: at ${where}, commits ${w.commits.join(' ')}`);
  }
  assert.equal(await quit(setup), 0, setup.stderr());
});

test('a theme file of 16 MiB reaches the page whole, twice at once', async (t) => {
  const setup = await openSetup(path.join(installers(), 'large-theme.exe'));
  t.after(() => setup.close());
  const w = await p.watch(setup.page);
  const bytes = fs.readFileSync(path.join(installers(), 'large-theme', 'large.bin'));
  const digest = crypto.createHash('sha256').update(bytes).digest('hex');
  assert.deepEqual(await w.read('window.fetched'), [
    [200, bytes.length, digest],
    [200, bytes.length, digest],
  ]);
  assert.equal(await quit(setup), 0, setup.stderr());
});

// The stub's peak resident memory, from the kernel: the Windows process is
// the wine64 process that runs the installer.
function peakMemory(program) {
  const name = path.win32.basename(program).toLowerCase();
  for (const pid of fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry))) {
    try {
      const first = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0];
      if (path.win32.basename(first).toLowerCase() !== name) continue;
      const kib = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'latin1'));
      if (kib) return Number(kib[1]) * 1024;
    } catch {
      // gone meanwhile
    }
  }
  throw new Error(`no process runs ${name}`);
}

test('a command and a request body past the bound of a line never reach the stub, whose memory stays', async (t) => {
  const program = path.join(installers(), 'themed.exe');
  const setup = await openSetup(program);
  t.after(() => setup.close());
  const before = peakMemory(program);
  const refused = await setup.page.evaluate(async (bytes) => {
    const big = 'x'.repeat(bytes);
    const command = await window.__VELN__.invoke('open_url', { url: big }).then(() => 'settled', (error) => error);
    const response = await fetch('/', { method: 'POST', body: big });
    return { command, status: response.status, text: await response.text() };
  }, MAX_LINE_BYTES + 1024 * 1024);
  const bound = `${MAX_LINE_BYTES} bytes a line may hold`;
  assert.ok(refused.command.endsWith(bound), refused.command);
  assert.deepEqual([refused.status, refused.text.endsWith(bound)], [413, true], refused.text);
  // A theme page still loads: the stub is there and well.
  assert.equal(await setup.page.evaluate(async () => (await fetch('two.html')).status), 200);
  const grown = peakMemory(program) - before;
  assert.ok(grown < 8 * 1024 * 1024, `the stub's peak grew by ${grown >> 10} KiB`);
  assert.equal(await quit(setup), 0, setup.stderr());
});

test('a stub the host had to end passes no exit code for its own', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'veln-window-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const file = path.join(folder, 'exit-code');
  // No stub answers a request in a millisecond, least of all for 16 MiB.
  const host = spawn(
    process.execPath,
    [HOST, '--headless', '--request-timeout', '1', '--exit-code-file', file, '--', path.join(installers(), 'large-theme.exe')],
    { env: process.env, stdio: ['ignore', 'ignore', 'pipe'] },
  );
  let stderr = '';
  host.stderr.setEncoding('utf8').on('data', (text) => (stderr += text));
  const code = await new Promise((resolve) => host.once('exit', resolve));
  assert.equal(code, 124, stderr);
  assert.match(stderr, /the host ended the stub, which gave no exit code/);
  assert.equal(fs.existsSync(file), false, stderr);
});

// Chromium's renderer ends as if it had crashed; the run ends as for a closed
// window, with 0, and an install under way never finishes half.
test('a page whose renderer dies ends the window run, idle or during an install', async (t) => {
  const paced = prefixPath(`${localAppData()}\\Programs\\Paced Sample`);
  fs.rmSync(paced, { recursive: true, force: true });
  for (const [name, program] of [['idle', 'themed.exe'], ['during an install', 'paced.exe']]) {
    const setup = await openSetup(path.join(installers(), program));
    t.after(() => setup.close());
    if (program === 'paced.exe') {
      await setup.page.click('#install-button');
      // The installing step, held by the talking hook until a line comes.
      await setup.page.waitForSelector('body[data-step="installing"]', { timeout: 60000 });
    }
    const session = await setup.page.context().newCDPSession(setup.page);
    // Never answered: the renderer that would answer is gone.
    session.send('Page.crash').catch(() => {});
    const ended = await Promise.race([setup.exited.then((code) => ({ code })), sleep(60000)]);
    assert.deepEqual(ended, { code: 0 }, `${name}: ${setup.stderr()}`);
  }
  assert.equal(fs.existsSync(path.join(paced, 'paced.exe')), false, 'no half install');
});
