// Run-time loader for the camera control library and thin wrappers around
// the five exported functions the shim uses.
//
// The library is opened once, by absolute path, from the folder that holds
// this executable, and is never closed. Every wrapper looks its function up
// again before each call, so nothing stale is ever called. All diagnostics go
// to standard error; nothing here writes on the protocol stream.
// Single-threaded: every call comes from the shim's command loop.
#pragma once

#include <cstdint>
#include <string>

#include "KiroUsbCtrlDefs.h"  // the library's result codes

namespace KIRO {

// The capture parameter record, passed to captureJpeg by value.
struct _stParameter {
    std::int32_t lRectId;
    std::int32_t lQuality;
};

// File name of the camera control library beside the shim.
extern const char* const kLibraryName;

// Handle from dlopen; null until the library is loaded.
extern void* dlHandle;

// Loads the library when it is not loaded yet; a failed load is retried by
// the next call. True when the library is loaded.
bool loadLib();
bool sdkAvailable();

// Calls initialize(); true when it returns 0.
bool initSDK();
// Calls isOpenDevice(id); true when the camera is open.
bool isOpenDevice(long id);
// The library opens every attached camera in initialize(), so "opening"
// only asks whether it did.
bool openDevice(long id);
// Calls captureJpeg(); ERR_UNSUPPORTED when the library or the function is
// missing. On 0, *data points to a buffer owned by the library, valid until
// releaseData() or destroy().
int captureJpeg(long id, char** data, _stParameter param, long* size);
// Calls releaseData(); true when it returns 0.
bool releaseData(char* data);
// Calls destroy(); true when it returns 0.
bool destroy();

} // namespace KIRO

// Absolute path of this executable, from /proc/self/exe; "" when unknown.
// argv[0] and dladdr() report whatever name the parent chose, which may be a
// bare "KiroShim", so neither can locate the library.
std::string getBinPath();
