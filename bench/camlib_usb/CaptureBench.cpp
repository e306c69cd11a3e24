// One 1 MiB picture through the exported captureJpeg from a simulated W5j
// and W83, and the same USB transfers replayed straight on the simulated
// host. captureJpeg minus the replay is what the library adds.
#include "KiroUsbCtrlDll.h"

#include <simcams/SimCameras.h>
#include <simcams/SimJpeg.h>
#include <usb/SimUsbHost.h>

#include <QCoreApplication>
#include <benchmark/benchmark.h>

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

void BM_CaptureJpeg(benchmark::State& state, int which)
{
    Camera& camera = setup().cameras[which];
    long bytes = 0;
    for (auto _ : state) {
        char* data = nullptr;
        if (captureJpeg(camera.id, &data, _stParameter{1, 80}, &bytes) != 0) {
            state.SkipWithError("captureJpeg failed");
            break;
        }
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    camera.device->clearTransfers();
    char* data = nullptr;
    captureJpeg(camera.id, &data, _stParameter{1, 80}, &bytes);
    state.counters["transfers"] = double(camera.device->transferCount());
}

// The transfers one captureJpeg makes, replayed on the simulated host alone.
void BM_TransfersAlone(benchmark::State& state, int which)
{
    Camera& camera = setup().cameras[which];
    camera.device->clearTransfers();
    char* data = nullptr;
    long bytes = 0;
    captureJpeg(camera.id, &data, _stParameter{1, 80}, &bytes);
    const std::vector<usb::SimTransfer> script = camera.device->transfers();

    // A second handle on the same camera, opened straight through the host.
    const usb::SimDeviceSpec spec = camera.device->spec();
    auto device = usb::SimUsbHost::instance().findDevices(spec.vendorId, spec.productId).front();
    std::unique_ptr<usb::Interface> interface;
    device->open();
    device->firstInterface(interface);
    interface->open();
    // Pipe references by endpoint address.
    std::vector<uint8_t> pipeOf(256, 0);
    for (size_t i = 0; i < spec.alt0.size(); ++i)
        pipeOf[spec.alt0[i].address] = uint8_t(i + 1);
    std::vector<uint8_t> buffer(1 << 17);

    for (auto _ : state) {
        for (const usb::SimTransfer& t : script) {
            const uint8_t pipe = pipeOf[t.endpoint];
            if (usb::isInEndpoint(t.endpoint)) {
                uint32_t size = uint32_t(std::min(t.requested, buffer.size()));
                interface->readPipe(pipe, buffer.data(), size, t.timeoutMs, t.timeoutMs);
            } else {
                interface->writePipe(pipe, t.bytes.data(), uint32_t(t.bytes.size()), t.timeoutMs, t.timeoutMs);
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["transfers"] = double(script.size());
    interface->close();
    device->close();
}

}  // namespace

BENCHMARK_CAPTURE(BM_CaptureJpeg, W5j_1MiB, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TransfersAlone, W5j_1MiB, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CaptureJpeg, W83_1MiB, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TransfersAlone, W83_1MiB, 1)->Unit(benchmark::kMicrosecond);
