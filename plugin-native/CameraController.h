#pragma once
// The abstract camera of the first plug-in and the frame hand-off that every
// camera source shares.
//
// A camera source derives from CameraController and hands its frames in with
// imageCallbackRGB24 (or imageCallback for YUYV) from its own thread. The
// hand-off is a slot of one frame: the newest frame replaces a frame not yet
// taken, so a camera is never blocked by a slow frame processor. A frame
// worker thread takes frames out of the slot and gives them to the
// ImageHandler. Frames travel as shared arrays: the hand-off copies no pixels,
// and nobody writes a frame's array after handing it in.
//
// Threads:
//  - camera threads: imageCallbackRGB24, imageCallback, isReadyForImage,
//    isHighRes;
//  - the frame worker (started by the constructor when asked): processing;
//  - the plug-in thread: the virtual operations, the destructor.
// Locks, in this order: shutdownMutex (held by the worker for the whole
// processing of one frame, and by shutdown), then the ImageHandler's locks.
// frameMutex is held only briefly (slot, dimensions) and never while a frame
// is processed; the worker never holds it while it takes shutdownMutex.
// Nothing the worker calls waits on the plug-in thread. An exception out of
// the frame processor drops that frame (logged as an error); the worker goes on.
// A subclass that hands frames in from a thread of its own stops that thread
// in its own shutdown or destructor; the base destructor then stops the worker.
//
// Held by boost::shared_ptr always.

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ProcessorClock.h"

class ImageHandler;
typedef boost::shared_ptr<ImageHandler> ImageHandlerPtr;

// The exception of the camera layer. Thrown by value, caught by reference.
class CameraError {
public:
    CameraError(const std::string& title, const std::string& detail) : title(title), detail(detail) {}

    // "Camera Error: " and the title: how an error is shown to the user.
    std::string text() const { return "Camera Error: " + title; }

    std::string title;
    std::string detail;
};

// One frame, the unit handed from a camera to the frame processor.
struct CameraFrame {
    boost::shared_array<uint8_t> data;  // rows packed top to bottom (unless bottomUp); never written after hand-off
    int32_t width = 0;
    int32_t height = 0;
    bool yuyv = false;       // 2 bytes a pixel, Y0 U Y1 V per pair; else colour
    bool highRes = false;    // analyse at up to 1,920,000 pixels
    bool bottomUp = false;   // colour only: the first row in memory is the picture's bottom row
    bool fourBytes = false;  // colour only: R, G, B, ignored byte; else R, G, B
};

class CameraController : public boost::enable_shared_from_this<CameraController> {
public:
    // Keeps a weak reference to handler; starts the frame worker when
    // startThread (a controller without one keeps frames in the slot and
    // never processes them). Thread creation failure throws
    // boost::thread_resource_error.
    CameraController(const ImageHandlerPtr& handler, bool startThread);
    // Runs the base shutdown.
    virtual ~CameraController();

    CameraController(const CameraController&) = delete;
    CameraController& operator=(const CameraController&) = delete;

    // What the page's camera names of this source start with; "" here.
    virtual std::string getPrefix();
    // The names of this source's cameras, without the prefix.
    virtual std::vector<std::string> getCameraList() = 0;
    // Connects the named camera (no prefix); "" is the default camera.
    // Failures are CameraError.
    virtual void connect(const std::string& name) = 0;
    virtual void disconnect() = 0;
    // Stops the frame worker: waits for a frame in progress, then no frame
    // reaches the processor any more. May run more than once. Called on the
    // worker's own thread (its last owner let go there) it detaches the
    // worker instead of joining itself.
    virtual void shutdown();
    // Turn frames by 180 degrees before processing (true at construction).
    virtual void setFlip(bool flip);
    // "[width,height]" of the last frame handed in; "[0,0]" before any.
    virtual std::string getImageDimensionsAsJson();
    // High-resolution analysis for ms of processor time from now.
    virtual void setHighResForMs(unsigned ms);
    virtual bool isHighRes();
    // Nothing; kept for the camera sources' interface.
    virtual void captureOnThread();

    // Hand-off, from a camera thread. The newest frame wins: a frame still in
    // the slot is dropped. data is shared, not copied.
    void imageCallbackRGB24(const boost::shared_array<uint8_t>& data, int width, int height, bool bottomUp,
                            bool fourBytes, bool highRes);
    // The same for a YUYV frame (2 bytes a pixel).
    void imageCallback(const boost::shared_array<uint8_t>& data, int width, int height, bool highRes);
    // True while the slot is free; a camera may skip converting a frame
    // while it is false.
    bool isReadyForImage();

protected:
    // The flip setting (setFlip).
    bool getFlip() const;
    // Set by shutdown; a subclass's shutdown may use it to do its own steps
    // once only.
    bool isStopRequested();

private:
    // The slot, its locks and what the worker reads. The worker co-owns it, so
    // a worker detached by a shutdown on its own thread never touches a
    // destroyed controller.
    struct HandOff;
    // The worker's body; nobody else calls it.
    static void imageQueueHandler(const boost::shared_ptr<HandOff>& state);

    void handOff(const CameraFrame& frame);

    boost::shared_ptr<HandOff> state;
    boost::thread frameThread;  // not-a-thread when no worker was started
    std::atomic<ProcessorClock::Ticks> highResStart;
    std::atomic<uint32_t> highResMs{0};
};

typedef boost::shared_ptr<CameraController> CameraControllerPtr;
