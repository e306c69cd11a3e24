/*
 * Loads a bridge plug-in library, hands it host callbacks whose context is the BridgeLibrary, and
 * forwards its outgoing messages and function drops to the handlers given at construction.
 * BridgePage sits on top: request stamps each message with a fresh id, passes it to the library
 * and pumps until onMessage has filed the matching Answer. call unwraps resolve or reject, and
 * newObject, invoke and destroy build their commands. Calls and alerts arriving during pumping go
 * to onCall and onAlert.
 */
#include "fb/bridge/BridgeLibrary.h"

#include "fb/bridge/BridgeMessage.h"

#include <dlfcn.h>

#include <stdexcept>
#include <utility>

namespace FB {
namespace Bridge {

BridgeLibrary::BridgeLibrary(const std::string& path, MessageHandler onMessage, DropHandler onDrop)
    : onMessage(std::move(onMessage)), onDrop(std::move(onDrop)) {
    // RTLD_NOW binds every symbol at load, so an unresolved one fails here; the handle is never
    // passed to dlclose.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw std::runtime_error(why ? why : "Could not load " + path);
    }
    auto init = reinterpret_cast<FireWyrm_InitFn>(dlsym(handle, "FireWyrm_Init"));
    finit = reinterpret_cast<FireWyrm_FinitFn>(dlsym(handle, "FireWyrm_Finit"));
    if (!init || !finit)
        throw std::runtime_error(path + " has no bridge entry points");
    hostFuncs.size = sizeof hostFuncs;
    // The thunks cast context back to this object, so it must stay at one address: copying is
    // deleted and no move is declared.
    hostFuncs.context = this;
    hostFuncs.send = &BridgeLibrary::sendThunk;
    // Left null without onDrop, so the library is never given a thunk that would call an empty
    // handler.
    if (this->onDrop)
        hostFuncs.dropCalls = &BridgeLibrary::dropThunk;
    colonyFuncs.size = sizeof colonyFuncs;
    int result = init(&hostFuncs, &colonyFuncs);
    if (result != FW_OK) {
        finit = nullptr;
        throw std::runtime_error("FireWyrm_Init failed with code " + std::to_string(result));
    }
}

BridgeLibrary::~BridgeLibrary() { close(); }

void BridgeLibrary::close() {
    // exchange clears finit before calling it, so a second close, or the destructor after close,
    // calls nothing.
    if (finit)
        std::exchange(finit, nullptr)();
}

int BridgeLibrary::sendThunk(void* context, const char* text, std::size_t length) {
    static_cast<BridgeLibrary*>(context)->onMessage(std::string(text, length));
    return 0;
}

void BridgeLibrary::dropThunk(void* context, std::uint64_t function) {
    static_cast<BridgeLibrary*>(context)->onDrop(function);
}

bool BridgeLibrary::receive(const std::string& text) {
    return colonyFuncs.receive(text.data(), text.size()) == 0;
}

int BridgeLibrary::pump(std::chrono::milliseconds timeout) {
    return colonyFuncs.pump(static_cast<std::uint32_t>(timeout.count()));
}

BridgePage::BridgePage(const std::string& libraryPath, CallHandler onCall,
                       std::function<void(const std::string&)> onAlert)
    : onCall(std::move(onCall)), onAlert(std::move(onAlert)),
      library(libraryPath, [this](const std::string& text) { onMessage(text); }) {}

void BridgePage::onMessage(const std::string& text) {
    Json::Value m;
    std::string error;
    if (!parseJson(text, m, error) || !m.isObject())
        return;
    const std::string cmd = m.get("cmd", "").asString();
    if (cmd == "Answer" && m["id"].isUInt64())
        answers[m["id"].asUInt64()] = m;
    else if (cmd == "Call" && onCall && m["function"].isUInt64())
        onCall(m["function"].asUInt64(), m["args"]);
    else if (cmd == "Alert" && onAlert)
        onAlert(m["text"].asString());
}

Json::Value BridgePage::request(Json::Value message, std::chrono::milliseconds timeout) {
    const std::uint64_t id = nextId++;
    message["id"] = Json::UInt64(id);
    if (!library.receive(write(message)))
        throw std::runtime_error("The plug-in has shut down");
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Each pump may run onMessage, which files answers. Slices of at most 100 ms recheck the
    // deadline, so a 250 ms timeout pumps for about 100, 100 and 50 ms.
    while (!answers.count(id)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("No answer from the plug-in");
        library.pump(std::min(left, std::chrono::milliseconds(100)));
    }
    Json::Value answer = answers[id];
    answers.erase(id);
    return answer;
}

Json::Value BridgePage::call(Json::Value message, std::chrono::milliseconds timeout) {
    Json::Value answer = request(std::move(message), timeout);
    // A missing status also counts as a rejection, and a missing error gives an empty message.
    if (answer["status"] != "resolve")
        throw std::runtime_error(answer["error"].asString());
    return answer["value"];
}

std::uint64_t BridgePage::newObject(const std::string& mimetype, const Json::Value& params) {
    Json::Value m;
    m["cmd"] = "New";
    m["mimetype"] = mimetype;
    if (!params.isNull())
        m["params"] = params;
    return call(m).asUInt64();
}

Json::Value BridgePage::invoke(std::uint64_t object, const std::string& method, const Json::Value& args) {
    Json::Value m;
    m["cmd"] = "Invoke";
    m["object"] = Json::UInt64(object);
    m["method"] = method;
    // Null args go out as an empty array.
    m["args"] = args.isNull() ? Json::Value(Json::arrayValue) : args;
    return call(m);
}

void BridgePage::destroy(std::uint64_t object) {
    Json::Value m;
    m["cmd"] = "Destroy";
    m["object"] = Json::UInt64(object);
    call(m);
}

} // namespace Bridge
} // namespace FB
