// svhost's commands for the first plug-in: the camera list, watching a
// camera's scans, and reading picture files as a page hands them in.
#include "Commands.h"

#include "Base64.h"
#include "ImageFileLoader.h"

#include <fb/variant.h>

#include <chrono>
#include <fstream>
#include <iostream>

namespace svhost {
namespace {

void noArguments(const Args& args) {
    if (!args.empty())
        throw UsageError("unexpected argument " + args[0]);
}

int camerasCommand(const SessionOptions& options, const Args& args) {
    noArguments(args);
    PageSession session(options);
    std::cout << session.callString("getCameraList") << std::endl;
    return 0;
}

// The page's view of a picture file: grey samples, one a pixel, the mean of
// red, green and blue.
std::string greyBase64(const std::string& path, int& width, int& height) {
    if (!std::ifstream(path))
        throw std::runtime_error("cannot open " + path);
    bool ok = false;
    width = height = 0;
    boost::shared_array<uint8_t> rgbx = ImageFileLoader::get()->loadImage(path, width, height, ok);
    if (!ok || !rgbx || width <= 0 || height <= 0)
        throw std::runtime_error("cannot read a picture from " + path);
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    std::string grey(pixels, '\0');
    for (std::size_t p = 0; p < pixels; ++p) {
        const uint8_t* px = &rgbx[p * 4];
        grey[p] = char((px[0] + px[1] + px[2]) / 3);
    }
    return SVIPTypes::base64_encode(reinterpret_cast<const unsigned char*>(grey.data()), grey.size());
}

int readCommand(const SessionOptions& options, const Args& args) {
    if (args.size() != 1)
        throw UsageError("read takes one picture file");
    int width = 0, height = 0;
    const std::string data = greyBase64(args[0], width, height);
    PageSession session(options);
    session.answerHandshake();
    const std::string scan =
        session.callString("processBase64", {static_cast<unsigned>(width), static_cast<unsigned>(height), data});
    if (scan == "invalid data")
        throw std::runtime_error("the plug-in refused the picture as invalid data");
    std::cout << scan << std::flush;
    return 0;
}

int watchCommand(const SessionOptions& options, const Args& args) {
    std::string camera, previewPath;
    long seconds = 10, pollMs = 100;
    bool flip = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--camera")
            camera = optionValue(args, i);
        else if (args[i] == "--seconds")
            seconds = numberValue("--seconds", optionValue(args, i), 0, 86400);
        else if (args[i] == "--poll")
            pollMs = numberValue("--poll", optionValue(args, i), 1, 60000);
        else if (args[i] == "--preview")
            previewPath = optionValue(args, i);
        else if (args[i] == "--flip")
            flip = true;
        else
            throw UsageError("unknown argument " + args[i]);
    }

    PageSession session(options);
    session.answerHandshake();
    session.call("setCamera", {camera, flip});
    if (session.alertCount() > 0)
        throw std::runtime_error("the camera did not start");

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string last;
    while (!interrupted && std::chrono::steady_clock::now() < end) {
        session.pump(std::chrono::milliseconds(pollMs));
        std::string scan = session.callString("getScan");
        if (!scan.empty() && scan != last) {
            std::cout << scan << (scan.back() == '\n' ? "" : "\n") << std::flush;
            last = scan;
        }
    }
    if (!previewPath.empty()) {
        const std::string jpeg = SVIPTypes::base64_decode(session.callString("getJPEGImage"));
        if (jpeg.empty())
            throw std::runtime_error("no preview to save: the camera delivered no frame");
        std::ofstream out(previewPath, std::ios::binary);
        if (!(out << jpeg) || !out.flush())
            throw std::runtime_error("cannot write " + previewPath);
    }
    session.call("stopCamera");
    return 0;
}

const RegisterTable table({"SVPlugin",
                           "application/x-scrivo",
                           SVHOST_SVPLUGIN_LIBRARY,
                           {
                               {"cameras", "", "print the camera list as the page gets it", &camerasCommand},
                               {"watch", "[--camera NAME] [--seconds N] [--poll MS] [--preview FILE.jpg] [--flip]",
                                "start a camera (default: the first that starts) and print each new scan as one "
                                "JSON line, for N seconds (10) or until interrupted; save the last preview",
                                &watchCommand},
                               {"read", "FILE",
                                "read one picture (JPEG, PNG, GIF, BMP, TIFF) through processBase64 as grey and "
                                "print its scan (nothing when no sheet is found)",
                                &readCommand},
                           }});

} // namespace
} // namespace svhost
