#include "fb/SystemHelpers.h"

#include <pwd.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <vector>

namespace FB {
namespace System {
namespace {

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string dataHome() {
    // Relative values are to be ignored, as the XDG rules say.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    std::string home = homeFolder();
    if (home.empty())
        return {};
    return (boost::filesystem::path(home) / ".local" / "share").string();
}

} // namespace

std::string getLocalAppDataPath(const std::string& appName) {
    std::string base = dataHome();
    if (base.empty())
        return {};
    boost::system::error_code ec;
    boost::filesystem::create_directories(base, ec); // best effort: callers report the folder they need
    return (boost::filesystem::path(base) / appName).string();
}

} // namespace System
} // namespace FB
