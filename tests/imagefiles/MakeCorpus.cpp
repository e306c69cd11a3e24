// Writes the small seed corpus of the image fuzzers:
//   imagefiles_corpus <tests/fuzz/corpus folder>
#include "Fixtures.h"

#include <filesystem>
#include <iostream>

// Returns 2 on wrong usage. Otherwise it writes the load-fuzzer seeds and the TIFF-fuzzer seeds
// into two subfolders, which it creates if needed, and returns 0.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: imagefiles_corpus <corpus folder>\n";
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path root = argv[1];
    const fs::path load = root / "imagefiles_load_fuzzer", tiff = root / "imagefiles_tiff_fuzzer";
    fs::create_directories(load);
    fs::create_directories(tiff);
    const auto img = fixtures::cameraLike(24, 16);
    std::vector<uint8_t> indices(24 * 16);
    // Cycles the palette indices 0, 1, 2 across all 384 pixels so that every one of the three
    // palette entries is used.
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i % 3);
    const std::vector<fixtures::Rgb> palette = {{0, 0, 0}, {250, 250, 250}, {200, 20, 20}};
    fixtures::writeFile((load / "baseline.jpg").string(), fixtures::jpeg(img, 75));
    fixtures::writeFile((load / "progressive.jpg").string(), fixtures::jpeg(img, 75, true));
    fixtures::writeFile((load / "grey.jpg").string(), fixtures::jpeg(img, 75, false, true));
    fixtures::writeFile((load / "plain.png").string(), fixtures::png(img));
    // An alpha value of 128 for every pixel gives the PNG a uniform, partly transparent alpha
    // channel.
    std::vector<uint8_t> alpha(24 * 16, 128);
    fixtures::writeFile((load / "alpha.png").string(), fixtures::png(img, &alpha));
    fixtures::writeFile((load / "plain.gif").string(), fixtures::gif(24, 16, indices, palette, 2));
    fixtures::writeFile((load / "interlaced.gif").string(), fixtures::gif(24, 16, indices, palette, -1, true));
    fixtures::writeFile((load / "plain.bmp").string(), fixtures::bmp(img));
    fixtures::writeFile((tiff / "one.tif").string(), fixtures::tiff({img}));
    // Three pages of different sizes exercise the TIFF fuzzer's walk across several directories.
    fixtures::writeFile((tiff / "three.tif").string(),
                        fixtures::tiff({img, fixtures::quadrants(4, 4), fixtures::quadrants(2, 6)}));
    return 0;
}
