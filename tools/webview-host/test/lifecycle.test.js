'use strict';
// The connection's token, time limits, and how the host and the stub end.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startAttached, startHost } = require('./harness');

const gone = (pid) => {
  try {
    process.kill(pid, 0);
    return false;
  } catch {
    return true;
  }
};

test('only a first line with the token is accepted, and only once', async (t) => {
  const h = await startHost({ mode: 'manual' });
  t.after(() => h.stop());
  const probes = [
    JSON.stringify({ type: 'hello' }),
    JSON.stringify({ type: 'hello', token: 'wrong' }),
    JSON.stringify({ type: 'window', label: 'main' }),
    'not json',
  ];
  for (const line of probes) {
    h.send({ type: 'probe', line });
    assert.equal((await h.next((m) => m.type === 'probe_result')).closed, true, line);
  }
  // A connection still silent when the stub is accepted is closed then.
  h.send({ type: 'probe', line: null });
  h.send({ type: 'connect' });
  assert.equal((await h.next((m) => m.type === 'probe_result')).closed, true);
  await h.loaded();
  h.send({ type: 'probe', line: 'hello' });
  assert.equal((await h.next((m) => m.type === 'probe_result')).closed, true);
});

test('the host ends with the stub, with its exit code', async (t) => {
  const h = await startHost();
  t.after(() => h.stop());
  await h.loaded();
  h.send({ type: 'exit', code: 3 });
  assert.deepEqual(await h.exited, { code: 3, signal: null });
});

test('after the exit message the window is closed and the stub exits', async (t) => {
  const h = await startHost();
  t.after(() => h.stop());
  await h.loaded();
  h.send({ type: 'send', message: { type: 'exit', code: 4 } });
  await new Promise((resolve) => setTimeout(resolve, 300));
  h.send({ type: 'exit', code: 4 });
  assert.deepEqual(await h.exited, { code: 4, signal: null });
});

test('a window gone from under the host is reported to the stub as closed', async (t) => {
  const h = await startHost();
  t.after(() => h.stop());
  await h.loaded();
  // Headless, nobody can close the window; the browser ending has the same effect.
  const children = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(h.host.pid)], { encoding: 'utf8' });
  const browser = children.split('\n').find((line) => /chrom/.test(line));
  assert.ok(browser, children);
  process.kill(Number(browser.trim().split(/\s+/)[0]), 'SIGKILL');
  assert.equal((await h.next((m) => m.type === 'closed')).label, 'main');
  h.send({ type: 'exit', code: 0 });
  assert.deepEqual(await h.exited, { code: 0, signal: null });
});

test('a page whose renderer ends is reported to the stub as a closed window', async (t) => {
  const { h, page } = await startAttached(t);
  const session = await page.context().newCDPSession(page);
  // Never answered: the renderer that would answer is gone.
  session.send('Page.crash').catch(() => {});
  assert.equal((await h.next((m) => m.type === 'closed')).label, 'main');
  h.send({ type: 'exit', code: 0 });
  assert.deepEqual(await h.exited, { code: 0, signal: null });
});

test('a stub that has not connected yet is waited for as long as it lives', async (t) => {
  const h = await startHost({ mode: 'manual' });
  t.after(() => h.stop());
  await h.next((m) => m.type === 'started');
  await new Promise((resolve) => setTimeout(resolve, 2000));
  assert.equal(h.host.exitCode, null, h.stderr());
  h.send({ type: 'exit', code: 6 });
  assert.deepEqual(await h.exited, { code: 6, signal: null });
});

test('the stub\'s full exit code is written to the exit code file', async (t) => {
  // Under Wine only the low 8 bits of the exit code arrive; the exit
  // message's code is taken when those agree.
  const cases = [
    ['announced and arrived cut', 20759, 20759 & 0xff, '20759\n'],
    ['announced, another arrived', 20759, 5, '5\n'],
    ['never announced', null, 3, '3\n'],
  ];
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'veln-host-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  for (const [name, announced, code, written] of cases) {
    const file = path.join(folder, `${code}.txt`);
    const h = await startHost({ hostArgs: ['--exit-code-file', file] });
    t.after(() => h.stop());
    await h.loaded();
    if (announced !== null) h.send({ type: 'send', message: { type: 'exit', code: announced } });
    await new Promise((resolve) => setTimeout(resolve, 300));
    h.send({ type: 'exit', code });
    assert.deepEqual(await h.exited, { code, signal: null }, name);
    assert.equal(fs.readFileSync(file, 'utf8'), written, name);
  }
});

// The host's own code, and no exit code file: the stub gave no code.
test('a stub that does not answer a request in time is ended', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'veln-host-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const file = path.join(folder, 'exit-code');
  const h = await startHost({ mode: 'manual', hostArgs: ['--request-timeout', '700', '--exit-code-file', file] });
  t.after(() => h.stop());
  const { pid } = await h.next((m) => m.type === 'started');
  h.send({ type: 'mute' });
  h.send({ type: 'connect' });
  await h.next((m) => m.type === 'navigation');
  assert.equal((await h.exited).code, 124);
  assert.match(h.stderr(), /did not answer navigation 1 within 700 ms/);
  assert.ok(gone(pid));
  assert.equal(fs.existsSync(file), false);
});

test('a window description the host cannot use is refused', async (t) => {
  const h = await startHost({ mode: 'manual' });
  t.after(() => h.stop());
  h.send({ type: 'connect', window: { width: 'wide' } });
  const failed = await h.next((m) => m.type === 'window_failed');
  assert.equal(failed.label, 'main');
  assert.match(failed.error, /"width"/);
  h.send({ type: 'exit', code: 1 });
  assert.equal((await h.exited).code, 1);
});

test('SIGTERM ends the host, the browser and the stub', async (t) => {
  const h = await startHost();
  t.after(() => h.stop());
  const { pid } = await h.next((m) => m.type === 'started');
  await h.loaded();
  h.host.kill('SIGTERM');
  assert.deepEqual(await h.exited, { code: 143, signal: null });
  assert.ok(gone(pid));
});
