#include "DirectoryScannerAPI.h"

#include "BitBlitter.h"
#include "ImageHandler.h"
#include "RedrawTarget.h"
#include "SVIP.h"
#include "SVPlugin.h"
#include "TiffImageSource.h"

#include <fb/BrowserHost.h>
#include <fb/SystemHelpers.h>
#include <fb/logging.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <thread>

namespace fs = boost::filesystem;

namespace {

const char* const kDirectoryScannerAPILog = "DirectoryScannerAPI";

void info(const std::string& text) { FB::Log::info(kDirectoryScannerAPILog, text); }

// Redraws the plug-in's window from a worker without ever holding the
// plug-in there: the request goes through the plug-in thread's queue.
class QueuedRedraw : public RedrawTarget {
public:
    QueuedRedraw(const FB::BrowserHostWeakPtr& host, const boost::weak_ptr<SVPlugin>& plugin)
        : host(host), plugin(plugin) {}
    void forceRedraw() override {
        if (FB::BrowserHostPtr h = host.lock()) {
            boost::weak_ptr<SVPlugin> target = plugin;
            h->ScheduleOnMainThread([target] {
                if (boost::shared_ptr<SVPlugin> p = target.lock())
                    p->forceRedraw();
            });
        }
    }

private:
    FB::BrowserHostWeakPtr host;
    boost::weak_ptr<SVPlugin> plugin;
};

} // namespace

ScanSize scanTargetSize(int width, int height) {
    if (width <= 1279 && height <= 1279)
        return {width, height};
    const double ratio = static_cast<double>(width) / height;
    if (width > height)
        return {1280, std::max(1, static_cast<int>(std::trunc(1280 / ratio)))};
    return {std::max(1, static_cast<int>(std::trunc(ratio * 1280))), 1280};
}

DirectoryScannerPimpl::DirectoryScannerPimpl(const std::string& path) : path(path) {
    boost::system::error_code ec;
    if (fs::is_directory(path, ec))
        iterator = fs::directory_iterator(path);  // throws when it cannot be listed
    else if (fs::exists(path, ec))
        singleFile = true;
}

DirectoryScannerAPI::DirectoryScannerAPI(const boost::weak_ptr<SVPlugin>& plugin, const std::string& path)
    : FB::JSAPIAuto("<DirectoryScanner ResultSet>"),
      pimpl(new DirectoryScannerPimpl(path)),
      plugin(plugin),
      svip(boost::make_shared<SVIP>()) {
    for (const char* ext : {".jpg", ".jpeg", ".bmp", ".gif", ".png"})
        extensions[ext] = SourceType::Basic;
    extensions[".tif"] = SourceType::Tiff;
    extensions[".tiff"] = SourceType::Tiff;
    info("Dirscanner created for " + path);
    const std::string base = FB::System::getLocalAppDataPath(svplugin::appDataName);
    boost::system::error_code ec;
    if (!base.empty() && fs::is_directory(fs::path(base) / "debug", ec))
        debugFolder = (fs::path(base) / "debug").string();
    registerMethod("next", FB::make_method(this, &DirectoryScannerAPI::next));
}

DirectoryScannerAPI::~DirectoryScannerAPI() {
    std::lock_guard<std::mutex> wait(scanLock);
}

bool DirectoryScannerAPI::next(const FB::JSObjectPtr& callback) {
    info("Dirscanner::next called");
    if (!callback)
        throw FB::script_error("Invalid callback, please provide javascript function");
    std::unique_lock<std::mutex> lock(scanLock);
    workerDone.wait(lock, [this] { return pendingWorkers == 0; });
    DirectoryScannerPimpl& p = *pimpl;
    for (;;) {
        std::string current;
        if (p.singleFile)
            current = p.path;
        else if (p.iterator != fs::directory_iterator())
            current = p.iterator->path().string();
        if (current.empty())
            return false;

        if (!p.source) {
            auto kind = extensions.find(boost::algorithm::to_lower_copy(fs::path(current).extension().string()));
            if (kind != extensions.end()) {
                if (kind->second == SourceType::Tiff)
                    p.source = std::make_shared<TiffImageSource>(current);
                else
                    p.source = std::make_shared<BasicImageSource>(current);
            }
        }
        // Folders are skipped too: a folder named like a picture fails to
        // open as one and yields nothing.
        boost::system::error_code ec;
        if (p.source && !fs::is_directory(current, ec) && p.source->next()) {
            boost::shared_ptr<DirectoryScannerAPI> self =
                boost::static_pointer_cast<DirectoryScannerAPI>(shared_from_this());
            PluginParts parts;
            if (boost::shared_ptr<SVPlugin> owner = plugin.lock()) {
                parts.blitter = owner->blitter;
                parts.host = owner->getHost();
            }
            ++pendingWorkers;
            try {
                std::thread([self, callback, parts] { self->ProcessImage(callback, parts); }).detach();
            } catch (...) {
                --pendingWorkers;
                throw;
            }
            return true;
        }
        p.source.reset();
        if (p.singleFile)
            p.singleFile = false;
        else
            ++p.iterator;  // a file-system error here reaches the page as a script error
    }
}

FB::VariantList DirectoryScannerAPI::readCurrentImage(const PluginParts& parts) {
    ImageSource& source = *pimpl->source;
    const std::string name = source.getReportFilename();
    info("Importing image: " + name);
    const FB::VariantList failed{false, name};
    ImageData data;
    try {
        data = source.getData();
    } catch (const std::exception&) {
        data.format = ImageData::NoPicture;
    }
    if (data.format == ImageData::NoPicture || !data.pixels || data.width <= 0 || data.height <= 0) {
        info("Invalid image file: " + name);
        return failed;
    }

    try {
        const ScanSize target = scanTargetSize(data.width, data.height);
        if (plugin.expired())
            throw FB::script_error("Plugin invalid");
        QueuedRedraw redraw(parts.host, plugin);
        auto handler = boost::make_shared<ImageHandler>(svip, target.width, target.height, &redraw);
        if (!debugFolder.empty())
            handler->setDebugFolder(debugFolder);
        handler->setPreviewSink(parts.blitter);
        info("Processing RGB24 image " + name + " (" + std::to_string(data.width) + "x" +
             std::to_string(data.height) + ")");
        const bool fourBytes = data.format == ImageData::RgbxTopDown;
        // The decoded pixels are not needed after this: handed over, they
        // become the preview without a copy.
        handler->processOwnedImageRGB24(data.pixels, data.width, data.height, false, !fourBytes, fourBytes, true,
                                        false);
        data.pixels.reset();
        handler.reset();
        const std::string result = svip->lastResult;
        if (!result.empty()) {
            info("Import of file succeeded with results: " + result);
            // The name rides along third, so a page (or svhost) can tell
            // which image it was; pages that take two arguments ignore it.
            return FB::VariantList{true, result, name};
        }
        info("Import of file failed: " + name);
        return failed;
    } catch (const FB::script_error&) {
        throw;
    } catch (const std::exception&) {
        return failed;
    }
}

void DirectoryScannerAPI::ProcessImage(const FB::JSObjectPtr& callback, const PluginParts& parts) {
    try {
        FB::VariantList args;
        {
            info("Dirscanner::ProcessImage called");
            std::lock_guard<std::mutex> lock(scanLock);
            struct Done {
                DirectoryScannerAPI& scanner;
                ~Done() {
                    --scanner.pendingWorkers;
                    scanner.workerDone.notify_all();
                }
            } done{*this};
            args = readCurrentImage(parts);
        }
        // A plug-in gone meanwhile gets no callback.
        if (plugin.expired())
            return;
        callback->Invoke("", args);
    } catch (...) {
        // script errors (plug-in or page gone, the page function failing)
        // and anything else end the worker quietly
    }
}
