#pragma once
// The second plug-in's camera chain: document-camera frames pass straight
// through as JPEG bytes. The multiplexer holds only the camera shim client;
// its client hands every received picture, undecoded, to the image callback
// the page installed (no frame hand-off, no frame worker, no decoding).
//
// Threads: setImageCallback, the camera operations and shutdown run on the
// plug-in thread; imageCallbackJPEG and the callback run on the shim
// client's thread. frameMutex orders the two: the callback is swapped in
// under it, and copied out under it and called after it is released, so a
// callback replaced during a frame is neither destroyed nor half-written
// while it runs.

#include "CameraControllerMulti.h"
#include "Mac/CameraMultiplexorMac.h"
#include "ShimClient.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// format ("jpeg"), the bytes (valid only during the call) and their count.
typedef boost::function<void(const std::string& format, const unsigned char* data, long length)> ImageCallback;

// The page's callback as one camera source keeps it.
class ImageCallbackSlot {
public:
    void setImageCallback(ImageCallback callback);
    // Calls the stored callback with ("jpeg", data, length) on the calling
    // thread; nothing when none is set.
    void imageCallbackJPEG(const unsigned char* data, long length);

private:
    std::mutex frameMutex;
    ImageCallback imageCallback; // guarded by frameMutex
};

// The document cameras' client for this plug-in: the shim client with the
// pass-through picture road.
class KiroPassThrough : public CameraController, public ImageCallbackSlot {
public:
    // Starts the shim at shimPath and waits for its camera list. A missing
    // shim gives an empty camera list and a warning; other failures throw
    // std::runtime_error.
    explicit KiroPassThrough(const ShimClientOptions& options);
    ~KiroPassThrough() override;

    std::string getPrefix() override { return "KIRO "; }
    std::vector<std::string> getCameraList() override;
    // CameraError "No camera detected" when the shim listed no camera.
    void connect(const std::string& name) override;
    void disconnect() override;
    void shutdown() override;

private:
    std::unique_ptr<ShimClient> client; // null when the shim is missing
};

// Options whose shim is nowhere: a client with no camera (tests, benches).
ShimClientOptions noShim();

// The shim executable beside a plug-in library at pluginPath, as an
// absolute path (a relative pluginPath is taken from the working folder).
std::string shimPathFor(const std::string& pluginPath);

// The multiplexer of this plug-in: the shim client alone.
class JpegCameraMulti : public CameraMultiplexorMac {
public:
    typedef boost::function<boost::shared_ptr<KiroPassThrough>()> KiroFactory;

    // The real client over the shim beside the plug-in library; it ends by
    // itself, in a hurry, once hostLeaving is raised
    // (ShimClientOptions::hostLeaving).
    static KiroFactory defaultKiroFactory(const std::string& pluginPath,
                                          const std::shared_ptr<const process::WakeUp>& hostLeaving);
    // A client's creation failure (std::runtime_error) leaves the list empty
    // with the warning "Kiro Not available: " and the error's text.
    static boost::shared_ptr<JpegCameraMulti> create(const KiroFactory& kiroFactory);

    // Gives a copy of callback to every pass-through client in list order.
    void setImageCallback(const ImageCallback& callback);
    void shutdown() override;

    typedef std::vector<boost::weak_ptr<KiroPassThrough>> ClientList;
    // Use create(); the factory fills clients while the base is built.
    JpegCameraMulti(const CameraMultiplexorMac::Factory& kiro, const std::shared_ptr<ClientList>& clients);

private:
    std::shared_ptr<ClientList> clients;
};
typedef boost::shared_ptr<JpegCameraMulti> JpegCameraMultiPtr;
