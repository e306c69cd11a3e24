// svipread [--v1 | --rects] FILE
//
// Reads FILE as a grey picture and prints what the recogniser makes of it:
// by default the element array with the meta element (an empty output when
// nothing was found), with --v1 the first sheet's block array, with --rects
// the quick rectangle search. FILE is a PNG (colour is converted to grey) or
// a ".svi" blob: little-endian u32 width, u32 height, then width * height
// grey bytes, top row first.
#include <cstdint>
#include <cstdio>
#include <utility>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "SVIP.h"
#include "SheetGen.h"

namespace {

struct Grey {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le32(const unsigned char* p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

Grey readSvi(const std::string& path) {
    const std::vector<unsigned char> bytes = readFile(path);
    if (bytes.size() < 8) throw std::runtime_error(path + ": shorter than the 8-byte header");
    const uint64_t w = le32(&bytes[0]), h = le32(&bytes[4]);
    // Checked before anything is sized from the header.
    if (w > INT32_MAX || h > INT32_MAX || w * h > bytes.size() - 8)
        throw std::runtime_error(path + ": header says " + std::to_string(w) + " x " + std::to_string(h) +
                                 " but the file holds " + std::to_string(bytes.size() - 8) + " samples");
    Grey g;
    g.width = static_cast<int>(w);
    g.height = static_cast<int>(h);
    g.pixels.assign(bytes.begin() + 8, bytes.begin() + 8 + w * h);
    return g;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

int usage() {
    std::cerr << "usage: svipread [--v1 | --rects] FILE.png|FILE.svi\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode, path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--v1" || arg == "--rects") {
            if (!mode.empty()) return usage();
            mode = arg;
        } else if (arg == "-h" || arg == "--help") {
            return usage();
        } else if (path.empty()) {
            path = arg;
        } else {
            return usage();
        }
    }
    if (path.empty()) return usage();
    try {
        Grey grey;
        if (endsWith(path, ".svi")) {
            grey = readSvi(path);
        } else {
            sheetgen::Picture picture = sheetgen::readPng(path);
            grey = {picture.width, picture.height, std::move(picture.pixels)};
        }
        const unsigned char* px = grey.pixels.empty() ? nullptr : grey.pixels.data();
        SVIP svip;
        std::string text;
        if (mode == "--v1")
            text = svip.readImageV1(grey.width, grey.height, px, false);
        else if (mode == "--rects")
            text = SVIP::hasRect(grey.width, grey.height, px);
        else
            text = svip.readImage(grey.width, grey.height, px, false, true, false);
        std::cout << text << std::flush;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "svipread: " << e.what() << "\n";
        return 1;
    }
}
