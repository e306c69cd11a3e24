// sheet_jpeg OUT.jpg WIDTH HEIGHT BYTES: a generated answer sheet as a JPEG
// of about BYTES bytes, what the browser test's camera shows. Noise gives the
// encoder something to spend bytes on; the quality is searched so the file
// lands near the asked size. Prints the size and the quality used.
#include "SheetGen.h"

#include <imageio/JpegEncoder.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: sheet_jpeg OUT.jpg WIDTH HEIGHT BYTES\n";
        return 2;
    }
    sheetgen::PictureSpec spec = sheetgen::standardPicture();
    spec.width = std::atoi(argv[2]);
    spec.height = std::atoi(argv[3]);
    spec.supersample = 2;
    spec.camera.noise = 6;
    spec.camera.lighting = 0.2;
    const long target = std::atol(argv[4]);
    sheetgen::Picture picture;
    try {
        picture = sheetgen::render(spec);
    } catch (const std::exception& e) {
        std::cerr << "sheet_jpeg: " << e.what() << "\n";
        return 1;
    }
    std::vector<std::uint8_t> rgbx(picture.pixels.size() * 4);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        rgbx[4 * i] = rgbx[4 * i + 1] = rgbx[4 * i + 2] = rgbx[4 * i + 3] = picture.pixels[i];

    // Size grows with quality; bisect towards the target.
    double lo = 0.05, hi = 1.0, bestQuality = hi;
    std::vector<std::uint8_t> best;
    for (int step = 0; step < 12; ++step) {
        const double quality = (lo + hi) / 2;
        std::vector<std::uint8_t> jpeg =
            imageio::encodeJpeg(rgbx.data(), picture.width, picture.height, picture.width * 4u, quality);
        if (jpeg.empty()) {
            std::cerr << "sheet_jpeg: the encoder refused the picture\n";
            return 1;
        }
        if (best.empty() || std::labs(long(jpeg.size()) - target) < std::labs(long(best.size()) - target)) {
            best = jpeg;
            bestQuality = quality;
        }
        (long(jpeg.size()) < target ? lo : hi) = quality;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(best.data()), long(best.size()));
    if (!out) {
        std::cerr << "sheet_jpeg: cannot write " << argv[1] << "\n";
        return 1;
    }
    std::printf("%zu bytes at quality %.3f\n", best.size(), bestQuality);
    return 0;
}
