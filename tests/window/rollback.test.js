'use strict';
// An update whose after-install hook, a console program, fails through the
// built-in page: the previous install is back under its own name, byte for
// byte, although the hook's console child holds the folder as it ends.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { gone, installers, localAppData, openSetup, prefixPath, quit, runWindows, treeHash } = require('./setup');

const entry = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sample App';

test('a failing after-install hook leaves the previous install as it was', async (t) => {
  const target = prefixPath(`${localAppData()}\\Programs\\Sample App`);
  fs.rmSync(target, { recursive: true, force: true });
  runWindows('reg', 'delete', entry, '/f');
  assert.equal(runWindows(path.join(installers(), 'hooks-2.0.0.exe'), '--silent'), 0);
  const before = treeHash(target, ['install.log']);

  // Version 4 of the sample app fails its after-install hook, cmd.exe's "exit 5".
  const setup = await openSetup(path.join(installers(), 'failing-after-hook.exe'));
  t.after(() => setup.close());
  const { page } = setup;
  await page.waitForSelector('body[data-step="welcome"]', { timeout: 60000 });
  await page.click('#install-button');
  await page.waitForSelector('body[data-step="error"]', { timeout: 60000 });
  assert.match(await page.locator('#error-message').innerText(), /failed \(exit code 5\)/);
  assert.equal(await quit(setup), 0, setup.stderr());

  assert.equal(treeHash(target, ['install.log']), before);
  assert.equal(fs.readFileSync(path.join(target, 'version.txt'), 'utf8'), '2.0.0\r\n');
  const beside = fs.readdirSync(path.dirname(target)).filter((name) => name.startsWith('Sample App.') || name.startsWith('.veln-'));
  assert.deepEqual(beside, []);

  assert.equal(runWindows(path.join(target, 'Uninstall Sample App.exe'), '--uninstall', '--silent'), 0);
  await gone(target);
});
