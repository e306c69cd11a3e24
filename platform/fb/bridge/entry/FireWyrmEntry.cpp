// Compiled into a plug-in library (target fbbridge_entry): the bridge entry
// points, over the library's own factory.
#include <fb/bridge/Colony.h>
#include <fb/bridge/FireWyrm.h>

#include <dlfcn.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace {

std::unique_ptr<FB::Bridge::Colony> colony; // set and reset on the main thread
// receive() may come from any thread while the colony lives, and may wait
// there for room; Finit takes the colony down on the main thread once no
// receive is inside it, so guard the pointer and count the callers.
std::mutex colonyMutex;
std::condition_variable callersLeft;
std::size_t callers = 0; // guarded by colonyMutex

std::string libraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&FB::getFactoryInstance), &info) && info.dli_fname)
        return info.dli_fname;
    return {};
}

int receive(const char* text, std::size_t length) {
    FB::Bridge::Colony* c;
    {
        std::lock_guard<std::mutex> g(colonyMutex);
        if (!colony || !text)
            return 1;
        c = colony.get();
        ++callers;
    }
    // Outside the lock: the colony may hold this caller back while the main
    // thread, which takes the lock in pump, works through what waits.
    const int result = c->receive(std::string(text, length)) ? 0 : 1;
    {
        std::lock_guard<std::mutex> g(colonyMutex);
        --callers;
    }
    callersLeft.notify_all();
    return result;
}

void leave() {
    std::lock_guard<std::mutex> g(colonyMutex);
    if (colony)
        colony->leave(); // waits for nothing: Finit may wait for this lock
}

int pump(std::uint32_t timeoutMs) {
    FB::Bridge::Colony* c;
    {
        std::lock_guard<std::mutex> g(colonyMutex);
        c = colony.get();
    }
    if (!c)
        return -1;
    return static_cast<int>(c->pump(std::chrono::milliseconds(timeoutMs)));
}

} // namespace

extern "C" __attribute__((visibility("default"))) int FireWyrm_Init(const FW_HostFuncs* host, FW_ColonyFuncs* out) {
    if (!host || !out || host->size < sizeof(FW_HostFuncs) || out->size < sizeof(FW_ColonyFuncs) || !host->send)
        return FW_BAD_TABLE;
    if (colony)
        return FW_ALREADY_INITIALIZED;
    auto send = host->send;
    auto dropCalls = host->dropCalls;
    void* context = host->context;
    try {
        std::function<void(std::uint64_t)> drop;
        if (dropCalls)
            drop = [dropCalls, context](std::uint64_t function) { dropCalls(context, function); };
        auto made = std::make_unique<FB::Bridge::Colony>(
            FB::getFactoryInstance(), libraryPath(),
            [send, context](const std::string& text) { send(context, text.data(), text.size()); }, std::move(drop));
        std::lock_guard<std::mutex> g(colonyMutex);
        colony = std::move(made);
    } catch (...) {
        return FW_INIT_FAILED;
    }
    out->receive = &receive;
    out->pump = &pump;
    out->leave = &leave;
    return FW_OK;
}

extern "C" __attribute__((visibility("default"))) int FireWyrm_Finit() {
    std::unique_ptr<FB::Bridge::Colony> gone;
    {
        std::unique_lock<std::mutex> g(colonyMutex);
        if (colony) {
            colony->closeIntake(); // a receive waiting for room returns now
            callersLeft.wait(g, [] { return callers == 0; });
        }
        gone = std::move(colony);
    }
    gone.reset(); // outside the lock: tear-down joins threads that may call receive
    return FW_OK;
}
