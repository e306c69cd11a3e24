// svhost's commands for the first plug-in: the camera list, watching a
// camera's scans, and reading picture files as a page hands them in.
#include "Commands.h"

#include "Base64.h"
#include "ImageFileLoader.h"

#include <fb/JSAPI.h>
#include <fb/variant.h>

#include <boost/filesystem.hpp>
#include <json/reader.h>
#include <json/writer.h>

#include <chrono>
#include <fstream>
#include <iostream>

namespace svhost {
namespace {

void noArguments(const Args& args) {
    if (!args.empty())
        throw UsageError("unexpected argument " + args[0]);
}

// Prints the page's getCameraList answer as it comes, with a newline. Unlike read, watch and scan,
// this command does not call answerHandshake before calling into the page.
int camerasCommand(const SessionOptions& options, const Args& args) {
    noArguments(args);
    PageSession session(options);
    std::cout << session.callString("getCameraList") << std::endl;
    return 0;
}

// The page's view of a picture file: grey samples, one a pixel, the mean of
// red, green and blue.
std::string greyBase64(const std::string& path, int& width, int& height) {
    // This check gives a plain "cannot open" message for a missing or unreadable path, kept apart
    // from the loader's failure below.
    if (!std::ifstream(path))
        throw std::runtime_error("cannot open " + path);
    bool ok = false;
    width = height = 0;
    // The loader sets width, height and ok. The buffer is read as four bytes a pixel, and only the
    // first three bytes of each pixel are used.
    boost::shared_array<uint8_t> rgbx = ImageFileLoader::get()->loadImage(path, width, height, ok);
    if (!ok || !rgbx || width <= 0 || height <= 0)
        throw std::runtime_error("cannot read a picture from " + path);
    // The product is taken in size_t, so a large picture does not overflow int before the buffer
    // is sized.
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    std::string grey(pixels, '\0');
    for (std::size_t p = 0; p < pixels; ++p) {
        const uint8_t* px = &rgbx[p * 4];
        // The sum is at most 765 and the division truncates. For example, samples 255, 0 and 1
        // give 256 / 3 = 85.
        grey[p] = char((px[0] + px[1] + px[2]) / 3);
    }
    // The encoded bytes are width * height grey samples, top row first, as the loop writes them,
    // with no header.
    return SVIPTypes::base64_encode(reinterpret_cast<const unsigned char*>(grey.data()), grey.size());
}

// The picture is converted before any session starts, so a bad file fails without loading the
// plug-in.
int readCommand(const SessionOptions& options, const Args& args) {
    if (args.size() != 1)
        throw UsageError("read takes one picture file");
    int width = 0, height = 0;
    const std::string data = greyBase64(args[0], width, height);
    PageSession session(options);
    session.answerHandshake();
    // Width and height go as unsigned numbers beside the base64 text. Only the exact reply
    // "invalid data" is an error; any other reply is printed.
    const std::string scan =
        session.callString("processBase64", {static_cast<unsigned>(width), static_cast<unsigned>(height), data});
    if (scan == "invalid data")
        throw std::runtime_error("the plug-in refused the picture as invalid data");
    // No newline is added, so an empty reply prints nothing at all.
    std::cout << scan << std::flush;
    return 0;
}

int watchCommand(const SessionOptions& options, const Args& args) {
    std::string camera, previewPath;
    // The defaults are 10 seconds and a 100 ms poll. A scans value of 0 means no count limit.
    // Because --seconds accepts 0, the loop below can end at once.
    long seconds = 10, pollMs = 100, scans = 0;
    bool flip = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--camera")
            camera = optionValue(args, i);
        else if (args[i] == "--seconds")
            seconds = numberValue("--seconds", optionValue(args, i), 0, 86400);
        else if (args[i] == "--scans")
            scans = numberValue("--scans", optionValue(args, i), 1, 1000000);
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
    // When --camera is not given, camera is an empty string and is passed as it is. Any alert
    // raised during setCamera counts as a failed start.
    session.call("setCamera", {camera, flip});
    if (session.alertCount() > 0)
        throw std::runtime_error("the camera did not start");

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string last;
    long printed = 0;
    // The loop stops at whichever comes first: an interruption, the deadline, or the requested
    // number of printed scans.
    while (!interrupted && std::chrono::steady_clock::now() < end && (scans == 0 || printed < scans)) {
        // Each pump gives the page up to pollMs to run its events before the next getScan.
        session.pump(std::chrono::milliseconds(pollMs));
        std::string scan = session.callString("getScan");
        // An empty scan means nothing new. A scan is compared only with the last one printed, so
        // A, A, B, A prints A, B, A.
        if (!scan.empty() && scan != last) {
            // A newline is added only when the scan lacks one, so every scan takes exactly one
            // output line.
            std::cout << scan << (scan.back() == '\n' ? "" : "\n") << std::flush;
            last = scan;
            ++printed;
        }
    }
    if (!previewPath.empty()) {
        // The newest preview when watching ends, which may be of a later
        // frame than the last scan's: the page cannot tell which frame a
        // preview shows. A first frame's scan comes in before its preview.
        std::string jpeg;
        // The preview is tried at least once, even after the deadline. After that the loop pumps
        // and retries until a preview arrives, the deadline passes or the run is interrupted.
        for (;;) {
            jpeg = SVIPTypes::base64_decode(session.callString("getJPEGImage"));
            if (!jpeg.empty() || interrupted || std::chrono::steady_clock::now() >= end)
                break;
            session.pump(std::chrono::milliseconds(pollMs));
        }
        if (jpeg.empty())
            throw std::runtime_error("no preview to save: the camera delivered no frame");
        // The file is opened in binary mode so the decoded JPEG bytes are written unchanged.
        std::ofstream out(previewPath, std::ios::binary);
        if (!(out << jpeg) || !out.flush())
            throw std::runtime_error("cannot write " + previewPath);
    }
    // This call is reached only when nothing above threw.
    session.call("stopCamera");
    return 0;
}

// One line per image: {"image": name, "read": bool, "scan": the scan or null}.
std::string imageLine(const FB::VariantList& args) {
    // The argument layout is: args[0] is the read flag. When the flag is true, args[1] is the scan
    // JSON and args[2] is the image name. When it is false, args[1] is the name. An absent
    // argument reads as "".
    Json::Value line(Json::objectValue);
    const bool read = !args.empty() && args[0].convert_cast<bool>();
    const auto text = [&](std::size_t i) { return args.size() > i ? args[i].convert_cast<std::string>() : ""; };
    line["read"] = read;
    line["image"] = read ? text(2) : text(1);
    Json::Value scan;
    // The scan stays null unless the image was read. Parsing nests the scan as a JSON value rather
    // than as a quoted string.
    if (read)
        Json::Reader().parse(text(1), scan, false);
    line["scan"] = scan;
    // FastWriter ends its output with a newline, which makes each image one line.
    return Json::FastWriter().write(line);
}

int scanCommand(const SessionOptions& options, const Args& args) {
    if (args.size() != 1)
        throw UsageError("scan takes one folder or file");
    const std::string path = args[0];
    boost::system::error_code ec;
    if (!boost::filesystem::exists(path, ec))
        throw std::runtime_error("no such file or folder: " + path);
    // Any error code from is_directory gives false here, so the path is then treated as a file.
    const bool folder = boost::filesystem::is_directory(path, ec);

    // The open-panel handler answers every panel with the given path, whatever kind of panel is
    // asked for.
    PageSession session(options);
    session.answerHandshake();
    // The user picks the path in the open panel.
    session.page().host()->setOpenPanelHandler([path](FB::BrowserHost::PanelKind) { return path; });
    FB::JSAPIPtr scanner;
    bool answered = false;
    // The callback sets answered on any call, even when its argument is not an object. The wait
    // below then ends, and the null scanner is reported instead.
    FB::JSObjectPtr onScanner = session.page().makeFunction([&](const FB::VariantList& a) {
        answered = true;
        if (!a.empty() && a[0].is_of_type<FB::JSAPIPtr>())
            scanner = a[0].cast<FB::JSAPIPtr>();
        return FB::variant();
    });
    session.call(folder ? "createDirectoryScanner" : "createFileScanner", {onScanner});
    // The scanner must arrive within 30 seconds of the create call.
    if (!session.pumpUntil([&] { return answered; }, std::chrono::seconds(30)) || !scanner)
        throw std::runtime_error("the plug-in made no scanner for " + path);

    long images = 0, read = 0;
    bool delivered = false;
    // These lambdas capture images, read and delivered by reference. Each delivered image is
    // counted and printed at once.
    FB::JSObjectPtr onImage = session.page().makeFunction([&](const FB::VariantList& a) {
        delivered = true;
        ++images;
        if (!a.empty() && a[0].convert_cast<bool>())
            ++read;
        std::cout << imageLine(a) << std::flush;
        return FB::variant();
    });
    const auto start = std::chrono::steady_clock::now();
    // Each next call is handed onImage, and a false return from next ends the scan. Delivered is
    // reset before every call, so each wait is for that one image's callback.
    while (!interrupted) {
        delivered = false;
        if (!scanner->Invoke("next", {onImage}).convert_cast<bool>())
            break;
        // Each image has its own two-minute limit. A wait cut short by interruption is not an
        // error, and the loop then exits.
        if (!session.pumpUntil([&] { return delivered; }, std::chrono::minutes(2)) && !interrupted)
            throw std::runtime_error("the plug-in did not answer for an image within two minutes");
    }
    // The time runs from the first next call to the end and leaves out scanner creation.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Json::Value summary(Json::objectValue);
    summary["images"] = Json::Int64(images);
    summary["read"] = Json::Int64(read);
    // The not_read count is images minus read. For example, 12 delivered with 9 read gives 3.
    summary["not_read"] = Json::Int64(images - read);
    summary["seconds"] = seconds;
    Json::Value line(Json::objectValue);
    line["summary"] = summary;
    std::cout << Json::FastWriter().write(line) << std::flush;
    // The summary is printed even when the run is interrupted, and the status is then 1.
    return interrupted ? 1 : 0;
}

// The fields are the plug-in name shown in the usage, the mimetype, and the default library. When
// no --plugin is given, main puts the mimetype and default library into SessionOptions. Commands
// are matched by exact name.
const RegisterTable table({"SVPlugin",
                           "application/x-scrivo",
                           SVHOST_SVPLUGIN_LIBRARY,
                           {
                               {"cameras", "", "print the camera list as the page gets it", &camerasCommand},
                               {"watch", "[--camera NAME] [--seconds N] [--scans N] [--poll MS] [--preview FILE.jpg] [--flip]",
                                "start a camera (default: the first that starts) and print each new scan as one "
                                "JSON line, for N seconds (10), until N scans (--scans) or until interrupted; --preview saves "
                                "the newest preview at the end (waiting within the N seconds for a first one)",
                                &watchCommand},
                               {"scan", "FOLDER|FILE",
                                "scan a folder (JPEG, PNG, GIF, BMP, TIFF files; not its subfolders) or one file "
                                "through the plug-in's scanner as the page does; one JSON line per image, then a "
                                "summary line",
                                &scanCommand},
                               {"read", "FILE",
                                "read one picture (JPEG, PNG, GIF, BMP, TIFF) through processBase64 as grey and "
                                "print its scan (nothing when no sheet is found)",
                                &readCommand},
                           }});

} // namespace
} // namespace svhost
