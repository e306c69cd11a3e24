// The recogniser's entry point: one 8-bit grey picture in, the scan result
// JSON out.
//
// Threads: none inside. One SVIP is used by one thread at a time; separate
// SVIP objects may read in parallel. Pointers from getDebugImageBuf stay
// valid until the next reading of the same SVIP.
#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <json/value.h>

#include "BarCode.h"
#include "Clip.h"
#include "SVIPGeometry.h"
#include "SVIPImage.h"

namespace SVIPTypes {
class Scan;
}

// One element of the result while the pipeline collects it. Its kind (sheet,
// clip or bar code) is decided when it is written.
struct OutFeature {
    boost::shared_ptr<SVIPTypes::Scan> scan;  // sheets only
    SVIPTypes::Rect rect;                     // the registration rectangle of a sheet
    SVIPTypes::Clip clip;
    SVIPTypes::BarCode barcode;
    std::string image;  // a clip's "data:image/jpeg;base64," text
    // bounds in the bar-code frame; 0 without a frame
    float top = 0.0f;
    float left = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;

    // The element object: "type" and its kind's members, then the bounds.
    Json::Value toJSON() const;
};

class SVIP {
public:
    boost::shared_ptr<SVIPTypes::ImageSet> imageSet;  // of the last reading; null before
    std::string lastResult;                           // text of the last readImage / readImageV1

    SVIP();
    ~SVIP();

    // pixels: width * height samples, stride width, copied; the caller keeps
    // its buffer. The element array as compact text, or "" when nothing was
    // found. Also stored as lastResult.
    std::string readImage(int width, int height, const unsigned char* pixels, bool debugImages, bool meta,
                          bool higherRes);
    // The block array of the first sheet, or "". Also stored as lastResult.
    std::string readImageV1(int width, int height, const unsigned char* pixels, bool debugImages);
    // The reading pipeline; *out becomes the element array.
    void readImageJsonValue(Json::Value* out, int width, int height, const unsigned char* pixels, bool debugImages,
                            bool meta, bool higherRes);

    static std::string jsonValueToV1(Json::Value* array);
    static std::string jsonValueToV2(Json::Value* array);
    // The first element with a "svip" member; null when there is none.
    static Json::Value findSVIPOutput(Json::Value array);

    // Samples of the named image of the last reading; null (width, height
    // untouched) when there is none. Valid until the next reading.
    const unsigned char* getDebugImageBuf(std::string name, int& width, int& height);
    std::vector<std::string> getDebugImageList();
    std::string getDebugImageJson();

    // Quick search for registration rectangles and clips on the picture
    // reduced by 4; touches neither the image set nor the last result.
    static std::string hasRect(int width, int height, const unsigned char* pixels);
    static void hasRectJsonValue(Json::Value* out, int width, int height, const unsigned char* pixels);

    // {"x": point["global_x"], "y": point["global_y"]}
    static Json::Value makePointObj(Json::Value point);

    // The frame that two bar codes span: tl, tr the upper code's ends, bl, br
    // the lower one's. False (no frame) unless there are exactly two codes
    // and the frame's mapping is finite.
    static bool makeBarCodeFrame(const std::vector<SVIPTypes::BarCode>& codes, SVIPTypes::Rect& frame);
    // Sets f's bounds in the frame from its corners (a sheet's rectangle, a
    // clip, else a bar code's ends). False when a clip or bar code lies
    // outside: its horizontal centre is not within [0, 1]. Sheets always stay.
    static bool placeInFrame(const SVIPTypes::Rect& frame, OutFeature& f);
};
