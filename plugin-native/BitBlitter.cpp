/*
 * Routes refresh events from a plug-in window to onWindowRefresh, and stores the shared preview
 * under mutex so that drawing and replacing the preview never overlap.
 */
#include "BitBlitter.h"

#include <fb/PluginEvent.h>
#include <fb/PluginWindow.h>

bool BitBlitter::HandleEvent(FB::PluginEvent* event, FB::PluginEventSource* source) {
    auto* refresh = FB::ptr_cast<FB::RefreshEvent>(event);
    auto* window = FB::ptr_cast<FB::PluginWindow>(source);
    // Both casts must succeed; any other event, or a refresh from a source that is not a plug-in
    // window, returns false and counts as unhandled.
    if (!refresh || !window) return false;
    return onWindowRefresh(refresh, window);
}

void BitBlitter::setPreviewImage(const boost::shared_array<uint8_t>& newImage, int newWidth,
                                 int newHeight, bool newGrey) {
    std::lock_guard<std::mutex> lock(mutex);
    image = newImage;
    width = newWidth;
    height = newHeight;
    grey = newGrey;
}

bool BitBlitter::onWindowRefresh(FB::RefreshEvent* event, FB::PluginWindow* window) {
    std::lock_guard<std::mutex> lock(mutex);
    if (width > 0 && height > 0 && image) drawImage(window, event, image.get(), width, height, grey);
    return true;
}
