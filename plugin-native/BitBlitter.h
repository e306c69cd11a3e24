#pragma once
// The preview drawer: holds the latest preview image and draws it into the
// plug-in window on every refresh.
//
// Threads: setPreviewImage from any thread (frame workers, scanner threads,
// the plug-in thread); HandleEvent and so onWindowRefresh on the plug-in
// thread. mutex guards the preview and is held for the whole drawing, so a
// preview cannot be replaced while it is drawn. No other lock is taken here.

#include <fb/PluginEventSink.h>

#include <boost/shared_array.hpp>

#include <cstdint>
#include <mutex>

namespace FB {
class PluginEvent;
class PluginEventSource;
class PluginWindow;
class RefreshEvent;
}  // namespace FB

class BitBlitter : public FB::PluginEventSink {
public:
    ~BitBlitter() override = default;

    // A refresh event from a plug-in window goes to onWindowRefresh; anything
    // else is not handled.
    bool HandleEvent(FB::PluginEvent* event, FB::PluginEventSource* source) override;

    // pixels: width x height, 1 byte a pixel when grey, else R, G, B,
    // ignored byte; top row first.
    virtual void drawImage(FB::PluginWindow* window, FB::PluginEvent* event, uint8_t* pixels, int width,
                           int height, bool grey) = 0;

    // Shares the array (not copied); producers never write it again.
    virtual void setPreviewImage(const boost::shared_array<uint8_t>& image, int width, int height,
                                 bool grey);

    // Draws the preview when there is one; the refresh counts as handled
    // either way.
    virtual bool onWindowRefresh(FB::RefreshEvent* event, FB::PluginWindow* window);

private:
    std::mutex mutex;
    boost::shared_array<uint8_t> image;
    int width = 0;
    int height = 0;
    bool grey = false;
};
