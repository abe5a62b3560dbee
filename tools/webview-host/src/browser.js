'use strict';
// How the browser is launched: Debian's Chromium binary itself on Linux (the
// /usr/bin wrapper adds flags of its own), an installed Edge on Windows.

const fs = require('node:fs');
const path = require('node:path');

const BROWSER_FLAGS = [
  '--no-sandbox',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  // No name resolves: the theme's origin is served by the host alone, and
  // Chromium neither reaches its own services nor refused link targets.
  '--host-resolver-rules=MAP * ~NOTFOUND',
];

const LINUX_CHROMIUM = '/usr/lib/chromium/chromium';

function displayPresent(env = process.env, platform = process.platform) {
  if (platform === 'win32' || platform === 'darwin') return true;
  return Boolean(env.DISPLAY || env.WAYLAND_DISPLAY);
}

// debugPort opens Chromium's remote debugging on loopback, so that tests and
// screenshots can drive the page the stub shows; at port 0 the browser
// chooses a free one (see debuggingAddress).
function launchOptions({ headless, browser, debugPort = null }) {
  const debugging =
    debugPort === null ? [] : ['--remote-debugging-address=127.0.0.1', `--remote-debugging-port=${debugPort}`];
  const options = {
    headless,
    args: [...BROWSER_FLAGS, ...debugging],
    // The host ends the browser itself; Playwright's own handlers would close
    // it but leave Node running.
    handleSIGINT: false,
    handleSIGTERM: false,
    handleSIGHUP: false,
  };
  if (browser) options.executablePath = browser;
  else if (process.platform === 'win32') options.channel = 'msedge';
  else options.executablePath = LINUX_CHROMIUM;
  return options;
}

// Where the browser's remote debugging listens: Chromium writes the port it
// took into DevToolsActivePort in its profile folder, which its command line
// names. Playwright waits for the debugging server before the launch ends,
// so the file is written by then or moments later.
async function debuggingAddress(browser, { timeout = 10000 } = {}) {
  const session = await browser.newBrowserCDPSession();
  const { commandLine } = await session.send('SystemInfo.getInfo');
  await session.detach();
  const profile = /(?:^|\s)"?--user-data-dir=(.+?)"?(?=\s+"?--|\s*$)/.exec(commandLine);
  if (!profile) throw new Error('the browser\'s command line names no profile folder');
  const file = path.join(profile[1], 'DevToolsActivePort');
  for (const deadline = Date.now() + timeout; ; ) {
    // The port, then the browser's own path: a whole file has both.
    const [port, target] = fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n') : [];
    if (/^[1-9]\d*$/.test(port) && target) return `http://127.0.0.1:${port}`;
    if (Date.now() > deadline) throw new Error(`no debugging port in ${file} within ${timeout} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

module.exports = { BROWSER_FLAGS, debuggingAddress, displayPresent, launchOptions };
