'use strict';
// Runs a packed installer as a user would in a window run: the webview host
// starts it under Wine and shows its theme in headless Chromium, which the
// tests reach over the browser's loopback debugging port.

const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const HOST = path.join(ROOT, 'tools', 'webview-host', 'src', 'host.js');
const WINE_RUN = path.join(ROOT, 'scripts', 'wine-run');
const ORIGIN = 'http://veln.localhost/';

const installers = () => process.env.VELN_INSTALLERS;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The promise's value, or null once `ms` have passed.
async function within(ms, promise) {
  let timer;
  const limit = new Promise((resolve) => (timer = setTimeout(() => resolve(null), ms)));
  try {
    return await Promise.race([promise, limit]);
  } finally {
    clearTimeout(timer);
  }
}

async function until(what, probe, timeout = 60000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe().catch(() => null);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what} within ${timeout} ms`);
    await sleep(100);
  }
}

// The user's folders of the test prefix, as Linux paths.
function prefixPath(windowsPath) {
  const relative = windowsPath.replace(/^C:\\/i, '').split('\\');
  return path.join(process.env.WINEPREFIX, 'drive_c', ...relative);
}
const localAppData = () => `C:\\users\\${os.userInfo().username}\\AppData\\Local`;

// The stages of a window run's start, in the order a test waits for them.
// The browser and the stub start side by side, so either may come first.
const STAGES = ['host started', 'browser reachable', 'stub connected', 'page loaded'];
const STAGE_MS = 60000;

// Whether the page has loaded, asked through a CDP session of the test's
// own, which gives the page no user activation (Playwright's evaluate would).
async function loaded(page) {
  const session = await page.context().newCDPSession(page);
  try {
    const expression = `document.readyState === 'complete' && Boolean(window.veln)`;
    return (await session.send('Runtime.evaluate', { expression, returnByValue: true })).result.value === true;
  } finally {
    await session.detach().catch(() => {});
  }
}

// Starts the program through the host and gives the page once it has loaded.
// A start that hangs fails with the stage that did not come.
async function openSetup(program, args = []) {
  // Under Wine only the low 8 bits of the exit code reach the host's own.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'veln-window-'));
  const codeFile = path.join(folder, 'exit-code');
  const windowFile = path.join(folder, 'window.json');
  const addressFile = path.join(folder, 'debug-address');
  const hostArgs = ['--headless', '--debug-address-file', addressFile, '--exit-code-file', codeFile, '--window-file', windowFile];
  const host = spawn(process.execPath, [HOST, ...hostArgs, '--', program, ...args], {
    env: process.env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  host.stderr.setEncoding('utf8').on('data', (text) => (stderr += text));
  let ended = null;
  const hostExit = new Promise((resolve) => host.once('exit', (code, signal) => resolve((ended = { code, signal }))));
  // The stub's full exit code, from the host's exit code file.
  const exited = hostExit.then(() => {
    const written = fs.existsSync(codeFile) ? fs.readFileSync(codeFile, 'utf8') : null;
    fs.rmSync(folder, { recursive: true, force: true });
    return written === null ? null : Number(written);
  });
  let browser = null;
  const setup = {
    exited,
    stderr: () => stderr,
    // The window description the host accepted, scripts counted.
    window: () => JSON.parse(fs.readFileSync(windowFile, 'utf8')),
    page: null,
    async close() {
      if (browser) await browser.close().catch(() => {});
      if (host.exitCode === null && host.signalCode === null) host.kill('SIGTERM');
      await exited;
    },
  };
  const came = [];
  const stage = async (name, probe) => {
    const deadline = Date.now() + STAGE_MS;
    for (;;) {
      if (ended) throw new Error(`the host ended (${JSON.stringify(ended)}) before: ${name}`);
      // A probe that hangs counts as a miss when the stage's time is up.
      const value = await within(Math.max(deadline - Date.now(), 100), probe().catch(() => null));
      if (value) {
        came.push(name);
        return value;
      }
      if (Date.now() > deadline) throw new Error(`not come within ${STAGE_MS} ms: ${name}`);
      await sleep(100);
    }
  };
  try {
    await stage(STAGES[0], async () => host.pid !== undefined && host.exitCode === null);
    browser = await stage(STAGES[1], async () =>
      fs.existsSync(addressFile) && chromium.connectOverCDP(fs.readFileSync(addressFile, 'utf8').trim()),
    );
    await stage(STAGES[2], async () => fs.existsSync(windowFile));
    setup.page = await stage(STAGES[3], async () => {
      const page = browser.contexts().flatMap((context) => context.pages()).find((p) => p.url().startsWith(ORIGIN));
      return page && (await loaded(page)) && page;
    });
    // The host answers the window's dialogs; Playwright would answer them first.
    setup.page.context().on('dialog', () => {});
  } catch (error) {
    await setup.close();
    throw new Error(`${error.message} (came: ${came.join(', ') || 'nothing'}); host output:\n${stderr}`);
  }
  return setup;
}

// Ends the window run through the theme's quit; gives the stub's exit code.
async function quit(setup) {
  await setup.page.evaluate(() => void window.veln.quit()).catch(() => {});
  const ended = await within(STAGE_MS, setup.exited.then((code) => ({ code })));
  await setup.close();
  if (!ended) throw new Error(`the stub did not end within ${STAGE_MS} ms of quit; host output:\n${setup.stderr()}`);
  return ended.code;
}

// Waits for a folder to go; the failure names what is left in it.
async function gone(folder, timeout = 30000) {
  await until('the folder is still there', async () => !fs.existsSync(folder), timeout).catch((error) => {
    const left = fs.existsSync(folder) ? fs.readdirSync(folder, { recursive: true }).join(', ') : '';
    throw new Error(`${error.message}: ${folder} holds ${left || 'nothing'}`);
  });
}

// Photographs the page in light and in dark, as NAME-light.png and
// NAME-dark.png in VELN_SCREENSHOTS (none without it).
async function shoot(page, name) {
  const shots = process.env.VELN_SCREENSHOTS;
  if (!shots) return;
  fs.mkdirSync(shots, { recursive: true });
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme, reducedMotion: 'reduce' });
    await page.screenshot({ path: path.join(shots, `${name}-${colorScheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'no-preference' });
}

// Runs a program of the test prefix to its end; gives its exit code.
const runWindows = (...args) => spawnSync(WINE_RUN, args, { env: process.env, stdio: 'ignore' }).status;

// A registry key with every value, as reg lists it; null when it is missing.
function regKey(key) {
  const listed = spawnSync(WINE_RUN, ['reg', 'query', key], { env: process.env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  return listed.status === 0 ? listed.stdout : null;
}

// One hash over every file's relative path and bytes, but those skipped.
function treeHash(folder, skip = []) {
  const hash = crypto.createHash('sha256');
  const files = fs.readdirSync(folder, { recursive: true }).filter((rel) => fs.statSync(path.join(folder, rel)).isFile());
  for (const rel of files.filter((rel) => !skip.includes(rel)).sort()) {
    hash.update(`${rel}\0`).update(fs.readFileSync(path.join(folder, rel))).update('\0');
  }
  return hash.digest('hex');
}

module.exports = {
  HOST,
  ORIGIN,
  gone,
  installers,
  localAppData,
  openSetup,
  prefixPath,
  quit,
  regKey,
  runWindows,
  shoot,
  treeHash,
  until,
};
