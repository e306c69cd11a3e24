#pragma once
// The configuration store over a YAML file.

#include "ConfigManager.h"

class ConfigManagerYaml final : public ConfigManager {
public:
    // The process-wide store, made on the first call (safe against
    // concurrent first calls) and kept until process exit. When making it
    // throws, the error leaves get() and the next call tries again.
    static ConfigManagerYaml* get();

    // Empty settings, then initConfig(); throws as initConfig does.
    ConfigManagerYaml();

    void saveConfigMap(const std::string& path, const ConfigMap& settings) override;
    ConfigMap loadConfigMap(const std::string& path) override;
};
