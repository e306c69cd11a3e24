// The interruptible typer against a real X server whose F6 another client
// holds: refused, then armed within about one retry once that client lets go.
#include "Typer.h"
#include "XvfbServer.h"

#include <fb/logging.h>
#include <keys/X11Keys.h>

// gtest before Xlib, whose macros clash with it.
#include <gtest/gtest.h>
#include "MissingTool.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

#include <chrono>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

bool waitFor(const std::function<bool()>& done, Millis limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(Millis(2));
    }
    return true;
}

} // namespace

TEST(InterruptibleTyperX11, ArmsOnceAnotherClientFreesTheKey) {
    XvfbServer server;
    if (!server.running())
        SKIP_OR_FAIL_FOR_MISSING_TOOL("no X server for this test: " << server.problem());
    Display* other = XOpenDisplay(server.display().c_str());
    ASSERT_NE(other, nullptr);
    const Window root = DefaultRootWindow(other);
    const KeyCode f6 = XKeysymToKeycode(other, XK_F6);
    XGrabKey(other, f6, 0, root, True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    FB::Log::Recorder log;
    {
        Typer typer(Keys::X11Platform::open(server.display()));
        typer.setInterruptible(true, Millis(50));
        typer.initTyper("F6", 0, "\t", 0);
        auto failures = [&] {
            long n = 0;
            for (const auto& line : log.lines())
                n += line.text.rfind("RegisterHotKey sv01 failed with code: ", 0) == 0;
            return n;
        };
        ASSERT_TRUE(waitFor([&] { return failures() >= 2; }, Millis(5000)));
        XUngrabKey(other, f6, 0, root);
        XSync(other, False);
        const auto freed = Clock::now();
        EXPECT_TRUE(waitFor([&] { return log.contains(FB::Log::LogLevel_Info, "Typer", "RegisterHotKey sv01 succeeded"); },
                            Millis(3000)));
        EXPECT_LT(Clock::now() - freed, Millis(1000));
        typer.stopTyper();
    }
    // The typer let go of everything: the other client can take F6 again.
    XGrabKey(other, f6, 0, root, True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    XCloseDisplay(other);
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "Typer", "Gradebook export thread stopped."));
}
