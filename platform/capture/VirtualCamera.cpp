// The virtual camera: a folder of pictures played as frames in a loop.
#include "capture/Capture.h"
#include "capture/PixelConvert.h"

#include "DeliveryThread.h"

#include <imageio/PictureSource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace capture {
namespace {

// One decoded picture: width times height pixels of 4 bytes each in bgra, rows packed with no
// padding, so the session passes width * 4 as bytesPerRow.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;
};
using Pictures = std::vector<Picture>;

// Every readable picture of folder, in name order, as BGRA.
std::shared_ptr<const Pictures> loadPictures(const std::string& folder) {
    auto pictures = std::make_shared<Pictures>();
    std::error_code ec;
    std::vector<std::filesystem::path> paths;
    // An error opening or walking the folder ends the listing quietly; a missing folder gives an
    // empty list, which open reports as having no readable pictures.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            paths.push_back(it->path());
    // Sorting the paths gives name order, because directory_iterator yields entries in no set
    // order.
    std::sort(paths.begin(), paths.end());
    for (const std::filesystem::path& path : paths) {
        std::unique_ptr<imageio::PictureSource> source = imageio::PictureSource::createWithPath(path.string());
        std::unique_ptr<imageio::Picture> decoded = source ? source->createPicture() : nullptr;
        // A file that fails to decode or has a zero size is skipped rather than failing the load.
        if (!decoded || decoded->rasterWidth <= 0 || decoded->rasterHeight <= 0)
            continue;
        Picture picture;
        picture.width = decoded->rasterWidth;
        picture.height = decoded->rasterHeight;
        const std::size_t pixels = std::size_t(picture.width) * std::size_t(picture.height);
        picture.bgra.resize(pixels * 4);
        // The decoded raster is read as 4 bytes a pixel; swapping the first and third byte yields
        // the BGRA order that FrameView promises.
        swapRedBlue(decoded->raster.get(), picture.bgra.data(), pixels);
        pictures->push_back(std::move(picture));
    }
    return pictures;
}

struct Pacer {
    std::mutex mutex;
    std::condition_variable cv;
};

class VirtualSession : public ThreadedSession {
public:
    VirtualSession(std::shared_ptr<const Pictures> pictures, double fps) : pictures(std::move(pictures)), fps(fps) {}

    bool start(FrameSink sink, std::string&) override {
        // Ends any earlier delivery before another starts, so a second start never leaves two
        // threads feeding sinks.
        stop();
        auto pacer = std::make_shared<Pacer>();
        // The thread holds its own references to the pictures and the pacer, so they stay alive
        // for as long as the thread needs them.
        std::shared_ptr<const Pictures> frames = pictures;
        // At 15 fps the period is 1/15 s, about 66.7 ms, converted to steady_clock ticks.
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / fps));
        thread.start(
            [frames, sink, pacer, period](const std::atomic<bool>& stopping) {
                auto next = std::chrono::steady_clock::now();
                for (std::size_t i = 0; !stopping; ++i) {
                    // The index wraps to loop the pictures; open refuses an empty folder, so the
                    // modulo never divides by zero.
                    const Picture& p = (*frames)[i % frames->size()];
                    sink(FrameView{p.bgra.data(), p.width, p.height, std::size_t(p.width) * 4});
                    // A steady pace; a sink slower than the period does not
                    // earn a burst of frames afterwards.
                    next = std::max(next + period, std::chrono::steady_clock::now() - period);
                    std::unique_lock<std::mutex> lock(pacer->mutex);
                    pacer->cv.wait_until(lock, next, [&] { return stopping.load(); });
                }
            },
            [pacer] {
                // Notifying under the pacer's mutex means a waiter that has just seen stopping
                // false cannot miss this wake-up.
                std::lock_guard<std::mutex> lock(pacer->mutex);
                pacer->cv.notify_all();
            });
        return true;
    }

private:
    std::shared_ptr<const Pictures> pictures;
    double fps;
};

class VirtualCamera : public Backend {
public:
    VirtualCamera(const std::string& folder, double fps)
        : folder(folder),
          fps(fps > 0 && fps <= 1000 ? fps : 15) {
        const std::filesystem::path normal = std::filesystem::path(folder).lexically_normal();
        // A trailing slash leaves an empty filename, so the parent's last component is used:
        // "/data/pics/" gives "Virtual Camera (pics)".
        const std::string last = normal.has_filename() ? normal.filename().string() : normal.parent_path().filename().string();
        name = "Virtual Camera (" + last + ")";
    }

    std::vector<std::string> deviceNames() override { return {name}; }
    std::string defaultDeviceName() override { return name; }

    std::unique_ptr<Session> open(const std::string& wanted, std::string& error) override {
        if (wanted != name) {
            error = "No such device";
            return nullptr;
        }
        // The folder is read again on each open, so pictures added or removed show up on the next
        // open.
        std::shared_ptr<const Pictures> pictures = loadPictures(folder);
        if (pictures->empty()) {
            error = "No readable pictures in " + folder;
            return nullptr;
        }
        return std::unique_ptr<Session>(new VirtualSession(pictures, fps));
    }

private:
    std::string folder;
    double fps;
    std::string name;
};

}  // namespace

std::shared_ptr<Backend> virtualCamera(const std::string& folder, double fps) {
    return std::make_shared<VirtualCamera>(folder, fps);
}

}  // namespace capture
