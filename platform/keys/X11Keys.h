#pragma once
// The keys platform on an X display. Hot keys are passive grabs on the
// root window (each also with Lock and NumLock, so those do not disarm
// them); keystrokes go through the XTEST extension; held keys are read
// with XQueryKeymap. X derives Shift from the key state, so a key event
// flagged with Shift is sent as a Shift_L press around the key, and the
// key-up of the Shift key (code 56) releases it.
//
// Threads: two connections, each behind its own lock: one for hot keys
// and their events (the hot-key thread, and whoever unregisters), one for
// keystrokes and the held-key reads (the typing threads). Grabs must be
// released on the connection that made them, hence one shared hot-key
// connection rather than one per thread. Neither lock is held while
// waiting for events.

#include "keys/Keys.h"

#include <memory>
#include <string>

namespace Keys {

class X11Platform : public KeyPlatform {
public:
    // displayName empty: $DISPLAY. Throws std::runtime_error when there is
    // no display name, the display cannot be opened or it lacks XTEST.
    static std::shared_ptr<X11Platform> open(const std::string& displayName);
    ~X11Platform() override;

    Status registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyID id,
                          EventHotKeyRef* outRef) override;
    Status unregisterHotKey(EventHotKeyRef ref) override;
    Status receiveNextEvent(const EventTypeSpec* filter, double timeoutSeconds, Event* out) override;
    void postKeyboardEvent(const KeyboardEvent& event) override;
    void setLocalEventsSuppressionInterval(double seconds) override;
    void getKeys(KeyMap& out) override;
    void sleepMicroseconds(std::uint64_t micros) override;

    // The X keysym for a virtual key code; 0 when the code has none.
    static unsigned long keysymFor(std::uint32_t keyCode);

private:
    X11Platform();
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace Keys
