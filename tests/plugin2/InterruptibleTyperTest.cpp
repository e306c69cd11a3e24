// The second plug-in's form of the typer: registration retried until the
// hot keys are free, both typing kinds stopped between strings, and how
// every typing ended in the log. Over the recording keys fake, with a short
// injected retry interval.
#include "Typer.h"

#include <fb/logging.h>
#include <keys/FakeKeys.h>

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
// Code under which the fake is told to refuse, allow and press the hot key that initTyper receives
// as "F6"; every test pairs it with modifier 0.
constexpr std::uint32_t kF6 = 97;
// The exact text the typer logs each time sv01's registration is refused with the fake's key-taken
// code; count() compares whole lines, so this must match the typer's wording character for
// character.
const std::string kTakenLine = "RegisterHotKey sv01 failed with code: " + std::to_string(Keys::kErrKeyTaken);

// Polls done about every millisecond and returns false only once the limit (five seconds by
// default) has passed with done still false.
bool waitFor(const std::function<bool()>& done, Millis limit = Millis(5000)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(Millis(1));
    }
    return true;
}

// Counts the recorded lines whose text equals the given text exactly, adding each bool as 0 or 1;
// it covers the whole recording, not just the current step of a test.
long count(const FB::Log::Recorder& log, const std::string& text) {
    long n = 0;
    for (const auto& line : log.lines())
        n += line.text == text;
    return n;
}

// The typer gets the same shared fake the test holds, so the test can refuse, free and press keys
// while the typer registers them. Members are destroyed in reverse order, so the typer goes first
// while the fake and the log recorder still exist.
class InterruptibleTyperTest : public ::testing::Test {
protected:
    FB::Log::Recorder log;
    std::shared_ptr<Keys::FakeKeyPlatform> keys = std::make_shared<Keys::FakeKeyPlatform>();
    Typer typer{keys};
};

} // namespace

TEST_F(InterruptibleTyperTest, AKeyTakenElsewhereIsArmedSoonAfterItIsFreed) {
    // With a 20 ms retry interval, three refusals of sv01 arrive well inside waitFor's five
    // seconds.
    typer.setInterruptible(true, Millis(20));
    keys->refuseHotKey(kF6, 0);
    typer.initTyper("F6", 0, "\t", 0);
    ASSERT_TRUE(waitFor([&] { return count(log, kTakenLine) >= 3; }))
        << "no retries";
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "Gradebook export thread started..."));
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "InstallApplicationEventHandler succeeded"));
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "RegisterHotKey sv02 succeeded"));
    // What did register is given back before each new attempt.
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "UnregisterEventHotKey sv02 succeeded"));
    const auto freed = Clock::now();
    keys->allowHotKey(kF6, 0);
    // Two registrations mean the retry loop has picked F6 up after allowHotKey; the 1000 ms bound
    // leaves room for many 20 ms intervals.
    ASSERT_TRUE(waitFor([&] { return keys->registeredHotKeys().size() == 2; }));
    EXPECT_LT(Clock::now() - freed, Millis(1000));
    EXPECT_TRUE(waitFor([&] { return log.contains(FB::Log::LogLevel_Info, "Typer", "RegisterHotKey sv01 succeeded"); }));
    ASSERT_TRUE(keys->pressHotKey(kF6, 0));
    EXPECT_TRUE(waitFor([&] { return typer.getHotKeyPressed(); }));
    typer.stopTyper();
    EXPECT_TRUE(keys->registeredHotKeys().empty());
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "Gradebook export thread stopped."));
}

TEST_F(InterruptibleTyperTest, StoppingDuringTheRetryWaitRemovesWhatRegistered) {
    // With a minute-long interval, stopTyper can only return within the two seconds checked below
    // by cutting the retry wait short.
    typer.setInterruptible(true, Millis(60000));
    keys->refuseHotKey(kF6, 0);
    typer.initTyper("F6", 0, "\t", 0);
    ASSERT_TRUE(waitFor([&] { return count(log, kTakenLine) >= 1; }));
    EXPECT_EQ(keys->registeredHotKeys().size(), 1u); // the Shift key did register
    const auto stop = Clock::now();
    typer.stopTyper();
    EXPECT_LT(Clock::now() - stop, Millis(2000)); // not the minute's wait
    EXPECT_TRUE(keys->registeredHotKeys().empty());
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "UnregisterEventHotKey sv02 succeeded"));
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "Gradebook export thread stopped."));
}

TEST_F(InterruptibleTyperTest, StopEndsBothTypingKindsAtOnce) {
    typer.setInterruptible(true, Millis(20));
    // The first pause after a character holds the typing thread until it is
    // asked to stop, so the stop always lands inside the first string.
    std::atomic<int> pauses{0};
    // The fake calls the sleeper for each pause on the typing thread, so the first pause ends only
    // once stopTyper has interrupted that thread.
    keys->setSleeper([&](std::uint64_t) {
        if (pauses++ == 0)
            waitFor([] { return boost::this_thread::interruption_requested(); });
    });
    for (bool strings : {false, true}) {
        SCOPED_TRACE(strings ? "string scores" : "numeric scores");
        // pauses and the key records are reset for each pass, but the log is not, so log counts
        // below add up across passes.
        pauses = 0;
        keys->clearRecords();
        typer.initTyper("F6", 1, "\t", 1);
        if (strings)
            typer.typeScoreStr({"1", "2", "3"});
        else
            typer.typeScores({"1", "2", "3"});
        ASSERT_TRUE(waitFor([&] { return pauses > 0; }));
        typer.stopTyper();
        EXPECT_FALSE(typer.isTyping());
        // "1" alone: not its Tab, nothing of "2".
        std::size_t keyDowns = 0;
        for (const auto& r : keys->records())
            keyDowns += r.kind == Keys::FakeKeyPlatform::Record::Key && r.keyDown;
        EXPECT_EQ(keyDowns, 1u);
        // The log is shared across passes: the numeric pass leaves one abort line and the string
        // pass adds another, so the expected count is 1 and then 2.
        EXPECT_EQ(count(log, "Interrupt requested, aborting transfer."), strings ? 2 : 1);
    }
    // Stopped typers type again.
    keys->setSleeper(nullptr);
    typer.initTyper("F6", 0, "\t", 0);
    typer.typeScores({"7"});
    ASSERT_TRUE(waitFor([&] { return log.contains(FB::Log::LogLevel_Info, "Typer", "Done typing scores."); }));
    ASSERT_TRUE(waitFor([&] { return !typer.isTyping(); }));
    typer.typeScoreStr({"-7"});
    EXPECT_TRUE(waitFor([&] { return log.contains(FB::Log::LogLevel_Info, "Typer", "Done typing string scores."); }));
    typer.stopTyper();
}

TEST_F(InterruptibleTyperTest, LogsBrieflyWhileTheFirstFormLogsEveryCharacter) {
    // 'a' has no key code: its warning stays in both forms.
    for (bool revised : {false, true}) {
        SCOPED_TRACE(revised ? "interruptible form" : "first form");
        // Only lines logged after this index belong to the current pass, since both passes write
        // to one recorder.
        const std::size_t before = log.lines().size();
        typer.setInterruptible(revised, Millis(20));
        typer.initTyper("F6", 0, "a\t", 0);
        ASSERT_TRUE(waitFor([&] { return keys->registeredHotKeys().size() == 2; }));
        typer.setTyperStrings({"1B"});
        ASSERT_TRUE(keys->pressHotKey(kF6, 0));
        ASSERT_TRUE(waitFor([&] {
            const auto lines = log.lines();
            for (std::size_t i = before; i < lines.size(); ++i)
                if (lines[i].text == "Hot key press detected...")
                    return true;
            return false;
        }));
        // "Typing string: 1B" is counted over the whole log, so the first pass waits for one such
        // line and the second for two.
        ASSERT_TRUE(waitFor([&] { return !typer.isTyping() && count(log, "Typing string: 1B") == (revised ? 2 : 1); }));
        typer.stopTyper();

        std::vector<std::string> texts;
        const auto lines = log.lines();
        for (std::size_t i = before; i < lines.size(); ++i)
            texts.push_back(lines[i].text);
        const auto has = [&](const std::string& text) { return std::count(texts.begin(), texts.end(), text); };
        // at gives a line's first index within this pass, or texts.size() if it never appeared.
        const auto at = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text) - texts.begin(); };
        // The first form logs every character, its shift and its posted code; the interruptible
        // form logs none of these, logs the string line instead of an rkey line, and ends with a
        // handled line.
        EXPECT_EQ(has("Printing character: 1"), revised ? 0 : 1);
        EXPECT_EQ(has("Printing character: B"), revised ? 0 : 1);
        EXPECT_EQ(has("Needs shift!: "), revised ? 0 : 1);
        EXPECT_EQ(has("posting keycode: 18"), revised ? 0 : 1);
        EXPECT_EQ(has("warning: couldn't figure out keycode: a"), 1);
        EXPECT_EQ(has("Typing string: a\t"), revised ? 1 : 0);
        EXPECT_EQ(has("Typing rkey: a\t"), revised ? 0 : 1);
        EXPECT_EQ(has("Hot key press handled."), revised ? 1 : 0);
        if (revised) {
            EXPECT_LT(at("Hot key press detected..."), at("Hot key press handled."));
        }
    }
}
