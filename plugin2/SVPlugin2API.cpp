/*
 * Maps the page-facing methods onto the plug-in object, which it holds only through a weak
 * pointer, so each call re-locks it and fails with "The plugin is invalid" once the plug-in is
 * gone. A per-object Handshake backs requireAuth, and the gated methods call it first. Camera
 * errors become script errors carrying their text, while typer failures in the typing methods are
 * logged and swallowed. Frames reach the page as JPEG data URLs through a static forwarder that
 * holds only the page function.
 */
#include "SVPlugin2API.h"

#include "SVPlugin2.h"
#include "Typer.h"
#include "base64.h"

#include <fb/logging.h>

#include <json/writer.h>

#include <boost/bind/bind.hpp>

#include <cstdint>
#include <limits>

namespace {

const char* const kSVPlugin2APILog = "SVPlugin2API";

} // namespace

SVPlugin2API::SVPlugin2API(const boost::shared_ptr<SVPlugin2>& plugin, const FB::BrowserHostPtr& host)
    : plugin(plugin), host(host) {
    registerMethod("getVersion", FB::make_method(this, &SVPlugin2API::getVersion));
    registerMethod("getChallenge", FB::make_method(this, &SVPlugin2API::getChallenge));
    registerMethod("setChallengeResponse", FB::make_method(this, &SVPlugin2API::setChallengeResponse));
    registerMethod("getHotKeyPressed", FB::make_method(this, &SVPlugin2API::getHotKeyPressed));
    registerMethod("initTyper", FB::make_method(this, &SVPlugin2API::initTyper));
    registerMethod("typeScores", FB::make_method(this, &SVPlugin2API::typeScores));
    registerMethod("typeScoreStrings", FB::make_method(this, &SVPlugin2API::typeScoreStrings));
    registerMethod("setTyperStrings", FB::make_method(this, &SVPlugin2API::setTyperStrings));
    registerMethod("clearTyperStrings", FB::make_method(this, &SVPlugin2API::clearTyperStrings));
    registerMethod("supports", FB::make_method(this, &SVPlugin2API::supports));
    registerMethod("getCameraList", FB::make_method(this, &SVPlugin2API::getCameraList));
    registerMethod("setCamera", FB::make_method(this, &SVPlugin2API::setCamera));
    registerMethod("stopCamera", FB::make_method(this, &SVPlugin2API::stopCamera));
    registerMethod("setImageCallback", FB::make_method(this, &SVPlugin2API::setImageCallback));
    // The getter builds a fresh map on each read, so the page gets a snapshot rather than the live
    // table.
    registerProperty("featureMap", [this] { return FB::variant(getSupportMap()); });
    // These six names start out as supported.
    for (const char* name : {"kiroCallback", "typerArrows", "typer", "typerStrings", "setTyperStrings", "rkeyDelay"})
        supportMap[name] = true;
}

boost::shared_ptr<SVPlugin2> SVPlugin2API::getPlugin() const {
    // The weak pointer means this API object does not keep the plug-in alive; once the plug-in is
    // destroyed, every method that needs it throws here.
    boost::shared_ptr<SVPlugin2> p = plugin.lock();
    if (!p)
        throw FB::script_error("The plugin is invalid");
    return p;
}

void SVPlugin2API::requireAuth() const {
    if (!handshake.checkAuth())
        throw FB::script_error("bad_auth");
}

std::string SVPlugin2API::getVersion() {
    return "2.4.2.2";
}

std::string SVPlugin2API::getChallenge() {
    FB::Log::trace(kSVPlugin2APILog, "Challenge: " + handshake.getChallenge());
    return handshake.getChallenge();
}

void SVPlugin2API::setChallengeResponse(const std::string& response) {
    FB::Log::trace(kSVPlugin2APILog, "Challenge response set");
    // Not gated by requireAuth, since answering the challenge is how a page gets past it.
    handshake.setChallengeResponse(response);
}

bool SVPlugin2API::getHotKeyPressed() {
    // Not gated; until initTyper has obtained a typer, this is null and the answer is false.
    Typer* typer = getPlugin()->getTyper();
    bool pressed = typer && typer->getHotKeyPressed();
    FB::Log::trace(kSVPlugin2APILog, std::string("Hotkey pressed? ") + (pressed ? "true" : "false"));
    return pressed;
}

void SVPlugin2API::initTyper(const std::string& fnKey, long delay, const std::string& nextKey,
                             const boost::optional<long>& rkeyDelay) {
    // Checked before the plug-in is looked up, so an unanswered page gets bad_auth even when the
    // plug-in is gone.
    requireAuth();
    FB::Log::trace(kSVPlugin2APILog, "getTyper called");
    // A missing rkeyDelay takes delay; for example, delay 50 with no rkeyDelay passes 50 for both.
    getPlugin()->initTyper(fnKey, delay, Typer::mapNextKey(nextKey), rkeyDelay ? *rkeyDelay : delay);
}

void SVPlugin2API::typeScores(const std::vector<std::string>& scores) {
    FB::Log::trace(kSVPlugin2APILog, "Type Scores requested");
    requireAuth();
    // Any exception in here, including getPlugin's script_error, is logged and swallowed, so the
    // page's promise resolves even when nothing was typed; only bad_auth, raised before the try,
    // rejects it.
    try {
        if (Typer* typer = getPlugin()->getTyper())
            typer->typeScores(scores);
    } catch (...) {
        FB::Log::warn(kSVPlugin2APILog, "Could not type scores");
    }
}

void SVPlugin2API::typeScoreStrings(const std::vector<std::string>& scores) {
    FB::Log::trace(kSVPlugin2APILog, "Type Scores requested");
    requireAuth();
    // Same handling as typeScores, routed to typeScoreStr.
    try {
        if (Typer* typer = getPlugin()->getTyper())
            typer->typeScoreStr(scores);
    } catch (...) {
        FB::Log::warn(kSVPlugin2APILog, "Could not type score strings");
    }
}

void SVPlugin2API::setTyperStrings(const std::vector<std::string>& strings) {
    requireAuth();
    FB::Log::trace(kSVPlugin2APILog, "Set typer strings");
    // Unlike in the typing methods, an exception here reaches the page as a rejection.
    if (Typer* typer = getPlugin()->getTyper())
        typer->setTyperStrings(strings);
}

void SVPlugin2API::clearTyperStrings() {
    // Not gated by the handshake, and with no typer yet it does nothing.
    FB::Log::trace(kSVPlugin2APILog, "Clear typer strings");
    if (Typer* typer = getPlugin()->getTyper())
        typer->clearTyperStrings();
}

bool SVPlugin2API::supports(const std::string& name) {
    // An unknown name is remembered as false, and featureMap shows it.
    return supportsFeature(supportMap, name);
}

FB::VariantMap SVPlugin2API::getSupportMap() const {
    FB::VariantMap out;
    for (const auto& e : supportMap)
        out[e.first] = e.second;
    return out;
}

std::string SVPlugin2API::getCameraList() {
    FB::Log::trace(kSVPlugin2APILog, "getCameraList");
    // getCameraController throws "No camera configured" before onPluginReady has run.
    std::vector<std::string> names = getPlugin()->getCameraController()->getCameraList();
    // Builds the JSON array text by hand: two names give ["A","B"] and none give [];
    // valueToQuotedString escapes any quotes inside a name.
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += Json::valueToQuotedString(names[i].c_str());
        if (i + 1 < names.size())
            out += ",";
        FB::Log::trace(kSVPlugin2APILog, "Camera found: " + names[i]);
    }
    return out + "]";
}

void SVPlugin2API::setCamera(const std::string& name) {
    FB::Log::trace(kSVPlugin2APILog, "setCamera: " + name);
    JpegCameraMultiPtr camera = getPlugin()->getCameraController();
    try {
        // Not gated by the handshake; camera selection works without the answer, and only frame
        // delivery is gated.
        camera->connect(name);
    } catch (const CameraError& e) {
        // Not a standard exception: the kit could not reject with it.
        throw FB::script_error(e.text());
    }
}

void SVPlugin2API::stopCamera() {
    FB::Log::trace(kSVPlugin2APILog, "stopCamera");
    JpegCameraMultiPtr camera = getPlugin()->getCameraController();
    try {
        camera->disconnect();
    } catch (const CameraError& e) {
        throw FB::script_error(e.text());
    }
}

void SVPlugin2API::setImageCallback(const FB::JSObjectPtr& callback) {
    FB::Log::trace(kSVPlugin2APILog, "setImageCallback");
    requireAuth();
    // The bound function holds the page function and the static forwardFrame, so the shim thread
    // never touches this API object; each client receives its own copy.
    JpegCameraMultiPtr camera = getPlugin()->getCameraController();
    // A null page function takes the callback away.
    camera->setImageCallback(callback ? ImageCallback(boost::bind(&SVPlugin2API::forwardFrame, callback,
                                                                  boost::placeholders::_1, boost::placeholders::_2,
                                                                  boost::placeholders::_3))
                                      : ImageCallback());
}

void SVPlugin2API::forwardFrame(const FB::JSObjectPtr& callback, const std::string& format, const unsigned char* data,
                                long length) {
    // Lengths that are negative or too large for jpegDataUrl's uint32_t parameter are dropped
    // rather than truncated; for example, -1, or 5000000000 where long is 64 bits.
    if (format != "jpeg" || length < 0 || static_cast<unsigned long>(length) > std::numeric_limits<std::uint32_t>::max())
        return;
    FB::VariantList args;
    args.emplace_back(jpegDataUrl(data, static_cast<std::uint32_t>(length)));
    try {
        // Invoked asynchronously, so the shim client's thread does not wait for the page function
        // to run.
        callback->InvokeAsync("", std::move(args));
    } catch (const std::exception&) {
        // The page is gone ("Cannot invoke asynchronously"): the frame is dropped.
    }
}
