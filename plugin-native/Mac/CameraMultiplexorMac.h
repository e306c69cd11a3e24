#pragma once
// The first plug-in's multiplexer: the document cameras' shim client first,
// the computer's own cameras (the capture camera) second.
//
// Each subcontroller comes from a factory, so tests (and builds without one
// of them) plug in their own. A factory that throws std::runtime_error for
// the shim client leaves it out with a warning; the capture camera's errors
// leave the constructor.

#include "../CameraControllerMulti.h"

#include <boost/function.hpp>

class CameraMultiplexorMac : public CameraControllerMulti {
public:
    typedef boost::function<CameraControllerPtr(const ImageHandlerPtr&)> Factory;

    // The shim client's factory (an empty result means no shim client).
    static Factory defaultKiroFactory();
    // CameraControllerMac::create.
    static Factory defaultCaptureFactory();

    explicit CameraMultiplexorMac(const ImageHandlerPtr& handler, const Factory& kiroFactory = defaultKiroFactory(),
                                  const Factory& captureFactory = defaultCaptureFactory());
};
