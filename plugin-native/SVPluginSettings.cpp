// The first plug-in's settings as the browser reads them: its name, the
// description of each MIME type it serves, and that it draws.
#include <fb/FactoryBase.h>
#include <fb/PluginSettings.h>

#include <map>

namespace {

// Entries "mimetype:extensions:description" separated by ";".
const char* const mimeList = "application/x-scrivo::SVPlugin;";

// Filled on first use, on the plug-in thread.
std::map<std::string, std::string> descriptions;

} // namespace

std::string FB::getPluginName(const std::string&) {
    return "SVPlugin";
}

std::string FB::getPluginDescription(const std::string& mimetype) {
    return describeMimeType(mimeList, descriptions, mimetype);
}

bool FB::pluginGuiEnabled() {
    return true;
}
