#pragma once
// Camera discovery and capture sessions: the video capture framework role.
// A backend lists devices by name and names a default one; an opened device
// is a session that, once started, delivers BGRA frames one at a time on a
// thread of its own.
//
// Backends: V4L2 (/dev/video*), the virtual camera (a folder of pictures
// played in a loop) and the test double in FakeCapture.h. systemBackend()
// is what the plug-in uses.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace capture {

// One frame: BGRA, 4 bytes a pixel, top row first, rows bytesPerRow apart
// (at least width * 4). The pixels belong to the session and are valid only
// during the delivery call.
struct FrameView {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
};

// Called on the session's delivery thread, one frame at a time.
using FrameSink = std::function<void(const FrameView&)>;

class Session {
public:
    // Stops delivery and closes the device.
    virtual ~Session() = default;
    // Starts delivering frames to sink. False, with the reason in error, when
    // the device cannot stream.
    virtual bool start(FrameSink sink, std::string& error) = 0;
    // Stops delivery: when it returns no sink call is running or will start.
    // Called from inside the sink (on the delivery thread) it cannot wait for
    // itself: the thread then ends as soon as the sink call returns.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Every device's name, in the backend's order.
    virtual std::vector<std::string> deviceNames() = 0;
    // The device used when none is named; "" when there is no device.
    virtual std::string defaultDeviceName() = 0;
    // Opens the named device. Null, with the reason in error, when it
    // cannot be opened.
    virtual std::unique_ptr<Session> open(const std::string& name, std::string& error) = 0;
};

// The variable that turns the virtual camera on: the folder of pictures it
// plays. Its frame rate comes from SCRIVO_VIRTUAL_CAMERA_FPS (default 15).
constexpr const char* virtualCameraVariable = "SCRIVO_VIRTUAL_CAMERA";
constexpr const char* virtualCameraFpsVariable = "SCRIVO_VIRTUAL_CAMERA_FPS";

// The computer's cameras (V4L2), followed by the virtual camera when
// SCRIVO_VIRTUAL_CAMERA is set. The default device is the first listed.
std::shared_ptr<Backend> systemBackend();

// V4L2 video capture devices (/dev/video*), named by their card names.
std::shared_ptr<Backend> v4l2Backend();

// One device that plays the pictures of folder (JPEG, PNG, GIF, BMP; in name
// order; unreadable files skipped) in a loop at fps frames a second. Its name
// is "Virtual Camera (" folder's last component ")". Opening it fails when
// the folder holds no readable picture.
std::shared_ptr<Backend> virtualCamera(const std::string& folder, double fps);

// The devices of every backend in turn; the default is the first backend's
// default, else the next one's.
std::shared_ptr<Backend> combine(std::vector<std::shared_ptr<Backend>> backends);

}  // namespace capture
