#pragma once
// Plays the browser for a plug-in module, in the kit's order:
//   PluginHost host(module, path);      // factory, logging, global start
//   auto page = host.embed(mimetype, params);  // plug-in, path, params,
//                                       //   browser host, ready
//   page->root();                       // root scripting object
//   page->attachWindow();               // window events
//   page->invoke("getVersion", {});     // page calls
//   page->destroy();                    // shutdown, release
//   host.stop();                        // global end, logging off
// Destructors end whatever is still running in that order. Everything runs
// on the thread that made the host: the plug-in thread. Each embedding has
// its own BrowserHost; its queue is run with pump* (see BrowserHost).

#include <fb/BrowserHost.h>
#include <fb/FactoryBase.h>
#include <fb/JSAPI.h>
#include <fb/PluginCore.h>
#include <fb/PluginModule.h>
#include <fb/PluginWindow.h>

#include <boost/enable_shared_from_this.hpp>
#include <memory>

namespace FB {

class Embedding {
public:
    ~Embedding();
    Embedding(const Embedding&) = delete;
    Embedding& operator=(const Embedding&) = delete;

    const PluginCorePtr& plugin() const { return pluginCore; }
    const BrowserHostPtr& host() const { return browserHost; }
    PluginWindow& window() { return pluginWindow; }

    // The root scripting object (made on the first call).
    JSAPIPtr root();
    // The page's call on the root object.
    variant invoke(const std::string& method, const VariantList& args = VariantList());
    // A page function the plug-in can call back (on the plug-in thread).
    JSObjectPtr makeFunction(std::function<variant(const VariantList&)> body);

    void attachWindow();
    void detachWindow();

    // The end of the embedding: the plug-in's shutdown, the browser host
    // shuts down (its queue dropped, waiting workers released), the window
    // detached, the root object invalidated, both released. An object the
    // page still holds lives on, invalid. Runs once.
    void destroy();
    bool destroyed() const { return !pluginCore; }

private:
    friend class PluginHost;
    Embedding(const PluginCorePtr& plugin, const Rect& bounds);

    BrowserHostPtr browserHost;
    PluginWindow pluginWindow;
    PluginCorePtr pluginCore;
    JSAPIPtr rootObject;
};

class PluginHost {
public:
    // The module's first-load steps: getFactoryInstance, logging from
    // getLogLevel and getLoggingMethods, globalPluginInitialize.
    // fsPath: what plug-ins are told their library's path is.
    PluginHost(const PluginModule& module, const std::string& fsPath);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // A new embedding: createPlugin, setFSPath, setParams, SetHost, setReady;
    // with the object parameter "onload" the root object is made at once.
    // Throws what the plug-in's creation throws.
    std::unique_ptr<Embedding> embed(const std::string& mimetype, const VariantMap& params = VariantMap(),
                                     const Rect& windowBounds = Rect{0, 0, 480, 640});

    const PluginModule& module() const { return pluginModule; }
    const FactoryBasePtr& factory() const { return factoryInstance; }

    // globalPluginDeinitialize, then logging stops. Embeddings must be
    // destroyed first. Runs once.
    void stop();

private:
    const PluginModule& pluginModule;
    std::string fsPath;
    FactoryBasePtr factoryInstance;
};

} // namespace FB
