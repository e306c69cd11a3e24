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
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <iostream>
#include <poll.h>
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

// The most that answers (and the other messages that are not frames) may
// take while they wait for a browser that does not read: the reader takes
// no request until they are under it, so the flood stays in the browser's
// pipe and every request is still answered once the browser reads.
constexpr std::size_t kUnreadOutputLimit = 4 * 1024 * 1024;

// The end of a session: answering what came before it, then all of it, the
// plug-in's shims included, from the moment the end is first known.
constexpr std::chrono::milliseconds kAnswerWithin{500};
constexpr std::chrono::milliseconds kEndWithin{1000};

// Since when the reader has been held back: by the plug-in, which has
// enough messages waiting, or by answers the browser does not read.
// Nanoseconds of the steady clock, 0 while it reads.
class HeldBack {
public:
    using Clock = std::chrono::steady_clock;
    void begin() { since = Clock::now().time_since_epoch().count(); }
    void end() { since = 0; }
    // Held back for at least that long: a wait that is no mere hand-over.
    bool atLeast(Clock::duration wait) const {
        const auto held = since.load();
        return held != 0 && Clock::now().time_since_epoch().count() - held >= wait.count();
    }

private:
    std::atomic<Clock::rep> since{0};
};

// Poll errors in a row, 20 ms apart, that count as lasting: a poll that
// fails now and then (out of memory for a moment) is tried again.
constexpr int kLastingPollErrors = 50;

// Watches for what ends a session even while the reader is held back and
// so cannot see it: a signal, or the browser closing our input. Either
// tells the plug-in that the browser has gone, so that a start in progress
// gives up, and stops the reader. So does a poll error that lasts, which
// leaves nothing to watch with. Returns once the reader is stopped, by
// whatever.
void watchForTheEnd(const HeldBack& heldBack, FB::NativeMessaging::StopSignal& stopReading,
                    const std::function<void()>& browserGone) {
    bool hungUp = false;
    int errors = 0;
    for (;;) {
        pollfd p[3] = {{stopReading.fd(), POLLIN, 0}, {interruption().fd(), POLLIN, 0}, {STDIN_FILENO, POLLRDHUP, 0}};
        // A hang-up stays reported; from then on the input is left out and
        // the reader looked at every so often.
        int r = ::poll(p, hungUp ? 2 : 3, hungUp ? 20 : -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && ++errors < kLastingPollErrors) {
            // The pause before the next try watches the stop descriptors,
            // so that an end cuts a streak short rather than wait it out.
            p[2].revents = 0;
            r = ::poll(p, 2, 20);
            if (r < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (r <= 0)
                continue;
        }
        if (r >= 0)
            errors = 0;
        if (p[0].revents & POLLIN)
            return;
        if (!hungUp && (p[2].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)))
            hungUp = true;
        // A reader that reads sees the end itself, after what came before
        // it; one held back would see it only when let go.
        if (r < 0 || (p[1].revents & POLLIN) || (hungUp && heldBack.atLeast(std::chrono::milliseconds(50)))) {
            browserGone();
            stopReading.raise();
            return;
        }
    }
}

// Standard input and output carry the bridge's messages in the browsers'
// native-messaging framing. Nothing else may reach standard output, so the
// real one is kept aside and the descriptor 1 points at standard error.
//
// The session ends when the input ends, when a write to the output fails
// (the browser went away, or stopped reading and closed its end), or on a
// signal; the host then shuts the plug-ins down and is gone within
// kEndWithin and a little, whatever the browser still holds open: the
// reader and the writer wait on their descriptors only until told to stop,
// and the plug-in hears of the end at once, so that an object's start in
// progress gives up and every camera shim ends at the same time in its
// short waits.
int nativeMessagingCommand(const SessionOptions& options, const Args& args) {
    (void)args; // a browser passes the caller's origin; the manifest decides who may call
    using namespace FB::NativeMessaging;
    using Clock = std::chrono::steady_clock;
    keepFrameMemory();
    const int out = openNonBlockingWriter(STDOUT_FILENO);
    if (out < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        throw std::runtime_error("cannot set up standard output");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeOut{out};
    StopSignal stopReading, stopWriting;
    FrameWriter writer(out, kHostToBrowserLimit, &stopWriting);
    // Tells the plug-in that the browser side has gone, so that an object's
    // start in progress does not hold the end up; set once the library is
    // loaded, callable from any thread from then on.
    std::atomic<FB::Bridge::BridgeLibrary::LeaveFunction> browserGone{nullptr};
    // Whoever first learns of the end (reader, watcher, writer, this
    // thread) tells the plug-in, and the end is timed from then.
    std::atomic<Clock::rep> endedAt{0};
    const std::function<void()> tellBrowserGone = [&browserGone, &endedAt] {
        Clock::rep notYet = 0;
        endedAt.compare_exchange_strong(notYet, Clock::now().time_since_epoch().count());
        if (const auto gone = browserGone.load())
            gone();
    };
    // Written on a thread of its own: a browser that reads slowly must not
    // hold up the plug-in, nor answers wait behind a backlog of frames.
    SendQueue queue([&writer, &tellBrowserGone](const std::string& text) {
        if (writer.write(text))
            return true;
        tellBrowserGone();
        return false;
    });
    // A page function the page let go of gets none of its calls that wait.
    FB::Bridge::BridgeLibrary library(
        options.library, [&queue](const std::string& text) { queue.push(text); },
        [&queue](std::uint64_t function) { queue.forget(function); });
    browserGone = library.leaveFunction();
    std::atomic<bool> inputEnded{false};
    HeldBack heldBack;
    // Hands each message to the plug-in, which holds it back while enough
    // wait (the flood stays in the pipe); a message too long for the
    // plug-in is read past and refused here, unparsed but named.
    std::thread reader([&] {
        FrameReader frames(STDIN_FILENO, kBrowserToHostLimit, kFramingLimit, &stopReading);
        std::string payload;
        for (;;) {
            heldBack.begin();
            while (!queue.waitForRoom(kUnreadOutputLimit, Clock::now() + std::chrono::milliseconds(50)) &&
                   !stopReading.raised()) {
            }
            heldBack.end();
            if (stopReading.raised())
                break;
            const ReadStatus status = frames.next(payload);
            if (status == ReadStatus::Message) {
                heldBack.begin();
                const bool taken = library.receive(payload);
                heldBack.end();
                if (taken)
                    continue;
                break; // we are ending
            }
            if (status == ReadStatus::Stopped)
                break;
            if (status != ReadStatus::End)
                queue.push(FB::Bridge::rejected(status == ReadStatus::TooLong ? frames.tooLongId() : Json::Value(),
                                                describe(status)));
            if (status == ReadStatus::Empty || status == ReadStatus::TooLong)
                continue; // the stream is still in step
            break;
        }
        tellBrowserGone();
        inputEnded = true;
    });
    std::thread watcher([&] { watchForTheEnd(heldBack, stopReading, tellBrowserGone); });
    while (!inputEnded && !queue.broken() && !interrupted)
        library.pump(std::chrono::milliseconds(50));

    // A browser kills its host 2 s after it closes the host's input: the
    // end fits well inside that, whatever ended the session. From here the
    // plug-in's camera shims end side by side, in their short waits.
    tellBrowserGone();
    const auto endBy = Clock::time_point(Clock::duration(endedAt.load())) + kEndWithin;
    stopReading.raise();
    watcher.join();
    // What arrived before the end is still answered while the browser reads.
    if (!queue.broken()) {
        const auto answerBy = Clock::now() + kAnswerWithin;
        while (Clock::now() < answerBy && library.pump(std::chrono::milliseconds(0)) > 0) {
        }
    }
    library.close(); // plug-ins shut down, shims reaped; frees a reader held back
    reader.join();
    // What the browser has not taken by then it never will.
    if (!queue.drain(endBy))
        stopWriting.raise();
    queue.close();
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
