#!/usr/bin/env node
'use strict';
// A stand-in for the stub's side of the protocol: it serves a two-page theme
// with a script and an image over the scheme, lets only the theme's own
// addresses be navigated to, and answers a few commands. A test steers it
// over a control connection (FAKE_STUB_CONTROL, a loopback port) and sees
// every message the host sends it.

const net = require('node:net');
const { JsonLines } = require('../src/lines');

const ORIGIN = 'http://veln.localhost/';
const PNG_1X1 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

const page = (title, links) => `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${title}</title><script src="app.js"></script></head>
<body><h1>${title}</h1><img id="logo" src="logo.png" alt="">
${links}
</body></html>
`;

const theme = {
  'index.html': {
    type: 'text/html; charset=utf-8',
    body: page(
      'One',
      `<a id="next" href="two.html">two</a>
<a id="outside" href="https://example.com/">outside</a>
<a id="popup" href="https://example.com/" target="_blank">popup</a>
<a id="moved" href="moved">moved</a>
<a id="away" href="away">away</a>
<form id="post" method="post" action="two.html"><input name="answer" value="42"></form>
<form id="post-out" method="post" action="https://example.com/"><input name="answer" value="42"></form>`,
    ),
  },
  'two.html': { type: 'text/html; charset=utf-8', body: page('Two', '<a id="back" href="/">back</a>') },
  // A frame's links that navigate the top document: a page's own, outside
  // ones, and ones that make no request; each is a band 40 pixels high.
  'frame.html': {
    type: 'text/html; charset=utf-8',
    body: `<!doctype html>
<style>body { margin: 0; } a { display: block; height: 40px; }</style>
<a id="blank" href="about:blank" target="_top">blank</a>
<a id="data" href="data:text/html,&lt;p&gt;data&lt;/p&gt;" target="_top">data</a>
<a id="outside" href="https://example.com/" target="_top">outside</a>
<a id="theme" href="${ORIGIN}two.html" target="_top">theme</a>
`,
  },
  'app.js': {
    type: 'text/javascript; charset=utf-8',
    body: `'use strict';
const initSeen = window.__initRan === location.href;
window.addEventListener('load', async () => {
  await window.__VELN__.event.listen('test:run', async ({ payload }) => {
    const report = { tag: payload.tag };
    try {
      report.result = await new Function('return (async () => {\\n' + payload.code + '\\n})();')();
    } catch (error) {
      report.error = error instanceof Error ? error.message : error;
    }
    window.__VELN__.invoke('report', report);
  });
  window.__VELN__.invoke('report', {
    tag: 'loaded',
    page: location.pathname,
    title: document.title,
    initSeen,
    contentType: document.contentType,
    image: document.getElementById('logo').naturalWidth,
  });
});
`,
  },
  'logo.png': { type: 'image/png', body: Buffer.from(PNG_1X1, 'base64') },
  // Redirects answered by the scheme, into the theme and out of it.
  moved: { status: 302, location: 'two.html' },
  away: { status: 302, location: 'https://example.com/' },
};

const INIT_SCRIPT = `(function () {
  'use strict';
  window.__initRan = location.href;
}());`;

const WINDOW = {
  type: 'window',
  label: 'main',
  url: ORIGIN,
  title: 'Fake Setup',
  width: 640,
  height: 480,
  resizable: false,
  maximizable: false,
  minimizable: true,
  closable: true,
  decorations: false,
  centred: true,
  init_scripts: [INIT_SCRIPT],
  page_commands: ['event.listen', 'window.minimize', 'window.start_dragging'],
};

function serve(url) {
  const path = new URL(url).pathname.replace(/^\//, '') || 'index.html';
  const file = Object.hasOwn(theme, path) ? theme[path] : null;
  if (!file) return { status: 404, headers: { 'Content-Type': 'text/plain' }, body: Buffer.from('not found').toString('base64') };
  if (file.location) return { status: file.status, headers: { Location: file.location }, body: '' };
  return { status: 200, headers: { 'Content-Type': file.type }, body: Buffer.from(file.body).toString('base64') };
}

const [address, port] = (process.env.VELN_WEBVIEW_HOST || '').split(':');
const token = process.env.VELN_WEBVIEW_TOKEN;
const mode = process.argv[2] || 'auto';
let control = null;
let host = null;
let answering = true;
// How long navigation answers wait, in milliseconds.
let navigationDelay = 0;
// The filter allows the addresses that begin with one of these.
let allowed = [ORIGIN];

function report(message) {
  if (control) control.send(message);
}

function answer(message) {
  if (!answering) return;
  switch (message.type) {
    case 'scheme_request':
      return host.send({ type: 'scheme_response', id: message.id, ...serve(message.url) });
    case 'navigation': {
      const allow = allowed.some((prefix) => message.url.startsWith(prefix));
      const send = () => host.send({ type: 'navigation_answer', id: message.id, allow });
      return navigationDelay > 0 ? void setTimeout(send, navigationDelay) : send();
    }
    case 'invoke': {
      const settle = (fields) => host.send({ type: 'settle', id: message.id, ...fields });
      if (message.command === 'greet') return settle({ ok: true, value: `hello ${message.args.name}` });
      if (message.command === 'fail') return settle({ ok: false, error: 'it failed' });
      if (message.command === 'report') return settle({ ok: true, value: null });
      if (message.command === 'emit') {
        host.send({ type: 'event', name: message.args.name, payload: message.args.payload });
        return settle({ ok: true, value: null });
      }
      return settle({ ok: false, error: `unknown command ${message.command}` });
    }
    default:
      return undefined;
  }
}

function connect({ hello = { type: 'hello', token, schemes: ['veln'] }, window = {} } = {}) {
  const socket = net.connect(Number(port), address);
  host = new JsonLines(socket);
  host.onEnd = () => report({ type: 'host_gone' });
  host.setHandler((message) => {
    report(message);
    if (!(message instanceof Error)) answer(message);
  });
  host.send(hello);
  host.send({ ...WINDOW, ...window });
}

// An extra connection with the given first line (none when null, the real
// hello when the line is "hello"); reports whether the host closed it within
// a second.
function probe(line) {
  if (line === 'hello') line = JSON.stringify({ type: 'hello', token, schemes: ['veln'] });
  const socket = net.connect(Number(port), address);
  const timer = setTimeout(() => {
    socket.destroy();
    report({ type: 'probe_result', closed: false });
  }, 1000);
  socket.on('error', () => {});
  socket.on('close', () => {
    clearTimeout(timer);
    report({ type: 'probe_result', closed: true });
  });
  if (line !== null) socket.write(`${line}\n`);
}

function steer(command) {
  switch (command.type) {
    case 'connect':
      return connect(command);
    case 'send':
      return host.send(command.message);
    // An event line of about this many bytes, whatever the bound.
    case 'flood':
      return host.write(`{"type":"event","name":"test:flood","payload":"${'x'.repeat(command.bytes)}"}\n`);
    case 'probe':
      return probe(command.line);
    case 'allow':
      allowed = command.prefixes;
      return undefined;
    // A theme file of the test's own, or one replaced.
    case 'serve':
      theme[command.path] = { type: command.contentType || 'text/html; charset=utf-8', body: command.body };
      return undefined;
    case 'delay':
      navigationDelay = command.ms;
      return undefined;
    case 'mute':
      answering = false;
      return undefined;
    case 'exit':
      return process.exit(command.code);
    default:
      return undefined;
  }
}

if (process.env.FAKE_STUB_CONTROL) {
  control = new JsonLines(net.connect(Number(process.env.FAKE_STUB_CONTROL), '127.0.0.1'));
  control.setHandler((command) => {
    if (!(command instanceof Error)) steer(command);
  });
  control.onEnd = () => process.exit(99);
  report({ type: 'started', pid: process.pid, address: process.env.VELN_WEBVIEW_HOST });
}
if (mode === 'auto') connect();
