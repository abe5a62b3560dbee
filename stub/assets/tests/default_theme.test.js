'use strict';
// The built-in page: its texts, its steps, a scripted run and its looks.

const { describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test, readAsset, makeInfo, usePages } = require('./harness');

const THEME = readAsset('default_theme.html');

const open = usePages({ html: THEME });

const progress = (fields) => ({ phase: 'copying', file: '', done: 0, total: 4, bytesDone: 0, bytesTotal: 0, ...fields });

// What the page shows now, in one look.
const view = (h) => h.page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  const visible = [...document.querySelectorAll('section[data-step]')].filter((s) => !s.hidden).map((s) => s.dataset.step);
  return {
    step: document.body.dataset.step,
    visible,
    focus: document.activeElement && document.activeElement.closest('section') ? document.activeElement.textContent : null,
    phase: $('phase').textContent,
    percent: $('percent').textContent,
    width: $('fill').style.width,
    valueNow: $('bar').getAttribute('aria-valuenow'),
    file: $('file').textContent,
    time: $('time').textContent,
    cancelDisabled: $('cancel-button').disabled,
    doneText: $('done-text').textContent,
    error: $('error-message').textContent,
  };
});
const pick = (object, keys) => Object.fromEntries(keys.map((key) => [key, object[key]]));
const looks = async (h, expected) => assert.deepEqual(pick(await view(h), Object.keys(expected)), expected);

const click = (h, step, name) => h.page.locator(`section[data-step="${step}"]`).getByRole('button', { name, exact: true }).click();
const titleButton = (h, name) => h.page.locator('.titlebar').getByRole('button', { name, exact: true });

// The n-th start invocation, once it has happened.
const waitStarts = async (h, n) => {
  for (;;) {
    const starts = await h.invocations('start');
    if (starts.length >= n) return starts[n - 1];
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
};
// Clicks the primary button of the welcome step and gives the start invocation.
const install = async (h) => {
  const count = (await h.invocations('start')).length;
  await h.page.locator('#install-button').click();
  return waitStarts(h, count + 1);
};

describe('texts', () => {
  const texts = (h) => h.page.evaluate(() => {
    const text = (selector) => document.querySelector(selector).textContent;
    return {
      title: text('.titlebar .title'),
      mark: text('#mark'),
      name: text('#brand-name'),
      version: text('#version'),
      heading: text('#welcome-heading'),
      text: text('#welcome-text'),
      button: text('#install-button'),
      box: text('#scope-line'),
      folder: text('#folder'),
      installing: text('#installing-heading'),
      done: text('#done-heading'),
      doneText: text('#done-text'),
      errorHeading: text('#error-heading'),
      launch: document.getElementById('launch-button').hidden ? null : text('#launch-button'),
      cancel: !document.getElementById('cancel-button').hidden,
    };
  });

  const cases = [
    ['a first install', {}, {
      title: 'Acme Notes Setup', mark: 'A', name: 'Acme Notes', version: 'Version 2.1.0',
      heading: 'Install Acme Notes', text: 'Acme Notes 2.1.0 from Acme Ltd, 6 MB on disk.', button: 'Install',
      box: 'Installs for you only, no admin prompt', folder: 'C:\\Users\\ann\\AppData\\Local\\Programs\\Acme Notes',
      installing: 'Installing Acme Notes', done: 'Acme Notes is installed', doneText: 'Acme Notes 2.1.0 is ready to use.',
      errorHeading: 'Acme Notes could not install', launch: 'Launch Acme Notes', cancel: true,
    }],
    ['an update for all users', { installed: '1.4.2', scope: 'machine', target: 'C:\\Program Files\\Acme Notes' }, {
      heading: 'Update Acme Notes', text: 'Updates version 1.4.2 to 2.1.0. Acme Notes closes while it updates.', button: 'Update',
      box: 'Installs for all users of this PC', folder: 'C:\\Program Files\\Acme Notes', version: 'Version 2.1.0',
    }],
    ['a reinstall', { installed: '2.1.0', alreadyCurrent: true }, {
      heading: 'Acme Notes 2.1.0 is already installed', text: 'You can install it again if something is not working.', button: 'Reinstall',
    }],
    ['an uninstall', { mode: 'uninstall', installed: '2.0.0', alreadyCurrent: true }, {
      title: 'Uninstall Acme Notes', mark: 'A', name: 'Acme Notes', version: 'Version 2.0.0',
      heading: 'Remove Acme Notes?', text: 'Removes Acme Notes, its shortcuts and its entry in Installed apps from this PC.', button: 'Remove',
      box: 'Installed in', folder: 'C:\\Users\\ann\\AppData\\Local\\Programs\\Acme Notes',
      installing: 'Removing Acme Notes', done: 'Acme Notes was removed', doneText: 'Acme Notes is no longer on this PC.',
      errorHeading: 'Acme Notes could not be removed', launch: null, cancel: false,
    }],
    ['an uninstall without a known version', { mode: 'uninstall', installed: null }, { version: 'Version 2.1.0' }],
    ['an empty payload', { size: 0 }, { text: 'Acme Notes 2.1.0 from Acme Ltd, 1 MB on disk.' }],
    ['a payload just under a megabyte and a half', { size: 1572863 }, { text: 'Acme Notes 2.1.0 from Acme Ltd, 1 MB on disk.' }],
    ['a product name with space around it', { product: '  écrire ' }, { mark: 'É', name: '  écrire ' }],
    ['no launch at finish', { launchAtFinish: false }, { launch: null }],
  ];
  for (const [name, changes, expected] of cases) {
    test(name, async (t) => {
      const h = await open(t, { info: makeInfo(changes) });
      assert.deepEqual(pick(await texts(h), Object.keys(expected)), expected);
    });
  }

  test('the page is English, titled Setup, starts on welcome and asks for nothing outside', async (t) => {
    const h = await open(t);
    assert.deepEqual(await h.page.evaluate(() => [document.documentElement.lang, document.title]), ['en', 'Setup']);
    await looks(h, { step: 'welcome', visible: ['welcome'], focus: 'Install' });
    const call = await install(h);
    await h.settle(call.id, true, null);
    assert.deepEqual(h.outside, []);
    assert.deepEqual(h.pageErrors, []);
  });
});

describe('title bar', () => {
  test('with the native frame the title bar is hidden', async (t) => {
    const h = await open(t, { info: makeInfo({ frame: true }) });
    assert.equal(await h.page.locator('.titlebar').isVisible(), false);
  });

  test('without it the bar shows the title and its buttons, and dragging it moves the window', async (t) => {
    const h = await open(t);
    assert.equal(await h.page.locator('.titlebar .title').innerText(), 'Acme Notes Setup');
    assert.equal(await titleButton(h, 'Minimise').isVisible(), true);
    assert.equal(await titleButton(h, 'Close').isVisible(), true);
    await h.page.locator('.titlebar .title').dispatchEvent('mousedown', { button: 0 });
    await titleButton(h, 'Minimise').dispatchEvent('mousedown', { button: 0 });
    await h.flush();
    const drags = (await h.log()).filter((e) => e.kind === 'window' && e.command === 'start_dragging');
    assert.equal(drags.length, 1);
  });
});

describe('a run', () => {
  test('shows progress, then the done step, and a launch ends setup', async (t) => {
    const h = await open(t);
    const start = await install(h);
    await looks(h, {
      step: 'installing', visible: ['installing'], focus: null, phase: 'Getting ready', percent: '0%', width: '0%',
      valueNow: '0', file: '', time: '', cancelDisabled: false,
    });
    // event, then what the page shows
    const events = [
      [progress({ phase: 'preparing', bytesTotal: 4000 }), { phase: 'Getting ready', percent: '0%', width: '0%', valueNow: '0', file: '' }],
      [progress({ file: 'bin/app.exe', done: 1, bytesDone: 1999, bytesTotal: 4000 }),
        { phase: 'Copying files', percent: '49%', width: '49%', valueNow: '49', file: 'bin/app.exe' }],
      [progress({ file: 'bin/lib.dll', done: 2, bytesDone: 3000, bytesTotal: 4000 }), { percent: '75%', file: 'bin/lib.dll' }],
      [progress({ file: '', done: 2, total: 3 }), { percent: '66%', file: 'bin/lib.dll' }],
      [progress({ phase: 'verifying', file: 'x' }), { phase: 'verifying' }],
      [progress({ phase: 'finishing', done: 4, bytesDone: 4000, bytesTotal: 4000 }),
        { phase: 'Finishing up', percent: '100%', width: '100%', time: 'Almost done', cancelDisabled: true }],
    ];
    for (const [event, expected] of events) {
      await h.emit('veln:progress', event);
      await looks(h, expected);
    }
    await h.settle(start.id, true, null);
    await looks(h, { step: 'done', visible: ['done'], focus: 'Launch Acme Notes', doneText: 'Acme Notes 2.1.0 is ready to use.' });

    await click(h, 'done', 'Launch Acme Notes');
    const launchCall = await h.waitFor({ kind: 'invoke', command: 'launch' });
    assert.deepEqual(await h.invocations('quit'), []);
    await h.settle(launchCall.id, true, null);
    await h.waitFor({ kind: 'invoke', command: 'quit' });
    assert.deepEqual(h.outside, []);
  });

  test('a failed launch keeps the done step and says why', async (t) => {
    const h = await open(t);
    await h.settle((await install(h)).id, true, null);
    await click(h, 'done', 'Launch Acme Notes');
    const launchCall = await h.waitFor({ kind: 'invoke', command: 'launch' });
    await h.settle(launchCall.id, false, 'The system cannot find the file specified. (os error 2)');
    await looks(h, { step: 'done', doneText: 'Could not start Acme Notes: The system cannot find the file specified. (os error 2)' });
    await h.flush();
    assert.deepEqual(await h.invocations('quit'), []);
  });

  test('without a launch the done step offers Close as its primary button', async (t) => {
    const h = await open(t, { info: makeInfo({ launchAtFinish: false }) });
    await h.settle((await install(h)).id, true, null);
    await looks(h, { step: 'done', focus: 'Close' });
    assert.equal(await h.page.locator('#done-close').getAttribute('class'), 'primary');
    await click(h, 'done', 'Close');
    await h.waitFor({ kind: 'invoke', command: 'quit' });
  });

  test('a failure shows its message, and Try again starts afresh', async (t) => {
    const h = await open(t);
    const first = await install(h);
    await h.emit('veln:progress', progress({ phase: 'finishing', file: 'a', done: 4, bytesDone: 10, bytesTotal: 10 }));
    await h.settle(first.id, false, 'There is not enough space on C:\\ for Acme Notes.');
    await looks(h, { step: 'error', visible: ['error'], focus: 'Try again', error: 'There is not enough space on C:\\ for Acme Notes.' });
    await click(h, 'error', 'Try again');
    await waitStarts(h, 2);
    await looks(h, {
      step: 'installing', phase: 'Getting ready', percent: '0%', width: '0%', valueNow: '0', file: '', time: '', cancelDisabled: false,
    });
  });

  test('a long message is broken anywhere and the page does not scroll', async (t) => {
    const h = await open(t);
    await h.settle((await install(h)).id, false, `C:\\${'x'.repeat(3000)}`);
    await looks(h, { step: 'error' });
    const sizes = await h.page.evaluate(() => {
      const root = document.documentElement;
      const message = document.getElementById('error-message');
      return [root.scrollHeight <= root.clientHeight, root.scrollWidth <= root.clientWidth, message.scrollWidth <= message.clientWidth];
    });
    assert.deepEqual(sizes, [true, true, true]);
    assert.equal(await h.page.getByRole('button', { name: 'Try again' }).isVisible(), true);
  });

  test('Cancel asks once and a cancelled run shows the cancelled step', async (t) => {
    const h = await open(t);
    const start = await install(h);
    await click(h, 'installing', 'Cancel');
    await h.waitFor({ kind: 'invoke', command: 'cancel' });
    await looks(h, { cancelDisabled: true });
    await h.page.locator('#cancel-button').dispatchEvent('click');
    await h.flush();
    assert.equal((await h.invocations('cancel')).length, 1);
    await h.settle(start.id, false, 'cancelled');
    await looks(h, { step: 'cancelled', visible: ['cancelled'], focus: 'Close' });
    const section = h.page.locator('section[data-step="cancelled"]');
    assert.deepEqual(
      [await section.locator('h1').textContent(), await section.locator('p').textContent()],
      ['Setup cancelled', 'Nothing was changed. Run setup again whenever you are ready.'],
    );
    assert.deepEqual(await h.invocations('quit'), []);
  });

  test('an uninstall offers no cancel and no launch', async (t) => {
    const h = await open(t, { info: makeInfo({ mode: 'uninstall', installed: '2.0.0' }) });
    await install(h);
    assert.equal(await h.page.locator('#cancel-button').isVisible(), false);
    const start = (await h.invocations('start'))[0];
    await h.emit('veln:progress', progress({ phase: 'removing', file: 'bin/app.exe', done: 1, total: 2, bytesDone: 5, bytesTotal: 10 }));
    await looks(h, { phase: 'Removing files', percent: '50%', file: 'bin/app.exe' });
    await h.settle(start.id, true, null);
    await looks(h, { step: 'done', focus: 'Close', doneText: 'Acme Notes is no longer on this PC.' });
    assert.equal(await h.page.locator('#launch-button').isVisible(), false);
  });
});

describe('time left', () => {
  // bytes done, bytes total, seconds since install, phase, the line shown
  const cases = [
    [1000, 2200, 10, 'copying', 'About 10 seconds left'],
    [200, 1700, 10, 'copying', 'About 1 minute left'],
    [100, 1000, 10, 'copying', 'About 2 minutes left'],
    [1000, 6750, 10, 'copying', 'About 60 seconds left'],
    [500, 1000, 5, 'copying', 'A few seconds left'],
    [1000, 2000, 1.4, 'copying', ''],
    [0, 2000, 10, 'copying', ''],
    [1, 2000, 10, 'finishing', 'Almost done'],
  ];
  for (const [bytesDone, bytesTotal, seconds, phase, line] of cases) {
    test(`${bytesDone} of ${bytesTotal} bytes after ${seconds} s (${phase}): "${line}"`, async (t) => {
      const h = await open(t, { clock: true });
      await h.page.clock.pauseAt(60000);
      await install(h);
      await h.page.clock.fastForward(seconds * 1000);
      await h.emit('veln:progress', progress({ phase, file: 'f', done: 1, bytesDone, bytesTotal }));
      await looks(h, { time: line });
    });
  }

  test('the time counts from the last install action', async (t) => {
    const h = await open(t, { clock: true });
    await h.page.clock.pauseAt(60000);
    const first = await install(h);
    await h.page.clock.fastForward(600000);
    await h.settle(first.id, false, 'Setup is already running.');
    await click(h, 'error', 'Try again');
    await waitStarts(h, 2);
    await h.page.clock.fastForward(10000);
    await h.emit('veln:progress', progress({ bytesDone: 1000, bytesTotal: 2200 }));
    await looks(h, { time: 'About 10 seconds left' });
  });
});

describe('leaving', () => {
  // the step, the button, the call it makes
  const cases = [
    ['welcome', 'Cancel', (h) => click(h, 'welcome', 'Cancel'), 'quit'],
    ['welcome', 'the title bar Close', (h) => titleButton(h, 'Close').click(), 'quit'],
    ['welcome', 'Minimise', (h) => titleButton(h, 'Minimise').click(), 'minimize'],
    ['error', 'Close', (h) => click(h, 'error', 'Close'), 'quit'],
    ['cancelled', 'Close', (h) => click(h, 'cancelled', 'Close'), 'quit'],
    ['done', 'the title bar Close', (h) => titleButton(h, 'Close').click(), 'quit'],
  ];
  const reach = {
    welcome: async () => {},
    error: async (h) => h.settle((await install(h)).id, false, 'Setup is already running.'),
    cancelled: async (h) => h.settle((await install(h)).id, false, 'cancelled'),
    done: async (h) => h.settle((await install(h)).id, true, null),
  };
  for (const [step, button, act, call] of cases) {
    test(`${button} on ${step} calls ${call}`, async (t) => {
      const h = await open(t);
      await reach[step](h);
      await looks(h, { step });
      await act(h);
      await h.waitFor(call === 'minimize' ? { kind: 'window', command: 'minimize' } : { kind: 'invoke', command: call });
      assert.deepEqual(await h.invocations('cancel'), []);
    });
  }

  test('closing during an install cancels it and ends setup once it has stopped', async (t) => {
    const h = await open(t);
    const start = await install(h);
    await h.emit('veln:progress', progress({ file: 'bin/app.exe', done: 1, bytesDone: 5, bytesTotal: 10 }));
    await titleButton(h, 'Close').click();
    await h.waitFor({ kind: 'invoke', command: 'cancel' });
    assert.deepEqual(await h.invocations('quit'), []);
    await h.settle(start.id, false, 'cancelled');
    await h.waitFor({ kind: 'invoke', command: 'quit' });
    await looks(h, { step: 'installing' });
  });

  test('closing during an uninstall lets it finish, then ends setup', async (t) => {
    const h = await open(t, { info: makeInfo({ mode: 'uninstall', installed: '2.0.0' }) });
    const start = await install(h);
    await titleButton(h, 'Close').click();
    await h.flush();
    assert.deepEqual(await h.invocations('quit'), []);
    await h.settle(start.id, true, null);
    await h.waitFor({ kind: 'invoke', command: 'quit' });
    await looks(h, { step: 'installing' });
  });
});

describe('looks', () => {
  const colours = (h) => h.page.evaluate(() => {
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    return {
      page: style('body').backgroundColor,
      text: style('body').color,
      panel: style('.brand').backgroundColor,
      rule: style('.brand').borderRightColor,
      dimmed: style('#welcome-text').color,
      accent: style('#install-button').backgroundColor,
      onAccent: style('#install-button').color,
      danger: style('#error-heading').color,
      message: style('#error-message').color,
      track: style('#bar').backgroundColor,
    };
  });
  const schemes = [
    ['light', {
      page: 'rgb(251, 251, 252)', text: 'rgb(21, 24, 33)', panel: 'rgb(241, 243, 247)', rule: 'rgb(221, 225, 232)',
      dimmed: 'rgb(90, 96, 114)', accent: 'rgb(37, 99, 235)', onAccent: 'rgb(255, 255, 255)', danger: 'rgb(180, 35, 24)',
      message: 'rgb(21, 24, 33)', track: 'rgba(37, 99, 235, 0.12)',
    }],
    ['dark', {
      page: 'rgb(20, 22, 27)', text: 'rgb(233, 236, 242)', panel: 'rgb(26, 29, 36)', rule: 'rgb(42, 47, 58)',
      dimmed: 'rgb(154, 162, 180)', accent: 'rgb(110, 168, 255)', onAccent: 'rgb(11, 13, 18)', danger: 'rgb(255, 138, 122)',
      message: 'rgb(233, 236, 242)', track: 'rgba(110, 168, 255, 0.16)',
    }],
  ];
  for (const [colorScheme, expected] of schemes) {
    test(`${colorScheme} colours follow the system setting`, async (t) => {
      const h = await open(t);
      await h.page.emulateMedia({ colorScheme });
      assert.deepEqual(await colours(h), expected);
    });
  }

  // reduced motion, the step's and the installing mark's animation
  const motions = [
    ['no-preference', { step: 'rise', mark: 'breathe' }],
    ['reduce', { step: 'none', mark: 'none' }],
  ];
  for (const [reducedMotion, expected] of motions) {
    test(`with reduced motion ${reducedMotion} the animations are ${expected.step === 'none' ? 'off' : 'on'}`, async (t) => {
      const h = await open(t);
      await h.page.emulateMedia({ reducedMotion });
      await install(h);
      const actual = await h.page.evaluate(() => ({
        step: getComputedStyle(document.querySelector('section[data-step="installing"]')).animationName,
        mark: getComputedStyle(document.getElementById('mark')).animationName,
      }));
      assert.deepEqual(actual, expected);
    });
  }

  test('sizes of the frame, the mark and the bar', async (t) => {
    const h = await open(t);
    await install(h);
    const sizes = await h.page.evaluate(() => {
      const box = (selector) => {
        const r = document.querySelector(selector).getBoundingClientRect();
        return [Math.round(r.width), Math.round(r.height)];
      };
      return {
        titlebar: getComputedStyle(document.querySelector('.titlebar')).height,
        titleButton: box('.titlebar button'),
        brand: box('.brand')[0],
        mark: getComputedStyle(document.getElementById('mark')).width,
        bar: box('#bar')[1],
        fillTransition: getComputedStyle(document.getElementById('fill')).transitionDuration,
        body: getComputedStyle(document.body).fontSize,
        heading: getComputedStyle(document.querySelector('h1')).fontSize,
      };
    });
    assert.deepEqual(sizes, {
      titlebar: '32px', titleButton: [46, 32], brand: 220, mark: '84px', bar: 6, fillTransition: '0s', body: '14px', heading: '26px',
    });
  });

  // The smallest window a frameless theme is made for: every step fits, no
  // focus move scrolls the page or the step away from its title bar, and
  // text that does not fit gives way by whole lines, none cut across.
  const smallWindows = [
    ['a long product name', 'long', { product: 'Acme Notes Professional Edition' }],
    [
      'a long product name and install folder',
      'longer',
      {
        product: 'Acme Notes Professional Edition for Teams and Schools',
        target: 'C:\\Users\\annabelle.fitzgerald-montgomery\\AppData\\Local\\Programs\\Acme Notes Professional Edition for Teams and Schools',
      },
    ],
  ];
  for (const [name, shotName, changes] of smallWindows) {
    test(`in a small frameless window with ${name} every step fits and nothing scrolls`, async (t) => {
      const shots = process.env.VELN_SCREENSHOTS;
      const small = { width: 500, height: 300 };
      const check = async (h, step) => {
        await h.page.waitForSelector(`body[data-step="${step}"]`);
        const seen = await h.page.evaluate(() => {
          const scrolled = [document.scrollingElement, ...document.querySelectorAll('*')]
            .filter((element) => element.scrollTop !== 0 || element.scrollLeft !== 0)
            .map((element) => element.tagName + (element.id ? `#${element.id}` : ''));
          const outside = [...document.querySelectorAll('.titlebar, .titlebar button, section:not([hidden]) button:not([hidden])')]
            .filter((element) => {
              const r = element.getBoundingClientRect();
              return r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth;
            })
            .map((element) => element.textContent || element.getAttribute('aria-label'));
          // A line of text is shown whole or not at all: none crosses the edge
          // of a box that clips it. The error message scrolls instead.
          const cut = [];
          const section = document.querySelector('section:not([hidden])');
          const walker = document.createTreeWalker(section, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            if (!node.textContent.trim() || node.parentElement.closest('.message, [hidden]')) continue;
            let top = 0;
            let bottom = innerHeight;
            for (let box = node.parentElement; box !== section.parentElement; box = box.parentElement) {
              if (getComputedStyle(box).overflowY === 'visible') continue;
              const r = box.getBoundingClientRect();
              top = Math.max(top, r.top);
              bottom = Math.min(bottom, r.bottom);
            }
            // Glyphs stand out of a tight line box by a pixel or so; an edge
            // that far into a line cuts nothing.
            const slack = 2;
            const range = document.createRange();
            range.selectNodeContents(node);
            for (const line of range.getClientRects()) {
              const shown = line.top >= top - slack && line.bottom <= bottom + slack;
              const hidden = line.bottom <= top + slack || line.top >= bottom - slack;
              if (!shown && !hidden) cut.push(node.parentElement.id || node.textContent.slice(0, 20));
            }
          }
          const spilled = section.scrollHeight > section.clientHeight;
          return { scrolled, outside, cut, spilled, overflow: document.body.scrollHeight > innerHeight };
        });
        // Photographed first, so that a step that fails can be looked at.
        for (const colorScheme of ['light', 'dark']) {
          await h.page.emulateMedia({ colorScheme, reducedMotion: 'reduce' });
          const shot = await h.page.screenshot();
          if (shots) {
            fs.mkdirSync(shots, { recursive: true });
            fs.writeFileSync(path.join(shots, `small-${shotName}-${step}-${colorScheme}.png`), shot);
          }
        }
        assert.deepEqual(seen, { scrolled: [], outside: [], cut: [], spilled: false, overflow: false }, step);
      };
      const h = await open(t, { viewport: small, info: makeInfo(changes) });
      await check(h, 'welcome');
      const first = await install(h);
      await check(h, 'installing');
      await h.settle(first.id, false, `The file ${makeInfo(changes).target}\\notes.exe is in use.`);
      await check(h, 'error');
      await click(h, 'error', 'Try again');
      const second = await waitStarts(h, 2);
      await h.settle(second.id, true, null);
      await check(h, 'done');

      const cancelled = await open(t, { viewport: small, info: makeInfo(changes) });
      const run = await install(cancelled);
      await cancelled.settle(run.id, false, 'cancelled');
      await check(cancelled, 'cancelled');
    });
  }

  test('the page ends every line with CR LF', () => {
    assert.equal(THEME.replace(/\r\n/g, '').includes('\n'), false);
    assert.equal(THEME.replace(/\r\n/g, '').includes('\r'), false);
  });
});
