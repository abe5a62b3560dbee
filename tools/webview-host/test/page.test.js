'use strict';
// The page in the window: served over the scheme, navigations checked.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startHost } = require('./harness');

const ORIGIN = 'http://veln.localhost/';

const isNavigation = (url) => (m) => m.type === 'navigation' && m.url === url;
const isRequest = (url) => (m) => m.type === 'scheme_request' && m.url === url;

test('the start page loads from the scheme with its script, image and init script', async (t) => {
  const h = await startHost();
  t.after(() => h.stop());
  const opened = await h.next((m) => m.type === 'window_opened');
  assert.equal(opened.label, 'main');
  const navigation = await h.next(isNavigation(ORIGIN));
  const request = await h.next(isRequest(ORIGIN));
  assert.ok(navigation.id < request.id, 'the navigation is checked before the page is asked for');
  assert.equal(request.method, 'GET');
  assert.equal(request.body, '');
  assert.equal(typeof request.headers, 'object');

  const loaded = (await h.loaded()).args;
  assert.deepEqual(
    { page: loaded.page, title: loaded.title, initSeen: loaded.initSeen, contentType: loaded.contentType, image: loaded.image },
    { page: '/', title: 'One', initSeen: true, contentType: 'text/html', image: 1 },
  );
  await h.next(isRequest(`${ORIGIN}app.js`));
  await h.next(isRequest(`${ORIGIN}logo.png`));
  const types = await h.run(`
    const type = async (path) => (await fetch(path)).headers.get('content-type');
    return [await type('app.js'), await type('logo.png'), (await fetch('missing.css')).status, isSecureContext,
            innerWidth, innerHeight];`);
  assert.deepEqual(types.result, ['text/javascript; charset=utf-8', 'image/png', 404, true, 640, 480]);
  // Subresources are not navigations.
  assert.deepEqual(h.untaken((m) => m.type === 'navigation'), []);
});

test('a link between theme pages navigates and the init script runs again', async (t) => {
  const h = await startHost();
  t.after(() => h.stop());
  await h.loaded();
  await h.run(`document.getElementById('next').click();`);
  await h.next(isNavigation(`${ORIGIN}two.html`));
  const loaded = (await h.loaded()).args;
  assert.equal(loaded.page, '/two.html');
  assert.equal(loaded.title, 'Two');
  assert.equal(loaded.initSeen, true);
  await h.run(`document.getElementById('back').click();`);
  assert.equal((await h.loaded()).args.page, '/');
});

test('an outside link does nothing, and a popup is not opened', async (t) => {
  const h = await startHost();
  t.after(() => h.stop());
  await h.next(isNavigation(ORIGIN));
  await h.loaded();
  await h.run(`document.getElementById('outside').click();`);
  await h.next(isNavigation('https://example.com/'));
  // The refused navigation leaves the page in place, script state and all.
  await h.run(`window.marker = 'kept';`);
  await h.run(`document.getElementById('popup').click();`);
  await new Promise((resolve) => setTimeout(resolve, 500));
  const state = await h.run(`return [location.href, window.marker, document.title];`);
  assert.deepEqual(state.result, [ORIGIN, 'kept', 'One']);
  assert.deepEqual(h.untaken((m) => m.type === 'navigation'), [], 'the popup never reaches the stub');
  assert.deepEqual(h.untaken((m) => m.type === 'invoke' && m.args.tag === 'loaded'), []);
});
