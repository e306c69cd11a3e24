/*
 * Tests the handshake challenge and response. A Handshake built from a seed draws a 128-character
 * challenge inside the configured character range; expectedResponse computes the plug-in's answer,
 * and checkAuth compares it with the last response set. Answers are cross-checked against
 * pageResponse from PageSide and against a page script run under node. The settings are
 * process-wide through setHandshakeSettings, and fromConfig reads them from string-valued maps,
 * falling back to the defaults with one warning when any value is bad.
 */
#include "Handshake.h"
#include "HandshakeSettings.h"
#include "MissingTool.h"
#include "PageSide.h"
#include "ibaa.h"

#include <fb/logging.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

class HandshakeTest : public ::testing::Test {
protected:
    // The settings are global, so resetting them after each test keeps one test's changes from
    // reaching the next.
    void TearDown() override { setHandshakeSettings(HandshakeSettings()); }
};

// Other valid settings: characters from '0' for ten, so '0' to '9', folding all 256 words with no
// rotation.
HandshakeSettings digitsOnly() {
    HandshakeSettings s;
    s.seedShiftLeft = {{0, 1, 2, 3, 4, 5, 6, 31}};
    s.seedShiftRight = {{31, 30, 29, 28, 1, 0, 16, 8}};
    s.foldedWords = 256;
    s.charOffset = '0';
    s.charCount = 10;
    s.foldInitial = 0;
    s.foldRotate = 0;
    s.foldOffset = 255;
    return s;
}

// Checks the half-open range [charOffset, charOffset + charCount); iterating as unsigned char
// keeps bytes above 127 from turning negative.
bool allInRange(const std::string& text, const HandshakeSettings& s) {
    for (unsigned char c : text)
        if (c < s.charOffset || c >= s.charOffset + s.charCount)
            return false;
    return true;
}

} // namespace

TEST_F(HandshakeTest, ChallengeInRangeAndResponseMatchesPageSide) {
    for (const HandshakeSettings& s : {HandshakeSettings(), digitsOnly()}) {
        setHandshakeSettings(s);
        // The seeds are 1, a middle value and the 32-bit maximum.
        for (std::uint32_t seed : {1u, 123456789u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(seed);
            Handshake h(seed);
            const std::string& c = h.getChallenge();
            ASSERT_EQ(c.size(), 128u);
            EXPECT_TRUE(allInRange(c, s)) << c;
            // The page side and the plug-in must agree under both sets of settings.
            std::string answer = pageResponse(c, s);
            EXPECT_EQ(expectedResponse(c), answer);
            EXPECT_TRUE(allInRange(answer, s)) << answer;
            h.setChallengeResponse(answer);
            EXPECT_TRUE(h.checkAuth());
        }
    }
    // The default-constructed challenge cannot be predicted here, so only its length and character
    // range are checked.
    Handshake clockSeeded;
    EXPECT_EQ(clockSeeded.getChallenge().size(), 128u);
    EXPECT_TRUE(allInRange(clockSeeded.getChallenge(), HandshakeSettings()));
}

// The pair that the README gives page authors: pages already written against
// the default constants must keep working, so the defaults may never drift.
TEST_F(HandshakeTest, DefaultConstantsGiveThePublishedPair) {
    // A fixed literal pair; any change to the default constants or to the algorithm changes the
    // response.
    const std::string challenge =
        ")HWYY6V!pyvr5.$-{$,-VthRDna{JWO+'h$^!7{F^V|MlVY{`2IV(pz1})@(^o{0AM}%Coa'FxK5t],esPbd.Xp%OAK^7L-Z}YW.0B9d$lb="
        "Fevn8*2cZU:-e'QbXD{8";
    const std::string response =
        "ncF`-(ENeKZ>%R^ZPg?%(8q:r#TGX}e5eJ0|'Wy@s`euAz{+$?^A-&`(C|{;?Z93f]Js::Dp|b[a;5*lc^SXCAMehj1LCK>K)WoOYLCjmBb[j2#"
        "c/.~.3N4_$a&$#8Jw";
    ASSERT_EQ(challenge.size(), 128u);
    EXPECT_EQ(expectedResponse(challenge), response);
}

TEST_F(HandshakeTest, SameChallengeSameResponseWhateverWasDrawnBefore) {
    Handshake h(42);
    std::string first = expectedResponse(h.getChallenge());
    // Reseeding the shared generator, drawing 1000 characters and building another Handshake must
    // not change h's stored challenge or its response.
    seed_rand(7);
    drawCharacters(1000);
    Handshake other(99);
    EXPECT_EQ(expectedResponse(h.getChallenge()), first);
}

TEST_F(HandshakeTest, CheckAuthFollowsTheLastResponse) {
    Handshake h(2024);
    const std::string right = expectedResponse(h.getChallenge());
    std::string wrong = right;
    // wrong differs from right in exactly one character: an 'A' becomes 'B', and anything else
    // becomes 'A'.
    wrong[5] = wrong[5] == 'A' ? 'B' : 'A';

    // checkAuth is false before any response has been set.
    EXPECT_FALSE(h.checkAuth()) << "no response yet";
    struct Step {
        std::string response;
        bool accepted;
    } steps[] = {
        {right, true},
        {wrong, false},
        {right, true},
        {right + " ", false},
        {right.substr(0, 127), false},
        {"", false},
        {right, true}, // no lock-out after wrong answers
    };
    // Each response replaces the previous one, and checking twice shows that a check does not use
    // up the response. A trailing blank, 127 characters or an empty string are all refused.
    for (const Step& step : steps) {
        h.setChallengeResponse(step.response);
        EXPECT_EQ(h.checkAuth(), step.accepted) << "response '" << step.response << "'";
        EXPECT_EQ(h.checkAuth(), step.accepted) << "second check of the same response";
    }
}

TEST_F(HandshakeTest, TwoObjectsHaveTheirOwnChallenges) {
    Handshake a(1000), b(1001);
    // Different seeds give different challenges, so a's answer given to b fails.
    ASSERT_NE(a.getChallenge(), b.getChallenge());
    a.setChallengeResponse(expectedResponse(a.getChallenge()));
    b.setChallengeResponse(expectedResponse(a.getChallenge()));
    EXPECT_TRUE(a.checkAuth());
    EXPECT_FALSE(b.checkAuth());
}

TEST_F(HandshakeTest, SettingsFromConfig) {
    using FB::VariantList;
    using FB::VariantMap;
    // Builds a list of std::string values, matching what the loader produces.
    auto strings = [](std::initializer_list<const char*> xs) {
        VariantList l;
        for (const char* x : xs)
            l.emplace_back(std::string(x));
        return l;
    };
    // Values arrive as text, as the YAML loader gives them.
    VariantMap full{{"handshake", VariantMap{
                                      {"seed_shift_left", strings({"0", "1", "2", "3", "4", "5", "6", "31"})},
                                      {"seed_shift_right", strings({"31", "30", "29", "28", "1", "0", "16", "8"})},
                                      {"folded_words", std::string("256")},
                                      {"char_offset", std::string("48")},
                                      {"char_count", std::string("10")},
                                      {"fold_initial", std::string("0")},
                                      {"fold_rotate", std::string("0")},
                                      {"fold_offset", std::string("255")},
                                  }}};
    // With every key given as text, fromConfig gives exactly digitsOnly; 48 is the code of '0'.
    EXPECT_TRUE(HandshakeSettings::fromConfig(full) == digitsOnly());

    HandshakeSettings oneChanged;
    oneChanged.foldedWords = 9;
    // Missing keys keep their defaults, so only folded_words changes.
    EXPECT_TRUE(HandshakeSettings::fromConfig({{"handshake", VariantMap{{"folded_words", std::string("9")}}}}) ==
                oneChanged);
    // A map without a "handshake" key gives the defaults.
    EXPECT_TRUE(HandshakeSettings::fromConfig({{"use_msmf", false}}) == HandshakeSettings());

    // Any bad value makes the whole settings fall back to the defaults, not just that key. Bad
    // values are: a shift of 32 or more, a list not of eight, folded_words outside 1..256, a range
    // past the printable characters or including the blank, a negative count, an offset plus count
    // past 32 bits, a rotation of 32, and an initial value above 32 bits.
    struct Bad {
        const char* what;
        FB::variant record;
    } bad[] = {
        {"not a mapping", std::string("secret")},
        {"shift of 32", VariantMap{{"seed_shift_left", strings({"0", "1", "2", "3", "4", "5", "6", "32"})}}},
        {"seven shifts", VariantMap{{"seed_shift_right", strings({"0", "1", "2", "3", "4", "5", "6"})}}},
        {"shift not a number", VariantMap{{"seed_shift_right", strings({"0", "1", "2", "x", "4", "5", "6", "7"})}}},
        {"no folded words", VariantMap{{"folded_words", std::string("0")}}},
        {"too many folded words", VariantMap{{"folded_words", std::string("257")}}},
        {"range past the printable", VariantMap{{"char_offset", std::string("100")}, {"char_count", std::string("30")}}},
        {"range with the blank", VariantMap{{"char_offset", std::string("32")}}},
        {"negative count", VariantMap{{"char_count", std::string("-5")}}},
        {"count that wraps the sum", VariantMap{{"char_count", std::string("4294967295")}}},
        {"offset that wraps the sum",
         VariantMap{{"char_offset", std::string("4294967290")}, {"char_count", std::string("10")}}},
        {"rotation of 32", VariantMap{{"fold_rotate", std::string("32")}}},
        {"initial beyond 32 bits", VariantMap{{"fold_initial", std::string("4294967296")}}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        // The Recorder collects the log lines written while it is in scope, so exactly one warning
        // can be checked for each case.
        FB::Log::Recorder log;
        EXPECT_TRUE(HandshakeSettings::fromConfig({{"handshake", b.record}}) == HandshakeSettings());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, FB::Log::LogLevel_Warn);
    }

    // setHandshakeSettings throws invalid_argument on invalid settings and leaves the current ones
    // in place.
    HandshakeSettings invalid;
    invalid.foldRotate = 40;
    EXPECT_THROW(setHandshakeSettings(invalid), std::invalid_argument);
    EXPECT_TRUE(handshakeSettings() == HandshakeSettings());
}

// The page script that the README gives page authors must agree with the
// plug-in; needs node (which CI installs).
TEST_F(HandshakeTest, PageScriptGivesTheSameResponse) {
    // When node is not on the PATH, the test goes through SKIP_OR_FAIL_FOR_MISSING_TOOL.
    if (std::system("command -v node >/dev/null 2>&1") != 0)
        SKIP_OR_FAIL_FOR_MISSING_TOOL("node is not installed");
    // mkdtemp fills in the X's of dir in place.
    char dir[] = "/tmp/handshake-js-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string in = std::string(dir) + "/challenge", out = std::string(dir) + "/response";
    for (std::uint32_t seed : {5u, 77777u}) {
        Handshake h(seed);
        std::ofstream(in, std::ios::binary) << h.getChallenge();
        // The challenge goes to the script on standard input and the response comes back on
        // standard output; the preprocessor joins SCRIVO_SOURCE_DIR into the string literal.
        std::string cmd = "node " SCRIVO_SOURCE_DIR "/tests/handshake/page_handshake.js <" + in + " >" + out;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::stringstream got;
        got << std::ifstream(out, std::ios::binary).rdbuf();
        // The output is compared byte for byte, so even a trailing newline from the script would
        // fail.
        EXPECT_EQ(got.str(), expectedResponse(h.getChallenge()));
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
}
