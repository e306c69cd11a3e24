#pragma once
// A plug-in library loaded with dlopen, and its module table.

#include <fb/PluginModule.h>

#include <boost/shared_ptr.hpp>

#include <string>

namespace FB {

class PluginLibrary {
public:
    // Loads the library and finds its module table. Throws
    // std::runtime_error with the loader's text when it cannot. The library
    // stays mapped until the process ends, so a thread it started can never
    // run into unmapped code.
    static boost::shared_ptr<PluginLibrary> open(const std::string& path);

    const PluginModule& module() const { return *table; }
    // The path the library was loaded from (made absolute).
    const std::string& path() const { return libraryPath; }

private:
    PluginLibrary(void* handle, const PluginModule* table, const std::string& path)
        : handle(handle), table(table), libraryPath(path) {}

    [[maybe_unused]] void* handle; // never closed (see open)
    const PluginModule* table;
    std::string libraryPath;
};

} // namespace FB
