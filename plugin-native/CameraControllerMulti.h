#pragma once
// The one camera the page sees: an ordered list of subcontrollers, one per
// kind of camera, whose camera lists are merged into one list of prefixed
// names ("KIRO D22T" for the shim client's D22T, the capture camera's names
// as they are). Every operation goes to the subcontroller chosen by the last
// connect.
//
// Threads: every operation runs on the plug-in thread; no lock of its own.
// The multiplexer is not on the frame path: it has no frame worker, and each
// subcontroller hands its frames to the shared ImageHandler itself.

#include "CameraController.h"

#include <map>
#include <string>
#include <vector>

class CameraControllerMulti : public CameraController {
public:
    // The first plug-in's camera: a CameraMultiplexorMac with the shim client
    // and the capture camera. Errors creating the capture camera leave here.
    static CameraControllerPtr create(const ImageHandlerPtr& handler);

    explicit CameraControllerMulti(const ImageHandlerPtr& handler);

    // Appends sub; an empty pointer is ignored.
    void pushSubcontroller(const CameraControllerPtr& sub);

    // Every subcontroller's cameras in list order, each name with its
    // subcontroller's prefix. Also rebuilds the name map that connect uses.
    std::vector<std::string> getCameraList() override;
    // "" connects the first subcontroller that accepts a default camera;
    // otherwise the name must be one of the last list (which is made first
    // when there is none). CameraError when nothing connects.
    void connect(const std::string& name) override;
    void disconnect() override;
    // Shuts every subcontroller down and empties the list.
    void shutdown() override;
    void setFlip(bool flip) override;
    std::string getImageDimensionsAsJson() override;
    void setHighResForMs(unsigned ms) override;
    bool isHighRes() override;

private:
    std::vector<CameraControllerPtr> subcontrollers;
    std::map<std::string, CameraControllerPtr> nameMap;  // full name -> its subcontroller
    std::vector<std::string> names;                      // the last listing
    CameraControllerPtr current;
};
