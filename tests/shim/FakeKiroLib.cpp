// Stand-in for the camera control library, built only for the shim's tests.
// It exports the five functions the shim calls under the same C names; what
// it does is chosen through the environment, and every call is appended to
// a log file so tests can see what the shim called and in which order.
//
//   FAKE_KIRO_LOG      file that receives one line per call
//   FAKE_KIRO_OPEN     comma-separated device ids reported open ("0x09A10015,...")
//   FAKE_KIRO_JPEG     file whose bytes a successful capture hands out
//   FAKE_KIRO_CAPTURE  a non-zero result code, or "null", "empty", "huge",
//                      "negative" for a success with a picture no one should read
//   FAKE_KIRO_NOISE    when set, initialize and captureJpeg print on stdout
//   FAKE_KIRO_TIMES    file that receives the wall-clock time of every picture
//                      handed out, in microseconds since 1970, one a line
//
// Build variants: FAKE_NO_INITIALIZE, FAKE_NO_CAPTURE, FAKE_INIT_RESULT=<n>,
// FAKE_LOG_PREFIX="<text> " (the decoy marks its lines).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#ifndef FAKE_LOG_PREFIX
#define FAKE_LOG_PREFIX ""
#endif
#ifndef FAKE_INIT_RESULT
#define FAKE_INIT_RESULT 0
#endif

namespace {

struct Parameter {
    std::int32_t lRectId;
    std::int32_t lQuality;
};

char* g_picture = nullptr;

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

void logCall(const std::string& text)
{
    const std::string path = env("FAKE_KIRO_LOG");
    if (path.empty())
        return;
    std::ofstream(path, std::ios::app) << FAKE_LOG_PREFIX << text << '\n';
}

void noise(const char* where)
{
    if (env("FAKE_KIRO_NOISE").empty())
        return;
    std::printf("noise from %s\n", where);
    std::fflush(stdout);
    const char raw[] = "{\"raw\":\"noise\"}\n";
    if (write(1, raw, sizeof raw - 1) < 0)
        std::perror("noise");
}

bool isOpen(long id)
{
    std::stringstream list(env("FAKE_KIRO_OPEN"));
    std::string item;
    while (std::getline(list, item, ','))
        if (!item.empty() && std::strtol(item.c_str(), nullptr, 0) == id)
            return true;
    return false;
}

[[maybe_unused]] void stampPicture() // not in the variant without captureJpeg
{
    const std::string path = env("FAKE_KIRO_TIMES");
    if (path.empty())
        return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::ofstream(path, std::ios::app) << std::chrono::duration_cast<std::chrono::microseconds>(now).count() << '\n';
}

void freePicture()
{
    std::free(g_picture);
    g_picture = nullptr;
}

} // namespace

extern "C" {

#ifndef FAKE_NO_INITIALIZE
int initialize()
{
    logCall("initialize");
    noise("initialize");
    return FAKE_INIT_RESULT;
}
#endif

int isOpenDevice(long id)
{
    logCall("isOpenDevice " + std::to_string(id));
    return isOpen(id) ? 0 : -9;
}

#ifndef FAKE_NO_CAPTURE
static char g_small[16] = "tiny";

int captureJpeg(long id, char** data, Parameter param, long* size)
{
    logCall("captureJpeg " + std::to_string(id) + " " + std::to_string(param.lRectId) + " " +
            std::to_string(param.lQuality));
    noise("captureJpeg");
    if (!isOpen(id))
        return -1;
    const std::string mode = env("FAKE_KIRO_CAPTURE");
    if (mode == "null") {
        *data = nullptr;
        *size = 100;
    } else if (mode == "empty") {
        *data = g_small;
        *size = 0;
    } else if (mode == "negative") {
        *data = g_small;
        *size = -5;
    } else if (mode == "huge") {
        *data = g_small;
        *size = 64L * 1024 * 1024 + 1;
    } else if (!mode.empty()) {
        return std::atoi(mode.c_str());
    } else {
        std::ifstream file(env("FAKE_KIRO_JPEG"), std::ios::binary | std::ios::ate);
        const std::streamoff length = file ? static_cast<std::streamoff>(file.tellg()) : 0;
        file.seekg(0);
        freePicture();
        g_picture = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        file.read(g_picture, length);
        *data = g_picture;
        *size = static_cast<long>(length);
        stampPicture();
    }
    return 0;
}
#endif

int releaseData(char*)
{
    logCall("releaseData");
    freePicture();
    return 0;
}

int destroy()
{
    logCall("destroy");
    freePicture();
    return 0;
}

} // extern "C"
