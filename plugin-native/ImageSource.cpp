/*
 * Supplies pictures to a scanner. BasicImageSource yields its one file once and decodes it through
 * the image file loader singleton. The base class reports the last component of the path.
 */
#include "ImageSource.h"

#include "ImageFileLoader.h"

#include <fb/Utf8.h>

std::string ImageSource::getReportFilename() {
    // A path with no slash is reported whole; "a/b.png" is reported as "b.png".
    const size_t slash = path.find_last_of('/');
    // File names are bytes; the page takes UTF-8 only.
    return FB::repairedUtf8(slash == std::string::npos ? path : path.substr(slash + 1));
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
