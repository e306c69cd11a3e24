/*
 * Builds the multiplexer's subcontrollers from two factories in a fixed order, the shim client
 * first and the capture camera second, pushing each into the base controller.
 */
#include "CameraMultiplexorMac.h"

#include "CameraControllerMac.h"
#include "KiroControllerMac.h"

#include <fb/logging.h>

#include <stdexcept>

namespace {
const char* const kCameraMultiplexorMacLog = "CameraMultiplexorMac";
}

// The one place that names the shim client's factory.
CameraMultiplexorMac::Factory CameraMultiplexorMac::defaultKiroFactory() {
    // Each default wraps a create call so that both factories return the common controller pointer
    // type.
    return [](const ImageHandlerPtr& handler) -> CameraControllerPtr { return KiroControllerMac::create(handler); };
}

CameraMultiplexorMac::Factory CameraMultiplexorMac::defaultCaptureFactory() {
    return [](const ImageHandlerPtr& handler) -> CameraControllerPtr { return CameraControllerMac::create(handler); };
}

CameraMultiplexorMac::CameraMultiplexorMac(const ImageHandlerPtr& handler, const Factory& kiroFactory,
                                           const Factory& captureFactory)
    : CameraControllerMulti(handler) {
    // Only std::runtime_error is caught here; any other exception from the shim factory leaves the
    // constructor.
    try {
        pushSubcontroller(kiroFactory(handler));
    } catch (const std::runtime_error& e) {
        FB::Log::warn(kCameraMultiplexorMacLog, std::string("Kiro Not available: ") + e.what());
    }
    pushSubcontroller(captureFactory(handler));
    FB::Log::info(kCameraMultiplexorMacLog, "Camera Controllers Initialized");
}
