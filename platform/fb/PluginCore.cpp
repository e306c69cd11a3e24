/*
 * Holds one embedding's state: the host, the window, the object parameters, the ready flag and the
 * lazily made root scripting object. SetWindow calls ClearWindow first, so the plug-in observes at
 * most one window at a time.
 */
#include <fb/PluginCore.h>

#include <fb/JSAPI.h>

namespace FB {

PluginCore::PluginCore() = default;

PluginCore::~PluginCore() = default;

bool PluginCore::HandleEvent(PluginEvent*, PluginEventSource*) {
    return false;
}

void PluginCore::SetWindow(PluginWindow* window) {
    // The same window again returns here before ClearWindow, so no Detached/Attached pair is sent.
    if (m_window == window)
        return;
    ClearWindow();
    m_window = window;
    if (window)
        window->AttachObserver(shared_from_this());
}

void PluginCore::ClearWindow() {
    PluginWindow* window = m_window;
    if (!window)
        return;
    window->DetachObserver(shared_from_this());
    m_window = nullptr;
}

boost::optional<std::string> PluginCore::getParam(const std::string& name) const {
    auto it = m_params.find(name);
    if (it == m_params.end())
        return boost::none;
    // A parameter that does not convert to text reads as absent instead of throwing.
    try {
        return it->second.convert_cast<std::string>();
    } catch (const std::exception&) {
        return boost::none;
    }
}

variant PluginCore::getParamVariant(const std::string& name) const {
    auto it = m_params.find(name);
    return it == m_params.end() ? variant() : it->second;
}

void PluginCore::setReady() {
    m_ready = true;
    onPluginReady();
}

JSAPIPtr PluginCore::getRootJSAPI() {
    // Also reached by Embedding::root, which keeps its own copy of this same pointer.
    if (!m_rootAPI)
        m_rootAPI = createJSAPI();
    return m_rootAPI;
}

} // namespace FB
