/*
 * Combines several camera sources into one. getCameraList prefixes each source's names and records
 * which source owns each name. connect picks that source and passes it the name without its
 * prefix, and the other operations are forwarded to the connected source. No frame worker of its
 * own is started (startThread is false).
 */
#include "CameraControllerMulti.h"

#include "Mac/CameraMultiplexorMac.h"

#include <fb/logging.h>

#include <boost/make_shared.hpp>

namespace {
const char* const kCameraControllerMultiLog = "CameraControllerMulti";
}

CameraControllerPtr CameraControllerMulti::create(const ImageHandlerPtr& handler) {
    return boost::make_shared<CameraMultiplexorMac>(handler);
}

CameraControllerMulti::CameraControllerMulti(const ImageHandlerPtr& handler) : CameraController(handler, false) {}

void CameraControllerMulti::pushSubcontroller(const CameraControllerPtr& sub) {
    if (sub)
        subcontrollers.push_back(sub);
}

std::vector<std::string> CameraControllerMulti::getCameraList() {
    // Rebuilt on each call; when two sources offer the same full name, the later source in
    // subcontrollers wins.
    nameMap.clear();
    names.clear();
    for (const CameraControllerPtr& sub : subcontrollers) {
        const std::string prefix = sub->getPrefix();
        for (const std::string& name : sub->getCameraList()) {
            names.push_back(prefix + name);
            nameMap[prefix + name] = sub;
        }
    }
    return names;
}

void CameraControllerMulti::connect(const std::string& name) {
    FB::Log::trace(kCameraControllerMultiLog, "Connect to camera: " + name);
    disconnect();
    // nameMap is filled only by getCameraList, so this lets connect work before any list has been
    // requested.
    if (names.empty())
        getCameraList();

    // With no name, the sources are tried in order; each CameraError is logged and the next source
    // is tried, and the first source that connects becomes current.
    if (name.empty()) {
        for (const CameraControllerPtr& sub : subcontrollers) {
            try {
                sub->connect("");
                current = sub;
                return;
            } catch (const CameraError& e) {
                FB::Log::warn(kCameraControllerMultiLog, "Couldn't connect to default camera on controller: " + e.text() + " (" +
                                               e.detail + ")");
            }
        }
        throw CameraError("No camera detected", "None of the cameracontrollers were able to connect to a default camera");
    }

    const auto found = nameMap.find(name);
    current = found == nameMap.end() ? CameraControllerPtr() : found->second;
    if (!current)
        throw CameraError("Could not connect to camera", "No cameras matched the string requested");
    current->setFlip(getFlip());
    // Strips the owner's prefix: with prefix "mac:" and name "mac:Cam", the source gets "Cam".
    // std::min keeps the start position of substr within the name.
    current->connect(name.substr(std::min(name.size(), current->getPrefix().size())));
}

void CameraControllerMulti::disconnect() {
    if (current)
        current->disconnect();
}

void CameraControllerMulti::shutdown() {
    if (current) {
        current->shutdown();
        current->disconnect();
    }
    for (const CameraControllerPtr& sub : subcontrollers)
        sub->shutdown();
    subcontrollers.clear();
    current.reset();
}

void CameraControllerMulti::setFlip(bool flip) {
    CameraController::setFlip(flip);
    if (current)
        current->setFlip(flip);
}

std::string CameraControllerMulti::getImageDimensionsAsJson() {
    return current ? current->getImageDimensionsAsJson() : "[0,0]";
}

void CameraControllerMulti::setHighResForMs(unsigned ms) {
    if (current)
        current->setHighResForMs(ms);
}

bool CameraControllerMulti::isHighRes() { return current && current->isHighRes(); }
