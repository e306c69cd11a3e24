#pragma once
// One page with one plug-in, the way svhost plays the browser: the library
// loaded through the kit, the kit's start-up order, one embedding with a
// window, and the page's side of the handshake. The page's alerts go to
// standard error. Everything runs on the main thread, which is the
// plug-in thread; pump() runs the plug-in's queued tasks.

#include <fb/PluginHost.h>
#include <fb/PluginLibrary.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace svhost {

struct SessionOptions {
    std::string library;   // the plug-in library's path
    std::string mimetype;
    FB::VariantMap params;  // object parameters of the embedding
};

// Set by SIGINT and SIGTERM; long commands stop when it is set.
extern std::atomic<bool> interrupted;

class PageSession {
public:
    explicit PageSession(const SessionOptions& options);
    ~PageSession();
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;

    FB::variant call(const std::string& method, const FB::VariantList& args = FB::VariantList());
    std::string callString(const std::string& method, const FB::VariantList& args = FB::VariantList());

    // getChallenge, the response a page computes with the handshake key of
    // this application-data folder's config.yaml, setChallengeResponse.
    void answerHandshake();

    FB::Embedding& page() { return *embedding; }
    // Runs queued plug-in tasks for up to the given time (returns early when
    // interrupted).
    void pump(std::chrono::milliseconds time);
    // Runs queued plug-in tasks until done() is true (true), or the time
    // passes or the user interrupts (false).
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // The number of alerts the page has shown.
    std::size_t alertCount() const;

private:
    boost::shared_ptr<FB::PluginLibrary> library;
    std::unique_ptr<FB::PluginHost> host;
    std::unique_ptr<FB::Embedding> embedding;
};

} // namespace svhost
