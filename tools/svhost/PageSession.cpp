/*
 * Runs one plug-in embedding for svhost: the constructor opens the library, builds a host from it
 * and embeds the plug-in in a window, and call and callString forward to the embedding.
 * answerHandshake replies to the page's challenge using the folder's settings, and pump and
 * pumpUntil run queued tasks until they stop on the shared interrupted flag.
 */
#include "PageSession.h"

#include "Handshake.h"
#include "HandshakeSettings.h"
#include "VariantYaml.h"

#include <fb/SystemHelpers.h>

#include <boost/filesystem.hpp>

#include <iostream>

namespace svhost {

std::atomic<bool> interrupted{false};

namespace {

// The handshake key a page must share with the plug-in: the defaults, or
// what config.yaml in the application-data folder says.
HandshakeSettings pageHandshakeSettings() {
    const std::string folder = FB::System::getLocalAppDataPath("Scrivo");
    const std::string path = (boost::filesystem::path(folder) / "config.yaml").string();
    // With the error_code overload, a failing check counts as no file and gives the defaults
    // rather than throwing.
    boost::system::error_code ec;
    if (folder.empty() || !boost::filesystem::is_regular_file(path, ec))
        return HandshakeSettings();
    try {
        return HandshakeSettings::fromConfig(FB::loadYamlFileToVariant(path).convert_cast<FB::VariantMap>());
    } catch (const std::exception&) {
        return HandshakeSettings();  // the plug-in falls back to the defaults too
    }
}

} // namespace

PageSession::PageSession(const SessionOptions& options) {
    library = FB::PluginLibrary::open(options.library);
    host.reset(new FB::PluginHost(library->module(), library->path()));
    embedding = host->embed(options.mimetype, options.params);
    embedding->host()->setAlertHandler(
        [](const std::string& text) { std::cerr << "svhost: page alert: " << text << std::endl; });
    embedding->attachWindow();
}

PageSession::~PageSession() {
    embedding.reset();
    host.reset();
}

FB::variant PageSession::call(const std::string& method, const FB::VariantList& args) {
    return embedding->invoke(method, args);
}

std::string PageSession::callString(const std::string& method, const FB::VariantList& args) {
    return call(method, args).convert_cast<std::string>();
}

void PageSession::answerHandshake() {
    const std::string challenge = callString("getChallenge");
    setHandshakeSettings(pageHandshakeSettings());
    call("setChallengeResponse", {expectedResponse(challenge)});
}

// Waits in slices of at most 50 ms, so an interrupt is seen within one: 120 ms gives 50, 50 and
// 20. The final pumpMainThread runs queued tasks even for zero time or after an interrupt.
void PageSession::pump(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (!interrupted) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            break;
        embedding->host()->waitAndPump(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - now),
                                                std::chrono::milliseconds(50)));
    }
    embedding->host()->pumpMainThread();
}

bool PageSession::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // interrupted sits in the predicate so the wait ends on it, and false is returned then even if
    // done() was true.
    return embedding->host()->pumpUntil([&] { return interrupted || done(); }, timeout) && !interrupted;
}

std::size_t PageSession::alertCount() const {
    return embedding->host()->alerts().size();
}

} // namespace svhost
