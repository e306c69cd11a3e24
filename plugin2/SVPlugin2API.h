#pragma once
// What a page (or an extension through the bridge) sees of the second
// plug-in. Every call is answered through a promise by the kit: resolved
// with the result, or rejected with the text of the error raised here.
//
// The handshake gates setImageCallback and the typer methods (initTyper,
// setTyperStrings, typeScores, typeScoreStrings): without the right answer
// they are refused with "bad_auth", so a page that merely embeds the plug-in
// can neither watch the document camera nor type into other programs.
//
// Threads: page methods run on the main thread. The frame callback runs on
// the shim client's thread and touches no field of this object: only the
// page function it holds, the frame bytes and the encoder.

#include "FeatureTable.h"
#include "Handshake.h"

#include <fb/BrowserHost.h>
#include <fb/JSAPIAuto.h>
#include <fb/JSObject.h>
#include <fb/PropertyRegistry.h>

#include <boost/optional.hpp>
#include <boost/weak_ptr.hpp>

#include <string>
#include <vector>

class SVPlugin2;

class SVPlugin2API : public FB::JSAPIAuto, public FB::PropertyRegistry {
public:
    SVPlugin2API(const boost::shared_ptr<SVPlugin2>& plugin, const FB::BrowserHostPtr& host);

    std::string getVersion();
    std::string getChallenge();
    void setChallengeResponse(const std::string& response);
    bool getHotKeyPressed();
    void initTyper(const std::string& fnKey, long delay, const std::string& nextKey,
                   const boost::optional<long>& rkeyDelay);
    void typeScores(const std::vector<std::string>& scores);
    void typeScoreStrings(const std::vector<std::string>& scores);
    void setTyperStrings(const std::vector<std::string>& strings);
    void clearTyperStrings();
    bool supports(const std::string& name);
    std::string getCameraList();
    void setCamera(const std::string& name);
    void stopCamera();
    void setImageCallback(const FB::JSObjectPtr& callback);

    // The property featureMap: a copy of the feature table.
    FB::VariantMap getSupportMap() const;

    // On the shim client's thread: the frame as a data URL to the page
    // function, asynchronously; frames of another format are ignored, and a
    // page that is gone drops the frame.
    static void forwardFrame(const FB::JSObjectPtr& callback, const std::string& format, const unsigned char* data,
                             long length);

private:
    boost::shared_ptr<SVPlugin2> getPlugin() const;
    // script_error "bad_auth" unless the page answered the handshake.
    void requireAuth() const;

    boost::weak_ptr<SVPlugin2> plugin;
    FB::BrowserHostPtr host;
    Handshake handshake;
    FeatureTable supportMap;
};
