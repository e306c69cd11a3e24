#pragma once
// The kit's side of the bridge: the plug-in objects that a native-messaging
// host creates with "New", each served through its root scripting object.
// Version 2 answers every call through a promise (fb/Promise.h).
//
// The kit's order for one object: createPlugin, the file-system path, the
// object parameters, the browser host, setReady (onPluginReady); the root
// scripting object on the first Invoke or GetP; on "Destroy" shutdown, then
// release. Logging and globalPluginInitialize come first, at construction;
// the destructor releases every object, shuts the host down, then runs
// globalPluginDeinitialize and ends logging.
//
// What a page can make the host hold is bounded: messages over
// kBrowserToHostLimit are refused unparsed, at most kMaxWaiting messages
// (kMaxWaitingBytes) wait for the main thread, and at most kMaxObjects
// plug-in objects live at once, each with its camera shim and its threads.
//
// Threads: the thread that constructs the colony is the main thread; every
// message is handled there. receive() may be called from any thread. send is
// called on the main thread only. intakeMutex guards the waiting count; no
// other lock is taken and nothing is run while it is held. A page function
// the page releases falls silent on the main thread, where its calls run.

#include <fb/BrowserHost.h>
#include <fb/FactoryBase.h>
#include <fb/JSObject.h>
#include <fb/Promise.h>
#include <fb/bridge/BridgeMessage.h>
#include <fb/bridge/NativeMessaging.h>

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace FB {
namespace Bridge {

// Delivers messages to the browser side until closed (any thread).
class Sender {
public:
    typedef std::function<void(const std::string&)> SendFunction;
    explicit Sender(SendFunction fn) : fn(std::move(fn)) {}
    void send(const std::string& text);
    void close();

private:
    std::mutex mutex;
    SendFunction fn; // guarded by mutex; empty once closed
};
typedef std::shared_ptr<Sender> SenderPtr;

// The page functions the plug-in can reach, by the number the page gave
// each. Every BridgeFunction counts itself in while it lives, so the table
// holds no more than the plug-in does. When the page releases a number,
// the BridgeFunctions made for it so far fall silent; a number the page
// hands over again afterwards is a new function.
//
// Threads: any thread; one lock, taken alone.
class PageFunctions {
public:
    // A BridgeFunction for id is made; the release count it belongs to.
    std::uint64_t hold(std::uint64_t id);
    // That BridgeFunction is gone.
    void letGo(std::uint64_t id);
    // The page let go of id; nothing when no BridgeFunction of it lives.
    void release(std::uint64_t id);
    // A BridgeFunction of id made at that release count may still call the page.
    bool live(std::uint64_t id, std::uint64_t releases) const;

private:
    struct Entry {
        std::size_t objects = 0;
        std::uint64_t releases = 0;
    };
    mutable std::mutex mutex;
    std::map<std::uint64_t, Entry> entries; // guarded by mutex
};
typedef std::shared_ptr<PageFunctions> PageFunctionsPtr;

// A page function living on the browser side; calling it sends a "Call",
// until the page releases it: then a call goes nowhere, quietly.
class BridgeFunction : public JSObject {
public:
    BridgeFunction(const BrowserHostPtr& host, const SenderPtr& sender, const PageFunctionsPtr& functions,
                   std::uint64_t id);
    ~BridgeFunction() override;
    bool HasMethod(const std::string& name) const override { return name.empty(); }
    std::uint64_t getId() const { return id; }

protected:
    variant invokeOnPage(const std::string& method, const VariantList& args) override;

private:
    SenderPtr sender;
    PageFunctionsPtr functions;
    std::uint64_t id;
    std::uint64_t releases; // the release count of id when made
};

// The "Call" message of a page function with these arguments.
std::string callMessage(std::uint64_t function, const VariantList& args);

// Page values and bridge JSON, both ways. Function references become
// BridgeFunctions held as JSObjectPtr.
Json::Value toJson(const variant& value);
variant fromJson(const Json::Value& value, const BrowserHostPtr& host, const SenderPtr& sender,
                 const PageFunctionsPtr& functions);

class Colony {
public:
    // dropCalls (main thread), when given, hears of every page function the
    // page releases, so that its calls still waiting to be written go too.
    Colony(const FactoryBasePtr& factory, const std::string& pluginPath, Sender::SendFunction send,
           std::function<void(std::uint64_t function)> dropCalls = nullptr);
    ~Colony();
    Colony(const Colony&) = delete;
    Colony& operator=(const Colony&) = delete;

    static constexpr std::size_t kMaxObjects = 4;
    static constexpr std::size_t kMaxWaiting = 8;
    static constexpr std::size_t kMaxWaitingBytes = 4 * 1024 * 1024;

    // Any thread: queues the message for the main thread. Another thread
    // (the reader of the browser's messages) first waits while kMaxWaiting
    // messages or kMaxWaitingBytes already wait, so that a flood stays in
    // the browser's pipe rather than in memory. False after closeIntake or
    // once the host has shut down.
    bool receive(std::string text);
    // Any thread: receive takes nothing more and a waiting one returns
    // false. Cannot be undone.
    void closeIntake();
    // Any thread: the browser side has gone. closeIntake, and the host is
    // leaving (BrowserHost::beginLeaving), so a start-up in progress gives
    // up. Cannot be undone.
    void leave();
    // Main thread: waits up to timeout for work, runs it; the number of tasks.
    std::size_t pump(std::chrono::milliseconds timeout) { return host->waitAndPump(timeout); }

    const BrowserHostPtr& getHost() const { return host; }
    std::size_t objectCount() const { return plugins.size(); }

private:
    // A waiting message of that size reached the main thread.
    void taken(std::size_t size);
    void handle(const std::string& text, bool joined);
    void handleRequest(const Request& request);
    void answer(const Json::Value& id, const variantPromise& promise);

    FactoryBasePtr factory;
    std::string pluginPath;
    SenderPtr sender;
    std::function<void(std::uint64_t)> dropCalls;
    PageFunctionsPtr functions = std::make_shared<PageFunctions>();
    BrowserHostPtr host;
    NativeMessaging::PartJoiner joiner;
    std::map<std::uint64_t, PluginCorePtr> plugins;
    std::uint64_t nextObject = 1;

    std::mutex intakeMutex;
    std::condition_variable intakeRoom; // a waiting message was taken, or closed
    std::size_t waitingCount = 0;       // guarded by intakeMutex
    std::size_t waitingBytes = 0;       // guarded by intakeMutex
    bool intakeClosed = false;          // guarded by intakeMutex
};

} // namespace Bridge
} // namespace FB
