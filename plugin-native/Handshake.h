#pragma once
// The page handshake: a scripting object draws a 128-character challenge
// when it is made; the page answers with the response computed from it, and
// every gated page call checks that answer again.
//
// Plug-in thread only: making a challenge and checkAuth reseed the
// process-wide generator (ibaa.h).

#include <cstddef>
#include <cstdint>
#include <string>

class Handshake {
public:
    static constexpr std::size_t ChallengeLength = 128;

    // Draws the challenge from a generator seeded with the processor clock
    // plus the wall-clock seconds, so every scripting object differs.
    Handshake();
    // Draws the challenge from the given seed (tests, page-side tools).
    explicit Handshake(std::uint32_t seed);

    const std::string& getChallenge() const { return challenge; }
    const std::string& getResponse() const { return response; }
    // Keeps the page's answer; each call replaces the last one.
    void setChallengeResponse(const std::string& text);
    // True when the stored response is exactly the expected response.
    bool checkAuth() const;

private:
    std::string challenge; // never changes once drawn
    std::string response;  // empty until the page answers
};

// The next n generator numbers, each reduced into the character range.
std::string drawCharacters(std::size_t n);
// The challenge folded to the 32-bit value that seeds the response.
std::uint32_t foldChallenge(const std::string& challenge);
// The response a page must give for challenge (reseeds the generator).
std::string expectedResponse(const std::string& challenge);
