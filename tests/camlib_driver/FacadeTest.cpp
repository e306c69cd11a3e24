// The driver facade: what it keeps of the driver's announcements, how it
// ranks the errors raised during a request, and the pictures it holds.
#include "FakeCamera.h"

#include "ClUsbDriver.h"
#include "UsbDriverPluginCtrl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace fake;

namespace {

const _stParameter kQuality{1, 80};

class FacadeTest : public ::testing::Test {
protected:
    // Members are built in order, so rig installs the fake factory before facade.initialize runs.
    // In reverse, the facade goes before rig takes the factory away.
    FacadeTest() { EXPECT_EQ(facade.initialize(), 0); }

    FakeRig rig;
    UsbDriverPluginCtrl facade;
};

TEST_F(FacadeTest, OpenCamerasFollowTheAnnouncements)
{
    EXPECT_EQ(facade.isOpenDevice(W5j), 0);
    // NoPresenter never opens, because it is a model that has no fake presenter behind it.
    EXPECT_EQ(facade.isOpenDevice(NoPresenter), ERR_NOT_AVAILABLE);
    EXPECT_EQ(facade.initialize(), 0);
    EXPECT_EQ(rig.camera(W5j).opens, 1);  // the second initialize did nothing

    // Announced twice, closed once: still open.
    emit facade.driver()->sigOpenDevice(W5j);
    emit facade.driver()->sigCloseDevice(W5j);
    EXPECT_EQ(facade.isOpenDevice(W5j), 0);
    emit facade.driver()->sigCloseDevice(W5j);
    EXPECT_EQ(facade.isOpenDevice(W5j), ERR_NOT_AVAILABLE);
    // Once the camera is not open, captures and control are refused before any output is needed,
    // so a null buffer is accepted.
    EXPECT_EQ(facade.captureJpeg(W5j, nullptr, kQuality), ERR_NOT_OPENED);
    EXPECT_EQ(facade.cameraControl(W5j, 200), ERR_NOT_OPENED);

    // W83 is still open from initialize, W5j was closed by announcements, and W83 cannot be closed
    // through this call.
    EXPECT_EQ(facade.openDevice(W83), ERR_ALREADY_OPENED);
    EXPECT_EQ(facade.closeDevice(W5j), ERR_NOT_OPENED);
    EXPECT_EQ(facade.closeDevice(W83), ERR_NOT_AVAILABLE);
}

TEST_F(FacadeTest, ErrorsRaisedDuringACaptureOutrankItsSuccess)
{
    // A normal error outranks both success and a fatal error, and a fatal error outranks only
    // success. For example, ERR_TRANSFER_FAILED with ERR_FATAL gives ERR_TRANSFER_FAILED.
    struct Case {
        int normal, fatal, expected;
    } const cases[] = {
        {0, 0, 0},
        {ERR_TRANSFER_TIMEOUT, 0, ERR_TRANSFER_TIMEOUT},
        {0, ERR_FATAL, ERR_FATAL},
        {ERR_TRANSFER_FAILED, ERR_FATAL, ERR_TRANSFER_FAILED},
    };
    for (const Case& c : cases) {
        // Raised by the driver while it handles the capture.
        auto raise = QObject::connect(&facade, &UsbDriverPluginCtrl::sigCapture,
                                      [&](qint32, eKINDSTREAM, qint32&, QVariant&, eKINDRECTID) {
                                          if (c.normal)
                                              emit facade.driver()->sigErrorNormal(c.normal);
                                          if (c.fatal)
                                              emit facade.driver()->sigErrorFatal(c.fatal);
                                      });
        EXPECT_EQ(facade.captureJpeg(W5qx, nullptr, kQuality), c.expected) << c.normal << " " << c.fatal;
        // The picture is still taken and held even when the capture reports a raised error.
        EXPECT_EQ(QByteArray(facade.jpegData(), facade.jpegSize()), jpegPicture());
        // Disconnecting keeps one case's raising from adding to the next case's capture.
        QObject::disconnect(raise);
    }
    // Errors from an earlier request do not count.
    EXPECT_EQ(facade.captureJpeg(W5qx, nullptr, kQuality), 0);
}

TEST_F(FacadeTest, FailedCaptureKeepsTheHeldPicture)
{
    ASSERT_EQ(facade.captureJpeg(W5qx, nullptr, kQuality), 0);
    const QByteArray held(facade.jpegData(), facade.jpegSize());
    rig.camera(W5qx).script(100, {ERR_TRANSFER_TIMEOUT});
    EXPECT_EQ(facade.captureJpeg(W5qx, nullptr, kQuality), ERR_WRONG_RESULT);
    // The scripted time-out is the last entry, so it keeps answering. The raw capture reports
    // ERR_NOT_AVAILABLE for it and likewise leaves the held JPEG untouched.
    EXPECT_EQ(facade.captureRaw(W5qx, nullptr, kQuality), ERR_NOT_AVAILABLE);
    EXPECT_EQ(QByteArray(facade.jpegData(), facade.jpegSize()), held);
}

TEST_F(FacadeTest, OnePictureHeldAtATime)
{
    ASSERT_EQ(facade.captureRaw(W5qx, nullptr, kQuality), 0);
    ASSERT_GT(facade.bmpSize(), 54);
    EXPECT_EQ(std::memcmp(facade.bmpData(), "BM", 2), 0);
    // Only one picture is held at a time, so a capture of one kind clears the other.
    EXPECT_EQ(facade.jpegSize(), 0);
    ASSERT_EQ(facade.captureJpeg(W5qx, nullptr, kQuality), 0);
    EXPECT_EQ(facade.bmpSize(), 0);
    EXPECT_EQ(facade.bmpData(), nullptr);
    EXPECT_EQ(facade.jpegSize(), jpegPicture().size());
}

TEST_F(FacadeTest, CameraControlCodes)
{
    FakeCamera& camera = rig.camera(W5qx);
    // The codes bracket the accepted ones: 200 and 202 pass while 199 and 203 do not. Refused
    // codes never reach the camera, and accepted ones carry the code itself as their argument.
    for (long code : {199L, 203L, 299L, 304L, 404L, 500L}) {
        camera.clearCommands();
        EXPECT_EQ(facade.cameraControl(W5qx, code), ERR_NOT_AVAILABLE) << code;
        EXPECT_TRUE(camera.commands().empty()) << code;
    }
    for (long code : {200L, 202L, 300L, 303L, 400L, 403L}) {
        camera.clearCommands();
        EXPECT_EQ(facade.cameraControl(W5qx, code), 0) << code;
        ASSERT_EQ(camera.commands().size(), 1u);
        EXPECT_EQ(camera.commands()[0].code, code);
        EXPECT_EQ(camera.commands()[0].argument, QVariant(int(code)));
    }
    camera.script(301, {ERR_NOT_AVAILABLE});
    EXPECT_EQ(facade.cameraControl(W5qx, 301), ERR_NOT_AVAILABLE);
}

TEST_F(FacadeTest, CapturesFromASecondThread)
{
    // Starting at 1 makes a capture that never ran show up as a failure.
    int results[3] = {1, 1, 1};
    std::thread other([&] {
        for (int& r : results)
            r = facade.captureJpeg(W83, nullptr, kQuality);
    });
    other.join();
    for (int r : results)
        EXPECT_EQ(r, 0);
    EXPECT_EQ(facade.jpegSize(), jpegPicture().size());
}

TEST_F(FacadeTest, DeletingTheDriverForgetsEverything)
{
    ASSERT_EQ(facade.captureJpeg(W5qx, nullptr, kQuality), 0);
    // Deleting a second time also returns 0. Afterwards there is no driver, no held picture and no
    // open camera.
    EXPECT_EQ(facade.deleteUsbDriver(), 0);
    EXPECT_EQ(facade.driver(), nullptr);
    EXPECT_EQ(facade.jpegSize(), 0);
    EXPECT_EQ(facade.isOpenDevice(W5qx), ERR_NOT_AVAILABLE);
    EXPECT_EQ(facade.deleteUsbDriver(), 0);
}

}
