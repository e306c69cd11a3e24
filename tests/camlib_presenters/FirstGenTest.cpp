// The first-generation presenters: picture blocks, the camera JPEG header of
// the one-pair models, names and versions, and the two-pipe model's pictures.
#include "PresenterFixture.h"

#include <QImage>
#include <QStringList>

namespace {

// The picture request's param0 (the size selector) as the camera saw it.
uint32_t pictureParam0(const simcam::CameraModel& camera)
{
    for (const simcam::Written& w : camera.written())
        if (w.bytes.size() == 32 && simcam::le16(w.bytes.data() + 8) == 0x808E)
            return simcam::le32(w.bytes.data() + 12);
    return 0xDEAD;
}

}

// Each case below asks for the same 64 by 32 picture, while the block and transfer sizes decide
// how the presenter's reads line up with the camera's blocks.
TEST_F(PresenterTest, W5jAssemblesBlocksHoweverTheyArrive)
{
    // Each case pairs how long the camera makes each picture block with how many bytes it hands
    // over per USB transfer, so blocks and transfers fall across each other in different ways.
    struct Case {
        size_t blockSize;
        size_t transferSize;
        int width, height;
    };
    const Case cases[] = {
        {1 << 20, 1 << 20, 64, 32},   // one block in one transfer
        {100, 65536, 64, 32},         // many blocks
        {1 << 20, 37, 64, 32},        // one block spread over many transfers
        {200000, 70000, 64, 32},      // blocks longer than 65536
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockSize << "/" << c.transferSize);
        // A fresh camera and presenter for each case; the TearDown at the end of the loop removes
        // them again before the next start.
        auto camera = startW5j();
        if (c.width == 600)
            camera->setJpeg(simcam::testJpeg(c.width, c.height, true));
        camera->setBlockSize(c.blockSize);
        camera->setTransferSize(c.transferSize);
        camera->setReportedSize(uint32_t(c.width), uint32_t(c.height));
        QVariant picture;
        ASSERT_EQ(command(100, picture), 0);
        const QByteArray jpeg = picture.toByteArray();
        const QByteArray scan = toQt(simcam::scanData(camera->jpeg()));
        // The picture must be exactly the presenter's fixed header followed by the scan data of
        // the camera's JPEG, whatever the block and transfer sizes were.
        EXPECT_EQ(jpeg.size(), ClPresenterW5j::JpegHeaderSize + scan.size());
        EXPECT_EQ(jpeg.mid(ClPresenterW5j::JpegHeaderSize), scan);
        QVariant value;
        command(102, value);
        // Code 102 reports the byte count of the picture just taken, header included.
        EXPECT_EQ(value.toInt(), jpeg.size());
        TearDown();
    }
}

TEST_F(PresenterTest, W5jPicturesOfMoreThanOneTransferBlockDecode)
{
    auto camera = startW5j();
    camera->setJpeg(simcam::testJpeg(1200, 800, true));
    camera->setReportedSize(1200, 800);
    // Guards the premise: the scan data must be longer than 65536 bytes, or this test would never
    // cross a transfer block.
    ASSERT_GT(simcam::scanData(camera->jpeg()).size(), 65536u);
    QVariant picture;
    ASSERT_EQ(command(100, picture), 0);
    QImage image;
    // Decoding works only if the size written into the header agrees with the 1200 by 800 the
    // camera reported.
    ASSERT_TRUE(image.loadFromData(picture.toByteArray(), "JPEG"));
    EXPECT_EQ(image.size(), QSize(1200, 800));
    // The bars survive the header's tables: dark and light where drawn.
    EXPECT_LT(qGray(image.pixel(4, 4)), 120);
    EXPECT_GT(qGray(image.pixel(20, 4)), 160);
}

TEST_F(PresenterTest, W5jHeaderCarriesTheReportedSize)
{
    auto camera = startW5j();
    camera->setReportedSize(640, 480);
    QVariant picture;
    ASSERT_EQ(command(100, picture), 0);
    const QByteArray jpeg = picture.toByteArray();
    // Height then width, big-endian, five bytes past the marker found at 556: 0x01E0 is 480 and
    // 0x0280 is 640. The 556 bytes before it are the fixed table, unchanged.
    EXPECT_EQ(jpeg.mid(561, 4), QByteArray::fromHex("01e00280"));
    EXPECT_EQ(jpeg.left(556), QByteArray(reinterpret_cast<const char*>(gpucJPEGHEAD_HED), 556));

    // A reported size of zero makes the presenter fall back to 1024 by 768: 0x0300 is 768 and
    // 0x0400 is 1024, and codes 105 and 106 report the same height and width.
    camera->setReportedSize(0, 0);
    ASSERT_EQ(command(100, picture), 0);
    EXPECT_EQ(picture.toByteArray().mid(561, 4), QByteArray::fromHex("03000400"));
    QVariant height, width;
    command(105, height);
    command(106, width);
    EXPECT_EQ(height.toInt(), 768);
    EXPECT_EQ(width.toInt(), 1024);
}

TEST_F(PresenterTest, W5jHeaderIsTheCamerasFixedPrefix)
{
    // The checks pin single bytes of the table at offsets 0, 1, 136 and 137, and place its only
    // 0xFF 0xC0 pair at 556, where the size is patched in the test above.
    EXPECT_EQ(gpucJPEGHEAD_HED[0], 0xFF);
    EXPECT_EQ(gpucJPEGHEAD_HED[1], 0xD8);
    EXPECT_EQ(gpucJPEGHEAD_HED[136], 0xFF);
    EXPECT_EQ(gpucJPEGHEAD_HED[137], 0xC4);
    const QByteArray head(reinterpret_cast<const char*>(gpucJPEGHEAD_HED), 575);
    EXPECT_EQ(head.indexOf("\xFF\xC0"), 556);
    EXPECT_EQ(head.count("\xFF\xC0"), 1);
    // The 19 bytes from 556 to the table's end at 575 are pinned exactly, so any change to the
    // table's tail shows.
    EXPECT_EQ(head.mid(556).toHex(), QByteArray("ffc00011080300040003012100021101031101"));
}

TEST_F(PresenterTest, W5jAlwaysAsksForTheCurrentSize)
{
    auto camera = startW5j();
    // Code 104 stores a rect id and the picture argument asks for id 2, yet the request goes out
    // with param0 0 and code 103 reads back 0: this model ignores both.
    QVariant rect = QVariant::fromValue(KIND_RECT_3);
    ASSERT_EQ(command(104, rect), 0);
    QVariant picture = QStringList{"2", "80"};
    ASSERT_EQ(command(100, picture), 0);
    EXPECT_EQ(pictureParam0(*camera), 0u);
    QVariant stored;
    command(103, stored);
    EXPECT_EQ(int(stored.value<eKINDRECTID>()), 0);
}

TEST_F(PresenterTest, FirstGenerationPictureFailuresAreReported)
{
    // Each hostile reply shape, with whether the camera has any picture at all, and the result the
    // presenter must give.
    struct Case {
        simcam::Hostile hostile;
        bool noPicture;
        int result;
    };
    const Case cases[] = {
        {simcam::Hostile::None, true, ERR_NO_IMAGE},
        {simcam::Hostile::TotalHuge, false, ERR_WRONG_RESULT},
        {simcam::Hostile::BlockType, false, ERR_WRONG_RESULT},
        {simcam::Hostile::BlockLengthZero, false, ERR_WRONG_RESULT},
        {simcam::Hostile::BlockLengthNegative, false, ERR_WRONG_RESULT},
        {simcam::Hostile::BlockHeaderShort, false, ERR_WRONG_RESULT},
        {simcam::Hostile::BlockPastEnd, false, ERR_WRONG_RESULT},
        {simcam::Hostile::BlockPastTotal, false, ERR_WRONG_RESULT},
    };
    for (bool twoPairs : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "two pairs " << twoPairs << " case " << int(c.hostile));
            // The same cases run against the one-pair W5j and the two-pair W5qx.
            auto camera = twoPairs ? startW5qx() : startW5j();
            camera->setHostile(c.hostile);
            camera->setNoPicture(c.noPicture);
            // Preloaded so the test can see the argument turned into an invalid QVariant on each
            // failure, not left holding old or partial bytes.
            QVariant picture = QByteArray("old");
            EXPECT_EQ(command(100, picture), c.result);
            EXPECT_FALSE(picture.isValid());
            // Only malformed replies are required to make the presenter clear a stall; the plain
            // no-picture answer is not checked for it.
            if (c.result == ERR_WRONG_RESULT) {
                EXPECT_GT(device->clearStallCount(), 0);
            }
            // None of these failures may mark the presenter disconnected; a device that goes away
            // does, as the next test shows.
            EXPECT_TRUE(presenter->isConnect());
            TearDown();
        }
    }
}

TEST_F(PresenterTest, UnplugDuringAPictureMarksThePresenterDisconnected)
{
    auto camera = startW5j();
    // Small blocks make the picture take many transfers, so the unplug after three lands in the
    // middle of it.
    camera->setBlockSize(100);
    device->unplugAfter(3);
    QVariant picture;
    EXPECT_EQ(command(100, picture), ERR_WRONG_RESULT);
    EXPECT_FALSE(presenter->isConnect());
    // The exact count pins how far the presenter goes once the device is gone.
    EXPECT_EQ(device->transferCount(), 4u);
}

TEST_F(PresenterTest, OneFamilyFiveNames)
{
    // Five product ids of one vendor; four get their own presenter class below and the W-5j id
    // falls to the default branch.
    const std::pair<int, const char*> models[] = {{0x09A1000E, "W-5j / ZR-44s"},
                                                  {0x09A10008, "D22T"},
                                                  {0x09A10013, "D64T"},
                                                  {0x09A1000F, "D480 / D480N"},
                                                  {0x09A10012, "HH-7"}};
    for (const auto& [id, name] : models) {
        auto camera = std::make_shared<simcam::FirstGenCamera>(false);
        camera->setJpeg(simcam::testJpeg(16, 16, true));
        ensureApplication();
        // Attached by hand because start() is typed on one presenter class and each id here needs
        // a different one.
        device = usb::SimUsbHost::instance().attach(camera->spec(quint16(id)), camera);
        std::unique_ptr<ClDeviceInfo> made;
        switch (id) {
        case 0x09A10008: made.reset(new ClPresenterD22t(id)); break;
        case 0x09A10013: made.reset(new ClPresenterD64t(id)); break;
        case 0x09A1000F: made.reset(new ClPresenterD480(id)); break;
        case 0x09A10012: made.reset(new ClPresenterHH7(id)); break;
        default: made.reset(new ClPresenterW5j(id)); break;
        }
        presenter = std::move(made);
        ASSERT_EQ(presenter->open(), 0) << name;
        // Cleared after open, so the zero count below shows that the name and versions come from
        // the presenter alone, without asking the camera.
        device->clearTransfers();
        QVariant value;
        EXPECT_EQ(command(107, value), 0);
        EXPECT_EQ(value.toString(), QString::fromLatin1(name));
        EXPECT_EQ(command(108, value), 0);
        // These models report an empty version list.
        EXPECT_EQ(value.toStringList(), QStringList());
        EXPECT_EQ(device->transferCount(), 0u);
        EXPECT_EQ(command(100, value), 0) << name;
        // getProductId returns the whole id the presenter was built with, getVendorId the 0x09A1
        // of its upper half.
        EXPECT_EQ(presenter->getProductId(), id);
        EXPECT_EQ(presenter->getVendorId(), 0x09A1);
        TearDown();
    }
}

TEST_F(PresenterTest, CameraControlsSendTheirCommandParameters)
{
    struct Case {
        int code;
        uint16_t command;
        uint32_t param0;
    };
    // Codes 200 to 403 send a fixed param0 for their command; codes 502 to 507 pass the argument,
    // here 9, as param0.
    const Case cases[] = {{200, 0xE0, 2}, {201, 0xE0, 1}, {202, 0xE0, 0}, {300, 0xE2, 2}, {301, 0xE2, 3},
                          {302, 0xE2, 4}, {303, 0xE2, 5}, {400, 0xE1, 0}, {401, 0xEA, 1}, {402, 0xEA, 2},
                          {403, 0xEA, 0}, {502, 0xEB, 9}, {503, 0xEC, 9}, {504, 0xED, 9}, {505, 0xEE, 9},
                          {506, 0xEF, 9}, {507, 0xF0, 9}};
    auto camera = startW5qx();
    for (const Case& c : cases) {
        camera->clearWritten();
        QVariant argument = 9;
        ASSERT_EQ(command(c.code, argument), 0) << c.code;
        // Exactly one packet per control, with the command at offset 8 and param0 at offset 12.
        ASSERT_EQ(camera->written().size(), 1u);
        const simcam::Bytes& packet = camera->written()[0].bytes;
        EXPECT_EQ(simcam::le16(packet.data() + 8), c.command) << c.code;
        EXPECT_EQ(simcam::le32(packet.data() + 12), c.param0) << c.code;
        // The argument is left as it was.
        EXPECT_EQ(argument, QVariant(9));
    }
    QVariant null;
    // A control that takes its value from the argument refuses a null QVariant.
    EXPECT_EQ(command(502, null), ERR_BAD_PARAMETER);
}

TEST_F(PresenterTest, W5qxChoosesTheRectIdFromItsArgument)
{
    struct Case {
        QVariant argument;
        uint32_t asked;
        int stored;
    };
    // A string list's first entry is used when in range, so "2" gives 2; "7", an empty list and a
    // null QVariant all give 4; an enum value goes through as it is.
    const Case cases[] = {
        {QStringList{"2", "80"}, 2, 2},
        {QStringList{"7", "80"}, 4, 4},
        {QStringList{}, 4, 4},
        {QVariant::fromValue(KIND_RECT_CURRENT), 1, 1},
        {QVariant::fromValue(KIND_RECT_3), 3, 3},
        {QVariant(), 4, 4},
    };
    for (const Case& c : cases) {
        auto camera = startW5qx();
        QVariant argument = c.argument;
        ASSERT_EQ(command(100, argument), 0);
        EXPECT_EQ(pictureParam0(*camera), c.asked);
        QVariant stored;
        command(103, stored);
        EXPECT_EQ(int(stored.value<eKINDRECTID>()), c.stored);
        // This model hands out the camera's JPEG byte for byte with no header in front, and code
        // 106 reads the width 64 from it.
        EXPECT_EQ(argument.toByteArray(), toQt(camera->jpeg()));
        QVariant width;
        command(106, width);
        EXPECT_EQ(width.toInt(), 64);
        TearDown();
    }
}

TEST_F(PresenterTest, W5qxRefusesAPictureThatIsNoJpeg)
{
    auto camera = startW5qx();
    // A hundred bytes of 0x55 make no JPEG.
    camera->setJpeg(simcam::Bytes(100, 0x55));
    QVariant picture = QByteArray("old");
    EXPECT_EQ(command(100, picture), ERR_UNSUPPORTED);
    // Unlike the failures above, this refusal leaves the argument as it was.
    EXPECT_EQ(picture.toByteArray(), QByteArray("old"));
}

TEST_F(PresenterTest, W5qxAsksTheCameraForNameAndVersions)
{
    auto camera = startW5qx();
    // Twenty-four characters go in; the presenter keeps the first twenty.
    camera->setModelName("ABCDEFGHIJKLMNOPQRSTUVWX");
    QVariant value;
    ASSERT_EQ(command(107, value), 0);
    EXPECT_EQ(value.toString(), QStringLiteral("ABCDEFGHIJKLMNOPQRST"));
    ASSERT_EQ(command(108, value), 0);
    EXPECT_EQ(value.toStringList(),
              (QStringList{"Camera Head 1.00", "Camera Main 1.01", "Camera Engine 1.02"}));

    // The second version query fails: nothing of the first is handed out.
    value = QStringLiteral("before");
    // A failure, not a timeout, is injected; the presenter reports it as ERR_NOT_AVAILABLE and
    // leaves the argument's earlier string in place.
    device->injectFaultAfter(2, usb::SimFault::Failure);
    EXPECT_EQ(command(108, value), ERR_NOT_AVAILABLE);
    EXPECT_EQ(value.toString(), QStringLiteral("before"));
}
