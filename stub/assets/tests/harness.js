'use strict';
// Opens a page the way the window does: the framework's page side (here a
// test double that records every call and lets the test settle it), then the
// theme script with an Info object in place of its placeholder, then the page
// itself from the scheme origin. Chromium is launched as the webview host does.

const fs = require('node:fs');
const path = require('node:path');
const nodeTest = require('node:test');
const { chromium } = require('playwright-core');
const { launchOptions } = require('../../../tools/webview-host/src/browser');
const { startDocumentsOnly } = require('../../../tools/webview-host/src/page-side');

const ASSETS = path.join(__dirname, '..');
const ORIGIN = 'http://veln.localhost/';
const PLACEHOLDER = '/*INFO*/';

const readAsset = (name) => fs.readFileSync(path.join(ASSETS, name), 'utf8');

// Keys in the order start-up writes them.
const baseInfo = Object.freeze({
  mode: 'install',
  product: 'Acme Notes',
  version: '2.1.0',
  publisher: 'Acme Ltd',
  scope: 'user',
  target: 'C:\\Users\\ann\\AppData\\Local\\Programs\\Acme Notes',
  installed: null,
  alreadyCurrent: false,
  launchAtFinish: true,
  resumed: false,
  frame: false,
  files: 3,
  size: 5767168,
});
const makeInfo = (changes = {}) => ({ ...baseInfo, ...changes });

// As start-up does it: the compact JSON becomes the call's argument.
const themeScript = (info) => readAsset('theme_api.js').replace(PLACEHOLDER, () => JSON.stringify(info));

// Runs in the page, in place of the framework's page side. Calls without a
// rule in `auto` stay pending until the test settles them by their id.
function installDouble(rules) {
  const OK = { ok: true, value: null };
  const auto = { 'event.listen': OK, 'window.minimize': OK, 'window.start_dragging': OK, ...rules };
  const log = [];
  const pending = new Map();
  const handlers = new Map();
  const settle = (id, ok, value) => {
    const waiting = pending.get(id);
    if (!waiting) throw new Error(`nothing is pending under id ${id}`);
    pending.delete(id);
    if (ok) waiting.resolve(value);
    else waiting.reject(value);
  };
  const call = (entry, rule) => {
    const id = log.length + 1;
    log.push({ id, ...entry });
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      if (rule) settle(id, rule.ok, rule.ok ? rule.value : rule.error);
    });
  };
  window.__VELN__ = Object.freeze({
    invoke(command, args) {
      return call({ kind: 'invoke', command, args, argCount: arguments.length }, auto[command]);
    },
    event: Object.freeze({
      listen(name, handler) {
        return call({ kind: 'listen', name }, auto['event.listen']).then(() => {
          if (!handlers.has(name)) handlers.set(name, new Set());
          const entry = { handler };
          handlers.get(name).add(entry);
          return () => handlers.get(name).delete(entry);
        });
      },
    }),
    window: Object.freeze({
      minimize: () => call({ kind: 'window', command: 'minimize' }, auto['window.minimize']),
      startDragging: () => call({ kind: 'window', command: 'start_dragging' }, auto['window.start_dragging']),
    }),
  });
  window.__double = {
    log,
    settle,
    emit(name, payload) {
      const entries = [...(handlers.get(name) || [])];
      for (const { handler } of entries) handler({ event: name, payload });
      return entries.length;
    },
  };
}

// A page that never answers fails its own test instead of stalling the file.
const test = (name, fn) => nodeTest.test(name, { timeout: 15000 }, fn);

const launch = () => chromium.launch(launchOptions({ headless: true }));

const matches = (entry, pattern) =>
  Object.entries(pattern).every(([key, value]) => JSON.stringify(entry[key]) === JSON.stringify(value));

// options: info, html (the page at "/"), auto (double rules, null to hold a
// call), late (the page side appears only after the theme script), clock
// (install Playwright's clock before the page loads), viewport (the window's
// inner size).
async function openPage(
  browser,
  { info = makeInfo(), html, auto = {}, late = false, clock = false, viewport = { width: 720, height: 460 } } = {},
) {
  const context = await browser.newContext({ viewport });
  const double = `(${installDouble})(${JSON.stringify(auto)});`;
  const scripts = late ? [themeScript(info), double] : [double, themeScript(info)];
  for (const script of scripts) await context.addInitScript({ content: startDocumentsOnly(script, ORIGIN) });
  if (clock) await context.clock.install({ time: 0 });

  const outside = [];
  await context.route('**/*', (route) => {
    outside.push(route.request().url());
    return route.abort('blockedbyclient');
  });
  const page = await context.newPage();
  await page.route(`${ORIGIN}**`, (route) => {
    const found = new URL(route.request().url()).pathname === '/';
    return route.fulfill(found
      ? { status: 200, contentType: 'text/html; charset=utf-8', body: html }
      : { status: 404, contentType: 'text/plain', body: 'not found' });
  });
  const consoleErrors = [];
  const pageErrors = [];
  page.on('console', (message) => message.type() === 'error' && consoleErrors.push(message.text()));
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.goto(ORIGIN);

  const log = () => page.evaluate(() => window.__double.log);
  const h = {
    page,
    context,
    outside,
    consoleErrors,
    pageErrors,
    log,
    close: () => context.close(),
    invocations: async (command) => (await log()).filter((e) => e.kind === 'invoke' && e.command === command),
    // The first logged call that fits the pattern, once it has happened.
    async waitFor(pattern, timeout = 5000) {
      const until = Date.now() + timeout;
      for (;;) {
        const found = (await log()).find((entry) => matches(entry, pattern));
        if (found) return found;
        if (Date.now() > until) throw new Error(`no call like ${JSON.stringify(pattern)}; log: ${JSON.stringify(await log())}`);
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
    },
    settle: (id, ok, value) => page.evaluate(([i, o, v]) => window.__double.settle(i, o, v), [id, ok, value]),
    emit: (name, payload) => page.evaluate(([n, p]) => window.__double.emit(n, p), [name, payload]),
    // Lets pending promise reactions of the page run.
    flush: () => page.evaluate(() => new Promise((resolve) => queueMicrotask(() => queueMicrotask(resolve)))),
  };
  return h;
}

// One browser for the calling test file; pages opened through the function it
// gives are closed after their test.
function usePages(defaults) {
  let browser;
  nodeTest.before(async () => { browser = await launch(); });
  nodeTest.after(() => browser.close());
  return async (t, options = {}) => {
    const h = await openPage(browser, { ...defaults, ...options });
    t.after(() => h.close());
    return h;
  };
}

module.exports = { test, PLACEHOLDER, readAsset, makeInfo, usePages };
