#include "ShimClient.h"

#include <fb/logging.h>

#include <json/json.h>

#include <dlfcn.h>
#include <link.h>
#include <poll.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

const char* const kShimClientLog = "KiroControllerMac";

using process::Clock;

// The shim's lines and the page's camera names go into our log; their
// control characters must not break the log's own lines.
std::string escapeForLog(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    return out;
}

std::string compactJson(const Json::Value& value) {
    std::string text = Json::FastWriter().write(value);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// A member as text for the log, whatever its type: jsoncpp throws when
// asked for an object or array as a string.
std::string textOf(const Json::Value& value) {
    if (value.isNull())
        return std::string();
    if (value.isString())
        return value.asString();
    return compactJson(value);
}

bool parseLine(const std::string& line, Json::Value& root) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(line.data(), line.data() + line.size(), &root, nullptr);
    } catch (const Json::Exception&) {
        return false;  // nested deeper than the reader allows
    }
}

// A copy of our environment with the extra entries laid over it.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    for (const auto& entry : process::currentEnvironment()) {
        const bool overridden = std::any_of(extra.begin(), extra.end(),
                                            [&](const std::string& e) { return nameOf(e) == nameOf(entry); });
        if (!overridden)
            environment.push_back(entry);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

std::string millis(process::Millis d) {
    return std::to_string(d.count()) + " ms";
}

// A shut-down request, or the host's leaving, cut an exchange with the
// shim short.
struct ShutdownInterrupt {};

const char* const kStartGivenUp = "Start given up: the host is going away";

// One wait of the end, from its start: the usual length while the host
// stays, the short one once it is leaving, also when it begins to leave
// during the wait. Until then the child's waits give way to the host's
// leaving (interruptWith), so that a wait under way can be shortened.
class EndWait {
public:
    EndWait(process::ChildProcess& child, process::Millis usual, process::Millis leaving,
            const process::WakeUp* hostLeaving)
        : child(child), start(Clock::now()), usual(usual), shortened(std::min(usual, leaving)),
          hostLeaving(hostLeaving), armed(hostLeaving && !hostLeaving->raised()) {
        child.interruptWith(armed ? hostLeaving : nullptr);
    }
    bool hurried() const { return hostLeaving && hostLeaving->raised(); }
    Clock::time_point until() const { return start + (hurried() ? shortened : usual); }
    // Runs one step bounded by until() (a read, a wait for the exit). When
    // the host's leaving cut it short, it runs again for what is left of
    // the short wait.
    template <class Step>
    auto run(Step step) {
        auto result = step();
        if (armed && hurried()) {
            armed = false;
            child.interruptWith(nullptr);
            result = step();
        }
        return result;
    }

private:
    process::ChildProcess& child;
    const Clock::time_point start;
    const process::Millis usual;
    const process::Millis shortened;
    const process::WakeUp* const hostLeaving;
    bool armed;
};

}  // namespace

ShimClient::ShimClient(const ShimClientOptions& options, const JpegHandler& handler)
    : options(options), handler(handler), environment(childEnvironment(options.extraEnvironment)) {
    shimThread = boost::thread(&ShimClient::runThread, this);
    // The thread sets listReady on every road, bounded by its deadlines, and
    // at once when the host begins to leave.
    std::unique_lock<std::mutex> lock(mutex);
    wakeCondition.wait(lock, [this] { return listReady; });
}

ShimClient::~ShimClient() {
    shutdown();
    if (shimThread.joinable())
        shimThread.join();
}

bool ShimClient::shimExists(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    if (error)
        throw std::runtime_error("Cannot look for " + path + ": " + error.message());
    return true;
}

std::string ShimClient::shimPathIn(const std::string& pluginFolder) {
    // Absolute, from our working folder: the child starts in the shim's
    // own folder, where a relative path would name nothing.
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(pluginFolder.empty() ? "." : pluginFolder, error);
    if (error)
        folder = pluginFolder;
    return (folder.lexically_normal() / "KiroShim.app" / "Contents" / "MacOS" / "KiroShim").string();
}

std::string ShimClient::defaultPluginFolder() {
    Dl_info info;
    link_map* object = nullptr;
    std::string file;
    if (dladdr1(reinterpret_cast<void*>(&ShimClient::defaultPluginFolder), &info, reinterpret_cast<void**>(&object),
                RTLD_DL_LINKMAP) != 0 &&
        object && object->l_name && object->l_name[0] != '\0')
        file = object->l_name;  // a shared library: the path it was loaded from
    else
        file = "/proc/self/exe";  // linked into the program itself
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(file, error);
    return (error ? std::filesystem::path(file) : resolved).parent_path().string();
}

std::vector<std::string> ShimClient::getCameraList() {
    std::lock_guard<std::mutex> lock(mutex);
    return cameraList;
}

bool ShimClient::connect(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (cameraList.empty())
            return false;
        requestedName = name.empty() ? cameraList.front() : name;
    }
    FB::Log::info(kShimClientLog, "Requested camera connection: " + escapeForLog(name));
    sendMessage(KiroMessageConnect);
    return true;
}

void ShimClient::disconnect() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        requestedName.clear();
    }
    FB::Log::info(kShimClientLog, "Requested camera disconnect.");
    sendMessage(KiroMessageDisconnect);
}

void ShimClient::shutdown() {
    sendMessage(KiroMessageShutdown);
    wake.raise();
}

void ShimClient::sendMessage(KiroMessageType message) {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(message);
    queued.raise();
}

void ShimClient::markListReady() {
    std::lock_guard<std::mutex> lock(mutex);
    listReady = true;
    wakeCondition.notify_all();
}

void ShimClient::runThread() {
    std::unique_ptr<process::ChildProcess> child;
    if (hostIsLeaving()) {
        FB::Log::warn(kShimClientLog, kStartGivenUp);
        markListReady();
        ended = true;
        return;
    }
    try {
        FB::Log::info(kShimClientLog, "Starting the KiroShim");
        process::SpawnOptions spawn;
        spawn.executable = options.shimPath;
        spawn.arguments = {"KiroShim"};
        spawn.environment = environment;
        spawn.workingDirectory = std::filesystem::path(options.shimPath).parent_path().string();
        child.reset(new process::ChildProcess(spawn));
        child->interruptWith(&wake, options.hostLeaving.get());
        FB::Log::info(kShimClientLog, "Started the KiroShim");

        switch (readCameraList(*child)) {
        case ListRead::Listed: {
            const bool cutShort = pollLoop(*child);
            shutDownShim(*child, cutShort);
            break;
        }
        case ListRead::Interrupted:
            markListReady(); // the constructor returns while the shim ends
            shutDownShim(*child, true);
            break;
        case ListRead::Failed: break;
        }
    } catch (const std::exception& e) {
        FB::Log::error(kShimClientLog, std::string("KiroShim client stopped: ") + e.what());
    } catch (...) {
        FB::Log::error(kShimClientLog, "KiroShim client stopped: unknown error");
    }
    markListReady();
    if (child)
        terminateShim(*child);
    child.reset();
    ended = true;
}

ShimClient::ListRead ShimClient::readCameraList(process::ChildProcess& child) {
    std::string line;
    const process::ReadStatus status = child.readLine(line, Clock::now() + options.listWait);
    if (status == process::ReadStatus::Interrupted) {
        FB::Log::warn(kShimClientLog, hostIsLeaving() ? kStartGivenUp : "Shutdown requested before the camera list came");
        return ListRead::Interrupted;
    }
    if (status != process::ReadStatus::Ok) {
        FB::Log::error(kShimClientLog, status == process::ReadStatus::TimedOut
                                           ? "No camera list from the KiroShim within " + millis(options.listWait)
                                           : std::string("Could not read the camera list from the KiroShim"));
        return ListRead::Failed;
    }
    FB::Log::warn(kShimClientLog, "Camera List: " + escapeForLog(line));
    Json::Value root;
    std::vector<std::string> names;
    if (!parseLine(line, root) || !root.isArray()) {
        FB::Log::warn(kShimClientLog, "Invalid JSON camera list: " + escapeForLog(line));
    } else {
        for (const auto& element : root) {
            if (element.isArray() || element.isObject()) {
                FB::Log::error(kShimClientLog, "Unreadable camera name in the list: " + escapeForLog(line));
                return ListRead::Failed;
            }
            names.push_back(element.asString());
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    cameraList = names;
    listReady = true;
    wakeCondition.notify_all();
    return ListRead::Listed;
}

bool ShimClient::pollLoop(process::ChildProcess& child) {
    bool running = true;
    bool connected = false;
    std::string connectedName;
    try {
        while (running) {
            const auto start = Clock::now();
            std::deque<KiroMessageType> taken;
            {
                std::lock_guard<std::mutex> lock(mutex);
                taken.swap(messages);
            }
            // No page is left for the frames, and the host will be killed
            // soon: end now, side by side with every other client.
            if (hostIsLeaving())
                taken.push_back(KiroMessageShutdown);
            for (const KiroMessageType message : taken) {
                switch (message) {
                case KiroMessageShutdown:
                    FB::Log::warn(kShimClientLog, "Shutdown requested");
                    running = false;
                    break;
                case KiroMessageConnect: {
                    FB::Log::warn(kShimClientLog, "Connect requested");
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        connectedName = requestedName;
                    }
                    FB::Log::warn(kShimClientLog, "Connected to " + escapeForLog(connectedName));
                    connected = true;
                    break;
                }
                case KiroMessageDisconnect:
                    FB::Log::warn(kShimClientLog, "Disconnect requested");
                    connectedName.clear();
                    connected = false;
                    break;
                }
            }
            if (running && connected) {
                const std::string reply =
                    sendCommand(child, "GetImage", connectedName, Clock::now() + options.replyWait);
                processImage(child, reply);
            }
            if (!running)
                break;
            // Pacing: a pass shorter than the period waits out the rest,
            // unless a message comes in or the host begins to leave.
            const auto paceUntil = start + options.pollPeriod;
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    queued.lower();
                    if (!messages.empty())
                        break;
                }
                if (Clock::now() >= paceUntil ||
                    process::waitReady(queued.fd(), POLLIN, options.hostLeaving.get(), paceUntil) !=
                        process::Wait::Ready)
                    break;
            }
        }
    } catch (const NoDataException& e) {
        FB::Log::error(kShimClientLog, std::string("Lost connection to the KiroShim: ") + e.what());
    } catch (const ShutdownInterrupt&) {
        FB::Log::warn(kShimClientLog, "Shutdown requested");
        return true;
    }
    return false;
}

void ShimClient::shutDownShim(process::ChildProcess& child, bool cutShort) {
    EndWait wait(child, options.shutdownWait, options.leavingShutdownWait, options.hostLeaving.get());
    const auto drain = [&] { return wait.run([&] { return child.skipToEnd(wait.until()); }); };
    try {
        if (cutShort) {
            // The rest of the cut exchange is of no use, but a shim still
            // writing it reads "Shutdown" once it has written it all. A line
            // end first: the cut may have been our own request, half
            // written, and the shim skips an empty line.
            child.write("\n", wait.until());
            writeCommand(child, "Shutdown", "", wait.until());
            if (drain() != process::ReadStatus::EndOfFile)
                throw NoDataException();
        } else {
            const std::string reply = sendCommand(child, "Shutdown", "", wait.until());
            FB::Log::warn(kShimClientLog, "Shutdown response: " + escapeForLog(reply));
        }
    } catch (const NoDataException&) {
        // The usual end: the shim answers "Shutdown" by closing its output.
        FB::Log::warn(kShimClientLog, "Couldn't send shutdown; KiroShim not responding");
    } catch (const ShutdownInterrupt&) {
        FB::Log::warn(kShimClientLog, "The host is going away: the KiroShim gets less time to end");
        drain();
    }
    // Let the shim release the cameras by itself; only then force it.
    wait.run([&] { return child.waitForExit(wait.until()); });
    terminateShim(child);
}

void ShimClient::terminateShim(process::ChildProcess& child) {
    EndWait grace(child, options.terminateGrace, options.leavingTerminateGrace, options.hostLeaving.get());
    child.signal(SIGTERM);
    if (!grace.run([&] { return child.waitForExit(grace.until()); }))
        child.killAndReap();
}

void ShimClient::writeCommand(process::ChildProcess& child, const std::string& command, const std::string& argument,
                              Clock::time_point until) {
    Json::Value root(Json::objectValue);
    root["command"] = command;
    root["args"] = Json::Value(Json::arrayValue);
    if (!argument.empty())
        root["args"].append(argument);
    switch (child.write(Json::FastWriter().write(root), until)) {
    case process::WriteStatus::Ok:
    case process::WriteStatus::Closed:  // a gone shim: the read that follows finds its end at once
        return;
    case process::WriteStatus::Interrupted:
        throw ShutdownInterrupt();
    case process::WriteStatus::TimedOut:
    case process::WriteStatus::Failed:
        FB::Log::error(kShimClientLog, "Could not send \"" + command + "\" to the KiroShim");
        throw NoDataException();
    }
}

std::string ShimClient::sendCommand(process::ChildProcess& child, const std::string& command,
                                    const std::string& argument, Clock::time_point until) {
    writeCommand(child, command, argument, until);
    return getLine(child, until);
}

std::string ShimClient::getLine(process::ChildProcess& child, Clock::time_point until) {
    std::string line;
    for (int attempt = 0; attempt < maxEmptyReads; ++attempt) {
        const process::ReadStatus status = child.readLine(line, until);
        if (status == process::ReadStatus::Ok) {
            if (!line.empty())
                return line;
            continue;
        }
        if (status == process::ReadStatus::EndOfFile)
            break;  // every further read would be empty at once
        if (status == process::ReadStatus::Interrupted)
            throw ShutdownInterrupt();
        FB::Log::error(kShimClientLog, status == process::ReadStatus::TimedOut
                                           ? std::string("No reply from the KiroShim in time")
                                           : std::string("Unreadable reply from the KiroShim"));
        throw NoDataException();
    }
    FB::Log::error(kShimClientLog,
                   "Gave up polling data from the process after " + std::to_string(maxEmptyReads) + " attempts");
    throw NoDataException();
}

void ShimClient::processImage(process::ChildProcess& child, const std::string& reply) {
    Json::Value root;
    if (!parseLine(reply, root) || !root.isObject())
        return;
    const Json::Value& message = root["message"];
    if (!message.isString() || message.asString() != "Success") {
        FB::Log::info(kShimClientLog, "Error getting frame from \"" + escapeForLog(textOf(root["camera"])) + "\" (" +
                                       escapeForLog(reply) + ")");
        return;
    }
    // The size decides how many bytes belong to the picture: one we cannot
    // believe leaves the stream out of step for good.
    const Json::Value& size = root["size"];
    if (!size.isInt64() || size.asInt64() < 0 || size.asInt64() > maxPictureSize) {
        FB::Log::error(kShimClientLog, "Unusable picture size from the KiroShim: " + escapeForLog(textOf(size)));
        throw NoDataException();
    }
    // A frame without a picture: no bytes follow, so the stream is still in step.
    if (size.asInt64() == 0) {
        FB::Log::warn(kShimClientLog, "Empty picture from the KiroShim dropped");
        return;
    }
    const auto length = static_cast<std::size_t>(size.asInt64());
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[length]);
    std::size_t got = 0;
    const process::ReadStatus status = child.readExact(bytes.get(), length, Clock::now() + options.pictureWait, got);
    if (status == process::ReadStatus::Interrupted)
        throw ShutdownInterrupt();
    if (status != process::ReadStatus::Ok) {
        FB::Log::error(kShimClientLog, "Picture cut short: " + std::to_string(got) + " of " + std::to_string(length) +
                                        " bytes from the KiroShim");
        throw NoDataException();
    }
    try {
        handler(bytes.get(), length);
    } catch (const std::exception& e) {
        FB::Log::error(kShimClientLog, std::string("Frame dropped: ") + e.what());
    } catch (...) {
        FB::Log::error(kShimClientLog, "Frame dropped: unknown error");
    }
}
