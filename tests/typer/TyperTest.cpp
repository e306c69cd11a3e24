#include "KeyMapHolder.h"
#include "Typer.h"

#include <fb/logging.h>
#include <keys/FakeKeys.h>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using Keys::FakeKeyPlatform;
using Record = FakeKeyPlatform::Record;

namespace {

const std::uint32_t kF5 = 96, kF6 = 97, kShiftModifier = Keys::kShiftKeyModifier;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Holds a typing thread at its pauses until released, or until its thread
// is asked to stop, so a test can act while a typing runs.
class Gate {
public:
    void pause() {
        std::unique_lock<std::mutex> l(m);
        ++waiting;
        while (!open && !boost::this_thread::interruption_requested())
            cv.wait_for(l, std::chrono::milliseconds(1));
        --waiting;
    }
    void release() {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
    bool blocked() {
        std::lock_guard<std::mutex> l(m);
        return waiting > 0;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
};

// The key-down codes a string would post, next key included.
std::vector<int> keysOf(const std::string& text) {
    std::vector<int> out;
    for (char c : text) {
        char code;
        if (KeyMapHolder::get()->lookup(c, code))
            out.push_back(static_cast<unsigned char>(code));
    }
    return out;
}

std::vector<int> keysOf(const std::vector<std::string>& scores, const std::string& rkey) {
    std::vector<int> out;
    for (const std::string& s : scores)
        for (int k : keysOf(s + rkey))
            out.push_back(k);
    return out;
}

class TyperTest : public ::testing::Test {
protected:
    std::vector<int> typedKeys() const {
        std::vector<int> out;
        for (const Record& r : keys->records())
            if (r.kind == Record::Key && r.keyDown && r.keyCode != Keys::kShiftKeyCode)
                out.push_back(r.keyCode);
        return out;
    }
    bool registeredFor(std::uint32_t code) const {
        auto r = keys->registeredHotKeys();
        return r.size() == 2 && r[0].keyCode == code && r[1].keyCode == code;
    }
    // Arms with F6 and waits until the hot-key thread has registered it.
    void arm(TyperUser* user = nullptr) {
        if (user)
            user->initTyper("F6", 0, "\t", 0);
        else
            typer->initTyper("F6", 0, "\t", 0);
        ASSERT_TRUE(waitFor([&] { return registeredFor(kF6); }));
    }
    bool typedAndIdle(const std::vector<int>& expected) {
        return waitFor([&] { return typedKeys() == expected && !typer->isTyping(); });
    }
    void holdTyping() {
        keys->setSleeper([this](std::uint64_t) { gate.pause(); });
    }

    std::shared_ptr<FakeKeyPlatform> keys = std::make_shared<FakeKeyPlatform>();
    Gate gate;
    FB::Log::Recorder log;
    std::unique_ptr<Typer> typer{new Typer(keys)};
};

} // namespace

TEST_F(TyperTest, InvalidFunctionKeysWarnAndRegisterNothingButCount) {
    int count = 0;
    for (const char* name : {"F13", "f5", "", "F0", " F5", "F5 ", "F05"}) {
        typer->initTyper(name, 100, "\t", 0);
        EXPECT_EQ(typer->getUserCount(), ++count) << name;
    }
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Warn, "Typer", "Invalid function key"));
    EXPECT_TRUE(keys->registeredHotKeys().empty());
    EXPECT_EQ(keys->handlerCount(), 0u);
}

TEST_F(TyperTest, EachFunctionKeyRegistersItselfAloneAndWithShift) {
    for (int i = 1; i <= 12; ++i) {
        typer->initTyper("F" + std::to_string(i), 0, "\t", 0);
        ASSERT_TRUE(waitFor([&] { return registeredFor(Typer::fnkeyTable[i]); })) << i;
        auto r = keys->registeredHotKeys();
        EXPECT_EQ(r[0].modifiers, 0u);
        EXPECT_EQ(r[0].id, (Keys::HotKeyID{Keys::fourCharCode('s', 'v', '0', '1'), 1}));
        EXPECT_EQ(r[1].modifiers, kShiftModifier);
        EXPECT_EQ(r[1].id, (Keys::HotKeyID{Keys::fourCharCode('s', 'v', '0', '2'), 2}));
        // Re-arming replaces the handler rather than adding one.
        EXPECT_EQ(keys->handlerCount(), 1u);
    }
    EXPECT_EQ(Typer::fnkeyTable[6], kF6);
    EXPECT_EQ(typer->getUserCount(), 12);
}

TEST_F(TyperTest, PausesFollowTheDelaysGivenToInitTyper) {
    const struct {
        long delay, rkeyDelay;
        std::uint64_t scorePause, rkeyPause;
    } cases[] = {
        {100, 0, 100000, 100000}, {100, -3, 100000, 100000}, {100, 20, 100000, 20000},
        {-5, 0, 0, 0},            {-5, 20, 0, 20000},        {0, -7, 0, 0},
        {30, 1, 30000, 1000},
        // A page's pauses stop at ten seconds.
        {2147483647, 0, 10000000, 10000000}, {10000, 10001, 10000000, 10000000},
        {100, LONG_MAX, 100000, 10000000},  {LONG_MIN, LONG_MAX, 0, 10000000},
        {LONG_MAX, LONG_MIN, 10000000, 10000000},
    };
    for (const auto& c : cases) {
        keys->clearRecords();
        typer->initTyper("F5", c.delay, "\t", c.rkeyDelay);
        typer->typeScore("1");
        const std::vector<Record> expected = {
            FakeKeyPlatform::key(18, true), FakeKeyPlatform::key(18, false), FakeKeyPlatform::pause(c.scorePause),
            FakeKeyPlatform::key(48, true), FakeKeyPlatform::key(48, false), FakeKeyPlatform::pause(c.rkeyPause)};
        EXPECT_EQ(keys->records(), expected) << c.delay << ", " << c.rkeyDelay;
    }
}

TEST(TyperScoreRule, NumericAndStringScores) {
    const struct {
        const char* score;
        bool numeric, string;
    } cases[] = {
        {"95", true, true},       {"7.5", true, true},     {"1/2", true, true},   {"A", true, true},
        {"B+", false, false},     {"-3", false, true},     {"3-", false, false},  {"12.5.1", true, true},
        {"1.2.3.4", false, false}, {"AB", false, false},   {"a", false, false},   {"", true, true},
        {"1/2/3", false, false},  {"--3", false, false},   {"-", false, true},    {"-A.5", false, true},
        {"9 5", false, false},    {"1,5", false, false},   {"..", true, true},    {"A1/2.5.", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Typer::isValidScore(c.score, false), c.numeric) << c.score;
        EXPECT_EQ(Typer::isValidScore(c.score, true), c.string) << c.score;
    }
    EXPECT_FALSE(Typer::isValidScore(std::string("1\0", 2), true));
}

TEST_F(TyperTest, ScoresThatBreakTheRuleTypeTheirNextKeyAlone) {
    const std::vector<std::string> scores = {"95", "7.5", "1/2", "A", "B+", "-3", "3-", "12.5.1", "1.2.3.4", "AB", "a"};
    typer->initTyper("F6", 0, "\t", 0);
    for (bool stringScores : {false, true}) {
        keys->clearRecords();
        std::vector<std::string> passing;
        for (const std::string& s : scores)
            passing.push_back(Typer::isValidScore(s, stringScores) ? s : "");
        if (stringScores)
            typer->typeScoreStr(scores);
        else
            typer->typeScores(scores);
        EXPECT_TRUE(typedAndIdle(keysOf(passing, "\t"))) << stringScores;
    }
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "Beginning to type scores..."));
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "Beginning to type string scores..."));
}

TEST_F(TyperTest, HotKeyWithNothingQueuedRaisesTheFlagOnce) {
    arm();
    for (std::uint32_t modifiers : {0u, kShiftModifier}) {
        ASSERT_TRUE(keys->pressHotKey(kF6, modifiers));
        EXPECT_TRUE(waitFor([&] { return typer->getHotKeyPressed(); })) << modifiers;
        EXPECT_FALSE(typer->getHotKeyPressed());
    }
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "Hot key press detected..."));
    EXPECT_TRUE(typedKeys().empty());
    EXPECT_FALSE(keys->pressHotKey(kF5, 0));
}

TEST_F(TyperTest, HotKeyTypesTheQueuedStringsOnEveryPress) {
    arm();
    const std::vector<std::string> strings = {"95", "-3", "a"};
    typer->setTyperStrings(strings);
    std::vector<int> expected;
    for (std::uint32_t modifiers : {0u, kShiftModifier, 0u}) {
        for (int k : keysOf({"95", "-3", ""}, "\t"))
            expected.push_back(k);
        ASSERT_TRUE(keys->pressHotKey(kF6, modifiers));
        EXPECT_TRUE(typedAndIdle(expected)) << modifiers;
    }
    EXPECT_FALSE(typer->getHotKeyPressed());

    typer->clearTyperStrings();
    ASSERT_TRUE(keys->pressHotKey(kF6, 0));
    EXPECT_TRUE(waitFor([&] { return typer->getHotKeyPressed(); }));
    EXPECT_EQ(typedKeys(), expected);
}

TEST_F(TyperTest, ARefusedHotKeyGoesUnreportedAndTheOtherStillWorks) {
    keys->refuseHotKey(kF6, 0);
    typer->initTyper("F6", 0, "\t", 0);
    ASSERT_TRUE(waitFor([&] { return keys->registeredHotKeys().size() == 1; }));
    EXPECT_EQ(keys->registeredHotKeys()[0].modifiers, kShiftModifier);
    EXPECT_FALSE(keys->pressHotKey(kF6, 0));
    ASSERT_TRUE(keys->pressHotKey(kF6, kShiftModifier));
    EXPECT_TRUE(waitFor([&] { return typer->getHotKeyPressed(); }));
    for (const auto& line : log.lines())
        EXPECT_LT(line.level, FB::Log::LogLevel_Warn) << line.text;
}

TEST_F(TyperTest, APressWhileTypingTypesNothingMore) {
    arm();
    holdTyping();
    typer->setTyperStrings({"1"});
    ASSERT_TRUE(keys->pressHotKey(kF6, 0));
    ASSERT_TRUE(waitFor([&] { return gate.blocked(); }));
    ASSERT_TRUE(keys->pressHotKey(kF6, kShiftModifier));
    EXPECT_TRUE(waitFor([&] {
        return log.contains(FB::Log::LogLevel_Error, "Typer", "Attempted to start string typing when already typing");
    }));
    gate.release();
    EXPECT_TRUE(typedAndIdle(keysOf({"1"}, "\t")));
    EXPECT_FALSE(typer->getHotKeyPressed());
}

TEST_F(TyperTest, ASecondTypingRequestWhileOneRunsIsRefused) {
    typer->initTyper("F6", 0, "\t", 0);
    holdTyping();
    typer->typeScores({"1"});
    for (bool stringScores : {false, true}) {
        try {
            if (stringScores)
                typer->typeScoreStr({"2"});
            else
                typer->typeScores({"2"});
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Typer already running");
        }
    }
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Error, "Typer", "Attempted to start typing when already typing"));
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Error, "Typer", "Attempted to start string typing when already typing"));
    gate.release();
    EXPECT_TRUE(typedAndIdle(keysOf({"1"}, "\t")));
    // A finished typing does not stand in the way of the next one.
    for (int round = 0; round < 3; ++round) {
        ASSERT_NO_THROW(typer->typeScores({"7"}));
        ASSERT_TRUE(waitFor([&] { return !typer->isTyping(); }));
    }
    EXPECT_TRUE(typedAndIdle(keysOf({"1", "7", "7", "7"}, "\t")));
}

// Whether the typer was armed before or never (an invalid key arms
// nothing), a valid initTyper ends the typing in progress.
TEST_F(TyperTest, ReArmingDuringATypingStopsItAtOnce) {
    for (const char* firstKey : {"F6", "F13"}) {
        SCOPED_TRACE(firstKey);
        keys = std::make_shared<FakeKeyPlatform>();
        typer.reset(new Typer(keys));
        Gate held;
        typer->initTyper(firstKey, 0, "\t", 0);
        if (std::string(firstKey) == "F6") {
            ASSERT_TRUE(waitFor([&] { return registeredFor(kF6); }));
        }
        keys->setSleeper([&](std::uint64_t) { held.pause(); });
        typer->typeScores({"12", "34", "56"});
        ASSERT_TRUE(waitFor([&] { return held.blocked(); }));
        typer->initTyper("F5", 0, "\n", 0);
        EXPECT_FALSE(typer->isTyping());
        EXPECT_EQ(typedKeys(), keysOf("1"));
        EXPECT_TRUE(waitFor([&] { return registeredFor(kF5); }));
        EXPECT_FALSE(keys->pressHotKey(kF6, 0));

        // The new settings apply to the next typing.
        held.release();
        keys->clearRecords();
        typer->typeScores({"7"});
        EXPECT_TRUE(typedAndIdle(keysOf({"7"}, "\n")));
        typer.reset(); // before the gate it may still use
    }
}

TEST_F(TyperTest, TheLastUserLeavingStopsEverything) {
    TyperUser first(typer.get()), second(typer.get()), idle(typer.get());
    first.initTyper("F6", 0, "\t", 0);
    first.initTyper("F13", 0, "\t", 0);
    arm(&second);
    EXPECT_EQ(typer->getUserCount(), 3);
    EXPECT_EQ(first.count(), 2);
    EXPECT_EQ(idle.typer(), nullptr);

    idle.release();
    first.release();
    EXPECT_EQ(typer->getUserCount(), 1);
    EXPECT_TRUE(registeredFor(kF6));

    typer->setTyperStrings({"1"});
    typer->clearTyperStrings();
    ASSERT_TRUE(keys->pressHotKey(kF6, 0));
    ASSERT_TRUE(waitFor([&] { return log.contains(FB::Log::LogLevel_Info, "Typer", "Hot key press detected..."); }));
    typer->setTyperStrings({"1"});
    second.release();
    EXPECT_EQ(typer->getUserCount(), 0);
    EXPECT_TRUE(keys->registeredHotKeys().empty());
    EXPECT_EQ(keys->handlerCount(), 0u);
    EXPECT_FALSE(typer->getHotKeyPressed());

    // Armed again, a press finds nothing queued.
    TyperUser again(typer.get());
    arm(&again);
    ASSERT_TRUE(keys->pressHotKey(kF6, 0));
    EXPECT_TRUE(waitFor([&] { return typer->getHotKeyPressed(); }));
    EXPECT_TRUE(typedKeys().empty());
}

// A page that asks for endless pauses: whatever ends the typing returns at
// once and nothing is typed after it, in both forms of the typer and for
// every kind of typing. The sleeper holds the first pause until the typing
// thread is asked to stop, so no test time is spent in it.
TEST(TyperStop, AHugePauseNeverHoldsUpWhatEndsATyping) {
    enum Kind { Numeric, Strings, HotKeyStrings };
    enum Way { Stop, ReArm, LastUserGone, TyperGone };
    const char* const kinds[] = {"numeric scores", "string scores", "hot-key strings"};
    const char* const ways[] = {"stop", "re-arm", "last user gone", "typer gone"};
    for (bool revised : {false, true}) {
        for (Kind kind : {Numeric, Strings, HotKeyStrings}) {
            for (Way way : {Stop, ReArm, LastUserGone, TyperGone}) {
                SCOPED_TRACE(std::string(revised ? "interruptible form, " : "first form, ") + kinds[kind] + ", " +
                             ways[way]);
                auto platform = std::make_shared<FakeKeyPlatform>();
                Gate held;
                platform->setSleeper([&](std::uint64_t) { held.pause(); });
                auto typer = std::make_unique<Typer>(platform);
                typer->setInterruptible(revised, std::chrono::milliseconds(20));
                // The user a plug-in keeps; the typer going first needs none.
                auto user = std::make_unique<TyperUser>(typer.get());
                if (way == TyperGone)
                    typer->initTyper("F6", 2147483647, "\t", 2147483647);
                else
                    user->initTyper("F6", 2147483647, "\t", 2147483647);

                const std::vector<std::string> scores = {"12", "34"};
                if (kind == Numeric) {
                    typer->typeScores(scores);
                } else if (kind == Strings) {
                    typer->typeScoreStr(scores);
                } else {
                    typer->setTyperStrings(scores);
                    ASSERT_TRUE(waitFor([&] { return platform->registeredHotKeys().size() == 2; }));
                    ASSERT_TRUE(platform->pressHotKey(kF6, 0));
                }
                ASSERT_TRUE(waitFor([&] { return held.blocked(); }));

                const auto begin = std::chrono::steady_clock::now();
                if (way == Stop)
                    typer->stopTyper();
                else if (way == ReArm)
                    user->initTyper("F5", 0, "\t", 0);
                else if (way == LastUserGone)
                    user.reset();
                else
                    typer.reset();
                EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
                if (typer) {
                    EXPECT_FALSE(typer->isTyping());
                }
                // The "1", then its pause cut to ten seconds and cut short.
                const std::vector<Record> expected = {FakeKeyPlatform::key(18, true), FakeKeyPlatform::key(18, false),
                                                      FakeKeyPlatform::pause(10000000)};
                EXPECT_EQ(platform->records(), expected);
                user.reset();
            }
        }
    }
}
