#pragma once
// The handshake constants: a key shared with the page. Both plug-ins and
// the page must use the same values; the defaults below are the published
// ones, and a "handshake" mapping in config.yaml may replace any of them.
// A plug-in applies them once at start, on the plug-in thread:
//   setHandshakeSettings(HandshakeSettings::fromConfig(store->getConfigMap()));

#include <fb/variant.h>

#include <array>
#include <cstdint>
#include <string>

struct HandshakeSettings {
    // seed[i] = (s << seedShiftLeft[i & 7]) + (s >> seedShiftRight[(i >> 3) & 7]); each 0..31.
    std::array<unsigned, 8> seedShiftLeft{{3, 7, 11, 13, 17, 19, 23, 29}};
    std::array<unsigned, 8> seedShiftRight{{5, 2, 9, 14, 21, 26, 12, 30}};
    // Generator result words folded into one number, 1..256.
    unsigned foldedWords = 4;
    // Characters run from charOffset to charOffset + charCount - 1, inside
    // the printable range 33..126 ('!'..'~': no blank, so a stray blank in
    // a response is always wrong).
    unsigned charOffset = 33;
    unsigned charCount = 94;
    // The challenge fold: v = rotl(v, foldRotate) ^ (code - foldOffset),
    // starting from foldInitial. foldRotate 0..31, foldOffset 0..255.
    std::uint32_t foldInitial = 0x5C3A9E17u;
    unsigned foldRotate = 7;
    unsigned foldOffset = 33;

    // Empty when every value is in its range, else what is wrong.
    std::string problem() const;

    // The defaults with the entries of config["handshake"] applied (keys
    // seed_shift_left, seed_shift_right, folded_words, char_offset,
    // char_count, fold_initial, fold_rotate, fold_offset). A record that is
    // not a mapping, has a value that does not convert or is out of range
    // is ignored as a whole with a warning: half a key is no key.
    static HandshakeSettings fromConfig(const FB::VariantMap& config);

    bool operator==(const HandshakeSettings& o) const;
};

// The settings the generator and the handshake use in this process; the
// defaults until setHandshakeSettings. Plug-in thread only.
const HandshakeSettings& handshakeSettings();
// Throws std::invalid_argument when the settings have a problem().
void setHandshakeSettings(const HandshakeSettings& settings);
