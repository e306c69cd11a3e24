/*
 * Implements the test fake of KeyPlatform with every piece of state behind one mutex. Hot-key
 * registrations live in a table, queued hot-key events sit in a deque that a condition variable
 * signals, and each posted key and pause is appended to a record list. Test hooks such as
 * pressHotKey, refuseHotKey, setHeldKeyReads and setSleeper feed what the platform calls later
 * see. Accessors return copies taken under the lock.
 */
#include "keys/FakeKeys.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>

namespace Keys {

bool FakeKeyPlatform::Record::operator==(const Record& o) const {
    // micros is compared too, so pause(100) and pause(200) differ; key records always carry micros
    // 0.
    return kind == o.kind && keyCode == o.keyCode && keyDown == o.keyDown && flags == o.flags && micros == o.micros;
}

Status FakeKeyPlatform::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyID id,
                                       EventHotKeyRef* outRef) {
    std::lock_guard<std::mutex> g(lock);
    // The refused list is checked before anything is stored, so a refused key leaves no
    // registration. Repeated registrations of the same key are not rejected; each one gets its own
    // record.
    if (std::find(refused.begin(), refused.end(), std::make_pair(keyCode, modifiers)) != refused.end())
        return kErrKeyTaken;
    hotKeys.push_back(std::unique_ptr<HotKeyRecord>(new HotKeyRecord(keyCode, modifiers, id)));
    // The handle is the record's raw pointer. Vector growth moves only the unique_ptrs, so the
    // handle stays valid until unregisterHotKey erases that record.
    if (outRef)
        *outRef = hotKeys.back().get();
    return kNoErr;
}

Status FakeKeyPlatform::unregisterHotKey(EventHotKeyRef ref) {
    std::lock_guard<std::mutex> g(lock);
    auto it = std::find_if(hotKeys.begin(), hotKeys.end(),
                           [ref](const std::unique_ptr<HotKeyRecord>& h) { return h.get() == ref; });
    // A ref that was already removed, or that came from another platform, gives kErrNotFound.
    if (it == hotKeys.end())
        return kErrNotFound;
    hotKeys.erase(it);
    return kNoErr;
}

Status FakeKeyPlatform::receiveNextEvent(const EventTypeSpec* filter, double timeoutSeconds, Event* out) {
    std::unique_lock<std::mutex> g(lock);
    auto match = [&] {
        return std::find_if(events.begin(), events.end(),
                            [&](const Event& e) { return !filter || e.type == *filter; });
    };
    // With a zero or negative timeout the deadline has already passed, so the queue is checked
    // once and the call does not wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    // The predicate form covers spurious wake-ups and events that were queued before this call
    // began.
    queued.wait_until(g, deadline, [&] { return match() != events.end(); });
    // The search runs again because the predicate's result is not kept. The oldest matching event
    // is taken, and events of other types stay queued.
    auto it = match();
    if (it == events.end())
        return kErrTimedOut;
    if (out)
        *out = *it;
    events.erase(it);
    return kNoErr;
}

void FakeKeyPlatform::postKeyboardEvent(const KeyboardEvent& event) {
    std::lock_guard<std::mutex> g(lock);
    // Only records the key; nothing is delivered to any receiver, and the event's flags are kept
    // as given.
    recorded.push_back(key(event.keyCode, event.keyDown, event.flags));
}

void FakeKeyPlatform::setLocalEventsSuppressionInterval(double seconds) {
    std::lock_guard<std::mutex> g(lock);
    // suppressionInterval reads -1 until a call here sets it.
    suppression = seconds;
}

void FakeKeyPlatform::getKeys(KeyMap& out) {
    std::lock_guard<std::mutex> g(lock);
    ++reads;
    // Every read is counted, held or not. With heldReads = 2, reads one and two report word 1 bit
    // 4 set and the third is empty; -1 is never decremented, so the key stays held.
    out.fill(0);
    if (heldReads != 0) {
        out[1] = 1u << 4;
        if (heldReads > 0)
            --heldReads;
    }
}

void FakeKeyPlatform::sleepMicroseconds(std::uint64_t micros) {
    std::function<void(std::uint64_t)> s;
    {
        std::lock_guard<std::mutex> g(lock);
        recorded.push_back(pause(micros));
        // The sleeper is copied under the lock and called after it is released, so a blocking
        // sleeper does not stall other threads; replacing the sleeper does not affect a pause that
        // is already running.
        s = sleeper;
    }
    if (s)
        s(micros);
    // As the real pause: a thread asked to stop leaves it here.
    boost::this_thread::interruption_point();
}

bool FakeKeyPlatform::pressHotKey(std::uint32_t keyCode, std::uint32_t modifiers) {
    std::lock_guard<std::mutex> g(lock);
    // The first registration with this key and modifiers wins, and its id goes into the queued
    // event.
    for (const auto& h : hotKeys) {
        if (h->keyCode == keyCode && h->modifiers == modifiers) {
            events.push_back(Event{{kEventClassKeyboard, kEventHotKeyPressed}, h->id});
            // Wakes every waiting receiver; each one searches again, so only a receiver whose
            // filter matches takes the event.
            queued.notify_all();
            return true;
        }
    }
    return false;
}

void FakeKeyPlatform::refuseHotKey(std::uint32_t keyCode, std::uint32_t modifiers) {
    std::lock_guard<std::mutex> g(lock);
    refused.emplace_back(keyCode, modifiers);
}

void FakeKeyPlatform::allowHotKey(std::uint32_t keyCode, std::uint32_t modifiers) {
    std::lock_guard<std::mutex> g(lock);
    // Removes every copy of the pair, so a key that was refused twice is allowed again after a
    // single call.
    refused.erase(std::remove(refused.begin(), refused.end(), std::make_pair(keyCode, modifiers)), refused.end());
}

std::vector<FakeKeyPlatform::Registration> FakeKeyPlatform::registeredHotKeys() const {
    std::lock_guard<std::mutex> g(lock);
    std::vector<Registration> out;
    for (const auto& h : hotKeys)
        out.push_back(Registration{h->keyCode, h->modifiers, h->id});
    return out;
}

void FakeKeyPlatform::setHeldKeyReads(int n) {
    std::lock_guard<std::mutex> g(lock);
    heldReads = n;
}

int FakeKeyPlatform::keyReads() const {
    std::lock_guard<std::mutex> g(lock);
    return reads;
}

double FakeKeyPlatform::suppressionInterval() const {
    std::lock_guard<std::mutex> g(lock);
    return suppression;
}

void FakeKeyPlatform::setSleeper(std::function<void(std::uint64_t)> s) {
    std::lock_guard<std::mutex> g(lock);
    sleeper = std::move(s);
}

std::vector<FakeKeyPlatform::Record> FakeKeyPlatform::records() const {
    std::lock_guard<std::mutex> g(lock);
    // Returns a copy, which stays fixed while other threads keep recording.
    return recorded;
}

void FakeKeyPlatform::clearRecords() {
    std::lock_guard<std::mutex> g(lock);
    recorded.clear();
}

} // namespace Keys
