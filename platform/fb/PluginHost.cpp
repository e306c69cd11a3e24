/*
 * Plays the browser for a plug-in module. PluginHost owns the factory and the global start and
 * stop. Each Embedding pairs one plug-in object with its own BrowserHost, its window and its
 * cached root object. Its destructor calls destroy, so releasing an Embedding ends it.
 */
#include <fb/PluginHost.h>

#include <fb/JSObject.h>

#include <boost/make_shared.hpp>

namespace FB {

Embedding::Embedding(const PluginCorePtr& plugin, const Rect& bounds)
    : browserHost(boost::make_shared<BrowserHost>()), pluginWindow(bounds), pluginCore(plugin) {}

Embedding::~Embedding() {
    destroy();
}

JSAPIPtr Embedding::root() {
    if (!rootObject && pluginCore)
        rootObject = pluginCore->getRootJSAPI();
    return rootObject;
}

variant Embedding::invoke(const std::string& method, const VariantList& args) {
    JSAPIPtr api = root();
    if (!api)
        throw script_error(Errors::hostShutDown);
    return api->Invoke(method, args);
}

JSObjectPtr Embedding::makeFunction(std::function<variant(const VariantList&)> body) {
    return boost::make_shared<JSFunction>(browserHost, std::move(body));
}

void Embedding::attachWindow() {
    if (pluginCore)
        pluginCore->SetWindow(&pluginWindow);
}

void Embedding::detachWindow() {
    if (pluginCore)
        pluginCore->ClearWindow();
}

void Embedding::destroy() {
    if (!pluginCore)
        return;
    // The plug-in is told first, while its browser host still runs; the host's queue is then
    // dropped before the window detaches and the root object is invalidated.
    pluginCore->shutdown();
    browserHost->shutdown();
    pluginCore->ClearWindow();
    if (auto impl = boost::dynamic_pointer_cast<JSAPIImpl>(rootObject))
        impl->invalidate();
    rootObject.reset();
    // An empty pluginCore makes destroyed() true and makes any later destroy return at once.
    pluginCore.reset();
}

PluginHost::PluginHost(const PluginModule& module, const std::string& fsPath)
    : pluginModule(module), fsPath(fsPath) {
    factoryInstance = pluginModule.getFactoryInstance();
    Log::LogMethodList methods;
    factoryInstance->getLoggingMethods(methods);
    Log::initLogging(methods, factoryInstance->getLogLevel());
    factoryInstance->globalPluginInitialize();
}

PluginHost::~PluginHost() {
    stop();
}

std::unique_ptr<Embedding> PluginHost::embed(const std::string& mimetype, const VariantMap& params,
                                             const Rect& windowBounds) {
    PluginCorePtr plugin = factoryInstance->createPlugin(mimetype);
    std::unique_ptr<Embedding> page(new Embedding(plugin, windowBounds));
    plugin->setFSPath(fsPath);
    plugin->setParams(params);
    plugin->SetHost(page->browserHost);
    plugin->setReady();
    // Only the presence of onload counts, not its value.
    if (params.count("onload"))
        page->root();
    return page;
}

void PluginHost::stop() {
    if (!factoryInstance)
        return;
    // Resetting factoryInstance below makes any later stop, the destructor's included, return at
    // once.
    factoryInstance->globalPluginDeinitialize();
    Log::stopLogging();
    factoryInstance.reset();
}

} // namespace FB
