#pragma once
// Where the plug-ins keep their per-user files.

#include <string>

namespace FB {
namespace System {

// The application-data folder for appName: $XDG_DATA_HOME/appName when
// XDG_DATA_HOME is an absolute path, else $HOME/.local/share/appName (the
// home folder from the password database when HOME is unset). The base
// folder is created when missing, so that a caller creating the last level
// alone succeeds on a fresh account; the appName folder itself is not.
// Empty when no home folder can be found.
std::string getLocalAppDataPath(const std::string& appName);

} // namespace System
} // namespace FB
