// The first plug-in's factory: how the kit makes plug-ins, how it logs, and
// the process-wide start and end hooks.
#include "SVPlugin.h"

#include <fb/FactoryBase.h>
#include <fb/SystemHelpers.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include <pthread.h>

#include <cstdio>
#include <ctime>
#include <iostream>

namespace {

// seconds "_" thread-as-pointer ".log"; one name per process.
const std::string& logFileName() {
    static const std::string name = [] {
        char thread[32];
        std::snprintf(thread, sizeof thread, "%p", reinterpret_cast<void*>(pthread_self()));
        return std::to_string(static_cast<long long>(std::time(nullptr))) + "_" + thread + ".log";
    }();
    return name;
}

class PluginFactory : public FB::FactoryBase {
public:
    FB::PluginCorePtr createPlugin(const std::string&) override { return boost::make_shared<SVPlugin>(); }

    void globalPluginInitialize() override { SVPlugin::StaticInitialize(); }
    void globalPluginDeinitialize() override { SVPlugin::StaticDeinitialize(); }

    // A log file only when the folder "logs" already exists; it is never
    // made here, so a machine's first run does not log.
    void getLoggingMethods(FB::Log::LogMethodList& methods) override {
        const std::string base = FB::System::getLocalAppDataPath(svplugin::appDataName);
        if (base.empty())
            return;
        const boost::filesystem::path folder = boost::filesystem::path(base) / "logs";
        boost::system::error_code ec;
        if (!boost::filesystem::is_directory(folder, ec))
            return;
        const std::string path = (folder / logFileName()).string();
        std::cerr << "logging to " << path << std::flush;
        methods.emplace_back(FB::Log::LogMethod_File, path);
    }

    FB::Log::LogLevel getLogLevel() override { return FB::Log::LogLevel_Info; }
};

} // namespace

FB::FactoryBasePtr FB::getFactoryInstance() {
    static const FB::FactoryBasePtr factory = boost::make_shared<PluginFactory>();
    return factory;
}
