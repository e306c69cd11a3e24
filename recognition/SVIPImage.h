// 8-bit grey rasters, the named set of them that one reading works in, and
// the preprocessing filters.
//
// Ownership: every filter returns a new Image that the caller owns (the set,
// once stored in it); no filter changes its input. A pointer got from an
// ImageSet stays valid until that name is replaced or removed or the set is
// destroyed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace SVIPTypes {

// Row-major, stride = width, sample (x, y) at x + y * width. 0 is black and
// 255 white in input images; in "hdome" 255 is the darkest ink.
class Image {
public:
    unsigned char* data;
    int size;  // width * height
    int width;
    int height;

    Image(int width, int height);                            // samples not initialised
    Image(int width, int height, const unsigned char* src);  // copy of width * height samples (zeros when src is null)
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Takes other's size and a copy of its samples.
    void copy(const Image& other);

    unsigned char* row(int y) { return data + static_cast<long>(y) * width; }
    const unsigned char* row(int y) const { return data + static_cast<long>(y) * width; }
    unsigned char& at(int x, int y) { return data[x + static_cast<long>(y) * width]; }
    unsigned char at(int x, int y) const { return data[x + static_cast<long>(y) * width]; }
    // Sample (x, y), or outside when that lies off the image.
    int atOr(int x, int y, int outside) const {
        return x < 0 || y < 0 || x >= width || y >= height ? outside : at(x, y);
    }

private:
    void allocate(int width, int height);
};

// The images of one reading, by name (ascending byte order). The set owns
// every image in it.
class ImageSet {
public:
    // scale 1 stores a copy of pixels as "original"; any other scale stores
    // the input reduced by scaleDownMinFilter(scale) and keeps width / scale,
    // height / scale. pixels may be null only when width * height is 0.
    ImageSet(int width, int height, const unsigned char* pixels, int scale);
    ~ImageSet();
    ImageSet(const ImageSet&) = delete;
    ImageSet& operator=(const ImageSet&) = delete;

    // Builds "small", "bg" and "hdome" from "original".
    void process();

    std::vector<std::string> getImages() const;
    void remove(const std::string& name);

    // Null when there is no image of that name.
    Image* get(const std::string& name) const;
    Image* operator[](const std::string& name) const { return get(name); }
    // Takes ownership; an image already stored under name is released
    // (storing the same pointer again is a no-op).
    void store(const std::string& name, Image* image);

    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::map<std::string, Image*> images_;
    int width_;
    int height_;
};

// Mean of the 2 x 2 samples at the top left of each s x s cell; w/s x h/s.
Image* scaleDownFilter(const Image* image, int s);
// Minimum of each s x s cell; w/s x h/s.
Image* scaleDownMinFilter(const Image* image, int s);
// Max / min over the samples at offsets -4, -2, 0, 2, 4 along one axis.
// Outside samples count 0 in a maximum and 255 in a minimum.
Image* dilateH24Filter(const Image* image);
Image* dilateV24Filter(const Image* image);
Image* erodeH24Filter(const Image* image);
Image* erodeV24Filter(const Image* image);
// Max / min over a sample and its four neighbours.
Image* dilateSmallFilter(const Image* image);
Image* erodeSmallFilter(const Image* image);
// (sample + four neighbours) / 5; outside neighbours count 0.
Image* blurFilter(const Image* image);
// Darkness of each sample relative to its paper, stretched to 255 and
// blurred when the result is noisy. Same size as image.
Image* hdomeFilter(const Image* image, const Image* background);

int otsuThreshold(const Image* image);
int otsuMinimizer(const int* histogram, int bins);

}  // namespace SVIPTypes
