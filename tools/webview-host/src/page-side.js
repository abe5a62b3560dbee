'use strict';
// The framework's page side, injected into the main frame before the stub's
// own initialization scripts. Everything the page asks of the host goes
// through one binding; the host answers { ok, value } or { ok: false, error }
// and the page side turns that into a settled promise, so a rejection carries
// the stub's error value unchanged (a string for the stub's commands).

const BINDING = '__velnHostCall';
const DISPATCH = '__VELN_DISPATCH__';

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

// Initialization scripts run in every frame; these belong to the main frame
// only. The block keeps a script's own strict-mode function intact.
function mainFrameOnly(script) {
  return `if (window === window.top) {\n${script}\n}\n`;
}

module.exports = { BINDING, DISPATCH, pageSide, mainFrameOnly };
