/*
 * Runs the built svipread tool through popen and checks that what it prints matches what the SVIP
 * library returns for the same picture, given either as a PNG or as a raw .svi blob. The blob is
 * an 8-byte header, holding the width and then the height as little-endian 32-bit integers,
 * followed by the grey pixels. A second test feeds the tool blobs whose headers disagree with
 * their size, a file too short for a header, a missing file and no argument. For each it checks
 * the tool's exit status and, for the blobs, that nothing is printed.
 */
#include "MissingTool.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "SVIP.h"
#include "SheetGen.h"

namespace {

const std::string kTool = std::string(SCRIVO_BINARY_DIR) + "/tools/svipread/svipread";

struct ToolRun {
    int status;
    std::string out;
};

// stderr is discarded so out holds only what the tool prints on stdout. status is the exit code,
// or -1 if popen failed or the tool did not exit normally.
ToolRun run(const std::string& args) {
    ToolRun r{-1, ""};
    FILE* p = popen((kTool + " " + args + " 2>/dev/null").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The pixel bytes are written as given, whatever the header says, so blobs with a mismatched size
// can be made on purpose.
std::string svi(const std::string& name, uint32_t w, uint32_t h, const std::vector<unsigned char>& px) {
    const std::string path = testing::TempDir() + name;
    std::ofstream out(path, std::ios::binary);
    const unsigned char header[8] = {static_cast<unsigned char>(w),       static_cast<unsigned char>(w >> 8),
                                     static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 24),
                                     static_cast<unsigned char>(h),       static_cast<unsigned char>(h >> 8),
                                     static_cast<unsigned char>(h >> 16), static_cast<unsigned char>(h >> 24)};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(px.data()), px.size());
    return path;
}

}  // namespace

TEST(Svipread, PrintsWhatTheRecogniserReturnsForPngAndBlob) {
    if (access(kTool.c_str(), X_OK) != 0) SKIP_OR_FAIL_FOR_MISSING_TOOL("svipread not built");
    const sheetgen::Picture pic = sheetgen::render(sheetgen::standardPicture());
    const std::string png = testing::TempDir() + "svipread_sheet.png";
    sheetgen::writePng(png, pic);
    SVIP svip;
    const std::string v2 = svip.readImage(pic.width, pic.height, pic.pixels.data(), false, true, false);
    const std::string v1 = svip.readImageV1(pic.width, pic.height, pic.pixels.data(), false);
    ASSERT_FALSE(v1.empty());

    // With no option the tool prints the V2 text; --v1 and --rects select readImageV1 and hasRect.
    EXPECT_EQ(run(png).out, v2);
    EXPECT_EQ(run("--v1 " + png).out, v1);
    EXPECT_EQ(run("--rects " + png).out, SVIP::hasRect(pic.width, pic.height, pic.pixels.data()));
    const std::string blob = svi("svipread_sheet.svi", pic.width, pic.height, pic.pixels);
    // The blob holds the same pixels, so it must give the same V1 text.
    EXPECT_EQ(run("--v1 " + blob).out, v1);
}

TEST(Svipread, RejectsBlobsWhoseHeaderDoesNotMatchTheirSize) {
    if (access(kTool.c_str(), X_OK) != 0) SKIP_OR_FAIL_FOR_MISSING_TOOL("svipread not built");
    const struct {
        const char* name;
        uint32_t w, h;
        size_t bytes;
        int status;
    } cases[] = {
        {"svipread_short.svi", 1000, 1000, 10, 1},
        {"svipread_huge.svi", 0xffffffffu, 0xffffffffu, 0, 1},
        {"svipread_wrap.svi", 0x10000u, 0x10000u, 16, 1},  // the product wraps in 32 bits
        {"svipread_empty.svi", 0, 0, 0, 0},
        {"svipread_line.svi", 64, 1, 64, 0},
    };
    // A product of width and height that disagrees with the bytes present ends with status 1 and
    // no output, even when 0x10000 squared wraps to 0 in 32 bits; a 0 x 0 or exactly sized blob
    // ends with 0.
    for (const auto& c : cases) {
        const ToolRun r = run(svi(c.name, c.w, c.h, std::vector<unsigned char>(c.bytes, 128)));
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
    const std::string stub = testing::TempDir() + "svipread_stub.svi";
    // Three bytes are too short even for the header.
    std::ofstream(stub) << "abc";
    EXPECT_EQ(run(stub).status, 1);
    // A missing file also gives status 1, while no argument at all gives 2.
    EXPECT_EQ(run(testing::TempDir() + "svipread_missing.png").status, 1);
    EXPECT_EQ(run("").status, 2);
}
