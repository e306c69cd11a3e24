#pragma once
// The open panel over the browser host: the host shows it (the host program
// answers with the path on its command line; tests script it). The panel
// always comes up later through the plug-in thread's queue, even when asked
// for on that thread, so the page call that asked has returned by then.

#include "../DialogManager.h"

class DialogManagerMac : public DialogManager {
public:
    void OpenFolderDialog(const FB::BrowserHostPtr& host, FB::PluginWindow* window,
                          const PathCallback& callback) override;
    void OpenFileDialog(const FB::BrowserHostPtr& host, FB::PluginWindow* window,
                        const PathCallback& callback) override;

    // Plug-in thread: runs the panel and hands its answer to callback.
    void _showFolderDialog(const FB::BrowserHostPtr& host, FB::PluginWindow* window, const PathCallback& callback,
                           bool folders);
};
