'use strict';
// The host and a real stub that waits before its first line: a start-up
// message box under a virtual display, in a Wine prefix of its own (its
// helpers hold the display, so its server is stopped afterwards).

const { spawn, spawnSync } = require('node:child_process');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { HOST, installers, until } = require('./setup');

const WINESERVER = '/usr/lib/wine/wineserver';
// Longer than any limit the host ever put on the stub's first line.
const BOX_OPEN_MS = 65000;

// A virtual display; gives its name once the server is up.
async function startDisplay(t) {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  t.after(() => server.kill());
  let number = '';
  for await (const chunk of server.stdio[3]) {
    number += chunk;
    if (number.includes('\n')) break;
  }
  if (!/^\d+$/.test(number.trim())) throw new Error(`the virtual display did not start (${server.exitCode})`);
  return `:${number.trim()}`;
}

// The named top-level windows of the display, as xwininfo lists them.
function topWindows(display) {
  const tree = spawnSync('xwininfo', ['-root', '-children', '-display', display], { encoding: 'utf8' }).stdout || '';
  return tree.split('\n').filter((line) => /"[^"]+"/.test(line)).map((line) => line.trim());
}

// Those named "Setup" (the message box).
const setupBoxes = (display) => topWindows(display).filter((line) => line.includes('"Setup"'));

// The Linux processes of a prefix, with the file name of the program each runs.
function prefixProcesses(prefix) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry))) {
    try {
      const first = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0];
      const environment = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (environment.includes(`WINEPREFIX=${prefix}`)) {
        found.push({ pid: Number(pid), program: path.win32.basename(first).toLowerCase() });
      }
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

const running = (prefix, program) =>
  prefixProcesses(prefix)
    .filter((entry) => entry.program === program)
    .map((entry) => entry.pid);

test('a start-up box left open does not end the host, and SIGTERM leaves no stub behind', { timeout: 300000 }, async (t) => {
  const display = await startDisplay(t);
  const prefix = `${process.env.WINEPREFIX}-display`;
  const env = { ...process.env, DISPLAY: display, WINEPREFIX: prefix };
  t.after(() => spawnSync(WINESERVER, ['-k'], { env }));
  // An installer without files says so in a box, before it ever connects.
  const host = spawn(
    process.execPath,
    [HOST, '--headless', '--', path.join(installers(), 'nopayload.exe')],
    { env, stdio: ['ignore', 'ignore', 'pipe'] },
  );
  let stderr = '';
  host.stderr.setEncoding('utf8').on('data', (text) => (stderr += text));
  const exited = new Promise((resolve) => host.once('exit', (code, signal) => resolve({ code, signal })));
  t.after(() => host.kill('SIGKILL'));

  // What a start that shows no box has come to.
  const seen = () =>
    `windows: ${JSON.stringify(topWindows(display))}; Wine's processes: ${prefixProcesses(prefix)
      .map((entry) => entry.program)
      .join(', ')}; host output:\n${stderr}`;
  const hostEnded = () => host.exitCode !== null || host.signalCode !== null;

  // The first run in the prefix creates it, which takes a while.
  await until('no start-up box appeared', async () => hostEnded() || setupBoxes(display).length > 0, 120000).catch(
    (error) => {
      throw new Error(`${error.message}; ${seen()}`);
    },
  );
  assert.ok(!hostEnded(), `the host ended (${host.exitCode ?? host.signalCode}) before a box appeared; ${seen()}`);
  assert.equal(running(prefix, 'nopayload.exe').length, 1);
  await new Promise((resolve) => setTimeout(resolve, BOX_OPEN_MS));
  assert.deepEqual([host.exitCode, host.signalCode], [null, null], stderr);
  assert.equal(setupBoxes(display).length, 1, 'the box is still open');

  host.kill('SIGTERM');
  assert.deepEqual(await exited, { code: 143, signal: null }, stderr);
  assert.deepEqual(running(prefix, 'nopayload.exe'), [], 'the Windows process ended with the host');
  assert.equal(setupBoxes(display).length, 0);
});
