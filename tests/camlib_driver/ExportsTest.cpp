// The exported functions, called as a host calls them, over scripted cameras.
#include "FakeCamera.h"

#include "KiroUsbCtrlDll.h"
#include "UsbDriverPluginCtrl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace fake;

namespace {

// Passed by value to each capture export; the exec forms take its two fields as separate arguments
// instead.
const _stParameter kParam{1, 80};

// Every test starts and ends with the library in its first state.
class ExportsTest : public ::testing::Test {
protected:
    // Runs after each test body but before rig is destroyed, so destroy() still finds the fake
    // presenter factory installed. Clearing the key maker undoes the failing maker that
    // NoKeyNoController installs.
    ~ExportsTest() override
    {
        destroy();
        KiroExports::setKeyMaker(nullptr);
    }
    FakeRig rig;
};

TEST_F(ExportsTest, CameraThatIsNotOpen)
{
    // The fake presenter's open fails for an absent camera, so W5j is never open. W83, present by
    // default, still opens during the same initialize.
    rig.camera(W5j).setPresent(false);
    ASSERT_EQ(initialize(), 0);
    char sentinel = 0;
    char* data = &sentinel;
    // Sentinel values: a refused capture must leave both the pointer and the size exactly as the
    // caller set them.
    long size = 77;
    EXPECT_EQ(isOpenDevice(W5j), ERR_NOT_AVAILABLE);
    EXPECT_EQ(captureJpeg(W5j, &data, kParam, &size), ERR_NOT_OPENED);
    EXPECT_EQ(captureRaw(W5j, &data, kParam, &size), ERR_NOT_OPENED);
    EXPECT_EQ(data, &sentinel);
    EXPECT_EQ(size, 77);
    EXPECT_EQ(cameraControl(W5j, 200), ERR_NOT_OPENED);
    // The refusals happen before any command reaches the camera.
    EXPECT_EQ(rig.camera(W5j).commands().size(), 0u);
    EXPECT_EQ(isOpenDevice(W83), 0);
}

TEST_F(ExportsTest, CapturesHandOutTheirOwnCopies)
{
    ASSERT_EQ(initialize(), 0);
    // A second initialize is accepted and also returns 0.
    ASSERT_EQ(initialize(), 0);
    char* first = nullptr;
    long firstSize = 0;
    ASSERT_EQ(captureJpeg(W5qx, &first, kParam, &firstSize), 0);
    EXPECT_EQ(QByteArray(first, int(firstSize)), jpegPicture());

    const QByteArray bigger = jpegPicture(64, 48);
    rig.camera(W5qx).setPicture(bigger);
    char* second = nullptr;
    long secondSize = 0;
    ASSERT_EQ(captureJpeg(W5qx, &second, kParam, &secondSize), 0);
    EXPECT_EQ(QByteArray(second, int(secondSize)), bigger);
    // The pointer handed out is the library's held copy itself, the same one captureJpeg_pcData
    // returns, and it is replaced on each successful capture.
    EXPECT_EQ(captureJpeg_pcData(), second);
    EXPECT_EQ(captureJpeg_lImgSize(), bigger.size());

    // A failure hands out nothing and keeps the copy.
    rig.camera(W5qx).script(100, {ERR_TRANSFER_TIMEOUT});
    char* third = nullptr;
    long thirdSize = -1;
    EXPECT_EQ(captureJpeg(W5qx, &third, kParam, &thirdSize), ERR_WRONG_RESULT);
    EXPECT_EQ(third, nullptr);
    EXPECT_EQ(thirdSize, -1);
    EXPECT_EQ(captureJpeg_pcData(), second);
    EXPECT_EQ(captureJpeg_lImgSize(), bigger.size());
    EXPECT_EQ(QByteArray(captureJpeg_pcData(), captureJpeg_lImgSize()), bigger);

    // A picture of no bytes.
    rig.camera(W5qx).script(100, {0});
    rig.camera(W5qx).setPicture(QByteArray());
    EXPECT_EQ(captureJpeg(W5qx, &third, kParam, &thirdSize), ERR_NO_IMAGE);
    EXPECT_EQ(captureJpeg_pcData(), second);

    // Even with a null argument, releaseData drops the held JPEG copy and its size goes back to 0.
    EXPECT_EQ(releaseData(nullptr), 0);
    EXPECT_EQ(captureJpeg_pcData(), nullptr);
    EXPECT_EQ(captureJpeg_lImgSize(), 0);
}

TEST_F(ExportsTest, RawCapturesAndTheExecForms)
{
    ASSERT_EQ(initialize(), 0);
    ASSERT_EQ(captureRaw_exec(W83, 1, 80), 0);
    ASSERT_NE(captureRaw_pcData(), nullptr);
    // The raw capture hands out a BMP file, so it starts with "BM". It is larger than the bare 8
    // by 6 by 3 bytes of RGB pixels.
    EXPECT_EQ(std::memcmp(captureRaw_pcData(), "BM", 2), 0);
    const int bmpSize = captureRaw_lImgSize();
    EXPECT_GT(bmpSize, 8 * 6 * 3);
    ASSERT_EQ(captureJpeg_exec(W83, 2, 0), 0);
    // The exec form's arguments reach the camera as strings, and a quality of 0 arrives as "80".
    EXPECT_EQ(rig.camera(W83).commands().back().argument.toStringList(), QStringList({"2", "80"}));
    EXPECT_EQ(captureJpeg_lImgSize(), jpegPicture().size());
    // The BMP copy stays until it is released: size and pointer agree.
    EXPECT_NE(captureRaw_pcData(), nullptr);
    EXPECT_EQ(captureRaw_lImgSize(), bmpSize);
    // releaseHeap clears both held pictures, the BMP and the JPEG.
    releaseHeap();
    EXPECT_EQ(captureRaw_pcData(), nullptr);
    EXPECT_EQ(captureRaw_lImgSize(), 0);
    EXPECT_EQ(captureJpeg_lImgSize(), 0);

    char* data = nullptr;
    long size = 0;
    // A null output pointer or a null size pointer is refused before anything is captured.
    EXPECT_EQ(captureJpeg(W83, nullptr, kParam, &size), ERR_BAD_PARAMETER);
    EXPECT_EQ(captureRaw(W83, &data, kParam, nullptr), ERR_BAD_PARAMETER);
}

TEST_F(ExportsTest, CameraControlGoesThroughToThePresenter)
{
    ASSERT_EQ(initialize(), 0);
    FakeCamera& camera = rig.camera(W5qx);
    // Code 203 is refused without a command. Code 303 is forwarded as is, and a camera error on
    // 402 comes back unchanged.
    EXPECT_EQ(cameraControl(W5qx, 203), ERR_NOT_AVAILABLE);
    EXPECT_TRUE(camera.commands().empty());
    EXPECT_EQ(cameraControl(W5qx, 303), 0);
    EXPECT_EQ(camera.codes(), std::vector<int>({303}));
    camera.script(402, {ERR_TRANSFER_FAILED});
    EXPECT_EQ(cameraControl(W5qx, 402), ERR_TRANSFER_FAILED);
}

TEST_F(ExportsTest, StubsAndHelpers)
{
    EXPECT_EQ(openDevice(), ERR_UNSUPPORTED);
    EXPECT_EQ(closeDevice(), ERR_UNSUPPORTED);
    // These pairs match a remainder by 100 that keeps the dividend's sign: -250 gives -50 and -100
    // gives 0.
    const std::pair<int, int> remainders[] = {{-250, -50}, {250, 50}, {0, 0}, {-100, 0}, {99, 99}};
    for (const auto& r : remainders)
        EXPECT_EQ(test(r.first), r.second) << r.first;
    unsigned char src[4] = {1, 2, 3, 4};
    unsigned char dst[4] = {};
    // vSetResponse copies n bytes and returns dst; a null source or a null destination gives null.
    EXPECT_EQ(vSetResponse(dst, src, 4), dst);
    EXPECT_EQ(dst[3], 4);
    EXPECT_EQ(vSetResponse(dst, nullptr, 4), nullptr);
    EXPECT_EQ(vSetResponse(nullptr, src, 4), nullptr);
    EXPECT_EQ(captureJpeg_pcData(), nullptr);
    EXPECT_EQ(captureRaw_lImgSize(), 0);
    // Only checks that the call returns; nothing it does is visible here.
    createLog("nothing happens");
}

TEST_F(ExportsTest, HeapBlocksNeedTheKey)
{
    // createHeap needs the thread key. Here getUsbDriverCtrl(0) is the call that brings it into
    // being, after which a block can be stored in this thread's slot.
    EXPECT_EQ(createHeap(16), 0);  // no key yet: nothing allocated
    ASSERT_NE(getUsbDriverCtrl(0), nullptr);
    EXPECT_EQ(createHeap(16), 1);
    EXPECT_NE(pthread_getspecific(g_key), nullptr);
    EXPECT_EQ(createHeap(32), 1);  // the earlier block is released
    // A negative size is refused.
    EXPECT_EQ(createHeap(-1), 0);
    // initHeap frees the block it is given and empties this thread's slot.
    EXPECT_EQ(initHeap(pthread_getspecific(g_key)), 0);
    EXPECT_EQ(pthread_getspecific(g_key), nullptr);
    // A thread's block goes with the thread.
    std::thread worker([] { EXPECT_EQ(createHeap(64), 1); });
    worker.join();
    // Ids 0 and 7 give the same controller here, while 1 gives none.
    EXPECT_EQ(getUsbDriverCtrl(7), getUsbDriverCtrl(0));
    EXPECT_EQ(getUsbDriverCtrl(1), nullptr);
    EXPECT_EQ(createHeap(16), 0);
}

TEST_F(ExportsTest, NoKeyNoController)
{
    // Every pthread key creation now fails with EAGAIN. Each export then reports
    // ERR_NOT_INITIALIZED, and destroy still returns 0.
    KiroExports::setKeyMaker([](pthread_key_t*, void (*)(void*)) { return EAGAIN; });
    char* data = nullptr;
    long size = 0;
    EXPECT_EQ(initialize(), ERR_NOT_INITIALIZED);
    EXPECT_EQ(isOpenDevice(W5qx), ERR_NOT_INITIALIZED);
    EXPECT_EQ(captureJpeg(W5qx, &data, kParam, &size), ERR_NOT_INITIALIZED);
    EXPECT_EQ(captureRaw_exec(W5qx, 1, 80), ERR_NOT_INITIALIZED);
    EXPECT_EQ(cameraControl(W5qx, 200), ERR_NOT_INITIALIZED);
    EXPECT_EQ(getUsbDriverCtrl(0), nullptr);
    EXPECT_EQ(destroy(), 0);
    // The next call tries again.
    KiroExports::setKeyMaker(nullptr);
    // The failure is not remembered: once the default maker is back, initialize creates the key
    // and opens the cameras.
    EXPECT_EQ(initialize(), 0);
    EXPECT_EQ(isOpenDevice(W5qx), 0);
}

TEST_F(ExportsTest, DestroyThenInitializeOpensTheCamerasAgain)
{
    ASSERT_EQ(initialize(), 0);
    char* data = nullptr;
    long size = 0;
    ASSERT_EQ(captureJpeg(W5qx, &data, kParam, &size), 0);
    // The single count comes from initialize; the capture itself did not reopen the camera.
    EXPECT_EQ(rig.camera(W5qx).opens, 1);
    EXPECT_EQ(destroy(), 0);
    EXPECT_EQ(captureJpeg_pcData(), nullptr);
    EXPECT_EQ(isOpenDevice(W5qx), ERR_NOT_AVAILABLE);  // a fresh controller, not initialised
    EXPECT_EQ(initialize(), 0);
    // The fresh controller's initialize opens the presenter again, so the count reaches 2.
    EXPECT_EQ(rig.camera(W5qx).opens, 2);
    EXPECT_EQ(isOpenDevice(W5qx), 0);
    EXPECT_EQ(captureJpeg(W5qx, &data, kParam, &size), 0);
}

}
