#include "KeyMapHolder.h"
#include "Typer.h"

#include <fb/logging.h>
#include <keys/FakeKeys.h>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using Keys::FakeKeyPlatform;
using Record = FakeKeyPlatform::Record;

namespace {

const std::uint32_t kF5 = 96, kF6 = 97, kShift = Keys::kShiftKeyModifier;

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
        EXPECT_EQ(r[1].modifiers, kShift);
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
    for (std::uint32_t modifiers : {0u, kShift}) {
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
    for (std::uint32_t modifiers : {0u, kShift, 0u}) {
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

TEST_F(TyperTest, APressWhileTypingTypesNothingMore) {
    arm();
    holdTyping();
    typer->setTyperStrings({"1"});
    ASSERT_TRUE(keys->pressHotKey(kF6, 0));
    ASSERT_TRUE(waitFor([&] { return gate.blocked(); }));
    ASSERT_TRUE(keys->pressHotKey(kF6, kShift));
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

TEST_F(TyperTest, ReArmingDuringATypingStopsItAfterTheCurrentString) {
    arm();
    holdTyping();
    typer->typeScores({"12", "34", "56"});
    ASSERT_TRUE(waitFor([&] { return gate.blocked(); }));
    typer->initTyper("F5", 0, "\n", 0);
    EXPECT_FALSE(typer->isTyping());
    EXPECT_EQ(typedKeys(), keysOf({"12"}, "\t"));
    EXPECT_TRUE(waitFor([&] { return registeredFor(kF5); }));
    EXPECT_FALSE(keys->pressHotKey(kF6, 0));

    // The new settings apply to the next typing.
    gate.release();
    keys->clearRecords();
    typer->typeScores({"7"});
    EXPECT_TRUE(typedAndIdle(keysOf({"7"}, "\n")));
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

TEST(TyperStop, WaitsForStringScoresButCutsNumericOnes) {
    for (bool stringScores : {false, true}) {
        auto platform = std::make_shared<FakeKeyPlatform>();
        Gate held;
        platform->setSleeper([&](std::uint64_t) { held.pause(); });
        Typer t(platform);
        TyperUser user(&t);
        user.initTyper("F6", 0, "\t", 0);
        const std::vector<std::string> scores = {"12", "34", "56"};
        if (stringScores)
            t.typeScoreStr(scores);
        else
            t.typeScores(scores);
        ASSERT_TRUE(waitFor([&] { return held.blocked(); }));
        user.release();
        EXPECT_FALSE(t.isTyping());
        std::vector<int> typed;
        for (const Record& r : platform->records())
            if (r.kind == Record::Key && r.keyDown)
                typed.push_back(r.keyCode);
        EXPECT_EQ(typed, stringScores ? keysOf(scores, "\t") : keysOf({"12"}, "\t")) << stringScores;
        EXPECT_TRUE(platform->registeredHotKeys().empty());
    }
}
