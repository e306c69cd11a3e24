/*
 * Adapts a shim client to the camera controller interface. The constructor looks for the shim
 * executable under the plug-in folder and, when it is there, starts a ShimClient whose callback
 * passes each received JPEG to processImage. Listing, connecting, disconnecting and shutdown
 * forward to that client when it exists, and otherwise return an empty list, throw, or only log.
 * processImage runs on the client's thread: it decodes with the shared ImageFileLoader and hands
 * the frame to the base class through imageCallbackRGB24.
 */
#include "KiroControllerMac.h"

#include "../ImageFileLoader.h"

#include <fb/logging.h>

#include <climits>
#include <stdexcept>

namespace {
const char* const kKiroControllerMacLog = "KiroControllerMac";
}

std::atomic<int> KiroControllerMac::refCount{0};

KiroControllerMac::KiroControllerMac(const ImageHandlerPtr& handler)
    : KiroControllerMac(handler, ShimClient::defaultPluginFolder()) {}

KiroControllerMac::KiroControllerMac(const ImageHandlerPtr& handler, const std::string& pluginFolder,
                                     ShimClientOptions options)
    : CameraController(handler, true) {
    // Post-increment, so the logged number is the count before this controller: the first one logs
    // 0.
    FB::Log::info(kKiroControllerMacLog, "Initializing Kiro controller. refCount: " + std::to_string(refCount++));
    options.shimPath = ShimClient::shimPathIn(pluginFolder);
    try {
        if (!ShimClient::shimExists(options.shimPath)) {
            FB::Log::warn(kKiroControllerMacLog, "KIRO SDK not found; Kiro Support not present");
            // Leaving client empty is not an error; every method below checks client and answers
            // as if no camera were attached.
            return;
        }
        // The callback holds the raw this pointer. The destructor resets client in its body,
        // before the base class is destroyed, which keeps that pointer valid while pictures can
        // still arrive.
        client.reset(new ShimClient(options, [this](const uint8_t* jpeg, std::size_t length) {
            processImage(jpeg, length);
        }));
    } catch (...) {
        --refCount;  // no destructor runs for a constructor that throws
        throw;
    }
}

boost::shared_ptr<KiroControllerMac> KiroControllerMac::create(const ImageHandlerPtr& handler) {
    return boost::shared_ptr<KiroControllerMac>(new KiroControllerMac(handler));
}

KiroControllerMac::~KiroControllerMac() {
    --refCount;
    // Joins the client thread, so no picture arrives once the base class
    // stops its worker.
    client.reset();
}

std::string KiroControllerMac::getPrefix() {
    return "KIRO ";
}

std::vector<std::string> KiroControllerMac::getCameraList() {
    return client ? client->getCameraList() : std::vector<std::string>();
}

void KiroControllerMac::connect(const std::string& name) {
    // A missing shim and a refused connection raise the same CameraError, which
    // SVPluginAPI::setCamera turns into a page alert.
    if (!client || !client->connect(name))
        throw CameraError("No camera detected", "");
}

void KiroControllerMac::disconnect() {
    if (client)
        client->disconnect();
    else
        FB::Log::info(kKiroControllerMacLog, "Requested camera disconnect.");
}

void KiroControllerMac::shutdown() {
    if (client)
        client->shutdown();
}

void KiroControllerMac::processImage(const uint8_t* jpeg, std::size_t length) {
    // The loader takes an int length, so a picture longer than INT_MAX bytes throws instead of
    // wrapping to a negative size.
    if (length > static_cast<std::size_t>(INT_MAX))
        throw std::runtime_error("Picture too large");
    // In-out values: they go in as the 640 x 480 box and come back as the size of the decoded
    // frame.
    int width = frameWidth;
    int height = frameHeight;
    bool ok = false;
    const boost::shared_array<uint8_t> frame =
        ImageFileLoader::get()->loadImageData(jpeg, static_cast<int>(length), width, height, ok);
    // Each of these four checks throws into the client's callback, and no frame is handed on.
    if (!ok || !frame || width <= 0 || height <= 0)
        throw std::runtime_error("Could not decode the picture");
    imageCallbackRGB24(frame, width, height, false, true, false);
}
