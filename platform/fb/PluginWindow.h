#pragma once

#include <fb/PluginEvent.h>
#include <fb/PluginEventSource.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace FB {

// The plug-in's window inside the page. The host owns it and paints it by
// calling paint() on the plug-in thread with a canvas of the window's size;
// observers receive the draw event. InvalidateWindow may be called from any
// thread and never waits for the plug-in thread: it counts the request and
// calls the host's invalidation handler, if one is set.
class PluginWindow : public PluginEventSource {
public:
    explicit PluginWindow(const Rect& bounds = Rect());
    ~PluginWindow() override = default;

    virtual Rect getWindowPosition() const;
    virtual void setWindowPosition(const Rect& bounds);
    int32_t getWindowWidth() const;
    int32_t getWindowHeight() const;

    virtual void InvalidateWindow() const;
    unsigned invalidationCount() const { return invalidations_.load(); }
    // The handler must not block; it typically queues a paint.
    void setInvalidateHandler(std::function<void()> handler);

    // Sends a CoreGraphicsDraw with the window bounds and canvas (which may
    // be null) to the observers; true when one handled it.
    bool paint(imageio::BitmapContext* canvas);

private:
    mutable std::mutex mutex_;
    Rect bounds_;
    std::function<void()> invalidateHandler_;
    mutable std::atomic<unsigned> invalidations_{0};
};

}  // namespace FB
