// Any bytes through the camera-frame decoder: an error or a picture, never
// a crash.
#include "ImageFileLoader.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > size_t(INT_MAX)) return 0;
    int width = 640, height = 480;
    bool ok = false;
    try {
        ImageFileLoader::get()->loadImageData(data, int(size), width, height, ok);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
