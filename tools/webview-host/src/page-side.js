'use strict';
// The framework's page side, injected into the main frame before the stub's
// own initialization scripts. Everything the page asks of the host goes
// through one binding; the host answers { ok, value } or { ok: false, error }
// and the page side turns that into a settled promise, so a rejection carries
// the stub's error value unchanged (a string for the stub's commands).

const BINDING = '__velnHostCall';
const DISPATCH = '__VELN_DISPATCH__';
// Where the navigation guard asks the host, synchronously, whether a
// navigation may happen. Scheme origins are NAME.localhost, so this address
// is never one of theirs.
const CHECK_URL = 'http://localhost/.veln-host/navigation';

// The names of the guard's functions where the top document stops at a
// debugger statement for the host (see top.js).
const HOLD_UNLOAD = '__velnHoldUnload';
const HOLD_DOCUMENT = '__velnHoldDocument';

// Runs first in every document of the window, frames included. A navigation
// to another document, of any scheme, that a document of its own origin
// starts is held while the stub's filter is asked, and refused ones are
// cancelled so the page stays. What it uses is taken before any script of
// the page can replace it.
//
// In the top document the guard also stops, at a debugger statement the
// host answers, in beforeunload (every navigation of the top waits for it,
// whoever starts it) and at the start of a document that no request
// carried; see top.js.
const navigationGuard = `(() => {
  'use strict';
  const apply = Reflect.apply;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const method = (proto, name) => proto[name];
  const Request = XMLHttpRequest;
  const xhr = {
    open: method(Request.prototype, 'open'),
    send: method(Request.prototype, 'send'),
    status: getter(Request.prototype, 'status'),
    text: getter(Request.prototype, 'responseText'),
  };
  const encode = encodeURIComponent;
  const Address = URL;
  const resolve = (url) => new Address(String(url), document.baseURI).href;
  const allowed = (url) => {
    try {
      const request = new Request();
      apply(xhr.open, request, ['GET', ${JSON.stringify(CHECK_URL)} + '?url=' + encode(url), false]);
      apply(xhr.send, request, []);
      return apply(xhr.status, request, []) === 200 && apply(xhr.text, request, []) === 'allow';
    } catch {
      return false;
    }
  };
  const event = {
    destination: getter(NavigateEvent.prototype, 'destination'),
    cancelable: getter(Event.prototype, 'cancelable'),
    preventDefault: method(Event.prototype, 'preventDefault'),
    url: getter(NavigationDestination.prototype, 'url'),
    sameDocument: getter(NavigationDestination.prototype, 'sameDocument'),
  };
  const listen = method(EventTarget.prototype, 'addEventListener');
  const viewOf = getter(Document.prototype, 'defaultView');
  const hold = Symbol.for('veln.hold');
  if (window === window.top) {
    // Until the host has decided a document no request carried, nothing of it
    // runs; a refused one is stopped (by the host, or here without one). The
    // browser's own error page is no document of anyone's making.
    if (!/^(https?|chrome-error):/i.test(location.href)) {
      const answer = (function ${HOLD_DOCUMENT}() {
        let answer = '';
        debugger;
        return answer;
      })();
      if (answer === '') window.stop();
      if (answer !== 'allowed') return;
    }
    // isTrusted is the event's own, and no page can redefine it. A refusal
    // asks for the dialog, which the host dismisses.
    const unload = function ${HOLD_UNLOAD}(e) {
      if (!e.isTrusted) return;
      let refuse = false;
      debugger;
      if (refuse) apply(event.preventDefault, e, []);
    };
    Object.defineProperty(window, hold, { value: () => apply(listen, window, ['beforeunload', unload]) });
    window[hold]();
  }
  // document.open(), and a write() that opens the document again, erase the
  // listeners of its window: the top's hold is put back after each.
  for (const name of ['open', 'write', 'writeln']) {
    const original = method(Document.prototype, name);
    const wrapped = {
      [name](...args) {
        const result = apply(original, this, args);
        try {
          const view = apply(viewOf, this, []);
          if (view && typeof view[hold] === 'function') view[hold]();
        } catch {
          // a document of another origin
        }
        return result;
      },
    }[name];
    Object.defineProperty(Document.prototype, name, { value: wrapped });
  }
  apply(listen, navigation, ['navigate', (e) => {
    const destination = apply(event.destination, e, []);
    if (apply(event.sameDocument, destination, []) || !apply(event.cancelable, e, [])) return;
    if (!allowed(apply(event.url, destination, []))) apply(event.preventDefault, e, []);
  }]);
  const open = window.open;
  Object.defineProperty(window, 'open', {
    value: function open_(url = '', ...rest) {
      let target;
      try {
        target = String(url) === '' ? 'about:blank' : resolve(url);
      } catch {
        return null;
      }
      return allowed(target) ? apply(open, this, [url, ...rest]) : null;
    },
    writable: false,
    configurable: false,
  });
})();
`;

const pageSide = `(() => {
  'use strict';
  const call = (message) => {
    const binding = window[${JSON.stringify(BINDING)}];
    if (typeof binding !== 'function') return Promise.reject('the webview host is not connected');
    return binding(message).then((answer) => (answer.ok ? answer.value : Promise.reject(answer.error)));
  };
  const framework = (name, args) => call({ kind: 'framework', name: String(name), args: args === undefined ? {} : args });
  const listeners = new Map();
  let nextListener = 1;
  const listen = (event, handler) => {
    const name = String(event);
    if (typeof handler !== 'function') return Promise.reject('event.listen: the handler is not a function');
    return framework('event.listen', { event: name }).then(() => {
      let handlers = listeners.get(name);
      if (!handlers) listeners.set(name, (handlers = new Map()));
      const id = nextListener++;
      handlers.set(id, handler);
      return () => { handlers.delete(id); };
    });
  };
  const api = Object.freeze({
    invoke: (command, args) => call({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args }),
    framework,
    event: Object.freeze({ listen }),
    window: Object.freeze({
      minimize: () => framework('window.minimize'),
      startDragging: () => framework('window.start_dragging'),
    }),
  });
  const dispatch = (name, payload) => {
    const handlers = listeners.get(name);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try { handler({ event: name, payload }); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, '__VELN__', { value: api });
  Object.defineProperty(window, ${JSON.stringify(DISPATCH)}, { value: dispatch });
})();
`;

// Initialization scripts run in every document of every frame; these belong
// to the main frame's documents of the start address only. The block keeps a
// script's own strict-mode function intact.
function startDocumentsOnly(script, start) {
  return `if (window === window.top && location.href.startsWith(${JSON.stringify(start)})) {\n${script}\n}\n`;
}

module.exports = { BINDING, CHECK_URL, DISPATCH, HOLD_DOCUMENT, HOLD_UNLOAD, navigationGuard, pageSide, startDocumentsOnly };
