// Page side of the plug-in handshake: handshakeResponse(challenge) is the
// text to pass to setChallengeResponse after getChallenge. The settings
// must be the plug-in's (the defaults, unless config.yaml replaces them).
// Run as `node page_handshake.js < challenge.txt` to print the response.
'use strict';

const HANDSHAKE_DEFAULTS = {
  seedShiftLeft: [3, 7, 11, 13, 17, 19, 23, 29],
  seedShiftRight: [5, 2, 9, 14, 21, 26, 12, 30],
  foldedWords: 4,
  charOffset: 33,
  charCount: 94,
  foldInitial: 0x5C3A9E17,
  foldRotate: 7,
  foldOffset: 33,
};

function handshakeResponse(challenge, s = HANDSHAKE_DEFAULTS) {
  // Fold the challenge into the 32-bit seed.
  let v = s.foldInitial >>> 0;
  for (let k = 0; k < challenge.length; k++) {
    const r = s.foldRotate;
    if (r) v = ((v << r) | (v >>> (32 - r))) >>> 0;
    v = (v ^ (challenge.charCodeAt(k) - s.foldOffset)) >>> 0;
  }
  // Seed the generator memory; Uint32Array stores wrap modulo 2^32.
  const m = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    m[i] = ((v << s.seedShiftLeft[i & 7]) >>> 0) + (v >>> s.seedShiftRight[(i >> 3) & 7]);
  }
  let a = 0;
  let b = 0;
  const r = new Uint32Array(256);
  let out = '';
  for (let n = 0; n < 128; n++) {
    // One IBAA pass over the memory.
    for (let i = 0; i < 256; i++) {
      const x = m[i];
      a = (((a << 19) ^ (a >>> 13)) + m[(i + 128) & 255]) >>> 0;
      const y = (m[x & 255] + a + b) >>> 0;
      m[i] = y;
      b = (m[(y >>> 8) & 255] + x) >>> 0;
      r[i] = b;
    }
    let word = 0;
    for (let k = 0; k < s.foldedWords; k++) word = (word ^ r[k]) >>> 0;
    out += String.fromCharCode(s.charOffset + (word % s.charCount));
  }
  return out;
}

if (typeof module !== 'undefined' && require.main === module) {
  const challenge = require('fs').readFileSync(0, 'latin1');
  process.stdout.write(handshakeResponse(challenge));
}
if (typeof module !== 'undefined') module.exports = { handshakeResponse, HANDSHAKE_DEFAULTS };
