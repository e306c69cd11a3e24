// Video capture devices through V4L2: YUYV or MJPG streaming with mmap
// buffers, converted to BGRA.
#include "capture/Capture.h"
#include "capture/PixelConvert.h"

#include "DeliveryThread.h"

#include <imageio/PictureSource.h>

#include <linux/videodev2.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace capture {
namespace {

// Asked for; the driver answers with the nearest size it has.
constexpr uint32_t wantedWidth = 1280;
constexpr uint32_t wantedHeight = 720;
// This is only a request; the loop in setUp maps as many buffers as the driver grants.
constexpr uint32_t bufferCount = 4;

// Retries only on EINTR; any other failure returns -1 with errno set.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do
        r = ::ioctl(fd, request, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

// card is the name that deviceNames and open use. When two nodes share a card name, only the
// lowest-numbered one can be opened.
struct Node {
    std::string path;
    std::string card;
};

// Capture devices that can stream, in the order of their node numbers.
std::vector<Node> listNodes() {
    // Pairs are sorted by node number, so video2 comes before video10, which a plain string sort
    // would reverse.
    std::vector<std::pair<int, std::string>> paths;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only "video" followed by one or more characters, all of them digits, is accepted.
        if (name.rfind("video", 0) == 0 && name.size() > 5 &&
            std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            paths.emplace_back(std::atoi(name.c_str() + 5), it->path().string());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<Node> nodes;
    for (const auto& entry : paths) {
        // A node that cannot be opened is skipped without any error.
        const int fd = ::open(entry.second.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability cap{};
        if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            // device_caps describes this node alone when DEVICE_CAPS is set. Nodes without capture
            // streaming, such as metadata nodes, are left out.
            const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING))
                nodes.push_back(Node{entry.second, std::string(reinterpret_cast<const char*>(cap.card),
                                                               strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card))});
        }
        ::close(fd);
    }
    return nodes;
}

// Reads errno, so it must be called right after the call that failed.
std::string lastError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The device and its buffers; co-owned by the delivery thread.
struct Stream {
    int fd = -1;
    uint32_t format = 0;
    int width = 0;
    int height = 0;
    std::size_t bytesPerLine = 0;
    // Mapped addresses and their lengths; the destructor unmaps every entry, including those from
    // a setUp that failed partway.
    std::vector<std::pair<void*, std::size_t>> buffers;
    // Set once STREAMON succeeds; the destructor turns streaming off before it unmaps the buffers.
    bool streaming = false;
    std::vector<uint8_t> bgra;  // the delivered frame, reused

    // Runs when the last owner lets go, which is either the session or its delivery thread.
    ~Stream() {
        if (streaming) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(fd, VIDIOC_STREAMOFF, &type);
        }
        for (const auto& b : buffers)
            ::munmap(b.first, b.second);
        if (fd >= 0)
            ::close(fd);
    }

    bool setUp(std::string& error) {
        bool formatSet = false;
        // YUYV is tried first. S_FMT may substitute another pixel format, so a fourcc only counts
        // if the driver returns it unchanged.
        for (uint32_t fourcc : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}) {
            v4l2_format fmt{};
            fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            fmt.fmt.pix.width = wantedWidth;
            fmt.fmt.pix.height = wantedHeight;
            fmt.fmt.pix.pixelformat = fourcc;
            fmt.fmt.pix.field = V4L2_FIELD_ANY;
            if (xioctl(fd, VIDIOC_S_FMT, &fmt) == 0 && fmt.fmt.pix.pixelformat == fourcc) {
                format = fourcc;
                width = int(fmt.fmt.pix.width);
                height = int(fmt.fmt.pix.height);
                // Guards against a driver that reports 0; only the YUYV path uses this value.
                bytesPerLine = std::max<std::size_t>(fmt.fmt.pix.bytesperline, std::size_t(width) * 2);
                formatSet = true;
                break;
            }
        }
        // A size that is zero or beyond imageio's pixel limit is refused with this same message.
        if (!formatSet || width <= 0 || height <= 0 || !imageio::withinPixelLimit(width, height)) {
            error = "The device offers neither YUYV nor MJPG frames";
            return false;
        }
        v4l2_requestbuffers req{};
        req.count = bufferCount;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        // The driver may grant a different count; the loop below uses the count it returns.
        if (xioctl(fd, VIDIOC_REQBUFS, &req) != 0 || req.count == 0) {
            error = lastError("Could not get capture buffers");
            return false;
        }
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (xioctl(fd, VIDIOC_QUERYBUF, &buf) != 0) {
                error = lastError("Could not query a capture buffer");
                return false;
            }
            void* p = ::mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buf.m.offset);
            if (p == MAP_FAILED) {
                error = lastError("Could not map a capture buffer");
                return false;
            }
            buffers.emplace_back(p, buf.length);
            // Each buffer is queued before streaming starts, so the driver has somewhere to write
            // the first frames.
            if (xioctl(fd, VIDIOC_QBUF, &buf) != 0) {
                error = lastError("Could not queue a capture buffer");
                return false;
            }
        }
        return true;
    }

    // Converts one filled buffer; false when it holds no usable frame.
    bool convert(const uint8_t* data, std::size_t used, FrameView& view) {
        if (format == V4L2_PIX_FMT_YUYV) {
            // The last row needs only width*2 bytes, not a full stride. At 1280x720 with 2560
            // bytes per line, that is 2560*719+2560 = 1843200 bytes.
            if (used < bytesPerLine * std::size_t(height - 1) + std::size_t(width) * 2)
                return false;
            bgra.resize(std::size_t(width) * height * 4);
            for (int y = 0; y < height; ++y)
                yuyvToRgbx(data + bytesPerLine * y, std::size_t(width), bgra.data() + std::size_t(width) * 4 * y, true);
            view = FrameView{bgra.data(), width, height, std::size_t(width) * 4};
            return true;
        }
        // Any format other than YUYV is decoded as a picture. Its raster is read as 4 bytes per
        // pixel, and red and blue are swapped into bgra.
        std::unique_ptr<imageio::PictureSource> source = imageio::PictureSource::createWithData(data, used);
        std::unique_ptr<imageio::Picture> picture = source ? source->createPicture() : nullptr;
        if (!picture || picture->rasterWidth <= 0 || picture->rasterHeight <= 0)
            return false;
        const std::size_t pixels = std::size_t(picture->rasterWidth) * std::size_t(picture->rasterHeight);
        bgra.resize(pixels * 4);
        swapRedBlue(picture->raster.get(), bgra.data(), pixels);
        view = FrameView{bgra.data(), picture->rasterWidth, picture->rasterHeight, std::size_t(picture->rasterWidth) * 4};
        return true;
    }
};

void pump(const std::shared_ptr<Stream>& s, const FrameSink& sink, const std::atomic<bool>& stopping) {
    while (!stopping) {
        pollfd p{s->fd, POLLIN, 0};
        // The thread starts without a wake function, so stop waits for this timeout, up to 50 ms.
        const int ready = ::poll(&p, 1, 50);  // wakes to look at stopping
        if (ready <= 0)
            continue;
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (xioctl(s->fd, VIDIOC_DQBUF, &buf) != 0) {
            // EAGAIN is expected on this non-blocking fd when no buffer is filled yet.
            if (errno == EAGAIN)
                continue;
            // The loop ends here, but isRunning still reports true until stop joins the thread.
            return;  // the device is gone
        }
        FrameView view;
        // The buffer index is checked against the mapped count, and bytesused is clamped to the
        // mapping length. Frames flagged as errors are skipped, but their buffer is still
        // requeued.
        if (buf.index < s->buffers.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR) &&
            s->convert(static_cast<const uint8_t*>(s->buffers[buf.index].first),
                       std::min<std::size_t>(buf.bytesused, s->buffers[buf.index].second), view))
            sink(view);
        // The buffer is requeued only after the sink returns, and bgra is reused on the next
        // frame. A view is valid only during the sink call.
        xioctl(s->fd, VIDIOC_QBUF, &buf);
    }
}

class V4l2Session : public ThreadedSession {
public:
    explicit V4l2Session(std::shared_ptr<Stream> stream) : stream(std::move(stream)) {}

    bool start(FrameSink sink, std::string& error) override {
        stop();
        // STREAMON is issued once per Stream; a restart after stop keeps the stream on and only
        // starts a new thread.
        if (!stream->streaming) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (xioctl(stream->fd, VIDIOC_STREAMON, &type) != 0) {
                error = lastError("Could not start streaming");
                return false;
            }
            stream->streaming = true;
        }
        std::shared_ptr<Stream> s = stream;
        thread.start([s, sink](const std::atomic<bool>& stopping) { pump(s, sink, stopping); }, {});
        return true;
    }

private:
    std::shared_ptr<Stream> stream;
};

class V4l2Backend : public Backend {
public:
    // Each call rescans /dev and opens every video node.
    std::vector<std::string> deviceNames() override {
        std::vector<std::string> names;
        for (const Node& n : listNodes())
            names.push_back(n.card);
        return names;
    }

    std::string defaultDeviceName() override {
        const std::vector<Node> nodes = listNodes();
        // The default is the lowest-numbered node that can capture and stream.
        return nodes.empty() ? "" : nodes.front().card;
    }

    std::unique_ptr<Session> open(const std::string& name, std::string& error) override {
        for (const Node& n : listNodes()) {
            if (n.card != name)
                continue;
            auto stream = std::make_shared<Stream>();
            stream->fd = ::open(n.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (stream->fd < 0) {
                error = lastError("Could not open " + n.path);
                return nullptr;
            }
            // On failure the Stream is dropped, and its destructor closes the fd and unmaps any
            // buffers already mapped.
            if (!stream->setUp(error))
                return nullptr;
            return std::unique_ptr<Session>(new V4l2Session(stream));
        }
        error = "No such device";
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<Backend> v4l2Backend() { return std::make_shared<V4l2Backend>(); }

}  // namespace capture
