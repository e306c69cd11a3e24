#pragma once
// The page scripting object of the first plug-in: what the page sees as the
// plug-in. Cameras, scans, previews, file import and the score typer are its
// methods; a page must answer the handshake (getChallenge,
// setChallengeResponse) before it may read scans, hand in images, see the
// camera or type.
//
// Threads: every method, invalidate and the destructor run on the plug-in
// thread. The frame processor's threads write what getScan, getCurrentImage
// and getJPEGImage read; those take the frame processor's locks.
// Holds the plug-in weakly: once it is gone, methods that need it raise
// "Plugin shutting down".

#include "FeatureTable.h"
#include "Handshake.h"

#include <fb/JSAPIAuto.h>
#include <fb/JSObject.h>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <memory>
#include <string>
#include <vector>

class SVIP;
class SVPlugin;

class SVPluginAPI : public FB::JSAPIAuto {
public:
    // The largest picture processBase64 reads: 100 megapixels.
    static constexpr unsigned long long maxBase64Pixels = 100000000ULL;

    SVPluginAPI(const FB::BrowserHostPtr& host, const boost::weak_ptr<SVPlugin>& plugin);
    ~SVPluginAPI() override;

    void invalidate() override;

    std::string getVersion();
    long getVersionMajor();
    long getVersionMinor();
    std::string getCameraList();
    void setCamera(const std::string& name, bool flip, boost::optional<bool> unused);
    void stopCamera();
    void inhibit(long value);
    void inhibitProcessing(long ms);
    FB::VariantList getCurrentImage();
    std::string getVideoSize();
    std::string getJPEGImage();
    std::string getScan();
    std::string getChallenge();
    void setChallengeResponse(const std::string& response);
    void createDirectoryScanner(const FB::JSObjectPtr& callback);
    void createFileScanner(const FB::JSObjectPtr& callback);
    std::string processBase64(unsigned width, unsigned height, const std::string& data);
    void enableHighRes(unsigned ms);
    void setDebugImage(const std::string& name);
    bool getHotKeyPressed();
    void initTyper(const std::string& fnKey, long delay, const std::string& nextKey, boost::optional<long> rkeyDelay);
    void setTyperStrings(const std::vector<std::string>& strings);
    void clearTyperStrings();
    void typeScores(const std::vector<std::string>& scores);
    void typeScoreStrings(const std::vector<std::string>& scores);
    bool supports(const std::string& feature);

    // The open panel's answer for a scanner request.
    void directorySelectCallback(const FB::JSObjectPtr& callback, const std::string& path);

    // The handshake's state (tests, and pages that must show it).
    bool checkAuth() const { return handshake.checkAuth(); }

private:
    boost::shared_ptr<SVPlugin> getPlugin() const;
    void requireAuth() const;
    // Shows a camera error as the page's alert and a line on stderr.
    void reportCameraError(const std::string& title);
    void openScannerPanel(bool folder, const FB::JSObjectPtr& callback);
    // typeScores (numeric scores) or typeScoreStrings (strings).
    void typeWith(const std::vector<std::string>& scores, bool strings);

    Handshake handshake;
    bool invalid = false;
    boost::weak_ptr<SVPlugin> plugin;
    FeatureTable features;
    FB::BrowserHostPtr host;
    std::unique_ptr<SVIP> svip;  // for processBase64 only
};
