/*
 * Implements the one-frame hand-off between camera threads and a frame worker. imageCallbackRGB24
 * and imageCallback fill a CameraFrame, and handOff overwrites the slot in the shared HandOff. The
 * worker in imageQueueHandler empties the slot and processes the frame through processFrame under
 * shutdownMutex. shutdown sets stopRequested, wakes and interrupts the worker, drops the handler
 * reference, then joins the worker, or detaches it when shutdown runs on the worker itself. The
 * worker co-owns the HandOff, so the HandOff outlives the controller.
 */
#include "CameraController.h"

#include "ImageHandler.h"

#include <fb/logging.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <exception>

struct CameraController::HandOff {
    boost::mutex frameMutex;
    // Recursive because a shutdown reached from inside processing on the worker thread, when the
    // controller's last owner lets go there, takes it a second time without deadlocking.
    boost::recursive_mutex shutdownMutex;
    boost::condition_variable frameCondition;
    CameraFrame pending;                          // guarded by frameMutex; pending.data empty = slot free
    bool stopRequested = false;                   // guarded by frameMutex
    boost::weak_ptr<ImageHandler> imageHandler;  // guarded by shutdownMutex
    std::atomic<bool> flip{true};
};

namespace {

const char* const kCameraControllerLog = "CameraController";

// Runs under shutdownMutex. A failing frame is dropped; the worker goes on.
void processFrame(const boost::weak_ptr<ImageHandler>& weakHandler, const CameraFrame& frame, bool flip) {
    // Only a weak reference is held, so once the handler is gone or shutdown has reset the
    // reference, frames are skipped.
    ImageHandlerPtr handler = weakHandler.lock();
    if (!handler)
        return;
    try {
        if (frame.yuyv)
            handler->processImage(frame.data.get(), frame.width, frame.height, flip, frame.highRes);
        else
            handler->processImageRGB24(frame.data.get(), frame.width, frame.height, flip, frame.bottomUp,
                                       frame.fourBytes, false, frame.highRes);
    } catch (const boost::thread_interrupted&) {
        // Rethrown so that the interruption from shutdown reaches imageQueueHandler and ends its
        // loop, instead of being logged as a dropped frame.
        throw;
    } catch (const std::exception& e) {
        FB::Log::error(kCameraControllerLog, std::string("Frame dropped: ") + e.what());
    } catch (...) {
        FB::Log::error(kCameraControllerLog, "Frame dropped: unknown error");
    }
}

}  // namespace

CameraController::CameraController(const ImageHandlerPtr& handler, bool startThread)
    : state(new HandOff), highResStart(ProcessorClock::now()) {
    state->imageHandler = handler;
    if (startThread)
        frameThread = boost::thread(&CameraController::imageQueueHandler, state);
}

CameraController::~CameraController() { CameraController::shutdown(); }

std::string CameraController::getPrefix() { return ""; }

void CameraController::shutdown() {
    {
        // Taken before frameMutex, which keeps the lock order. Once it is held, no frame is being
        // processed, and after the handler is reset below, no frame can reach it.
        boost::unique_lock<boost::recursive_mutex> busy(state->shutdownMutex);  // waits for a frame in progress
        {
            boost::lock_guard<boost::mutex> lock(state->frameMutex);
            state->stopRequested = true;
            frameThread.interrupt();
            state->frameCondition.notify_all();
        }
        state->imageHandler.reset();
    }
    if (!frameThread.joinable())
        return;
    // A thread cannot join itself, so the worker is detached. This call then returns into
    // imageQueueHandler, which ends on stopRequested or on the interruption.
    if (frameThread.get_id() == boost::this_thread::get_id())
        frameThread.detach();  // the worker ends by itself when this call returns to it
    else
        frameThread.join();
}

void CameraController::setFlip(bool f) { state->flip = f; }

bool CameraController::getFlip() const { return state->flip; }

std::string CameraController::getImageDimensionsAsJson() {
    boost::lock_guard<boost::mutex> lock(state->frameMutex);
    // Taking a frame resets only pending.data, so width and height still describe the last frame
    // handed in.
    return "[" + std::to_string(state->pending.width) + "," + std::to_string(state->pending.height) + "]";
}

void CameraController::setHighResForMs(unsigned ms) {
    highResMs = ms;
    highResStart = ProcessorClock::now();
}

bool CameraController::isHighRes() {
    // Processor ticks since setHighResForMs, in milliseconds. With ms 2000 and 1500 ms elapsed,
    // 2000 >= 1500 gives true; after 2001 ms it gives false.
    const double elapsedMs =
        static_cast<double>(ProcessorClock::now() - highResStart.load()) / ProcessorClock::ticksPerSecond * 1000;
    return highResMs.load() >= elapsedMs;
}

void CameraController::captureOnThread() {}

void CameraController::imageCallbackRGB24(const boost::shared_array<uint8_t>& data, int width, int height,
                                          bool bottomUp, bool fourBytes, bool highRes) {
    CameraFrame frame;
    frame.data = data;
    frame.width = width;
    frame.height = height;
    frame.highRes = highRes;
    frame.bottomUp = bottomUp;
    frame.fourBytes = fourBytes;
    handOff(frame);
}

void CameraController::imageCallback(const boost::shared_array<uint8_t>& data, int width, int height,
                                     bool highRes) {
    CameraFrame frame;
    frame.data = data;
    frame.width = width;
    frame.height = height;
    frame.yuyv = true;
    frame.highRes = highRes;
    handOff(frame);
}

void CameraController::handOff(const CameraFrame& frame) {
    boost::lock_guard<boost::mutex> lock(state->frameMutex);
    state->pending = frame;  // a frame still waiting is dropped: the newest wins
    state->frameCondition.notify_all();
}

bool CameraController::isReadyForImage() {
    boost::lock_guard<boost::mutex> lock(state->frameMutex);
    // The worker resets data as soon as it takes a frame, so the slot reads as free while that
    // frame is still being processed.
    return !state->pending.data;
}

bool CameraController::isStopRequested() {
    boost::lock_guard<boost::mutex> lock(state->frameMutex);
    return state->stopRequested;
}

void CameraController::imageQueueHandler(const boost::shared_ptr<HandOff>& s) {
    try {
        while (!boost::this_thread::interruption_requested()) {
            CameraFrame frame;
            bool flip;
            {
                boost::lock_guard<boost::mutex> lock(s->frameMutex);
                frame = s->pending;
                // Freeing the slot before processing lets a camera hand in its next frame while
                // this one runs.
                s->pending.data.reset();
                flip = s->flip;
            }
            if (frame.data) {
                boost::lock_guard<boost::recursive_mutex> busy(s->shutdownMutex);
                processFrame(s->imageHandler, frame, flip);
            }
            boost::unique_lock<boost::mutex> lock(s->frameMutex);
            // stopRequested is checked under the lock before waiting, so a
            // shutdown between the processing and the wait is never missed.
            if (!s->pending.data && !s->stopRequested)
                s->frameCondition.wait(lock);  // an interruption point
            if (s->stopRequested)
                return;
        }
    } catch (const boost::thread_interrupted&) {
        // shutdown asked the worker to end
    }
}
