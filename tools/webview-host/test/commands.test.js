'use strict';
// Commands to the stub, events to the page, and the framework's own commands.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startHost } = require('./harness');

test('a command goes to the stub and settles with its value or its error', async (t) => {
  const h = await startHost();
  t.after(() => h.stop());
  await h.loaded();
  const greeted = await h.run(`return await window.__VELN__.invoke('greet', { name: 'Ada' });`);
  assert.equal(greeted.result, 'hello Ada');
  const call = await h.next((m) => m.type === 'invoke' && m.command === 'greet');
  assert.deepEqual(call.args, { name: 'Ada' });
  assert.equal(call.url, 'http://veln.localhost/');
  // The stub's error value arrives unchanged, not wrapped in an Error.
  const failed = await h.run(`
    try { await window.__VELN__.invoke('fail'); return 'resolved'; }
    catch (error) { return { error, isError: error instanceof Error }; }`);
  assert.deepEqual(failed.result, { error: 'it failed', isError: false });
  const noArgs = await h.next((m) => m.type === 'invoke' && m.command === 'fail');
  assert.deepEqual(noArgs.args, {});
});

test('events reach the listeners of the page, before a settlement sent after them', async (t) => {
  const h = await startHost();
  t.after(() => h.stop());
  await h.loaded();
  await h.run(`
    window.got = [];
    await window.__VELN__.event.listen('veln:output', (e) => got.push(e));
    const unlisten = await window.__VELN__.event.listen('veln:output', (e) => got.push('removed'));
    unlisten();`);
  h.send({ type: 'send', message: { type: 'event', name: 'veln:output', payload: 'line 1' } });
  h.send({ type: 'send', message: { type: 'event', name: 'veln:exit', payload: 0 } });
  const got = await h.run(`return got;`);
  assert.deepEqual(got.result, [{ event: 'veln:output', payload: 'line 1' }]);

  const ordered = await h.run(`
    const seen = [];
    await window.__VELN__.event.listen('veln:progress', (e) => seen.push(e.payload));
    await window.__VELN__.invoke('emit', { name: 'veln:progress', payload: { done: 1 } });
    return seen;`);
  assert.deepEqual(ordered.result, [{ done: 1 }]);
});

test('the window permits its framework commands and refuses every other', async (t) => {
  const h = await startHost();
  t.after(() => h.stop());
  await h.loaded();
  const outcome = (call) => `try { return { value: await ${call} }; } catch (error) { return { error }; }`;
  assert.deepEqual((await h.run(outcome(`window.__VELN__.window.minimize()`))).result, { value: null });
  assert.equal((await h.next((m) => m.type === 'window_command')).command, 'minimize');
  assert.deepEqual((await h.run(outcome(`window.__VELN__.window.startDragging()`))).result, { value: null });
  assert.equal((await h.next((m) => m.type === 'window_command')).command, 'start_dragging');
  for (const name of ['window.close', 'window.set_title', 'event.emit']) {
    const refused = await h.run(outcome(`window.__VELN__.framework('${name}', {})`));
    assert.deepEqual(refused.result, { error: `${name} not allowed on window "main"` });
  }
  assert.deepEqual(h.untaken((m) => m.type === 'window_command' || m.type === 'invoke' && m.command !== 'report'), []);
});

test('a framework command left out of the window description is refused', async (t) => {
  const h = await startHost({ mode: 'manual' });
  t.after(() => h.stop());
  h.send({ type: 'connect', window: { page_commands: ['event.listen'] } });
  await h.loaded();
  const refused = await h.run(`try { await window.__VELN__.window.minimize(); return 'minimized'; } catch (error) { return error; }`);
  assert.equal(refused.result, 'window.minimize not allowed on window "main"');
  assert.deepEqual(h.untaken((m) => m.type === 'window_command'), []);
});
