'use strict';
// JSON lines as they arrive, in pieces of any size, and lines past the bound.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { EventEmitter } = require('node:events');
const { JsonLines, LineTooLong } = require('../src/lines');

// What a socket gives: chunks of bytes.
function lines(options) {
  const socket = Object.assign(new EventEmitter(), { destroyed: false, write() {}, destroy() {} });
  const got = [];
  const reader = new JsonLines(socket, options);
  reader.setHandler((message) => got.push(message instanceof Error ? `error: ${message.message}` : message));
  return { feed: (...chunks) => chunks.forEach((chunk) => socket.emit('data', Buffer.from(chunk))), got };
}

test('lines come whole and in order however the bytes are cut', () => {
  const text = '{"type":"a","text":"grüße"}\r\n\n  \n{"type":"b"}\n{"type":"c","n":1}\n';
  const bytes = Buffer.from(text);
  const cuts = [
    ['in one piece', [bytes]],
    ['byte by byte', [...bytes].map((byte) => Buffer.from([byte]))],
    // Inside the two bytes of "ü", and between "\r" and "\n".
    ['at awkward places', [bytes.subarray(0, 23), bytes.subarray(23, 30), bytes.subarray(30)]],
  ];
  for (const [name, chunks] of cuts) {
    const l = lines();
    l.feed(...chunks);
    assert.deepEqual(l.got, [{ type: 'a', text: 'grüße' }, { type: 'b' }, { type: 'c', n: 1 }], name);
  }
});

test('a line past the bound is refused as it grows, and the next one is read', () => {
  const l = lines({ maxLineBytes: 100 });
  const bound = 'error: a line is longer than the 100 bytes a line may hold';
  // Refused before its end arrives: nothing past the bound is kept.
  l.feed(`{"type":"long","text":"${'x'.repeat(60)}`, 'x'.repeat(60));
  assert.deepEqual(l.got, [bound]);
  l.feed('x'.repeat(1000), '"}\n{"type":"next"}\n');
  // Exactly the bound, with a "\r" before its end, still fits.
  const fits = `{"type":"fits","text":"${'y'.repeat(100 - 25)}"}`;
  assert.equal(fits.length, 100);
  l.feed(`${fits}\r\n`, `${fits}z\n`);
  assert.deepEqual(l.got, [bound, { type: 'next' }, { type: 'fits', text: 'y'.repeat(75) }, bound]);
});

test('a message too long for a line is refused with the bound', () => {
  const refused = JsonLines.line({ type: 'invoke', args: 'x'.repeat(200) }, 100);
  assert.ok(refused instanceof LineTooLong);
  assert.match(refused.message, /^a line of 227 bytes is longer than the 100 bytes a line may hold$/);
  assert.equal(JsonLines.line({ type: 'ok' }, 100), '{"type":"ok"}\n');
});
