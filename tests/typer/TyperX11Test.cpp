#include "GBStrTypeScore.h"
#include "Typer.h"
#include "XvfbServer.h"

#include <keys/X11Keys.h>

#include <boost/thread/thread.hpp>

// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>
#include "MissingTool.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#undef Status

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// One Xvfb for the whole binary, started on first use.
XvfbServer& server() {
    static XvfbServer s;
    return s;
}

class TyperX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server().running())
            SKIP_OR_FAIL_FOR_MISSING_TOOL("no X server for this test: " << server().problem());
        display = XOpenDisplay(server().display().c_str());
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display)
            XCloseDisplay(display);
    }
    KeyCode code(KeySym sym) { return XKeysymToKeycode(display, sym); }
    // Presses and releases the keys in order, pressing all before releasing.
    void chord(std::initializer_list<KeySym> syms) {
        for (KeySym s : syms)
            XTestFakeKeyEvent(display, code(s), True, CurrentTime);
        for (auto it = std::rbegin(syms); it != std::rend(syms); ++it)
            XTestFakeKeyEvent(display, code(*it), False, CurrentTime);
        XSync(display, False);
    }

    Display* display = nullptr; // the test's own connection, playing the user
};

} // namespace

TEST_F(TyperX11, AGrabbedFunctionKeyReachesTheTyper) {
    Typer typer(Keys::X11Platform::open(server().display()));
    typer.initTyper("F6", 0, "\t", 0);
    // The hot-key thread grabs the key on its own; press until it answers.
    const struct {
        std::initializer_list<KeySym> keys;
        const char* what;
    } presses[] = {{{XK_F6}, "F6"}, {{XK_Shift_L, XK_F6}, "Shift+F6"}};
    for (const auto& p : presses) {
        bool seen = false;
        for (int attempt = 0; attempt < 50 && !seen; ++attempt) {
            chord(p.keys);
            seen = waitFor([&] { return typer.getHotKeyPressed(); }, std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(seen) << p.what;
    }
    // Caps Lock on: the grab still holds.
    chord({XK_Caps_Lock});
    chord({XK_F6});
    EXPECT_TRUE(waitFor([&] { return typer.getHotKeyPressed(); }, std::chrono::seconds(5)));
    chord({XK_Caps_Lock});
    // Other keys are not taken.
    chord({XK_F5});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(typer.getHotKeyPressed());
}

TEST_F(TyperX11, APauseEndsWhenItsThreadIsAskedToStop) {
    auto keys = Keys::X11Platform::open(server().display());
    std::atomic<bool> interrupted{false};
    boost::thread pausing([&] {
        try {
            keys->sleepMicroseconds(10000000);
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto begin = Clock::now();
    pausing.interrupt();
    pausing.join();
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(500));
    EXPECT_TRUE(interrupted);
}

TEST_F(TyperX11, AHeldHotKeyFiresOnce) {
    auto keys = Keys::X11Platform::open(server().display());
    const Keys::HotKeyID id{Keys::fourCharCode('t', 'e', 's', 't'), 1};
    Keys::EventHotKeyRef ref = nullptr;
    ASSERT_EQ(keys->registerHotKey(97, 0, id, &ref), Keys::kNoErr);
    auto countPresses = [&](std::chrono::milliseconds span) {
        int presses = 0;
        auto end = Clock::now() + span;
        Keys::Event event;
        while (Clock::now() < end)
            if (keys->receiveNextEvent(nullptr, 0.01, &event) == Keys::kNoErr)
                ++presses;
        return presses;
    };
    // Held past the server's auto-repeat delay, then pressed again.
    for (int round = 0; round < 2; ++round) {
        XTestFakeKeyEvent(display, code(XK_F6), True, CurrentTime);
        XSync(display, False);
        int presses = countPresses(std::chrono::milliseconds(900));
        XTestFakeKeyEvent(display, code(XK_F6), False, CurrentTime);
        XSync(display, False);
        presses += countPresses(std::chrono::milliseconds(100));
        EXPECT_EQ(presses, 1) << round;
    }
}

TEST_F(TyperX11, AScoreArrivesInTheFocusedWindow) {
    Window root = DefaultRootWindow(display);
    Window w = XCreateSimpleWindow(display, root, 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(display, w, KeyPressMask | StructureNotifyMask);
    XMapWindow(display, w);
    XEvent e;
    do
        XNextEvent(display, &e);
    while (e.type != MapNotify);
    XSetInputFocus(display, w, RevertToParent, CurrentTime);
    XSync(display, False);

    auto keys = Keys::X11Platform::open(server().display());
    GBStrTypeScore(*keys, "A1-/.", "\t", 0, 0);

    const struct {
        KeySym sym;
        bool shifted;
    } expected[] = {{XK_Shift_L, false}, {XK_a, true},       {XK_1, false},      {XK_KP_Subtract, false},
                    {XK_KP_Divide, false}, {XK_period, false}, {XK_Tab, false}};
    const std::size_t count = sizeof expected / sizeof expected[0];
    std::vector<std::pair<KeySym, bool>> got;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (got.size() < count && Clock::now() < deadline) {
        if (!XPending(display)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        XNextEvent(display, &e);
        if (e.type == KeyPress)
            got.emplace_back(XLookupKeysym(&e.xkey, 0), (e.xkey.state & ShiftMask) != 0);
    }
    ASSERT_EQ(got.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(got[i].first, expected[i].sym) << i << ": " << XKeysymToString(got[i].first);
        EXPECT_EQ(got[i].second, expected[i].shifted) << i;
    }

    // Nothing is left held, and a held key shows.
    Keys::KeyMap held;
    keys->getKeys(held);
    EXPECT_EQ(held, Keys::KeyMap{});
    XTestFakeKeyEvent(display, code(XK_b), True, CurrentTime);
    XSync(display, False);
    keys->getKeys(held);
    EXPECT_NE(held, Keys::KeyMap{});
    XTestFakeKeyEvent(display, code(XK_b), False, CurrentTime);
    XSync(display, False);
    XDestroyWindow(display, w);
}

TEST_F(TyperX11, AKeyAnotherClientHoldsIsRefused) {
    Window root = DefaultRootWindow(display);
    XGrabKey(display, code(XK_F7), 0, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);

    auto keys = Keys::X11Platform::open(server().display());
    const Keys::HotKeyID id{Keys::fourCharCode('t', 'e', 's', 't'), 1};
    Keys::EventHotKeyRef ref = nullptr;
    EXPECT_NE(keys->registerHotKey(98, 0, id, &ref), Keys::kNoErr);
    EXPECT_EQ(ref, nullptr);
    // The same key with Shift is free.
    ASSERT_EQ(keys->registerHotKey(98, Keys::kShiftKeyModifier, id, &ref), Keys::kNoErr);
    EXPECT_EQ(keys->unregisterHotKey(ref), Keys::kNoErr);
    EXPECT_EQ(keys->unregisterHotKey(ref), Keys::kErrNotFound);
    EXPECT_EQ(keys->registerHotKey(1000, 0, id, &ref), Keys::kErrBadKey);

    XUngrabKey(display, code(XK_F7), 0, root);
    XSync(display, False);
    ref = nullptr;
    EXPECT_EQ(keys->registerHotKey(98, 0, id, &ref), Keys::kNoErr);
    EXPECT_NE(ref, nullptr);
}

TEST(TyperNoDisplay, CreatingTheTyperFailsWithARuntimeError) {
    Keys::setDefaultPlatform(nullptr);
    const char* saved = std::getenv("DISPLAY");
    std::string restore = saved ? saved : "";
    unsetenv("DISPLAY");
    EXPECT_THROW(Typer::getInstance(), std::runtime_error);
    setenv("DISPLAY", ":4711", 1);
    EXPECT_THROW(Typer::getInstance(), std::runtime_error);
    EXPECT_THROW(SendChar('1'), std::runtime_error);
    if (saved)
        setenv("DISPLAY", restore.c_str(), 1);
    else
        unsetenv("DISPLAY");
}
