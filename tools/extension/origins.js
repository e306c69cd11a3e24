// The origin list: the pages the user allows to use the sheet reader. Shared
// by the service worker (importScripts) and the options page (<script>).
//
// An origin is written as the browser reports it: scheme, host and, when it
// is not the scheme's default, the port ("https://grades.example.org",
// "http://127.0.0.1:8080"). No paths, no wildcards: every allowed site is
// named on its own.
'use strict';

const SCRIVO_HOST_NAME = 'org.scrivo.svplugin2';
const SCRIVO_ORIGINS_KEY = 'origins';
const SCRIVO_SCRIPT_IDS = ['svplugin2-relay', 'svplugin2-page'];

// The canonical form of text as an origin, or null when it is not one we
// accept.
function scrivoCanonicalOrigin(text) {
  let url;
  try {
    url = new URL(String(text).trim());
  } catch (e) {
    return null;
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
  // The URL parser escapes a wildcard rather than refusing it.
  if (url.username || url.password || /[*%]/.test(url.hostname)) return null;
  if ((url.pathname !== '/' && url.pathname !== '') || url.search || url.hash) return null;
  return url.origin;
}

// The match pattern for one origin's pages. Patterns with an explicit port
// match that port only.
function scrivoMatchPattern(origin) {
  return origin + '/*';
}

async function scrivoStoredOrigins() {
  const stored = await chrome.storage.local.get(SCRIVO_ORIGINS_KEY);
  const list = Array.isArray(stored[SCRIVO_ORIGINS_KEY]) ? stored[SCRIVO_ORIGINS_KEY] : [];
  return list.map(scrivoCanonicalOrigin).filter((o) => o !== null);
}

// Makes the registered content scripts match the origin list exactly. The
// browser injects only where it also holds the host permission.
async function scrivoSyncContentScripts(origins) {
  const existing = await chrome.scripting.getRegisteredContentScripts({ ids: SCRIVO_SCRIPT_IDS });
  if (existing.length > 0)
    await chrome.scripting.unregisterContentScripts({ ids: existing.map((s) => s.id) });
  if (origins.length === 0) return;
  const matches = origins.map(scrivoMatchPattern);
  await chrome.scripting.registerContentScripts([
    { id: 'svplugin2-relay', js: ['content.js'], matches, runAt: 'document_start', world: 'ISOLATED' },
    { id: 'svplugin2-page', js: ['page.js'], matches, runAt: 'document_start', world: 'MAIN' },
  ]);
}
