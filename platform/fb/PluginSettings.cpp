/*
 * Two helpers shared by plug-in libraries. One looks up a MIME type's description in a
 * semicolon-separated list, parsed once into a map the caller owns. The other adds a log file for
 * the process when the logs folder exists.
 */
#include <fb/PluginSettings.h>
#include <fb/SystemHelpers.h>

#include <boost/filesystem.hpp>

#include <pthread.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>

namespace FB {

std::string describeMimeType(const char* mimeList, std::map<std::string, std::string>& cache,
                             const std::string& mimetype) {
    // An empty cache means it has not been parsed yet, so a list with no well-formed entries is
    // parsed again on each call.
    if (cache.empty()) {
        std::istringstream entries(mimeList);
        std::string entry;
        while (std::getline(entries, entry, ';')) {
            std::istringstream fields(entry);
            std::string type, extensions, description;
            // For example, "application/x-foo:foo:Foo Plugin" maps application/x-foo to "Foo
            // Plugin"; any colons after the second stay in the description, and an entry with
            // fewer fields is skipped.
            if (std::getline(fields, type, ':') && std::getline(fields, extensions, ':') &&
                std::getline(fields, description))
                cache[type] = description;
        }
    }
    auto it = cache.find(mimetype);
    return it == cache.end() ? "Unknown Description" : it->second;
}

void addLogFileIfFolderExists(Log::LogMethodList& methods, const std::string& appName, const std::string& prefix) {
    // The static initializer runs once, so every later call, from any thread, reuses the first
    // call's time and thread.
    static const std::string stamp = [] {
        char thread[32];
        std::snprintf(thread, sizeof thread, "%p", reinterpret_cast<void*>(pthread_self()));
        return std::to_string(static_cast<long long>(std::time(nullptr))) + "_" + thread + ".log";
    }();
    const std::string base = System::getLocalAppDataPath(appName);
    if (base.empty())
        return;
    const boost::filesystem::path folder = boost::filesystem::path(base) / "logs";
    boost::system::error_code ec;
    if (!boost::filesystem::is_directory(folder, ec))
        return;
    const std::string path = (folder / (prefix + stamp)).string();
    std::cerr << "logging to " << path << std::flush;
    methods.emplace_back(Log::LogMethod_File, path);
}

} // namespace FB
