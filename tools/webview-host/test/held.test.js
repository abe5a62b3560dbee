'use strict';
// Refused navigations of the top document, in whatever state the page has
// put itself: never activated by a user, after it intercepted a navigation,
// after it rewrote itself with document.open(), and with two frames racing.
// The pages come from the stub's theme, and the test reads them without
// giving them a user activation; the only gestures are the mouse's.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startHost } = require('./harness');

const ORIGIN = 'http://veln.localhost/';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const isNavigation = (fits) =>
  Object.assign((m) => m.type === 'navigation' && (typeof fits === 'string' ? m.url === fits : fits.test(m.url)), {
    what: `navigation ${fits}`,
  });
const isStartRequest = Object.assign((m) => m.type === 'scheme_request' && m.url === ORIGIN, { what: 'the start page' });

// The start page: it marks its document, records whether it had a user
// activation before its frames acted, and notes where the mouse is.
const startPage = (body, head = '') => `<!doctype html>
<html><head><meta charset="utf-8"><title>One</title>${head}</head><body style="margin:0">
<script>
window.marker = 'kept';
window.activeBefore = navigator.userActivation.hasBeenActive;
addEventListener('mousemove', () => { window.mouseSeen = true; });
</script>
${body}
</body></html>
`;

// Frames that navigate the top by themselves once loaded, sandboxed so that
// Chromium lets them without a user activation.
const navigatingFrame = (script) =>
  `<iframe sandbox="allow-scripts allow-top-navigation" srcdoc="${script.replace(/"/g, '&quot;')}"></iframe>`;
// A page of the frame's making, which asks the theme for /ran if it ever runs.
const BLOB = `URL.createObjectURL(new Blob(['<p>blob</p><script>fetch("${ORIGIN}ran")</scr' + 'ipt>'], { type: 'text/html' }))`;
const ran = (h) => h.untaken((m) => m.type === 'scheme_request' && m.url === `${ORIGIN}ran`).length > 0;
const toBlank = navigatingFrame(`<script>top.location = 'about:blank';</script>`);
const toBlob = navigatingFrame(`<script>top.location = ${BLOB};</script>`);

// A frame in the top left corner whose links navigate the top, 40 pixels
// high each: about:blank at y 20, a page of the theme at y 60. A data: frame
// is of another origin than the page; a srcdoc frame of the page's own.
const LINKS_AT = { blank: { x: 20, y: 20 }, theme: { x: 20, y: 60 } };
const linksFrame = ({ kind = 'data' } = {}) => {
  const html = `<style>body { margin: 0; } a { display: block; height: 40px; }</style>
<a id="blank" href="about:blank" target="_top">blank</a>
<a id="theme" href="${ORIGIN}two.html" target="_top">theme</a>`;
  const srcdoc = `srcdoc="${html.replace(/"/g, '&quot;')}"`;
  const source = {
    data: `src="data:text/html,${encodeURIComponent(html)}"`,
    own: srcdoc,
    sandboxed: `sandbox="allow-scripts allow-top-navigation-by-user-activation" ${srcdoc}`,
  }[kind];
  return `<iframe style="position: fixed; left: 0; top: 0; width: 200px; height: 80px; border: 0" ${source}></iframe>`;
};

// Starts the host with the given start page and gives the window, read
// through a CDP session of the test's own: its evaluations carry no user
// activation, and it records the top document's commits.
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
  const page = await waitFor('the window', async () => browser.contexts().flatMap((context) => context.pages())[0]);
  const session = await page.context().newCDPSession(page);
  const commits = [];
  session.on('Page.frameNavigated', ({ frame }) => {
    if (!frame.parentId) commits.push(frame.url);
  });
  await session.send('Page.enable');
  const read = async (expression) => {
    const { result, exceptionDetails } = await session.send('Runtime.evaluate', {
      expression,
      returnByValue: true,
      awaitPromise: true,
    });
    if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.text}`);
    return result.value;
  };
  await waitFor('the start page loaded', () => read(`document.readyState === 'complete'`));
  return { h, page, read, commits };
}

// Evaluates in a frame of another process, again without an activation.
async function readIn(page, frame, expression) {
  const session = await page.context().newCDPSession(frame);
  try {
    await session.send('Runtime.evaluate', { expression });
  } finally {
    await session.detach();
  }
}

async function waitFor(what, probe, timeout = 15000) {
  for (const deadline = Date.now() + timeout; ; await sleep(50)) {
    const value = await probe().catch(() => null);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeout} ms`);
  }
}

// A click inside a frame, as the mouse makes it: until a new frame takes
// input the browser gives the mouse to the page around it. `before` runs
// just before the button goes down.
async function clickInFrame({ page, read }, { x, y }, before = async () => {}) {
  for (let moves = 0; ; ++moves) {
    await read('window.mouseSeen = false');
    await page.mouse.move(x, y + (moves % 2));
    await sleep(50);
    if (!(await read('window.mouseSeen'))) break;
    if (moves === 100) throw new Error('the frame never took the mouse');
  }
  await before();
  await page.mouse.click(x, y);
}

// Where the page is: address, marker and title, and whether it had been
// activated before its frames acted.
const STATE = `[location.href, window.marker, document.title, window.activeBefore]`;

test('a frame navigating the top of a page nobody activated is refused and the page stays', async (t) => {
  const cases = [
    ['to about:blank', toBlank, 'about:blank'],
    ['to a blob of its own', toBlob, /^blob:/],
  ];
  for (const [name, frame, asked] of cases) {
    const w = await open(t, startPage(frame));
    await sleep(1000);
    assert.deepEqual(await w.read(STATE), [ORIGIN, 'kept', 'One', false], name);
    await w.h.next(isNavigation(asked));
    assert.equal(ran(w.h), false, `${name}: nothing of the refused document ran`);
    // Held, not undone: the start page was never asked for again.
    assert.deepEqual(w.h.untaken((m) => m.type === 'navigation' || isStartRequest(m)), [], name);
  }
});

// A router of the page's own that keeps /routed inside the document.
const ROUTER = `<script>
navigation.addEventListener('navigate', (e) => {
  if (e.canIntercept && new URL(e.destination.url).pathname === '/routed') {
    e.intercept({ handler: async () => { window.routed = true; } });
  }
});
</script>
<a id="routed" href="/routed" style="position: fixed; left: 0; top: 100px; display: block; width: 200px; height: 40px">routed</a>`;

test('after the page intercepted a navigation, a frame\'s refused one still leaves the page', async (t) => {
  const w = await open(t, startPage(`${ROUTER}${linksFrame()}`));
  await w.page.mouse.click(20, 120);
  await w.h.next(isNavigation(`${ORIGIN}routed`));
  await waitFor('the routed address', () => w.read('window.routed === true'));
  await clickInFrame(w, LINKS_AT.blank);
  await sleep(1000);
  assert.deepEqual(await w.read(STATE), [`${ORIGIN}routed`, 'kept', 'One', false]);
  assert.deepEqual(w.commits, []);
  await w.h.next(isNavigation('about:blank'));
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
    const rewritten = startPage(linksFrame()).replace('</title>', ' rewritten</title>');
    const index = startPage(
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
    await waitFor(`${name}: the rewritten page`, () => w.read(`document.title === 'One rewritten'`));
    await clickInFrame(w, LINKS_AT.blank);
    await sleep(1000);
    assert.deepEqual(await w.read(STATE), [at, 'kept', 'One rewritten', false], name);
    assert.deepEqual(w.commits, [], name);
    await w.h.next(isNavigation('about:blank'));
  }
});

// Frame 1 links to a theme page; frame 2 is told to navigate the top to a
// page of its own making a moment after the click, while the stub is still
// being asked about frame 1's address. Both are sandboxed, each in a process
// of its own. Once frame 1's navigation is past the top's beforeunload,
// Chromium does not run it again for frame 2's, which commits at once: then
// the refused page is stopped before it runs, and the theme comes back.
const RACE = `${linksFrame({ kind: 'sandboxed' })}
<iframe name="racer" sandbox="allow-scripts allow-top-navigation" srcdoc=""></iframe>`;

test('a refused navigation racing an allowed one never shows its page', async (t) => {
  let raced = 0;
  for (const delay of [0, 0, 0, 1000, 1000]) {
    const w = await open(t, startPage(RACE), { delay });
    const racer = await waitFor('frame 2', async () => w.page.frame({ name: 'racer' }));
    await clickInFrame(w, LINKS_AT.theme, () => readIn(w.page, racer, `setTimeout(() => { top.location = ${BLOB}; }, 50)`));
    await sleep(1000 + delay);
    const where = await w.read('location.href');
    const seen = `answers after ${delay} ms: at ${where}, commits ${w.commits.join(' ')}`;
    assert.ok([ORIGIN, `${ORIGIN}two.html`].includes(where), seen);
    assert.equal(ran(w.h), false, seen);
    // A refused page that committed is followed by the start page at once.
    const refused = w.commits.findIndex((url) => url.startsWith('blob:'));
    if (refused >= 0) assert.equal(w.commits[refused + 1], ORIGIN, seen);
    // Frame 2 may come too late, once frame 1's navigation has taken the top.
    if (w.h.untaken(isNavigation(/^blob:/)).length > 0) ++raced;
  }
  assert.ok(raced >= 2, `the navigations raced ${raced} times of 5`);
});
