'use strict';
// Window runs of packed installers, driven through their pages.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ORIGIN, gone, installers, localAppData, openSetup, prefixPath, quit, runWindows, until } = require('./setup');

const PRODUCT = "Themed & 'App'";
const target = () => `${localAppData()}\\Programs\\${PRODUCT}`;
const payload = () => path.join(installers(), 'themed');
const payloadSize = () =>
  ['themed.exe', path.join('data', 'one.txt')].reduce((sum, file) => sum + fs.statSync(path.join(payload(), file)).size, 0);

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
  // Paths in progress use "/" only.
  assert.ok(run.files.includes('data/one.txt'), run.files.join(', '));
  assert.deepEqual(run.files.filter((file) => file.includes('\\')), []);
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
  assert.equal(setup.window().title, `Uninstall ${PRODUCT}`);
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

// What the stub asked the host for, as the host recorded it.
test('the window is described from the configuration, framed and frameless', async (t) => {
  const cases = [
    ['themed.exe', [], { title: `${PRODUCT} Setup`, width: 640, height: 480, minimizable: true, closable: true, decorations: true }],
    ['frameless.exe', [], { title: 'Sample Setup', width: 500, height: 300, minimizable: true, closable: true, decorations: false }],
    ['unclosable.exe', [], { title: 'Sample Setup', width: 500, height: 300, minimizable: false, closable: false, decorations: true }],
  ];
  for (const [program, args, expected] of cases) {
    const setup = await openSetup(path.join(installers(), program), args);
    t.after(() => setup.close());
    assert.deepEqual(setup.window(), {
      label: 'main',
      url: ORIGIN,
      ...expected,
      resizable: false,
      maximizable: false,
      centred: true,
      init_scripts: 1,
      page_commands: ['event.listen', 'window.minimize', 'window.start_dragging'],
    }, `${program} ${args.join(' ')}`);
    assert.deepEqual(await setup.page.evaluate(() => [innerWidth, innerHeight, window.veln.info.frame]), [
      expected.width,
      expected.height,
      expected.decorations,
    ]);
    assert.equal(await quit(setup), 0, setup.stderr());
  }
});

// Under Wine every user is an administrator: a machine-wide product goes on
// without a relaunch and leaves its start to the user, unless this is the
// elevated copy, whose parent starts it when the copy ends with 20759; the
// host learns that whole code, not only its low 8 bits.
test('a machine-wide start by an administrator launches at the finish only as the elevated copy', async (t) => {
  const cases = [
    ['by itself', [], false, 'Setup ran as administrator, so it leaves starting Sample Tool to you.', 0],
    ['elevated, quit alone', ['--elevated'], true, null, 0],
    ['elevated, launch then quit', ['--elevated'], true, 'launched', 20759],
  ];
  for (const [name, args, launchAtFinish, launched, code] of cases) {
    const setup = await openSetup(path.join(installers(), 'machine-1.0.0.exe'), args);
    t.after(() => setup.close());
    const info = await setup.page.evaluate(() => window.veln.info);
    assert.deepEqual([info.scope, info.launchAtFinish], ['machine', launchAtFinish], name);
    if (launched !== null) {
      const outcome = await setup.page.evaluate(() => window.veln.launch().then(() => 'launched', (e) => e.message));
      assert.equal(outcome, launched, name);
    }
    assert.equal(await quit(setup), code, `${name}: ${setup.stderr()}`);
  }
});

test('without a theme of its own the built-in page is served', async (t) => {
  const setup = await openSetup(path.join(installers(), 'plain.exe'));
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
  // The page script asks resume_owed on load and starts the run itself:
  // one start command, one run's progress, counted by the page from its start.
  await until('the resumed install did not run', async () =>
    fs.existsSync(path.join(prefixPath(target()), `Uninstall ${PRODUCT}.exe`)) &&
    (await page.evaluate(() => window.phases.includes('finishing'))),
  );
  assert.equal(await page.evaluate(() => window.__VELN__.invoke('resume_owed')), false);
  const seen = await page.evaluate(() => ({ sent: window.sent, phases: window.phases }));
  assert.deepEqual(seen.sent.filter((command) => command === 'start'), ['start'], seen.sent.join(', '));
  assert.deepEqual(seen.phases, ['preparing', 'copying', 'finishing']);
  assert.equal(await quit(setup), 0, setup.stderr());

  assert.equal(runWindows(path.join(prefixPath(target()), `Uninstall ${PRODUCT}.exe`), '--uninstall', '--silent'), 0);
  await gone(prefixPath(target()));
});

test('a resumed start of the uninstaller removes the product once by itself', async (t) => {
  fs.rmSync(prefixPath(target()), { recursive: true, force: true });
  assert.equal(runWindows(path.join(installers(), 'themed.exe'), '--silent'), 0);
  const uninstaller = path.join(prefixPath(target()), `Uninstall ${PRODUCT}.exe`);
  const runOnce = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce';
  const value = `${PRODUCT} Setup`;
  assert.equal(reg('add', runOnce, '/v', value, '/d', 'left by reboot', '/f'), 0);
  const setup = await openSetup(uninstaller, ['--uninstall', '--resumed']);
  t.after(() => setup.close());
  const { page } = setup;
  assert.deepEqual(await page.evaluate(() => [window.veln.info.mode, window.veln.info.resumed]), ['uninstall', true]);
  assert.notEqual(reg('query', runOnce, '/v', value), 0, 'the RunOnce value is gone');
  await until('the resumed uninstall did not run', () => page.evaluate(() => window.phases.includes('finishing')));
  assert.equal(await page.evaluate(() => window.__VELN__.invoke('resume_owed')), false);
  const seen = await page.evaluate(() => ({ sent: window.sent, phases: window.phases }));
  assert.deepEqual(seen.sent.filter((command) => command === 'start'), ['start'], seen.sent.join(', '));
  assert.deepEqual(seen.phases, ['preparing', 'removing', 'finishing']);
  assert.equal(await quit(setup), 0, setup.stderr());
  await gone(prefixPath(target()));
});

test('a theme\'s start() during a resumed run joins it rather than starting another', async (t) => {
  // The paced installer's hook holds the run until the page writes a line.
  const paced = prefixPath(`${localAppData()}\\Programs\\Paced Sample`);
  fs.rmSync(paced, { recursive: true, force: true });
  const setup = await openSetup(path.join(installers(), 'paced.exe'), ['--resumed']);
  t.after(() => setup.close());
  const { page } = setup;
  await until('the resumed run did not start', () => page.evaluate(() => window.__VELN__.invoke('resume_owed').then((owed) => !owed)));
  const outcome = await page.evaluate(async () => {
    const seen = [];
    window.veln.on('progress', (p) => seen.at(-1) !== p.phase && seen.push(p.phase));
    window.veln.on('finish', () => seen.push('finish'));
    window.veln.on('error', (e) => seen.push(`error ${e.message}`));
    const joined = window.veln.start();
    // The hook waits for its line, so the run is under way until then.
    for (;;) {
      const written = await window.veln.write('go').then(() => true, () => false);
      if (written) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await joined;
    return seen;
  });
  assert.equal(outcome.filter((entry) => entry === 'finish').length, 1, outcome.join(', '));
  assert.deepEqual(outcome.filter((entry) => entry.startsWith('error')), []);
  assert.equal(outcome.filter((entry) => entry === 'preparing').length <= 1, true, outcome.join(', '));
  assert.equal(await quit(setup), 0, setup.stderr());
  assert.equal(runWindows(path.join(paced, 'Uninstall Paced Sample.exe'), '--uninstall', '--silent'), 0);
  await gone(paced);
});
