// One 1 MiB picture through CommandPresenter from the emulated W5j (code 100)
// and W83 (codes 100 and 600), answered at once by the simulated host.
#include "ClPresenterW5j.h"
#include "ClPresenterW83.h"

#include <simcams/SimCameras.h>
#include <simcams/SimJpeg.h>
#include <usb/SimUsbHost.h>

#include <QCoreApplication>
#include <QStringList>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The least size, in bytes, of the test picture each emulated camera returns.
constexpr size_t kPictureBytes = 1 << 20;

void ensureApplication()
{
    if (!QCoreApplication::instance()) {
        // Kept static because the application object refers to argc and argv for its whole life.
        // It is never deleted, so later benchmarks reuse it.
        static int argc = 1;
        static char name[] = "camlib_presenter_bench";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

void run(benchmark::State& state, ClDeviceInfo& presenter, int code, usb::SimDevice& device)
{
    if (presenter.open() != 0) {
        state.SkipWithError("open failed");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        // Rebuilt every pass: the call takes the "1", "80" list as input and leaves the picture in
        // the same QVariant, whose byte size is then counted.
        QVariant picture = QStringList{"1", "80"};
        if (presenter.CommandPresenter(code, picture) != 0) {
            state.SkipWithError("picture failed");
            break;
        }
        bytes += picture.toByteArray().size();
        // The host's own record of every transfer is not the presenter's cost.
        state.PauseTiming();
        // Without clearing, the recorded transfers would grow across iterations.
        device.clearTransfers();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(bytes);
    // Detaching lets the next benchmark attach its own camera with nothing left from this one.
    usb::SimUsbHost::instance().detachAll();
}

void BM_W5jPicture(benchmark::State& state)
{
    ensureApplication();
    auto camera = std::make_shared<simcam::FirstGenCamera>(false);
    // Static, so the picture is generated once and not on each repetition.
    static const simcam::Bytes jpeg = simcam::testJpegOfAtLeast(kPictureBytes, true);
    camera->setJpeg(jpeg);
    auto device = usb::SimUsbHost::instance().attach(camera->spec(simcam::kW5jProduct), camera);
    ClPresenterW5j presenter(0x09A1000E);
    run(state, presenter, 100, *device);
}

void BM_W83Picture(benchmark::State& state, int code)
{
    ensureApplication();
    auto camera = std::make_shared<simcam::W83Camera>();
    static const simcam::Bytes jpeg = simcam::testJpegOfAtLeast(kPictureBytes, false);
    camera->setJpeg(jpeg);
    auto device = usb::SimUsbHost::instance().attach(simcam::W83Camera::spec(), camera);
    ClPresenterW83 presenter(0x09A1001D);
    run(state, presenter, code, *device);
}

}  // namespace

BENCHMARK(BM_W5jPicture)->Name("W5jPicture_1MiB")->Unit(benchmark::kMicrosecond);
// The same W83 set-up runs once with each command code.
BENCHMARK_CAPTURE(BM_W83Picture, code100_1MiB, 100)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_W83Picture, code600_1MiB, 600)->Unit(benchmark::kMicrosecond);
