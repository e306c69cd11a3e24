// Compiled into a plug-in library (target fbbridge_entry): the bridge entry
// points, over the library's own factory.
#include <fb/bridge/Colony.h>
#include <fb/bridge/FireWyrm.h>

#include <dlfcn.h>

#include <memory>
#include <mutex>

namespace {

std::unique_ptr<FB::Bridge::Colony> colony; // main thread only
// receive() may come from any thread while the colony lives; Finit takes it
// down on the main thread, so guard the pointer for the readers.
std::mutex colonyMutex;

std::string libraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&FB::getFactoryInstance), &info) && info.dli_fname)
        return info.dli_fname;
    return {};
}

int receive(const char* text, std::size_t length) {
    std::lock_guard<std::mutex> g(colonyMutex);
    if (!colony || !text)
        return 1;
    return colony->receive(std::string(text, length)) ? 0 : 1;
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
    void* context = host->context;
    try {
        auto made = std::make_unique<FB::Bridge::Colony>(
            FB::getFactoryInstance(), libraryPath(),
            [send, context](const std::string& text) { send(context, text.data(), text.size()); });
        std::lock_guard<std::mutex> g(colonyMutex);
        colony = std::move(made);
    } catch (...) {
        return FW_INIT_FAILED;
    }
    out->receive = &receive;
    out->pump = &pump;
    return FW_OK;
}

extern "C" __attribute__((visibility("default"))) int FireWyrm_Finit() {
    std::unique_ptr<FB::Bridge::Colony> gone;
    {
        std::lock_guard<std::mutex> g(colonyMutex);
        gone = std::move(colony);
    }
    gone.reset(); // outside the lock: tear-down joins threads that may call receive
    return FW_OK;
}
