// Service worker: one host process per page that uses the sheet reader. A
// page's relay (content.js) connects here; we check who it is, start the
// host with connectNative and carry the bridge's messages both ways
// unchanged. The only thing done to them is joining the "Part" messages the
// host splits long answers into (frames can exceed the browser's 1 MiB limit
// for host messages). Closing the page closes its port, which closes the
// host's input; the host then shuts the plug-in and the camera shim down.
'use strict';

importScripts('origins.js');

const PORT_NAME = 'svplugin2';
// Far above one frame; a host that claims more is not believed.
const MAX_JOINED_BYTES = 64 * 1024 * 1024;
const MAX_OPEN_PARTS = 8;

chrome.runtime.onInstalled.addListener(() => {
  scrivoStoredOrigins().then(scrivoSyncContentScripts).catch((e) => console.error('origin list:', e));
});

// Joins {"cmd":"Part","count":N,"data":..,"index":I,"part":P} messages back
// into the message they carry. Returns the whole message when one completes,
// null otherwise.
class PartJoiner {
  constructor() {
    this.open = new Map();
  }

  feed(message) {
    const { part, index, count, data } = message;
    if (!Number.isInteger(part) || !Number.isInteger(index) || !Number.isInteger(count) ||
        typeof data !== 'string' || count < 1 || index >= count) {
      throw new Error('bad part');
    }
    let pending = this.open.get(part);
    if (index === 0) {
      if (pending || this.open.size >= MAX_OPEN_PARTS) throw new Error('too many parts');
      pending = { count, next: 0, pieces: [], bytes: 0 };
      this.open.set(part, pending);
    }
    if (!pending || pending.next !== index || pending.count !== count) {
      this.open.delete(part);
      throw new Error('part out of order');
    }
    pending.pieces.push(data);
    pending.bytes += data.length;
    pending.next += 1;
    if (pending.bytes > MAX_JOINED_BYTES) {
      this.open.delete(part);
      throw new Error('joined message too long');
    }
    if (pending.next < count) return null;
    this.open.delete(part);
    return JSON.parse(pending.pieces.join(''));
  }
}

// A page's relay may connect only from the top frame of a tab showing an
// origin on the list.
async function senderAllowed(sender) {
  if (sender.id !== chrome.runtime.id || !sender.tab || sender.frameId !== 0) return false;
  const origin = sender.origin || (sender.url ? new URL(sender.url).origin : '');
  const origins = await scrivoStoredOrigins();
  return origins.includes(origin);
}

function relay(page) {
  let host = null;
  let closed = false;
  const waiting = [];
  const joiner = new PartJoiner();

  const close = (reason) => {
    if (closed) return;
    closed = true;
    if (host) host.disconnect();
    try {
      page.postMessage({ cmd: 'Disconnected', error: reason });
    } catch (e) {
      // the page is gone already
    }
    page.disconnect();
  };

  page.onDisconnect.addListener(() => {
    closed = true;
    if (host) host.disconnect();
  });
  page.onMessage.addListener((message) => {
    if (closed) return;
    if (host) host.postMessage(message);
    else waiting.push(message);
  });

  senderAllowed(page.sender).then((allowed) => {
    if (closed) return;
    if (!allowed) {
      close('origin not allowed');
      return;
    }
    host = chrome.runtime.connectNative(SCRIVO_HOST_NAME);
    host.onDisconnect.addListener(() => {
      const error = chrome.runtime.lastError;
      close(error ? error.message : 'host ended');
    });
    host.onMessage.addListener((message) => {
      if (closed) return;
      let whole = message;
      if (message && message.cmd === 'Part') {
        try {
          whole = joiner.feed(message);
        } catch (e) {
          console.error('host message:', e.message);
          close('host sent a broken message');
          return;
        }
        if (whole === null) return;
      }
      page.postMessage(whole);
    });
    for (const message of waiting.splice(0)) host.postMessage(message);
  });
}

chrome.runtime.onConnect.addListener((port) => {
  if (port.name !== PORT_NAME) {
    port.disconnect();
    return;
  }
  relay(port);
});
