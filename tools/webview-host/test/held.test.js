'use strict';
// Refused navigations of the top document, in whatever state the page has
// put itself: never activated by a user, after it intercepted a navigation,
// after it rewrote itself with document.open(), and with two frames racing.
// The pages come from the stub's theme.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startHost } = require('./harness');
const p = require('./hostile-pages');

const { ORIGIN, STATE, sleep } = p;
const isNavigation = (fits) =>
  Object.assign((m) => m.type === 'navigation' && (typeof fits === 'string' ? m.url === fits : fits.test(m.url)), {
    what: `navigation ${fits}`,
  });
const isStartRequest = Object.assign((m) => m.type === 'scheme_request' && m.url === ORIGIN, { what: 'the start page' });

// Starts the host with the given start page and watches its window.
async function open(t, index, { delay = 0, files = {} } = {}) {
  const h = await startHost({ mode: 'manual', debug: true });
  t.after(() => h.stop());
  for (const [path, body] of Object.entries({ ...files, 'index.html': index })) h.send({ type: 'serve', path, body });
  if (delay) h.send({ type: 'delay', ms: delay });
  h.send({ type: 'connect' });
  await h.next(isNavigation(ORIGIN));
  await h.next(isStartRequest);
  const browser = await h.attach();
  t.after(() => browser.close());
  const page = await p.waitFor('the window', async () => browser.contexts().flatMap((context) => context.pages())[0]);
  const w = await p.watch(page);
  await p.waitFor('the start page loaded', () => w.read(`document.readyState === 'complete'`));
  return { ...w, h };
}

test('a frame navigating the top of a page nobody activated is refused and the page stays', async (t) => {
  const cases = [
    ['to about:blank', p.TO_BLANK, 'about:blank'],
    ['to a blob of its own', p.TO_BLOB, /^blob:/],
  ];
  for (const [name, frame, asked] of cases) {
    const w = await open(t, p.startPage(frame));
    await sleep(1000);
    assert.deepEqual(await w.read(STATE), [ORIGIN, 'kept', 'One', false], name);
    await w.h.next(isNavigation(asked));
    assert.equal(w.ran(), false, `${name}: nothing of the refused document ran`);
    // Held, not undone: the start page was never asked for again.
    assert.deepEqual(w.h.untaken((m) => m.type === 'navigation' || isStartRequest(m)), [], name);
  }
});

test('after the page intercepted a navigation, a frame\'s refused one still leaves the page', async (t) => {
  const w = await open(t, p.startPage(`<script>${p.ROUTER}</script>${p.ROUTED_LINK}${p.linksFrame()}`));
  await w.page.mouse.click(p.ROUTED_AT.x, p.ROUTED_AT.y);
  await w.h.next(isNavigation(`${ORIGIN}routed`));
  await p.waitFor('the routed address', () => w.read('window.routed === true'));
  await p.clickInFrame(w, p.LINKS_AT.blank);
  await sleep(1000);
  assert.deepEqual(await w.read(STATE), [`${ORIGIN}routed`, 'kept', 'One', false]);
  assert.deepEqual(w.commits, []);
  await w.h.next(isNavigation('about:blank'));
  // The refusal was this navigation's alone: the next, allowed, goes.
  await w.page.goto(`${ORIGIN}two.html`);
  assert.equal((await w.h.loaded()).args.page, '/two.html');
});

// The start page rewrites itself once loaded, through each way that erases
// the listeners of its window: open() by the page, write() after the load
// (which opens the document again), and open() by a frame of its own origin,
// which gives the page the frame's address.
const REWRITES = [
  ['document.open() by the page', `document.open(); document.write(html); document.close();`, ORIGIN],
  ['document.write() after the load', `document.write(html); document.close();`, ORIGIN],
  [
    'document.open() by a frame of the page',
    `document.body.append(Object.assign(document.createElement('iframe'), { src: 'rewrite.html' }));`,
    `${ORIGIN}rewrite.html`,
  ],
];
// The frame's own open() is used on the page's document (by the page, whose
// script goes on after the frame is gone with the document's old content),
// and the page is then built again without write(), which would put the
// hold back by itself.
const REWRITER = `<script>parent.rewriteWith(Document.prototype.open);</script>`;

test('after the page rewrote itself, a frame\'s refused navigation still leaves the page', async (t) => {
  for (const [name, rewrite, at] of REWRITES) {
    const rewritten = p.startPage(p.linksFrame()).replace('</title>', ' rewritten</title>');
    const index = p.startPage(
      `<script>
window.html = ${JSON.stringify(rewritten).replace(/</g, '\\u003c')};
window.rewriteWith = (open) => {
  Reflect.apply(open, document, []);
  setTimeout(() => {
    document.close();
    const parsed = new DOMParser().parseFromString(window.html, 'text/html');
    document.documentElement.replaceWith(document.adoptNode(parsed.documentElement));
    addEventListener('mousemove', () => { window.mouseSeen = true; });
  });
};
addEventListener('load', () => setTimeout(() => { const html = window.html; ${rewrite} }));
</script>`,
    );
    const w = await open(t, index, { files: { 'rewrite.html': REWRITER } });
    await p.waitFor(`${name}: the rewritten page`, () => w.read(`document.title === 'One rewritten'`));
    await p.clickInFrame(w, p.LINKS_AT.blank);
    await sleep(1000);
    assert.deepEqual(await w.read(STATE), [at, 'kept', 'One rewritten', false], name);
    assert.deepEqual(w.commits, [], name);
    await w.h.next(isNavigation('about:blank'));
  }
});

test('a refused navigation racing an allowed one never shows its page', async (t) => {
  let raced = 0;
  for (const delay of [0, 0, 0, 1000, 1000]) {
    const w = await open(t, p.startPage(p.RACE), { delay });
    await p.clickInFrame(w, p.LINKS_AT.theme, () => p.raceFrom(w.page));
    await sleep(1000 + delay);
    const where = await w.read('location.href');
    p.assertRaceHeld(w, where, `answers after ${delay} ms: at ${where}, commits ${w.commits.join(' ')}`);
    // Frame 2 may come too late, once frame 1's navigation has taken the top.
    if (w.h.untaken(isNavigation(/^blob:/)).length > 0) ++raced;
  }
  assert.ok(raced >= 2, `the navigations raced ${raced} times of 5`);
});
