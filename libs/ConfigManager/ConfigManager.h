#pragma once
// The configuration store: the plug-in's settings as a map of names to
// script values, kept in one file in the application-data folder.
//
// The path and the defaults are process-wide and set once at process start
// (setPath, setDefaultConfig) before any store exists. A store's operations
// run on the plug-in thread.

#include <fb/variant.h>

#include <string>

class ConfigManager {
public:
    using ConfigMap = FB::VariantMap;

    virtual ~ConfigManager();
    virtual void saveConfigMap(const std::string& path, const ConfigMap& settings) = 0;
    // Throws when the file cannot be read or its top level is not a mapping.
    virtual ConfigMap loadConfigMap(const std::string& path) = 0;

    static void setPath(const std::string& path);
    static void setDefaultConfig(const ConfigMap& defaults);
    // What a plug-in runs with when the store cannot be made.
    static ConfigMap getDefaultConfig();

    // Loads the file into the settings. When it cannot be read: a warning,
    // an existing file is kept as "<path>.bak", and the defaults become the
    // settings and are written to the file. Throws std::runtime_error when
    // the defaults cannot be written (the settings hold the defaults then).
    void initConfig();
    // Settings = defaults, written to the file.
    void initConfigFile();
    // Writes the settings to the file; throws std::runtime_error on failure.
    void saveConfig();

    const ConfigMap& getConfigMap() const { return configMap; }

    // The defaults registered at process start (setDefaultConfig).
    static ConfigMap defaultConfig;

protected:
    ConfigManager() = default;

    ConfigMap configMap;
};
