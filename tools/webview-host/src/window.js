'use strict';
// The one window: a browser context and page that show the stub's start
// address, with every request and navigation decided by the stub.

const { BINDING, CHECK_URL, DISPATCH, navigationGuard, pageSide, startDocumentsOnly } = require('./page-side');
const { LineTooLong } = require('./lines');
const { TopNavigations } = require('./top');

const REDIRECTS = new Set([301, 302, 303, 307, 308]);

// The framework page commands the host can carry out; a window permits some.
const FRAMEWORK_COMMANDS = ['event.listen', 'window.minimize', 'window.start_dragging'];

// A problem with a window description, or null when it can be used.
function checkDescription(d) {
  const text = (key) => typeof d[key] === 'string';
  const flag = (key) => typeof d[key] === 'boolean';
  const texts = (key) => Array.isArray(d[key]) && d[key].every((item) => typeof item === 'string');
  const size = (key) => typeof d[key] === 'number' && Number.isFinite(d[key]) && d[key] >= 1;
  for (const key of ['label', 'url', 'title']) if (!text(key)) return `"${key}" is not a string`;
  for (const key of ['width', 'height']) if (!size(key)) return `"${key}" is not a positive number`;
  for (const key of ['resizable', 'maximizable', 'minimizable', 'closable', 'decorations', 'centred']) {
    if (!flag(key)) return `"${key}" is not a boolean`;
  }
  for (const key of ['init_scripts', 'page_commands']) if (!texts(key)) return `"${key}" is not a list of strings`;
  return null;
}

class Window {
  // stub: { request(type, fields, options) -> Promise of the answer, notify(message) }
  constructor({ browser, description, origins, headless, stub, onClosed }) {
    this.browser = browser;
    this.description = description;
    this.origins = origins;
    this.headless = headless;
    this.stub = stub;
    this.onClosed = onClosed;
    this.context = null;
    this.page = null;
    // The last navigation the filter allowed for each frame, so that the
    // request that carries it out is not asked about again.
    this.approved = new Map();
    this.closing = false;
    // The description keeps the attributes Chromium cannot apply; the window
    // commands the page gave are kept here, as well as sent to the stub.
    this.recorded = [];
    // Events reach the page in order, and before any settlement that follows them.
    this.delivered = Promise.resolve();
  }

  async open() {
    const d = this.description;
    this.context = await this.browser.newContext({
      viewport: { width: Math.round(d.width), height: Math.round(d.height) },
      // A service worker could answer the page's requests, the guard's included.
      serviceWorkers: 'block',
    });
    // Context-wide, so popups are covered too.
    await this.context.route('**/*', (route) => this.#route(route));
    this.page = await this.context.newPage();
    // A popup gets none of the window's scripts and is closed at once.
    this.context.on('page', (page) => {
      if (page !== this.page) page.close().catch(() => {});
    });
    await this.page.exposeBinding(BINDING, (source, message) => this.#call(source, message));
    await this.#watchTop();
    // The guard in every document; then, in the start address's documents of
    // the main frame, the framework's page side and the stub's scripts in order.
    await this.page.addInitScript(navigationGuard);
    for (const script of [pageSide, ...d.init_scripts]) await this.page.addInitScript(startDocumentsOnly(script, d.url));
    // A renderer that ends (a crash, its memory exhausted) leaves no page:
    // the window is as good as closed.
    this.page.on('close', () => this.#closed());
    this.page.on('crash', () => this.#closed());
    this.browser.on('disconnected', () => this.#closed());
  }

  // Loads the start address; the page's life goes on through the routes.
  load() {
    this.page.goto(this.description.url).catch(() => {});
  }

  deliver(name, payload) {
    const page = this.page;
    this.delivered = this.delivered
      .then(() =>
        page.mainFrame().evaluate(([dispatch, n, p]) => {
          const deliver = window[dispatch];
          if (typeof deliver === 'function') deliver(n, p);
        }, [DISPATCH, name, payload === undefined ? null : payload]),
      )
      .catch(() => {});
  }

  async close() {
    this.closing = true;
    if (this.context) await this.context.close().catch(() => {});
  }

  #closed() {
    if (this.closing) return;
    this.closing = true;
    this.onClosed();
  }

  #isScheme(url) {
    return this.origins.some((origin) => url.startsWith(origin));
  }

  #isStart(url) {
    return url.startsWith(this.description.url);
  }

  // The top's navigations that no request carries are held through a CDP
  // session of the host's own (top.js). Dialogs are answered here, as
  // Playwright would without a listener: a beforeunload dialog is dismissed
  // when it carries the guard's refusal and accepted otherwise (the
  // navigation was decided before the page's own listeners ran), every other
  // one dismissed.
  async #watchTop() {
    const session = await this.context.newCDPSession(this.page);
    const { frameTree } = await session.send('Page.getFrameTree');
    const top = this.page.mainFrame();
    const navigations = new TopNavigations({
      session,
      topId: frameTree.frame.id,
      decide: async (url) => this.#consumeApproval(top, url) || this.#allowed(null, url),
      restore: () => this.load(),
    });
    await navigations.watch();
    await session.send('Page.enable');
    this.page.on('dialog', (dialog) => {
      const accept = dialog.type() === 'beforeunload' && navigations.acceptDialog();
      (accept ? dialog.accept() : dialog.dismiss()).catch(() => {});
    });
  }

  // Asks the stub's filter; an allowed navigation is remembered for its frame.
  async #allowed(frame, url) {
    const answer = await this.stub.request('navigation', { url });
    if (answer.allow !== true) return false;
    if (frame) this.approved.set(frame, url);
    return true;
  }

  // Whether the filter already allowed this navigation of this frame.
  #consumeApproval(frame, url) {
    if (!frame || this.approved.get(frame) !== url) return false;
    this.approved.delete(frame);
    return true;
  }

  async #route(route) {
    try {
      const request = route.request();
      let frame = null;
      try {
        frame = request.frame();
      } catch {
        // a service worker's request has no frame
      }
      const url = request.url();
      const navigation = request.isNavigationRequest();
      if (!frame || frame.page() !== this.page) {
        // A popup's navigation is put to the filter as well; the popup goes.
        if (navigation) await this.stub.request('navigation', { url });
        return await route.abort('aborted');
      }
      if (url.startsWith(`${CHECK_URL}?`)) {
        const target = new URL(url).searchParams.get('url') || '';
        const allow = await this.#allowed(frame, target);
        return await route.fulfill({
          status: 200,
          headers: { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*' },
          body: allow ? 'allow' : 'refuse',
        });
      }
      // 'aborted' keeps the current page; 'failed' would show an error page.
      if (navigation && !this.#consumeApproval(frame, url) && !(await this.#allowed(frame, url))) {
        return await route.abort('aborted');
      }
      if (!this.#isScheme(url)) return await route.continue();
      const body = request.postDataBuffer();
      const asked = this.stub.request('scheme_request', {
        url,
        method: request.method(),
        headers: request.headers(),
        body: body ? body.toString('base64') : '',
      });
      // A request too large for a line never reaches the stub.
      const answer = await asked.catch((error) => {
        if (!(error instanceof LineTooLong)) throw error;
        return { status: 413, headers: { 'Content-Type': 'text/plain' }, body: Buffer.from(error.message).toString('base64') };
      });
      const status = Number.isInteger(answer.status) ? answer.status : 500;
      const headers = answer.headers && typeof answer.headers === 'object' ? answer.headers : {};
      // A redirect is a navigation of its own, asked before it is followed.
      if (navigation && REDIRECTS.has(status)) {
        const location = Object.entries(headers).find(([name]) => name.toLowerCase() === 'location');
        const target = location ? new URL(String(location[1]), url).href : null;
        if (target && !(await this.#allowed(frame, target))) return await route.abort('aborted');
      }
      await route.fulfill({
        status,
        headers,
        body: Buffer.from(typeof answer.body === 'string' ? answer.body : '', 'base64'),
      });
    } catch {
      // The page or the host is going away; the request goes with it.
      await route.abort('aborted').catch(() => {});
    }
  }

  async #call(source, message) {
    try {
      if (source.page !== this.page || source.frame !== this.page.mainFrame() || !this.#isStart(source.frame.url())) {
        return { ok: false, error: 'only the main frame of the window may call the host' };
      }
      if (message && message.kind === 'invoke' && typeof message.command === 'string') {
        const answer = await this.stub.request(
          'invoke',
          { command: message.command, args: message.args === undefined ? {} : message.args, url: source.frame.url() },
          // A command settles when its work is done: "start" lasts a whole run.
          { limited: false },
        );
        await this.delivered;
        if (answer.ok === true) return { ok: true, value: answer.value === undefined ? null : answer.value };
        return { ok: false, error: answer.error === undefined ? null : answer.error };
      }
      if (message && message.kind === 'framework' && typeof message.name === 'string') {
        return await this.#framework(message.name, message.args);
      }
      return { ok: false, error: 'not a call the host knows' };
    } catch (error) {
      return { ok: false, error: String(error && error.message ? error.message : error) };
    }
  }

  async #framework(name, args) {
    const label = this.description.label;
    if (!this.description.page_commands.includes(name)) {
      return { ok: false, error: `${name} not allowed on window ${JSON.stringify(label)}` };
    }
    if (!FRAMEWORK_COMMANDS.includes(name)) return { ok: false, error: `unknown framework command ${name}` };
    if (name === 'event.listen') {
      if (!args || typeof args.event !== 'string') return { ok: false, error: 'event.listen: missing argument "event"' };
      return { ok: true, value: null };
    }
    const command = name === 'window.minimize' ? 'minimize' : 'start_dragging';
    if (command === 'minimize' && !this.headless) await this.#minimize();
    this.recorded.push(command);
    this.stub.notify({ type: 'window_command', label, command });
    return { ok: true, value: null };
  }

  // Works headed where a window manager runs; elsewhere it silently does
  // nothing, which is why the command is recorded as well.
  async #minimize() {
    try {
      const session = await this.context.newCDPSession(this.page);
      const { windowId } = await session.send('Browser.getWindowForTarget');
      await session.send('Browser.setWindowBounds', { windowId, bounds: { windowState: 'minimized' } });
      await session.detach();
    } catch {
      // recorded all the same
    }
  }
}

module.exports = { FRAMEWORK_COMMANDS, Window, checkDescription };
