#pragma once
// Image sources: one picture at a time from a file, for the folder and file
// scanner. Use: next(); when true, getData() and getReportFilename() for
// that picture; next() again. A source is used by one thread at a time.

#include <boost/shared_array.hpp>

#include <cstdint>
#include <string>

// What an image source returns for its current picture.
struct ImageData {
    enum Format : int32_t {
        NoPicture = 0,
        RgbBottomUp = 1,  // 3 bytes a pixel (R, G, B), first row in memory is the bottom row
        RgbxTopDown = 3   // 4 bytes a pixel (R, G, B, ignored), top row first
    };

    boost::shared_array<uint8_t> pixels;  // empty when there is no picture
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = NoPicture;
};

class ImageSource {
public:
    explicit ImageSource(const std::string& path) : path(path) {}
    virtual ~ImageSource() = default;

    // Advances to the next picture; false when there is none.
    virtual bool next() = 0;
    virtual ImageData getData() = 0;
    // The name results for the current picture are reported under; here the
    // file name with its extension, as UTF-8: each byte of the name that is
    // not part of a well-formed sequence becomes U+FFFD.
    virtual std::string getReportFilename();

protected:
    std::string path;
};

// A single picture file of any format the image file loader reads.
class BasicImageSource : public ImageSource {
public:
    explicit BasicImageSource(const std::string& path) : ImageSource(path) {}

    bool next() override;
    // Decoding failures leave as std::runtime_error from the loader.
    ImageData getData() override;

private:
    bool done = false;
};
