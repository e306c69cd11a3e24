// The exported face of libKiroUsbCtrlDll: plain C functions over the one
// process-wide driver facade, plus a few C++ functions and data.
//
// Ownership: g_pDataPacketJpg and g_pDataPacketRaw belong to the library. A
// pointer handed out by captureJpeg (captureRaw) stays valid until the next
// successful capture of the same kind, releaseData, releaseHeap or destroy;
// the caller never frees it. A failed capture hands out nothing and leaves
// the earlier copy valid.
//
// Threads: every function runs on the caller's thread; the host calls the
// library from one thread at a time and has created a QCoreApplication. No
// exception leaves an exported function.
#ifndef KIROUSBCTRLDLL_H
#define KIROUSBCTRLDLL_H

#include "KiroUsbCtrlDefs.h"

#include <QString>

#include <pthread.h>

#include <functional>

class UsbDriverPluginCtrl;

// One row of the USB vendor table: the vendor id and its name.
struct stUSBVendorID {
    qint32 lVendorId;
    const char* pcVendorName;
};

extern "C" {

// The thread-specific key made with the controller; its destructor is initHeap.
KIRO_EXPORT extern pthread_key_t g_key;
KIRO_EXPORT extern char* g_pDataPacketJpg;
KIRO_EXPORT extern char* g_pDataPacketRaw;
// Vendor ids 0x03E8 to 0x8086 in ascending order, then {0, "End"}.
KIRO_EXPORT extern const stUSBVendorID USBVendorIDs[];

// 0, or the error met while opening the attached cameras (absent ones are no error).
KIRO_EXPORT int initialize();
// 0 when the camera is open, else ERR_NOT_AVAILABLE.
KIRO_EXPORT int isOpenDevice(long lProductId);
// 0: *data points to the library's copy of one JPEG picture, *size holds its
// byte count. Otherwise both are left as they were.
KIRO_EXPORT int captureJpeg(long lProductId, char** data, _stParameter param, long* size);
// The same as a complete BMP file image.
KIRO_EXPORT int captureRaw(long lProductId, char** data, _stParameter param, long* size);
// Frees both copies; the argument is not used. 0.
KIRO_EXPORT int releaseData(char* data);
// Frees everything and closes every camera; a later initialize starts afresh. 0.
KIRO_EXPORT int destroy();
// Zoom 200-202, iris 300-303, focus 400-403.
KIRO_EXPORT int cameraControl(long lProductId, long code);
// Unsupported: ERR_UNSUPPORTED.
KIRO_EXPORT int openDevice();
KIRO_EXPORT int closeDevice();
// captureJpeg / captureRaw whose picture is then read with the two functions below.
KIRO_EXPORT int captureJpeg_exec(long lProductId, int lRectId, int lQuality);
KIRO_EXPORT int captureRaw_exec(long lProductId, int lRectId, int lQuality);
KIRO_EXPORT char* captureJpeg_pcData();
KIRO_EXPORT char* captureRaw_pcData();
// The byte count of the copy the matching _pcData returns; 0 when it is null.
KIRO_EXPORT int captureJpeg_lImgSize();
KIRO_EXPORT int captureRaw_lImgSize();
// value % 100 with C's sign rule.
KIRO_EXPORT int test(int value);
KIRO_EXPORT void releaseHeap();
KIRO_EXPORT int initHeap(void* block);
// 1 when a block was stored for this thread; 0 without a key.
KIRO_EXPORT int createHeap(int size);
}

// mode 0: makes the controller (and the key) when there is none; null when
// the key cannot be made, and the next call tries again. mode 1: deletes it.
KIRO_EXPORT UsbDriverPluginCtrl* getUsbDriverCtrl(long mode);
// Copies len bytes from src to dst; null (nothing copied) when either is null.
KIRO_EXPORT unsigned char* vSetResponse(unsigned char* dst, unsigned char* src, unsigned long len);
// The library's log sink: discards the text.
KIRO_EXPORT void createLog(QString text);

namespace KiroExports {

// How the key is made; tests make it fail. Empty restores pthread_key_create.
using KeyMaker = std::function<int(pthread_key_t*, void (*)(void*))>;
void setKeyMaker(KeyMaker maker);

}

#endif
