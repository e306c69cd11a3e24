#pragma once
// The first plug-in: one SVPlugin per embedding of "application/x-scrivo"
// in a page. It owns the camera side (frame processor, camera multiplexer,
// the recogniser the camera feeds), the preview drawer and the page
// scripting object SVPluginAPI, through which the page reaches everything.
//
// Threads: everything runs on the plug-in thread except forceRedraw, which
// frame workers and scanner threads call; it only invalidates the window
// (windowMutex guards the window pointer against a detach meanwhile).
// Held by a shared pointer made by the factory.

#include <fb/PluginCore.h>
#include <fb/PluginEvent.h>

#include "RedrawTarget.h"
#include "Typer.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <mutex>
#include <string>

class BitBlitter;
class CameraController;
class ConfigManagerYaml;
class ImageHandler;
class SVIP;
class SVPluginAPI;

namespace svplugin {
// The product's version, as every part of the plug-in reports it.
constexpr const char* version = "2.4.2.2";
constexpr long versionMajor = 2;
constexpr long versionMinor = 4;
// The product word that names the application-data folder.
constexpr const char* appDataName = "Scrivo";
} // namespace svplugin

class SVPlugin : public FB::PluginCore, public RedrawTarget {
public:
    // Process-wide start and end hooks (the factory's global initialisation):
    // the application-data folder and the configuration defaults and path.
    static void StaticInitialize();
    static void StaticDeinitialize();

    SVPlugin();
    ~SVPlugin() override;

    bool HandleEvent(FB::PluginEvent* event, FB::PluginEventSource* source) override;
    void SetWindow(FB::PluginWindow* window) override;
    void ClearWindow() override;
    void shutdown() override;
    bool isWindowless() override { return true; }

    virtual bool onWindowAttached(FB::AttachedEvent* event, FB::PluginWindow* window);
    virtual bool onWindowDetached(FB::DetachedEvent* event, FB::PluginWindow* window);

    // Runs once, from createJSAPI: the camera side (unless the object
    // parameter "disable_camera" is "true") and the preview drawer.
    void initialize();

    // Asks the window to redraw; nothing without a window. Any thread.
    void forceRedraw() override;
    void setHighResForMS(unsigned ms);
    // The typer once initTyper has obtained it, else null.
    Typer* getTyper() const { return typerUser.typer(); }
    void initTyper(std::string fnKey, long delay, std::string nextKey, long rkeyDelay);

    // Read by the page methods and the scanner.
    bool cameraEnabled = true;
    boost::shared_ptr<ImageHandler> imageHandler;
    boost::shared_ptr<CameraController> cameraController;
    boost::shared_ptr<SVIP> svip;
    boost::shared_ptr<BitBlitter> blitter;

protected:
    FB::JSAPIPtr createJSAPI() override;

private:
    bool initialized = false;
    TyperUser typerUser;                  // the typer users this plug-in added
    ConfigManagerYaml* config = nullptr;  // process-wide, not owned; null when it could not be made
    boost::shared_ptr<SVPluginAPI> api;
    std::mutex windowMutex;  // guards the window pointer for forceRedraw
};

typedef boost::shared_ptr<SVPlugin> SVPluginPtr;
typedef boost::weak_ptr<SVPlugin> SVPluginWeakPtr;
