// The page object window.svplugin2, in the page's own world of a listed
// page. Every method sends one bridge request and returns a promise of its
// answer: resolved with the plug-in's result, rejected with the plug-in's
// error text (a string, e.g. "bad_auth"). Functions passed as arguments
// (the image callback) stay here; the plug-in gets a reference and calls
// them through the relay, and we let go of them (and tell the host) once the
// plug-in cannot call them any more. The plug-in's alerts are shown as a
// page's alert. See the README, "for page authors".
'use strict';

(() => {
  if (window.svplugin2) return;

  const MIME_TYPE = 'application/x-svplugin2';
  const METHODS = [
    'getVersion', 'getChallenge', 'setChallengeResponse', 'getHotKeyPressed', 'initTyper',
    'typeScores', 'typeScoreStrings', 'setTyperStrings', 'clearTyperStrings', 'supports',
    'getCameraList', 'setCamera', 'stopCamera', 'setImageCallback',
  ];

  let port = null;
  const outbox = [];
  let nextRequest = 1;
  const pending = new Map(); // request id -> { resolve, reject }
  let nextFunction = 1;
  const functions = new Map(); // function id -> page function
  // The methods whose function argument the plug-in keeps until the next
  // successful call of the same method replaces it. A function given to any
  // other method is unused once the call is answered.
  const KEEPS = ['setImageCallback'];
  const kept = new Map(); // method -> { order, ids } of the call now in force
  let invokes = 0; // Invoke requests sent, in the order the host handles them
  let object = null; // promise of the plug-in object's id
  let failure = null; // the text every call rejects with once the host is gone

  const onMessage = (message) => {
    if (!message || typeof message !== 'object') return;
    if (message.cmd === 'Answer') {
      const waiter = pending.get(message.id);
      if (!waiter) return;
      pending.delete(message.id);
      if (message.status === 'resolve') waiter.resolve(message.value);
      else waiter.reject(String(message.error));
    } else if (message.cmd === 'Call') {
      const fn = functions.get(message.function);
      if (!fn) return;
      try {
        fn(...(Array.isArray(message.args) ? message.args : []));
      } catch (e) {
        // a fault in the page's callback must not stop the frames
        setTimeout(() => { throw e; });
      }
    } else if (message.cmd === 'Release') {
      functions.delete(message.function);
    } else if (message.cmd === 'Alert') {
      // As a plug-in's alert: the page waits until the user has read it.
      window.alert(String(message.text));
    } else if (message.cmd === 'Disconnected') {
      if (failure) return;
      failure = 'Scrivo host not available: ' + message.error;
      for (const waiter of pending.values()) waiter.reject(failure);
      pending.clear();
      // The plug-in object is gone, and with it every reference it held.
      functions.clear();
      kept.clear();
    }
  };

  const request = (message) => {
    if (failure) return Promise.reject(failure);
    const id = nextRequest++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        const whole = Object.assign({ id }, message);
        if (port) port.postMessage(whole);
        else outbox.push(whole);
      } catch (e) {
        pending.delete(id);
        reject(String(e.message || e));
      }
    });
  };

  const objectId = () => {
    if (!object) object = request({ cmd: 'New', mimetype: MIME_TYPE });
    return object;
  };

  const encode = (arg, ids) => {
    if (typeof arg !== 'function') return arg;
    const id = nextFunction++;
    functions.set(id, arg);
    ids.push(id);
    return { $function: id };
  };

  const release = (ids) => {
    for (const id of ids) {
      if (functions.delete(id) && port && !failure) port.postMessage({ cmd: 'Release', function: id });
    }
  };

  // Whatever order the answers come in, the plug-in holds what the last
  // successful call of a method gave it, in the order the calls were sent.
  const answered = (method, order, ids) => {
    if (!KEEPS.includes(method)) {
      release(ids);
      return;
    }
    const before = kept.get(method);
    if (before && before.order > order) {
      release(ids);
      return;
    }
    kept.set(method, { order, ids });
    if (before) release(before.ids);
  };

  const invoke = (method, args) =>
    objectId().then((target) => {
      const ids = [];
      const encoded = args.map((arg) => encode(arg, ids));
      const order = ++invokes;
      const answer = request({ cmd: 'Invoke', object: target, method, args: encoded });
      // A refused call leaves the plug-in holding what it held before.
      answer.then(() => answered(method, order, ids), () => release(ids));
      return answer;
    });

  const api = {};
  for (const name of METHODS) api[name] = (...args) => invoke(name, args);
  Object.defineProperty(api, 'featureMap', {
    enumerable: true,
    get: () => objectId().then((id) => request({ cmd: 'GetP', object: id, property: 'featureMap' })),
  });
  Object.freeze(api);
  Object.defineProperty(window, 'svplugin2', { value: api, enumerable: true });

  window.addEventListener('message', (event) => {
    if (event.source !== window || !event.data) return;
    if (event.data.svplugin2 === 'relay-ready' && !port) {
      window.postMessage({ svplugin2: 'want-port' }, window.location.origin);
    } else if (event.data.svplugin2 === 'port' && !port && event.ports.length === 1) {
      port = event.ports[0];
      port.onmessage = (e) => onMessage(e.data);
      for (const message of outbox.splice(0)) port.postMessage(message);
    }
  });
  window.postMessage({ svplugin2: 'want-port' }, window.location.origin);
})();
