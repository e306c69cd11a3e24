// The origin list: the pages the user allows to use the sheet reader. Shared
// by the service worker (importScripts) and the options page (<script>).
//
// An origin is written as the browser reports it: scheme, host and, when it
// is not the scheme's default, the port ("https://grades.example.org",
// "http://127.0.0.1:8080"). No paths, no wildcards: every allowed site is
// named on its own. http:// only for this computer.
'use strict';

const SCRIVO_HOST_NAME = 'org.scrivo.svplugin2';
const SCRIVO_ORIGINS_KEY = 'origins';
const SCRIVO_SCRIPT_IDS = ['svplugin2-relay', 'svplugin2-page'];

// Plain HTTP is served only from this computer: anywhere else, whoever is on
// the network path could put a script of their own into the page and drive
// the camera and the typer.
const SCRIVO_LOCAL_HOSTS = ['localhost', '127.0.0.1', '[::1]'];

// Reads text as an origin: { origin } when we accept it, { problem } (a text
// for the user) when not; a refused http:// origin also comes with its
// canonical form, so that access granted to it can be given up.
function scrivoParseOrigin(text) {
  const shown = String(text).trim();
  let url;
  try {
    url = new URL(shown);
  } catch (e) {
    return { problem: 'not an origin: ' + shown };
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return { problem: 'not https:// or http://: ' + shown };
  // The URL parser escapes a wildcard rather than refusing it.
  if (url.username || url.password || /[*%]/.test(url.hostname)) return { problem: 'not a single site: ' + shown };
  if ((url.pathname !== '/' && url.pathname !== '') || url.search || url.hash) {
    return { problem: 'a site has no path: ' + shown };
  }
  if (url.protocol === 'http:' && !SCRIVO_LOCAL_HOSTS.includes(url.hostname)) {
    return {
      refusedOrigin: url.origin,
      problem: 'plain http:// is allowed only for localhost, 127.0.0.1 and [::1]; use https:// for ' + url.origin,
    };
  }
  return { origin: url.origin };
}

// The match pattern for one origin's pages. Patterns with an explicit port
// match that port only.
function scrivoMatchPattern(origin) {
  return origin + '/*';
}

// The stored list, read as the options page would read it now:
// { origins, refused }; refused holds { origin, problem } for each entry an
// older version let in and we no longer accept (origin as for
// scrivoParseOrigin's refusedOrigin, else null).
async function scrivoStoredList() {
  const stored = await chrome.storage.local.get(SCRIVO_ORIGINS_KEY);
  const list = Array.isArray(stored[SCRIVO_ORIGINS_KEY]) ? stored[SCRIVO_ORIGINS_KEY] : [];
  const origins = [];
  const refused = [];
  for (const text of list) {
    const parsed = scrivoParseOrigin(text);
    if (parsed.origin) {
      if (!origins.includes(parsed.origin)) origins.push(parsed.origin);
    } else {
      refused.push({ origin: parsed.refusedOrigin || null, problem: parsed.problem });
    }
  }
  return { origins, refused };
}

async function scrivoStoredOrigins() {
  return (await scrivoStoredList()).origins;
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
