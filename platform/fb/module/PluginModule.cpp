// Compiled into each plug-in library (target fbkit_module): its exported
// table of entry points.
#include <fb/PluginModule.h>

namespace {
const FB::PluginModule moduleTable = {FB::PluginModuleVersion, &FB::getFactoryInstance, &FB::getPluginName,
                                      &FB::getPluginDescription, &FB::pluginGuiEnabled};
}

extern "C" __attribute__((visibility("default"))) const FB::PluginModule* FB_GetPluginModule() {
    return &moduleTable;
}
