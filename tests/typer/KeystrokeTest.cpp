#include "GBStrTypeScore.h"
#include "KeyMapHolder.h"

#include <fb/logging.h>
#include <keys/FakeKeys.h>

#include <gtest/gtest.h>

using Keys::FakeKeyPlatform;
using Record = FakeKeyPlatform::Record;

namespace {

const std::uint64_t kShift = Keys::kEventFlagMaskShift;

std::vector<Record> tap(std::uint16_t code) {
    return {FakeKeyPlatform::key(code, true), FakeKeyPlatform::key(code, false)};
}

std::vector<Record> keyRecords(const FakeKeyPlatform& keys) {
    std::vector<Record> out;
    for (const Record& r : keys.records())
        if (r.kind == Record::Key)
            out.push_back(r);
    return out;
}

} // namespace

TEST(KeyMapHolder, HoldsTheFortyEightKeys) {
    const std::map<char, char>& m = KeyMapHolder::get()->map();
    EXPECT_EQ(m.size(), 48u);
    const struct {
        char c;
        int code;
    } cases[] = {{'0', 29}, {'5', 23}, {'6', 22}, {'9', 25}, {'A', 0},  {'I', 34}, {'M', 46}, {'N', 45},
                 {'S', 1},  {'Z', 6},  {'-', 78}, {'/', 75}, {'.', 47}, {' ', 49}, {37, 123}, {38, 126},
                 {39, 124}, {40, 125}, {0, 55},   {10, 36},  {9, 48},   {3, 56}};
    for (const auto& c : cases) {
        ASSERT_EQ(m.count(c.c), 1u) << int(c.c);
        EXPECT_EQ(static_cast<unsigned char>(m.at(c.c)), c.code) << int(c.c);
    }
    for (char c : std::string("az+,$)\xc8"))
        EXPECT_EQ(m.count(c), 0u) << int(c);
    EXPECT_TRUE(isCapsAlpha('A'));
    EXPECT_TRUE(isCapsAlpha('Z'));
    EXPECT_FALSE(isCapsAlpha('a'));
    EXPECT_FALSE(isCapsAlpha('@'));
    EXPECT_FALSE(isCapsAlpha('['));
    EXPECT_FALSE(isCapsAlpha(char(-63)));
}

TEST(SendChar, PostsTheKeysOfOneCharacter) {
    const std::vector<Record> shiftedB = {FakeKeyPlatform::key(11, true, kShift),
                                          FakeKeyPlatform::key(11, false, kShift),
                                          FakeKeyPlatform::key(56, false, 0)};
    const struct {
        char c;
        std::vector<Record> events;
    } cases[] = {
        {'a', {}},           {'B', shiftedB},      {'-', tap(78)}, {'/', tap(75)}, {'.', tap(47)},
        {char(38), tap(126)}, {'7', tap(26)},       {'\t', tap(48)}, {'%', tap(123)}, {'+', {}},
    };
    for (const auto& c : cases) {
        FakeKeyPlatform keys;
        SendChar(keys, c.c);
        EXPECT_EQ(keys.records(), c.events) << "character " << int(c.c);
        EXPECT_EQ(keys.keyReads(), 1);
        EXPECT_EQ(keys.suppressionInterval(), 0.0);
    }
}

TEST(SendChar, LogsEveryCharacterAndWarnsOfOnesWithoutKey) {
    FB::Log::Recorder log;
    FakeKeyPlatform keys;
    SendChar(keys, 'a');
    SendChar(keys, 'B');
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "Printing character: a"));
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Warn, "Typer", "warning: couldn't figure out keycode: a"));
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "Printing character: B"));
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "posting keycode: 11"));
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "Needs shift!: "));
}

TEST(SendChar, WaitsAtMostFortyMillisecondsForHeldKeys) {
    const struct {
        int heldReads;
        int reads;
    } cases[] = {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {-1, 5}};
    for (const auto& c : cases) {
        FakeKeyPlatform keys;
        keys.setHeldKeyReads(c.heldReads);
        SendChar(keys, '1');
        EXPECT_EQ(keys.keyReads(), c.reads) << c.heldReads;
        std::vector<Record> expected(c.reads - 1, FakeKeyPlatform::pause(10000));
        for (const Record& r : tap(18))
            expected.push_back(r);
        EXPECT_EQ(keys.records(), expected) << c.heldReads;
    }
}

TEST(GBStrTypeScore, TypesTheScoreThenTheNextKeyWithTheirPauses) {
    FB::Log::Recorder log;
    FakeKeyPlatform keys;
    GBStrTypeScore(keys, "7.5", "\t", 50, 10);
    const std::vector<Record> expected = {
        FakeKeyPlatform::key(26, true), FakeKeyPlatform::key(26, false), FakeKeyPlatform::pause(50000),
        FakeKeyPlatform::key(47, true), FakeKeyPlatform::key(47, false), FakeKeyPlatform::pause(50000),
        FakeKeyPlatform::key(23, true), FakeKeyPlatform::key(23, false), FakeKeyPlatform::pause(50000),
        FakeKeyPlatform::key(48, true), FakeKeyPlatform::key(48, false), FakeKeyPlatform::pause(10000)};
    EXPECT_EQ(keys.records(), expected);
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "Typing string: 7.5"));
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "Typing rkey: \t"));
}

TEST(GBStrTypeScore, TypesAtMostSixtyFourCharactersUpToTheFirstNul) {
    const std::string seventy(70, '1');
    const struct {
        std::string score;
        std::string rkey;
        std::size_t keys;
    } cases[] = {
        {seventy, "", 64},
        {"", seventy, 64},
        {seventy, seventy, 128},
        {std::string("12\0" "34", 5), "\t", 3},
        {"a1", "", 1}, // an unmapped character still costs its pause
        {"", "", 0},
    };
    for (const auto& c : cases) {
        FakeKeyPlatform keys;
        GBStrTypeScore(keys, c.score, c.rkey.c_str(), 0, 0);
        EXPECT_EQ(keyRecords(keys).size(), 2 * c.keys) << c.score.size() << "/" << c.rkey.size();
    }
    FakeKeyPlatform keys;
    GBStrTypeScore(keys, "a1", "", 5, 0);
    EXPECT_EQ(keys.records().back(), FakeKeyPlatform::pause(5000));
    EXPECT_EQ(keys.records().size(), 4u);
}

TEST(GBStrTypeScore, EmptyScoreTypesTheNextKeyAloneAndNegativePausesAreNone) {
    FakeKeyPlatform keys;
    GBStrTypeScore(keys, "", "\t", 50, 10);
    std::vector<Record> expected = tap(48);
    expected.push_back(FakeKeyPlatform::pause(10000));
    EXPECT_EQ(keys.records(), expected);

    FakeKeyPlatform negative;
    GBStrTypeScore(negative, "1", "\t", -5, -1);
    expected = tap(18);
    expected.push_back(FakeKeyPlatform::pause(0));
    for (const Record& r : tap(48))
        expected.push_back(r);
    expected.push_back(FakeKeyPlatform::pause(0));
    EXPECT_EQ(negative.records(), expected);

    FakeKeyPlatform noRkey;
    GBStrTypeScore(noRkey, "1", nullptr, 0, 0);
    EXPECT_EQ(keyRecords(noRkey).size(), 2u);
}
