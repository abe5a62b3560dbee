'use strict';
// How the browser is launched: Debian's Chromium binary itself on Linux (the
// /usr/bin wrapper adds flags of its own), an installed Edge on Windows.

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
// screenshots can drive the page the stub shows.
function launchOptions({ headless, browser, debugPort = null }) {
  const debugging = debugPort ? ['--remote-debugging-address=127.0.0.1', `--remote-debugging-port=${debugPort}`] : [];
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

module.exports = { BROWSER_FLAGS, displayPresent, launchOptions };
