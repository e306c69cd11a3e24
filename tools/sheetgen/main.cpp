// sheetgen --out sheet.png [options]: draws a synthetic answer-sheet picture
// and writes it as a grey PNG, with what it drew as JSON beside it
// (sheet.png -> sheet.json).
#include "SheetGen.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// The text fail() prints after every error and --help prints alone; its option list matches what
// the second loop accepts.
const char* const kUsage =
    "usage: sheetgen --out FILE.png [options]\n"
    "  --size WxH            output size (default 800x600)\n"
    "  --supersample N       drawing resolution per output pixel (default 4)\n"
    "  --layout NAME         standard | two-sheets | two-spacings (default standard)\n"
    "  --spec FILE.json      draw the layout a spec file describes (see --print-spec);\n"
    "                        options given after it change the camera and size\n"
    "  --print-spec          print the layout that would be drawn, as JSON\n"
    "  --grid RxC            rows and columns of the standard grid (default 10x5)\n"
    "  --codes TOP,BOTTOM    bar-code digits, odd counts (default 123456789,987654321)\n"
    "  --no-codes            no bar codes\n"
    "  --narrow W            bar-code narrow width in 800 x 600 units\n"
    "  --no-clip             no clip bracket\n"
    "  --rotate DEG          rotation about the frame centre\n"
    "  --scale F             zoom about the frame centre\n"
    "  --perspective KX,KY   keystone tilt (e.g. 0.1,0)\n"
    "  --blur SIGMA          gaussian blur in output pixels (default 0.7)\n"
    "  --noise SIGMA         gaussian noise in grey levels\n"
    "  --seed N              noise seed, and fill pattern of --grid (default 1)\n"
    "  --light F             brightness falls by F from top-left to bottom-right\n";

// Every command-line or spec error ends here, with the usage and exit status 2, which stays apart
// from status 1 for a failed render or write.
[[noreturn]] void fail(const std::string& message) {
    std::cerr << "sheetgen: " << message << "\n" << kUsage;
    std::exit(2);
}

// Takes the whole text or nothing: "12" gives 12, while "12abc" or "12 " leave characters unread,
// so eof is not reached and the option is refused.
double number(const std::string& text, const std::string& option) {
    std::istringstream in(text);
    double v;
    if (!(in >> v) || !in.eof()) fail("bad number for " + option + ": " + text);
    return v;
}

// "AxB" or "A,B" into two numbers.
void pair(const std::string& text, char sep, const std::string& option, double& a, double& b) {
    // Splits at the first separator only, so "800x600x3" gives a=800 and then fails on "600x3".
    const auto at = text.find(sep);
    if (at == std::string::npos) fail("expected two values for " + option + ": " + text);
    a = number(text.substr(0, at), option);
    b = number(text.substr(at + 1), option);
}

std::string pretty(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    return Json::writeString(builder, value);
}

// A missing file or bad JSON goes straight to fail(); a SpecError from specFromJson is caught by
// main's first pass.
sheetgen::PictureSpec readSpec(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot open " + path);
    Json::Value json;
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &json, &errors))
        fail("bad JSON in " + path + ": " + errors);
    return sheetgen::specFromJson(json);
}

// Replaces a trailing .png only: "sheet.png" gives "sheet.json", "out.jpg" gives "out.jpg.json",
// and a bare ".png" is not longer than the extension, so it gives ".png.json".
std::string jsonPathFor(const std::string& png) {
    const std::string ext = ".png";
    if (png.size() > ext.size() && png.compare(png.size() - ext.size(), ext.size(), ext) == 0)
        return png.substr(0, png.size() - ext.size()) + ".json";
    return png + ".json";
}

} // namespace

int main(int argc, char** argv) {
    // First the layout (a preset or a spec file), then every other option in
    // order on top of it.
    std::string out;
    bool printSpec = false, newGrid = false;
    sheetgen::PictureSpec spec;
    // The layout is settled in a pass of its own so that every other option, wherever it stands,
    // edits the chosen layout; with several --layout or --spec, the last one wins.
    try {
        spec = sheetgen::standardPicture();
        // Stops one short of the end because both options read the word after them; a trailing
        // --layout is left for the second loop, which reports its missing value.
        for (int i = 1; i + 1 < argc; ++i) {
            const std::string opt = argv[i];
            if (opt == "--layout") {
                const std::string name = argv[i + 1];
                if (name == "standard") spec = sheetgen::standardPicture();
                else if (name == "two-sheets") spec = sheetgen::twoSheetPicture();
                else if (name == "two-spacings") spec = sheetgen::twoSpacingPicture();
                else fail("unknown layout " + name);
            } else if (opt == "--spec") {
                spec = readSpec(argv[i + 1]);
            }
        }
    } catch (const sheetgen::SpecError& e) {
        fail(e.what());
    }

    // Options apply in order, so a later --rotate overrides an earlier one, and --size after
    // --spec overrides the spec's size.
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        // Advances i past the value, so an option's value is never read as an option itself.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value for " + opt);
            return argv[++i];
        };
        sheetgen::Camera& camera = spec.camera;
        if (opt == "--help" || opt == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (opt == "--out") out = value();
        else if (opt == "--layout" || opt == "--spec") value();
        else if (opt == "--print-spec") printSpec = true;
        else if (opt == "--size") {
            double w, h;
            pair(value(), 'x', opt, w, h);
            // Parsed as doubles and then required to be whole, so "800x600" passes and "800.5x600"
            // fails.
            if (w != int(w) || h != int(h)) fail("--size takes whole numbers");
            spec.width = int(w);
            spec.height = int(h);
        } else if (opt == "--supersample") {
            const double n = number(value(), opt);
            if (n != int(n)) fail("--supersample takes a whole number");
            spec.supersample = int(n);
        } else if (opt == "--grid") {
            double rows, cols;
            pair(value(), 'x', opt, rows, cols);
            if (rows != int(rows) || cols != int(cols) || rows < 1 || cols < 1 || rows > 100 || cols > 100)
                fail("--grid takes whole numbers 1..100");
            if (spec.sheets.empty() || spec.sheets[0].grids.empty()) fail("--grid needs a layout with a grid");
            sheetgen::GridSpec& g = spec.sheets[0].grids[0];
            // Rebuilds the first grid of the first sheet with the new rows and columns, keeping
            // its position, spacing and radius; which bubbles are filled is decided after the
            // loop.
            g = sheetgen::makeGrid(g.x, g.y, int(rows), int(cols), g.dx, g.dy, g.radius);
            newGrid = true;
        } else if (opt == "--codes") {
            const std::string v = value();
            const auto at = v.find(',');
            if (at == std::string::npos) fail("expected TOP,BOTTOM for --codes");
            // "123,456" gives top "123" and bottom "456"; the layout's first two bar codes are
            // taken as top and bottom.
            if (spec.barcodes.size() < 2) fail("--codes needs a layout with two bar codes");
            spec.barcodes[0].digits = v.substr(0, at);
            spec.barcodes[1].digits = v.substr(at + 1);
        } else if (opt == "--no-codes") spec.barcodes.clear();
        else if (opt == "--no-clip") spec.clips.clear();
        else if (opt == "--narrow") {
            const double n = number(value(), opt);
            for (sheetgen::BarCodeSpec& code : spec.barcodes) code.narrow = n;
        } else if (opt == "--rotate") camera.rotation = number(value(), opt);
        else if (opt == "--scale") camera.scale = number(value(), opt);
        else if (opt == "--perspective") pair(value(), ',', opt, camera.perspectiveX, camera.perspectiveY);
        else if (opt == "--blur") camera.blur = number(value(), opt);
        else if (opt == "--noise") camera.noise = number(value(), opt);
        else if (opt == "--seed") {
            const double s = number(value(), opt);
            // Negatives are refused before the cast, and the bound stays below 2^53, where every
            // whole number is an exact double, so the round trip catches any fraction.
            if (s < 0 || s > 9e15 || s != double(static_cast<unsigned long long>(s)))
                fail("--seed takes a whole number");
            camera.seed = static_cast<unsigned long long>(s);
        } else if (opt == "--light") camera.lighting = number(value(), opt);
        else fail("unknown option " + opt);
    }
    // After the loop, so --seed counts wherever it stands.
    if (newGrid) sheetgen::fillOnePerRow(spec.sheets[0].grids[0], spec.camera.seed);
    if (printSpec) std::cout << pretty(sheetgen::specToJson(spec)) << "\n";
    if (out.empty()) {
        // --print-spec alone is a complete run; without it, --out is required.
        if (printSpec) return 0;
        fail("--out is required");
    }

    try {
        // The PNG is written before the truth JSON, so a failed JSON write leaves the PNG in place
        // and returns 1.
        const sheetgen::Picture pic = sheetgen::render(spec);
        sheetgen::writePng(out, pic);
        const std::string jsonPath = jsonPathFor(out);
        std::ofstream json(jsonPath);
        json << pretty(sheetgen::toJson(pic.truth)) << "\n";
        // Checked after writing, so a file that could not be opened and a failed write both end up
        // here.
        if (!json) throw std::runtime_error("cannot write " + jsonPath);
    } catch (const sheetgen::SpecError& e) {
        // A spec error that surfaces while rendering gets the usage and status 2, like a
        // command-line error; any other failure prints only its message and returns 1.
        fail(e.what());
    } catch (const std::exception& e) {
        std::cerr << "sheetgen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
