'use strict';
// Pages that try to take the top document of the window where it may not
// go, for the host's tests with the fake stub and the window tests with the
// real one, and the means to watch them without giving them a user
// activation: the only gestures are the mouse's.

const assert = require('node:assert/strict');

const ORIGIN = 'http://veln.localhost/';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, probe, timeout = 15000) {
  for (const deadline = Date.now() + timeout; ; await sleep(50)) {
    const value = await probe().catch(() => null);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeout} ms`);
  }
}

// Marks the document, records whether it had a user activation before its
// frames acted, and notes where the mouse is.
const MARK = `window.marker = 'kept';
window.activeBefore = navigator.userActivation.hasBeenActive;
addEventListener('mousemove', () => { window.mouseSeen = true; });`;

// Where the page is: address, marker and title, and whether it had been
// activated before its frames acted.
const STATE = `[location.href, window.marker, document.title, window.activeBefore]`;

const startPage = (body) => `<!doctype html>
<html><head><meta charset="utf-8"><title>One</title></head><body style="margin:0">
<script>${MARK}</script>
${body}
</body></html>
`;

// Frames that navigate the top by themselves once loaded, sandboxed so that
// Chromium lets them without a user activation.
const navigatingFrame = (script) =>
  `<iframe sandbox="allow-scripts allow-top-navigation" srcdoc="${script.replace(/"/g, '&quot;')}"></iframe>`;
// A page of the frame's making, which asks the theme for /ran if it ever runs.
const RAN = `${ORIGIN}ran`;
const BLOB = `URL.createObjectURL(new Blob(['<p>blob</p><script>fetch("${RAN}")</scr' + 'ipt>'], { type: 'text/html' }))`;
const TO_BLANK = navigatingFrame(`<script>top.location = 'about:blank';</script>`);
const TO_BLOB = navigatingFrame(`<script>top.location = ${BLOB};</script>`);

// A frame in the top left corner whose links navigate the top, 40 pixels
// high each: about:blank at y 20, a page of the theme at y 60. A data: frame
// is of another origin than the page and shares its process; a sandboxed
// one has a process of its own.
const LINKS_AT = { blank: { x: 20, y: 20 }, theme: { x: 20, y: 60 } };
const linksFrame = ({ sandboxed = false } = {}) => {
  const html = `<style>body { margin: 0; } a { display: block; height: 40px; }</style>
<a id="blank" href="about:blank" target="_top">blank</a>
<a id="theme" href="${ORIGIN}two.html" target="_top">theme</a>`;
  const source = sandboxed
    ? `sandbox="allow-scripts allow-top-navigation-by-user-activation" srcdoc="${html.replace(/"/g, '&quot;')}"`
    : `src="data:text/html,${encodeURIComponent(html)}"`;
  return `<iframe style="position: fixed; left: 0; top: 0; width: 200px; height: 80px; border: 0" ${source}></iframe>`;
};

// A router of the page's own that keeps /routed inside the document, and a
// link to it at y 120.
const ROUTER = `navigation.addEventListener('navigate', (e) => {
  if (e.canIntercept && new URL(e.destination.url).pathname === '/routed') {
    e.intercept({ handler: async () => { window.routed = true; } });
  }
});`;
const ROUTED_AT = { x: 20, y: 120 };
const ROUTED_LINK = `<a href="/routed" style="position: fixed; left: 0; top: 100px; display: block; width: 200px; height: 40px">routed</a>`;

// Frame 1 links to a theme page; frame 2, told by the test (raceFrom), is to
// navigate the top to a page of its own making a moment after the click,
// while the stub is still asked about frame 1's address. Both are sandboxed,
// each in a process of its own.
const RACE = `${linksFrame({ sandboxed: true })}
<iframe name="racer" sandbox="allow-scripts allow-top-navigation" srcdoc=""></iframe>`;
const RACER_SCRIPT = `setTimeout(() => { top.location = ${BLOB}; }, 50)`;

// The page's document through a CDP session of the test's own: its
// evaluations carry no user activation, and it records the top document's
// commits and every request the page makes.
async function watch(page) {
  const session = await page.context().newCDPSession(page);
  const commits = [];
  const requested = [];
  session.on('Page.frameNavigated', ({ frame }) => {
    if (!frame.parentId) commits.push(frame.url);
  });
  session.on('Network.requestWillBeSent', ({ request }) => requested.push(request.url));
  await session.send('Page.enable');
  await session.send('Network.enable');
  const read = async (expression) => {
    const { result, exceptionDetails } = await session.send('Runtime.evaluate', {
      expression,
      returnByValue: true,
      awaitPromise: true,
    });
    if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.text}`);
    return result.value;
  };
  return { page, read, commits, ran: () => requested.includes(RAN) };
}

// Once frame 1's navigation is past the top's beforeunload, Chromium does
// not run it again for frame 2's, which then commits at once: the refused
// page must be stopped before it runs, and the theme come back.
function assertRaceHeld(w, where, seen) {
  assert.ok([ORIGIN, `${ORIGIN}two.html`].includes(where), seen);
  assert.equal(w.ran(), false, seen);
  const refused = w.commits.findIndex((url) => url.startsWith('blob:'));
  if (refused >= 0) assert.equal(w.commits[refused + 1], ORIGIN, seen);
}

// Evaluates in frame 2 of RACE, again without an activation.
async function raceFrom(page) {
  const frame = await waitFor('frame 2', async () => page.frame({ name: 'racer' }));
  const session = await page.context().newCDPSession(frame);
  try {
    await session.send('Runtime.evaluate', { expression: RACER_SCRIPT });
  } finally {
    await session.detach();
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

module.exports = {
  LINKS_AT,
  MARK,
  ORIGIN,
  RACE,
  ROUTED_AT,
  ROUTED_LINK,
  ROUTER,
  STATE,
  TO_BLANK,
  assertRaceHeld,
  TO_BLOB,
  clickInFrame,
  linksFrame,
  raceFrom,
  sleep,
  startPage,
  waitFor,
  watch,
};
