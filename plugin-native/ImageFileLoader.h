#pragma once
// Picture decoding and JPEG encoding for the whole process. get() returns
// the one loader; it holds no state and may be used from any thread.
// Decoding failures are std::runtime_error with fixed texts.

#include <boost/noncopyable.hpp>
#include <boost/shared_array.hpp>

#include <cstdint>
#include <string>

class ImageFileLoader : boost::noncopyable {
public:
    // Decodes an in-memory picture into RGBX (4 bytes a pixel, top row
    // first). width and height are the box on entry and the result size on
    // exit: a picture smaller than the box in both directions keeps its size;
    // otherwise a landscape picture is scaled to the box width, any other to
    // the box height, keeping the aspect. ok is true on success.
    virtual boost::shared_array<uint8_t> loadImageData(const uint8_t* bytes, int length, int& width,
                                                       int& height, bool& ok) = 0;
    // Decodes the first picture of a file at its own size into RGBX.
    virtual boost::shared_array<uint8_t> loadImage(const std::string& path, int& width, int& height,
                                                   bool& ok) = 0;
    // Encodes RGBX pixels (4 bytes a pixel despite the name, top row first)
    // as JPEG at quality 0.45. length is the number of bytes returned; 0 and
    // an empty array when there is nothing to encode.
    virtual boost::shared_array<uint8_t> getJpegDataFrom24bpp(uint8_t* pixels, int width, int height,
                                                             unsigned& length) = 0;
    virtual ~ImageFileLoader() = default;

    // Created on first use, never destroyed before the process ends.
    static ImageFileLoader* get();
};
