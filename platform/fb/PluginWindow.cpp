/*
 * Keeps the window bounds and the invalidation handler behind one mutex and turns each paint call
 * into a draw event for the observers.
 */
#include <fb/PluginWindow.h>

namespace FB {

PluginWindow::PluginWindow(const Rect& bounds) : bounds_(bounds) {}

Rect PluginWindow::getWindowPosition() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bounds_;
}

void PluginWindow::setWindowPosition(const Rect& bounds) {
    std::lock_guard<std::mutex> lock(mutex_);
    bounds_ = bounds;
}

int32_t PluginWindow::getWindowWidth() const {
    Rect r = getWindowPosition();
    return r.right - r.left;
}

int32_t PluginWindow::getWindowHeight() const {
    Rect r = getWindowPosition();
    return r.bottom - r.top;
}

void PluginWindow::InvalidateWindow() const {
    // The counter is atomic, so it is bumped without taking the lock.
    ++invalidations_;
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The handler is copied under the lock and called after the lock is released, so a handler
        // that calls back into this window does not deadlock.
        handler = invalidateHandler_;
    }
    if (handler) handler();
}

void PluginWindow::setInvalidateHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    invalidateHandler_ = std::move(handler);
}

bool PluginWindow::paint(imageio::BitmapContext* canvas) {
    CoreGraphicsDraw event(canvas, getWindowPosition());
    return SendEvent(&event);
}

}  // namespace FB
