// The first plug-in's factory: how the kit makes plug-ins, how it logs, and
// the process-wide start and end hooks.
#include "SVPlugin.h"

#include <fb/FactoryBase.h>
#include <fb/PluginSettings.h>

#include <boost/make_shared.hpp>

namespace {

class PluginFactory : public FB::FactoryBase {
public:
    FB::PluginCorePtr createPlugin(const std::string&) override { return boost::make_shared<SVPlugin>(); }

    void globalPluginInitialize() override { SVPlugin::StaticInitialize(); }
    void globalPluginDeinitialize() override { SVPlugin::StaticDeinitialize(); }

    // A log file only when the folder "logs" already exists; it is never
    // made here, so a machine's first run does not log.
    void getLoggingMethods(FB::Log::LogMethodList& methods) override {
        FB::addLogFileIfFolderExists(methods, svplugin::appDataName, "");
    }

    FB::Log::LogLevel getLogLevel() override { return FB::Log::LogLevel_Info; }
};

} // namespace

FB::FactoryBasePtr FB::getFactoryInstance() {
    static const FB::FactoryBasePtr factory = boost::make_shared<PluginFactory>();
    return factory;
}
