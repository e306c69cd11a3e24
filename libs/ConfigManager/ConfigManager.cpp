/*
 * Implements the configuration store's file handling on top of the subclass's loadConfigMap and
 * saveConfigMap. The path and the defaults are process-wide statics, so setPath and
 * setDefaultConfig must run before initConfig, which reads both. initConfig loads the file; on any
 * failure it takes the defaults, moves an existing file aside and writes the defaults in its
 * place.
 */
#include "ConfigManager.h"

#include <fb/logging.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <stdexcept>

namespace {

const char* const kCategory = "ConfigManager";

// Shared by every store; it stays empty until setPath is called.
std::string configFilePath;

// A file the user may have edited by hand is moved aside, never overwritten.
void keepUnreadable(const std::string& path) {
    boost::system::error_code ec;
    // A status error counts as a missing file, so nothing is renamed then. A symlink is moved
    // aside itself rather than followed.
    if (!boost::filesystem::exists(boost::filesystem::symlink_status(path, ec)))
        return;
    std::string bak = path + ".bak";
    if (std::rename(path.c_str(), bak.c_str()) != 0) {
        FB::Log::warn(kCategory, "Could not keep " + path + " as " + bak);
        // The throw leaves initConfig before saveConfigMap, so the file that could not be read is
        // never overwritten.
        throw std::runtime_error("Could not open config file");
    }
    FB::Log::warn(kCategory, "Kept the unreadable file as " + bak);
}

} // namespace

ConfigManager::ConfigMap ConfigManager::defaultConfig;

ConfigManager::~ConfigManager() = default;

void ConfigManager::setPath(const std::string& path) { configFilePath = path; }

void ConfigManager::setDefaultConfig(const ConfigMap& defaults) { defaultConfig = defaults; }

ConfigManager::ConfigMap ConfigManager::getDefaultConfig() { return defaultConfig; }

void ConfigManager::initConfig() {
    try {
        configMap = loadConfigMap(configFilePath);
        return;
    } catch (...) {
        // Any failure to read means the defaults; the reason is not kept.
    }
    FB::Log::warn(kCategory, "Could not read document from " + configFilePath);
    // The defaults go in first, so the settings already hold them if keepUnreadable or the save
    // throws.
    configMap = defaultConfig;
    keepUnreadable(configFilePath);
    saveConfigMap(configFilePath, configMap);
}

void ConfigManager::initConfigFile() {
    configMap = defaultConfig;
    saveConfigMap(configFilePath, configMap);
}

void ConfigManager::saveConfig() { saveConfigMap(configFilePath, configMap); }
