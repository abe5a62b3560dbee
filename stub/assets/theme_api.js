(function (info) {
  'use strict';
  // window.veln: everything a theme may ask of setup. The framework's page
  // side can appear after this script has run, so it is looked up at each use.
  const host = () => window.__VELN__;

  // Runs fn now and gives its result as a promise; a throw becomes a rejection.
  const attempt = (fn) => new Promise((resolve) => resolve(fn()));

  // A host rejection carries the finished message as text; themes get an Error.
  const settled = (fn) => attempt(fn).catch((reason) => { throw new Error(String(reason)); });

  const invoke = (command, args) =>
    settled(() => (args === undefined ? host().invoke(command) : host().invoke(command, args)));

  const listeners = new Map(['progress', 'finish', 'error', 'output', 'exit'].map((name) => [name, new Set()]));

  const raise = (name, ...value) => {
    for (const fn of [...listeners.get(name)]) {
      try {
        fn(...value);
      } catch (error) {
        console.error(error);
      }
    }
  };

  const percentOf = (p) => {
    if (p.bytesTotal) return (p.bytesDone / p.bytesTotal) * 100;
    if (p.total) return (p.done / p.total) * 100;
    return 0;
  };

  let registration = null;
  let currentRun = null;

  // All three listeners are in place before the run can emit anything. A
  // failed registration is kept, so later starts fail the same way.
  const register = () => settled(() => {
    const events = host().event;
    return Promise.all([
      events.listen('veln:progress', ({ payload }) => raise('progress', { ...payload, percent: percentOf(payload) })),
      events.listen('veln:output', ({ payload }) => raise('output', payload)),
      events.listen('veln:exit', ({ payload }) => raise('exit', payload)),
    ]);
  });

  const start = () => {
    if (currentRun) return currentRun;
    if (!registration) registration = register();
    const run = registration.then(() => invoke('start')).then(
      () => {
        currentRun = null;
        raise('finish');
      },
      (error) => {
        currentRun = null;
        error.cancelled = error.message === 'cancelled';
        raise('error', { message: error.message, cancelled: error.cancelled });
        throw error;
      },
    );
    currentRun = run;
    return run;
  };

  const on = (name, fn) => {
    const handlers = listeners.get(name);
    if (!handlers) throw new Error(`veln.on: unknown event "${String(name)}"`);
    if (typeof fn !== 'function') throw new TypeError('veln.on: the handler is not a function');
    handlers.add(fn);
    let subscribed = true;
    return () => {
      // Only this subscription's own removal; a later one of the same function stays.
      if (!subscribed) return;
      subscribed = false;
      handlers.delete(fn);
    };
  };

  // The drag region: a frameless theme's title bar, whose controls still work.
  document.addEventListener('mousedown', (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element)) return;
    if (!target.closest('[data-veln-drag]')) return;
    if (target.closest('button, a, input, select, textarea, label')) return;
    attempt(() => host().window.startDragging()).catch((error) => console.error(error));
  });

  window.veln = Object.freeze({
    info: Object.freeze(info),
    start,
    cancel: () => invoke('cancel'),
    launch: () => invoke('launch'),
    write: (line) => invoke('write', { line: String(line) }),
    openUrl: (url) => invoke('open_url', { url: String(url) }),
    reboot: () => invoke('reboot'),
    quit: () => invoke('quit'),
    on,
    window: Object.freeze({
      minimize: () => settled(() => host().window.minimize()),
    }),
  });

  // After a restart of Windows the run continues once the page has loaded
  // and subscribed; the host answers true only until some page starts it.
  if (info.resumed === true) {
    window.addEventListener('load', () => {
      invoke('resume_owed')
        .then((owed) => (owed === true ? start() : undefined))
        .catch(() => {});
    });
  }
})(/*INFO*/);
