'use strict';
// A window run acts only on the install its page was shown: when another
// Setup installs, updates or removes the product while the window stands
// open, the page's start changes nothing and says why.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { gone, installers, localAppData, openSetup, prefixPath, quit, regKey, runWindows, treeHash, until } = require('./setup');

const PRODUCT = 'Sample App';
const target = () => prefixPath(`${localAppData()}\\Programs\\${PRODUCT}`);
const entry = `HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${PRODUCT}`;
const hooks = (version) => path.join(installers(), `hooks-${version}.exe`);
const again = ' while Setup was open. Close Setup and start it again.';

// The product's files, its entry and what stands beside its folder.
function state() {
  const folder = target();
  const beside = fs.readdirSync(path.dirname(folder)).filter((name) => name.startsWith(`${PRODUCT}.`) || name.startsWith('.veln-'));
  return { files: fs.existsSync(folder) ? treeHash(folder) : null, entry: regKey(entry), beside };
}

test('a start acts only on the install its page was shown', async (t) => {
  fs.rmSync(target(), { recursive: true, force: true });
  runWindows('reg', 'delete', entry, '/f');
  // Each case starts where the one before it left the product; its windows
  // are open side by side while another Setup runs to its end.
  const cases = [
    {
      name: 'installed meanwhile',
      windows: [[hooks('1.0.0')]],
      meanwhile: [hooks('1.0.0'), '--silent'],
      leaves: '1.0.0',
      message: `${PRODUCT} 1.0.0 was installed${again}`,
    },
    {
      name: 'updated meanwhile, under a reinstall of the older version and under an uninstall',
      windows: [[hooks('1.0.0')], [hooks('1.0.0'), '--uninstall']],
      meanwhile: [hooks('2.0.0'), '--silent'],
      leaves: '2.0.0',
      message: `${PRODUCT} 2.0.0 was installed${again}`,
    },
    {
      name: 'removed meanwhile, under a reinstall and under an uninstall',
      windows: [[hooks('2.0.0')], [hooks('2.0.0'), '--uninstall']],
      meanwhile: [path.join(target(), `Uninstall ${PRODUCT}.exe`), '--uninstall', '--silent'],
      leaves: null,
      message: `${PRODUCT} was removed${again}`,
    },
  ];
  let installed = null;
  for (const c of cases) {
    const setups = [];
    for (const [program, ...args] of c.windows) {
      const setup = await openSetup(program, args);
      t.after(() => setup.close());
      setups.push(setup);
      const mode = args.includes('--uninstall') ? 'uninstall' : 'install';
      const shown = await setup.page.evaluate(() => [window.veln.info.mode, window.veln.info.installed]);
      assert.deepEqual(shown, [mode, installed], c.name);
    }

    assert.equal(runWindows(...c.meanwhile), 0, c.name);
    if (c.leaves === null) await gone(target());
    // A finished uninstall's removal folder goes once its cmd loop has run.
    await until('the run meanwhile left a folder beside the install', async () => state().beside.length === 0);
    const before = state();
    for (const setup of setups) {
      const outcome = await setup.page.evaluate(() => window.veln.start().then(() => 'resolved', (error) => error.message));
      assert.equal(outcome, c.message, c.name);
      assert.equal(await quit(setup), 0, setup.stderr());
      assert.deepEqual(state(), before, c.name);
    }
    installed = c.leaves;
  }
  assert.deepEqual(state(), { files: null, entry: null, beside: [] });
});
