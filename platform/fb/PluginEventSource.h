#pragma once

#include <fb/PluginEventSink.h>

#include <mutex>
#include <vector>

namespace FB {

// Holds observers weakly and hands events to them. Attaching and detaching
// may happen on any thread; SendEvent calls the observers without holding
// the lock, so an observer may detach itself while handling an event.
class PluginEventSource {
public:
    virtual ~PluginEventSource() = default;

    // Adds the observer and sends it an AttachedEvent at once.
    virtual void AttachObserver(const PluginEventSinkPtr& sink);
    // Sends the observer a DetachedEvent and removes it.
    virtual void DetachObserver(const PluginEventSinkPtr& sink);

    // Offers the event to the observers in attach order until one handles
    // it; true when one did. Expired observers are skipped.
    virtual bool SendEvent(PluginEvent* event);

private:
    std::mutex observersMutex_;
    std::vector<PluginEventSinkWeakPtr> observers_;
};

}  // namespace FB
