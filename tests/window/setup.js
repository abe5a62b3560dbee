'use strict';
// Runs a packed installer as a user would in a window run: the webview host
// starts it under Wine and shows its theme in headless Chromium, which the
// tests reach over the browser's loopback debugging port.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const HOST = path.join(ROOT, 'tools', 'webview-host', 'src', 'host.js');
const ORIGIN = 'http://veln.localhost/';

const installers = () => process.env.VELN_INSTALLERS;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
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

// Starts the program through the host and gives the page once it has loaded.
async function openSetup(program, args = []) {
  const port = await freePort();
  // Under Wine only the low 8 bits of the exit code reach the host's own.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'veln-window-'));
  const codeFile = path.join(folder, 'exit-code');
  const windowFile = path.join(folder, 'window.json');
  const hostArgs = ['--headless', '--debug-port', String(port), '--exit-code-file', codeFile, '--window-file', windowFile];
  const host = spawn(process.execPath, [HOST, ...hostArgs, '--', program, ...args], {
    env: process.env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  host.stderr.setEncoding('utf8').on('data', (text) => (stderr += text));
  // The stub's full exit code, from the host's exit code file.
  const exited = new Promise((resolve) => host.once('exit', resolve)).then(() => {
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
  try {
    browser = await until('the browser did not listen', () => chromium.connectOverCDP(`http://127.0.0.1:${port}`));
    setup.page = await until('no theme page appeared', async () =>
      browser.contexts().flatMap((context) => context.pages()).find((page) => page.url().startsWith(ORIGIN)),
    );
    await setup.page.waitForFunction(() => document.readyState === 'complete' && window.veln);
  } catch (error) {
    await setup.close();
    throw new Error(`${error.message}; host output:\n${stderr}`);
  }
  return setup;
}

// Ends the window run through the theme's quit; gives the stub's exit code.
async function quit(setup) {
  await setup.page.evaluate(() => void window.veln.quit()).catch(() => {});
  let timer;
  const limit = new Promise((resolve) => (timer = setTimeout(() => resolve('still running'), 60000)));
  const code = await Promise.race([setup.exited, limit]);
  clearTimeout(timer);
  await setup.close();
  return code;
}

// Waits for a folder to go; the failure names what is left in it.
async function gone(folder, timeout = 30000) {
  await until('the folder is still there', async () => !fs.existsSync(folder), timeout).catch((error) => {
    const left = fs.existsSync(folder) ? fs.readdirSync(folder, { recursive: true }).join(', ') : '';
    throw new Error(`${error.message}: ${folder} holds ${left || 'nothing'}`);
  });
}

module.exports = { HOST, ORIGIN, gone, installers, localAppData, openSetup, prefixPath, quit, until };
