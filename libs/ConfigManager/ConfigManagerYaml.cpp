#include "ConfigManagerYaml.h"

#include "VariantYaml.h"

ConfigManagerYaml* ConfigManagerYaml::get() {
    // A function-local static whose constructor throws is made again on the
    // next call.
    static ConfigManagerYaml instance;
    return &instance;
}

ConfigManagerYaml::ConfigManagerYaml() { initConfig(); }

void ConfigManagerYaml::saveConfigMap(const std::string& path, const ConfigMap& settings) {
    FB::emitVariantAsYamlFile(FB::variant(settings), path);
}

ConfigManager::ConfigMap ConfigManagerYaml::loadConfigMap(const std::string& path) {
    return FB::loadYamlFileToVariant(path).convert_cast<ConfigMap>();
}
