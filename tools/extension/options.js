// The options page: the list of origins whose pages get the sheet reader.
// Saving asks the browser for access to exactly those sites (the user
// confirms new ones), gives up access to sites taken off the list, and
// registers the page scripts for the list.
'use strict';

// Parses the text area: one origin a line. Returns { origins, bad }.
function parseOrigins(text) {
  const origins = [];
  const bad = [];
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue;
    const origin = scrivoCanonicalOrigin(line);
    if (origin === null) bad.push(line.trim());
    else if (!origins.includes(origin)) origins.push(origin);
  }
  return { origins, bad };
}

// Stores the list; resolves with a text for the user.
async function saveOrigins(origins) {
  const previous = await scrivoStoredOrigins();
  const wanted = origins.map(scrivoMatchPattern);
  if (wanted.length > 0 && !(await chrome.permissions.contains({ origins: wanted }))) {
    if (!(await chrome.permissions.request({ origins: wanted }))) return 'Not saved: access to the sites was refused.';
  }
  const dropped = previous.filter((o) => !origins.includes(o)).map(scrivoMatchPattern);
  if (dropped.length > 0) {
    // Access the browser will not give back (granted with the install) is
    // no reason to keep a site on the list.
    await chrome.permissions.remove({ origins: dropped }).catch((e) => console.warn('keeping access:', e.message));
  }
  await chrome.storage.local.set({ [SCRIVO_ORIGINS_KEY]: origins });
  await scrivoSyncContentScripts(origins);
  return 'Saved. Reload the listed pages to use the sheet reader there.';
}

async function showOrigins() {
  document.getElementById('origins').value = (await scrivoStoredOrigins()).join('\n');
}

document.addEventListener('DOMContentLoaded', () => {
  showOrigins();
  document.getElementById('save').addEventListener('click', async () => {
    const status = document.getElementById('status');
    const { origins, bad } = parseOrigins(document.getElementById('origins').value);
    if (bad.length > 0) {
      status.textContent = 'Not saved: not an origin: ' + bad.join(', ');
      return;
    }
    try {
      status.textContent = await saveOrigins(origins);
    } catch (e) {
      status.textContent = 'Not saved: ' + e.message;
    }
  });
});
