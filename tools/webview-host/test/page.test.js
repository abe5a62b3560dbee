'use strict';
// The page in the window: served over the scheme, navigations checked.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startAttached, startHost } = require('./harness');

const ORIGIN = 'http://veln.localhost/';

const isNavigation = (url) => Object.assign((m) => m.type === 'navigation' && m.url === url, { what: `navigation ${url}` });
const isRequest = (url) => Object.assign((m) => m.type === 'scheme_request' && m.url === url, { what: `scheme_request ${url}` });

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
  // The page's own dialogs are dismissed; nobody is there to answer them.
  assert.deepEqual((await h.run(`return [confirm('Sure?'), prompt('Name?', 'Ada')];`)).result, [false, null]);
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

// Each way a page can leave for another document; the stub's filter refuses
// all of these. `asked` is the address the filter is asked about, null where
// Chromium refuses the navigation itself before any page could see it.
const REFUSED = [
  ['an outside link', `document.getElementById('outside').click();`, 'https://example.com/'],
  ['about:blank', `location.href = 'about:blank';`, 'about:blank'],
  ['a blob of the page', `location.href = URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' }));`, /^blob:http:\/\/veln\.localhost\//],
  ['a data address', `location.href = 'data:text/html,<p>data</p>';`, null],
  ['a file', `location.href = 'file:///etc/hostname';`, null],
  ['a form post outside', `document.getElementById('post-out').submit();`, 'https://example.com/'],
  ['window.open', `window.opened = String(window.open('about:blank'));`, 'about:blank'],
  ['a redirect out of the theme', `document.getElementById('away').click();`, 'https://example.com/'],
];

test('a refused navigation of any kind is put to the filter and leaves the page where it is', async (t) => {
  const h = await startHost();
  t.after(() => h.stop());
  await h.loaded();
  h.forget();
  for (const [name, code, asked] of REFUSED) {
    await h.run(`window.marker = ${JSON.stringify(name)}; ${code}`);
    if (name.startsWith('a redirect')) {
      // The redirect's own address is allowed and asked for first.
      await h.next(isNavigation(`${ORIGIN}away`));
      await h.next(isRequest(`${ORIGIN}away`));
    }
    if (asked !== null) {
      const fits = typeof asked === 'string' ? (url) => url === asked : (url) => asked.test(url);
      await h.next((m) => m.type === 'navigation' && fits(m.url));
    }
    await new Promise((resolve) => setTimeout(resolve, 300));
    const state = await h.run(`return [location.href, window.marker, document.title];`);
    assert.deepEqual(state.result, [ORIGIN, name, 'One'], name);
    assert.deepEqual(h.untaken((m) => m.type === 'navigation' || m.type === 'scheme_request'), [], name);
  }
  assert.equal((await h.run(`return window.opened;`)).result, 'null', 'a refused window.open opens nothing');
  assert.deepEqual(h.untaken((m) => m.type === 'invoke' && m.args.tag === 'loaded'), []);
});

test('allowed navigations by form post, redirect, history and in a frame are asked once each', async (t) => {
  const h = await startHost();
  t.after(() => h.stop());
  await h.loaded();
  h.forget();
  const askedOnce = () => assert.deepEqual(h.untaken((m) => m.type === 'navigation'), []);

  await h.run(`document.getElementById('post').submit();`);
  await h.next(isNavigation(`${ORIGIN}two.html`));
  const post = await h.next(isRequest(`${ORIGIN}two.html`));
  assert.equal(post.method, 'POST');
  assert.equal(Buffer.from(post.body, 'base64').toString(), 'answer=42');
  const posted = (await h.loaded()).args;
  assert.deepEqual([posted.page, posted.initSeen], ['/two.html', true]);
  askedOnce();
  await h.run(`document.getElementById('back').click();`);
  await h.loaded();
  h.forget();

  // The redirect's target is asked before the redirect is followed.
  await h.run(`document.getElementById('moved').click();`);
  const first = await h.next(isNavigation(`${ORIGIN}moved`));
  const second = await h.next(isNavigation(`${ORIGIN}two.html`));
  assert.ok(first.id < second.id);
  assert.equal((await h.loaded()).args.page, '/two.html');
  askedOnce();

  // A history traversal, which the page's guard never sees before it unloads.
  await h.run(`history.back();`);
  await h.next(isNavigation(ORIGIN));
  assert.equal((await h.loaded()).args.page, '/');
  askedOnce();

  // A frame's navigations reach the filter too, of any scheme.
  await h.run(`
    const frame = document.createElement('iframe');
    frame.id = 'frame';
    frame.src = 'two.html';
    const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
    document.body.append(frame);
    await loaded;`);
  await h.next(isNavigation(`${ORIGIN}two.html`));
  await h.run(`document.getElementById('frame').contentWindow.location.href = 'about:blank';`);
  await h.next(isNavigation('about:blank'));
  await new Promise((resolve) => setTimeout(resolve, 300));
  const frame = await h.run(`
    const frame = document.getElementById('frame').contentWindow;
    return [frame.location.href, frame.document.title, typeof frame.__VELN__, typeof frame.__initRan];`);
  assert.deepEqual(frame.result, [`${ORIGIN}two.html`, 'Two', 'undefined', 'undefined'], 'frames get no scripts of the window');
});

// Frames of every kind, each holding the links of frame.html, which navigate
// the top document. `html` is that page's text.
const FRAMES = [
  ['a sandboxed srcdoc frame', `frame.sandbox = 'allow-scripts allow-top-navigation-by-user-activation'; frame.srcdoc = html;`],
  ['a data: frame', `frame.src = 'data:text/html,' + encodeURIComponent(html);`],
  ['a srcdoc frame', `frame.srcdoc = html;`],
  ['a blob: frame', `frame.src = URL.createObjectURL(new Blob([html], { type: 'text/html' }));`],
  ['a frame of the theme', `frame.src = 'frame.html';`],
  ['a sandboxed srcdoc frame', `frame.sandbox = 'allow-scripts allow-top-navigation-by-user-activation'; frame.srcdoc = html;`],
];
// The links, top to bottom, and the address the filter is asked about; null
// where Chromium itself refuses a top-level data: address. Only the theme's
// page is allowed.
const TOP_TARGETS = [
  ['blank', 'about:blank'],
  ['data', null],
  ['outside', 'https://example.com/'],
  ['theme', `${ORIGIN}two.html`],
];

// A click inside a frame, as the mouse makes it. Until a new frame takes
// input the browser gives the mouse to the page around it, so the mouse moves
// over the frame until the page no longer sees it.
async function clickInFrame(h, page, { x, y }) {
  for (let moves = 0; ; ++moves) {
    await h.run(`window.mouseSeen = false;`);
    await page.mouse.move(x, y + (moves % 2));
    if (!(await h.run(`return window.mouseSeen;`)).result) break;
    if (moves === 100) throw new Error('the frame never took the mouse');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await page.mouse.click(x, y);
}

test('a frame of any kind that navigates the top is put to the filter, and a refused one leaves the page', async (t) => {
  const { h, page } = await startAttached(t);
  for (const [kind, make] of FRAMES) {
    for (const [index, [link, asked]] of TOP_TARGETS.entries()) {
      const name = `${kind}, ${link}`;
      const { result: at } = await h.run(`
        const html = await (await fetch('frame.html')).text();
        window.marker = ${JSON.stringify(name)};
        addEventListener('mousemove', () => { window.mouseSeen = true; });
        const frame = document.createElement('iframe');
        ${make}
        const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
        document.body.prepend(frame);
        await loaded;
        const { left, top } = frame.getBoundingClientRect();
        return { x: left + 20, y: top + ${40 * index + 20} };`);
      h.forget();
      // The mouse itself: Playwright's own click would wait for a navigation
      // the host refused, which it never learns of.
      await clickInFrame(h, page, at);
      if (asked) await h.next(isNavigation(asked));
      if (link === 'theme') {
        const loaded = (await h.loaded()).args;
        assert.deepEqual([loaded.page, loaded.initSeen], ['/two.html', true], name);
        assert.deepEqual(h.untaken((m) => m.type === 'navigation'), [], `${name}: asked once`);
        await h.run(`document.getElementById('back').click();`);
        await h.loaded();
        continue;
      }
      await new Promise((resolve) => setTimeout(resolve, 300));
      const state = await h.run(`
        const kept = [location.href, window.marker, document.title];
        document.querySelector('iframe').remove();
        return kept;`);
      assert.deepEqual(state.result, [ORIGIN, name, 'One'], name);
      if (asked) assert.deepEqual(h.untaken((m) => m.type === 'navigation'), [], `${name}: asked once`);
    }
  }
  assert.deepEqual(h.untaken((m) => m.type === 'invoke' && m.args.tag === 'loaded'), []);
});

test('a popup is put to the filter, gets nothing of the window and is closed', async (t) => {
  const h = await startHost();
  t.after(() => h.stop());
  await h.loaded();
  await h.run(`window.marker = 'kept'; document.getElementById('popup').click();`);
  await h.next(isNavigation('https://example.com/'));
  // An allowed window.open still opens no second window.
  h.send({ type: 'allow', prefixes: [ORIGIN, 'about:blank'] });
  const opened = await h.run(`
    const popup = window.open('about:blank');
    const seen = popup ? [typeof popup.__VELN__, typeof popup.__initRan] : null;
    await new Promise((resolve) => setTimeout(resolve, 500));
    return { seen, closed: popup ? popup.closed : null };`);
  await h.next(isNavigation('about:blank'));
  assert.deepEqual(opened.result, { seen: ['undefined', 'undefined'], closed: true });
  const state = await h.run(`return [location.href, window.marker, document.title];`);
  assert.deepEqual(state.result, [ORIGIN, 'kept', 'One']);
  assert.deepEqual(h.untaken((m) => m.type === 'invoke' && m.args.tag === 'loaded'), []);
});

test('a document not of the start address gets nothing of the window and cannot call the host', async (t) => {
  const { h, page } = await startAttached(t);
  // The stub's filter here allows more than the start address.
  h.send({ type: 'allow', prefixes: [ORIGIN, 'about:blank', 'blob:'] });
  const cases = [
    ['about:blank', `location.href = 'about:blank'`],
    ['blob:', `location.href = URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' }))`],
  ];
  for (const [scheme, code] of cases) {
    await page.goto(ORIGIN);
    await page.waitForFunction(() => window.__VELN__);
    // The evaluation may end with the document it navigates away from.
    await Promise.all([page.waitForURL((url) => url.href.startsWith(scheme)), page.evaluate(code).catch(() => {})]);
    const seen = await page.evaluate(async () => {
      const binding = window.__velnHostCall;
      const call = typeof binding === 'function' ? await binding({ kind: 'invoke', command: 'greet', args: {} }) : null;
      return [typeof window.__VELN__, typeof window.__initRan, call && call.ok];
    });
    assert.deepEqual(seen, ['undefined', 'undefined', false], scheme);
  }
  assert.deepEqual(h.untaken((m) => m.type === 'invoke' && m.command === 'greet'), []);
});
