// The options page: the list of origins whose pages get the sheet reader.
// Saving asks the browser for access to exactly those sites (the user
// confirms new ones), gives up access to sites taken off the list, and
// registers the page scripts for the list.
'use strict';

// Parses the text area: one origin a line. Returns { origins, bad }, bad
// holding a text for each line refused.
function parseOrigins(text) {
  const origins = [];
  const bad = [];
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue;
    const parsed = scrivoParseOrigin(line);
    if (!parsed.origin) bad.push(parsed.problem);
    else if (!origins.includes(parsed.origin)) origins.push(parsed.origin);
  }
  return { origins, bad };
}

// Stores the list; resolves with a text for the user.
async function saveOrigins(origins) {
  const stored = await scrivoStoredList();
  // Sites an older list let in and we refuse now give their access up too.
  const previous = stored.origins.concat(stored.refused.map((r) => r.origin).filter((o) => o !== null));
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

// Shows the stored list; entries we no longer accept are named, not shown
// as if they were served.
async function showOrigins() {
  const { origins, refused } = await scrivoStoredList();
  document.getElementById('origins').value = origins.join('\n');
  if (refused.length > 0) {
    document.getElementById('status').textContent =
      'Not served, from the saved list: ' + refused.map((r) => r.problem).join('; ') + '. Save to drop them.';
  }
}

document.addEventListener('DOMContentLoaded', () => {
  showOrigins();
  document.getElementById('save').addEventListener('click', async () => {
    const status = document.getElementById('status');
    const { origins, bad } = parseOrigins(document.getElementById('origins').value);
    if (bad.length > 0) {
      status.textContent = 'Not saved: ' + bad.join('; ');
      return;
    }
    try {
      status.textContent = await saveOrigins(origins);
    } catch (e) {
      status.textContent = 'Not saved: ' + e.message;
    }
  });
});
