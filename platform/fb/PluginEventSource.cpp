/*
 * Keeps weakly held observers in a list under a mutex and delivers events to them. Attach and
 * detach each send the observer its own event directly, instead of going through the list.
 */
#include <fb/PluginEventSource.h>

#include <fb/PluginEvent.h>

#include <algorithm>

namespace FB {

void PluginEventSource::AttachObserver(const PluginEventSinkPtr& sink) {
    if (!sink) return;
    {
        std::lock_guard<std::mutex> lock(observersMutex_);
        observers_.push_back(sink);
    }
    AttachedEvent event;
    // Sent after the lock is released, so the observer may call back into this source without
    // deadlocking.
    sink->HandleEvent(&event, this);
}

void PluginEventSource::DetachObserver(const PluginEventSinkPtr& sink) {
    if (!sink) return;
    DetachedEvent event;
    sink->HandleEvent(&event, this);
    std::lock_guard<std::mutex> lock(observersMutex_);
    // Also prunes every expired observer, so dead entries do not pile up; a sink attached twice
    // loses all its entries here.
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [&](const PluginEventSinkWeakPtr& w) {
                                        PluginEventSinkPtr p = w.lock();
                                        return !p || p == sink;
                                    }),
                     observers_.end());
}

bool PluginEventSource::SendEvent(PluginEvent* event) {
    std::vector<PluginEventSinkWeakPtr> observers;
    {
        std::lock_guard<std::mutex> lock(observersMutex_);
        observers = observers_;
    }
    for (const auto& weak : observers) {
        PluginEventSinkPtr sink = weak.lock();
        if (sink && sink->HandleEvent(event, this)) return true;
    }
    return false;
}

}  // namespace FB
