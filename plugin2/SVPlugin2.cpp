#include "SVPlugin2.h"

#include "HandshakeConfig.h"
#include "SVPlugin2API.h"
#include "Typer.h"

#include <fb/BrowserHost.h>
#include <fb/SystemHelpers.h>
#include <fb/logging.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include <stdexcept>

namespace {

const char* const kSVPlugin2Log = "SVPlugin2";

SVPlugin2::KiroFactoryMaker& kiroFactoryMaker() {
    static SVPlugin2::KiroFactoryMaker maker = &JpegCameraMulti::defaultKiroFactory;
    return maker;
}

} // namespace

void SVPlugin2::StaticInitialize() {
    const std::string folder = FB::System::getLocalAppDataPath("Scrivo");
    boost::system::error_code ec;
    if (folder.empty() || (!boost::filesystem::exists(folder, ec) && !boost::filesystem::create_directory(folder, ec)))
        FB::Log::warn(kSVPlugin2Log, "Could not create " + folder);
    // The handshake constants are a key shared with the first plug-in,
    // which keeps them in config.yaml; this bundle only reads the file.
    std::string warning;
    setHandshakeSettings(handshakeSettingsFromFolder(folder, &warning));
    if (!warning.empty())
        FB::Log::warn(kSVPlugin2Log, warning);
}

void SVPlugin2::setKiroFactoryMaker(const KiroFactoryMaker& maker) {
    kiroFactoryMaker() = maker ? maker : KiroFactoryMaker(&JpegCameraMulti::defaultKiroFactory);
}

SVPlugin2::SVPlugin2() : typer(std::make_unique<TyperUser>()) {
    FB::Log::info(kSVPlugin2Log, "Instantiating Plugin: 2.4.2.2");
}

SVPlugin2::~SVPlugin2() {
    FB::Log::info(kSVPlugin2Log, "~SVPlugin shutdown");
    if (camera)
        camera->shutdown();
    releaseTyper();
    m_rootAPI.reset();
    if (m_host)
        m_host->freeRetainedObjects();
    camera.reset();
}

bool SVPlugin2::HandleEvent(FB::PluginEvent*, FB::PluginEventSource*) {
    // Mouse and window events are all left to the browser: nothing is drawn.
    return false;
}

void SVPlugin2::onPluginReady() {
    if (camera)
        camera->shutdown();
    // The shim's start can take seconds, its end too; a browser that goes
    // away meanwhile must not wait for them.
    camera = JpegCameraMulti::create(
        kiroFactoryMaker()(getFSPath(), m_host ? m_host->leavingSignal() : std::shared_ptr<const process::WakeUp>()));
}

void SVPlugin2::shutdown() {
    releaseTyper();
    if (camera)
        camera->shutdown();
}

void SVPlugin2::releaseTyper() {
    typer->release();
}

JpegCameraMultiPtr SVPlugin2::getCameraController() const {
    if (!camera)
        throw FB::script_error("No camera configured");
    return camera;
}

Typer* SVPlugin2::getTyper() const {
    return typer->typer();
}

void SVPlugin2::initTyper(const std::string& fnKey, long delay, const std::string& nextKey, long rkeyDelay) {
    try {
        // This bundle's typer retries its hot keys and can be stopped between
        // any two strings.
        Typer::getInstance()->setInterruptible(true);
        typer->initTyper(fnKey, delay, nextKey, rkeyDelay);
    } catch (const std::runtime_error& e) {
        FB::Log::error(kSVPlugin2Log, std::string("Could not start the typer: ") + e.what());
        if (!m_host)
            throw std::runtime_error("Zuzed Idid Typer Error");
        m_host->getDOMWindow()->alert("Zuzed Idid Typer Error");
    }
}

FB::JSAPIPtr SVPlugin2::createJSAPI() {
    // Raises bad_weak_ptr when nothing owns this plug-in any more.
    return boost::make_shared<SVPlugin2API>(boost::static_pointer_cast<SVPlugin2>(shared_from_this()), m_host);
}
