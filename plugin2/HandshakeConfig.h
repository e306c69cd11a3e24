#pragma once
// The handshake constants as config.yaml in the application-data folder
// gives them (the defaults when the file is absent or unreadable). Read
// only: this bundle never writes the file.

#include "HandshakeSettings.h"

#include <string>

// warning receives what went wrong reading an existing file.
HandshakeSettings handshakeSettingsFromFolder(const std::string& folder, std::string* warning = nullptr);
