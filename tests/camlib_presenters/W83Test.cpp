// The second-generation presenter: first-generation pictures with quality,
// chunked pictures, streams, uploads, queries, settings and the clock.
#include "PresenterFixture.h"

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>

using usb::kEp1In;
using usb::kEp1Out;
using usb::kEp2In;
using usb::kEp2Out;

namespace {

// Second-generation packets carry their command as a little-endian word at offset 2, where the
// first-generation picture request has its 0x808E at offset 8.
uint16_t v2Command(const simcam::Written& w)
{
    return simcam::le16(w.bytes.data() + 2);
}

// Every progress signal of a presenter: (percent, more).
struct Progress {
    // Only signals emitted after construction are recorded, each appended in the order it arrives.
    explicit Progress(ClDeviceInfo* presenter)
    {
        QObject::connect(presenter, &ClDeviceInfo::sigFwUpdateProgress,
                         [this](qint32 percent, qint32 more) { seen.emplace_back(percent, more); });
    }
    std::vector<std::pair<int, int>> seen;
};

// Writes size bytes of 'x' to the named file in dir and returns its path; a size of 0 gives an
// empty file.
QString writeFile(const QTemporaryDir& dir, const QString& name, int size)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(size, 'x'));
    return path;
}

}

TEST_F(PresenterTest, W83FirstGenerationPictureCarriesTheQuality)
{
    auto camera = startW83();
    QVariant picture = QStringList{"1", "80"};
    // The argument's second entry, 80, goes out as param0 of the 0x808E request on the second
    // pipe's out endpoint; on the W5qx that slot held the rect id.
    ASSERT_EQ(command(100, picture), 0);
    EXPECT_EQ(picture.toByteArray(), toQt(camera->jpeg()));
    ASSERT_FALSE(camera->written().empty());
    const simcam::Written& request = camera->written()[0];
    EXPECT_EQ(request.endpoint, kEp2Out);
    EXPECT_EQ(simcam::le16(request.bytes.data() + 8), 0x808E);
    EXPECT_EQ(simcam::le32(request.bytes.data() + 12), 80u);
    QVariant width, height;
    command(106, width);
    command(105, height);
    // Width and height come from the JPEG handed back, here the 64 by 32 test picture.
    EXPECT_EQ(QSize(width.toInt(), height.toInt()), QSize(64, 32));
}

TEST_F(PresenterTest, W83NoPictureRepliesSayWhy)
{
    struct Case {
        uint16_t command;
        uint32_t param1;
        int result;
    };
    // A no-picture reply carries command 0 or 0x808E: with command 0, param1 4 gives a timeout and
    // 7 no image; with 0x808E, 3 gives no image and 0xFFFF a wrong result.
    const Case cases[] = {{0, 4, ERR_TRANSFER_TIMEOUT}, {0, 7, ERR_NO_IMAGE}, {0x808E, 0xFFFF, ERR_WRONG_RESULT},
                          {0x808E, 3, ERR_NO_IMAGE}};
    for (const Case& c : cases) {
        auto camera = startW83();
        camera->setNoPicture(true, c.command, c.param1);
        QVariant picture = QStringList{"1", "80"};
        EXPECT_EQ(command(100, picture), c.result) << c.command << "/" << c.param1;
        // Every one of these failures clears the argument.
        EXPECT_FALSE(picture.isValid());
        TearDown();
    }
}

TEST_F(PresenterTest, W83ChunkedPicturesAreAssembledInOrder)
{
    for (size_t split : {size_t(0), size_t(100), size_t(5000)}) {
        SCOPED_TRACE(split);
        auto camera = startW83();
        camera->setTransferId(0xABCD);
        const size_t size = camera->jpeg().size();
        // 0: three chunks, the last flagged.
        const size_t chunk = split ? split : size / 3 + 1;
        // With split 0 the chunk is a third of the picture plus one byte: a 3000-byte picture
        // would give 1001, so chunks of 1001, 1001 and 998.
        camera->setChunkSize(chunk);
        QVariant picture = QStringList{"2", "70"};
        ASSERT_EQ(command(600, picture), 0);
        EXPECT_EQ(picture.toByteArray(), toQt(camera->jpeg()));
        // The request names the quality; every data request the transfer id.
        const auto& written = camera->written();
        ASSERT_GE(written.size(), 2u);
        // The request carries 100 at offset 8 and the quality 70 from the argument at offset 12.
        EXPECT_EQ(simcam::le32(written[0].bytes.data() + 8), 100u);
        EXPECT_EQ(simcam::le32(written[0].bytes.data() + 12), 70u);
        for (size_t i = 1; i < written.size(); ++i) {
            EXPECT_EQ(written[i].endpoint, kEp2Out);
            EXPECT_EQ(written[i].bytes[0], 0x18);
            EXPECT_EQ(simcam::le32(written[i].bytes.data() + 8), 0xABCDu);
        }
        // One request plus one data request per chunk, rounded up: 3000 bytes in chunks of 100
        // would give 1 + 30 writes.
        EXPECT_EQ(written.size(), 1 + (size + chunk - 1) / chunk);
        TearDown();
    }
}

TEST_F(PresenterTest, W83ChunkedPictureFailuresAreReported)
{
    struct Case {
        simcam::Hostile hostile;
        bool noPicture;
        int result;
    };
    const Case cases[] = {
        {simcam::Hostile::None, true, ERR_NO_IMAGE},
        {simcam::Hostile::ChunkCommand, false, ERR_WRONG_RESULT},
        {simcam::Hostile::ChunkLengthZero, false, ERR_WRONG_RESULT},
        {simcam::Hostile::ChunkEmptyNotLast, false, ERR_WRONG_RESULT},
        {simcam::Hostile::ChunkPastEnd, false, ERR_WRONG_RESULT},
        {simcam::Hostile::ChunkHeaderShort, false, ERR_WRONG_RESULT},
        {simcam::Hostile::ChunkTotalHuge, false, ERR_WRONG_RESULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.hostile));
        auto camera = startW83();
        camera->setHostile(c.hostile);
        camera->setNoPicture(c.noPicture);
        camera->setChunkSize(500);
        QVariant picture = QStringList{"1", "80"};
        EXPECT_EQ(command(600, picture), c.result);
        EXPECT_FALSE(picture.isValid());
        // Fewer than 40 transfers: a malformed chunk must end the picture instead of sending the
        // reader back for more.
        EXPECT_LT(device->transferCount(), 40u);
        TearDown();
    }
}

TEST_F(PresenterTest, W83StreamsFramesAndDrainsThemOnStop)
{
    auto camera = startW83();
    camera->setFramesAfterStop(3);
    // Code 610 starts the stream with a single 0x4A0A packet on the second pipe.
    ASSERT_EQ(command(610), 0);
    EXPECT_TRUE(camera->streaming());
    ASSERT_EQ(camera->written().size(), 1u);
    EXPECT_EQ(camera->written()[0].endpoint, kEp2Out);
    EXPECT_EQ(v2Command(camera->written()[0]), 0x4A0A);
    for (int i = 0; i < 3; ++i) {
        // The frame code takes a rect id and replaces the argument with the frame's bytes.
        QVariant frame = QVariant::fromValue(KIND_RECT_2);
        ASSERT_EQ(command(611, frame), 0);
        EXPECT_EQ(frame.toByteArray(), toQt(camera->jpeg()));
    }
    QVariant width;
    command(106, width);
    // The width is taken from streamed JPEG frames as well.
    EXPECT_EQ(width.toInt(), 64);

    device->clearTransfers();
    ASSERT_EQ(command(612), 0);
    EXPECT_FALSE(camera->streaming());
    // The three frames the camera sends after the stop are all read off, so none is left waiting
    // on the picture pipe.
    EXPECT_EQ(camera->pending(kEp2In), 0u);
    const simcam::Written& stop = camera->written().back();
    EXPECT_EQ(v2Command(stop), 0x4A0B);
    EXPECT_EQ(stop.bytes[0], 0x18);
    EXPECT_EQ(stop.endpoint, kEp2Out);
    // The stop names the transfer id of the last frame seen.
    EXPECT_NE(simcam::le32(stop.bytes.data() + 8), 0u);
}

TEST_F(PresenterTest, W83StreamEdgeCases)
{
    auto camera = startW83();
    // A reply packet where a frame was expected hands out no bytes.
    camera->queue(kEp2In, simcam::v2Reply(0x10, 0));
    QVariant frame = QByteArray("old");
    ASSERT_EQ(command(611, frame), 0);
    // The old bytes are replaced by an empty array, and code 102 then reports 0.
    EXPECT_EQ(frame.toByteArray(), QByteArray());
    QVariant count;
    command(102, count);
    EXPECT_EQ(count.toInt(), 0);

    // A frame that is no JPEG is handed out as it is; the size stays.
    camera->setJpeg(simcam::Bytes(300, 0x42));
    ASSERT_EQ(command(610), 0);
    ASSERT_EQ(command(611, frame), 0);
    EXPECT_EQ(frame.toByteArray(), QByteArray(300, 0x42));
    QVariant width;
    command(106, width);
    // No JPEG frame has given a size to this presenter yet, so the width stays 0 instead of being
    // read from the 300 bytes.
    EXPECT_EQ(width.toInt(), 0);

    // Nothing comes at all.
    TearDown();
    camera = startW83();
    // A fresh presenter, with no start and nothing queued: the frame read fails.
    EXPECT_EQ(command(611, frame), ERR_WRONG_RESULT);
}

TEST_F(PresenterTest, W83StreamFailuresAreBounded)
{
    struct Case {
        simcam::Hostile hostile;
        int code;
        int result;
    };
    const Case cases[] = {
        {simcam::Hostile::FrameCommand, 611, ERR_WRONG_RESULT},
        {simcam::Hostile::FrameHeaderShort, 611, ERR_WRONG_RESULT},
        {simcam::Hostile::FrameHuge, 611, ERR_WRONG_RESULT},
        {simcam::Hostile::FramesNeverStop, 612, ERR_NOT_AVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.hostile));
        auto camera = startW83();
        camera->setHostile(c.hostile);
        ASSERT_EQ(command(610), 0);
        QVariant frame;
        EXPECT_EQ(command(c.code, frame), c.result);
        // However the frames misbehave, the presenter stops after at most MaxStopDrainReads reads
        // plus two further transfers.
        EXPECT_LE(device->transferCount(), size_t(ClPresenterW83::MaxStopDrainReads) + 2);
        TearDown();
    }

    // The device fails while the stop waits for its reply.
    auto camera = startW83();
    camera->setFramesAfterStop(5);
    ASSERT_EQ(command(610), 0);
    // A failure, not a timeout, three transfers in; the stop reports ERR_NOT_AVAILABLE.
    device->injectFaultAfter(3, usb::SimFault::Failure);
    EXPECT_EQ(command(612), ERR_NOT_AVAILABLE);

    // A start that never reached the camera is a failure.
    device->injectFault(usb::SimFault::Failure, kEp2Out);
    // Only the second pipe's out endpoint is made to fail, so the start packet is lost and 610
    // returns ERR_WRONG_RESULT.
    EXPECT_EQ(command(610), ERR_WRONG_RESULT);
}

TEST_F(PresenterTest, W83UploadsAnImageInChunks)
{
    auto camera = startW83();
    // This transfer id reappears in the first chunk's packet below.
    camera->setTransferId(0x77);
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("photo_2014.jpg"), 1000);
    Progress progress(presenter.get());

    QVariant announce = QStringList{path, "3"};
    ASSERT_EQ(command(700, announce), 0);
    ASSERT_EQ(camera->written().back().endpoint, kEp2Out);
    const simcam::Bytes& info = camera->imageInfo();
    const simcam::Bytes shortName = {'P', 'H', 'O', 'T', 'O', '_', '2', '~', '.', 'J', 'P', 'G', 0};
    // The info block is 57 bytes, then 12 and 256 more: 325 in all.
    ASSERT_EQ(info.size(), 57u + 12 + 256);
    // The image number 3 and the size 1000 are little-endian at offsets 0 and 4; the fields
    // checked after them are big-endian.
    EXPECT_EQ(simcam::le32(info.data()), 3u);
    EXPECT_EQ(simcam::le32(info.data() + 4), 1000u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(info.data()) + 8, 4).toHex(), QByteArray("00000001"));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(info.data()) + 40, 4).toHex(), QByteArray("000003e8"));
    // 13 is the length of PHOTO_2~.JPG with its ending zero; the long name's 14 at offset 65
    // counts no zero, though 15 bytes are written.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(info.data()) + 44, 4).toHex(), QByteArray("0000000d"));
    EXPECT_EQ(simcam::Bytes(info.begin() + 48, info.begin() + 61), shortName);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(info.data()) + 65, 4).toHex(), QByteArray("0000000e"));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(info.data()) + 69, 15), QByteArray("photo_2014.jpg\0", 15));
    const QDateTime modified = QFileInfo(path).lastModified();
    // The modification time is stored as the number whose decimal digits are month, day, hour,
    // minute and second, written big-endian.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(info.data()) + 32, 4).toHex().toUInt(nullptr, 16),
              modified.toString("MMddhhmmss").toUInt());

    // 400, 400 and 200 of 1000 bytes give 40, 80 and 100 percent; the last chunk carries flag 0x1C
    // where the others carry 0x18.
    const std::vector<std::pair<int, int>> expected = {{40, 1}, {80, 0}, {100, 0}};
    std::vector<uint8_t> flags = {0x18, 0x18, 0x1C};
    for (int i = 0; i < 3; ++i) {
        QVariant chunk = QByteArray(i < 2 ? 400 : 200, char('a' + i));
        ASSERT_EQ(command(702, chunk), 0);
        // The first chunk goes out on the second pipe, every later one on the first.
        EXPECT_EQ(camera->written().back().endpoint, i == 0 ? kEp2Out : kEp1Out) << i;
        ASSERT_EQ(progress.seen.size(), size_t(i) + 1);
        EXPECT_EQ(progress.seen.back(), expected[size_t(i)]);
    }
    EXPECT_EQ(camera->chunkFlags(), flags);
    ASSERT_EQ(camera->chunks().size(), 3u);
    EXPECT_EQ(camera->chunks()[0], simcam::Bytes(400, 'a'));
    // The first chunk's packet names the transfer id set above.
    const simcam::Bytes& packet = camera->written()[1].bytes;
    EXPECT_EQ(simcam::le32(packet.data() + 8), 0x77u);

    // Polls: work in progress, then done (result 1, counters reset).
    QVariant poll = QByteArray();
    EXPECT_EQ(command(702, poll), 0);
    EXPECT_EQ(progress.seen.back().second, 1);
    // The second poll returns 1 and reports 100 with 0.
    EXPECT_EQ(command(702, poll), 1);
    EXPECT_EQ(progress.seen.back().first, 100);
    EXPECT_EQ(progress.seen.back().second, 0);

    // A chunk that fails to go out.
    device->injectFault(usb::SimFault::Failure, kEp1Out);
    QVariant chunk = QByteArray(10, 'z');
    // The failed chunk returns ERR_NOT_AVAILABLE and reports 0 with -1.
    EXPECT_EQ(command(702, chunk), ERR_NOT_AVAILABLE);
    EXPECT_EQ(progress.seen.back().first, 0);
    EXPECT_EQ(progress.seen.back().second, -1);
}

TEST_F(PresenterTest, W83UploadArgumentsAreCheckedFirst)
{
    auto camera = startW83();
    QTemporaryDir dir;
    const QString empty = writeFile(dir, QStringLiteral("a.jpg"), 0);
    struct Case {
        int code;
        QVariant argument;
        int result;
        bool transfers;
    };
    // An announcement without an image number, or naming a missing file, is refused before any
    // transfer; a chunk that is no byte array returns 0 and sends nothing.
    const Case cases[] = {
        {701, QStringList{empty}, ERR_NOT_AVAILABLE, false},
        {700, QStringList{empty}, ERR_NOT_AVAILABLE, false},
        {700, QStringList{dir.filePath("missing.jpg"), "1"}, ERR_NOT_AVAILABLE, false},
        {702, QVariant(5), 0, false},
        {701, QStringList{empty, "4"}, 0, true},
        {700, QStringList{empty, "4"}, 0, true},
    };
    for (const Case& c : cases) {
        device->clearTransfers();
        QVariant argument = c.argument;
        EXPECT_EQ(command(c.code, argument), c.result) << c.code;
        EXPECT_EQ(device->transferCount() > 0, c.transfers) << c.code;
    }
    // The last announcement was 700 with a.jpg, whose short name A.JPG is followed by a zero.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(camera->imageInfo().data()) + 48, 6), QByteArray("A.JPG\0", 6));
    // A file of no bytes: the chunk completes it and the percentage stays 0.
    Progress progress(presenter.get());
    QVariant chunk = QByteArray(1, 'x');
    ASSERT_EQ(command(702, chunk), 0);
    // Against a size of zero the percentage is reported as 0, while the flag still marks the last
    // chunk.
    EXPECT_EQ(progress.seen.back().first, 0);
    EXPECT_EQ(camera->chunkFlags().back(), 0x1C);

    // The firmware announcement: size in param0, the number in param1, command pipes.
    const QString firmware = writeFile(dir, QStringLiteral("fw.bin"), 4096);
    QVariant announce = QStringList{firmware, "9"};
    ASSERT_EQ(command(701, announce), 0);
    const simcam::Written& request = camera->written().back();
    EXPECT_EQ(request.endpoint, kEp1Out);
    EXPECT_EQ(simcam::le32(request.bytes.data() + 8), 4096u);
    EXPECT_EQ(simcam::le32(request.bytes.data() + 12), 9u);
}

TEST_F(PresenterTest, W83UploadThatNeverFinishesKeepsReportingProgress)
{
    auto camera = startW83();
    // The camera never reports the upload done.
    camera->setHostile(simcam::Hostile::UploadNeverFinishes);
    QTemporaryDir dir;
    QVariant announce = QStringList{writeFile(dir, "fw.bin", 10), "1"};
    ASSERT_EQ(command(701, announce), 0);
    // Each of twenty polls returns 0: the presenter neither fails nor reports completion.
    for (int i = 0; i < 20; ++i) {
        QVariant poll = QByteArray();
        ASSERT_EQ(command(702, poll), 0);
    }
}

TEST_F(PresenterTest, W83QueriesHandOutTheCamerasAnswers)
{
    auto camera = startW83();
    struct Case {
        int code;
        QVariant expected;
    };
    // 801 returns all three version strings as a list, while 802 to 804 each return one string.
    const Case cases[] = {
        {800, QStringLiteral("W-83")},
        {802, QStringLiteral("Camera Head V2.0005.17")},
        {803, QStringLiteral("Camera Main V2.0105.17")},
        {804, QStringLiteral("Camera Engine V2.0205.17")},
        {801, QStringList{"Camera Head V2.0005.17", "Camera Main V2.0105.17", "Camera Engine V2.0205.17"}},
        {806, QStringList{"1", "2", "3", "4", "5", "6"}},
        {807, QVariant(0u)},
    };
    for (const Case& c : cases) {
        QVariant value;
        ASSERT_EQ(command(c.code, value), 0) << c.code;
        EXPECT_EQ(value, c.expected) << c.code;
    }
    QVariant code;
    ASSERT_EQ(command(805, code), 0);
    // The product code comes back as 24 bytes starting with PC-0001-A.
    EXPECT_TRUE(code.toByteArray().startsWith("PC-0001-A"));
    EXPECT_EQ(code.toByteArray().size(), 24);

    // The lens query fails: the head version stays in the argument.
    device->injectFaultAfter(2, usb::SimFault::Failure);
    QVariant versions;
    // Unlike the W5qx version query, a failure here leaves the part already read in the argument.
    EXPECT_EQ(command(801, versions), ERR_NOT_AVAILABLE);
    EXPECT_EQ(versions.toString(), QStringLiteral("Camera Head V2.0005.17"));
}

TEST_F(PresenterTest, W83SettingsSendTheirValuesAndStatusesReadThemBack)
{
    auto camera = startW83();
    struct Case {
        int set;
        QVariant argument;
        int status;
        uint32_t value;
    };
    // Each setting is paired with the status that reads it back; settings given no argument still
    // set a value, 816 making 818 read 2 and 829 making 830 read 0x101, while 903 turns "x" into 0
    // and 914 turns -2 into 0xFFFFFFFE.
    const Case cases[] = {
        {816, {}, 818, 2},          {821, {}, 822, 0},        {829, {}, 830, 0x101},
        {861, {}, 862, 1},          {870, QVariant(3), 871, 3}, {903, QVariant(42), 904, 42},
        {903, QStringLiteral("x"), 904, 0}, {914, QVariant(-2), 915, uint32_t(-2)}, {926, {}, 928, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        QVariant argument = c.argument;
        ASSERT_EQ(command(c.set, argument), 0);
        // Setting leaves the argument as it was.
        EXPECT_EQ(argument, c.argument);
        QVariant status;
        ASSERT_EQ(command(c.status, status), 0);
        EXPECT_EQ(status, QVariant(c.value));
    }
    device->clearTransfers();
    QVariant text = QStringLiteral("loud");
    // Code 870 refuses a string before sending anything, whereas 903 took "x" as 0.
    EXPECT_EQ(command(870, text), ERR_NOT_AVAILABLE);
    EXPECT_EQ(device->transferCount(), 0u);
    // Each of these codes sends exactly one packet.
    for (int code : {900, 910, 920, 923}) {
        camera->clearWritten();
        EXPECT_EQ(command(code), 0);
        EXPECT_EQ(camera->written().size(), 1u);
    }
}

TEST(W83ClockTest, SecondsCountFrom2000)
{
    ClPresenterW83 presenter(0x09A1001D);
    struct Case {
        QDateTime when;
        quint32 seconds;
    };
    const Case cases[] = {
        {QDateTime(QDate(2000, 1, 1), QTime(0, 0)), 0},
        {QDateTime(QDate(2000, 3, 1), QTime(0, 0)), 5184000},
        {QDateTime(QDate(2001, 1, 1), QTime(0, 0)), 31622400},
        {QDateTime(QDate(2000, 1, 2), QTime(1, 2, 3)), 86400 + 3723},
        {QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59)), 789004799},
        // Before 2000 the count starts at the date's own year.
        {QDateTime(QDate(1999, 3, 1), QTime(0, 0)), 5097600},
    };
    // 1999-03-01 gives 59 days, 5097600 seconds, counted from the start of 1999 and not back from
    // 2000.
    for (const Case& c : cases)
        EXPECT_EQ(presenter.secondsSince2000(c.when), c.seconds) << c.when.toString().toStdString();
    // isLeapYear returns 0 for a leap year and -1 otherwise: 2000 and 1600 are multiples of 400
    // and leap, 1900 and 2100 are not.
    for (unsigned long year : {2000ul, 2024ul, 1600ul})
        EXPECT_EQ(presenter.isLeapYear(year), 0) << year;
    for (unsigned long year : {1900ul, 2023ul, 2100ul})
        EXPECT_EQ(presenter.isLeapYear(year), -1) << year;
    EXPECT_EQ(ClPresenterW83::shortName("a.jpg"), QStringLiteral("A.JPG"));
    // The ten-character base photo_2014 is cut to its first seven characters and a tilde; the
    // shorter bases are only upper-cased.
    EXPECT_EQ(ClPresenterW83::shortName("photo_2014.jpg"), QStringLiteral("PHOTO_2~.JPG"));
    EXPECT_EQ(ClPresenterW83::shortName("abcdefg.png"), QStringLiteral("ABCDEFG.PNG"));
}

TEST_F(PresenterTest, W83SetsClockNameAndProductCode)
{
    auto camera = startW83();
    QVariant when = QDateTime(QDate(2001, 1, 1), QTime(0, 0));
    ASSERT_EQ(command(810, when), 0);
    // 31622400 is the count from 2000 to 2001, as in the clock test; the argument comes back
    // replaced by 0x4C00.
    EXPECT_EQ(camera->clockSeconds(), 31622400u);
    EXPECT_EQ(when, QVariant(0x4C00));

    QVariant name = QByteArray("NEW-NAME");
    ASSERT_EQ(command(811, name), 0);
    // The name's bytes go out as given, and the argument is replaced by an unsigned number.
    EXPECT_EQ(camera->modelNameSet(), simcam::Bytes({'N', 'E', 'W', '-', 'N', 'A', 'M', 'E'}));
    EXPECT_EQ(name, QVariant(7u));
    QVariant code = QByteArray("\x01\x02", 2);
    ASSERT_EQ(command(812, code), 0);
    EXPECT_EQ(camera->productCodeSet(), simcam::Bytes({1, 2}));

    device->clearTransfers();
    // An int argument is refused for the clock, the name and the product code before any transfer.
    for (int c : {810, 811, 812}) {
        QVariant wrong = 5;
        EXPECT_EQ(command(c, wrong), ERR_NOT_AVAILABLE) << c;
    }
    EXPECT_EQ(device->transferCount(), 0u);
}
