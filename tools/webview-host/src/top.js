'use strict';
// The navigations of the top document that no request carries (about:blank,
// a blob: page, a history entry of either), which the routes never see and
// the guard's navigate check sees only when a document of the page's own
// origin starts them.
//
// The browser names each as it is asked for and as it starts, and the host
// decides it at once, by that identity. Every navigation of the top waits for
// the top's beforeunload, where the guard stops at a debugger statement: the
// renderer runs nothing until the host has the answers for the navigations
// under way. A refused one that the browser has begun is stopped (the
// browser's stop, which also ends the loads still under way in the window);
// one the top's own renderer has yet to begin is refused through the
// beforeunload dialog, which the host dismisses, where the page has had a
// user activation, and is stopped as it begins where it has not. No state of
// the page takes the hold away: document.open() erases the listener, and the
// guard puts it back.
//
// Should a refused document commit all the same, it stops at the guard's
// first line, before it shows or runs anything; the host stops its loading
// and puts the theme back at the start address, a fresh page.

const { HOLD_DOCUMENT, HOLD_UNLOAD } = require('./page-side');

// Navigations the routes see, and ask about, themselves.
const carriedByRequest = (url) => /^https?:/i.test(url);
const SAME_DOCUMENT = new Set(['sameDocument', 'historySameDocument']);
// A page that starts navigations faster than they end keeps this many.
const MAX_UNDER_WAY = 32;

class TopNavigations {
  // decide(url): a promise of whether the top may go to url. restore():
  // loads the start address again.
  constructor({ session, topId, decide, restore }) {
    this.session = session;
    this.topId = topId;
    this.decide = (url) => decide(url).catch(() => false);
    this.restore = restore;
    // Each navigation is { url, verdict: a promise of true or false, begun }:
    // the one the top's renderer asked for and has not begun (held once its
    // beforeunload has passed), and by loader id those the browser has begun.
    this.requested = null;
    this.underWay = new Map();
    // Whether the next beforeunload dialog is the guard's refusal.
    this.refusing = false;
  }

  async watch() {
    const s = this.session;
    s.on('Page.frameRequestedNavigation', (e) => this.#requested(e));
    s.on('Page.frameStartedNavigating', (e) => this.#started(e));
    s.on('Page.frameNavigated', ({ frame }) => {
      if (frame.id !== this.topId) return;
      // Every other navigation of the top has ended with this one.
      this.requested = null;
      this.refusing = false;
      for (const id of this.underWay.keys()) if (id !== frame.loaderId) this.underWay.delete(id);
    });
    s.on('Page.frameStoppedLoading', ({ frameId }) => {
      if (frameId !== this.topId) return;
      this.requested = null;
      this.underWay.clear();
    });
    s.on('Debugger.paused', (e) => void this.#paused(e));
    await s.send('Debugger.enable');
  }

  // The answer for a beforeunload dialog: dismissed when it carries a refusal.
  acceptDialog() {
    const refusal = this.refusing;
    this.refusing = false;
    return !refusal;
  }

  #requested({ frameId, url, disposition }) {
    if (frameId !== this.topId || disposition !== 'currentTab') return;
    this.requested = carriedByRequest(url) ? null : { url, verdict: this.decide(url), begun: false, held: false };
  }

  #started({ frameId, url, loaderId, navigationType }) {
    if (frameId !== this.topId || SAME_DOCUMENT.has(navigationType) || carriedByRequest(url)) return;
    // The one the renderer asked for, begun now, keeps its answer.
    const asked = this.requested && this.requested.url === url ? this.requested : null;
    if (asked) this.requested = null;
    const verdict = asked ? asked.verdict : this.decide(url);
    this.underWay.set(loaderId, { url, verdict, begun: true });
    if (this.underWay.size > MAX_UNDER_WAY) this.underWay.delete(this.underWay.keys().next().value);
    // Refused after the top's beforeunload has run: stopped as it begins.
    verdict.then((allow) => {
      if (!allow && this.underWay.has(loaderId)) this.session.send('Page.stopLoading').catch(() => {});
    });
  }

  // Any other pause (a debugger statement of the page's own) goes on at once.
  async #paused({ callFrames: [frame] }) {
    const name = frame ? frame.functionName : '';
    // A document held at its start is stopped, and the theme put back, unless it is allowed.
    let refused = name === HOLD_DOCUMENT;
    try {
      if (name === HOLD_UNLOAD) await this.#unloading(frame);
      else if (name === HOLD_DOCUMENT) refused = !(await this.#arrived(frame));
    } catch {
      // the page or the host is going away
    } finally {
      await this.session.send('Debugger.resume').catch(() => {});
    }
    if (refused) this.restore();
  }

  #onFrame(frame, expression) {
    return this.session.send('Debugger.evaluateOnCallFrame', { callFrameId: frame.callFrameId, expression, returnByValue: true });
  }

  // The top is about to leave its document: every navigation under way,
  // including those that start meanwhile, must be allowed.
  async #unloading(frame) {
    this.refusing = false;
    const waited = new Set();
    const refused = [];
    for (let left; (left = this.#undecided(waited)).length > 0; ) {
      for (const navigation of left) {
        waited.add(navigation);
        if (!(await navigation.verdict)) refused.push(navigation);
      }
    }
    // The one the renderer asked for belongs to this beforeunload alone.
    if (this.requested) this.requested.held = true;
    if (refused.length === 0) return;
    if (refused.some((navigation) => navigation.begun)) await this.session.send('Page.stopLoading');
    for (const [id, navigation] of this.underWay) if (waited.has(navigation)) this.underWay.delete(id);
    // One the renderer has yet to begin goes when the dialog is dismissed;
    // without a user activation there is none, and it is stopped as it begins.
    this.refusing = true;
    await this.#onFrame(frame, 'refuse = true');
  }

  // The navigations under way not yet waited for: those the browser has
  // begun, and the one the renderer asked for just before its beforeunload.
  #undecided(waited) {
    const all = [...this.underWay.values()];
    if (this.requested && !this.requested.held) all.push(this.requested);
    return all.filter((navigation) => !waited.has(navigation));
  }

  // A document no request carried, held at its start: allowed if the
  // navigation that brought it was, else asked about now. Gives the answer.
  async #arrived(frame) {
    const { result } = await this.#onFrame(frame, 'location.href');
    const url = String(result.value);
    const [id, navigation] = [...this.underWay].find(([, entry]) => entry.url === url) || [];
    this.underWay.delete(id);
    const allow = navigation ? await navigation.verdict : await this.decide(url);
    await this.#onFrame(frame, allow ? `answer = 'allowed'` : `window.stop(), answer = 'refused'`);
    return allow;
  }
}

module.exports = { TopNavigations };
