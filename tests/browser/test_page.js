// The browser test's page. ?mode= chooses what it does; the outcome lands in
// window.testResult (the test reads it over the DevTools protocol) and in the
// title ("done" or "failed").
//   probe   report whether the page object is there and what it offers
//   noauth  skip the handshake and ask for frames; a call too long for the
//           host and a long list of scores
//   camera  handshake, camera list, a first image callback replaced by the
//           one that counts, start the first camera, take frames for
//           ?seconds=N, stop; every callback's arrival time is kept; every
//           frame is shown unless ?show=first
//   typer   handshake, then initTyper, which the host cannot start without a
//           display: the plug-in's alert must hold the call until read
// Every mode that hands over functions reports which it handed over and which
// the page object gave back to the host.
'use strict';

const params = new URLSearchParams(window.location.search);
const status = document.getElementById('status');

// What the page object sends towards the host, seen where it leaves this
// world: the port the extension handed it.
const sentToHost = [];
const post = MessagePort.prototype.postMessage;
MessagePort.prototype.postMessage = function (message, ...rest) {
  sentToHost.push(JSON.parse(JSON.stringify(message)));
  return post.call(this, message, ...rest);
};

// { handed, released }: the function ids passed to setImageCallback, and
// those released, in sending order.
const functionTraffic = () => ({
  handed: sentToHost.filter((m) => m.cmd === 'Invoke' && m.method === 'setImageCallback')
    .map((m) => (m.args[0] || {}).$function),
  released: sentToHost.filter((m) => m.cmd === 'Release').map((m) => m.function),
});

const finish = (result) => {
  window.testResult = result;
  status.textContent = result.failure || (result.arrivals ? result.arrivals.length + ' frames' : 'done');
  document.title = result.failure ? 'failed' : 'done';
};

// Settles to { value } or { error } so the test sees rejections as data.
const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error: String(error) }));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function probe() {
  const p = window.svplugin2;
  if (!p) return { hasObject: false };
  return {
    hasObject: true,
    members: Object.keys(p).sort(),
    featureMapIsPromise: p.featureMap instanceof Promise,
  };
}

async function noauth() {
  const p = window.svplugin2;
  return {
    version: await settle(p.getVersion()),
    imageCallback: await settle(p.setImageCallback(() => {})),
    typerStrings: await settle(p.setTyperStrings(['1'])),
    // Too long for the host, and a long list: refused or served, each
    // call settles.
    longArgument: await settle(p.typeScores(['1'.repeat(5 << 20)])),
    manyScores: await settle(p.typeScores(Array(1300).fill(7))),
    functions: functionTraffic(),
  };
}

async function typer() {
  const p = window.svplugin2;
  await p.setChallengeResponse(handshakeResponse(await p.getChallenge()));
  const started = Date.now();
  const result = await settle(p.initTyper('F1', 50, 'd'));
  return { initTyper: result, waitedMs: Date.now() - started };
}

async function camera() {
  const p = window.svplugin2;
  const seconds = Number(params.get('seconds') || 3);
  const showEvery = params.get('show') !== 'first';
  const out = { arrivals: [], sizes: [] };
  out.version = await p.getVersion();
  out.featureMap = await p.featureMap;
  const challenge = await p.getChallenge();
  await p.setChallengeResponse(handshakeResponse(challenge));
  out.cameras = JSON.parse(await p.getCameraList());
  const img = document.getElementById('frame');
  let firstShown = null;
  out.replacedCalls = 0;
  await p.setImageCallback(() => { out.replacedCalls += 1; });
  await p.setImageCallback((url) => {
    out.arrivals.push(performance.timeOrigin + performance.now());
    out.sizes.push(url.length);
    window.lastFrame = url;
    if (showEvery || !firstShown) img.src = url;
    if (!firstShown) firstShown = img.decode().then(() => ({ width: img.naturalWidth, height: img.naturalHeight }));
  });
  await p.setCamera(out.cameras[0]);
  const until = performance.now() + seconds * 1000;
  while (performance.now() < until) await sleep(50);
  await p.stopCamera();
  if (!firstShown) return Object.assign(out, { failure: 'no frame arrived' });
  out.shown = await settle(firstShown);
  await img.decode(); // the last frame is on screen for the screenshot
  out.functions = functionTraffic();
  return out;
}

(async () => {
  const modes = { probe, noauth, camera, typer };
  const mode = modes[params.get('mode')];
  if (!mode) {
    finish({ failure: 'unknown mode' });
    return;
  }
  try {
    finish(await mode());
  } catch (e) {
    finish({ failure: String(e) });
  }
})();
