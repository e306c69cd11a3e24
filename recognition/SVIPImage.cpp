#include "SVIPImage.h"

namespace SVIPTypes {

Image::Image(int width, int height) : data(nullptr), size(0), width(0), height(0) { allocate(width, height); }
Image::Image(int width, int height, const unsigned char* src) : Image(width, height) {
    for (int i = 0; i < size; ++i) data[i] = src ? src[i] : 0;
}
Image::~Image() { delete[] data; }
void Image::allocate(int w, int h) {
    if (w < 0 || h < 0) w = h = 0;
    delete[] data;
    width = w; height = h; size = w * h;
    data = new unsigned char[size > 0 ? size : 1];
}
void Image::copy(const Image& other) {
    if (&other == this) return;
    allocate(other.width, other.height);
    for (int i = 0; i < size; ++i) data[i] = other.data[i];
}

ImageSet::ImageSet(int width, int height, const unsigned char* pixels, int) : width_(width), height_(height) {
    images_["original"] = new Image(width, height, pixels);
}
ImageSet::~ImageSet() { for (auto& e : images_) delete e.second; }
void ImageSet::process() {}
std::vector<std::string> ImageSet::getImages() const {
    std::vector<std::string> names;
    for (auto& e : images_) names.push_back(e.first);
    return names;
}
void ImageSet::remove(const std::string& name) {
    auto it = images_.find(name);
    if (it == images_.end()) return;
    delete it->second;
    images_.erase(it);
}
Image* ImageSet::get(const std::string& name) const {
    auto it = images_.find(name);
    return it == images_.end() ? nullptr : it->second;
}
void ImageSet::store(const std::string& name, Image* image) {
    Image*& slot = images_[name];
    if (slot != image) delete slot;
    slot = image;
}

static Image* same(const Image* in) { Image* out = new Image(in->width, in->height); out->copy(*in); return out; }
Image* scaleDownFilter(const Image* image, int) { return same(image); }
Image* scaleDownMinFilter(const Image* image, int) { return same(image); }
Image* dilateH24Filter(const Image* image) { return same(image); }
Image* dilateV24Filter(const Image* image) { return same(image); }
Image* erodeH24Filter(const Image* image) { return same(image); }
Image* erodeV24Filter(const Image* image) { return same(image); }
Image* dilateSmallFilter(const Image* image) { return same(image); }
Image* erodeSmallFilter(const Image* image) { return same(image); }
Image* blurFilter(const Image* image) { return same(image); }
Image* hdomeFilter(const Image* image, const Image*) { return same(image); }
int otsuThreshold(const Image*) { return 0; }
int otsuMinimizer(const int*, int) { return 0; }

}  // namespace SVIPTypes
