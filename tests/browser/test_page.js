// The browser test's page. ?mode= chooses what it does; the outcome lands in
// window.testResult (the test reads it over the DevTools protocol) and in the
// title ("done" or "failed").
//   probe   report whether the page object is there and what it offers
//   noauth  skip the handshake and ask for frames
//   camera  handshake, camera list, start the first camera, take frames for
//           ?seconds=N, stop; every callback's arrival time is kept; every
//           frame is shown unless ?show=first
'use strict';

const params = new URLSearchParams(window.location.search);
const status = document.getElementById('status');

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
  };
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
  return out;
}

(async () => {
  const modes = { probe, noauth, camera };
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
