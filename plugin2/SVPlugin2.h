#pragma once
// The second plug-in object: one per embedding of "application/x-svplugin2"
// or per "New" through the bridge. It lists the document cameras, passes
// their frames to the page as JPEG data URLs (SVPlugin2API, JpegCamera.h),
// and carries the handshake and the score typer. No recognition, window,
// configuration file or folder scanner.
//
// Threads: everything here runs on the kit's main thread.

#include "JpegCamera.h"

#include <fb/PluginCore.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>

#include <functional>
#include <memory>
#include <string>

class Typer;
class TyperUser;

class SVPlugin2 : public FB::PluginCore {
public:
    // Creates the application-data folder; reads the handshake constants
    // from config.yaml there when the file exists (never writes it).
    static void StaticInitialize();
    static void StaticDeinitialize() {}

    SVPlugin2();
    ~SVPlugin2() override;

    bool HandleEvent(FB::PluginEvent* event, FB::PluginEventSource* source) override;
    void onPluginReady() override;
    void shutdown() override;
    bool isWindowless() override { return false; }

    // The camera multiplexer; script_error "No camera configured" before
    // onPluginReady.
    JpegCameraMultiPtr getCameraController() const;

    // Gets the typer on the first call and arms it.
    void initTyper(const std::string& fnKey, long delay, const std::string& nextKey, long rkeyDelay);
    // Null until initTyper obtained the typer.
    Typer* getTyper() const;

    // How onPluginReady makes the shim client; tests put in their own.
    // hostLeaving is raised when the browser leaves (BrowserHost::leavingSignal).
    typedef boost::function<JpegCameraMulti::KiroFactory(
        const std::string& pluginPath, const std::shared_ptr<const process::WakeUp>& hostLeaving)>
        KiroFactoryMaker;
    static void setKiroFactoryMaker(const KiroFactoryMaker& maker);

protected:
    FB::JSAPIPtr createJSAPI() override;

private:
    bool onMouseDown() { return false; }
    bool onMouseUp() { return false; }
    bool onMouseMove() { return false; }
    bool onWindowAttached() { return false; }
    bool onWindowDetached() { return false; }
    void releaseTyper();

    std::unique_ptr<TyperUser> typer;
    JpegCameraMultiPtr camera;
};
typedef boost::shared_ptr<SVPlugin2> SVPlugin2Ptr;
