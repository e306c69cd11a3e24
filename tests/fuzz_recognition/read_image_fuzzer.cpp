// Feeds the reader two kinds of picture:
//  - raw: a small width and height from the first bytes, samples from the
//    rest (repeated to fill the picture);
//  - sheet: a generated answer sheet whose layout and camera come from the
//    bytes, with marks painted over it from the remaining bytes, so the
//    input reaches the grid code with strange but plausible bubbles.
// Every reading must end without a crash, a sanitizer report or a hang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "SVIP.h"
#include "SheetGen.h"

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t next() { return pos < size ? data[pos++] : 0; }
    double unit() { return next() / 255.0; }  // 0..1
};

void readAll(int width, int height, const unsigned char* pixels, uint8_t flags) {
    SVIP svip;
    svip.readImage(width, height, pixels, flags & 1, flags & 2, flags & 4);
    svip.readImageV1(width, height, pixels, flags & 8);
}

void rawPicture(Bytes& in) {
    const int width = 1 + in.next() % 200;
    const int height = 1 + in.next() % 200;
    const uint8_t flags = in.next();
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height, 255);
    const size_t rest = in.size - in.pos;
    if (rest > 0)
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = in.data[in.pos + i % rest];
    readAll(width, height, pixels.data(), flags);
}

void sheetPicture(Bytes& in) {
    sheetgen::PictureSpec spec;
    spec.width = 320 + 8 * (in.next() % 31);  // 320 .. 560: small keeps runs quick
    spec.height = spec.width * 3 / 4;
    spec.supersample = 1;
    const int sheets = 1 + in.next() % 2;
    for (int s = 0; s < sheets; ++s) {
        sheetgen::SheetSpec sheet = sheetgen::makeSheet(40 + 370 * s, 60 + in.next() % 40, 330, 420);
        const int grids = 1 + in.next() % 3;
        for (int g = 0; g < grids; ++g) {
            const int rows = 1 + in.next() % 20;
            const int cols = 1 + in.next() % 8;
            const double dx = 10 + in.next() % 31;
            const double dy = 10 + in.next() % 31;
            const double radius = 2 + in.unit() * 8;
            sheetgen::GridSpec grid =
                sheetgen::makeGrid(sheet.x + 20 + 150 * (g % 2), sheet.y + 20 + 130 * g, rows, cols, dx, dy, radius);
            for (int i = 0; i < rows * cols; ++i) grid.filled[i] = in.next() & 1;
            sheet.grids.push_back(grid);
        }
        spec.sheets.push_back(sheet);
    }
    if (in.next() & 1) sheetgen::addFrameCodes(spec, spec.sheets[0], "123456789", "987654321");
    spec.camera.rotation = (in.unit() - 0.5) * 40;
    spec.camera.perspectiveX = (in.unit() - 0.5) * 0.3;
    spec.camera.perspectiveY = (in.unit() - 0.5) * 0.3;
    spec.camera.blur = in.unit() * 2;
    spec.camera.noise = in.unit() * 30;
    spec.camera.seed = in.next();
    spec.camera.lighting = in.unit() * 0.6;
    const uint8_t flags = in.next();

    sheetgen::Picture pic;
    try {
        pic = sheetgen::render(spec);
    } catch (const sheetgen::SpecError&) {
        return;  // a layout the generator refuses is no input for the reader
    }
    // Painted marks: x, y, size, value.
    while (in.size - in.pos >= 4) {
        const int x = in.next() * pic.width / 256;
        const int y = in.next() * pic.height / 256;
        const int size = 1 + in.next() % 16;
        const uint8_t value = in.next();
        for (int yy = y; yy < std::min(pic.height, y + size); ++yy)
            for (int xx = x; xx < std::min(pic.width, x + size); ++xx) pic.pixels[xx + static_cast<size_t>(yy) * pic.width] = value;
    }
    readAll(pic.width, pic.height, pic.pixels.data(), flags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Bytes in{data, size};
    if (in.next() & 1)
        sheetPicture(in);
    else
        rawPicture(in);
    return 0;
}
