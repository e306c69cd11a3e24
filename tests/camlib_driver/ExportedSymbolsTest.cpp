// The shipped library as a host loads it: every exported name is there, and
// the vendor table has its shape.
#include "KiroUsbCtrlDll.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace {

// Holds one dlopen handle for a test. RTLD_LOCAL keeps the library's symbols out of the global
// scope, so every lookup goes through this handle, and the destructor closes it only if the open
// worked.
struct Library {
    Library() : handle(dlopen(KIRO_LIBRARY_PATH, RTLD_LAZY | RTLD_LOCAL)) {}
    ~Library()
    {
        if (handle)
            dlclose(handle);
    }
    void* handle;
};

TEST(ExportedSymbols, EveryNameAHostMayLookUp)
{
    Library library;
    ASSERT_NE(library.handle, nullptr) << dlerror();
    const char* const names[] = {
        "initialize", "isOpenDevice", "captureJpeg", "captureRaw", "releaseData", "destroy", "cameraControl",
        "openDevice", "closeDevice", "captureJpeg_exec", "captureRaw_exec", "captureJpeg_pcData",
        "captureRaw_pcData", "captureJpeg_lImgSize", "captureRaw_lImgSize", "test", "releaseHeap", "initHeap",
        "createHeap", "g_key", "g_pDataPacketJpg", "g_pDataPacketRaw", "USBVendorIDs",
        "_Z16getUsbDriverCtrll", "_Z12vSetResponsePhS_m", "_Z9createLog7QString",
    };
    // Data symbols such as g_key and USBVendorIDs are checked along with the functions; the last
    // three names are C++-mangled, so those functions are found only under their mangled forms.
    for (const char* name : names)
        EXPECT_NE(dlsym(library.handle, name), nullptr) << name;
    // The classes stay inside.
    EXPECT_EQ(dlsym(library.handle, "_ZN11ClUsbDriver10initializeEv"), nullptr);

    using Test = int (*)(int);
    auto remainder = reinterpret_cast<Test>(dlsym(library.handle, "test"));
    ASSERT_NE(remainder, nullptr);
    // This is the same remainder by 100 that keeps the dividend's sign, checked further in
    // ExportsTest: -250 gives -50.
    EXPECT_EQ(remainder(-250), -50);
}

TEST(ExportedSymbols, VendorTableIsSortedAndEnds)
{
    size_t rows = 0;
    qint32 last = 0;
    // The table ends at the first row whose id is 0, and that row must be named End. Each id must
    // be greater than the one before, so the table is sorted and has no duplicates.
    while (USBVendorIDs[rows].lVendorId != 0) {
        const stUSBVendorID& row = USBVendorIDs[rows];
        EXPECT_GT(row.lVendorId, last) << rows;
        EXPECT_GE(row.lVendorId, 0x03E8);
        EXPECT_LE(row.lVendorId, 0x8086);
        ASSERT_NE(row.pcVendorName, nullptr);
        last = row.lVendorId;
        ++rows;
    }
    EXPECT_EQ(std::string(USBVendorIDs[rows].pcVendorName), "End");
    EXPECT_GT(rows, 800u);
    EXPECT_EQ(USBVendorIDs[0].lVendorId, 0x03E8);
}

}
