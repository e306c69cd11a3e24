// Truth as JSON and pictures as grey PNG files.
#include "SheetGen.h"

#include <png.h>

#include <stdexcept>

namespace sheetgen {

namespace {

Json::Value point(Vec2 p) {
    Json::Value v(Json::arrayValue);
    v.append(p.x);
    v.append(p.y);
    return v;
}

} // namespace

Json::Value toJson(const Truth& truth) {
    Json::Value root(Json::objectValue);
    root["width"] = truth.width;
    root["height"] = truth.height;
    Json::Value& sheets = root["sheets"] = Json::Value(Json::arrayValue);
    for (const TruthSheet& s : truth.sheets) {
        Json::Value sheet(Json::objectValue);
        sheet["tl"] = point(s.tl);
        sheet["tr"] = point(s.tr);
        sheet["bl"] = point(s.bl);
        sheet["br"] = point(s.br);
        Json::Value& grids = sheet["grids"] = Json::Value(Json::arrayValue);
        for (const TruthGrid& g : s.grids) {
            Json::Value grid(Json::objectValue);
            grid["rows"] = g.rows;
            grid["cols"] = g.cols;
            grid["radius"] = g.radius;
            Json::Value& bubbles = grid["bubbles"] = Json::Value(Json::arrayValue);
            for (std::size_t i = 0; i < g.centres.size(); ++i) {
                Json::Value b(Json::objectValue);
                b["x"] = g.centres[i].x;
                b["y"] = g.centres[i].y;
                b["filled"] = bool(g.filled[i]);
                bubbles.append(b);
            }
            grids.append(grid);
        }
        sheets.append(sheet);
    }
    Json::Value& codes = root["barcodes"] = Json::Value(Json::arrayValue);
    for (const TruthBarCode& b : truth.barcodes) {
        Json::Value code(Json::objectValue);
        code["digits"] = b.digits;
        code["check"] = b.check;
        code["l"] = point(b.l);
        code["r"] = point(b.r);
        code["narrow"] = b.narrow;
        codes.append(code);
    }
    Json::Value& clips = root["clips"] = Json::Value(Json::arrayValue);
    for (const TruthClip& c : truth.clips) {
        Json::Value clip(Json::objectValue);
        clip["tl"] = point(c.tl);
        clip["bl"] = point(c.bl);
        clip["br"] = point(c.br);
        clips.append(clip);
    }
    return root;
}

void writePng(const std::string& path, const Picture& picture) {
    if (picture.width < 1 || picture.height < 1 ||
        picture.pixels.size() != std::size_t(picture.width) * picture.height)
        throw std::runtime_error("picture has no valid pixels");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(picture.width);
    image.height = png_uint_32(picture.height);
    image.format = PNG_FORMAT_GRAY;
    if (!png_image_write_to_file(&image, path.c_str(), 0, picture.pixels.data(), picture.width, nullptr))
        throw std::runtime_error("cannot write " + path + ": " + image.message);
}

Picture readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error("cannot read " + path + ": " + image.message);
    if (image.width > 20000 || image.height > 20000) {
        png_image_free(&image);
        throw std::runtime_error("picture too large: " + path);
    }
    image.format = PNG_FORMAT_GRAY;
    Picture pic;
    pic.width = int(image.width);
    pic.height = int(image.height);
    pic.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pic.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        throw std::runtime_error("cannot decode " + path + ": " + image.message);
    }
    return pic;
}

} // namespace sheetgen
