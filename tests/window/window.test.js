'use strict';
// Window runs of packed installers, driven through their pages.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { ORIGIN, gone, installers, localAppData, openSetup, prefixPath, quit, until } = require('./setup');

const PRODUCT = "Themed & 'App'";
const target = () => `${localAppData()}\\Programs\\${PRODUCT}`;
const payload = () => path.join(installers(), 'themed');
const payloadSize = () =>
  ['themed.exe', path.join('data', 'one.txt')].reduce((sum, file) => sum + fs.statSync(path.join(payload(), file)).size, 0);

// Runs a program of the test prefix to its end; gives its exit code.
const WINE_RUN = path.join(__dirname, '..', '..', 'scripts', 'wine-run');
const runWindows = (...args) => spawnSync(WINE_RUN, args, { env: process.env, stdio: 'ignore' }).status;
const reg = (...args) => runWindows('reg', ...args);

test('a theme of its own is served, navigated and installs the product', async (t) => {
  fs.rmSync(prefixPath(target()), { recursive: true, force: true });
  const setup = await openSetup(path.join(installers(), 'themed.exe'));
  t.after(() => setup.close());
  const { page } = setup;

  assert.deepEqual(await page.evaluate(() => window.veln.info), {
    mode: 'install',
    product: PRODUCT,
    version: '1.0.0',
    publisher: 'Say "Hi" \\ Co',
    scope: 'user',
    target: target(),
    installed: null,
    alreadyCurrent: false,
    launchAtFinish: false,
    resumed: false,
    frame: true,
    files: 2,
    size: payloadSize(),
  });
  const shown = await page.evaluate(async () => {
    const answer = async (file) => {
      const response = await fetch(file);
      return [response.status, response.headers.get('content-type'), (await response.text()).slice(0, 9)];
    };
    return {
      heading: document.getElementById('name').textContent,
      seenVeln: window.seenVeln,
      styled: getComputedStyle(document.getElementById('name')).color,
      image: document.getElementById('logo').naturalWidth,
      size: [innerWidth, innerHeight],
      title: document.title,
      files: {
        page: (await answer('index.html')).slice(0, 2),
        script: (await answer('app.js')).slice(0, 2),
        style: (await answer('look.css')).slice(0, 2),
        image: (await answer('logo.png')).slice(0, 2),
        missing: await answer('missing.js'),
        query: (await answer('/?x=1')).slice(0, 2),
      },
    };
  });
  assert.deepEqual(shown, {
    heading: PRODUCT,
    seenVeln: true,
    styled: 'rgb(1, 2, 3)',
    image: 1,
    size: [640, 480],
    title: 'One',
    files: {
      page: [200, 'text/html; charset=utf-8'],
      script: [200, 'text/javascript; charset=utf-8'],
      style: [200, 'text/css; charset=utf-8'],
      image: [200, 'image/png'],
      missing: [404, 'text/plain', 'not found'],
      query: [200, 'text/html; charset=utf-8'],
    },
  });

  // An outside link does nothing; the page stays, script state and all.
  await page.evaluate(() => {
    window.marker = 'kept';
    document.getElementById('outside').click();
  });
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.deepEqual(await page.evaluate(() => [location.href, window.marker]), [ORIGIN, 'kept']);

  // A link to the theme's other page, which gets window.veln again.
  await Promise.all([page.waitForURL(`${ORIGIN}two.html`), page.click('#next')]);
  await page.waitForFunction(() => document.readyState === 'complete');
  assert.deepEqual(await page.evaluate(() => [document.title, window.seenVeln, typeof window.veln.start]), [
    'Two',
    true,
    'function',
  ]);
  await Promise.all([page.waitForURL(`${ORIGIN}index.html`), page.click('#back')]);
  await page.waitForFunction(() => document.readyState === 'complete' && window.veln);

  // The page-driven install, its progress seen by the page.
  const run = await page.evaluate(async () => {
    const phases = [];
    const files = [];
    window.veln.on('progress', (p) => {
      if (phases.at(-1) !== p.phase) phases.push(p.phase);
      if (p.file) files.push(p.file);
    });
    let finished = false;
    window.veln.on('finish', () => (finished = true));
    await window.veln.start();
    return { phases, files, finished, owed: await window.__VELN__.invoke('resume_owed') };
  });
  assert.deepEqual(run.phases, ['preparing', 'copying', 'finishing']);
  assert.ok(run.files.includes('data/one.txt') || run.files.includes('data\\one.txt'), run.files.join(', '));
  assert.equal(run.finished, true);
  assert.equal(run.owed, false);
  assert.equal(fs.readFileSync(path.join(prefixPath(target()), 'data', 'one.txt'), 'utf8'), 'themed\r\n');
  assert.ok(fs.existsSync(path.join(prefixPath(target()), `Uninstall ${PRODUCT}.exe`)));

  assert.equal(await quit(setup), 0, setup.stderr());
});

test('the installed uninstaller shows the product\'s theme and removes the product', async (t) => {
  const uninstaller = path.join(prefixPath(target()), `Uninstall ${PRODUCT}.exe`);
  assert.ok(fs.existsSync(uninstaller), 'the install test ran first');
  const setup = await openSetup(uninstaller, ['--uninstall']);
  t.after(() => setup.close());
  const { page } = setup;

  const seen = await page.evaluate(() => [window.veln.info.mode, window.veln.info.installed, document.title]);
  assert.deepEqual(seen, ['uninstall', '1.0.0', 'One']);
  const phases = await page.evaluate(async () => {
    const seen = [];
    window.veln.on('progress', (p) => seen.at(-1) !== p.phase && seen.push(p.phase));
    await window.veln.start();
    return seen;
  });
  assert.deepEqual(phases, ['preparing', 'removing', 'finishing']);

  assert.equal(await quit(setup), 0, setup.stderr());
  await gone(prefixPath(target()));
});

test('without a theme of its own the built-in page is served', async (t) => {
  const setup = await openSetup(path.join(installers(), 'packed.exe'));
  t.after(() => setup.close());
  const seen = await setup.page.evaluate(async () => ({
    product: window.veln.info.product,
    page: (await fetch('index.html')).headers.get('content-type'),
    root: (await fetch('/')).status,
    capital: (await fetch('Index.html')).status,
    other: (await fetch('app.js')).status,
  }));
  assert.deepEqual(seen, { product: 'Sample', page: 'text/html; charset=utf-8', root: 200, capital: 404, other: 404 });
  assert.equal(await quit(setup), 0, setup.stderr());
});

test('a start after a restart removes its RunOnce entry and runs once by itself', async (t) => {
  const runOnce = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce';
  const value = `${PRODUCT} Setup`;
  assert.equal(reg('add', runOnce, '/v', value, '/d', 'left by reboot', '/f'), 0);
  const setup = await openSetup(path.join(installers(), 'themed.exe'), ['--resumed']);
  t.after(() => setup.close());
  const { page } = setup;
  assert.equal(await page.evaluate(() => window.veln.info.resumed), true);
  assert.notEqual(reg('query', runOnce, '/v', value), 0, 'the RunOnce value is gone');
  // The page script asked resume_owed on load and started the run itself.
  await until('the resumed install did not run', async () =>
    fs.existsSync(path.join(prefixPath(target()), `Uninstall ${PRODUCT}.exe`)),
  );
  // A theme's start() joins the run under way rather than starting another.
  await page.evaluate(() => window.veln.start());
  assert.equal(await page.evaluate(() => window.__VELN__.invoke('resume_owed')), false);
  assert.equal(await quit(setup), 0, setup.stderr());

  assert.equal(runWindows(path.join(prefixPath(target()), `Uninstall ${PRODUCT}.exe`), '--uninstall', '--silent'), 0);
  await gone(prefixPath(target()));
});
