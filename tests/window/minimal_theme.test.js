'use strict';
// The minimal theme of the authors' reference (docs/minimal-theme), packed
// as a product would pack it, installs and uninstalls through its buttons.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { gone, installers, localAppData, openSetup, prefixPath, quit } = require('./setup');

const PRODUCT = 'Minimal Sample';
const target = () => prefixPath(`${localAppData()}\\Programs\\${PRODUCT}`);
const status = (page) => page.locator('#status');

test('the minimal theme installs the product through its button', async (t) => {
  fs.rmSync(target(), { recursive: true, force: true });
  const setup = await openSetup(path.join(installers(), 'minimal.exe'));
  t.after(() => setup.close());
  const { page } = setup;

  assert.equal(await page.title(), 'Minimal Sample Setup');
  assert.equal(await page.locator('#about').textContent(), 'Version 1.0.0 by Sample Maker');
  await page.click('#go');
  await status(page).filter({ hasText: 'Minimal Sample is installed.' }).waitFor({ timeout: 60000 });
  assert.equal(await page.locator('#bar').evaluate((bar) => bar.value), 100);
  assert.ok(await page.locator('#launch').isVisible(), 'the product may be started');
  assert.equal(fs.readFileSync(path.join(target(), 'read me.txt'), 'utf8'), 'hello\r\n');

  assert.equal(await quit(setup), 0, setup.stderr());
});

test('the minimal theme uninstalls the product from the installed uninstaller', async (t) => {
  const uninstaller = path.join(target(), `Uninstall ${PRODUCT}.exe`);
  assert.ok(fs.existsSync(uninstaller), 'the install test ran first');
  const setup = await openSetup(uninstaller, ['--uninstall']);
  t.after(() => setup.close());
  const { page } = setup;

  assert.equal(await page.locator('#go').textContent(), 'Uninstall');
  await page.click('#go');
  await status(page).filter({ hasText: 'Minimal Sample has been removed.' }).waitFor({ timeout: 60000 });
  assert.ok(!(await page.locator('#launch').isVisible()));

  await page.click('#close');
  assert.equal(await quit(setup), 0, setup.stderr());
  await gone(target());
});
