/*
 * Carries bridge messages between the browser side and the plug-in objects. receive() queues text
 * for the main thread, making other threads wait while too much is already queued. handle() checks
 * the size, parses the text, joins split parts and parses the request, then handleRequest()
 * creates, destroys, invokes or reads plug-in objects. Promised results return through answer().
 * Values cross the bridge through toJson/fromJson: a page function arrives as a BridgeFunction
 * whose calls become "Call" messages, and PageFunctions release counts silence it once the page
 * releases it.
 */
#include "fb/bridge/Colony.h"

#include "fb/bridge/JsonScan.h"

#include <fb/PluginCore.h>
#include <fb/logging.h>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

namespace FB {
namespace Bridge {
namespace {

// Tries one numeric type T and widens it for JSON: floating types to double, signed to Int64,
// unsigned to UInt64. On a mismatch it returns false and leaves out untouched, so toJson can chain
// attempts.
template <class T>
bool numberToJson(const variant& v, Json::Value& out) {
    if (!v.is_of_type<T>())
        return false;
    const T& x = v.cast<T>();
    if constexpr (std::is_floating_point_v<T>)
        out = static_cast<double>(x);
    else if constexpr (std::is_signed_v<T>)
        out = static_cast<Json::Int64>(x);
    else
        out = static_cast<Json::UInt64>(x);
    return true;
}

const char* const kCategory = "Colony";

// A std::exception from one object's shutdown is logged, not rethrown, so the destructor, Destroy
// and a failed start carry on with the rest.
void shutDown(const PluginCorePtr& plugin) {
    try {
        plugin->shutdown();
    } catch (const std::exception& e) {
        Log::warn(kCategory, std::string("shutdown failed: ") + e.what());
    }
}

} // namespace

void Sender::send(const std::string& text) {
    // The lock is held during fn, so close() cannot clear fn while a send is in progress; after
    // close() send does nothing.
    std::lock_guard<std::mutex> g(mutex);
    if (fn)
        fn(text);
}

void Sender::close() {
    std::lock_guard<std::mutex> g(mutex);
    fn = nullptr;
}

// operator[] makes a zeroed entry on the first hold. The release count returned is what the new
// BridgeFunction remembers. For example, hold(7) returns 0; after release(7) the count is 1, so
// live(7, 0) is false, while a BridgeFunction made afterwards gets 1 and is live.
std::uint64_t PageFunctions::hold(std::uint64_t id) {
    std::lock_guard<std::mutex> g(mutex);
    Entry& e = entries[id];
    ++e.objects;
    return e.releases;
}

void PageFunctions::letGo(std::uint64_t id) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = entries.find(id);
    // When the last BridgeFunction of an id goes, its entry and release count go too; no older
    // BridgeFunction remains to compare against the count.
    if (it != entries.end() && --it->second.objects == 0)
        entries.erase(it);
}

void PageFunctions::release(std::uint64_t id) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = entries.find(id);
    // An id with no entry is ignored.
    if (it != entries.end())
        ++it->second.releases;
}

bool PageFunctions::live(std::uint64_t id, std::uint64_t releases) const {
    std::lock_guard<std::mutex> g(mutex);
    auto it = entries.find(id);
    return it != entries.end() && it->second.releases == releases;
}

BridgeFunction::BridgeFunction(const BrowserHostPtr& host, const SenderPtr& sender, const PageFunctionsPtr& functions,
                               std::uint64_t id)
    : JSObject(host), sender(sender), functions(functions), id(id), releases(functions->hold(id)) {}

// Pairs with the hold() in the constructor, so the entry lives exactly as long as some
// BridgeFunction of the id.
BridgeFunction::~BridgeFunction() { functions->letGo(id); }

// Only the unnamed (default) method exists; the empty variant returns at once, without waiting for
// the page's result.
variant BridgeFunction::invokeOnPage(const std::string& method, const VariantList& args) {
    if (!method.empty())
        throw script_error(Errors::noSuchMethod + method);
    // Released on this thread too, so no call can slip in after the release.
    if (functions->live(id, releases))
        sender->send(callMessage(id, args));
    return variant();
}

// Estimate: 64 bytes plus, for each argument, a string's length plus two quotes or 16 for anything
// else. For example, ("abc", 5) with function 9 reserves 85 and gives
// {"args":["abc",5],"cmd":"Call","function":9}.
std::string callMessage(std::uint64_t function, const VariantList& args) {
    // Written by hand, in the writer's own form (sorted keys, compact): a
    // frame's data URL is copied once here rather than through a JSON tree.
    std::size_t size = 64;
    for (const variant& a : args)
        size += a.is_of_type<std::string>() ? a.cast<std::string>().size() + 2 : 16;
    std::string out;
    out.reserve(size);
    out += "{\"args\":[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i)
            out += ',';
        const variant& a = args[i];
        // Strings that isPlainAscii accepts go between quotes unchanged; every other argument goes
        // through toJson and write.
        if (a.is_of_type<std::string>() && JsonScan::isPlainAscii(a.cast<std::string>().data(), a.cast<std::string>().size())) {
            out += '"';
            out += a.cast<std::string>();
            out += '"';
        } else {
            out += write(toJson(a));
        }
    }
    out += "],\"cmd\":\"Call\",\"function\":" + std::to_string(function) + "}";
    return out;
}

// Empty and null map to JSON null, lists and maps recurse element by element, and numbers go
// through the chain below. A BridgeFunction becomes {"$function": id}; any other value becomes
// null.
Json::Value toJson(const variant& v) {
    Json::Value out;
    if (v.empty() || v.is_null())
        return out;
    if (v.is_of_type<bool>())
        return Json::Value(v.cast<bool>());
    if (v.is_of_type<std::string>())
        return Json::Value(v.cast<std::string>());
    if (v.is_of_type<VariantList>()) {
        out = Json::Value(Json::arrayValue);
        for (const variant& e : v.cast<VariantList>())
            out.append(toJson(e));
        return out;
    }
    if (v.is_of_type<VariantMap>()) {
        out = Json::Value(Json::objectValue);
        for (const auto& e : v.cast<VariantMap>())
            out[e.first] = toJson(e.second);
        return out;
    }
    // The first matching type ends the chain; a type not listed here falls through to null.
    if (numberToJson<int>(v, out) || numberToJson<long>(v, out) || numberToJson<long long>(v, out) ||
        numberToJson<unsigned>(v, out) || numberToJson<unsigned long>(v, out) ||
        numberToJson<unsigned long long>(v, out) || numberToJson<short>(v, out) ||
        numberToJson<unsigned short>(v, out) || numberToJson<double>(v, out) || numberToJson<float>(v, out))
        return out;
    if (v.is_of_type<JSObjectPtr>()) {
        // Only functions that came from the page can go back to it; the plug-in's own scripting
        // objects become null.
        auto fn = boost::dynamic_pointer_cast<BridgeFunction>(v.cast<JSObjectPtr>());
        if (fn) {
            out["$function"] = Json::UInt64(fn->getId());
            return out;
        }
    }
    return Json::Value(); // nothing the page could use
}

// Integers become long long or unsigned long long by their JSON kind. Each function reference
// yields a fresh BridgeFunction, counted in PageFunctions. Other objects become VariantMaps,
// recursively.
variant fromJson(const Json::Value& value, const BrowserHostPtr& host, const SenderPtr& sender,
                 const PageFunctionsPtr& functions) {
    switch (value.type()) {
    case Json::nullValue: return variant(FBNull());
    case Json::booleanValue: return variant(value.asBool());
    case Json::intValue: return variant(static_cast<long long>(value.asInt64()));
    case Json::uintValue: return variant(static_cast<unsigned long long>(value.asUInt64()));
    case Json::realValue: return variant(value.asDouble());
    case Json::stringValue: return variant(value.asString());
    case Json::arrayValue: {
        VariantList list;
        list.reserve(value.size());
        for (const Json::Value& e : value)
            list.push_back(fromJson(e, host, sender, functions));
        return variant(std::move(list));
    }
    case Json::objectValue: {
        std::uint64_t id = 0;
        if (isFunctionReference(value, id))
            return variant(JSObjectPtr(boost::make_shared<BridgeFunction>(host, sender, functions, id)));
        VariantMap map;
        for (const std::string& key : value.getMemberNames())
            map[key] = fromJson(value[key], host, sender, functions);
        return variant(std::move(map));
    }
    }
    return variant();
}

Colony::Colony(const FactoryBasePtr& factory, const std::string& pluginPath, Sender::SendFunction send,
               std::function<void(std::uint64_t)> dropCalls)
    : factory(factory), pluginPath(pluginPath), sender(std::make_shared<Sender>(std::move(send))),
      dropCalls(std::move(dropCalls)), host(boost::make_shared<BrowserHost>()) {
    // Logging and globalPluginInitialize run before any plug-in object can be made.
    Log::LogMethodList methods;
    factory->getLoggingMethods(methods);
    Log::initLogging(methods, factory->getLogLevel());
    factory->globalPluginInitialize();
    // The page's alerts travel to the extension like any other message.
    SenderPtr out = sender;
    // The handler captures the SenderPtr, not this, so it needs no Colony; after Sender::close it
    // sends nothing.
    host->setAlertHandler([out](const std::string& text) {
        Json::Value m(Json::objectValue);
        m["cmd"] = "Alert";
        m["text"] = text;
        out->send(write(m));
    });
}

Colony::~Colony() {
    // First, so that receive() callers blocked on intakeRoom wake and return false instead of
    // queueing work for a dying colony.
    closeIntake();
    // Every shutdown first, so the plug-ins' shims end side by side; then the
    // releases, newest first, as a page tears down its objects.
    for (auto it = plugins.rbegin(); it != plugins.rend(); ++it)
        shutDown(it->second);
    // Map keys rise with nextObject, so erasing from the end releases the newest object first.
    while (!plugins.empty())
        plugins.erase(std::prev(plugins.end()));
    // From here on nothing reaches the browser side, even from a handler run during host shutdown.
    sender->close();
    host->shutdown();
    factory->globalPluginDeinitialize();
    Log::stopLogging();
}

bool Colony::receive(std::string text) {
    // Taken before text is moved into the task; the same size is later passed to taken().
    const std::size_t size = text.size();
    {
        std::unique_lock<std::mutex> lock(intakeMutex);
        // The main thread never waits for itself.
        if (!host->isMainThread())
            intakeRoom.wait(lock, [this] {
                // The limits are checked before this message is counted. With 3 MiB waiting, a 5
                // MiB message still enters (3 < 4 MiB), and the next one waits.
                return intakeClosed || (waitingCount < kMaxWaiting && waitingBytes < kMaxWaitingBytes);
            });
        if (intakeClosed)
            return false;
        ++waitingCount;
        waitingBytes += size;
    }
    // The task calls taken() before handling, so a blocked receive() can proceed while this
    // message is processed.
    if (host->ScheduleOnMainThread([this, size, text = std::move(text)] {
            taken(size);
            handle(text, false);
        }))
        return true;
    // Scheduling failed; undoing the count keeps waitingCount and waitingBytes balanced.
    taken(size);
    return false;
}

void Colony::closeIntake() {
    {
        std::lock_guard<std::mutex> lock(intakeMutex);
        intakeClosed = true;
    }
    // notify_all, since several threads may be waiting in receive().
    intakeRoom.notify_all();
}

void Colony::leave() {
    closeIntake();
    host->beginLeaving();
}

void Colony::taken(std::size_t size) {
    {
        std::lock_guard<std::mutex> lock(intakeMutex);
        --waitingCount;
        waitingBytes -= size;
    }
    intakeRoom.notify_all();
}

// Runs on the main thread. Every failure is answered with a rejection; when the id is unknown, the
// rejection is sent with a null id.
void Colony::handle(const std::string& text, bool joined) {
    Json::Value message;
    MessageNumbers numbers;
    std::string error;
    if (text.size() > NativeMessaging::kBrowserToHostLimit) {
        // Refused before parsing; requestIdOf still recovers the id so the page can match the
        // rejection.
        sender->send(rejected(requestIdOf(text), "Message too long"));
        return;
    }
    if (!parseJson(text, message, error, numbers)) {
        sender->send(rejected(numbers.id, error));
        return;
    }
    // A joined text is a whole message; parts do not nest.
    std::string whole;
    // Pending keeps the part until the rest arrives. Complete re-enters with joined true, so the
    // whole text is parsed again but never fed to the joiner.
    switch (joined ? NativeMessaging::PartJoiner::Status::NotPart : joiner.feed(message, whole, error)) {
    case NativeMessaging::PartJoiner::Status::Pending: return;
    case NativeMessaging::PartJoiner::Status::Error: sender->send(rejected(Json::Value(), error)); return;
    case NativeMessaging::PartJoiner::Status::Complete: handle(whole, true); return;
    case NativeMessaging::PartJoiner::Status::NotPart: break;
    }
    Request request;
    Json::Value id;
    if (!parseRequest(message, numbers, request, id, error)) {
        sender->send(rejected(id, error));
        return;
    }
    handleRequest(request);
}

void Colony::answer(const Json::Value& id, const variantPromise& promise) {
    // The sender and id are captured by value, since the promise may settle after handleRequest
    // has returned; either branch sends exactly one message.
    SenderPtr out = sender;
    promise.then([out, id](const variant& value) { out->send(resolved(id, toJson(value))); },
                 [out, id](const std::string& error) { out->send(rejected(id, error)); });
}

void Colony::handleRequest(const Request& request) {
    if (request.command == Command::Release) {
        // Unanswered. Also for a number no function of the plug-in has now:
        // a call of it may still wait to be written.
        functions->release(request.function);
        if (dropCalls)
            dropCalls(request.function);
        return;
    }
    if (request.command == Command::New) {
        // getPluginDescription gives "Unknown Description" for a MIME type the plug-in does not
        // handle.
        if (getPluginDescription(request.mimetype) == "Unknown Description") {
            sender->send(rejected(request.id, "Unknown MIME type"));
            return;
        }
        // Each object has its own shim and threads, and its start holds
        // this thread for seconds: a page needs one.
        if (plugins.size() >= kMaxObjects) {
            sender->send(rejected(request.id, "Too many objects"));
            return;
        }
        PluginCorePtr plugin;
        bool started = false;
        // Kept when a non-std exception is caught.
        std::string failure = Errors::unknownError;
        try {
            plugin = factory->createPlugin(request.mimetype);
            if (!plugin)
                throw std::runtime_error("No plugin for " + request.mimetype);
            // The steps follow the kit's start order; started is set only after setReady returns.
            plugin->setFSPath(pluginPath);
            VariantMap params;
            for (const auto& p : request.params)
                params[p.first] = p.second;
            plugin->setParams(params);
            plugin->SetHost(host);
            plugin->setReady();
            started = true;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
        }
        if (!started) {
            // Undone at once: what the start began (a shim) ends with it.
            if (plugin)
                shutDown(plugin);
            plugin.reset();
            sender->send(rejected(request.id, failure));
            return;
        }
        // Object numbers start at 1 and are never reused within a colony, so a stale number gets
        // "Unknown object".
        const std::uint64_t object = nextObject++;
        plugins[object] = plugin;
        sender->send(resolved(request.id, Json::UInt64(object)));
        return;
    }
    auto it = plugins.find(request.object);
    if (it == plugins.end()) {
        sender->send(rejected(request.id, "Unknown object"));
        return;
    }
    PluginCorePtr plugin = it->second;
    switch (request.command) {
    case Command::Destroy:
        // Erased before shutdown, and the local copy keeps the object alive until reset, so the
        // shutdown runs on a live object.
        plugins.erase(it);
        shutDown(plugin);
        plugin.reset();
        sender->send(resolved(request.id, Json::Value()));
        return;
    case Command::Invoke:
    case Command::GetP: {
        JSAPIPtr api;
        try {
            // The root scripting object is fetched on each Invoke or GetP; a failure is sent as
            // that request's rejection.
            api = plugin->getRootJSAPI();
        } catch (const std::exception& e) {
            sender->send(rejected(request.id, e.what()));
            return;
        }
        if (request.command == Command::GetP)
            answer(request.id, getPropertyAsPromise(api, request.name));
        else
            answer(request.id, invokeAsPromise(api, request.name,
                                               fromJson(request.args, host, sender, functions).cast<VariantList>()));
        return;
    }
    // Both were handled above; they are listed so every enumerator is covered.
    case Command::New:
    case Command::Release: break;
    }
}

} // namespace Bridge
} // namespace FB
