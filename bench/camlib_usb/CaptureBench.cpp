// One 1 MiB picture through the exported captureJpeg from a simulated W5j
// and W83, against the same USB transfers replayed straight on the simulated
// host: captureJpeg minus the replay is what the library adds. Where the
// allocator hands 1 MiB buffers back to the system after each picture, the
// page faults of fresh ones dominate; with
// GLIBC_TUNABLES=glibc.malloc.mmap_threshold=67108864 the copies alone show.
#include "KiroUsbCtrlDll.h"

#include <simcams/SimCameras.h>
#include <simcams/SimJpeg.h>
#include <usb/SimUsbHost.h>

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr size_t kPictureBytes = 1 << 20;

// A grainy picture of at least 1 MiB.
simcam::Bytes megabyteJpeg(bool cameraTables)
{
    for (int width = 1024;; width += 256) {
        simcam::Bytes jpeg = simcam::testJpeg(width, width * 3 / 4, cameraTables);
        if (jpeg.size() >= kPictureBytes)
            return jpeg;
    }
}

struct Camera {
    long id;
    std::shared_ptr<simcam::CameraModel> model;
    std::shared_ptr<usb::SimDevice> device;
};

// The library set up once over two simulated cameras.
struct Setup {
    Setup()
    {
        static int argc = 1;
        static char name[] = "camlib_capture_bench";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);

        auto w5j = std::make_shared<simcam::FirstGenCamera>(false);
        w5j->setJpeg(megabyteJpeg(true));
        auto w83 = std::make_shared<simcam::W83Camera>();
        w83->setJpeg(megabyteJpeg(false));
        cameras[0] = {0x09A1000E, w5j, usb::SimUsbHost::instance().attach(w5j->spec(simcam::kW5jProduct), w5j)};
        cameras[1] = {0x09A1001D, w83, usb::SimUsbHost::instance().attach(simcam::W83Camera::spec(), w83)};
        initialize();
    }
    std::unique_ptr<QCoreApplication> app;
    Camera cameras[2];
};

Setup& setup()
{
    static Setup* s = new Setup;
    return *s;
}

// The transfers one captureJpeg makes, replayed on a second handle of the
// same simulated camera, straight through the host.
class Replay {
public:
    explicit Replay(Camera& camera)
    {
        camera.device->clearTransfers();
        char* data = nullptr;
        captureJpeg(camera.id, &data, _stParameter{1, 80}, &m_bytes);
        m_script = camera.device->transfers();
        const usb::SimDeviceSpec spec = camera.device->spec();
        m_device = usb::SimUsbHost::instance().findDevices(spec.vendorId, spec.productId).front();
        m_device->open();
        m_device->firstInterface(m_interface);
        m_interface->open();
        for (size_t i = 0; i < spec.alt0.size(); ++i)
            m_pipeOf[spec.alt0[i].address] = uint8_t(i + 1);
    }
    ~Replay()
    {
        m_interface->close();
        m_device->close();
    }
    void run()
    {
        for (const usb::SimTransfer& t : m_script) {
            const uint8_t pipe = m_pipeOf[t.endpoint];
            if (usb::isInEndpoint(t.endpoint)) {
                uint32_t size = uint32_t(std::min(t.requested, m_buffer.size()));
                m_interface->readPipe(pipe, m_buffer.data(), size, t.timeoutMs, t.timeoutMs);
            } else {
                m_interface->writePipe(pipe, t.bytes.data(), uint32_t(t.bytes.size()), t.timeoutMs, t.timeoutMs);
            }
        }
    }
    long bytes() const { return m_bytes; }
    size_t transfers() const { return m_script.size(); }

private:
    long m_bytes = 0;
    std::vector<usb::SimTransfer> m_script;
    std::shared_ptr<usb::Device> m_device;
    std::unique_ptr<usb::Interface> m_interface;
    uint8_t m_pipeOf[256] = {};
    std::vector<uint8_t> m_buffer = std::vector<uint8_t>(1 << 17);
};

double microseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Each iteration takes one picture through captureJpeg, then replays its
// transfers alone; taking them in turns keeps a busy machine from favouring
// either. overhead_us is the library's own time per picture.
void BM_CaptureJpeg(benchmark::State& state, int which)
{
    Camera& camera = setup().cameras[which];
    Replay replay(camera);
    using Clock = std::chrono::steady_clock;
    Clock::duration captureTime{}, transferTime{};
    for (auto _ : state) {
        char* data = nullptr;
        long bytes = 0;
        const auto t0 = Clock::now();
        const int result = captureJpeg(camera.id, &data, _stParameter{1, 80}, &bytes);
        const auto t1 = Clock::now();
        replay.run();
        const auto t2 = Clock::now();
        if (result != 0) {
            state.SkipWithError("captureJpeg failed");
            break;
        }
        captureTime += t1 - t0;
        transferTime += t2 - t1;
    }
    const double n = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["capture_us"] = microseconds(captureTime) / n;
    state.counters["transfers_us"] = microseconds(transferTime) / n;
    state.counters["overhead_us"] = microseconds(captureTime - transferTime) / n;
    state.counters["transfers"] = double(replay.transfers());
    state.SetBytesProcessed(int64_t(state.iterations()) * replay.bytes());
}

}  // namespace

BENCHMARK_CAPTURE(BM_CaptureJpeg, W5j_1MiB, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CaptureJpeg, W83_1MiB, 1)->Unit(benchmark::kMicrosecond);
