#pragma once
// The page's scanner over a folder or one file of scanned sheets. Each
// next(callback) reads the next image (the next file of the folder, or the
// next page of a multi-page TIFF) on a worker thread, runs it through a
// frame processor of its own into a recogniser of its own, shows it as the
// plug-in's preview, and calls the page back with (true, scan, image name)
// or (false, image name). next answers false once nothing is left.
//
// Threads: next, the constructor and the destructor run on the plug-in
// thread; each image has a detached worker. scanLock serialises next and
// the workers, and is released before the page is called back, so the page
// may call next again from inside its callback; a next called before a
// started worker has read its image waits for it. A worker holds the scanner
// (never the plug-in: it takes the preview drawer and the window's redraw
// through the plug-in thread's queue), so a plug-in released meanwhile is
// destroyed on the plug-in thread and the worker ends without a callback.

#include "ImageSource.h"

#include <fb/JSAPIAuto.h>
#include <fb/JSObject.h>

#include <boost/filesystem.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class BitBlitter;
class SVIP;
class SVPlugin;

// The size an imported image is analysed at: an image with a side above
// 1279 has its longer side brought to 1280, keeping the aspect (the ratio
// in double precision, truncated); smaller images keep their size. Sides
// must be positive; no side of the result is below 1.
struct ScanSize {
    int width;
    int height;
};
ScanSize scanTargetSize(int width, int height);

// The scanner's position in its folder or file.
struct DirectoryScannerPimpl {
    // A folder that cannot be listed throws boost::filesystem_error.
    explicit DirectoryScannerPimpl(const std::string& path);

    std::string path;
    bool singleFile = false;  // the path is one file not yet finished
    boost::filesystem::directory_iterator iterator;  // end when the path is a file or missing
    std::shared_ptr<ImageSource> source;             // the open file; empty between files
};

class DirectoryScannerAPI : public FB::JSAPIAuto {
public:
    enum class SourceType { Basic, Tiff };

    // Throws boost::filesystem_error when a folder cannot be listed.
    DirectoryScannerAPI(const boost::weak_ptr<SVPlugin>& plugin, const std::string& path);
    // Waits for a worker that holds the scanner lock.
    ~DirectoryScannerAPI() override;

    // True when a worker was started for the next image; false when none
    // is left. A null callback is the script error "Invalid callback,
    // please provide javascript function".
    bool next(const FB::JSObjectPtr& callback);

private:
    // What a worker needs of the plug-in, taken on the plug-in thread.
    struct PluginParts {
        boost::weak_ptr<BitBlitter> blitter;
        FB::BrowserHostWeakPtr host;
    };

    void ProcessImage(const FB::JSObjectPtr& callback, const PluginParts& parts);
    // The open source's current image read into svip; the page's arguments.
    FB::VariantList readCurrentImage(const PluginParts& parts);

    std::unique_ptr<DirectoryScannerPimpl> pimpl;
    boost::weak_ptr<SVPlugin> plugin;
    boost::shared_ptr<SVIP> svip;
    std::string debugFolder;
    std::mutex scanLock;
    // Workers started and not yet done with their image, guarded by
    // scanLock: next waits for them, so a worker not yet running cannot
    // find its file or page moved on under it.
    int pendingWorkers = 0;
    std::condition_variable workerDone;
    std::map<std::string, SourceType> extensions;
};
