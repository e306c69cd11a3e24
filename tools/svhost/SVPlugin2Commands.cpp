// svhost's commands for the second plug-in. It is driven through its bridge
// entry points (FireWyrm_Init), the way a browser extension drives it through
// a native-messaging host: "native-messaging" is that host.
#include "Commands.h"

#include "Handshake.h"
#include "HandshakeConfig.h"

#include <Base64.h>

#include <fb/SystemHelpers.h>
#include <fb/bridge/BridgeLibrary.h>
#include <fb/bridge/BridgeMessage.h>
#include <fb/bridge/NativeMessaging.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace svhost {
namespace {

const char* const mimetype = "application/x-svplugin2";

// Frames are megabyte strings made and dropped ten times a second; keeping
// freed memory in the heap spares the page faults of fresh mappings, which
// cost more than the copies themselves.
void keepFrameMemory() {
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

Json::Value paramsJson(const SessionOptions& options) {
    Json::Value params(Json::objectValue);
    for (const auto& p : options.params)
        params[p.first] = p.second.convert_cast<std::string>();
    return params;
}

Json::Value list(std::initializer_list<Json::Value> values) {
    Json::Value out(Json::arrayValue);
    for (const Json::Value& v : values)
        out.append(v);
    return out;
}

// getChallenge, the response a page computes with this data folder's key,
// setChallengeResponse.
void answerHandshake(FB::Bridge::BridgePage& page, std::uint64_t object) {
    setHandshakeSettings(handshakeSettingsFromFolder(FB::System::getLocalAppDataPath("Scrivo")));
    const std::string challenge = page.invoke(object, "getChallenge").asString();
    page.invoke(object, "setChallengeResponse", list({expectedResponse(challenge)}));
}

void printAlert(const std::string& text) {
    std::cerr << "alert: " << text << "\n";
}

int camerasCommand(const SessionOptions& options, const Args& args) {
    if (!args.empty())
        throw UsageError("cameras2 takes no arguments");
    FB::Bridge::BridgePage page(options.library, nullptr, &printAlert);
    const std::uint64_t object = page.newObject(mimetype, paramsJson(options));
    std::cout << page.invoke(object, "getCameraList").asString() << "\n";
    page.destroy(object);
    return 0;
}

int framesCommand(const SessionOptions& options, const Args& args) {
    std::string camera, saveDir;
    long seconds = 10;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--camera")
            camera = optionValue(args, i);
        else if (args[i] == "--seconds")
            seconds = numberValue("--seconds", optionValue(args, i), 1, 86400);
        else if (args[i] == "--save")
            saveDir = optionValue(args, i);
        else
            throw UsageError("unknown argument " + args[i]);
    }
    keepFrameMemory();
    const std::string prefix = "data:image/jpeg;base64,";
    long frames = 0;
    auto onCall = [&](std::uint64_t, const Json::Value& callArgs) {
        const std::string url = callArgs.isArray() && callArgs.size() == 1 && callArgs[0].isString()
                                    ? callArgs[0].asString()
                                    : std::string();
        if (url.compare(0, prefix.size(), prefix) != 0)
            return;
        const std::string jpeg = SVIPTypes::base64_decode(url.substr(prefix.size()));
        ++frames;
        std::cout << "frame " << frames << ": " << jpeg.size() << " bytes\n" << std::flush;
        if (!saveDir.empty()) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%05ld.jpg", frames);
            std::ofstream(saveDir + name, std::ios::binary) << jpeg;
        }
    };
    FB::Bridge::BridgePage page(options.library, onCall, &printAlert);
    const std::uint64_t object = page.newObject(mimetype, paramsJson(options));
    answerHandshake(page, object);
    Json::Value callback;
    callback["$function"] = 1;
    page.invoke(object, "setImageCallback", list({callback}));
    page.invoke(object, "setCamera", list({camera}));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!interrupted && std::chrono::steady_clock::now() < until)
        page.pump(std::chrono::milliseconds(50));
    page.invoke(object, "stopCamera");
    page.destroy(object);
    std::cout << frames << " frames in " << seconds << " s\n";
    return 0;
}

// Standard input and output carry the bridge's messages in the browsers'
// native-messaging framing. Nothing else may reach standard output, so the
// real one is kept aside and the descriptor 1 points at standard error.
int nativeMessagingCommand(const SessionOptions& options, const Args& args) {
    (void)args; // a browser passes the caller's origin; the manifest decides who may call
    keepFrameMemory();
    const int out = ::dup(STDOUT_FILENO);
    if (out < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        throw std::runtime_error("cannot set up standard output");
    FB::NativeMessaging::FrameWriter writer(out);
    // Written on a thread of its own: a browser that reads slowly must not
    // hold up the plug-in, nor answers wait behind a backlog of frames.
    FB::NativeMessaging::SendQueue queue([&writer](const std::string& text) { return writer.write(text); });
    std::atomic<bool> done{false};
    // The reader may outlive the library when we are stopped while the
    // browser still holds our input open; it hands messages in only while
    // this says the library is there.
    struct Gate {
        std::mutex mutex;
        FB::Bridge::BridgeLibrary* library = nullptr;
    };
    auto gate = std::make_shared<Gate>();
    FB::Bridge::BridgeLibrary library(options.library, [&](const std::string& text) {
        if (!queue.push(text))
            done = true; // the browser went away
    });
    gate->library = &library;
    auto queuePtr = &queue;
    auto donePtr = &done;
    std::thread reader([gate, queuePtr, donePtr] {
        FB::NativeMessaging::FrameReader frames(STDIN_FILENO);
        std::string payload;
        for (;;) {
            FB::NativeMessaging::ReadStatus status = frames.next(payload);
            std::lock_guard<std::mutex> g(gate->mutex);
            if (!gate->library)
                return;
            if (status == FB::NativeMessaging::ReadStatus::Message) {
                if (gate->library->receive(payload))
                    continue;
            } else if (status != FB::NativeMessaging::ReadStatus::End) {
                queuePtr->push(FB::Bridge::rejected(Json::Value(), FB::NativeMessaging::describe(status)));
                if (status == FB::NativeMessaging::ReadStatus::Empty)
                    continue; // the stream is still in step
            }
            *donePtr = true; // under the gate: the main thread is still there
            return;
        }
    });
    while (!done && !interrupted)
        library.pump(std::chrono::milliseconds(50));
    // What arrived before the end is still answered.
    while (library.pump(std::chrono::milliseconds(0)) > 0) {
    }
    if (done) {
        reader.join();
    } else { // interrupted while the browser still holds our input open
        std::lock_guard<std::mutex> g(gate->mutex);
        gate->library = nullptr;
        reader.detach();
    }
    return 0;
}

const RegisterTable table({"SVPlugin2", mimetype, SVHOST_SVPLUGIN2_LIBRARY, {
    {"cameras2", "", "list the document cameras through the second plug-in", &camerasCommand},
    {"frames2", "[--camera NAME] [--seconds N] [--save DIR]",
     "start a document camera and report every frame the page receives (default 10 s)", &framesCommand},
    {"native-messaging", "[ORIGIN]",
     "serve a browser extension: bridge messages on standard input and output", &nativeMessagingCommand},
}});

} // namespace
} // namespace svhost
