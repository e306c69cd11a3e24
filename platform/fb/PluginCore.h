#pragma once
// The plug-in object: one per embedding of the plug-in in a page. The kit
// gives it the bundle path, the embedding's object parameters, the browser
// host and the window, marks it ready, asks it once for its root scripting
// object and finally calls shutdown before letting it go.
//
// Always held by a shared pointer (the factory makes it so). Everything
// here runs on the plug-in thread.

#include <fb/APITypes.h>
#include <fb/PluginEventSink.h>
#include <fb/PluginWindow.h>
#include <fb/variant.h>

#include <boost/optional.hpp>
#include <boost/pointer_cast.hpp>

#include <string>

namespace FB {

class PluginCore : public PluginEventSink {
public:
    PluginCore();
    ~PluginCore() override;

    // Window and other events; nothing is handled here.
    bool HandleEvent(PluginEvent* event, PluginEventSource* source) override;

    virtual void SetHost(const BrowserHostPtr& host) { m_host = host; }
    BrowserHostPtr getHost() const { return m_host; }

    // Attaches the plug-in to the window as an observer (it receives an
    // AttachedEvent at once); ClearWindow detaches it (DetachedEvent). The
    // window belongs to the host and outlives the attachment.
    virtual void SetWindow(PluginWindow* window);
    virtual void ClearWindow();
    virtual PluginWindow* GetWindow() const { return m_window; }

    virtual void setFSPath(const std::string& path) { m_filesystemPath = path; }
    // The path of the plug-in library, as the kit loaded it.
    const std::string& getFSPath() const { return m_filesystemPath; }

    virtual void setParams(const VariantMap& params) { m_params = params; }
    // The embedding's object parameter as text; none when it is absent.
    virtual boost::optional<std::string> getParam(const std::string& name) const;
    virtual variant getParamVariant(const std::string& name) const;

    virtual void setReady();
    bool isReady() const { return m_ready; }
    virtual void onPluginReady() {}

    // The browser is done with the plug-in; it is released right after.
    virtual void shutdown() {}

    virtual bool isWindowless() { return false; }

    // The root scripting object: made by createJSAPI on the first call and
    // kept for the plug-in's lifetime.
    virtual JSAPIPtr getRootJSAPI();

    template <class T>
    boost::shared_ptr<T> shared_from_this_as() {
        return boost::dynamic_pointer_cast<T>(shared_from_this());
    }

protected:
    virtual JSAPIPtr createJSAPI() = 0;

    BrowserHostPtr m_host;
    PluginWindow* m_window = nullptr;
    JSAPIPtr m_rootAPI;

private:
    std::string m_filesystemPath;
    VariantMap m_params;
    bool m_ready = false;
};

} // namespace FB
