'use strict';
// The bound of a line between host and stub, at both ends.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { MAX_LINE_BYTES } = require('../src/lines');
const { startHost } = require('./harness');

const ORIGIN = 'http://veln.localhost/';
const BOUND = `${MAX_LINE_BYTES} bytes a line may hold`;

test('a command or a request body too long for a line is refused before the stub and names the bound', async (t) => {
  const h = await startHost();
  t.after(() => h.stop());
  await h.loaded();
  h.forget();
  const refused = await h.run(`
    const big = 'x'.repeat(${MAX_LINE_BYTES});
    const command = await window.__VELN__.invoke('greet', { name: big }).then(() => 'settled', (error) => error);
    const response = await fetch('two.html', { method: 'POST', body: big });
    // What fits still goes through.
    const small = await window.__VELN__.invoke('greet', { name: 'Ada' });
    return { command, status: response.status, text: await response.text(), small };`);
  assert.match(refused.result.command, new RegExp(`^a line of \\d+ bytes is longer than the ${BOUND}$`));
  assert.equal(refused.result.status, 413);
  assert.match(refused.result.text, new RegExp(`longer than the ${BOUND}$`));
  assert.equal(refused.result.small, 'hello Ada');
  const reached = h.untaken((m) => (m.type === 'invoke' && m.command === 'greet') || m.type === 'scheme_request');
  assert.deepEqual(reached.map((m) => m.args && m.args.name), ['Ada']);
});

test('a line from the stub past the bound ends it, and the host reports no code of the stub\'s', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'veln-host-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const file = path.join(folder, 'exit-code');
  const h = await startHost({ hostArgs: ['--exit-code-file', file] });
  t.after(() => h.stop());
  await h.loaded();
  h.send({ type: 'flood', bytes: MAX_LINE_BYTES });
  assert.deepEqual(await h.exited, { code: 124, signal: null });
  assert.match(h.stderr(), new RegExp(`protocol error: a line is longer than the ${BOUND}`));
  assert.match(h.stderr(), /the host ended the stub, which gave no exit code/);
  assert.equal(fs.existsSync(file), false);
});
