#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace FB {

class PluginEvent;
class PluginEventSource;

// Something that observes event sources (windows). HandleEvent returns true
// when the event was handled; it runs on the thread that delivers events.
class PluginEventSink : public boost::enable_shared_from_this<PluginEventSink> {
public:
    virtual ~PluginEventSink() = default;
    virtual bool HandleEvent(PluginEvent* event, PluginEventSource* source) = 0;
};

typedef boost::shared_ptr<PluginEventSink> PluginEventSinkPtr;
typedef boost::weak_ptr<PluginEventSink> PluginEventSinkWeakPtr;

}  // namespace FB
