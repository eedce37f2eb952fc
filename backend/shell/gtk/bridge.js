// The page's side of the bridge, injected by the window into the top frame of
// the app's own page before any page script runs. It alone holds this run's
// secret, which the backend requires on every message: frames showing other
// pages have the message handler too, but not the secret. The secret is only
// ever part of a text built here, never a property of an object that page
// code could reach through a getter, a prototype or a replaced built-in.
(() => {
  'use strict';
  const SECRET = '@TARNWICK_SECRET@';
  const OPERATIONS = @TARNWICK_OPERATIONS@;

  if (window.top !== window || !window.webkit || !window.webkit.messageHandlers) return;
  const handler = window.webkit.messageHandlers.tarnwick;
  if (!handler) return;
  // Taken now, before page scripts could replace them.
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const freeze = Object.freeze;
  const keys = Object.keys;
  const isArray = Array.isArray;
  const hasOwn = Object.prototype.hasOwnProperty;
  const toText = String;
  const SafePromise = Promise;

  // kind is one of two words; name and payload are already text (stringify of
  // a list never answers undefined).
  const send = (kind, name, field, payload) =>
    post('{"secret":"' + SECRET + '","kind":"' + kind + '","name":' + stringify(name) + ',"' + field + '":' + payload + '}');
  const asText = (e) => (typeof e === 'string' ? e : e && e.message ? String(e.message) : String(e));

  const call = (name, args) =>
    new SafePromise((resolve) => resolve(send('call', toText(name), 'args', stringify(args)))).then(
      (answer) => {
        const r = parse(answer);
        if (r.ok) return r.value;
        throw r.error;
      },
      (e) => {
        throw asText(e);
      },
    );

  // The operation table as the backend describes it: per name its parameter
  // types and the argument positions that hold a secret, for the page's redaction.
  const Operations = {};
  const bound = {};
  for (const name of keys(OPERATIONS)) {
    const entry = OPERATIONS[name];
    Operations[name] = freeze({
      params: freeze(isArray(entry.params) ? entry.params.slice() : []),
      secrets: freeze(isArray(entry.secrets) ? entry.secrets.slice() : []),
    });
    bound[name] = (...args) => call(name, args);
  }
  freeze(Operations);
  freeze(bound);
  // Known operations are plain functions; any other name still reaches the
  // backend, which rejects it with a clear text.
  const App = new Proxy(bound, {
    get(target, prop) {
      if (typeof prop !== 'string' || prop === 'then' || prop === 'toJSON') return undefined;
      if (hasOwn.call(target, prop)) return target[prop];
      return (...args) => call(prop, args);
    },
  });

  const listeners = new Map();
  const EventsOn = (name, callback) => {
    if (typeof callback !== 'function') return () => {};
    const key = String(name);
    if (!listeners.has(key)) listeners.set(key, []);
    listeners.get(key).push(callback);
    return () => {
      const list = listeners.get(key);
      if (!list) return;
      const i = list.indexOf(callback);
      if (i >= 0) list.splice(i, 1);
    };
  };
  const EventsOff = (...names) => {
    for (const name of names) listeners.delete(String(name));
  };
  const EventsEmit = (name, ...data) => {
    new SafePromise((resolve) => resolve(send('event', toText(name), 'data', stringify(data)))).catch(() => {});
  };

  // Called by the window on the main thread with a batch of [name, text] pairs,
  // in the order they were emitted.
  const deliver = (batch) => {
    for (const [name, text] of parse(batch)) {
      const list = listeners.get(name);
      if (!list) continue;
      for (const callback of list.slice()) {
        try {
          callback(text);
        } catch (e) {
          console.error(e);
        }
      }
    }
    return 1;
  };

  Object.defineProperty(window, '__tarnwickDeliver', { value: deliver });
  Object.defineProperty(window, 'tarnwick', {
    value: freeze({ App, Operations, EventsOn, EventsOff, EventsEmit }),
    enumerable: true,
  });
})();
