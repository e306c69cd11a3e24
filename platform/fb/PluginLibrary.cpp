/*
 * Loads a plug-in shared library by its absolute path. Before wrapping it, it checks that the
 * library exports a module table of the expected layout version.
 */
#include <fb/PluginLibrary.h>

#include <boost/filesystem.hpp>

#include <dlfcn.h>

#include <stdexcept>

namespace FB {

boost::shared_ptr<PluginLibrary> PluginLibrary::open(const std::string& path) {
    boost::system::error_code ec;
    std::string absolute = boost::filesystem::absolute(path, boost::filesystem::current_path(ec)).string();
    if (!boost::filesystem::is_regular_file(absolute, ec))
        throw std::runtime_error("no plug-in library at " + absolute);
    // RTLD_NODELETE keeps the code mapped even after a dlclose; RTLD_LOCAL keeps its symbols out
    // of the global namespace.
    void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* why = dlerror();
        throw std::runtime_error("cannot load " + absolute + ": " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<const PluginModule* (*)()>(dlsym(handle, PluginModuleSymbol));
    const PluginModule* table = entry ? entry() : nullptr;
    // A missing symbol, a null table or a table of another version closes the handle and fails the
    // open.
    if (!table || table->version != PluginModuleVersion) {
        dlclose(handle);
        throw std::runtime_error(absolute + " is not a plug-in library of this kit");
    }
    return boost::shared_ptr<PluginLibrary>(new PluginLibrary(handle, table, absolute));
}

} // namespace FB
