// The second plug-in's factory and generated settings.
#include "SVPlugin2.h"

#include <fb/FactoryBase.h>
#include <fb/PluginSettings.h>

#include <boost/make_shared.hpp>

namespace {

// One MIME entry, the type and its description separated by "::" and ended by ";";
// getPluginDescription passes it to describeMimeType together with the descriptions map.
const char* const mimeList = "application/x-svplugin2::Scrivo Scanning utility plugin;";
std::map<std::string, std::string> descriptions; // filled on first use

class PluginFactory : public FB::FactoryBase {
public:
    // Makes a new plug-in object per instance; the requested MIME type is not consulted.
    FB::PluginCorePtr createPlugin(const std::string&) override { return boost::make_shared<SVPlugin2>(); }
    void globalPluginInitialize() override { SVPlugin2::StaticInitialize(); }
    void globalPluginDeinitialize() override { SVPlugin2::StaticDeinitialize(); }
    // Asks for a log file named with the sv2_ prefix in the application-data folder;
    // StaticInitialize is where that folder gets created.
    void getLoggingMethods(FB::Log::LogMethodList& methods) override {
        FB::addLogFileIfFolderExists(methods, "Scrivo", "sv2_");
    }
    FB::Log::LogLevel getLogLevel() override { return FB::Log::LogLevel_Info; }
};

} // namespace

FB::FactoryBasePtr FB::getFactoryInstance() {
    // A function-local static, so the process gets one factory, built on the first call, and C++
    // builds it exactly once even with concurrent callers.
    static const FB::FactoryBasePtr factory = boost::make_shared<PluginFactory>();
    return factory;
}

std::string FB::getPluginName(const std::string&) {
    return "SVPlugin2";
}

std::string FB::getPluginDescription(const std::string& mimetype) {
    return describeMimeType(mimeList, descriptions, mimetype);
}

bool FB::pluginGuiEnabled() {
    return false;
}
