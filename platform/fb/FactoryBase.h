#pragma once
// What a plug-in library gives the kit: one factory per process, which
// makes plug-in objects and says how to log; and the generated settings
// (name, description, whether it draws). The library supplies
// getFactoryInstance and the settings functions; the kit's module entry
// (fb/PluginModule.h) hands them to the host.

#include <fb/APITypes.h>
#include <fb/logging.h>

#include <string>

namespace FB {

class FactoryBase {
public:
    virtual ~FactoryBase() = default;

    virtual PluginCorePtr createPlugin(const std::string& mimetype) = 0;

    // Once per process: after logging is set up, before the first plug-in;
    // and after the last one is gone.
    virtual void globalPluginInitialize() {}
    virtual void globalPluginDeinitialize() {}

    // Asked before globalPluginInitialize. No method, no log.
    virtual void getLoggingMethods(Log::LogMethodList& methods) { (void)methods; }
    virtual Log::LogLevel getLogLevel() { return Log::LogLevel_Info; }
};

// Supplied by the plug-in library.
FactoryBasePtr getFactoryInstance();
std::string getPluginName(const std::string& mimetype);
std::string getPluginDescription(const std::string& mimetype);
bool pluginGuiEnabled();

} // namespace FB
