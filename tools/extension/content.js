// The page's relay, in the extension's isolated world of a listed page. The
// page object (page.js, in the page's own world) cannot reach the extension,
// so it asks for a message port; we hand over one end of a channel and carry
// what comes through it to the service worker and back. The host is started
// only when the page first uses the object.
'use strict';

(() => {
  const channel = new MessageChannel();
  const toPage = channel.port1;
  let handed = false;
  let worker = null;
  let ended = false;

  const end = (reason) => {
    if (ended) return;
    ended = true;
    toPage.postMessage({ cmd: 'Disconnected', error: reason });
  };

  const connect = () => {
    worker = chrome.runtime.connect({ name: 'svplugin2' });
    worker.onMessage.addListener((message) => {
      if (message && message.cmd === 'Disconnected') end(message.error);
      else if (!ended) toPage.postMessage(message);
    });
    worker.onDisconnect.addListener(() => end('host ended'));
  };

  toPage.onmessage = (event) => {
    if (ended) return;
    if (!worker) connect();
    worker.postMessage(event.data);
  };

  const offer = () => {
    if (handed) return;
    handed = true;
    window.postMessage({ svplugin2: 'port' }, window.location.origin, [channel.port2]);
  };
  window.addEventListener('message', (event) => {
    if (event.source === window && event.data && event.data.svplugin2 === 'want-port') offer();
  });
  // In case the page object was set up before us and asked already.
  window.postMessage({ svplugin2: 'relay-ready' }, window.location.origin);
})();
