#pragma once
// The host's side of the bridge: a plug-in library loaded with dlopen and
// driven through FireWyrm_Init and FireWyrm_Finit, and a page that talks to
// it in bridge messages (BridgeMessage.h).
//
// Threads: construct, pump and destroy on one thread, the plug-in's main
// thread; receive may be called from any thread. onMessage runs on the main
// thread (inside pump).

#include <fb/bridge/FireWyrm.h>

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace FB {
namespace Bridge {

class BridgeLibrary {
public:
    typedef std::function<void(const std::string&)> MessageHandler;
    typedef std::function<void(std::uint64_t function)> DropHandler;
    // Loads the library (it stays mapped until the process ends, so a thread
    // it started never runs into unmapped code) and initialises the bridge.
    // Throws std::runtime_error with the loader's or the bridge's complaint.
    // onDrop, when given, hears of each page function the page released
    // (FW_HostFuncs::dropCalls).
    BridgeLibrary(const std::string& path, MessageHandler onMessage, DropHandler onDrop = nullptr);
    // close()
    ~BridgeLibrary();
    BridgeLibrary(const BridgeLibrary&) = delete;
    BridgeLibrary& operator=(const BridgeLibrary&) = delete;

    // Any thread; may wait for room (FW_ColonyFuncs::receive). False after
    // close.
    bool receive(const std::string& text);
    // The bridge's FW_ColonyFuncs::leave (the browser side has gone; close
    // follows): callable from any thread as long as the process lives, also
    // after close and once this object is gone, since the library stays
    // mapped.
    typedef void (*LeaveFunction)();
    LeaveFunction leaveFunction() const { return colonyFuncs.leave; }
    // FireWyrm_Finit, once: every plug-in object is shut down and released,
    // and a receive waiting for room returns false. Main thread.
    void close();
    // Runs the plug-in's main-thread work, waiting up to timeout for some.
    int pump(std::chrono::milliseconds timeout);

private:
    static int sendThunk(void* context, const char* text, std::size_t length);
    static void dropThunk(void* context, std::uint64_t function);
    MessageHandler onMessage;
    DropHandler onDrop;
    FW_HostFuncs hostFuncs{};
    FW_ColonyFuncs colonyFuncs{};
    FireWyrm_FinitFn finit = nullptr;
};

// A page on top of a BridgeLibrary: numbered requests, each waited for by
// pumping. Calls of page functions go to onCall, alerts to onAlert.
class BridgePage {
public:
    typedef std::function<void(std::uint64_t function, const Json::Value& args)> CallHandler;
    BridgePage(const std::string& libraryPath, CallHandler onCall,
               std::function<void(const std::string&)> onAlert = nullptr);

    // Sends request (its "id" is filled in) and pumps until its answer
    // comes or timeout passes (std::runtime_error "No answer"). The answer
    // message as it came.
    Json::Value request(Json::Value request, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The value of a resolved answer; std::runtime_error with the rejection
    // text otherwise.
    Json::Value call(Json::Value request, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    std::uint64_t newObject(const std::string& mimetype, const Json::Value& params = Json::Value());
    Json::Value invoke(std::uint64_t object, const std::string& method, const Json::Value& args = Json::Value());
    void destroy(std::uint64_t object);

    int pump(std::chrono::milliseconds timeout) { return library.pump(timeout); }

private:
    void onMessage(const std::string& text);
    CallHandler onCall;
    std::function<void(const std::string&)> onAlert;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, Json::Value> answers;
    BridgeLibrary library; // last: its messages use the members above
};

} // namespace Bridge
} // namespace FB
