#pragma once
// Global hot keys and synthetic keystrokes: the event-manager and
// keyboard-event roles the score typer needs. Key codes are the grade
// book's virtual key codes (US layout: 'A' is 0, F6 is 97, Shift is 56);
// each backend maps them to its own keys.
//
// Backends: the X11 one (keys/X11Keys.h) for a real display and the
// recording fake (keys/FakeKeys.h) for tests. defaultPlatform() picks X11.
//
// Threads: every call may come from any thread. The handler table has its
// own lock, never held while a handler runs, so a handler may call back
// into the platform. Backend locks are leaves: nothing else is taken while
// they are held.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Keys {

// 0 is success; every failure is non-zero.
using Status = std::int32_t;
constexpr Status kNoErr = 0;
constexpr Status kErrTimedOut = -1;      // receiveNextEvent: nothing within the time-out
constexpr Status kErrKeyTaken = -2;      // registerHotKey: another client holds the key
constexpr Status kErrBadKey = -3;        // a key code the backend cannot place
constexpr Status kErrNotFound = -4;      // a ref this platform does not know
constexpr Status kErrNotHandled = -5;    // no handler took the event
constexpr Status kErrFailed = -6;        // the backend refused for another reason

constexpr std::uint32_t fourCharCode(char a, char b, char c, char d) {
    return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
           (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}

constexpr std::uint32_t kEventClassKeyboard = fourCharCode('k', 'e', 'y', 'b');
constexpr std::uint32_t kEventHotKeyPressed = 5;

// Hot-key modifiers.
constexpr std::uint32_t kShiftKeyModifier = 0x200;
// Keyboard event flags.
constexpr std::uint64_t kEventFlagMaskShift = 0x20000;
// The Shift key's own code: a key-up of it ends a Shift-flagged keystroke.
constexpr std::uint16_t kShiftKeyCode = 56;

struct EventTypeSpec {
    std::uint32_t eventClass;
    std::uint32_t eventKind;
    bool operator==(const EventTypeSpec& o) const { return eventClass == o.eventClass && eventKind == o.eventKind; }
};

struct HotKeyID {
    std::uint32_t signature;
    std::uint32_t id;
    bool operator==(const HotKeyID& o) const { return signature == o.signature && id == o.id; }
};

// What receiveNextEvent hands out. Hot-key presses are the only events the
// backends produce.
struct Event {
    EventTypeSpec type;
    HotKeyID hotKey;
};

using EventHandler = Status (*)(const Event& event, void* userData);

// Handles; null when nothing is registered. A handle stays valid until it
// is given back to the platform that issued it. Backends extend the hot-key
// record with what they need to undo the registration.
struct HandlerRecord;
struct HotKeyRecord {
    HotKeyRecord(std::uint32_t k, std::uint32_t m, HotKeyID i) : keyCode(k), modifiers(m), id(i) {}
    virtual ~HotKeyRecord() = default;
    std::uint32_t keyCode;
    std::uint32_t modifiers;
    HotKeyID id;
};
using EventHandlerRef = HandlerRecord*;
using EventHotKeyRef = HotKeyRecord*;

struct KeyboardEvent {
    std::uint16_t keyCode;
    bool keyDown;
    std::uint64_t flags;
};

// 128 bits; a set bit is a held key. Callers only test whether any is set.
using KeyMap = std::array<std::uint32_t, 4>;

inline KeyboardEvent createKeyboardEvent(std::uint16_t keyCode, bool keyDown) {
    return KeyboardEvent{keyCode, keyDown, 0};
}

class KeyPlatform {
public:
    KeyPlatform();
    virtual ~KeyPlatform();
    KeyPlatform(const KeyPlatform&) = delete;
    KeyPlatform& operator=(const KeyPlatform&) = delete;

    // Handlers for one event type; the newest one sees an event first and
    // the next is asked only when it does not return kNoErr.
    Status installEventHandler(EventTypeSpec type, EventHandler handler, void* userData, EventHandlerRef* outRef);
    Status removeEventHandler(EventHandlerRef ref);
    // Runs the handlers on the calling thread.
    Status sendEventToDispatcher(const Event& event);

    // A global hot key: keyCode pressed with exactly these modifiers (Lock
    // and NumLock do not matter). A key another client holds is refused
    // with kErrKeyTaken and nothing stays registered.
    virtual Status registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyID id,
                                  EventHotKeyRef* outRef) = 0;
    virtual Status unregisterHotKey(EventHotKeyRef ref) = 0;
    // Waits up to timeoutSeconds for an event of type *filter (any type
    // when filter is null). kErrTimedOut when none came.
    virtual Status receiveNextEvent(const EventTypeSpec* filter, double timeoutSeconds, Event* out) = 0;

    // Posts one key event to whatever has the keyboard focus.
    virtual void postKeyboardEvent(const KeyboardEvent& event) = 0;
    // How long real key presses are held back after posted events.
    virtual void setLocalEventsSuppressionInterval(double seconds) = 0;
    // The keys the user holds right now.
    virtual void getKeys(KeyMap& out) = 0;
    // The pause between keystrokes; a fake records it instead. An
    // interruption point: on a boost thread asked to stop, the pause ends
    // at once (or does not begin) with boost::thread_interrupted, so no
    // page's pause can hold up a stop.
    virtual void sleepMicroseconds(std::uint64_t micros) = 0;

    std::size_t handlerCount() const;

private:
    mutable std::mutex handlersLock;
    std::vector<std::unique_ptr<HandlerRecord>> handlers; // oldest first
};

// The process's platform: the one set with setDefaultPlatform, else the
// X11 backend on $DISPLAY, opened on first use. Throws std::runtime_error
// when there is no display or it cannot be opened (and tries again on the
// next call).
std::shared_ptr<KeyPlatform> defaultPlatform();
// For hosts and tests; null goes back to opening X11 on next use.
void setDefaultPlatform(std::shared_ptr<KeyPlatform> platform);

} // namespace Keys
