#include "ImageSource.h"

#include "ImageFileLoader.h"

std::string ImageSource::getReportFilename() {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool BasicImageSource::next() {
    if (done) return false;
    done = true;
    return true;
}

ImageData BasicImageSource::getData() {
    ImageData data;
    bool ok = false;
    int width = 0, height = 0;
    data.pixels = ImageFileLoader::get()->loadImage(path, width, height, ok);
    data.width = width;
    data.height = height;
    data.format = ok ? ImageData::RgbxTopDown : ImageData::RgbBottomUp;
    return data;
}
