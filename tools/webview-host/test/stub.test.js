'use strict';
// How the stub is started on each system.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { stubCommand } = require('../src/stub');

const WINE_RUN = path.resolve(__dirname, '..', '..', '..', 'scripts', 'wine-run');

test('a Windows program runs under Wine on Linux and directly on Windows', () => {
  const cases = [
    ['linux', 'build/windows/bin/setup.exe', { file: WINE_RUN, args: ['build/windows/bin/setup.exe', '/S'], wrapped: true }],
    ['linux', 'Setup.EXE', { file: WINE_RUN, args: ['Setup.EXE', '/S'], wrapped: true }],
    ['linux', '/usr/bin/node', { file: '/usr/bin/node', args: ['/S'], wrapped: false }],
    ['win32', 'C:\\setup.exe', { file: 'C:\\setup.exe', args: ['/S'], wrapped: false }],
  ];
  for (const [platform, program, expected] of cases) {
    assert.deepEqual(stubCommand(program, ['/S'], platform), expected, `${platform} ${program}`);
  }
});
