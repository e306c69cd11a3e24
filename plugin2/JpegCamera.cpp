/*
 * Implements the pass-through camera chain. KiroPassThrough wraps a ShimClient whose frame
 * callback lands in its ImageCallbackSlot, and JpegCameraMulti creates those clients through a
 * factory while recording them weakly so the page's callback can be handed to each one. The slot's
 * mutex guards only the stored callback, and the callback runs outside it. Destruction ends the
 * shim client before the slot it calls into goes away.
 */
#include "JpegCamera.h"

#include <fb/logging.h>

#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>

namespace {
const char* const kJpegCameraLog = "KiroControllerMac";
}

// Both callbacks are moved by swap under the lock, so the lock covers only pointer exchanges; the
// previous callback is destroyed when old leaves scope, after g has released the mutex.
void ImageCallbackSlot::setImageCallback(ImageCallback callback) {
    ImageCallback old;
    {
        std::lock_guard<std::mutex> g(frameMutex);
        old.swap(imageCallback);
        imageCallback.swap(callback);
    }
    // old (and the page function it holds) goes outside the lock.
}

// The copy keeps the page function alive for the whole call even if setImageCallback replaces it
// meanwhile, and calling unlocked means setImageCallback never waits for a slow page call.
void ImageCallbackSlot::imageCallbackJPEG(const unsigned char* data, long length) {
    ImageCallback callback;
    {
        std::lock_guard<std::mutex> g(frameMutex);
        callback = imageCallback;
    }
    if (callback)
        callback("jpeg", data, length);
}

ShimClientOptions noShim() {
    ShimClientOptions options;
    // A path that cannot exist, so shimExists fails and the constructor leaves client null with
    // only a warning.
    options.shimPath = "/nonexistent/KiroShim.app/Contents/MacOS/KiroShim";
    return options;
}

std::string shimPathFor(const std::string& pluginPath) {
    return ShimClient::shimPathIn(boost::filesystem::path(pluginPath).parent_path().string());
}

// The base gets no image handler; frames reach the page only through this object's callback slot.
KiroPassThrough::KiroPassThrough(const ShimClientOptions& options) : CameraController(ImageHandlerPtr(), false) {
    if (!ShimClient::shimExists(options.shimPath)) {
        FB::Log::warn(kJpegCameraLog, "KIRO SDK not found; Kiro Support not present at " + options.shimPath);
        return;
    }
    client = std::make_unique<ShimClient>(options, [this](const uint8_t* jpeg, std::size_t length) {
        imageCallbackJPEG(jpeg, static_cast<long>(length));
    });
}

KiroPassThrough::~KiroPassThrough() {
    // The client's thread calls into this object: end it first.
    client.reset();
}

std::vector<std::string> KiroPassThrough::getCameraList() {
    return client ? client->getCameraList() : std::vector<std::string>();
}

void KiroPassThrough::connect(const std::string& name) {
    if (!client || !client->connect(name))
        throw CameraError("No camera detected", "");
}

void KiroPassThrough::disconnect() {
    if (client)
        client->disconnect();
}

void KiroPassThrough::shutdown() {
    if (client)
        client->shutdown();
    CameraController::shutdown();
}

JpegCameraMulti::KiroFactory
JpegCameraMulti::defaultKiroFactory(const std::string& pluginPath,
                                    const std::shared_ptr<const process::WakeUp>& hostLeaving) {
    // Made absolute now, against the folder the plug-in was loaded from.
    const std::string shimPath = shimPathFor(pluginPath);
    // shimPath and hostLeaving are captured by value, so every client this factory makes uses the
    // same absolute path and the same leaving signal.
    return [shimPath, hostLeaving] {
        ShimClientOptions options;
        options.shimPath = shimPath;
        options.hostLeaving = hostLeaving;
        return boost::make_shared<KiroPassThrough>(options);
    };
}

// The second factory always yields a null controller, so that source contributes nothing and the
// kiro factory is the one that makes clients.
JpegCameraMulti::JpegCameraMulti(const CameraMultiplexorMac::Factory& kiro, const std::shared_ptr<ClientList>& clients)
    : CameraMultiplexorMac(ImageHandlerPtr(), kiro, [](const ImageHandlerPtr&) { return CameraControllerPtr(); }),
      clients(clients) {}

boost::shared_ptr<JpegCameraMulti> JpegCameraMulti::create(const KiroFactory& kiroFactory) {
    auto clients = std::make_shared<ClientList>();
    // The base calls this with an image handler, which is ignored. Each non-null client is
    // recorded weakly in the shared list before it is returned, so the list never keeps a client
    // alive.
    CameraMultiplexorMac::Factory kiro = [kiroFactory, clients](const ImageHandlerPtr&) -> CameraControllerPtr {
        boost::shared_ptr<KiroPassThrough> client = kiroFactory();
        if (client)
            clients->push_back(client);
        return client;
    };
    return boost::make_shared<JpegCameraMulti>(kiro, clients);
}

// Expired entries are skipped, not removed; only shutdown empties the list.
void JpegCameraMulti::setImageCallback(const ImageCallback& callback) {
    for (const auto& weak : *clients)
        if (boost::shared_ptr<KiroPassThrough> client = weak.lock())
            client->setImageCallback(callback);
}

void JpegCameraMulti::shutdown() {
    CameraMultiplexorMac::shutdown();
    // Cleared after the base shutdown, so a later setImageCallback reaches no client.
    clients->clear();
}
