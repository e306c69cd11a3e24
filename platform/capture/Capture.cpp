/*
 * Merges several capture backends into one. Combined lists the device names of each backend in
 * order, takes the first non-empty default name, and sends open to the first backend that lists
 * the requested name. systemBackend always includes V4L2 and adds a virtual camera only when the
 * environment variable names a folder.
 */
#include "capture/Capture.h"

#include <cstdlib>

namespace capture {
namespace {

class Combined : public Backend {
public:
    explicit Combined(std::vector<std::shared_ptr<Backend>> backends) : backends(std::move(backends)) {}

    // Duplicate names are kept, so open reaches only the earliest backend that has that name.
    std::vector<std::string> deviceNames() override {
        std::vector<std::string> names;
        for (const auto& b : backends)
            for (std::string& n : b->deviceNames())
                names.push_back(std::move(n));
        return names;
    }

    std::string defaultDeviceName() override {
        for (const auto& b : backends) {
            std::string name = b->defaultDeviceName();
            if (!name.empty())
                return name;
        }
        return "";
    }

    // This asks each backend for its names again; for V4L2 that means a fresh scan of /dev.
    std::unique_ptr<Session> open(const std::string& name, std::string& error) override {
        for (const auto& b : backends)
            for (const std::string& n : b->deviceNames())
                if (n == name)
                    return b->open(name, error);
        error = "No such device";
        return nullptr;
    }

private:
    std::vector<std::shared_ptr<Backend>> backends;
};

}  // namespace

std::shared_ptr<Backend> combine(std::vector<std::shared_ptr<Backend>> backends) {
    return std::make_shared<Combined>(std::move(backends));
}

std::shared_ptr<Backend> systemBackend() {
    std::vector<std::shared_ptr<Backend>> backends{v4l2Backend()};
    // An empty variable is treated like an unset one.
    const char* folder = std::getenv(virtualCameraVariable);
    if (folder && *folder) {
        const char* fps = std::getenv(virtualCameraFpsVariable);
        // An unset rate gives 15. "30" gives 30.0, and text that atof cannot parse gives 0.
        backends.push_back(virtualCamera(folder, fps ? std::atof(fps) : 15));
    }
    return combine(std::move(backends));
}

}  // namespace capture
