#pragma once
// The recording fake of the keys platform, for tests: hot keys are
// registered in a table and pressed by the test; every posted key event
// and every pause is recorded in order; held keys and refused
// registrations are set by the test. Pauses cost no time unless the test
// installs a sleeper (for example one that blocks until it is released).
// Like the real pause, a pause is an interruption point: once the sleeper
// has returned, a boost thread asked to stop leaves it with
// boost::thread_interrupted.
//
// Threads: any thread; one internal lock, never held while the sleeper
// runs.

#include "keys/Keys.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace Keys {

class FakeKeyPlatform : public KeyPlatform {
public:
    struct Record {
        enum Kind { Key, Pause } kind;
        std::uint16_t keyCode;
        bool keyDown;
        std::uint64_t flags;
        std::uint64_t micros;
        bool operator==(const Record& o) const;
    };
    static Record key(std::uint16_t keyCode, bool keyDown, std::uint64_t flags = 0) {
        return Record{Record::Key, keyCode, keyDown, flags, 0};
    }
    static Record pause(std::uint64_t micros) { return Record{Record::Pause, 0, false, 0, micros}; }

    struct Registration {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        HotKeyID id;
    };

    Status registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyID id,
                          EventHotKeyRef* outRef) override;
    Status unregisterHotKey(EventHotKeyRef ref) override;
    Status receiveNextEvent(const EventTypeSpec* filter, double timeoutSeconds, Event* out) override;
    void postKeyboardEvent(const KeyboardEvent& event) override;
    void setLocalEventsSuppressionInterval(double seconds) override;
    void getKeys(KeyMap& out) override;
    void sleepMicroseconds(std::uint64_t micros) override;

    // Queues the press of a registered hot key; false when keyCode with
    // these modifiers is not registered.
    bool pressHotKey(std::uint32_t keyCode, std::uint32_t modifiers);
    // Registrations of this key and modifiers are refused from now on.
    void refuseHotKey(std::uint32_t keyCode, std::uint32_t modifiers);
    // Registrations of this key and modifiers succeed again (the other
    // program let the key go).
    void allowHotKey(std::uint32_t keyCode, std::uint32_t modifiers);
    std::vector<Registration> registeredHotKeys() const;

    // The next `reads` reads of getKeys report a held key; -1 for always.
    void setHeldKeyReads(int reads);
    int keyReads() const;
    double suppressionInterval() const;

    // Called after a pause is recorded, on the pausing thread.
    void setSleeper(std::function<void(std::uint64_t micros)> sleeper);

    std::vector<Record> records() const;
    void clearRecords();

private:
    mutable std::mutex lock;
    std::condition_variable queued;
    std::deque<Event> events;
    std::vector<std::unique_ptr<HotKeyRecord>> hotKeys;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> refused;
    std::vector<Record> recorded;
    int heldReads = 0;
    int reads = 0;
    double suppression = -1;
    std::function<void(std::uint64_t)> sleeper;
};

} // namespace Keys
