#pragma once

#include "ImageFileLoader.h"

// The loader over the platform's image I/O and drawing layer.
class ImageFileLoaderMac : public ImageFileLoader {
public:
    boost::shared_array<uint8_t> loadImageData(const uint8_t* bytes, int length, int& width,
                                               int& height, bool& ok) override;
    boost::shared_array<uint8_t> loadImage(const std::string& path, int& width, int& height,
                                           bool& ok) override;
    boost::shared_array<uint8_t> getJpegDataFrom24bpp(uint8_t* pixels, int width, int height,
                                                     unsigned& length) override;
};

struct FitSize {
    int width;
    int height;
};

// The size loadImageData gives a pw x ph picture for a bw x bh box. Only the
// width is matched for a landscape picture and only the height otherwise, so
// a landscape picture narrower in aspect than the box comes out taller than
// bh (600 x 500 into 640 x 480 gives 640 x 533). A result that does not fit
// in an int is reported as 0.
FitSize fitIntoBox(int pw, int ph, int bw, int bh);
