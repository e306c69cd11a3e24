/*
 * Connects a capture backend's device and feeds its frames, scaled and converted to RGBX, into the
 * base controller's hand-off. create() builds the controller inside a shared pointer and then
 * links a CaptureCallback that holds it weakly. connect() opens and starts a session, and the
 * session sends its frames to that callback on the delivery thread. The backend, session, device
 * name and callback all live in one private record, which release() empties on shutdown or
 * deinitialisation.
 */
#include "CameraControllerMac.h"

#include <capture/PixelConvert.h>
#include <fb/logging.h>
#include <imageio/BitmapContext.h>
#include <imageio/PictureSource.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
const char* const kCameraControllerMacLog = "CameraControllerMac";
}

struct CameraControllerMac::CaptureRecord {
    std::shared_ptr<capture::Backend> backend;  // the session role: null once released
    std::string device;                         // "" when not connected
    std::shared_ptr<CaptureCallback> delegate;
    std::unique_ptr<capture::Session> session;  // the opened device while connected
};

void CaptureCallback::setCallback(const boost::shared_ptr<CameraControllerMac>& controller) {
    callback = controller;
    FB::Log::info(kCameraControllerMacLog, "Callback delegate set and linked");
}

// Scales by the square root of a pixel budget over the frame's pixel count. The result is capped
// at 1,920,000 pixels, aimed at 480,000 outside high-resolution mode, and never enlarged. For
// 1920x1080 (2,073,600 pixels), sTarget is 0.4811, giving 923x519 normally; sMax is 0.9623, giving
// 1847x1039 in high resolution. A 640x480 frame keeps its size because its sTarget is 1.25, so the
// ratio becomes 1.
void CameraControllerMac::scaledSize(int width, int height, bool highRes, int& outWidth, int& outHeight) {
    const float pixels = static_cast<float>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const float sMax = std::sqrt(1920000.0f / pixels);
    const float sTarget = std::sqrt(480000.0f / pixels);
    const float ratio = std::min(sMax, (highRes || sTarget > 1) ? 1.0f : sTarget);
    outWidth = static_cast<int>(static_cast<float>(width) * ratio);
    outHeight = static_cast<int>(static_cast<float>(height) * ratio);
}

void CaptureCallback::captureOutput(const capture::FrameView& frame) {
    // A strong reference for this frame only. Should it turn out to be the
    // last one, the controller is destroyed here, on the delivery thread,
    // which the session and the frame worker are built to allow.
    boost::shared_ptr<CameraControllerMac> controller = callback.lock();
    // A frame is dropped when its controller is already gone, when it is empty, when its rows are
    // too short for four bytes a pixel, or when it is over the picture limit.
    if (!controller || !frame.pixels || frame.width <= 0 || frame.height <= 0 ||
        frame.bytesPerRow < static_cast<std::size_t>(frame.width) * 4 ||
        !imageio::withinPixelLimit(frame.width, frame.height))
        return;
    if (!controller->isReadyForImage())
        return;  // the previous frame still waits: not even converted

    const bool highRes = controller->isHighRes();
    int width, height;
    CameraControllerMac::scaledSize(frame.width, frame.height, highRes, width, height);
    if (width <= 0 || height <= 0)
        return;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    boost::shared_array<uint8_t> rgbx(new uint8_t[pixels * 4]);
    // At full size the rows are swapped one at a time, because the frame's rows may be padded past
    // width*4 while the output is packed.
    if (width == frame.width && height == frame.height) {
        for (int y = 0; y < height; ++y)
            capture::swapRedBlue(frame.pixels + frame.bytesPerRow * y, rgbx.get() + std::size_t(width) * 4 * y,
                                 std::size_t(width));
    } else {
        // Drawing does not care which byte is red: scale BGRA as it is, then
        // swap the (fewer) scaled pixels.
        std::unique_ptr<imageio::BitmapContext> bitmap =
            imageio::BitmapContext::create(rgbx.get(), width, height, std::size_t(width) * 4);
        // Without a bitmap context the frame is dropped.
        if (!bitmap)
            return;
        imageio::ImageView source;
        source.pixels = frame.pixels;
        source.width = frame.width;
        source.height = frame.height;
        source.bytesPerRow = frame.bytesPerRow;
        source.format = imageio::PixelFormat::RGBX;
        bitmap->drawImage(imageio::Rect{0, 0, width, height}, source);
        // The scaled buffer is packed, so one in-place swap covers all of its pixels.
        capture::swapRedBlue(rgbx.get(), rgbx.get(), pixels);
    }
    controller->imageCallbackRGB24(rgbx, width, height, false, true, highRes);
}

// Returns the backend's own string for the first exact match and logs it.
std::string findDevice(capture::Backend& backend, const std::string& name) {
    for (const std::string& device : backend.deviceNames())
        if (device == name) {
            FB::Log::info(kCameraControllerMacLog, "Selected device: " + name);
            return device;
        }
    return "";
}

boost::shared_ptr<CameraControllerMac> CameraControllerMac::create(const ImageHandlerPtr& handler) {
    return create(handler, capture::systemBackend());
}

boost::shared_ptr<CameraControllerMac> CameraControllerMac::create(const ImageHandlerPtr& handler,
                                                                   const std::shared_ptr<capture::Backend>& backend) {
    // The controller must already be owned by the shared pointer before initializeCamera runs,
    // since shared_from_this needs an existing owner.
    boost::shared_ptr<CameraControllerMac> controller(new CameraControllerMac(handler, backend));
    controller->initializeCamera();
    return controller;
}

CameraControllerMac::CameraControllerMac(const ImageHandlerPtr& handler,
                                         const std::shared_ptr<capture::Backend>& backend)
    : CameraController(handler, true), record(new CaptureRecord) {
    record->backend = backend;
}

CameraControllerMac::~CameraControllerMac() {
    FB::Log::info(kCameraControllerMacLog, "CameraController destructor called");
    shutdown();
}

void CameraControllerMac::initializeCamera() {
    FB::Log::info(kCameraControllerMacLog, "Initializing AVFoundation");
    // A null backend, either never obtained or already released, makes initialisation fail with
    // CameraError.
    if (!record->backend) {
        FB::Log::info(kCameraControllerMacLog, "Failed to initialize AVFoundation");
        throw CameraError("Failed to initialize AVFoundation. (1)", "");
    }
    record->delegate = std::make_shared<CaptureCallback>();
    record->delegate->setCallback(boost::static_pointer_cast<CameraControllerMac>(shared_from_this()));
    FB::Log::info(kCameraControllerMacLog, "Starting the Queue");
    FB::Log::info(kCameraControllerMacLog, "Setting the capture callback");
    FB::Log::info(kCameraControllerMacLog, "Setting video settngs");
}

std::vector<std::string> CameraControllerMac::getCameraList() {
    FB::Log::info(kCameraControllerMacLog, "getCameraList called");
    FB::Log::info(kCameraControllerMacLog, "Searching for video devices");
    std::vector<std::string> names;
    if (!record->backend)
        return names;
    for (const std::string& name : record->backend->deviceNames()) {
        FB::Log::info(kCameraControllerMacLog, "Found device: " + name);
        names.push_back(name);
    }
    return names;
}

void CameraControllerMac::connect(const std::string& name) {
    FB::Log::info(kCameraControllerMacLog, "connect called");
    // Reconnecting first drops any current device or running session.
    if (!record->device.empty() || (record->session && record->session->isRunning()))
        disconnect();
    if (!record->backend)
        throw CameraError("No camera detected", "");

    // An empty name, or a name that no device matches, falls back to the backend's default device.
    std::string device = name.empty() ? "" : findDevice(*record->backend, name);
    if (device.empty())
        device = record->backend->defaultDeviceName();
    if (device.empty())
        throw CameraError("No camera detected", "");

    std::string reason;
    std::unique_ptr<capture::Session> session = record->backend->open(device, reason);
    // The start callback captures its own copy of the receiver pointer. The receiver therefore
    // lives as long as the session keeps the callback, even after release() clears the record's
    // copy.
    std::shared_ptr<CaptureCallback> delegate = record->delegate;
    // A session that opens but fails to start is discarded, and reason then carries the start
    // failure.
    if (session && !session->start([delegate](const capture::FrameView& f) { delegate->captureOutput(f); }, reason))
        session.reset();
    if (!session) {
        FB::Log::error(kCameraControllerMacLog, "Error creating device input: " + reason);
        throw CameraError("Could not connect to camera", reason);
    }
    // The record changes only after a successful start.
    record->session = std::move(session);
    record->device = device;
}

void CameraControllerMac::disconnect() {
    FB::Log::info(kCameraControllerMacLog, "Disconnecting");
    // Only a running session is torn down; otherwise the device name is left as it is.
    if (!record->backend || !record->session || !record->session->isRunning())
        return;
    record->session.reset();  // stops delivery, closes the device
    record->device.clear();
}

void CameraControllerMac::shutdown() {
    // The base shutdown runs before release, so the frame worker stops before the capture session
    // and receiver are let go.
    if (isStopRequested())
        return;
    FB::Log::info(kCameraControllerMacLog, "Shutting down");
    CameraController::shutdown();
    release();
}

void CameraControllerMac::deinitializeCamera() { release(); }

void CameraControllerMac::release() {
    // The session goes first, which stops delivery, before the receiver and the backend it uses
    // are dropped.
    record->session.reset();
    record->delegate.reset();
    record->backend.reset();
    record->device.clear();
}
