/*
 * Loads the camera control library and forwards calls into it. loadLib finds the running
 * executable through getBinPath, joins its folder with kLibraryName, checks with stat that the
 * file exists, then dlopens it and keeps the handle in dlHandle. Each wrapper calls loadLib first,
 * resolves its function through lookUp, logs the returned code and reports 0 as true. captureJpeg
 * instead returns the library's code unchanged, so callers see its own error values.
 */
#include "KIROSDK.h"

#include "ShimLog.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace KIRO {

const char* const kLibraryName = "libKiroUsbCtrlDll.so";
void* dlHandle = nullptr;

namespace {

using InitializeFn = int (*)();
using IsOpenDeviceFn = int (*)(long);
using CaptureJpegFn = int (*)(long, char**, _stParameter, long*);
using ReleaseDataFn = int (*)(char*);
using DestroyFn = int (*)();

// Looked up afresh on every call; null when the library lacks the name.
template <typename Fn>
Fn lookUp(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(dlHandle, name));
}

std::string folderOf(const std::string& path)
{
    // "/opt/k/KiroShim" gives "/opt/k". A path with no slash gives "", which loadLib treats as
    // failure.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // A slash at index 0, as in "/KiroShim", keeps "/" so the root still counts as a folder.
    return path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace

bool loadLib()
{
    if (dlHandle)
        return true;
    const std::string folder = folderOf(getBinPath());
    if (folder.empty()) {
        // Without our own folder any path we made up would be searched for.
        shimLog("Could not find the shim's own path");
        return false;
    }
    // The separator is skipped for "/" so the path is "/libKiroUsbCtrlDll.so" rather than starting
    // with "//".
    const std::string path = folder + (folder == "/" ? "" : "/") + kLibraryName;
    struct stat status;
    // Checking first gives a missing file its own log line naming the full path.
    if (stat(path.c_str(), &status) != 0) {
        shimLog("Could not find/load SDK dylib: ", path);
        return false;
    }
    dlHandle = dlopen(path.c_str(), RTLD_LAZY);
    shimLog("Loading KIRO sdk from ", path, ": ", dlHandle);
    if (!dlHandle) {
        // dlerror can return null, so a fixed text stands in.
        const char* why = dlerror();
        shimLog(why ? why : "dlopen failed");
    }
    return dlHandle != nullptr;
}

bool sdkAvailable()
{
    return loadLib();
}

bool initSDK()
{
    if (!loadLib())
        return false;
    shimLog("Initializing KIRO SDK");
    const auto fn = lookUp<InitializeFn>("initialize");
    if (!fn) {
        shimLog("Could not find symbol initialize");
        return false;
    }
    const int n = fn();
    shimLog("Initialize call returned ", n);
    return n == 0;
}

bool isOpenDevice(long id)
{
    if (!loadLib())
        return false;
    const auto fn = lookUp<IsOpenDeviceFn>("isOpenDevice");
    if (!fn) {
        shimLog("isOpenDevice symbol resolution failed");
        return false;
    }
    const int n = fn(id);
    shimLog("isOpenDevice returned ", n);
    return n == 0;
}

bool openDevice(long id)
{
    return isOpenDevice(id);
}

int captureJpeg(long id, char** data, _stParameter param, long* size)
{
    if (!loadLib())
        return ERR_UNSUPPORTED;
    const auto fn = lookUp<CaptureJpegFn>("captureJpeg");
    if (!fn)
        return ERR_UNSUPPORTED;
    // The id, pointers and parameter record pass through untouched; a nonzero code is the
    // library's own.
    const int n = fn(id, data, param, size);
    shimLog("captureJpeg returned ", n);
    return n;
}

bool releaseData(char* data)
{
    if (!loadLib())
        return false;
    const auto fn = lookUp<ReleaseDataFn>("releaseData");
    if (!fn)
        return false;
    const int n = fn(data);
    shimLog("releaseData returned ", n);
    return n == 0;
}

bool destroy()
{
    if (!loadLib())
        return false;
    const auto fn = lookUp<DestroyFn>("destroy");
    // Logged before the symbol check, so a missing destroy still leaves a trace.
    shimLog("Calling destroy on KIRO SDK");
    if (!fn)
        return false;
    const int n = fn();
    shimLog("destroy returned ", n);
    return n == 0;
}

} // namespace KIRO

std::string getBinPath()
{
    std::vector<char> buffer(256);
    for (;;) {
        // readlink neither adds a terminator nor reports truncation. A result that fills the
        // buffer may be cut short, so the buffer doubles (256, 512, … 65536) and the read repeats.
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        // Only a result shorter than the buffer proves the whole path fit.
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        if (buffer.size() >= 65536)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
}
