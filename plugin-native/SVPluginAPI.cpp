/*
 * Implements the page scripting object. The constructor registers each script method, and each
 * method reaches the plug-in through a weak pointer, raising a script error once the plug-in is
 * gone. Methods that return pictures or results, open file pickers or drive the typer require the
 * handshake (requireAuth or checkAuth), while version, camera and size queries do not. After
 * invalidate, several methods return an empty or neutral result. Camera calls go through the
 * plug-in's cameraController and picture reads through its imageHandler and svip. The pickers
 * deliver a DirectoryScannerAPI to a page callback, and processBase64 runs a recogniser owned by
 * this object.
 */
#include "SVPluginAPI.h"

#include "BitBlitter.h"
#include "Base64.h"
#include "CameraController.h"
#include "DialogManager.h"
#include "DirectoryScannerAPI.h"
#include "ImageHandler.h"
#include "SVIP.h"
#include "SVPlugin.h"
#include "Typer.h"

#include <fb/logging.h>

#include <json/writer.h>

#include <boost/make_shared.hpp>
#include <boost/shared_array.hpp>

#include <climits>
#include <cstring>
#include <iostream>

namespace {

const char* const kSVPluginAPILog = "SVPluginAPI";
const char* const badAuth = "bad_auth";

void trace(const std::string& text) { FB::Log::trace(kSVPluginAPILog, text); }
void warn(const std::string& text) { FB::Log::warn(kSVPluginAPILog, text); }

// The constructor marks each of these names true, and supports looks them up.
const char* const featureNames[] = {"kiro",         "imageExport", "multiTiff", "fileScan", "typerArrows",
                                    "typerStrings", "setTyperStrings", "processBase64", "highRes", "clips",
                                    "clips2",       "videoSize",   "rkeyDelay"};

} // namespace

// svip here is a recogniser of its own, used only by processBase64, so pictures the page submits
// never overwrite the camera result that getScan reads from the plug-in's svip.
SVPluginAPI::SVPluginAPI(const FB::BrowserHostPtr& host, const boost::weak_ptr<SVPlugin>& plugin)
    : FB::JSAPIAuto("<Scrivo Javascript Object>"), plugin(plugin), host(host), svip(new SVIP) {
    registerMethod("getVersion", FB::make_method(this, &SVPluginAPI::getVersion));
    registerMethod("getVersionMajor", FB::make_method(this, &SVPluginAPI::getVersionMajor));
    registerMethod("getVersionMinor", FB::make_method(this, &SVPluginAPI::getVersionMinor));
    registerMethod("getCameraList", FB::make_method(this, &SVPluginAPI::getCameraList));
    registerMethod("setCamera", FB::make_method(this, &SVPluginAPI::setCamera));
    registerMethod("stopCamera", FB::make_method(this, &SVPluginAPI::stopCamera));
    registerMethod("inhibit", FB::make_method(this, &SVPluginAPI::inhibit));
    registerMethod("inhibitProcessing", FB::make_method(this, &SVPluginAPI::inhibitProcessing));
    registerMethod("getCurrentImage", FB::make_method(this, &SVPluginAPI::getCurrentImage));
    registerMethod("getVideoSize", FB::make_method(this, &SVPluginAPI::getVideoSize));
    registerMethod("getJPEGImage", FB::make_method(this, &SVPluginAPI::getJPEGImage));
    registerMethod("getScan", FB::make_method(this, &SVPluginAPI::getScan));
    registerMethod("getChallenge", FB::make_method(this, &SVPluginAPI::getChallenge));
    registerMethod("setChallengeResponse", FB::make_method(this, &SVPluginAPI::setChallengeResponse));
    registerMethod("createDirectoryScanner", FB::make_method(this, &SVPluginAPI::createDirectoryScanner));
    registerMethod("createFileScanner", FB::make_method(this, &SVPluginAPI::createFileScanner));
    registerMethod("processBase64", FB::make_method(this, &SVPluginAPI::processBase64));
    registerMethod("enableHighRes", FB::make_method(this, &SVPluginAPI::enableHighRes));
    registerMethod("setDebugImage", FB::make_method(this, &SVPluginAPI::setDebugImage));
    registerMethod("getHotKeyPressed", FB::make_method(this, &SVPluginAPI::getHotKeyPressed));
    registerMethod("initTyper", FB::make_method(this, &SVPluginAPI::initTyper));
    registerMethod("setTyperStrings", FB::make_method(this, &SVPluginAPI::setTyperStrings));
    registerMethod("clearTyperStrings", FB::make_method(this, &SVPluginAPI::clearTyperStrings));
    registerMethod("typeScores", FB::make_method(this, &SVPluginAPI::typeScores));
    registerMethod("typeScoreStrings", FB::make_method(this, &SVPluginAPI::typeScoreStrings));
    registerMethod("supports", FB::make_method(this, &SVPluginAPI::supports));
    for (const char* name : featureNames)
        features[name] = true;
}

SVPluginAPI::~SVPluginAPI() {
    FB::Log::info(kSVPluginAPILog, "~SVPluginAPI");
}

void SVPluginAPI::invalidate() {
    invalid = true;
}

boost::shared_ptr<SVPlugin> SVPluginAPI::getPlugin() const {
    // The lock fails once the plug-in's last shared reference is gone, and every page call then
    // fails with the same script error.
    boost::shared_ptr<SVPlugin> p = plugin.lock();
    if (!p)
        throw FB::script_error("Plugin shutting down");
    return p;
}

void SVPluginAPI::requireAuth() const {
    // The page sees the text "bad_auth" as the script error; getScan returns the same text instead
    // of throwing.
    if (!handshake.checkAuth())
        throw FB::script_error(badAuth);
}

std::string SVPluginAPI::getVersion() {
    return svplugin::version;
}

long SVPluginAPI::getVersionMajor() {
    return svplugin::versionMajor;
}

long SVPluginAPI::getVersionMinor() {
    return svplugin::versionMinor;
}

std::string SVPluginAPI::getCameraList() {
    trace("getCameraList");
    // The page always receives a JSON array, and an empty one when no camera side exists.
    if (invalid)
        return "[]";
    boost::shared_ptr<SVPlugin> p = getPlugin();
    if (!p->cameraEnabled || !p->cameraController)
        return "[]";
    std::string out = "[";
    for (const std::string& name : p->cameraController->getCameraList()) {
        trace("Camera found: " + name);
        // A comma is added once something follows the opening bracket, so two cameras A and B give
        // ["A","B"].
        if (out.size() > 1)
            out += ",";
        // Quotes each name as a JSON string and escapes any quotes or control characters in it.
        out += Json::valueToQuotedString(name.c_str());
    }
    return out + "]";
}

void SVPluginAPI::reportCameraError(const std::string& title) {
    std::cerr << "Camera Connect Error" << std::endl;
    if (host)
        host->getDOMWindow()->alert("Camera Error: " + title);
}

// The third argument is accepted from the page and ignored.
void SVPluginAPI::setCamera(const std::string& name, bool flip, boost::optional<bool>) {
    trace("setCamera: " + name + ", flip: " + (flip ? "true" : "false"));
    if (invalid)
        return;
    boost::shared_ptr<SVPlugin> p = getPlugin();
    if (!p->cameraEnabled || !p->cameraController)
        return;
    try {
        // The flip is applied only after a successful connect; a CameraError skips it and alerts
        // instead.
        p->cameraController->connect(name);
        p->cameraController->setFlip(flip);
    } catch (const CameraError& e) {
        reportCameraError(e.title);
    }
}

void SVPluginAPI::stopCamera() {
    trace("stopCamera");
    if (invalid)
        return;
    boost::shared_ptr<SVPlugin> p = getPlugin();
    if (!p->cameraEnabled || !p->cameraController)
        return;
    try {
        p->cameraController->disconnect();
    } catch (const CameraError& e) {
        reportCameraError(e.title);
        // A failed disconnect leaves the preview as it was.
        return;
    }
    // The () zero-fills the four bytes, giving a 1 x 1 preview whose single pixel is black.
    boost::shared_array<uint8_t> black(new uint8_t[4]());
    if (p->blitter)
        p->blitter->setPreviewImage(black, 1, 1, false);
    p->forceRedraw();
}

void SVPluginAPI::inhibit(long) {
    trace("Inhibit drawing? (Not implemented!)");
}

void SVPluginAPI::inhibitProcessing(long ms) {
    if (invalid)
        return;
    boost::shared_ptr<SVPlugin> p = getPlugin();
    if (p->cameraEnabled && p->imageHandler)
        p->imageHandler->inhibitProcessing(static_cast<int>(std::max<long>(INT_MIN, std::min<long>(ms, INT_MAX))));
}

FB::VariantList SVPluginAPI::getCurrentImage() {
    requireAuth();
    boost::shared_ptr<SVPlugin> p = getPlugin();
    // Without a camera side the page sees what an empty camera shows.
    unsigned width = 0, height = 0;
    std::string processing, preview;
    if (p->imageHandler) {
        processing = p->imageHandler->getBase64ProcessingImage(width, height);
        preview = p->imageHandler->getBase64PreviewImage();
    }
    // The order is width, height, preview, processing. Without a handler this gives 0, 0 and two
    // empty strings.
    return FB::VariantList{width, height, preview, processing};
}

std::string SVPluginAPI::getVideoSize() {
    boost::shared_ptr<SVPlugin> p = getPlugin();
    // "[0,0]" keeps the JSON shape of a controller's answer when no camera side exists.
    return p->cameraController ? p->cameraController->getImageDimensionsAsJson() : "[0,0]";
}

std::string SVPluginAPI::getJPEGImage() {
    requireAuth();
    boost::shared_ptr<SVPlugin> p = getPlugin();
    return p->imageHandler ? p->imageHandler->getBase64PreviewImage() : "";
}

std::string SVPluginAPI::getScan() {
    if (invalid) {
        warn("getScan called, but invalid");
        return "";
    }
    // Unlike requireAuth, this returns the text instead of throwing, so the page gets a string
    // either way.
    if (!handshake.checkAuth()) {
        warn("getScan called, bad authorization");
        return badAuth;
    }
    boost::shared_ptr<SVPlugin> p = getPlugin();
    std::string result;
    if (p->cameraEnabled && p->imageHandler) {
        // The copy is made under the analysis mutex, so it cannot overlap with a camera analysis
        // that holds the same mutex.
        std::lock_guard<std::mutex> lock(p->imageHandler->getAnalysisMutex());
        result = p->svip->lastResult;
    } else {
        result = p->svip->lastResult;
    }
    trace("getScan returned " + result);
    return result;
}

std::string SVPluginAPI::getChallenge() {
    trace("Challenge: " + handshake.getChallenge());
    return handshake.getChallenge();
}

void SVPluginAPI::setChallengeResponse(const std::string& response) {
    // A response is taken only while a challenge of the full length exists; otherwise it is
    // dropped without a word.
    if (handshake.getChallenge().size() != Handshake::ChallengeLength)
        return;
    trace("Challenge response set");
    handshake.setChallengeResponse(response);
}

void SVPluginAPI::createDirectoryScanner(const FB::JSObjectPtr& callback) {
    requireAuth();
    openScannerPanel(true, callback);
}

void SVPluginAPI::createFileScanner(const FB::JSObjectPtr& callback) {
    requireAuth();
    openScannerPanel(false, callback);
}

void SVPluginAPI::openScannerPanel(bool folder, const FB::JSObjectPtr& callback) {
    // The bound call keeps this object alive while the panel is pending,
    // also when the plug-in goes away meanwhile.
    boost::shared_ptr<SVPluginAPI> self = boost::static_pointer_cast<SVPluginAPI>(shared_from_this());
    // The lambda holds self and the page callback until the dialog calls it.
    PathCallback onPath = [self, callback](const std::string& path) { self->directorySelectCallback(callback, path); };
    boost::shared_ptr<SVPlugin> p = plugin.lock();
    // When the plug-in is already gone, the dialog is opened with a null window.
    FB::PluginWindow* window = p ? p->GetWindow() : nullptr;
    if (folder)
        DialogManager::get()->OpenFolderDialog(host, window, onPath);
    else
        DialogManager::get()->OpenFileDialog(host, window, onPath);
}

void SVPluginAPI::directorySelectCallback(const FB::JSObjectPtr& callback, const std::string& path) {
    if (!callback)
        return;
    FB::variant scanner = FB::FBNull();
    // An empty path, as from a dismissed dialog, leaves the page with null; the scanner gets the
    // weak plug-in pointer and does not keep the plug-in alive.
    if (!path.empty()) {
        try {
            scanner = FB::JSAPIPtr(boost::make_shared<DirectoryScannerAPI>(plugin, path));
        } catch (...) {
            // a folder that cannot be listed: the page gets null
        }
    }
    // The page callback is invoked asynchronously, so it does not run inside the dialog's call.
    callback->InvokeAsync("", FB::VariantList{scanner});
}

std::string SVPluginAPI::processBase64(unsigned width, unsigned height, const std::string& data) {
    requireAuth();
    // The product is taken in 64 bits, so 70000 x 70000 gives 4,900,000,000 instead of wrapping in
    // 32 bits.
    const unsigned long long pixels = static_cast<unsigned long long>(width) * height;
    // The recogniser takes signed 32-bit sizes; a picture beyond the cap
    // would cost the page's process its memory.
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX || pixels > maxBase64Pixels)
        return "invalid data";
    // Decoded length is at most three quarters of the text: compare before
    // decoding so a mismatch costs no buffer.
    if (data.size() / 4 * 3 + 3 < pixels)
        return "invalid data";
    // One byte per pixel is expected, so 100 x 100 needs exactly 10,000 decoded bytes; a
    // 4,000-character text gives at most 3,003 and has already been rejected above.
    const std::string bytes = SVIPTypes::base64_decode(data);
    if (bytes.size() != pixels)
        return "invalid data";

    // The bytes are copied into a shared_array because the blitter keeps the picture after this
    // call returns.
    boost::shared_array<uint8_t> grey(new uint8_t[pixels]);
    std::memcpy(grey.get(), bytes.data(), pixels);
    boost::shared_ptr<SVPlugin> p = getPlugin();
    if (p->blitter)
        p->blitter->setPreviewImage(grey, static_cast<int>(width), static_cast<int>(height), true);
    p->forceRedraw();

    // The recognition runs synchronously on the page's call, and its result is read right after.
    svip->readImage(static_cast<int>(width), static_cast<int>(height), grey.get(), false, false, false);
    return svip->lastResult;
}

void SVPluginAPI::enableHighRes(unsigned ms) {
    getPlugin()->setHighResForMS(ms);
}

void SVPluginAPI::setDebugImage(const std::string& name) {
    // The name is set for the ImageHandler class as a whole, without any handshake check.
    ImageHandler::setDebugImageName(name);
}

bool SVPluginAPI::getHotKeyPressed() {
    if (invalid)
        return false;
    Typer* typer = getPlugin()->getTyper();
    // Without an initialised typer the answer is false.
    const bool pressed = typer && typer->getHotKeyPressed();
    trace(std::string("Hotkey pressed? ") + (pressed ? "true" : "false"));
    return pressed;
}

void SVPluginAPI::initTyper(const std::string& fnKey, long delay, const std::string& nextKey,
                            boost::optional<long> rkeyDelay) {
    if (invalid)
        return;
    requireAuth();
    trace("getTyper called");
    // The next key is mapped before it reaches the plug-in, and a missing rkeyDelay takes the
    // value of delay.
    getPlugin()->initTyper(fnKey, delay, Typer::mapNextKey(nextKey), rkeyDelay ? *rkeyDelay : delay);
}

void SVPluginAPI::setTyperStrings(const std::vector<std::string>& strings) {
    if (invalid)
        return;
    requireAuth();
    trace("Set typer strings");
    // Before initTyper has produced a typer, the strings are dropped without error.
    if (Typer* typer = getPlugin()->getTyper())
        typer->setTyperStrings(strings);
}

void SVPluginAPI::clearTyperStrings() {
    if (invalid)
        return;
    trace("Clear typer strings");
    if (Typer* typer = getPlugin()->getTyper())
        typer->clearTyperStrings();
}

void SVPluginAPI::typeScores(const std::vector<std::string>& scores) {
    typeWith(scores, false);
}

void SVPluginAPI::typeScoreStrings(const std::vector<std::string>& scores) {
    typeWith(scores, true);
}

void SVPluginAPI::typeWith(const std::vector<std::string>& scores, bool strings) {
    if (invalid)
        return;
    requireAuth();
    trace("Type Scores requested");
    // The typer logs its own failures; the page is not told.
    try {
        // A call made before initTyper types nothing, and any exception from the typer is
        // swallowed here.
        if (Typer* typer = getPlugin()->getTyper()) {
            if (strings)
                typer->typeScoreStr(scores);
            else
                typer->typeScores(scores);
        }
    } catch (...) {
    }
}

bool SVPluginAPI::supports(const std::string& feature) {
    return supportsFeature(features, feature);
}
