/*
 * Implements the dialog manager with one process-wide instance. Both open calls queue a task on
 * the host's main thread. That task runs the host's open panel in folder or file mode and passes
 * the chosen path to the callback.
 */
#include "DialogManagerMac.h"

#include <fb/BrowserHost.h>
#include <fb/logging.h>

namespace {
const char* const kDialogManagerMacLog = "DialogManagerMac";

void schedulePanel(DialogManagerMac* panel, const FB::BrowserHostPtr& host, FB::PluginWindow* window,
                   const PathCallback& callback, bool folders) {
    // Without a host nothing is scheduled and the callback is never called.
    if (!host)
        return;
    // The task holds the host weakly: a host that is gone drops the panel.
    FB::BrowserHostWeakPtr weakHost = host;
    // The task copies the callback and the window pointer, and uses panel as a raw pointer.
    host->ScheduleOnMainThread([panel, weakHost, window, callback, folders] {
        if (FB::BrowserHostPtr h = weakHost.lock())
            panel->_showFolderDialog(h, window, callback, folders);
    });
}
} // namespace

DialogManager* DialogManager::get() {
    static DialogManagerMac instance;
    return &instance;
}

void DialogManagerMac::OpenFolderDialog(const FB::BrowserHostPtr& host, FB::PluginWindow* window,
                                        const PathCallback& callback) {
    schedulePanel(this, host, window, callback, true);
}

void DialogManagerMac::OpenFileDialog(const FB::BrowserHostPtr& host, FB::PluginWindow* window,
                                      const PathCallback& callback) {
    schedulePanel(this, host, window, callback, false);
}

void DialogManagerMac::_showFolderDialog(const FB::BrowserHostPtr& host, FB::PluginWindow*,
                                         const PathCallback& callback, bool folders) {
    FB::Log::info(kDialogManagerMacLog, "Showing folder dialog");
    const std::string path =
        host->runOpenPanel(folders ? FB::BrowserHost::PanelKind::Folder : FB::BrowserHost::PanelKind::File);
    // An empty path is not logged but is still handed to the callback.
    if (!path.empty())
        FB::Log::info(kDialogManagerMacLog, "File or Folder selected: " + path);
    callback(path);
}
