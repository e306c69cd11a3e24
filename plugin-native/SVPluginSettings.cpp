// The first plug-in's settings as the browser reads them: its name, the
// description of each MIME type it serves, and that it draws.
#include <fb/FactoryBase.h>

#include <map>
#include <sstream>

namespace {

// Entries "mimetype:extensions:description" separated by ";".
const char* const mimeList = "application/x-scrivo::SVPlugin;";

// Parsed once, on the plug-in thread.
std::map<std::string, std::string> descriptions;
bool parsed = false;

void parseMimeList() {
    if (parsed)
        return;
    parsed = true;
    std::istringstream entries(mimeList);
    std::string entry;
    while (std::getline(entries, entry, ';')) {
        std::istringstream fields(entry);
        std::string mimetype, extensions, description;
        if (std::getline(fields, mimetype, ':') && std::getline(fields, extensions, ':')) {
            std::getline(fields, description);
            descriptions[mimetype] = description;
        }
    }
}

} // namespace

std::string FB::getPluginName(const std::string&) {
    return "SVPlugin";
}

std::string FB::getPluginDescription(const std::string& mimetype) {
    parseMimeList();
    auto it = descriptions.find(mimetype);
    return it == descriptions.end() ? "Unknown Description" : it->second;
}

bool FB::pluginGuiEnabled() {
    return true;
}
