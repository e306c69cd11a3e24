// Image clips: the area marked on the sheet by an L-shaped bracket (a line
// down its left side and one along its bottom), cut out as a grey JPEG.
#pragma once

#include <string>

#include <json/value.h>

#include "SVIPGeometry.h"

namespace SVIPTypes {

class Image;

// The bracket: tl is the top end of the left line, bl the corner, br the
// right end of the bottom line; the fourth corner of the parallelogram is
// tl + br - bl. A default Clip has three unset points and blur 0.
class Clip {
public:
    Point tl;
    Point bl;
    Point br;
    int blur = 0;  // median slice blur of the left line: 1 sharp .. 9; 0 all flat

    Clip();

    // "data:image/jpeg;base64," + a grey JPEG of the clip taken from image
    // (the "hdome" image: bright ink becomes dark ink on white, three times
    // the contrast, sharpened). The prefix alone for a clip of no extent.
    std::string getImage(const Image* image) const;
    // Whether p lies inside the parallelogram grown by margin samples.
    bool overlap(const Point& p, int margin) const;
    // Whether other's tl, or else bl, or else br lies inside this clip grown
    // by margin.
    bool overlap(const Clip& other, int margin) const;
    float getArea() const;

    // {"tl", "bl", "br", "blur"}.
    Json::Value toJSON() const;
};

// Base64 text (no prefix) of a baseline grey JPEG of quality 80 made from a
// width x height raster, stride width. The pixels stay the caller's. The
// empty string when the size is not positive or encoding fails.
std::string convertToJpeg(const unsigned char* pixels, int width, int height);

}  // namespace SVIPTypes
