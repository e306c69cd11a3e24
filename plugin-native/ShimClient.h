#pragma once
// The camera shim client's engine, shared by both plug-ins' KiroControllerMac:
// it owns the KiroShim child process and both its pipes, reads the camera
// list once, then, while a camera is connected, asks for a picture
// ("GetImage") at most once a pollPeriod and hands each received JPEG to a
// JpegHandler. The first plug-in's handler decodes and fits the picture and
// feeds its frame hand-off; the second's passes the bytes to the page.
//
// Threads: the constructor, getCameraList, connect, disconnect, shutdown and
// the destructor run on the plug-in's thread; everything that touches the
// child, and the JpegHandler, runs on the client's own thread. mutex guards
// the request fields and the list; the client thread never holds it while
// it talks to the shim.
//
// Every read from the shim has a deadline, so a hung shim costs at most a
// few seconds and never blocks the plug-in's thread for good. A shut-down
// request, or the host's leaving, cuts short the read or write in progress
// at once; the end itself then takes at most shutdownWait and
// terminateGrace, or their short forms once the host is leaving. The child
// is started, ended and reaped on the client thread (it dies with that
// thread), on every road; nothing thrown on the client thread leaves it.

#include <process/ChildProcess.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// Requests for the client thread.
enum KiroMessageType { KiroMessageShutdown = 1, KiroMessageConnect = 2, KiroMessageDisconnect = 3 };

// The shim stopped answering (or answered something the stream cannot
// recover from): ends the polling.
class NoDataException : public std::runtime_error {
public:
    NoDataException() : std::runtime_error("Lost communications with the process") {}
};

// What the client does with one picture's bytes. jpeg is valid only during
// the call. Called on the client thread; whatever it throws drops that frame
// alone.
typedef std::function<void(const uint8_t* jpeg, std::size_t length)> JpegHandler;

struct ShimClientOptions {
    std::string shimPath;  // the shim executable; its folder is the child's working folder
    // "NAME=value" entries laid over the copy of our environment the child
    // gets; empty in the plug-ins.
    std::vector<std::string> extraEnvironment;
    process::Millis listWait{10000};      // for the camera list after starting the child
    process::Millis replyWait{5000};      // for a reply line after a command
    process::Millis pictureWait{5000};    // for a picture's bytes after its reply line
    process::Millis shutdownWait{2000};   // for the shim to end after "Shutdown"
    process::Millis terminateGrace{1000}; // between SIGTERM and SIGKILL
    process::Millis pollPeriod{100};      // shortest time between two "GetImage"
    // Raised once the plug-in's host is going away (the browser has gone
    // and will kill the host soon); may be null. From then on the client
    // ends by itself, without waiting to be shut down: a start waiting for
    // the camera list gives up, a client not yet started starts no shim,
    // and the end takes the short waits below, also an end already under
    // way when it is raised.
    std::shared_ptr<const process::WakeUp> hostLeaving;
    process::Millis leavingShutdownWait{500};   // shutdownWait once the host is leaving
    process::Millis leavingTerminateGrace{300}; // terminateGrace once the host is leaving
};

class ShimClient {
public:
    // Largest picture believed; a bigger "size" (or a negative one, or one
    // that is not an integer) means the stream is broken. A size of 0 is a
    // frame without a picture: dropped, and polling goes on.
    static constexpr long long maxPictureSize = 32LL * 1024 * 1024;
    // Empty reply lines read in a row before the shim is taken to be gone.
    static constexpr int maxEmptyReads = 100;

    // Starts the client thread and returns once the camera list has been
    // read, has failed (at most listWait) or was given up because the host
    // is leaving (options.hostLeaving). Failure to create the thread throws
    // boost::thread_resource_error.
    ShimClient(const ShimClientOptions& options, const JpegHandler& handler);
    // Queues a shutdown and joins the client thread.
    ~ShimClient();
    ShimClient(const ShimClient&) = delete;
    ShimClient& operator=(const ShimClient&) = delete;

    // The model names the shim listed; fixed after construction.
    std::vector<std::string> getCameraList();
    // Asks for the named camera ("" for the first listed). False, and
    // nothing queued, when the shim listed no camera. The name is not
    // checked against the list: an unknown one gets error replies.
    bool connect(const std::string& name);
    void disconnect();
    // Queues the end and cuts short a read or write of the pass in
    // progress: the client thread sends "Shutdown", gives the shim up to
    // shutdownWait to end by itself, then ends it and reaps it.
    void shutdown();
    // True once the client thread has finished (child reaped).
    bool hasEnded() const { return ended; }

    // A file of that path exists. Failures to find out, other than "not
    // found", throw std::runtime_error.
    static bool shimExists(const std::string& path);
    // <pluginFolder>/KiroShim.app/Contents/MacOS/KiroShim, made absolute
    // against the current working folder (so call it before anything
    // changes that folder).
    static std::string shimPathIn(const std::string& pluginFolder);
    // The folder of the shared library (or, linked into a program, of the
    // program) that holds this code: the plug-in's folder.
    static std::string defaultPluginFolder();

private:
    void sendMessage(KiroMessageType message);
    void runThread();
    enum class ListRead { Listed, Failed, Interrupted };
    // Reads the list; Failed when the thread must end at once.
    ListRead readCameraList(process::ChildProcess& child);
    void markListReady();
    // Polls until shut down or the shim fails; true when the shut-down cut
    // an exchange short, so the shim's output is out of step.
    bool pollLoop(process::ChildProcess& child);
    void shutDownShim(process::ChildProcess& child, bool cutShort);
    // SIGTERM, terminateGrace (or its short form) for the shim to end, then
    // SIGKILL; reaped on return.
    void terminateShim(process::ChildProcess& child);
    bool hostIsLeaving() const { return options.hostLeaving && options.hostLeaving->raised(); }
    void writeCommand(process::ChildProcess& child, const std::string& command, const std::string& argument,
                      process::Clock::time_point until);
    std::string sendCommand(process::ChildProcess& child, const std::string& command,
                            const std::string& argument, process::Clock::time_point until);
    std::string getLine(process::ChildProcess& child, process::Clock::time_point until);
    void processImage(process::ChildProcess& child, const std::string& reply);

    const ShimClientOptions options;
    const JpegHandler handler;
    // The child's environment, copied on the plug-in's thread, where the
    // host changes its own.
    const std::vector<std::string> environment;

    std::mutex mutex;
    std::condition_variable wakeCondition;  // the list is ready
    std::string requestedName;              // guarded by mutex
    std::vector<std::string> cameraList;    // guarded by mutex
    bool listReady = false;                 // guarded by mutex
    std::deque<KiroMessageType> messages;   // guarded by mutex
    process::WakeUp wake;                   // raised by shutdown
    process::Doorbell queued;               // raised when a message is queued, lowered by the pacing wait
    std::atomic<bool> ended{false};
    boost::thread shimThread;               // last: starts once everything above exists
};
