'use strict';
// The theme script interface, window.veln, against a recording page side.

const { describe } = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { test, PLACEHOLDER, readAsset, makeInfo, usePages } = require('./harness');

const PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Probe</title></head>
<body>
<div id="region" data-veln-drag style="padding: 24px">
  <span id="plain">Title text</span>
  <button id="button" type="button">Go <svg width="16" height="16"><rect id="icon" width="16" height="16"></rect></svg></button>
  <a id="link" href="#here">link</a>
  <label id="label">Name <input id="input"></label>
  <select id="select"><option>one</option></select>
  <textarea id="textarea"></textarea>
  <div><span id="deep">deep text</span></div>
</div>
<div id="outside" style="padding: 24px">outside</div>
<script>
  window.seen = [];
  window.record = (name) => veln.on(name, (...args) => seen.push({ name, args }));
</script>
</body></html>`;

const open = usePages({ html: PAGE });
const seen = (h) => h.page.evaluate(() => window.seen);
const record = (h, ...names) => h.page.evaluate((list) => list.forEach((name) => window.record(name)), names);

// Settles the three listener registrations and the start command of one run.
const startRun = async (h) => {
  await h.page.evaluate(() => { window.run = veln.start(); window.run.catch(() => {}); });
  return h.waitFor({ kind: 'invoke', command: 'start' });
};
const runOutcome = (h) => h.page.evaluate(() => window.run.then(
  (value) => ({ resolved: true, value: value === undefined ? 'undefined' : value }),
  (error) => ({ resolved: false, isError: error instanceof Error, message: error.message, cancelled: error.cancelled }),
));

describe('the script text', () => {
  const source = readAsset('theme_api.js');

  test('holds the placeholder once, as the argument of one strict function called at once', () => {
    assert.equal(source.split(PLACEHOLDER).length, 2);
    assert.match(source, /^\(function \(info\) \{\r\n {2}'use strict';\r\n/);
    assert.match(source, /\}\)\(\/\*INFO\*\/\);\r\n$/);
    assert.doesNotThrow(() => new vm.Script(source));
  });

  test('ends every line with CR LF', () => {
    assert.equal(source.replace(/\r\n/g, '').includes('\n'), false);
    assert.equal(source.replace(/\r\n/g, '').includes('\r'), false);
  });
});

describe('window.veln', () => {
  test('carries the Info object, including texts that need escaping', async (t) => {
    const info = makeInfo({ product: 'Say "hi" \\ to\u2028all', installed: '1.0', resumed: false });
    const h = await open(t, { info });
    assert.deepEqual(await h.page.evaluate(() => veln.info), info);
    assert.deepEqual(
      await h.page.evaluate(() => Object.keys(veln)),
      ['info', 'start', 'cancel', 'launch', 'write', 'openUrl', 'reboot', 'quit', 'on', 'window'],
    );
  });

  test('is frozen with its info and window, and strict page code cannot change it', async (t) => {
    const h = await open(t);
    const result = await h.page.evaluate(() => {
      'use strict';
      const start = veln.start;
      const attempts = {
        'replace start': () => { veln.start = () => null; },
        'add a member': () => { veln.extra = 1; },
        'add to info': () => { veln.info.extra = 1; },
        'change info': () => { veln.info.product = 'Other'; },
        'replace minimize': () => { veln.window.minimize = null; },
      };
      const thrown = {};
      for (const [name, attempt] of Object.entries(attempts)) {
        try { attempt(); thrown[name] = false; } catch (error) { thrown[name] = error instanceof TypeError; }
      }
      // Sloppy code fails silently, and nothing changes either.
      new Function('veln.start = null; veln.extra = 1; veln.info.extra = 1;')();
      return {
        thrown,
        frozen: [Object.isFrozen(veln), Object.isFrozen(veln.info), Object.isFrozen(veln.window)],
        unchanged: veln.start === start && !('extra' in veln) && !('extra' in veln.info) && veln.info.product === 'Acme Notes',
      };
    });
    assert.deepEqual(result, {
      thrown: { 'replace start': true, 'add a member': true, 'add to info': true, 'change info': true, 'replace minimize': true },
      frozen: [true, true, true],
      unchanged: true,
    });
  });

  test('finds the page side when it appears after the script has run', async (t) => {
    const h = await open(t, { late: true, auto: { quit: { ok: true, value: null } } });
    assert.equal(await h.page.evaluate(() => veln.quit()), null);
    assert.equal((await h.invocations('quit')).length, 1);
  });
});

describe('commands', () => {
  // member, its arguments, the command and arguments the host gets
  const cases = [
    ['cancel', [], 'cancel', undefined],
    ['launch', [], 'launch', undefined],
    ['reboot', [], 'reboot', undefined],
    ['quit', [], 'quit', undefined],
    ['write', [42], 'write', { line: '42' }],
    ['write', ['a line'], 'write', { line: 'a line' }],
    ['openUrl', ['https://example.test/'], 'open_url', { url: 'https://example.test/' }],
    ['openUrl', [null], 'open_url', { url: 'null' }],
  ];
  for (const [member, args, command, hostArgs] of cases) {
    test(`${member}(${args.map((a) => JSON.stringify(a)).join(', ')}) invokes ${command} and passes its answer on`, async (t) => {
      const h = await open(t);
      await h.page.evaluate(([m, a]) => { window.answer = veln[m](...a); }, [member, args]);
      const call = await h.waitFor({ kind: 'invoke', command });
      assert.deepEqual({ args: call.args, argCount: call.argCount }, { args: hostArgs, argCount: hostArgs ? 2 : 1 });
      await h.settle(call.id, true, null);
      assert.equal(await h.page.evaluate(() => window.answer), null);
    });
  }

  // the host's rejection value, the Error message the theme sees
  const rejections = [
    ['Setup ran as administrator, so it leaves starting Acme Notes to you.', 'Setup ran as administrator, so it leaves starting Acme Notes to you.'],
    [17, '17'],
  ];
  for (const [reason, message] of rejections) {
    test(`a rejection with ${JSON.stringify(reason)} becomes an Error with that text`, async (t) => {
      const h = await open(t, { auto: { launch: { ok: false, error: reason } } });
      const result = await h.page.evaluate(() => veln.launch().catch((e) => ({ isError: e instanceof Error, message: e.message })));
      assert.deepEqual(result, { isError: true, message });
    });
  }

  test('window.minimize uses the current window and turns its rejection into an Error', async (t) => {
    const h = await open(t);
    assert.equal(await h.page.evaluate(() => veln.window.minimize()), null);
    assert.ok(await h.waitFor({ kind: 'window', command: 'minimize' }));

    const failing = await open(t, { auto: { 'window.minimize': { ok: false, error: 'minimize not allowed' } } });
    const result = await failing.page.evaluate(() => veln.window.minimize().catch((e) => [e instanceof Error, e.message]));
    assert.deepEqual(result, [true, 'minimize not allowed']);
  });
});

describe('start', () => {
  test('registers all three listeners before it invokes start, once', async (t) => {
    const h = await open(t, { auto: { 'event.listen': null } });
    const same = await h.page.evaluate(() => {
      window.run = veln.start();
      return veln.start() === window.run;
    });
    assert.equal(same, true);
    const listens = (await h.log()).filter((e) => e.kind === 'listen');
    assert.deepEqual(listens.map((e) => e.name), ['veln:progress', 'veln:output', 'veln:exit']);
    // Two registrations done, one pending: the run must not start yet.
    await h.settle(listens[0].id, true, null);
    await h.settle(listens[2].id, true, null);
    await h.flush();
    assert.deepEqual(await h.invocations('start'), []);
    await h.settle(listens[1].id, true, null);
    await h.waitFor({ kind: 'invoke', command: 'start' });
    assert.equal(await h.page.evaluate(() => veln.start() === window.run), true);
    assert.equal((await h.invocations('start')).length, 1);
  });

  test('a successful run raises finish without a value, then a later start runs again on the same listeners', async (t) => {
    const h = await open(t);
    await record(h, 'finish', 'error');
    const call = await startRun(h);
    await h.settle(call.id, true, null);
    assert.deepEqual(await runOutcome(h), { resolved: true, value: 'undefined' });
    assert.deepEqual(await seen(h), [{ name: 'finish', args: [] }]);

    const second = await h.page.evaluate(() => { const next = veln.start(); return next !== window.run; });
    assert.equal(second, true);
    assert.equal((await h.invocations('start')).length, 2);
    assert.equal((await h.log()).filter((e) => e.kind === 'listen').length, 3);
  });

  // the rejection text, whether it counts as cancelled
  const failures = [
    ['cancelled', true],
    ['Setup is already running.', false],
    ['Cancelled', false],
  ];
  for (const [message, cancelled] of failures) {
    test(`a run failing with "${message}" raises error with cancelled ${cancelled} and rejects with the marked Error`, async (t) => {
      const h = await open(t);
      await record(h, 'finish', 'error');
      const call = await startRun(h);
      await h.settle(call.id, false, message);
      assert.deepEqual(await runOutcome(h), { resolved: false, isError: true, message, cancelled });
      assert.deepEqual(await seen(h), [{ name: 'error', args: [{ message, cancelled }] }]);
    });
  }

  test('the run is no longer current when finish is raised, so a handler can start the next one', async (t) => {
    const h = await open(t);
    await h.page.evaluate(() => {
      veln.on('finish', () => { window.next = veln.start(); window.nextIsNew = window.next !== window.run; });
    });
    const call = await startRun(h);
    await h.settle(call.id, true, null);
    await h.waitFor({ kind: 'invoke', command: 'start', id: call.id + 1 });
    assert.equal(await h.page.evaluate(() => window.nextIsNew), true);
  });

  test('a failed registration fails this start and every later one the same way', async (t) => {
    const h = await open(t, { auto: { 'event.listen': { ok: false, error: 'event.listen not allowed on window "main"' } } });
    await record(h, 'error');
    const first = await h.page.evaluate(() => veln.start().catch((e) => [e instanceof Error, e.message, e.cancelled]));
    const second = await h.page.evaluate(() => veln.start().catch((e) => [e instanceof Error, e.message, e.cancelled]));
    const expected = [true, 'event.listen not allowed on window "main"', false];
    assert.deepEqual([first, second], [expected, expected]);
    assert.equal((await seen(h)).length, 2);
    assert.equal((await h.log()).filter((e) => e.kind === 'listen').length, 3);
    assert.deepEqual(await h.invocations('start'), []);
  });
});

describe('host events', () => {
  const progress = (fields) => ({ phase: 'copying', file: 'bin/app.exe', done: 0, total: 0, bytesDone: 0, bytesTotal: 0, ...fields });
  // payload counts, the percent the theme gets
  const percents = [
    [{ done: 1, total: 2, bytesDone: 512, bytesTotal: 2048 }, 25],
    [{ done: 1, total: 4, bytesDone: 0, bytesTotal: 0 }, 25],
    [{ done: 0, total: 0, bytesDone: 0, bytesTotal: 0 }, 0],
    [{ done: 1, total: 3, bytesDone: 1, bytesTotal: 3 }, (1 / 3) * 100],
    [{ done: 3, total: 3, bytesDone: 3, bytesTotal: 3 }, 100],
  ];
  for (const [counts, percent] of percents) {
    test(`progress ${JSON.stringify(counts)} gives percent ${percent}`, async (t) => {
      const h = await open(t);
      await record(h, 'progress');
      await startRun(h);
      const payload = progress(counts);
      await h.emit('veln:progress', payload);
      assert.deepEqual(await seen(h), [{ name: 'progress', args: [{ ...payload, percent }] }]);
    });
  }

  test('output and exit pass their payloads; nothing is listened for before the first start', async (t) => {
    const h = await open(t);
    await record(h, 'output', 'exit', 'progress');
    assert.equal(await h.emit('veln:output', 'early'), 0);
    await startRun(h);
    await h.emit('veln:output', 'copying files');
    await h.emit('veln:exit', 3);
    assert.deepEqual(await seen(h), [
      { name: 'output', args: ['copying files'] },
      { name: 'exit', args: [3] },
    ]);
  });

  test('a throwing handler is logged and the handlers after it still run', async (t) => {
    const h = await open(t);
    await h.page.evaluate(() => {
      veln.on('output', () => { throw new Error('theme fault'); });
      window.record('output');
    });
    await startRun(h);
    await h.emit('veln:output', 'line');
    assert.deepEqual(await seen(h), [{ name: 'output', args: ['line'] }]);
    assert.equal(h.consoleErrors.some((text) => text.includes('theme fault')), true);
    assert.deepEqual(h.pageErrors, []);
  });
});

describe('on', () => {
  test('an unknown event name throws and subscribes nothing', async (t) => {
    const h = await open(t);
    const result = await h.page.evaluate(() => {
      const fn = () => window.seen.push('called');
      const thrown = [];
      for (const name of ['finished', 'Progress', undefined]) {
        try { veln.on(name, fn); thrown.push('no throw'); } catch (error) { thrown.push(error instanceof Error && error.message); }
      }
      return thrown;
    });
    assert.deepEqual(result, [
      'veln.on: unknown event "finished"',
      'veln.on: unknown event "Progress"',
      'veln.on: unknown event "undefined"',
    ]);
    const call = await startRun(h);
    await h.settle(call.id, true, null);
    await h.emit('veln:progress', { phase: 'copying', file: '', done: 0, total: 0, bytesDone: 0, bytesTotal: 0 });
    assert.deepEqual(await seen(h), []);
  });

  test('a handler that is not a function is refused at the call', async (t) => {
    const h = await open(t);
    const result = await h.page.evaluate(() => { try { veln.on('progress', 'text'); return 'no throw'; } catch (e) { return e.constructor.name; } });
    assert.equal(result, 'TypeError');
  });

  test('the same function subscribed twice runs once, and its removal works once', async (t) => {
    const h = await open(t);
    await h.page.evaluate(() => {
      window.count = 0;
      const fn = () => { window.count += 1; };
      window.first = veln.on('output', fn);
      window.second = veln.on('output', fn);
      window.fn = fn;
    });
    await startRun(h);
    const countAfter = async (code) => {
      await h.page.evaluate(code);
      await h.emit('veln:output', 'x');
      return h.page.evaluate(() => { const c = window.count; window.count = 0; return c; });
    };
    assert.equal(await countAfter(() => {}), 1);
    assert.equal(await countAfter(() => window.first()), 0);
    // A spent removal does not take away a later subscription.
    assert.equal(await countAfter(() => { window.third = veln.on('output', window.fn); window.first(); }), 1);
    assert.equal(await countAfter(() => window.third()), 0);
  });
});

describe('drag region', () => {
  // element, mouse button, whether the window starts dragging
  const presses = [
    ['#plain', 'left', true],
    ['#deep', 'left', true],
    ['#region', 'left', true],
    ['#plain', 'right', false],
    ['#plain', 'middle', false],
    ['#button', 'left', false],
    ['#icon', 'left', false],
    ['#link', 'left', false],
    ['#label', 'left', false],
    ['#input', 'left', false],
    ['#select', 'left', false],
    ['#textarea', 'left', false],
    ['#outside', 'left', false],
  ];
  for (const [selector, button, drags] of presses) {
    test(`the ${button} button on ${selector} ${drags ? 'starts' : 'does not start'} a drag`, async (t) => {
      const h = await open(t);
      const box = await h.page.locator(selector).boundingBox();
      // The region itself is pressed on its padding, its children in their middle.
      const [x, y] = selector === '#region' ? [box.x + 4, box.y + 4] : [box.x + box.width / 2, box.y + box.height / 2];
      await h.page.mouse.move(x, y);
      await h.page.mouse.down({ button });
      await h.page.mouse.up({ button });
      await h.flush();
      const drags_ = (await h.log()).filter((e) => e.kind === 'window' && e.command === 'start_dragging');
      assert.equal(drags_.length, drags ? 1 : 0);
    });
  }

  test('a failing drag is written to the console', async (t) => {
    const h = await open(t, { auto: { 'window.start_dragging': { ok: false, error: 'start_dragging refused' } } });
    await h.page.locator('#plain').dispatchEvent('mousedown', { button: 0 });
    await h.flush();
    assert.equal(h.consoleErrors.some((text) => text.includes('start_dragging refused')), true);
    assert.deepEqual(h.pageErrors, []);
  });
});

describe('resume', () => {
  // resumed, the resume_owed answer, how often each command is invoked
  const cases = [
    ['resumed false', false, undefined, { resume_owed: 0, start: 0 }],
    ['resume owed false', true, { ok: true, value: false }, { resume_owed: 1, start: 0 }],
    ['resume owed true', true, { ok: true, value: true }, { resume_owed: 1, start: 1 }],
    ['resume_owed refused', true, { ok: false, error: 'resume_owed unknown' }, { resume_owed: 1, start: 0 }],
  ];
  for (const [name, resumed, answer, counts] of cases) {
    test(`${name}: ${JSON.stringify(counts)}`, async (t) => {
      const h = await open(t, { info: makeInfo({ resumed }), auto: { resume_owed: answer } });
      // page.goto has waited for the load event, and the reactions to it have run.
      await h.flush();
      const log = await h.log();
      const count = (command) => log.filter((e) => e.kind === 'invoke' && e.command === command).length;
      assert.deepEqual({ resume_owed: count('resume_owed'), start: count('start') }, counts);
      if (counts.start) {
        const first = log.findIndex((e) => e.command === 'start');
        assert.equal(log.slice(0, first).filter((e) => e.kind === 'listen').length, 3);
      }
      assert.deepEqual(h.consoleErrors, []);
      assert.deepEqual(h.pageErrors, []);
    });
  }

  test('a resumed run raises its events to handlers the page added, and a theme start shares it', async (t) => {
    const themePage = PAGE.replace('</body>', `<script>
      window.record('finish');
      addEventListener('load', () => { window.run = veln.start(); });
    </script></body>`);
    const h = await open(t, { html: themePage, info: makeInfo({ resumed: true }), auto: { resume_owed: { ok: true, value: true } } });
    const call = await h.waitFor({ kind: 'invoke', command: 'start' });
    await h.settle(call.id, true, null);
    assert.deepEqual(await runOutcome(h), { resolved: true, value: 'undefined' });
    assert.deepEqual(await seen(h), [{ name: 'finish', args: [] }]);
    assert.equal((await h.invocations('start')).length, 1);
  });
});
