// The per-camera controller: which models get a presenter, how commands,
// streams and uploads reach it, and that tearing it down never leaves a
// worker running.
#include "FakeCamera.h"

#include "ClImDrvCtrl.h"
#include "ClSendFileThread.h"
#include "ClUsbDriver.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace fake;

namespace {

// Each test gets a fresh FakeRig, so the fake cameras' scripts and command logs do not carry over
// between tests.
class ControllerTest : public ::testing::Test {
protected:
    // A controller of id with an open fake presenter, owned by the test.
    std::unique_ptr<ClImDrvCtrl> openController(int id = W5qx)
    {
        // initialize() must come before OpenDriver(), which fails until it has run.
        auto ctrl = std::make_unique<ClImDrvCtrl>(id, nullptr);
        ctrl->initialize();
        EXPECT_TRUE(ctrl->OpenDriver());
        return ctrl;
    }
    // The picture commands' arguments seen so far.
    std::vector<QStringList> pictureArguments(int id = W5qx)
    {
        // Command 100's argument is a {rect id, quality} string list, e.g. {"1", "80"}.
        std::vector<QStringList> out;
        for (const Command& command : rig.camera(id).commands()) {
            if (command.code == 100)
                out.push_back(command.argument.toStringList());
        }
        return out;
    }

    FakeRig rig;
};

TEST_F(ControllerTest, PresenterByModel)
{
    // Product ids paired with whether a presenter class exists for them. Ids without one can be
    // initialised but never opened.
    const std::pair<int, bool> cases[] = {
        {0x09A10008, true}, {0x09A1000E, true}, {0x09A1000F, true}, {0x09A10012, true},
        {0x09A10013, true}, {0x09A10015, true}, {0x09A10019, true}, {0x09A1001D, true},
        {0x09A1001B, false}, {0x09A1001F, false}, {0x04FC0156, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ClImDrvCtrl ctrl(c.first, nullptr);
        EXPECT_FALSE(ctrl.OpenDriver());  // not initialised yet
        ctrl.initialize();
        EXPECT_EQ(ctrl.OpenDriver(), c.second);
        EXPECT_EQ(ctrl.presenter() != nullptr, c.second);
        EXPECT_EQ(ctrl.IsOpenDriver(), c.second);
    }
    // A default-constructed controller takes the W5qx id.
    ClImDrvCtrl plain;
    EXPECT_EQ(plain.getProductId(), W5qx);
    EXPECT_EQ(plain.chkAllDeviceInfo(), "I make soon --- chkAllDeviceInfo 2011.02.06");
}

TEST(PresenterFactory, ModelTableBuildsEachModelsClass)
{
    // The factory builds the class that className(id) names, with the product id set and the
    // presenter not yet open. Ids it does not know, including 0, give nullptr.
    for (int id : {0x09A10008, 0x09A1000E, 0x09A1000F, 0x09A10012, 0x09A10013, 0x09A10015, 0x09A10019,
                   0x09A1001D}) {
        std::unique_ptr<ClDeviceInfo> presenter(ClPresenterFactory::create(id, nullptr));
        ASSERT_NE(presenter, nullptr) << id;
        EXPECT_STREQ(presenter->metaObject()->className(), ClPresenterFactory::className(id)) << id;
        EXPECT_EQ(presenter->getProductId(), id);
        EXPECT_FALSE(presenter->isOpen());
    }
    for (int id : {0x09A1001B, 0x09A1001F, 0})
        EXPECT_EQ(ClPresenterFactory::create(id, nullptr), nullptr) << id;
}

TEST_F(ControllerTest, CommandsNeedAnOpenConnectedPresenter)
{
    ClImDrvCtrl fresh(W5qx, nullptr);
    QVariant value;
    // Not initialised is reported before not opened. After initialize(), a presenter that was
    // never opened gives ERR_NOT_OPENED.
    EXPECT_EQ(fresh.CommandPresenter(101, value), ERR_NOT_INITIALIZED);
    fresh.initialize();
    EXPECT_EQ(fresh.CommandPresenter(101, value), ERR_NOT_OPENED);

    auto ctrl = openController();
    FakeCamera& camera = rig.camera(W5qx);
    camera.script(200, {ERR_NOT_AVAILABLE});
    // A scripted presenter status is returned unchanged.
    EXPECT_EQ(ctrl->CommandPresenter(200, value), ERR_NOT_AVAILABLE);
    // A transfer that found the camera gone: -1 whatever the presenter said.
    ctrl->presenter()->setConnected(false);
    EXPECT_EQ(ctrl->CommandPresenter(101, value), ERR_NOT_OPENED);
    ctrl->presenter()->setConnected(true);
    EXPECT_EQ(ctrl->CommandPresenter(101, value), 0);
    // After CloseDriver, commands are refused again until the driver is reopened.
    EXPECT_TRUE(ctrl->CloseDriver());
    EXPECT_EQ(ctrl->CommandPresenter(101, value), ERR_NOT_OPENED);
    // Reopening keeps the presenter it has.
    ClDeviceInfo* presenter = ctrl->presenter();
    EXPECT_TRUE(ctrl->OpenDriver());
    EXPECT_EQ(ctrl->presenter(), presenter);
}

TEST_F(ControllerTest, StreamArgumentsAndKinds)
{
    auto ctrl = openController();
    // Stream kinds outside the known range give ERR_FATAL, and isStreaming on them is false.
    EXPECT_EQ(ctrl->startStream(nullptr, eKINDSTREAM(4), 10, 80), ERR_FATAL);
    EXPECT_EQ(ctrl->startStream(nullptr, eKINDSTREAM(-1), 10, 80), ERR_FATAL);
    EXPECT_FALSE(ctrl->isStreaming(eKINDSTREAM(7)));

    // Both first-generation kinds report the rate and quality that JPEG's start fixed. RAW asked
    // for 45 but reads 30, and JPEG's rate of 0 also became 30. JPEG_V2 keeps its own 12 and 60,
    // and RAW_V2, never started, reads a rate of 0 but shares V2's quality of 60.
    EXPECT_EQ(ctrl->startStream(nullptr, KIND_STREAM_JPEG, 0, 70), 0);
    EXPECT_EQ(ctrl->startStream(nullptr, KIND_STREAM_RAW, 45, 70), 0);
    EXPECT_EQ(ctrl->startStream(nullptr, KIND_STREAM_JPEG_V2, 12, 60), 0);
    EXPECT_EQ(ctrl->getFrameRate(KIND_STREAM_JPEG), 30);
    EXPECT_EQ(ctrl->getFrameRate(KIND_STREAM_RAW), 30);
    EXPECT_EQ(ctrl->getFrameRate(KIND_STREAM_JPEG_V2), 12);
    EXPECT_EQ(ctrl->getFrameRate(KIND_STREAM_RAW_V2), 0);
    EXPECT_EQ(ctrl->getQuality(KIND_STREAM_RAW), 70);
    EXPECT_EQ(ctrl->getQuality(KIND_STREAM_RAW_V2), 60);
    // A quality set on JPEG shows on RAW, so the two kinds share one setting.
    ctrl->setQuality(40, KIND_STREAM_JPEG);
    ctrl->setFrameRate(5, KIND_STREAM_JPEG);
    EXPECT_EQ(ctrl->getQuality(KIND_STREAM_RAW), 40);
    EXPECT_EQ(ctrl->getFrameRate(KIND_STREAM_JPEG), 5);
    // A second start of a running kind starts nothing more.
    EXPECT_EQ(ctrl->startStream(nullptr, KIND_STREAM_JPEG, 20, 90), 0);
    EXPECT_EQ(ctrl->getFrameRate(KIND_STREAM_JPEG), 5);
    // The sources asked the presenter for its rect id once each.
    EXPECT_EQ(rig.camera(W5qx).count(103), 2);
    for (eKINDSTREAM kind : {KIND_STREAM_JPEG, KIND_STREAM_RAW, KIND_STREAM_JPEG_V2})
        EXPECT_TRUE(ctrl->isStreaming(kind)) << kind;
}

TEST_F(ControllerTest, SetRectIdReachesTheRunningSource)
{
    auto ctrl = openController();
    ASSERT_EQ(ctrl->startStream(nullptr, KIND_STREAM_JPEG, 30, 80), 0);
    ASSERT_TRUE(pumpUntil([&] { return !pictureArguments().empty(); }));
    // The first picture command uses rect 1 and quality 80 from the start call.
    EXPECT_EQ(pictureArguments().front(), QStringList({"1", "80"}));
    QVariant rect = QVariant::fromValue(KIND_RECT_2);
    // Command 104 sets the rect id. The running source switches to "2" in later picture commands
    // rather than being restarted.
    ASSERT_EQ(ctrl->CommandPresenter(104, rect), 0);
    ASSERT_TRUE(pumpUntil([&] { return pictureArguments().back() == QStringList({"2", "80"}); }));
    QVariant asked = QStringList{"2", "80"};
    // getStreamingImage takes a {rect, quality} list and, on success, replaces it with the picture
    // bytes.
    ASSERT_TRUE(pumpUntil([&] { return ctrl->getStreamingImage(asked) == 0; }));
    EXPECT_EQ(asked.userType(), int(QMetaType::QByteArray));
    // A refused rect id changes nothing.
    rig.camera(W5qx).script(104, {ERR_BAD_PARAMETER});
    QVariant bad = QVariant::fromValue(KIND_RECT_3);
    EXPECT_EQ(ctrl->CommandPresenter(104, bad), ERR_BAD_PARAMETER);
    QVariant still = QStringList{"2", "80"};
    EXPECT_EQ(ctrl->getStreamingImage(still), 0);
}

// The first-generation kinds share one source. Stopping one kind leaves the source running for the
// other, and stopping the last kind removes it.
TEST_F(ControllerTest, StoppingOneConsumerKeepsTheSourceForTheOther)
{
    auto ctrl = openController();
    ctrl->startStream(nullptr, KIND_STREAM_JPEG, 30, 80);
    ctrl->startStream(nullptr, KIND_STREAM_RAW, 30, 80);
    EXPECT_EQ(ctrl->stopStream(KIND_STREAM_JPEG), 0);
    EXPECT_FALSE(ctrl->isStreaming(KIND_STREAM_JPEG));
    EXPECT_TRUE(ctrl->isStreaming(KIND_STREAM_RAW));
    const size_t asked = pictureArguments().size();
    // More than two further picture commands prove the source kept polling for RAW.
    ASSERT_TRUE(pumpUntil([&] { return pictureArguments().size() > asked + 2; }));

    EXPECT_EQ(ctrl->stopStream(KIND_STREAM_RAW), 0);
    QVariant value = QStringList{"1", "80"};
    EXPECT_EQ(ctrl->getStreamingImage(value), ERR_NOT_AVAILABLE);  // the source went too
    const size_t after = pictureArguments().size();
    // Advancing the fake clock and waiting gives a stopped source the chance to issue commands;
    // none may appear.
    rig.clock.advance(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pictureArguments().size(), after);
    EXPECT_EQ(ctrl->stopStream(KIND_STREAM_RAW), 0);  // nothing left to stop
}

// RAW ends by itself when a picture cannot be decoded. The shared source must keep running until a
// stopStream call takes it down, whichever kind that call names.
TEST_F(ControllerTest, RawConsumerEndingOnABadPictureDoesNotOrphanTheSource)
{
    const std::pair<const char*, eKINDSTREAM> cases[] = {
        {"stop the ended kind", KIND_STREAM_RAW},
        {"stop the other kind", KIND_STREAM_JPEG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        auto ctrl = openController();
        rig.camera(W5qx).setPicture("no JPEG at all");
        ctrl->startStream(nullptr, KIND_STREAM_RAW, 30, 80);
        if (c.second == KIND_STREAM_JPEG)
            ctrl->startStream(nullptr, KIND_STREAM_JPEG, 30, 80);
        ASSERT_TRUE(pumpUntil([&] { return !ctrl->isStreaming(KIND_STREAM_RAW); }));
        QVariant value = QStringList{"1", "80"};
        // Even with only RAW started, the source still serves pictures after RAW has ended.
        EXPECT_EQ(ctrl->getStreamingImage(value), 0);  // the source runs on
        ctrl->stopStream(c.second);
        value = QStringList{"1", "80"};
        EXPECT_EQ(ctrl->getStreamingImage(value), ERR_NOT_AVAILABLE);
        // A new RAW stream starts afresh.
        rig.camera(W5qx).setPicture(jpegPicture());
        EXPECT_EQ(ctrl->startStream(nullptr, KIND_STREAM_RAW, 30, 80), 0);
        EXPECT_TRUE(ctrl->isStreaming(KIND_STREAM_RAW));
    }
}

TEST_F(ControllerTest, UploadStartRules)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("firmware.bin");
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(1000, 'x'));
    }
    FakeCamera& camera = rig.camera(W5qx);
    // Answers 0 to every chunk, so the upload keeps going until it is stopped.
    camera.answer(702, [](int, QVariant& argument) { return argument.toByteArray().isEmpty() ? 0 : 0; });

    ClImDrvCtrl closed(W5qx, nullptr);
    QVariant file = path;
    // A controller that was never initialised refuses before the file is looked at.
    EXPECT_EQ(closed.startSendFile(nullptr, file), ERR_NOT_INITIALIZED);

    auto ctrl = openController();
    QVariant number = 5;
    // The argument must be a path string, and a missing file is refused without creating an upload
    // thread.
    EXPECT_EQ(ctrl->startSendFile(nullptr, number), ERR_BAD_PARAMETER);
    QVariant missing = dir.filePath("missing.bin");
    EXPECT_EQ(ctrl->startSendFile(nullptr, missing), ERR_NOT_AVAILABLE);
    EXPECT_EQ(ctrl->uploadThread(), nullptr);

    ASSERT_EQ(ctrl->startSendFile(nullptr, file), 0);
    EXPECT_EQ(ctrl->startSendFile(nullptr, file), ERR_NOT_AVAILABLE);  // one at a time
    ASSERT_TRUE(pumpUntil([&] { return camera.count(702) > 3; }));
    ctrl->uploadThread()->stop();
    ASSERT_TRUE(ctrl->uploadThread()->wait(10000));

    ctrl->startStream(nullptr, KIND_STREAM_JPEG, 30, 80);
    // An upload is refused while a first-generation stream runs.
    EXPECT_EQ(ctrl->startSendFile(nullptr, file), ERR_NOT_AVAILABLE);  // beside a first-generation stream
    ctrl->stopStream(KIND_STREAM_JPEG);
    // Answering 1 to an empty argument lets the upload thread end on its own with result 0.
    camera.answer(702, [](int, QVariant& argument) { return argument.toByteArray().isEmpty() ? 1 : 0; });
    ASSERT_EQ(ctrl->startSendFile(nullptr, file), 0);
    ASSERT_TRUE(ctrl->uploadThread()->wait(10000));
    EXPECT_EQ(ctrl->uploadThread()->result(), 0);
}

TEST_F(ControllerTest, SourceThatOutlivesItsStopCannotStopALaterStream)
{
    FakeCamera& camera = rig.camera(W5qx);
    auto ctrl = openController();
    // Short stop waits make stopStream give up on a source stuck in a command and return anyway.
    ctrl->setStopWaits(10, 10);
    ASSERT_EQ(ctrl->startStream(nullptr, KIND_STREAM_JPEG, 30, 80), 0);
    ASSERT_TRUE(pumpUntil([&] { return camera.count(100) > 0; }));
    camera.block(100);
    ASSERT_TRUE(camera.waitBlocked(100));
    // Stuck in its command: stopped, but still running.
    EXPECT_EQ(ctrl->stopStream(KIND_STREAM_JPEG), 0);
    EXPECT_FALSE(ctrl->isStreaming(KIND_STREAM_JPEG));
    // A new stream starts with a new source; its first command waits until
    // the old one's is answered.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        camera.block(-1);
        camera.release();
    });
    const int started = ctrl->startStream(nullptr, KIND_STREAM_JPEG, 30, 80);
    releaser.join();
    ASSERT_EQ(started, 0);
    const int before = camera.count(100);
    ASSERT_TRUE(pumpUntil([&] { return camera.count(100) > before + 3; }));
    // The old source's end came and went: the new stream runs on.
    QCoreApplication::processEvents();
    EXPECT_TRUE(ctrl->isStreaming(KIND_STREAM_JPEG));
    QVariant value = QStringList{"1", "80"};
    EXPECT_TRUE(pumpUntil([&] { return ctrl->getStreamingImage(value) == 0; }));
    ctrl.reset();  // joins whatever is left
}

// Destroying a controller must return, and leave no worker running, in three cases: a source
// blocked in a command, an upload the camera never completes, and streams stopped by
// stopAllThreads(false) followed by CloseDriver.
TEST_F(ControllerTest, TeardownWhileWorkersAreBusy)
{
    FakeCamera& camera = rig.camera(W5qx);
    {
        // A source blocked inside a slow command.
        auto ctrl = openController();
        camera.block(100);
        ctrl->startStream(nullptr, KIND_STREAM_JPEG, 30, 80);
        ctrl->startStream(nullptr, KIND_STREAM_RAW, 30, 80);
        ASSERT_TRUE(camera.waitBlocked(100));
        // Frees the blocked command after 100 ms, so that the join in reset() can finish.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            camera.release();
        });
        ctrl.reset();
        releaser.join();
    }
    {
        // An upload whose camera never finishes.
        QTemporaryDir dir;
        const QString path = dir.filePath("image.jpg");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(600000, 'y'));
        out.close();
        // Answering 0 to every chunk keeps the 600000-byte upload from ever finishing, so reset()
        // itself has to stop it.
        camera.answer(702, [](int, QVariant&) { return 0; });
        auto ctrl = openController();
        QVariant file = path;
        ASSERT_EQ(ctrl->startSendFile(nullptr, file), 0);
        ASSERT_TRUE(pumpUntil([&] { return camera.count(702) >= 2; }));
        ctrl.reset();
    }
    {
        // Both, then a plain close of the camera first.
        auto ctrl = openController();
        ctrl->startStream(nullptr, KIND_STREAM_JPEG_V2, 30, 80);
        ctrl->startStream(nullptr, KIND_STREAM_RAW_V2, 30, 80);
        ctrl->stopAllThreads(false);
        EXPECT_FALSE(ctrl->isStreaming(KIND_STREAM_JPEG_V2));
        ctrl->CloseDriver();
    }
}

}
