/*
 * Implements the plug-in object. The static hooks prepare the application-data folder and the
 * configuration defaults and path. The constructor loads the configuration and the handshake
 * settings, falling back to the defaults. createJSAPI calls initialize once, which builds the
 * ImageHandler (sharing svip and pointing its redraws at this object), the camera multiplexer and
 * the BitBlitterMac preview drawer, and then creates the SVPluginAPI. The window pointer is shared
 * with forceRedraw on other threads under windowMutex. The drawer becomes a window observer
 * whenever both it and a window exist, whichever of the two comes first.
 */
#include "SVPlugin.h"

#include "BitBlitter.h"
#include "CameraController.h"
#include "CameraControllerMulti.h"
#include "ConfigManagerYaml.h"
#include "HandshakeSettings.h"
#include "ImageHandler.h"
#include "Mac/BitBlitterMac.h"
#include "SVIP.h"
#include "SVPluginAPI.h"

#include <fb/BrowserHost.h>
#include <fb/SystemHelpers.h>
#include <fb/logging.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include <stdexcept>

namespace {

const char* const kSVPluginLog = "SVPlugin";

void info(const std::string& text) { FB::Log::info(kSVPluginLog, text); }
void warn(const std::string& text) { FB::Log::warn(kSVPluginLog, text); }

// A folder that cannot be examined counts as absent.
bool isFolder(const std::string& path) {
    // The error_code overload reports failure through ec instead of throwing, so an unreadable
    // path simply returns false.
    boost::system::error_code ec;
    return !path.empty() && boost::filesystem::is_directory(path, ec);
}

std::string appDataFolder() { return FB::System::getLocalAppDataPath(svplugin::appDataName); }

// Gives "<app-data>/<name>", or an empty string when there is no application-data folder; isFolder
// then rejects the empty string.
std::string featureFolder(const std::string& name) {
    const std::string base = appDataFolder();
    return base.empty() ? std::string() : (boost::filesystem::path(base) / name).string();
}

} // namespace

void SVPlugin::StaticInitialize() {
    const std::string folder = appDataFolder();
    boost::system::error_code ec;
    // The folder is created only when it is missing. A missing home folder, or an error from
    // either call, only produces a warning, and startup continues.
    if (folder.empty() || (!boost::filesystem::exists(folder, ec) && !boost::filesystem::create_directory(folder, ec)) ||
        ec)
        warn("Could not create " + folder);

    ConfigManager::ConfigMap defaults;
    defaults["use_msmf"] = false;
    defaults["version"] = std::string(svplugin::version);
    // The constructor also reads these defaults for the handshake settings when the configuration
    // store cannot be made.
    ConfigManager::setDefaultConfig(defaults);
    // Without a home there is no folder to keep the file in; an empty path
    // makes every write fail rather than land in the working folder.
    ConfigManager::setPath(folder.empty() ? std::string() : (boost::filesystem::path(folder) / "config.yaml").string());
}

void SVPlugin::StaticDeinitialize() {}

// svip is made here so that initialize can share the same recogniser with the ImageHandler and
// getScan can read its result.
SVPlugin::SVPlugin() : svip(boost::make_shared<SVIP>()) {
    info(std::string("Instantiating Plugin: ") + svplugin::version);
    // A store that cannot be written must not cost the page its plug-in:
    // go on with the defaults in memory.
    try {
        config = ConfigManagerYaml::get();
    } catch (const std::exception& e) {
        warn(std::string("Could not write the configuration, using the defaults: ") + e.what());
    }
    // The handshake key may come from the configuration.
    try {
        // When config is null the handshake key can only come from the defaults.
        setHandshakeSettings(
            HandshakeSettings::fromConfig(config ? config->getConfigMap() : ConfigManager::getDefaultConfig()));
    } catch (const std::exception& e) {
        warn(std::string("Handshake settings not applied: ") + e.what());
    }
}

SVPlugin::~SVPlugin() {
    info("~SVPlugin shutdown");
    // Setting the API object invalid first makes page calls that still arrive through it return
    // early, instead of reaching a plug-in that is being destroyed.
    if (api)
        api->invalidate();
    if (imageHandler)
        imageHandler->setRedrawTarget(nullptr);  // a frame worker may still hold the handler
    imageHandler.reset();
    typerUser.release();  // the typer stops when this plug-in was its last user
    if (cameraController) {
        // The controller is told to shut down before the plug-in drops its reference to it.
        cameraController->shutdown();
        cameraController.reset();
        info("cameraController released.");
    } else {
        info("cameraController is null.");
    }
    info("~SVPlugin end");
}

bool SVPlugin::HandleEvent(FB::PluginEvent* event, FB::PluginEventSource* source) {
    // Only events from a window are handled; anything else returns false.
    auto* window = dynamic_cast<FB::PluginWindow*>(source);
    if (!window)
        return false;
    if (auto* attached = FB::ptr_cast<FB::AttachedEvent>(event))
        return onWindowAttached(attached, window);
    if (auto* detached = FB::ptr_cast<FB::DetachedEvent>(event))
        return onWindowDetached(detached, window);
    return false;
}

// Setting the same window again returns at once and leaves the observers untouched.
void SVPlugin::SetWindow(FB::PluginWindow* window) {
    {
        std::lock_guard<std::mutex> lock(windowMutex);
        if (m_window == window)
            return;
    }
    // The lock is released first because ClearWindow takes the same non-recursive mutex and would
    // otherwise deadlock.
    ClearWindow();
    {
        std::lock_guard<std::mutex> lock(windowMutex);
        m_window = window;
    }
    // Delivered without the lock: the attach event reaches onWindowAttached.
    if (window)
        window->AttachObserver(shared_from_this());
}

void SVPlugin::ClearWindow() {
    FB::PluginWindow* window;
    {
        std::lock_guard<std::mutex> lock(windowMutex);
        window = m_window;
        // The pointer is cleared under the lock and the observer is detached outside it, so
        // forceRedraw on another thread sees either the old window or null.
        m_window = nullptr;
    }
    if (window)
        window->DetachObserver(shared_from_this());
}

void SVPlugin::shutdown() {
    info("Shutting down plugin instance");
}

bool SVPlugin::onWindowAttached(FB::AttachedEvent*, FB::PluginWindow* window) {
    info("Window attached");
    // Before initialize runs there is no drawer; initialize attaches it to a window that is
    // already present.
    if (blitter)
        window->AttachObserver(blitter);
    return true;
}

bool SVPlugin::onWindowDetached(FB::DetachedEvent*, FB::PluginWindow* window) {
    info("Window detached");
    if (blitter)
        window->DetachObserver(blitter);
    return true;
}

void SVPlugin::initialize() {
    // createJSAPI calls this method on every call, and the flag keeps the setup to a single run.
    if (initialized)
        return;
    initialized = true;
    info("Initializing plugin");
    info("Plugin loaded from: " + getFSPath());

    boost::optional<std::string> disable = getParam("disable_camera");
    // Only the exact text "true" turns the camera off, whereas svip_v2 below also accepts "1".
    if (disable && *disable == "true")
        cameraEnabled = false;

    if (cameraEnabled) {
        info("Camera enabled");
        // The plug-in is passed as a plain RedrawTarget pointer, and the destructor clears it
        // before releasing the handler.
        imageHandler = boost::make_shared<ImageHandler>(svip, 800, 600, this);
        boost::optional<std::string> v2 = getParam("svip_v2");
        if (v2 && (*v2 == "true" || *v2 == "1"))
            imageHandler->setUseV2(true);
        const std::string debug = featureFolder("debug");
        // These outputs are switched on only by a "debug" or "saved" folder that already exists in
        // the application-data folder; nothing here creates either folder.
        if (isFolder(debug)) {
            info("Debug image generation enabled to " + debug);
            imageHandler->setDebugFolder(debug);
        }
        const std::string saved = featureFolder("saved");
        if (isFolder(saved)) {
            info("Saving a copy of saved files to " + saved);
            imageHandler->setSaveFolder(saved);
        }
        // A camera side that cannot start leaves the page working without
        // cameras rather than without a plug-in.
        try {
            // On failure cameraController stays null; every page method checks for that before
            // using it.
            cameraController = CameraControllerMulti::create(imageHandler);
        } catch (const std::exception& e) {
            FB::Log::error(kSVPluginLog, std::string("No cameras: ") + e.what());
        }
    }
    // The drawer is made even with the camera disabled, because processBase64 and stopCamera draw
    // into it.
    blitter = boost::make_shared<BitBlitterMac>();
    if (cameraEnabled)
        imageHandler->setPreviewSink(blitter);
    // A window attached before the page first used the plug-in gets the
    // drawer now rather than never.
    FB::PluginWindow* window;
    {
        std::lock_guard<std::mutex> lock(windowMutex);
        window = m_window;
    }
    if (window)
        window->AttachObserver(blitter);
}

FB::JSAPIPtr SVPlugin::createJSAPI() {
    initialize();
    // The API receives a weak pointer, so the page's object never keeps the plug-in alive.
    api = boost::make_shared<SVPluginAPI>(m_host, shared_from_this_as<SVPlugin>());
    return api;
}

void SVPlugin::forceRedraw() {
    // The lock is held across the invalidate so that ClearWindow cannot detach the window between
    // the check and the call.
    std::lock_guard<std::mutex> lock(windowMutex);
    if (m_window)
        m_window->InvalidateWindow();
}

void SVPlugin::setHighResForMS(unsigned ms) {
    if (cameraController)
        cameraController->setHighResForMs(ms);
}

void SVPlugin::initTyper(std::string fnKey, long delay, std::string nextKey, long rkeyDelay) {
    try {
        // On a typer failure the page gets an alert when a host exists; without a host the same
        // text is thrown instead.
        typerUser.initTyper(fnKey, delay, nextKey, rkeyDelay);
    } catch (const std::runtime_error&) {
        const char* const text = "Zuzed Idid Typer Error";
        if (!m_host)
            throw std::runtime_error(text);
        m_host->getDOMWindow()->alert(text);
    }
}
