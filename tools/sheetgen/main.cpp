// sheetgen --out sheet.png [options]: draws a synthetic answer-sheet picture
// and writes it as a grey PNG, with what it drew as JSON beside it
// (sheet.png -> sheet.json).
#include "SheetGen.h"

#include <json/writer.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

const char* const kUsage =
    "usage: sheetgen --out FILE.png [options]\n"
    "  --size WxH            output size (default 800x600)\n"
    "  --supersample N       drawing resolution per output pixel (default 4)\n"
    "  --layout NAME         standard | two-sheets | two-spacings (default standard)\n"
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
    "  --seed N              noise and fill-pattern seed (default 1)\n"
    "  --light F             brightness falls by F from top-left to bottom-right\n";

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "sheetgen: " << message << "\n" << kUsage;
    std::exit(2);
}

double number(const std::string& text, const std::string& option) {
    std::istringstream in(text);
    double v;
    if (!(in >> v) || !in.eof()) fail("bad number for " + option + ": " + text);
    return v;
}

// "AxB" or "A,B" into two numbers.
void pair(const std::string& text, char sep, const std::string& option, double& a, double& b) {
    const auto at = text.find(sep);
    if (at == std::string::npos) fail("expected two values for " + option + ": " + text);
    a = number(text.substr(0, at), option);
    b = number(text.substr(at + 1), option);
}

std::string jsonPathFor(const std::string& png) {
    const std::string ext = ".png";
    if (png.size() > ext.size() && png.compare(png.size() - ext.size(), ext.size(), ext) == 0)
        return png.substr(0, png.size() - ext.size()) + ".json";
    return png + ".json";
}

} // namespace

int main(int argc, char** argv) {
    std::string out, layout = "standard", top = "123456789", bottom = "987654321";
    double rows = 10, cols = 5;
    bool codes = true, clip = true;
    sheetgen::Camera camera;
    double width = 800, height = 600, supersample = 4, narrow = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value for " + opt);
            return argv[++i];
        };
        if (opt == "--help" || opt == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (opt == "--out") out = value();
        else if (opt == "--size") pair(value(), 'x', opt, width, height);
        else if (opt == "--supersample") supersample = number(value(), opt);
        else if (opt == "--layout") layout = value();
        else if (opt == "--grid") pair(value(), 'x', opt, rows, cols);
        else if (opt == "--codes") {
            const std::string v = value();
            const auto at = v.find(',');
            if (at == std::string::npos) fail("expected TOP,BOTTOM for --codes");
            top = v.substr(0, at);
            bottom = v.substr(at + 1);
        } else if (opt == "--no-codes") codes = false;
        else if (opt == "--narrow") narrow = number(value(), opt);
        else if (opt == "--no-clip") clip = false;
        else if (opt == "--rotate") camera.rotation = number(value(), opt);
        else if (opt == "--scale") camera.scale = number(value(), opt);
        else if (opt == "--perspective") pair(value(), ',', opt, camera.perspectiveX, camera.perspectiveY);
        else if (opt == "--blur") camera.blur = number(value(), opt);
        else if (opt == "--noise") camera.noise = number(value(), opt);
        else if (opt == "--seed") {
            const double s = number(value(), opt);
            if (s < 0 || s != double(static_cast<unsigned long long>(s))) fail("--seed takes a whole number");
            camera.seed = static_cast<unsigned long long>(s);
        } else if (opt == "--light") camera.lighting = number(value(), opt);
        else fail("unknown option " + opt);
    }
    if (out.empty()) fail("--out is required");
    if (rows != int(rows) || cols != int(cols) || rows < 1 || cols < 1 || rows > 100 || cols > 100)
        fail("--grid takes whole numbers 1..100");
    if (width != int(width) || height != int(height) || supersample != int(supersample))
        fail("--size and --supersample take whole numbers");

    sheetgen::PictureSpec spec;
    try {
        if (layout == "standard") {
            spec = sheetgen::standardPicture();
            sheetgen::GridSpec& g = spec.sheets[0].grids[0];
            g = sheetgen::makeGrid(g.x, g.y, int(rows), int(cols), g.dx, g.dy, g.radius);
            sheetgen::fillOnePerRow(g, camera.seed);
        } else if (layout == "two-sheets") {
            spec = sheetgen::twoSheetPicture();
        } else if (layout == "two-spacings") {
            spec = sheetgen::twoSpacingPicture();
        } else {
            fail("unknown layout " + layout);
        }
        if (!codes) spec.barcodes.clear();
        else if (spec.barcodes.size() == 2) {
            spec.barcodes[0].digits = top;
            spec.barcodes[1].digits = bottom;
        }
        if (narrow != 0)
            for (sheetgen::BarCodeSpec& code : spec.barcodes) code.narrow = narrow;
        if (!clip) spec.clips.clear();
        spec.width = int(width);
        spec.height = int(height);
        spec.supersample = int(supersample);
        spec.camera = camera;

        const sheetgen::Picture pic = sheetgen::render(spec);
        sheetgen::writePng(out, pic);
        const std::string jsonPath = jsonPathFor(out);
        std::ofstream json(jsonPath);
        Json::StreamWriterBuilder builder;
        builder["indentation"] = " ";
        json << Json::writeString(builder, sheetgen::toJson(pic.truth)) << "\n";
        if (!json) throw std::runtime_error("cannot write " + jsonPath);
    } catch (const sheetgen::SpecError& e) {
        fail(e.what());
    } catch (const std::exception& e) {
        std::cerr << "sheetgen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
