'use strict';
// The built-in page, clicked through as a user would: install, the
// installing step held by a talking hook until the test writes its line,
// launch, reinstall, cancel, an error, and the uninstall. Each step is
// photographed in light and dark into VELN_SCREENSHOTS.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { gone, installers, localAppData, openSetup, prefixPath, quit, shoot, until } = require('./setup');

const target = () => prefixPath(`${localAppData()}\\Programs\\Paced Sample`);
const paced = () => path.join(installers(), 'paced.exe');

const step = (page, name) => page.waitForSelector(`body[data-step="${name}"]`, { timeout: 60000 });
const text = (page, selector) => page.locator(selector).innerText();

// The hook waits in the installing step for one line from the page.
async function release(page) {
  await until('the talking hook did not start', () => page.evaluate(() => window.veln.write('go').then(() => true)));
}

test('the built-in page installs, launches, reinstalls, cancels, fails and removes', async (t) => {
  fs.rmSync(target(), { recursive: true, force: true });

  // A fresh install, held in its installing step, then launched.
  let setup = await openSetup(paced());
  t.after(() => setup.close());
  let { page } = setup;
  await step(page, 'welcome');
  assert.equal(await text(page, '#install-button'), 'Install');
  assert.equal(await text(page, '#welcome-heading'), 'Install Paced Sample');
  await shoot(page, 'welcome');
  await page.click('#install-button');
  await step(page, 'installing');
  assert.equal(await text(page, '#installing-heading'), 'Installing Paced Sample');
  await shoot(page, 'installing');
  await release(page);
  await step(page, 'done');
  assert.equal(await text(page, '#done-heading'), 'Paced Sample is installed');
  assert.equal(await text(page, '#launch-button'), 'Launch Paced Sample');
  await shoot(page, 'done');
  assert.equal(fs.readFileSync(path.join(target(), 'notes.txt'), 'utf8'), 'paced\r\n');
  // Launch starts the product from its folder and ends the window run.
  await page.click('#launch-button');
  assert.equal(await quit(setup), 0, setup.stderr());
  await until('the product did not start', async () => fs.existsSync(path.join(target(), 'paced.exe.started')), 30000);

  // The same version again offers a reinstall; cancelling it changes nothing.
  setup = await openSetup(paced());
  page = setup.page;
  await step(page, 'welcome');
  assert.equal(await text(page, '#install-button'), 'Reinstall');
  await shoot(page, 'reinstall');
  await page.click('#install-button');
  await step(page, 'installing');
  await page.click('#cancel-button');
  await release(page);
  await step(page, 'cancelled');
  await shoot(page, 'cancelled');
  assert.equal(fs.readFileSync(path.join(target(), 'notes.txt'), 'utf8'), 'paced\r\n');
  await page.click('section[data-step="cancelled"] [data-go="quit"]');
  assert.equal(await quit(setup), 0, setup.stderr());

  // The uninstall from the installed uninstaller.
  setup = await openSetup(path.join(target(), 'Uninstall Paced Sample.exe'), ['--uninstall']);
  page = setup.page;
  await step(page, 'welcome');
  assert.equal(await text(page, '#install-button'), 'Remove');
  await shoot(page, 'uninstall');
  await page.click('#install-button');
  await step(page, 'done');
  assert.equal(await text(page, '#done-heading'), 'Paced Sample was removed');
  assert.equal(await page.locator('#launch-button').isVisible(), false);
  await shoot(page, 'removed');
  await page.click('#done-close');
  assert.equal(await quit(setup), 0, setup.stderr());
  await gone(target());
});

test('a failing install shows its message and can be tried again', async (t) => {
  // Version 3 of the sample app fails its before-install hook.
  const setup = await openSetup(path.join(installers(), 'failing-before-hook.exe'));
  t.after(() => setup.close());
  const { page } = setup;
  await step(page, 'welcome');
  await page.click('#install-button');
  await step(page, 'error');
  assert.equal(await text(page, '#error-heading'), 'Sample App could not install');
  assert.match(await text(page, '#error-message'), /\S/);
  await shoot(page, 'error');
  // Try again starts a second run: its progress shows, then its outcome.
  await page.evaluate(() => {
    window.seen = [];
    window.veln.on('progress', (p) => window.seen.push(`progress ${p.phase}`));
    new MutationObserver(() => window.seen.push(`step ${document.body.dataset.step}`)).observe(document.body, {
      attributes: true,
      attributeFilter: ['data-step'],
    });
  });
  await page.click('section[data-step="error"] [data-go="install"]');
  await until('the second run did not end', () => page.evaluate(() => window.seen.includes('step error')));
  const seen = await page.evaluate(() => window.seen);
  assert.equal(seen[0], 'step installing', seen.join(', '));
  assert.ok(seen.indexOf('progress preparing') > 0, seen.join(', '));
  assert.equal(seen.at(-1), 'step error', seen.join(', '));
  assert.equal(await text(page, '#error-heading'), 'Sample App could not install');
  assert.equal(await quit(setup), 0, setup.stderr());
});
