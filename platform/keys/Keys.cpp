/*
 * Implements the backend-independent half of KeyPlatform, namely the event-handler table and
 * dispatch, plus the process-wide default platform. Each handler record is owned by the table, and
 * its raw pointer serves as the ref. Dispatch copies the matching records under handlersLock, then
 * calls them unlocked, newest first, until one returns kNoErr. The default platform is cached
 * behind its own lock and is created on first use unless setDefaultPlatform supplied one.
 */
#include "keys/Keys.h"

#include "keys/X11Keys.h"

#include <algorithm>

namespace Keys {

struct HandlerRecord {
    EventTypeSpec type;
    EventHandler handler;
    void* userData;
};

KeyPlatform::KeyPlatform() = default;
KeyPlatform::~KeyPlatform() = default;

Status KeyPlatform::installEventHandler(EventTypeSpec type, EventHandler handler, void* userData,
                                       EventHandlerRef* outRef) {
    // A null handler is refused before the table is touched, so dispatch never calls through null.
    if (!handler)
        return kErrFailed;
    std::lock_guard<std::mutex> g(handlersLock);
    handlers.push_back(std::unique_ptr<HandlerRecord>(new HandlerRecord{type, handler, userData}));
    if (outRef)
        *outRef = handlers.back().get();
    return kNoErr;
}

Status KeyPlatform::removeEventHandler(EventHandlerRef ref) {
    std::lock_guard<std::mutex> g(handlersLock);
    auto it = std::find_if(handlers.begin(), handlers.end(),
                           [ref](const std::unique_ptr<HandlerRecord>& h) { return h.get() == ref; });
    if (it == handlers.end())
        return kErrNotFound;
    handlers.erase(it);
    return kNoErr;
}

Status KeyPlatform::sendEventToDispatcher(const Event& event) {
    std::vector<HandlerRecord> matching;
    {
        std::lock_guard<std::mutex> g(handlersLock);
        // Walking in reverse gives newest-first order. Because the records are copied, a handler
        // removed during dispatch is still called in this round.
        for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
            if ((*it)->type == event.type)
                matching.push_back(**it);
    }
    // Called unlocked: a handler may install or remove handlers itself.
    for (const HandlerRecord& h : matching)
        if (h.handler(event, h.userData) == kNoErr)
            return kNoErr;
    return kErrNotHandled;
}

std::size_t KeyPlatform::handlerCount() const {
    std::lock_guard<std::mutex> g(handlersLock);
    return handlers.size();
}

namespace {
std::mutex& defaultLock() {
    // The function-local statics are built on first call, so the lock and slot exist even when
    // reached from another static initialiser.
    static std::mutex m;
    return m;
}
std::shared_ptr<KeyPlatform>& defaultSlot() {
    static std::shared_ptr<KeyPlatform> p;
    return p;
}
} // namespace

std::shared_ptr<KeyPlatform> defaultPlatform() {
    std::lock_guard<std::mutex> g(defaultLock());
    if (!defaultSlot())
        defaultSlot() = X11Platform::open("");
    return defaultSlot();
}

void setDefaultPlatform(std::shared_ptr<KeyPlatform> platform) {
    std::lock_guard<std::mutex> g(defaultLock());
    defaultSlot() = std::move(platform);
}

} // namespace Keys
