// Writes what the test variant of the camera library shows: a generated
// answer sheet as each simulated camera's JPEG, and the "simcameras.txt"
// that attaches a W5j and a W83.
//
//     kiro_sim_sheets FOLDER
//
// The W5j's sheet has the bar codes 123456789 / 987654321, the W83's
// 135792468 / 864297531, so a reader can tell which camera it saw.
#include <SheetGen.h>
#include <imageio/JpegEncoder.h>
#include <simcams/SimJpeg.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

sheetgen::Picture sheet(const std::string& top, const std::string& bottom, uint64_t seed)
{
    sheetgen::PictureSpec spec;
    sheetgen::SheetSpec outline = sheetgen::makeSheet(150, 110, 480, 310);
    sheetgen::GridSpec grid = sheetgen::makeGrid(200, 150, 10, 5);
    sheetgen::fillOnePerRow(grid, seed);
    outline.grids.push_back(grid);
    spec.sheets.push_back(outline);
    sheetgen::addFrameCodes(spec, outline, top, bottom);
    return sheetgen::render(spec);
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bool(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: kiro_sim_sheets FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    const sheetgen::Picture w5j = sheet("123456789", "987654321", 7);
    const sheetgen::Picture w83 = sheet("135792468", "864297531", 11);

    // A W5j sends scan data under a fixed header: its picture must use the camera's tables.
    std::vector<uint8_t> rgb;
    for (uint8_t grey : w5j.pixels)
        rgb.insert(rgb.end(), {grey, grey, grey});
    const std::vector<uint8_t> w5jJpeg = simcam::encodeJpeg422(rgb.data(), w5j.width, w5j.height, 90, true);

    std::vector<uint8_t> rgbx;
    for (uint8_t grey : w83.pixels)
        rgbx.insert(rgbx.end(), {grey, grey, grey, 255});
    const std::vector<uint8_t> w83Jpeg =
        imageio::encodeJpeg(rgbx.data(), w83.width, w83.height, size_t(w83.width) * 4, 0.9);

    if (w5jJpeg.empty() || w83Jpeg.empty() || !write(folder + "/w5j.jpg", w5jJpeg)
        || !write(folder + "/w83.jpg", w83Jpeg)) {
        std::cerr << "kiro_sim_sheets: cannot write the pictures into " << folder << "\n";
        return 1;
    }
    std::ofstream list(folder + "/simcameras.txt");
    list << "W5j w5j.jpg\nW83 w83.jpg\n";
    return list ? 0 : 1;
}
