// The USB driver: start-up, captures and their arguments, the signals it
// raises, the zero state, uploads, and tearing it down with workers running.
#include "FakeCamera.h"

#include "ClImDrvCtrl.h"
#include "ClSendFileThread.h"
#include "ClUsbDriver.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace fake;

namespace {

// Everything the driver announces, in order, as text.
class DriverTest : public ::testing::Test {
protected:
    // Records every driver signal as text in emission order. Device ids are printed in hex, so
    // 0x09A10008 reads "open 9a10008".
    DriverTest()
    {
        auto note = [this](const QString& what) { events << what; };
        QObject::connect(&driver, &ClUsbDriver::sigOpenDevice, [note](qint32 id) { note(QString("open %1").arg(id, 0, 16)); });
        QObject::connect(&driver, &ClUsbDriver::sigCloseDevice, [note](qint32 id) { note(QString("close %1").arg(id, 0, 16)); });
        QObject::connect(&driver, &ClUsbDriver::sigErrorNormal, [note](qint32 code) { note(QString("normal %1").arg(code)); });
        QObject::connect(&driver, &ClUsbDriver::sigErrorFatal, [note](qint32 code) { note(QString("fatal %1").arg(code)); });
        QObject::connect(&driver, &ClUsbDriver::sigZeroCapture, [note](qint32) { note("zero capture"); });
        QObject::connect(&driver, &ClUsbDriver::sigStartZeroImage, [note](qint32, eKINDSTREAM k) { note(QString("zero start %1").arg(k)); });
        QObject::connect(&driver, &ClUsbDriver::sigEndZeroImage, [note](qint32, eKINDSTREAM k) { note(QString("zero end %1").arg(k)); });
        QObject::connect(&driver, &ClUsbDriver::sigGetStreamFail, [note](qint32, eKINDSTREAM k) { note(QString("stream fail %1").arg(k)); });
        QObject::connect(&driver, &ClUsbDriver::sigTerminate, [note](qint32, eKINDSTREAM k) { note(QString("terminate %1").arg(k)); });
        QObject::connect(&driver, &ClUsbDriver::sigFwUpdateProgress, [note](qint32 p, qint32 m) { note(QString("progress %1 %2").arg(p).arg(m)); });
    }

    FakeRig rig;
    ClUsbDriver driver;
    QStringList events;
};

TEST_F(DriverTest, StartUpWithoutCameras)
{
    // With no camera present, initialize() still returns 0 and emits nothing. Each known id gets a
    // controller that stays closed.
    rig.noCameras();
    EXPECT_EQ(driver.isOpened(0), false);
    EXPECT_EQ(driver.openDevice(W5j), ERR_NOT_INITIALIZED);
    EXPECT_EQ(driver.initialize(), 0);
    EXPECT_TRUE(events.isEmpty()) << events.join("; ").toStdString();
    for (int id : driver.knownIds()) {
        ASSERT_NE(driver.controller(id), nullptr) << id;
        EXPECT_FALSE(driver.controller(id)->IsOpenDriver());
    }
    EXPECT_FALSE(driver.isOpened(0));
    // An earlier failed open is not tried again.
    EXPECT_EQ(rig.camera(W5j).opens, 1);
    EXPECT_EQ(driver.openDevice(W5j), 0);
    EXPECT_EQ(rig.camera(W5j).opens, 1);
    EXPECT_EQ(driver.initialize(), 0);
    EXPECT_EQ(rig.camera(W5j).opens, 1);
}

TEST_F(DriverTest, StartUpAnnouncesEachCameraFound)
{
    // Eight of the ten known models have a presenter class, so eight open events are expected.
    ASSERT_EQ(driver.initialize(), 0);
    // Eight of the ten known models have a presenter class.
    EXPECT_EQ(events.size(), 8) << events.join("; ").toStdString();
    EXPECT_EQ(events.first(), "open 9a10008");
    EXPECT_TRUE(driver.isOpened(W83));
    EXPECT_FALSE(driver.isOpened(NoPresenter));
    // Opening a device that is already open is refused with ERR_ALREADY_OPENED.
    EXPECT_EQ(driver.openDevice(W83), ERR_ALREADY_OPENED);
    QVariantList list;
    driver.slotGetPresenterList(list);
    EXPECT_EQ(list.size(), 8);

    // The transport's unplug: closed and announced; its return: announced.
    events.clear();
    // close() and open() both emit their signal with the device id, here 9a1001d for W83.
    driver.close(W83);
    EXPECT_FALSE(driver.isOpened(W83));
    driver.open(W83);
    EXPECT_EQ(events, QStringList({"close 9a1001d", "open 9a1001d"}));
}

// Quality 0, negative, non-numeric and empty all fall back to 80, while 55 and "70" pass through.
// The rect id is sent as its number, and each capture is a single command 100.
TEST_F(DriverTest, CaptureArguments)
{
    driver.initialize();
    FakeCamera& camera = rig.camera(W5qx);
    struct Case {
        QVariant quality;
        eKINDRECTID rectId;
        QStringList sent;
    } const cases[] = {
        {QVariant(0), KIND_RECT_1, {"1", "80"}},
        {QVariant("abc"), KIND_RECT_2, {"2", "80"}},
        {QVariant(-5), KIND_RECT_1, {"1", "80"}},
        {QVariant(), KIND_RECT_1, {"1", "80"}},
        {QVariant(55), KIND_RECT_3, {"3", "55"}},
        {QVariant("70"), KIND_RECT_1, {"1", "70"}},
    };
    for (const Case& c : cases) {
        camera.clearCommands();
        QByteArray picture;
        ASSERT_EQ(driver.captureJpeg(W5qx, picture, KIND_STREAM_JPEG, c.quality, c.rectId), 0);
        EXPECT_EQ(picture, jpegPicture());
        const auto commands = camera.commands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].code, 100);
        EXPECT_EQ(commands[0].argument.toStringList(), c.sent) << c.quality.toString().toStdString();
    }
    // The camera's current size: asked first, then passed on as 4.
    camera.clearCommands();
    QByteArray picture;
    // KIND_RECT_CURRENT first asks the camera for its size (103), then sends rect "4" with command
    // 600.
    ASSERT_EQ(driver.captureJpeg(W83, picture, KIND_STREAM_JPEG_V2, 80, KIND_RECT_CURRENT), 0);
    EXPECT_EQ(rig.camera(W83).codes(), std::vector<int>({103, 600}));
    EXPECT_EQ(rig.camera(W83).commands()[1].argument.toStringList(), QStringList({"4", "80"}));
    QImage image;
    // A RAW capture decodes the picture into an 8x6 image, and bytes that do not decode give
    // ERR_DECODE_FAILED.
    EXPECT_EQ(driver.captureRaw(W5qx, image, KIND_STREAM_RAW, 80, KIND_RECT_1), 0);
    EXPECT_EQ(image.size(), QSize(8, 6));
    camera.setPicture("garbage");
    EXPECT_EQ(driver.captureRaw(W5qx, image, KIND_STREAM_RAW, 80, KIND_RECT_1), ERR_DECODE_FAILED);
}

TEST_F(DriverTest, CaptureSlotResultsAndSignals)
{
    // Kind 0 is JPEG and kind 1 RAW. "no picture" emits sigZeroCapture, the time-out emits a
    // normal error (-15), and the unknown kind 5 a fatal one (-10). An uninitialised driver
    // returns ERR_NOT_INITIALIZED without a signal.
    struct Case {
        const char* what;
        int kind;
        int cameraResult;
        bool initialize;
        int status;
        QString event;  // "" none
    } const cases[] = {
        {"jpeg", 0, 0, true, 0, ""},
        {"raw", 1, 0, true, 0, ""},
        {"no picture", 0, ERR_NO_IMAGE, true, ERR_NO_IMAGE, "zero capture"},
        {"time-out", 2, ERR_TRANSFER_TIMEOUT, true, ERR_TRANSFER_TIMEOUT, "normal -15"},
        {"bad kind", 5, 0, true, ERR_FATAL, "fatal -10"},
        {"not initialised", 0, 0, false, ERR_NOT_INITIALIZED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClUsbDriver driver;
        QStringList seen;
        QObject::connect(&driver, &ClUsbDriver::sigErrorNormal, [&](qint32 code) { seen << QString("normal %1").arg(code); });
        QObject::connect(&driver, &ClUsbDriver::sigErrorFatal, [&](qint32 code) { seen << QString("fatal %1").arg(code); });
        QObject::connect(&driver, &ClUsbDriver::sigZeroCapture, [&](qint32) { seen << "zero capture"; });
        if (c.initialize)
            driver.initialize();
        rig.camera(W83).script(100, {c.cameraResult});
        rig.camera(W83).script(600, {c.cameraResult});
        // Seeding 12345 shows that the slot always writes a status.
        qint32 status = 12345;
        QVariant value(80);
        driver.slotCapture(W83, eKINDSTREAM(c.kind), status, value, KIND_RECT_1);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(seen, c.event.isEmpty() ? QStringList() : QStringList(c.event));
        // Success replaces the value with a QImage for RAW and a QByteArray otherwise; failure
        // leaves the 80 in place.
        if (c.status == 0)
            EXPECT_EQ(value.userType(), c.kind == 1 ? int(QMetaType::QImage) : int(QMetaType::QByteArray));
        else
            EXPECT_EQ(value, QVariant(80));
    }
}

TEST_F(DriverTest, AbsentCameraFailsItsCommands)
{
    // Both the capture and the zoom on a camera that is not present emit a normal -1.
    rig.camera(W5j).setPresent(false);
    driver.initialize();
    events.clear();
    qint32 status = 0;
    QVariant value(80);
    driver.slotCapture(W5j, KIND_STREAM_JPEG, status, value, KIND_RECT_1);
    EXPECT_EQ(status, ERR_NOT_OPENED);
    driver.slotZoom(W5j, 200);
    EXPECT_EQ(events, QStringList({"normal -1", "normal -1"}));
}

TEST_F(DriverTest, GettersCheckTheAnswersType)
{
    driver.initialize();
    events.clear();
    FakeCamera& camera = rig.camera(W5qx);
    camera.answer(102, [](int, QVariant& v) { v = 4321; return 0; });
    camera.answer(106, [](int, QVariant& v) { v = 640; return 0; });
    // The height arrives as a string and is rejected. The rect comes back 640 by 0, its starting 1
    // by 1 overwritten.
    camera.answer(105, [](int, QVariant& v) { v = QString("480"); return 0; });  // wrong type
    camera.answer(107, [](int, QVariant& v) { v = QString("W5QX"); return 0; });
    camera.answer(108, [](int, QVariant&) { return ERR_NOT_AVAILABLE; });
    qint32 size = 0;
    driver.slotGetPictureSize(W5qx, size);
    EXPECT_EQ(size, 4321);
    QSize rect(1, 1);
    driver.slotGetPictureRect(W5qx, rect);
    EXPECT_EQ(rect, QSize(640, 0));
    QString name;
    driver.slotGetPresenterName(W5qx, name);
    EXPECT_EQ(name, "W5QX");
    // A refused version request leaves the caller's list as it was.
    QStringList version{"kept"};
    driver.slotGetPresenterVersion(W5qx, version);
    EXPECT_EQ(version, QStringList{"kept"});
    // With no answer scripted, the rect id reads KIND_RECT_1.
    eKINDRECTID rectId = KIND_RECT_3;
    driver.slotGetRectId(W5qx, rectId);
    EXPECT_EQ(rectId, KIND_RECT_1);
    driver.slotSetRectId(W5qx, KIND_RECT_2);
    EXPECT_EQ(camera.commands().back().argument.value<eKINDRECTID>(), KIND_RECT_2);
    driver.slotSetVariantZoomV2(W5qx, 7);
    EXPECT_EQ(camera.commands().back().code, 903);
    // The two errors are, in order, the wrong-typed height (-255) and the refused version (-9).
    EXPECT_EQ(events, QStringList({"normal -255", "normal -9"}));
}

TEST_F(DriverTest, ZeroStateIsPassedOnOnceEachWay)
{
    // Only the first start and the first end for W5qx/JPEG are announced: the repeated end is
    // dropped, and the W83 start emits nothing.
    driver.slotStartZeroImage(W5qx, KIND_STREAM_JPEG);
    driver.slotStartZeroImage(W83, KIND_STREAM_RAW_V2);
    driver.slotEndZeroImage(W5qx, KIND_STREAM_JPEG);
    driver.slotEndZeroImage(W5qx, KIND_STREAM_JPEG);
    EXPECT_EQ(events, QStringList({"zero start 0", "zero end 0"}));
}

TEST_F(DriverTest, StreamsReachTheDriverAndAFailingSourceStopsThemAll)
{
    driver.initialize();
    QList<qint32> jpegs;
    QObject::connect(&driver, &ClUsbDriver::sigJpegImage, [&](qint32 id, qint32, QByteArray) { jpegs << id; });
    int images = 0;
    QObject::connect(&driver, &ClUsbDriver::sigRawImage, [&](qint32, qint32, QImage) { ++images; });
    // Both first-generation kinds on W5qx deliver images through the driver's signals, each tagged
    // with the camera id.
    ASSERT_EQ(driver.startStream(W5qx, KIND_STREAM_JPEG, 30, 80), 0);
    ASSERT_EQ(driver.startStream(W5qx, KIND_STREAM_RAW, 30, 80), 0);
    ASSERT_TRUE(pumpUntil([&] { return jpegs.size() >= 2 && images >= 2; }));
    EXPECT_EQ(jpegs.first(), W5qx);
    qint32 rate = 0;
    driver.slotGetFRate(W5qx, KIND_STREAM_JPEG, rate);
    EXPECT_EQ(rate, 30);

    // 151 time-outs: the stream reports its failure and every kind stops.
    rig.camera(W5qx).script(100, {ERR_TRANSFER_TIMEOUT});
    ASSERT_TRUE(pumpUntil([&] {
        return !driver.isStreaming(W5qx, KIND_STREAM_JPEG) && !driver.isStreaming(W5qx, KIND_STREAM_RAW);
    }));
    EXPECT_EQ(rig.camera(W5qx).count(100) >= 151, true);
    ASSERT_TRUE(pumpUntil([&] { return events.filter("terminate").size() == 2; }));
    EXPECT_TRUE(events.contains("stream fail 0"));
    EXPECT_TRUE(events.contains("stream fail 1"));
}

TEST_F(DriverTest, UploadNeedsAnnouncedFile)
{
    driver.initialize();
    QTemporaryDir dir;
    const QString path = dir.filePath("fw.bin");
    QVariant param;
    // Without an announced file, an upload is refused. Announcing an image file returns 0.
    EXPECT_EQ(driver.slotUploadFileV2(W83, 0, param), ERR_NOT_AVAILABLE);
    EXPECT_EQ(driver.slotSendImgFileInfoV2(W83, 0, param), 0);

    // Announced but not readable yet: refused, and the file is kept.
    QVariant info = QStringList{path};
    // Announcing a firmware file sends command 701. An upload is refused while that file does not
    // exist yet, but the announcement is kept.
    ASSERT_EQ(driver.slotSendFwFileInfoV2(W83, 0, info), 0);
    EXPECT_EQ(rig.camera(W83).codes().back(), 701);
    EXPECT_EQ(driver.slotUploadFileV2(W83, 0, param), ERR_NOT_AVAILABLE);
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("0123456789");
    }
    rig.camera(W83).answer(702, [](int, QVariant& v) { return v.toByteArray().isEmpty() ? 1 : 0; });
    // A started upload writes the file path into param.
    ASSERT_EQ(driver.slotUploadFileV2(W83, 0, param), 0);
    EXPECT_EQ(param, QVariant(path));
    // Progress the presenter reports is passed on as sigFwUpdateProgress.
    rig.presenter(W83)->progress(100, 0);
    ASSERT_TRUE(driver.controller(W83)->uploadThread()->wait(10000));
    EXPECT_TRUE(pumpUntil([&] { return events.contains("progress 100 0"); }));
    // Used up.
    EXPECT_EQ(driver.slotUploadFileV2(W83, 0, param), ERR_NOT_AVAILABLE);
    ClUsbDriver idle;
    EXPECT_EQ(idle.slotUploadFileV2(W83, 0, param), ERR_NOT_INITIALIZED);
    EXPECT_EQ(idle.slotSendFwFileInfoV2(W83, 0, info), ERR_NOT_INITIALIZED);
}

TEST_F(DriverTest, TeardownWithStreamsAndUploadRunning)
{
    auto doomed = std::make_unique<ClUsbDriver>();
    doomed->initialize();
    ASSERT_EQ(doomed->startStream(W5qx, KIND_STREAM_JPEG, 30, 80), 0);
    ASSERT_EQ(doomed->startStream(W83, KIND_STREAM_RAW_V2, 30, 80), 0);
    // Waits for the W83 RAW_V2 source to issue its first 611 command, then destroys the driver
    // while both cameras' sources are running.
    ASSERT_TRUE(pumpUntil([&] { return rig.camera(W83).count(611) > 0; }));
    doomed.reset();
}

}
