// One frame from the shim client's hand-over (imageCallbackJPEG) to the
// native-messaging bytes on the host's output: data URL, the page call
// scheduled on the main thread, the bridge's Call message, its split into
// parts and the framing. The shim round trip itself is measured by the
// shim's own benchmark.
#include "JpegCamera.h"
#include "SVPlugin2.h"
#include "SVPlugin2API.h"

#include <fb/bridge/Colony.h>
#include <fb/bridge/NativeMessaging.h>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

class FrameSource : public KiroPassThrough {
public:
    FrameSource() : KiroPassThrough(noShim()) {}
    std::vector<std::string> getCameraList() override { return {"D22T"}; }
    void connect(const std::string&) override {}
    void frame(const std::string& bytes) {
        imageCallbackJPEG(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
};

void BM_PassThrough(benchmark::State& state) {
    // As svhost does: freed frame memory stays in the heap.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    auto source = boost::make_shared<FrameSource>();
    SVPlugin2::setKiroFactoryMaker([source](const std::string&, const std::shared_ptr<const process::WakeUp>&) {
        return JpegCameraMulti::KiroFactory([source] { return boost::shared_ptr<KiroPassThrough>(source); });
    });
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    FB::NativeMessaging::FrameWriter writer(null);
    std::size_t calls = 0;
    {
        FB::Bridge::Colony colony(FB::getFactoryInstance(), "/nowhere/libSVPlugin2.so",
                                  [&](const std::string& text) { writer.write(text); });
        colony.receive(R"({"cmd":"New","id":1,"mimetype":"application/x-svplugin2"})");
        colony.pump(std::chrono::milliseconds(100));
        // The page function as the bridge makes it for {"$function":1}; the
        // callback is installed as setImageCallback does, past the handshake.
        std::string jpeg(static_cast<std::size_t>(state.range(0)), '\0');
        for (std::size_t i = 0; i < jpeg.size(); ++i)
            jpeg[i] = static_cast<char>(i * 131);
        auto page = boost::make_shared<FB::Bridge::BridgeFunction>(colony.getHost(),
                                                                    std::make_shared<FB::Bridge::Sender>(
                                                                        [&](const std::string& text) {
                                                                            ++calls;
                                                                            writer.write(text);
                                                                        }),
                                                                    std::make_shared<FB::Bridge::PageFunctions>(), 1);
        source->setImageCallback([page](const std::string& format, const unsigned char* data, long length) {
            SVPlugin2API::forwardFrame(page, format, data, length);
        });
        for (auto _ : state) {
            std::size_t before = calls;
            source->frame(jpeg);
            while (calls == before)
                colony.pump(std::chrono::milliseconds(10));
        }
        state.SetBytesProcessed(state.iterations() * state.range(0));
        source->setImageCallback(ImageCallback());
    }
    ::close(null);
    SVPlugin2::setKiroFactoryMaker(SVPlugin2::KiroFactoryMaker());
}
BENCHMARK(BM_PassThrough)->Arg(250 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);

} // namespace
