#pragma once
// The computer's own cameras (built-in and USB video cameras) through the
// capture backend (capture/Capture.h): lists the devices by name, connects
// one, and turns each BGRA frame into an RGBX frame of at most 480,000
// pixels (1,920,000 in high-resolution mode) for the frame hand-off.
//
// Threads: getCameraList, connect, disconnect, shutdown and the destructor
// on the plug-in thread; CaptureCallback on the capture session's delivery
// thread, where it touches only the hand-off (isReadyForImage,
// imageCallbackRGB24) and isHighRes. No lock of its own: the capture record
// is touched on the plug-in thread only, or by the destructor wherever the
// last owner lets go.

#include "../CameraController.h"

#include <capture/Capture.h>

#include <boost/weak_ptr.hpp>

#include <memory>

class CameraControllerMac;

// The capture session's frame receiver. It holds its controller weakly, so
// a controller that is let go is destroyed even while the session lives.
class CaptureCallback {
public:
    void setCallback(const boost::shared_ptr<CameraControllerMac>& controller);
    // One frame on the delivery thread: dropped while the hand-off slot is
    // full, else scaled, converted to RGBX and handed in.
    void captureOutput(const capture::FrameView& frame);

private:
    boost::weak_ptr<CameraControllerMac> callback;
};

class CameraControllerMac : public CameraController {
public:
    // A controller over the system's cameras (and the virtual camera when it
    // is turned on). CameraError "Failed to initialize AVFoundation. (1)"
    // when no capture backend can be had.
    static boost::shared_ptr<CameraControllerMac> create(const ImageHandlerPtr& handler);
    // The same over a given backend (tests pass the double).
    static boost::shared_ptr<CameraControllerMac> create(const ImageHandlerPtr& handler,
                                                         const std::shared_ptr<capture::Backend>& backend);
    ~CameraControllerMac() override;

    // The devices' names; no prefix.
    std::vector<std::string> getCameraList() override;
    // The named device, else the default one. CameraError "No camera
    // detected" without any device; "Could not connect to camera" with the
    // reason as detail when the device cannot be opened or started.
    void connect(const std::string& name) override;
    void disconnect() override;
    // Stops the frame worker and releases the capture session; a second call
    // does nothing.
    void shutdown() override;
    // Releases the capture session and the receiver.
    void deinitializeCamera();

    // The size a frame is scaled to before the hand-off.
    static void scaledSize(int width, int height, bool highRes, int& outWidth, int& outHeight);

private:
    CameraControllerMac(const ImageHandlerPtr& handler, const std::shared_ptr<capture::Backend>& backend);
    void initializeCamera();
    void release();

    struct CaptureRecord;
    std::unique_ptr<CaptureRecord> record;
};

// The name of the first device called name, or "" when none is.
std::string findDevice(capture::Backend& backend, const std::string& name);
