#pragma once
// The open panel in which the user picks one folder or one file for the
// page's scanners. Both operations return at once; the panel comes up later
// on the plug-in thread and its answer goes to the callback there: the chosen
// path, or "" when the user cancelled.

#include <fb/APITypes.h>

#include <functional>
#include <string>

namespace FB {
class PluginWindow;
}

typedef std::function<void(const std::string&)> PathCallback;

class DialogManager {
public:
    virtual void OpenFolderDialog(const FB::BrowserHostPtr& host, FB::PluginWindow* window,
                                  const PathCallback& callback) = 0;
    virtual void OpenFileDialog(const FB::BrowserHostPtr& host, FB::PluginWindow* window,
                                const PathCallback& callback) = 0;
    virtual ~DialogManager() = default;

    // The process-wide panel (made on first use).
    static DialogManager* get();
};
