// The test variant of the camera library: when it is loaded, it attaches the
// simulated cameras that "simcameras.txt" beside it lists, one a line:
//
//     MODEL PICTURE [unplug-in-picture=K]
//
// MODEL is W5j, W5qx or W83; PICTURE a JPEG file in the same folder, which
// the camera shows (a W5j sends its scan data, so encode it with the
// camera's own tables). unplug-in-picture=K pulls the camera out right after
// the host asks it for its K-th picture. Lines starting with # are comments.
// A missing file attaches nothing; bad lines are skipped with a note on
// standard error.
#include <simcams/SimCameras.h>
#include <usb/SimUsbHost.h>

#include <dlfcn.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

namespace {

// The first-generation picture request's command word, at offset 8.
constexpr uint16_t kPictureCommand = 0x808E;

// Passes everything on, and answers "no device" to every transfer once the
// K-th picture request has been written: the camera is pulled mid-picture.
class UnplugDuringPicture : public usb::SimDeviceModel {
public:
    UnplugDuringPicture(std::shared_ptr<usb::SimDeviceModel> inner, int picture)
        : m_inner(std::move(inner)), m_picture(picture)
    {
    }
    usb::SimAnswer onWrite(uint8_t endpoint, const uint8_t* data, size_t length) override
    {
        if (m_gone)
            return {usb::kNoDevice, 0};
        if (length >= 10 && simcam::le16(data + 8) == kPictureCommand && ++m_pictures >= m_picture) {
            m_gone = true;
            return {usb::kSuccess, length};
        }
        return m_inner->onWrite(endpoint, data, length);
    }
    usb::SimAnswer onRead(uint8_t endpoint, uint8_t* buffer, size_t capacity) override
    {
        if (m_gone)
            return {usb::kNoDevice, 0};
        return m_inner->onRead(endpoint, buffer, capacity);
    }
    void onReset() override { m_inner->onReset(); }

private:
    std::shared_ptr<usb::SimDeviceModel> m_inner;
    int m_picture;
    int m_pictures = 0;
    bool m_gone = false;
};

// The size in a JPEG's frame header, walked segment by segment; false when
// there is none before the scan.
bool frameSize(const simcam::Bytes& jpeg, uint32_t& width, uint32_t& height)
{
    size_t at = 2;
    while (at + 9 < jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xDA)
            return false;
        if (marker >= 0xC0 && marker <= 0xC2) {
            height = uint32_t(jpeg[at + 5]) << 8 | jpeg[at + 6];
            width = uint32_t(jpeg[at + 7]) << 8 | jpeg[at + 8];
            return true;
        }
        at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    return false;
}

std::string ownFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ownFolder), &info) || !info.dli_fname)
        return ".";
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool attachLine(const std::string& folder, const std::string& line)
{
    std::istringstream words(line);
    std::string model, picture, option;
    if (!(words >> model >> picture))
        return false;
    int unplugAt = 0;
    while (words >> option) {
        const std::string key = "unplug-in-picture=";
        if (option.compare(0, key.size(), key) != 0)
            return false;
        try {
            unplugAt = std::stoi(option.substr(key.size()));
        } catch (const std::exception&) {
            return false;
        }
    }
    std::ifstream file(folder + "/" + picture, std::ios::binary);
    if (!file)
        return false;
    simcam::Bytes jpeg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    std::shared_ptr<simcam::CameraModel> camera;
    usb::SimDeviceSpec spec;
    if (model == "W5j" || model == "W5qx") {
        const bool twoPairs = model == "W5qx";
        auto firstGen = std::make_shared<simcam::FirstGenCamera>(twoPairs);
        spec = firstGen->spec(twoPairs ? simcam::kW5qxProduct : simcam::kW5jProduct);
        // The camera reports the size it took the picture at.
        uint32_t width = 0, height = 0;
        if (frameSize(jpeg, width, height))
            firstGen->setReportedSize(width, height);
        camera = firstGen;
    } else if (model == "W83") {
        camera = std::make_shared<simcam::W83Camera>();
        spec = simcam::W83Camera::spec();
    } else {
        return false;
    }
    camera->setJpeg(std::move(jpeg));
    std::shared_ptr<usb::SimDeviceModel> attached = camera;
    if (unplugAt > 0)
        attached = std::make_shared<UnplugDuringPicture>(camera, unplugAt);
    usb::SimUsbHost::instance().attach(spec, attached);
    return true;
}

struct AttachAtLoad {
    AttachAtLoad()
    {
        const std::string folder = ownFolder();
        std::ifstream list(folder + "/simcameras.txt");
        std::string line;
        while (std::getline(list, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            if (!attachLine(folder, line))
                std::cerr << "simulated cameras: skipped \"" << line << "\"\n";
        }
    }
} attachAtLoad;

}  // namespace
