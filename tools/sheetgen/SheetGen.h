// Synthetic answer-sheet pictures with known contents.
//
// A picture is laid out in a fixed design frame of 800 x 600 units (one unit
// is one pixel of an 800 x 600 output), drawn as printed ink on paper at
// several times the output size, reduced by area averaging, then put "under a
// camera": rotation, scale and perspective about the frame centre, uneven
// light, gaussian blur and seeded noise. The result is an 8-bit grey raster,
// row-major, stride = width, 0 black and 255 white, together with the truth:
// where every mark ended up, in output pixel coordinates.
//
// Pixel coordinates: (x, y) is the centre of pixel column x, row y, so a mark
// centred on pixel (100, 40) reports (100.0, 40.0). Design pixels and output
// pixels cover the same area, so at 1600 x 1200 design (x, y) lands on output
// (2x + 0.5, 2y + 0.5) before the camera moves it.
//
// Typical use from a test:
//
//   sheetgen::PictureSpec spec = sheetgen::standardPicture();
//   spec.camera.rotation = 5;
//   sheetgen::Picture pic = sheetgen::render(spec);
//   svip.readImage(pic.width, pic.height, pic.pixels.data(), false, true, false);
//   ... compare with pic.truth ...
//
// Everything here is a plain value; render() is pure (same spec, same bytes)
// and may be called from several threads at once.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>

namespace sheetgen {

// A position in design units (layout) or output pixels (truth).
struct Vec2 {
    double x = 0;
    double y = 0;
};

// An answer grid: rows x cols bubbles at a regular spacing. A bubble is a
// printed ring; a filled one is a solid disc of the ring's outer radius.
struct GridSpec {
    double x = 0, y = 0;     // centre of the bubble at row 0, column 0
    int rows = 0, cols = 0;
    double dx = 24, dy = 20; // spacing between bubble centres
    double radius = 6;       // radius of the ring's centre line
    double ring = 1.6;       // printed ring thickness
    // Row by row (row 0 first): rows * cols entries, or none for an
    // all-empty grid; any other length is a SpecError.
    std::vector<bool> filled;

    bool isFilled(int row, int col) const;
    void setFilled(int row, int col, bool on = true);
};

// An L-shaped clip bracket: a line down the left from tl to bl and a line
// along the bottom from bl to br.
struct ClipSpec {
    Vec2 tl, bl, br;
    double thickness = 2.2;
};

// An Interleaved 2 of 5 bar code drawn with its check digit appended
// (itfCheckDigit). The printed region is quiet zone + bars + quiet zone, with
// bearer bars along its top and bottom spanning the whole region, so bars and
// quiet zones form one connected mark whose middle line starts and ends on
// paper.
struct BarCodeSpec {
    std::string digits;      // data digits; an odd count (the check makes it even)
    double cx = 400, cy = 40; // centre of the whole region
    // Narrow element width. 2.9 still reads at 640 x 480; a camera blur
    // (sigma, output pixels) beyond about 0.4 narrow widths smears it.
    double narrow = 2.9;
    double ratio = 3.0;      // wide / narrow
    double height = 20;      // whole height, bearers included
    double bearer = 3;       // thickness of each bearer bar
    double quiet = 10;       // quiet zone at each end, in narrow widths

    double length() const;   // whole region length; SpecError for bad digits
};

// One sheet: a thin rectangular outline (the registration rectangle) with
// its answer grids inside.
struct SheetSpec {
    double x = 0, y = 0;     // top-left corner of the outline's centre line
    double width = 0, height = 0;
    double line = 2.2;       // outline thickness
    std::vector<GridSpec> grids;
};

// What the camera does to the printed page. Rotation, scale and perspective
// act about the centre of the frame, in that order.
struct Camera {
    double rotation = 0;     // degrees, clockwise on screen
    double scale = 1;        // zoom about the frame centre
    // Keystone: a projective tilt; kx > 0 makes the right side smaller,
    // ky > 0 makes the bottom smaller. 0.1 is a clearly visible tilt.
    double perspectiveX = 0;
    double perspectiveY = 0;
    double blur = 0.7;       // gaussian sigma in output pixels; 0 = none
    double noise = 0;        // gaussian noise sigma in grey levels; 0 = none
    std::uint64_t seed = 1;  // noise seed
    // Uneven light: brightness falls linearly by this fraction from the
    // top-left corner of the frame to the bottom-right one (0.3 = 30 %).
    double lighting = 0;
};

struct PictureSpec {
    int width = 800, height = 600; // output size; the design frame is stretched over it
    int supersample = 4;           // drawing resolution per output pixel and axis
    double paper = 225;            // grey of the paper
    double ink = 35;               // grey of printed marks
    double fillInk = 50;           // grey of filled-in bubbles (pencil)
    std::vector<SheetSpec> sheets;
    std::vector<BarCodeSpec> barcodes;
    std::vector<ClipSpec> clips;
    Camera camera;
};

// ---- truth: everything in output pixel coordinates, after all transforms ----

struct TruthGrid {
    int rows = 0, cols = 0;
    double radius = 0;            // ring radius in output pixels (mean scale)
    std::vector<Vec2> centres;    // row by row
    std::vector<bool> filled;     // row by row
};

struct TruthSheet {
    Vec2 tl, tr, bl, br;          // corners of the outline's centre line
    std::vector<TruthGrid> grids;
};

struct TruthBarCode {
    std::string digits;           // data digits, without the check digit
    int check = 0;                // the check digit drawn after them
    Vec2 l, r;                    // ends of the region's middle line (quiet zones included)
    double narrow = 0;            // narrow width in output pixels (mean scale)
};

struct TruthClip {
    Vec2 tl, bl, br;              // the bracket's line ends and corner (centre lines)
};

struct Truth {
    int width = 0, height = 0;
    std::vector<TruthSheet> sheets;
    std::vector<TruthBarCode> barcodes;
    std::vector<TruthClip> clips;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels; // width * height, row-major, stride = width
    Truth truth;
};

// A spec the generator cannot draw (bad size, non-digit or even-length bar
// code data, grid with a wrong fill list, ...).
struct SpecError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Draws the picture. Throws SpecError for a spec it cannot draw.
Picture render(const PictureSpec& spec);

// The check digit: weights 1, 3, 1, 3, ... from the leftmost data digit,
// check = the amount that brings the weighted sum up to a multiple of 10.
int itfCheckDigit(const std::string& digits);

// The element widths of the symbol for digits + check digit, from the start
// pattern to the stop pattern: 'n' narrow, 'W' wide, bars and spaces
// alternating, starting with a bar. Throws SpecError for bad digits.
std::string itfWidths(const std::string& digits);

// ---- layout helpers ----

// An outline with its top-left corner at (x, y), no grids yet.
SheetSpec makeSheet(double x, double y, double width, double height);
// A grid with every bubble empty, 0,0 at (x, y).
GridSpec makeGrid(double x, double y, int rows, int cols, double dx = 24, double dy = 20,
                  double radius = 6);
// Fills one bubble per row, the column chosen by a seeded sequence, so the
// pattern is known but irregular.
void fillOnePerRow(GridSpec& grid, std::uint64_t seed);

// The bar codes framing a sheet: `top` centred above the outline, `bottom`
// below, each `gap` units clear of it.
void addFrameCodes(PictureSpec& spec, const SheetSpec& sheet, const std::string& top,
                   const std::string& bottom, double gap = 14);

// A typical upright 800 x 600 picture: one sheet (outline 150,110 to 630,420)
// holding a 10 x 5 grid with one filled bubble per row, bar codes
// "123456789" above and "987654321" below, and a clip bracket under the
// lower bar code, inside the frame. Every layout below keeps its marks in
// the frame when turned by up to 10 degrees.
PictureSpec standardPicture();
// Two sheets side by side (left one first), each with a 10 x 4 grid, and one
// pair of bar codes framing both.
PictureSpec twoSheetPicture();
// One sheet with two grids of different spacing: 10 x 4 at 22 x 20 units and
// 5 x 5 at 40 x 34 units, framed by bar codes.
PictureSpec twoSpacingPicture();

// ---- output ----

// The truth as written beside a picture:
// {"width", "height",
//  "sheets": [{"tl", "tr", "bl", "br": [x, y],
//              "grids": [{"rows", "cols", "radius",
//                         "bubbles": [{"x", "y", "filled"}, ... row by row]}]}],
//  "barcodes": [{"digits", "check", "l", "r": [x, y], "narrow"}],
//  "clips": [{"tl", "bl", "br": [x, y]}]}
Json::Value toJson(const Truth& truth);
// A spec as JSON and back, member names as the fields above ("sheets",
// "grids", "barcodes", "clips", "camera", ...; points as [x, y]; "filled" as
// a list of 0/1 row by row). Members left out keep their defaults; an unknown
// member or a value of the wrong type throws SpecError, naming it.
Json::Value specToJson(const PictureSpec& spec);
PictureSpec specFromJson(const Json::Value& json);
// Writes the picture as an 8-bit grey PNG. Throws std::runtime_error on failure.
void writePng(const std::string& path, const Picture& picture);
// Reads a PNG as 8-bit grey (colour is converted). Throws std::runtime_error.
Picture readPng(const std::string& path);

} // namespace sheetgen
