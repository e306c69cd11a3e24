/*
 * Loads the handshake settings from config.yaml in the given folder. It falls back to the defaults
 * when the folder name is empty, the file is absent, its top level is not a map, or reading it
 * throws.
 */
#include "HandshakeConfig.h"

#include <VariantYaml.h>

#include <boost/filesystem.hpp>

HandshakeSettings handshakeSettingsFromFolder(const std::string& folder, std::string* warning) {
    const boost::filesystem::path file = boost::filesystem::path(folder) / "config.yaml";
    boost::system::error_code ec;
    if (folder.empty() || !boost::filesystem::is_regular_file(file, ec))
        return HandshakeSettings();
    try {
        FB::variant config = FB::loadYamlFileToVariant(file.string());
        if (config.is_of_type<FB::VariantMap>())
            return HandshakeSettings::fromConfig(config.cast<FB::VariantMap>());
    } catch (const std::exception& e) {
        if (warning)
            *warning = "Could not read " + file.string() + ": " + e.what();
    }
    return HandshakeSettings();
}
