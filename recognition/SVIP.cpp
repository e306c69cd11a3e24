/*
 * Reads a picture by building an ImageSet from the pixels, preprocessing it and running the
 * feature finder on its "hdome" image, then turning each rectangle into a scan through
 * ScanBuilder. When the bar codes give a frame, scans, clips and bar codes are mapped into that
 * frame, and only clips and bar codes whose horizontal centre lies inside it are kept. Results
 * come back as compact JSON arrays. readImageJsonValue keeps the image set between calls so debug
 * images can be fetched by name afterwards, while hasRect runs a quicker rectangle-and-clip search
 * on a reduced set and keeps nothing.
 */
#include "SVIP.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <json/writer.h>

#include "FeatureFinder.h"
#include "ScanBuilder.h"

using namespace SVIPTypes;

namespace {

// FastWriter gives single-line output with a trailing newline, so every string these methods
// return in that form ends with one.
std::string compact(const Json::Value& value) {
    Json::FastWriter writer;
    return writer.write(value);
}

// Smaller than 2 x 2, or a null buffer: nothing to read. The preprocessing
// divides by the background width, which such a picture would make 0.
bool readable(int width, int height, const unsigned char* pixels) {
    // The area limit keeps width * height representable in an int; widening to long long first
    // stops the check itself from overflowing.
    return pixels && width >= 2 && height >= 2 && static_cast<long long>(width) * height <= INT32_MAX;
}

// A point counts as marked when either coordinate differs from Point::UNSET; a clip counts when
// any of tl, bl or br is marked, and tr is not looked at.
bool marked(const Point& p) { return p.x != Point::UNSET || p.y != Point::UNSET; }
bool isClip(const Clip& c) { return marked(c.tl) || marked(c.bl) || marked(c.br); }

// A copy of p mapped into the frame without clipping.
Point inFrame(const Rect& frame, const Point& p) {
    Point q(p.x, p.y);
    frame.globalToLocal(q, false, false);
    return q;
}

bool finite(const Rect& r) {
    // All fifteen line and transform coefficients must be finite; a single NaN or infinity rejects
    // the frame.
    for (float v : {r.mT, r.cT, r.mB, r.cB, r.mL, r.cL, r.mR, r.cR, r.bX, r.aX, r.bY, r.aY, r.k1, r.k2, r.k3})
        if (!std::isfinite(v)) return false;
    return true;
}

// Only the horizontal centre is tested, in frame units: left -0.2 and right 0.4 give 0.1 and pass,
// while left 0.9 and right 1.3 give 1.1 and fail.
bool centreInFrame(float left, float right) {
    const float centre = (left + right) / 2;
    return centre >= 0 && centre <= 1;
}

}  // namespace

// The type is chosen in the order scan, clip, bar code; a feature that matches none gets only the
// four bounds and no "type".
Json::Value OutFeature::toJSON() const {
    Json::Value out(Json::objectValue);
    if (scan) {
        out["type"] = "rect";
        out["rect"] = rect.toJSON();
        out["svip"] = scan->toJSON();
    } else if (isClip(clip)) {
        out["type"] = "clip";
        out["clip"] = clip.toJSON();
        out["image"] = image;
    } else if (marked(barcode.l) || marked(barcode.r) || !barcode.digits.empty()) {
        out["type"] = "barcode";
        out["barcode"] = barcode.toJSON();
    }
    out["top"] = static_cast<double>(top);
    out["bottom"] = static_cast<double>(bottom);
    out["left"] = static_cast<double>(left);
    out["right"] = static_cast<double>(right);
    return out;
}

SVIP::SVIP() {}
SVIP::~SVIP() {}

std::string SVIP::readImage(int width, int height, const unsigned char* pixels, bool debugImages, bool meta,
                            bool higherRes) {
    Json::Value array;
    readImageJsonValue(&array, width, height, pixels, debugImages, meta, higherRes);
    // An empty result becomes an empty string rather than "[]".
    lastResult = array.empty() ? std::string() : compact(array);
    return lastResult;
}

std::string SVIP::readImageV1(int width, int height, const unsigned char* pixels, bool debugImages) {
    Json::Value array;
    readImageJsonValue(&array, width, height, pixels, debugImages, false, false);
    // Only the "svip" member of the first scan element survives; clips and bar codes are dropped.
    lastResult = jsonValueToV1(&array);
    return lastResult;
}

bool SVIP::makeBarCodeFrame(const std::vector<BarCode>& codes, Rect& frame) {
    // Exactly two codes are needed, one for the top edge and one for the bottom edge of the frame.
    if (codes.size() != 2) return false;
    const BarCode* upper = &codes[0];
    const BarCode* lower = &codes[1];
    // Upper is the code whose left end has the smaller y, which is the higher one in image
    // coordinates.
    if (lower->l.y < upper->l.y) std::swap(upper, lower);  // equal y: the finder's order stands
    frame = Rect();
    frame.tl = Point(upper->l.x, upper->l.y);
    frame.tr = Point(upper->r.x, upper->r.y);
    frame.bl = Point(lower->l.x, lower->l.y);
    frame.br = Point(lower->r.x, lower->r.y);
    frame.calculateTransform();
    // Degenerate ends (codes on one line, a vertical code) give a mapping
    // that places nothing anywhere: no frame.
    return finite(frame);
}

bool SVIP::placeInFrame(const Rect& frame, OutFeature& f) {
    if (f.scan) {
        const Point tl = inFrame(frame, f.rect.tl), tr = inFrame(frame, f.rect.tr);
        const Point bl = inFrame(frame, f.rect.bl), br = inFrame(frame, f.rect.br);
        // A scan's bounds are the outermost of its corners in frame units, and scans are always
        // kept, even when they lie outside the frame.
        f.top = std::min(tl.localY, tr.localY);
        f.bottom = std::max(bl.localY, br.localY);
        f.left = std::min(tl.localX, bl.localX);
        f.right = std::max(tr.localX, br.localX);
        return true;
    }
    if (isClip(f.clip)) {
        const Point tl = inFrame(frame, f.clip.tl), bl = inFrame(frame, f.clip.bl), br = inFrame(frame, f.clip.br);
        f.top = tl.localY;
        f.bottom = std::max(br.localY, bl.localY);
        f.left = std::min(tl.localX, bl.localX);
        f.right = br.localX;
    } else {
        const Point l = inFrame(frame, f.barcode.l), r = inFrame(frame, f.barcode.r);
        // A bar code is treated as horizontal, with its left end's y standing for both top and
        // bottom.
        f.top = f.bottom = l.localY;
        f.left = l.localX;
        f.right = r.localX;
    }
    return centreInFrame(f.left, f.right);
}

void SVIP::readImageJsonValue(Json::Value* out, int width, int height, const unsigned char* pixels,
                              bool debugImages, bool meta, bool higherRes) {
    if (!out) return;
    if (!readable(width, height, pixels)) {
        imageSet.reset();
        *out = Json::Value(Json::arrayValue);
        return;
    }

    // Resetting before the new ImageSet is built frees the old buffers first instead of holding
    // both sets at once.
    imageSet.reset();  // the previous set goes first: never two pictures' worth at once
    imageSet = boost::shared_ptr<ImageSet>(new ImageSet(width, height, pixels, 1));
    imageSet->process();
    Image* hdome = imageSet->get("hdome");

    FeatureFinder finder(hdome, 1);
    // The builder sees the image set only when debug images are asked for; otherwise it gets an
    // empty pointer.
    ScanBuilder builder(debugImages ? imageSet : boost::shared_ptr<ImageSet>());
    finder.findAll();
    if (debugImages) {
        imageSet->store("bubbles", finder.getBubbleImage());
        imageSet->store("rects", finder.getRectImage());
    }

    std::vector<OutFeature> features;
    for (const Rect& rect : finder.getRects()) {
        boost::shared_ptr<Scan> scan = builder.buildScan(rect, finder.getBubbles(), hdome);
        if (!scan) continue;
        OutFeature f;
        f.scan = scan;
        f.rect = rect;
        features.push_back(f);
    }

    Rect frame;
    // Without a frame only scans are output, and their bounds are not set here.
    if (makeBarCodeFrame(finder.getBarCodes(), frame)) {
        // The return value is ignored because placeInFrame keeps scans unconditionally.
        for (OutFeature& f : features) placeInFrame(frame, f);
        for (const Clip& clip : finder.getClips()) {
            OutFeature f;
            f.clip = clip;
            if (!placeInFrame(frame, f)) continue;
            // The clip image is cut from hdome only for clips that survive the frame test.
            f.image = clip.getImage(hdome);
            features.push_back(f);
        }
        for (const BarCode& code : finder.getBarCodes()) {
            OutFeature f;
            f.barcode = code;
            if (placeInFrame(frame, f)) features.push_back(f);
        }
    }

    Json::Value array(Json::arrayValue);
    // The meta record is added only when there is something to report; higher_avail is true
    // whenever this read was not already at higher resolution.
    if (!features.empty()) {
        if (meta) {
            Json::Value m(Json::objectValue);
            m["type"] = "meta";
            m["higher_avail"] = !higherRes;
            array.append(m);
        }
        for (const OutFeature& f : features) array.append(f.toJSON());
    }
    *out = array;
}

std::string SVIP::jsonValueToV1(Json::Value* array) {
    if (!array) return std::string();
    Json::Value first = findSVIPOutput(*array);
    // With no scan element the result is an empty string.
    if (first.isNull()) return std::string();
    return compact(first["svip"]);
}

std::string SVIP::jsonValueToV2(Json::Value* array) { return array ? compact(*array) : std::string(); }

Json::Value SVIP::findSVIPOutput(Json::Value array) {
    // A value that is not an array, including null, gives a null result.
    if (!array.isArray()) return Json::Value();
    for (const Json::Value& element : array)
        if (element.isObject() && element.isMember("svip")) return element;
    return Json::Value();
}

const unsigned char* SVIP::getDebugImageBuf(std::string name, int& width, int& height) {
    // On failure width and height are left untouched. The returned buffer belongs to imageSet and
    // is freed by the next readImageJsonValue call.
    if (!imageSet) return nullptr;
    const Image* image = imageSet->get(name);
    if (!image) return nullptr;
    width = image->width;
    height = image->height;
    return image->data;
}

std::vector<std::string> SVIP::getDebugImageList() {
    return imageSet ? imageSet->getImages() : std::vector<std::string>();
}

std::string SVIP::getDebugImageJson() {
    Json::Value names(Json::arrayValue);
    for (const std::string& name : getDebugImageList()) names.append(name);
    return compact(names);
}

std::string SVIP::hasRect(int width, int height, const unsigned char* pixels) {
    Json::Value array;
    hasRectJsonValue(&array, width, height, pixels);
    // Unreadable input still gives the serialized empty array, unlike readImage, which returns an
    // empty string.
    return compact(array);
}

void SVIP::hasRectJsonValue(Json::Value* out, int width, int height, const unsigned char* pixels) {
    if (!out) return;
    *out = Json::Value(Json::arrayValue);
    if (!readable(width, height, pixels)) return;
    // The set is built with factor 4 to match the finder's mode 4.
    ImageSet set(width, height, pixels, 4);
    // A picture that passes readable can still shrink below 2 x 2 once it is reduced.
    if (set.width() < 2 || set.height() < 2) return;
    set.process();
    FeatureFinder finder(set.get("hdome"), 4);
    // Unlike findAll, clips here are not filtered against rectangles or each other.
    finder.findRectsOnly();
    for (const Rect& rect : finder.getRects()) {
        Json::Value e(Json::objectValue);
        e["type"] = "rect";
        e["rect"] = rect.toJSON();
        out->append(e);
    }
    for (const Clip& clip : finder.getClips()) {
        Json::Value e(Json::objectValue);
        e["type"] = "clip";
        e["clip"] = clip.toJSON();
        out->append(e);
    }
}

Json::Value SVIP::makePointObj(Json::Value point) {
    Json::Value out(Json::objectValue);
    // Anything but an object has no coordinates (and indexing it would throw).
    const bool object = point.isObject();
    // A missing key gives null through get's default.
    out["x"] = object ? point.get("global_x", Json::Value()) : Json::Value();
    out["y"] = object ? point.get("global_y", Json::Value()) : Json::Value();
    return out;
}
