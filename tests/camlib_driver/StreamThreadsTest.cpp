// The stream sources and consumers and the upload worker, each against a
// scripted camera, with a clock that only the workers' sleeps move.
#include "FakeCamera.h"

#include "ClImDrvCtrl.h"
#include "ClSendFileThread.h"
#include "ClStreamThreads.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

using namespace fake;

namespace {

// A controller with an open fake presenter and no driver.
class StreamTest : public ::testing::Test {
protected:
    // rig is declared before camera and ctrl, so the fake factory and clock are in place when
    // camera binds to W83 and ctrl opens its presenter.
    StreamTest() : camera(rig.camera(W83))
    {
        ctrl.initialize();
        EXPECT_TRUE(ctrl.OpenDriver());
    }

    // Records what a source announces, on the source's thread.
    void watch(ClSourceImageThread& source)
    {
        // note is called from the source's thread while the test thread reads through seen and
        // log, so every access goes through lock.
        auto note = [this](const std::string& what) {
            std::lock_guard<std::mutex> hold(lock);
            events.push_back(what);
        };
        // These connections have no context object, so each lambda runs on the thread that emits,
        // which is the source's worker.
        QObject::connect(&source, &ClSourceImageThread::sigStartZeroImage, [note](qint32) { note("start"); });
        QObject::connect(&source, &ClSourceImageThread::sigEndZeroImage, [note](qint32) { note("end"); });
        QObject::connect(&source, &ClSourceImageThread::sigGetStreamFail, [note](qint32) { note("fail"); });
        QObject::connect(&source, &ClSourceImageThread::sigTerminate, [note](qint32) { note("terminate"); });
        QObject::connect(&source, &ClSourceImageThread::sigSourceImage, [note, this](qint32, qint32, QByteArray) {
            // Recording the fake clock at each frame lets the spacing be measured in fake seconds,
            // which only commands and sleeps move.
            frameTimes.push_back(rig.clock.now());
            note("image");
        });
    }
    int seen(const std::string& what)
    {
        std::lock_guard<std::mutex> hold(lock);
        return int(std::count(events.begin(), events.end(), what));
    }
    std::vector<std::string> log()
    {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }

    FakeRig rig;
    FakeCamera& camera;
    ClImDrvCtrl ctrl{W83, nullptr};
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<double> frameTimes;  // written by the source only, read after it ended
};

TEST_F(StreamTest, SourceSleepsWhatIsLeftOfEachFrame)
{
    // At 30 frames per second each command advances the fake clock 10 ms, and each sleep advances
    // it by exactly what was asked, so the spacing can be checked to 1e-6.
    camera.setCommandTime(0.010);
    ClSourceImageThread source(nullptr, &ctrl);
    source.setFrate(30);
    watch(source);
    source.start();
    ASSERT_TRUE(pumpUntil([&] { return seen("image") >= 5; }));
    // The loop is stopped from the test thread, and wait bounds the join at 10 real seconds.
    source.slotLoopTerminate();
    ASSERT_TRUE(source.wait(10000));
    // 10 ms of command and 23 ms of sleep: 33 ms a frame.
    ASSERT_GE(frameTimes.size(), 5u);
    for (size_t i = 1; i < 5; ++i)
        EXPECT_NEAR(frameTimes[i] - frameTimes[i - 1], 0.033, 1e-6) << i;
}

TEST_F(StreamTest, PacingIsClampedToOnePeriod)
{
    // pace sleeps the period minus the time spent, between 0 and one period. For example, 0.1 -
    // 0.04 leaves 60000 microseconds, and a start time of 0 counts as no reading. The
    // 1000-microsecond tolerance allows the total to come from several sleeps.
    struct Case {
        double t0, t1;
        long sleptUs;
    } const cases[] = {
        {100.0, 100.0, 100000},  // nothing spent: a whole period
        {100.0, 100.04, 60000},
        {100.0, 100.5, 0},       // late: no sleep
        {100.0, 40.0, 100000},   // the clock went back: never more than a period
        {0.0, 100.0, 0},         // no clock reading
    };
    std::atomic<bool> stop{false};
    for (const Case& c : cases) {
        rig.sleeper.reset();
        ClThreadTiming::pace(c.t0, c.t1, 0.1, stop);
        EXPECT_NEAR(rig.sleeper.totalUs(), c.sleptUs, 1000) << c.t0 << " " << c.t1;
    }
    // With stop set, pace sleeps nothing even though a whole period is left.
    stop = true;
    rig.sleeper.reset();
    ClThreadTiming::pace(100.0, 100.0, 0.1, stop);
    EXPECT_EQ(rig.sleeper.totalUs(), 0);
}

TEST_F(StreamTest, NoPictureAnswersAreAnnouncedOnceEachWay)
{
    // Three empty answers and then pictures: start is announced at the first empty answer and end
    // when a picture returns. The final 0 stays, so pictures keep coming.
    camera.script(100, {ERR_NO_IMAGE, ERR_NO_IMAGE, ERR_NO_IMAGE, 0});
    ClSourceImageThread source(nullptr, &ctrl);
    watch(source);
    source.start();
    ASSERT_TRUE(pumpUntil([&] { return seen("image") >= 2; }));
    source.slotLoopTerminate();
    ASSERT_TRUE(source.wait(10000));
    const auto events = log();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], "start");
    EXPECT_EQ(events[1], "end");
    EXPECT_EQ(events[2], "image");
    EXPECT_EQ(seen("start"), 1);
    EXPECT_EQ(seen("end"), 1);
    EXPECT_EQ(events.back(), "terminate");
}

TEST_F(StreamTest, FirstGenerationFailures)
{
    struct Case {
        int result;
        int commands;  // picture commands until the stream ends
        int fails;
    } const cases[] = {
        {ERR_TRANSFER_TIMEOUT, 151, 1},  // the 151st time-out gives up
        {ERR_NOT_AVAILABLE, 1, 1},
        {ERR_WRONG_RESULT, 1, 1},
    };
    // Each case builds a fresh source after clearing the old commands and events; no source is
    // running at that point, so events is cleared without the lock.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        camera.clearCommands();
        // A single scripted result stays for every command of that code.
        camera.script(100, {c.result});
        events.clear();
        ClSourceImageThread source(nullptr, &ctrl);
        watch(source);
        source.start();
        // Nothing stops this source, so it must end by itself on the scripted failure.
        ASSERT_TRUE(source.wait(10000));
        EXPECT_EQ(camera.count(100), c.commands);
        EXPECT_EQ(seen("fail"), c.fails);
        EXPECT_EQ(seen("terminate"), 1);
    }
}

TEST_F(StreamTest, ClosedCameraWaitsForStopAndOffersNoPicture)
{
    ClSourceImageThread source(nullptr, &ctrl);
    source.setRectId(KIND_RECT_1);
    watch(source);
    source.start();
    ASSERT_TRUE(pumpUntil([&] { return seen("image") >= 1; }));

    // A request matching the source's own parameters gets the latest frame as a QByteArray. Any
    // other request gets ERR_NOT_AVAILABLE and keeps its value.
    QVariant same = QStringList{"1", "80"};
    EXPECT_EQ(source.getStreamingImage(same), 0);
    EXPECT_EQ(same.userType(), int(QMetaType::QByteArray));
    EXPECT_FALSE(same.toByteArray().isEmpty());
    for (QVariant other : {QVariant(QStringList{"2", "80"}), QVariant(QStringList{"1", "70"}),
                           QVariant(QStringList{"1"}), QVariant(1)}) {
        const QVariant before = other;
        EXPECT_EQ(source.getStreamingImage(other), ERR_NOT_AVAILABLE);
        EXPECT_EQ(other, before);
    }

    // From now on every picture command answers ERR_NOT_OPENED.
    camera.script(100, {ERR_NOT_OPENED});
    // The last picture is no longer served as fresh.
    ASSERT_TRUE(pumpUntil([&] {
        QVariant again = QStringList{"1", "80"};
        return source.getStreamingImage(again) == ERR_NOT_AVAILABLE;
    }));
    // After ERR_NOT_OPENED the source stays running but issues no more picture commands and
    // announces no failure, even with the clock moved on 5 seconds.
    const int asked = camera.count(100);
    rig.clock.advance(5);
    EXPECT_TRUE(source.isRunning());
    EXPECT_EQ(camera.count(100), asked);  // it asks no more
    EXPECT_EQ(seen("fail"), 0);
    source.slotLoopTerminate();
    ASSERT_TRUE(source.wait(10000));
    EXPECT_EQ(seen("terminate"), 1);
}

TEST_F(StreamTest, SecondGenerationOpensThenReadsAndEndsOnAnyFailure)
{
    {
        // The second generation sends 610 once and then 611 for each frame.
        ClSourceImageThreadV2 source(nullptr, &ctrl);
        watch(source);
        source.start();
        ASSERT_TRUE(pumpUntil([&] { return seen("image") >= 3; }));
        source.slotLoopTerminate();
        ASSERT_TRUE(source.wait(10000));
        const auto codes = camera.codes();
        ASSERT_GE(codes.size(), 3u);
        EXPECT_EQ(codes[0], 610);
        for (size_t i = 1; i < codes.size(); ++i)
            EXPECT_EQ(codes[i], 611) << i;
    }
    camera.clearCommands();
    events.clear();
    // A single failed read ends this source after exactly 610 and 611, with terminate but no fail
    // announcement.
    camera.script(611, {ERR_TRANSFER_TIMEOUT});
    ClSourceImageThreadV2 source(nullptr, &ctrl);
    watch(source);
    source.start();
    ASSERT_TRUE(source.wait(10000));
    EXPECT_EQ(camera.codes(), std::vector<int>({610, 611}));
    EXPECT_EQ(seen("fail"), 0);
    EXPECT_EQ(seen("terminate"), 1);
}

TEST_F(StreamTest, RawConsumerRepeatsItsImageAndEndsOnAnUndecodablePicture)
{
    // The raw consumer decodes the JPEG to an 8 by 6 image and emits it again each period until
    // new input arrives. An undecodable input ends the thread, which is why wait succeeds without
    // a stop call.
    ClRawImageThread raw(nullptr);
    std::atomic<int> images{0};
    // The EXPECTs here run on the consumer's thread, and images is atomic because the test thread
    // polls it.
    QObject::connect(&raw, &ClRawImageThread::sigRawImage, [&](qint32 id, qint32, QImage image) {
        EXPECT_EQ(id, W83);
        EXPECT_EQ(image.size(), QSize(8, 6));
        ++images;
    });
    raw.start();
    raw.slotSourceImage(W83, 0, jpegPicture());
    // One picture, emitted every period until something else comes.
    ASSERT_TRUE(pumpUntil([&] { return images >= 4; }));
    raw.slotSourceImage(W83, 0, QByteArray("not a picture"));
    ASSERT_TRUE(raw.wait(10000));
}

TEST_F(StreamTest, JpegConsumerHandsOnEachFreshPictureOnce)
{
    // The JPEG consumer emits each fresh non-empty picture once and does not repeat it; an empty
    // input is dropped.
    ClJpegImageThread jpeg(nullptr);
    std::mutex seenLock;
    std::vector<QByteArray> pictures;
    QObject::connect(&jpeg, &ClJpegImageThread::sigJpegImage, [&](qint32, qint32, QByteArray bytes) {
        std::lock_guard<std::mutex> hold(seenLock);
        pictures.push_back(bytes);
    });
    jpeg.start();
    auto count = [&] {
        std::lock_guard<std::mutex> hold(seenLock);
        return pictures.size();
    };
    jpeg.slotSourceImage(W83, 0, QByteArray("one"));
    ASSERT_TRUE(pumpUntil([&] { return count() == 1; }));
    jpeg.slotSourceImage(W83, 0, QByteArray());  // ignored
    jpeg.slotSourceImage(W83, 0, QByteArray("two"));
    ASSERT_TRUE(pumpUntil([&] { return count() == 2; }));
    // Moving the clock on a second before stopping checks that "two" is not emitted again as time
    // passes.
    rig.clock.advance(1);
    jpeg.slotLoopTerminate();
    ASSERT_TRUE(jpeg.wait(10000));
    EXPECT_EQ(pictures, std::vector<QByteArray>({"one", "two"}));
}

// --- uploads -----------------------------------------------------------------

class UploadTest : public StreamTest {
protected:
    // Records the pieces and the fake time at each upload command; the
    // camera finishes at the first empty piece unless told otherwise.
    void record(int finishAnswer = 1)
    {
        // An empty piece is the finish poll: it is answered with finishAnswer, while each data
        // piece gets 0. Sizes and fake times are recorded under lock because the upload worker
        // calls this.
        camera.answer(702, [this, finishAnswer](int, QVariant& argument) {
            const QByteArray piece = argument.toByteArray();
            std::lock_guard<std::mutex> hold(lock);
            pieces.push_back(piece.size());
            times.push_back(rig.clock.now());
            return piece.isEmpty() ? finishAnswer : 0;
        });
    }
    QString file(int size)
    {
        // The size is part of the name, so each case writes its own file. The bytes follow i times
        // 7, truncated to char.
        const QString path = dir.filePath(QString("upload%1.bin").arg(size));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = char(i * 7);
        out.write(bytes);
        return path;
    }

    QTemporaryDir dir;
    std::vector<int> pieces;
    std::vector<double> times;
};

TEST_F(UploadTest, PiecesSplitTheLast32BytesBeforeA512Boundary)
{
    // A size ending 32 bytes short of a 512 boundary loses those 32 to a separate piece, so 480
    // goes as 448 then 32. 100 goes whole, and full pieces are PieceBytes long.
    const int max = ClSendFileThread::PieceBytes;
    struct Case {
        int size;
        std::vector<int> pieces;  // before the empty poll
    } const cases[] = {
        {0, {}},
        {100, {100}},
        {480, {448, 32}},
        {992, {960, 32}},
        {max, {max}},
        {max + 480, {max, 448, 32}},
        {2 * max, {max, max}},
    };
    // The answer stays installed on the camera for every case.
    record();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        pieces.clear();
        times.clear();
        ClSendFileThread upload(nullptr, &ctrl);
        ASSERT_TRUE(upload.setFileName(file(c.size)));
        upload.start();
        ASSERT_TRUE(upload.wait(10000));
        EXPECT_EQ(upload.result(), 0);
        std::vector<int> expected = c.pieces;
        // Each upload ends with exactly one empty poll, which the default answer finishes.
        expected.push_back(0);
        EXPECT_EQ(pieces, expected);
        // The camera gets 5 s after the last piece before the first poll.
        if (!c.pieces.empty()) {
            const size_t last = c.pieces.size() - 1;
            // There is at least 5 fake seconds between the last piece and the poll, and under 1
            // second between data pieces.
            EXPECT_GE(times[last + 1] - times[last], 5.0 - 1e-6);
            for (size_t i = 0; i < last; ++i)
                EXPECT_LT(times[i + 1] - times[i], 1.0) << i;
        }
    }
}

TEST_F(UploadTest, FailedPieceEndsAndAFinishThatNeverComesTimesOut)
{
    // The first piece fails, so the upload stops there, reports that error and never polls.
    camera.answer(702, [this](int, QVariant& argument) {
        std::lock_guard<std::mutex> hold(lock);
        pieces.push_back(argument.toByteArray().size());
        return pieces.size() == 1 ? ERR_TRANSFER_FAILED : 0;
    });
    {
        ClSendFileThread upload(nullptr, &ctrl);
        ASSERT_TRUE(upload.setFileName(file(ClSendFileThread::PieceBytes + 100)));
        upload.start();
        ASSERT_TRUE(upload.wait(10000));
        EXPECT_EQ(upload.result(), ERR_TRANSFER_FAILED);
        EXPECT_EQ(pieces, std::vector<int>({ClSendFileThread::PieceBytes}));
    }
    // Every poll now answers 0. The upload gives up with a time-out once FinishLimitSeconds of
    // fake time pass, less than 10 seconds beyond that limit.
    record(0);  // "still busy", for ever
    pieces.clear();
    ClSendFileThread upload(nullptr, &ctrl);
    ASSERT_TRUE(upload.setFileName(file(10)));
    const double start = rig.clock.now();
    upload.start();
    ASSERT_TRUE(upload.wait(60000));
    EXPECT_EQ(upload.result(), ERR_TRANSFER_TIMEOUT);
    EXPECT_GE(rig.clock.now() - start, ClSendFileThread::FinishLimitSeconds);
    EXPECT_LT(rig.clock.now() - start, ClSendFileThread::FinishLimitSeconds + 10);
}

TEST_F(UploadTest, UnreadableFileIsRefused)
{
    ClSendFileThread upload(nullptr, &ctrl);
    EXPECT_FALSE(upload.setFileName(dir.filePath("missing.bin")));
    // A directory is refused like a missing file, while a readable 3-byte file is accepted.
    EXPECT_FALSE(upload.setFileName(dir.path()));  // a folder
    EXPECT_TRUE(upload.setFileName(file(3)));
}

}
