/*
 * Implements the exported functions over one controller made on first use: getUsbDriverCtrl(0)
 * creates it together with the thread-specific key, and getUsbDriverCtrl(1) deletes it. Each
 * capture export checks its pointers and that the camera is open, and lets the controller take the
 * picture into its own held buffer. It then copies that buffer into a malloc'd block, stored in
 * g_pDataPacketJpg or g_pDataPacketRaw with its byte count kept beside it. The _exec, _pcData and
 * _lImgSize exports share those globals, so they are called in that order. guarded turns any
 * exception into ERR_NO_MEMORY or ERR_FATAL.
 */
#include "KiroUsbCtrlDll.h"

#include "UsbDriverPluginCtrl.h"

#include <cstdlib>
#include <cstring>
#include <new>

pthread_key_t g_key = 0;
char* g_pDataPacketJpg = nullptr;
char* g_pDataPacketRaw = nullptr;

namespace {

// glibc hands out key 0, so whether a key exists is a flag of its own.
bool keyCreated = false;
// Byte counts of the two copies.
long jpegCopySize = 0;
long rawCopySize = 0;

// A function-local static is built on its first call, so the maker exists before getUsbDriverCtrl
// or setKeyMaker first use it.
KiroExports::KeyMaker& keyMaker()
{
    static KiroExports::KeyMaker maker = pthread_key_create;
    return maker;
}

// Adapts initHeap to the void return pthread_key_create expects; pthreads calls it at a thread's
// exit with that thread's non-null value.
void initHeapDestructor(void* block)
{
    initHeap(block);
}

// keyCreated makes repeated calls delete the key only once; g_key is zeroed either way.
void deleteKey()
{
    if (keyCreated) {
        pthread_key_delete(g_key);
        keyCreated = false;
    }
    g_key = 0;
}

// free of null does nothing, so this runs with either copy absent; each pointer and its size are
// reset together.
void freeCopies()
{
    std::free(g_pDataPacketJpg);
    g_pDataPacketJpg = nullptr;
    jpegCopySize = 0;
    std::free(g_pDataPacketRaw);
    g_pDataPacketRaw = nullptr;
    rawCopySize = 0;
}

void logText(const char* text)
{
    createLog(QString::fromLatin1(text));
}

// Runs an exported call so that no exception leaves it.
template <class Call>
int guarded(Call call)
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    } catch (...) {
        return ERR_FATAL;
    }
}

// What a picture of the facade becomes once copied out.
struct Copy {
    // References to one global pointer and its size, so capturePicture updates whichever pair the
    // export passed in.
    char*& data;
    long& size;
};

using FacadeCapture = int (UsbDriverPluginCtrl::*)(long, char**, _stParameter);
using HeldPicture = const char* (UsbDriverPluginCtrl::*)() const;
using HeldSize = int (UsbDriverPluginCtrl::*)() const;

// The steps both captures share: the open check, the facade's capture, and a
// fresh library-owned copy of the picture it holds.
int capturePicture(const char* name, long id, char** data, _stParameter param, long* size, FacadeCapture capture,
                   HeldPicture held, HeldSize heldSize, Copy copy)
{
    logText(name);
    if (!data || !size)
        return ERR_BAD_PARAMETER;
    // Makes the controller if needed, so a capture may come before initialize; with no camera
    // announced open it then stops at ERR_NOT_OPENED.
    UsbDriverPluginCtrl* ctrl = getUsbDriverCtrl(0);
    if (!ctrl)
        return ERR_NOT_INITIALIZED;
    if (ctrl->isOpenDevice(id) != 0) {
        logText(" device is not opened");
        return ERR_NOT_OPENED;
    }
    const int result = (ctrl->*capture)(id, data, param);
    if (result != 0) {
        logText(" can not output image");
        return result;
    }
    // The size comes from the controller's held picture, since the controller leaves data unused;
    // an empty picture gives 0 and ERR_NO_IMAGE.
    const int n = (ctrl->*heldSize)();
    if (n <= 0)
        return ERR_NO_IMAGE;
    // Only the copy of this kind is freed; the other kind's copy and its pointer stay valid.
    std::free(copy.data);
    copy.data = nullptr;
    copy.size = 0;
    auto* block = static_cast<char*>(std::malloc(static_cast<size_t>(n)));
    if (!block) {
        logText(" no memory");
        return ERR_NO_MEMORY;
    }
    // The controller keeps its own buffer; this block is what the caller sees and what releaseData
    // frees.
    std::memcpy(block, (ctrl->*held)(), static_cast<size_t>(n));
    copy.data = block;
    copy.size = n;
    *data = block;
    *size = n;
    createLog(QStringLiteral(" ret image size %1").arg(n));
    return result;
}

}

namespace KiroExports {

void setKeyMaker(KeyMaker maker)
{
    // An empty function falls back to pthread_key_create, so keyMaker() always holds a callable.
    keyMaker() = maker ? std::move(maker) : KeyMaker(pthread_key_create);
}

}

UsbDriverPluginCtrl* getUsbDriverCtrl(long mode)
{
    static UsbDriverPluginCtrl* pclUsbDrvPluginCtrl = nullptr;
    if (mode == 0 && !pclUsbDrvPluginCtrl) {
        // Without the key there is no controller; the next call tries again.
        if (!keyCreated) {
            if (keyMaker()(&g_key, initHeapDestructor) != 0)
                return nullptr;
            keyCreated = true;
        }
        pclUsbDrvPluginCtrl = new UsbDriverPluginCtrl(nullptr);
    } else if (mode == 1 && pclUsbDrvPluginCtrl) {
        // deleteUsbDriver runs again in the destructor; with the driver already null, that pass
        // only clears empty state.
        deleteKey();
        pclUsbDrvPluginCtrl->deleteUsbDriver();
        delete pclUsbDrvPluginCtrl;
        pclUsbDrvPluginCtrl = nullptr;
    }
    // Any other mode, or mode 0 with a controller already present, just returns the current
    // pointer, null after a deletion.
    return pclUsbDrvPluginCtrl;
}

unsigned char* vSetResponse(unsigned char* dst, unsigned char* src, unsigned long len)
{
    if (!src || !dst)
        return nullptr;
    std::memcpy(dst, src, len);
    return dst;
}

void createLog(QString) {}

extern "C" {

int initialize()
{
    return guarded([] {
        logText("<initialize>");
        UsbDriverPluginCtrl* ctrl = getUsbDriverCtrl(0);
        // A null controller here means the key could not be made.
        return ctrl ? ctrl->initialize() : ERR_NOT_INITIALIZED;
    });
}

int isOpenDevice(long lProductId)
{
    return guarded([&] {
        logText("<isOpenDevice>");
        UsbDriverPluginCtrl* ctrl = getUsbDriverCtrl(0);
        return ctrl ? ctrl->isOpenDevice(lProductId) : ERR_NOT_INITIALIZED;
    });
}

int captureJpeg(long lProductId, char** data, _stParameter param, long* size)
{
    return guarded([&] {
        return capturePicture("<captureJpeg>", lProductId, data, param, size, &UsbDriverPluginCtrl::captureJpeg,
                              &UsbDriverPluginCtrl::jpegData, &UsbDriverPluginCtrl::jpegSize,
                              Copy{g_pDataPacketJpg, jpegCopySize});
    });
}

int captureRaw(long lProductId, char** data, _stParameter param, long* size)
{
    return guarded([&] {
        return capturePicture("<captureRaw>", lProductId, data, param, size, &UsbDriverPluginCtrl::captureRaw,
                              &UsbDriverPluginCtrl::bmpData, &UsbDriverPluginCtrl::bmpSize,
                              Copy{g_pDataPacketRaw, rawCopySize});
    });
}

int releaseData(char*)
{
    logText("<releaseData>");
    freeCopies();
    logText(" HeapFree success");
    return 0;
}

int destroy()
{
    return guarded([] {
        logText("<destroy>");
        // Copies go first, then the key, then the controller; the second deleteKey inside
        // getUsbDriverCtrl(1) does nothing because keyCreated is already false.
        releaseData(nullptr);
        deleteKey();
        getUsbDriverCtrl(1);
        return 0;
    });
}

int cameraControl(long lProductId, long code)
{
    return guarded([&] {
        logText("<cameraControl>");
        UsbDriverPluginCtrl* ctrl = getUsbDriverCtrl(0);
        if (!ctrl)
            return int(ERR_NOT_INITIALIZED);
        if (ctrl->isOpenDevice(lProductId) != 0)
            return int(ERR_NOT_OPENED);
        return ctrl->cameraControl(lProductId, code);
    });
}

int openDevice()
{
    logText("<openDevice>");
    return ERR_UNSUPPORTED;
}

int closeDevice()
{
    logText("<closeDevice>");
    return ERR_UNSUPPORTED;
}

int captureJpeg_exec(long lProductId, int lRectId, int lQuality)
{
    char* data = nullptr;
    long size = 0;
    // The picture is not handed back here: data and size are dropped, and the caller reads the
    // globals through captureJpeg_pcData and captureJpeg_lImgSize.
    return captureJpeg(lProductId, &data, _stParameter{lRectId, lQuality}, &size);
}

int captureRaw_exec(long lProductId, int lRectId, int lQuality)
{
    char* data = nullptr;
    long size = 0;
    return captureRaw(lProductId, &data, _stParameter{lRectId, lQuality}, &size);
}

char* captureJpeg_pcData()
{
    return g_pDataPacketJpg;
}

char* captureRaw_pcData()
{
    return g_pDataPacketRaw;
}

int captureJpeg_lImgSize()
{
    return g_pDataPacketJpg ? static_cast<int>(jpegCopySize) : 0;
}

int captureRaw_lImgSize()
{
    return g_pDataPacketRaw ? static_cast<int>(rawCopySize) : 0;
}

int test(int value)
{
    // For example, 250 gives 50 and -250 gives -50.
    return value % 100;
}

void releaseHeap()
{
    freeCopies();
    // The controller stays, so a later getUsbDriverCtrl(0) does not remake the key; createHeap
    // returns 0 until destroy and a new controller.
    deleteKey();
}

int initHeap(void* block)
{
    // Serves as the key destructor and as an export: frees the block, then clears this thread's
    // slot and returns pthread_setspecific's result.
    std::free(block);
    return keyCreated ? pthread_setspecific(g_key, nullptr) : 0;
}

int createHeap(int size)
{
    if (!keyCreated || size < 0)
        return 0;
    // The thread's earlier block is freed first, so repeated calls keep one block per thread; a
    // negative size returns 0 and touches nothing.
    std::free(pthread_getspecific(g_key));
    pthread_setspecific(g_key, std::malloc(static_cast<size_t>(size)));
    return 1;
}

}
