#pragma once
// The one symbol a plug-in library exports: a table of its entry points,
// found by the host with dlsym. Linking the target fbkit_module into a
// plug-in library provides it.

#include <fb/FactoryBase.h>

namespace FB {

struct PluginModule {
    // Raised when the table's layout changes.
    unsigned version;
    FactoryBasePtr (*getFactoryInstance)();
    std::string (*getPluginName)(const std::string& mimetype);
    std::string (*getPluginDescription)(const std::string& mimetype);
    bool (*pluginGuiEnabled)();
};

constexpr unsigned PluginModuleVersion = 1;
constexpr const char* PluginModuleSymbol = "FB_GetPluginModule";

} // namespace FB

extern "C" const FB::PluginModule* FB_GetPluginModule();
