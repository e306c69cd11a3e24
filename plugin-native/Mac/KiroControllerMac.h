#pragma once
// The document cameras' controller. It runs the camera shim KiroShim as a
// child through the shim client (ShimClient.h), lists the shim's cameras
// with the prefix "KIRO ", and turns every picture the shim sends into a
// frame: decoded, fitted into 640 x 480 (a smaller picture keeps its size)
// and handed to the frame hand-off as RGBX, top row first.
//
// The shim is looked for at <plug-in folder>/KiroShim.app/Contents/MacOS/
// KiroShim, the plug-in folder being the one that holds the library this
// code is linked into. Without it the controller has no cameras and no
// client thread.
//
// Threads: the plug-in thread makes, uses and destroys the controller; the
// shim client's thread decodes pictures and hands them in; the base class's
// frame worker processes them. Held by boost::shared_ptr.

#include "../CameraController.h"
#include "../ShimClient.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class KiroControllerMac : public CameraController {
public:
    static constexpr int frameWidth = 640;
    static constexpr int frameHeight = 480;

    // Looks for the shim beside the plug-in. When it is there, starts it and
    // returns once its camera list is read (10 s at most). A failure to find
    // out whether it is there, or to start the client thread, throws
    // std::runtime_error.
    explicit KiroControllerMac(const ImageHandlerPtr& handler);
    // The same with the plug-in folder given, and the client's deadlines and
    // extra environment from options (its shimPath is ignored).
    KiroControllerMac(const ImageHandlerPtr& handler, const std::string& pluginFolder,
                      ShimClientOptions options = ShimClientOptions());
    static boost::shared_ptr<KiroControllerMac> create(const ImageHandlerPtr& handler);
    // Ends the shim (bounded by the client's deadlines), then the frame worker.
    ~KiroControllerMac() override;

    // "KIRO ".
    std::string getPrefix() override;
    std::vector<std::string> getCameraList() override;
    // CameraError "No camera detected" when the shim listed no camera.
    void connect(const std::string& name) override;
    void disconnect() override;
    // Asks the client thread to end the shim; the frame worker stops with the
    // controller.
    void shutdown() override;

    // Decodes one picture and hands it in; throws std::runtime_error when it
    // cannot be decoded. On the client thread.
    void processImage(const uint8_t* jpeg, std::size_t length);

private:
    static std::atomic<int> refCount;  // live controllers, for the log
    std::unique_ptr<ShimClient> client;  // empty when the shim is missing
};
