// The presenter base: the transfer loop, the exchange's failure paths, the
// JPEG frame-size operations, routing per model and code, and the code
// contract of every model.
#include "PresenterFixture.h"

#include <QStringList>

#include <cstring>
#include <functional>
#include <set>

using usb::kEp1In;
using usb::kEp1Out;
using usb::kEp2In;
using usb::kEp2Out;

namespace {

// Each fixture test starts one model's presenter against a simulated USB device, optionally queues
// faults or sets arguments, sends a command code and then checks the returned code together with
// the transfers the device recorded (endpoint, count, timeout). Table-driven tests call TearDown
// by hand after each row so the next start call begins with a fresh device and an empty transfer
// log. The answered-code sets below are built cumulatively, model on model, and the refusal sweep
// checks every other code in -1..1001. countOn counts the recorded transfers on one endpoint.
size_t countOn(const std::vector<usb::SimTransfer>& transfers, uint8_t endpoint)
{
    size_t n = 0;
    for (const usb::SimTransfer& t : transfers)
        n += t.endpoint == endpoint;
    return n;
}

}

TEST_F(PresenterTest, TransferLoopRepeatsZeroLengthAnswersUpToSevenTransfers)
{
    // zeros is how many zero-length answers the endpoint gives first; when failAfter is set, one
    // fault of kind then is queued behind them; transfersOnEndpoint is how many transfers the
    // endpoint must have seen by the end.
    struct Case {
        uint8_t endpoint;
        int zeros;
        usb::SimFault then;   // after the zeros, when failAfter
        bool failAfter;
        int result;
        size_t transfersOnEndpoint;
    };
    // Worked rows: 3 zeros then data gives 4 reads and success; 7 zeros use up all seven tries and
    // give ERR_NOT_AVAILABLE; 2 zeros then a timeout stop at the third read.
    const Case cases[] = {
        {kEp1In, 3, usb::SimFault::Failure, false, 0, 4},
        // The seventh transfer's data is the reply: the exchange stays in step.
        {kEp1In, 6, usb::SimFault::Failure, false, 0, 7},
        {kEp1In, 7, usb::SimFault::Failure, false, ERR_NOT_AVAILABLE, 7},
        {kEp1In, 0, usb::SimFault::Failure, true, ERR_NOT_AVAILABLE, 1},
        {kEp1In, 2, usb::SimFault::Timeout, true, ERR_NOT_AVAILABLE, 3},
        {kEp1In, 4, usb::SimFault::Stall, true, ERR_NOT_AVAILABLE, 5},
        // A write reports its whole length or fails; a failed one ends the exchange.
        {kEp1Out, 0, usb::SimFault::Failure, true, ERR_NOT_AVAILABLE, 1},
        {kEp1Out, 0, usb::SimFault::NoDevice, true, ERR_NOT_AVAILABLE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "endpoint " << int(c.endpoint) << " zeros " << c.zeros);
        auto camera = startW5j();
        // The zero-length answers are queued before the extra fault, so the fault hits the
        // transfer right after them.
        device->injectFault(usb::SimFault::ZeroLength, c.endpoint, c.zeros);
        if (c.failAfter)
            device->injectFault(c.then, c.endpoint, 1);
        EXPECT_EQ(command(200), c.result);
        const auto transfers = device->transfers();
        EXPECT_EQ(countOn(transfers, c.endpoint), c.transfersOnEndpoint);
        // The pipe reset is only required when the exchange failed; successful rows do not check
        // it.
        if (c.result != 0) {
            EXPECT_GT(device->clearStallCount(), 0) << "pipes reset after a failed exchange";
        }
        // A failed request is not followed by a read of some stale reply.
        if (c.endpoint == kEp1Out && c.result != 0) {
            EXPECT_EQ(countOn(transfers, kEp1In), 0u);
        }
        TearDown();
    }
}

// An endpoint selector that is out of range or null must fail at once with the timeout code and
// reach no pipe.
TEST_F(PresenterTest, TransferLoopWithAnUnknownSelectorMovesNothing)
{
    startW5j();
    auto* open = static_cast<Open<ClPresenterW5j>*>(presenter.get());
    eENDPOINT bad;
    const int seven = 7;
    // The 7 is copied in with memcpy to get a value no enumerator has, without going through the
    // enum's own conversion.
    std::memcpy(&bad, &seven, sizeof bad);
    char buffer[32] = {};
    EXPECT_EQ(open->transferIn(&bad, buffer, 32), ERR_TRANSFER_TIMEOUT);
    EXPECT_EQ(open->transferOut(&bad, buffer, 32), ERR_TRANSFER_TIMEOUT);
    EXPECT_EQ(open->transferIn(nullptr, buffer, 32), ERR_TRANSFER_TIMEOUT);
    EXPECT_EQ(device->transferCount(), 0u);
}

// A requested length of 129 or a byte-array length is refused with ERR_NOT_OPENED before any read
// is issued.
TEST_F(PresenterTest, CommandReceptionTakesAtMostItsBufferAndAnIntLength)
{
    startW5j();
    auto* open = static_cast<Open<ClPresenterW5j>*>(presenter.get());
    QVariant tooLong = 129;
    QVariant wrongType = QByteArray("x");
    EXPECT_EQ(open->resCommand(open->m_cmdInEndpoint, tooLong), ERR_NOT_OPENED);
    EXPECT_EQ(open->resCommand(open->m_cmdInEndpoint, wrongType), ERR_NOT_OPENED);
    EXPECT_EQ(device->transferCount(), 0u);
}

// Each transfer of a plain exchange must carry the timeout set on the presenter, not a fixed one.
TEST_F(PresenterTest, TransfersUseThePresentersTimeOut)
{
    startW5j();
    presenter->setTransferTimeout(1234);
    EXPECT_EQ(command(400), 0);
    for (const usb::SimTransfer& t : device->transfers())
        EXPECT_EQ(t.timeoutMs, 1234u);
}

// The data follows JPEG markers: ffd8 starts the image and ffc0 is a baseline frame header whose
// length and precision come before height and then width. For example, 0300 0400 reads as height
// 768 and width 1024. The second row shows the ffc0 marker is found after filler bytes.
TEST(JpegHeaderTest, SizeOperationsStayInsideTheData)
{
    struct Case {
        const char* hex;
        bool found;
        int width, height;
    };
    const Case cases[] = {
        {"ffd8 ffc0 0011 08 0300 0400", true, 1024, 768},
        {"ffd8 0000 ffc0 0011 08 01e0 0280 00", true, 640, 480},
        {"ffd8 ffc0 0011 08 0300 04", false, 0, 0},     // one byte short
        {"ffd8 0102 ffc0", false, 0, 0},                // marker at the very end
        {"ffd8 ffc0", false, 0, 0},
        {"0000 ffc0 0011 08 0300 0400", false, 0, 0},   // no start of image
        {"ffd8 ffc4 0011 08 0300 0400", false, 0, 0},   // no baseline frame
        {"ffd8", false, 0, 0},
        {"", false, 0, 0},
    };
    ClPresenterW5j presenter(0x09A1000E);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        const QByteArray jpeg = QByteArray::fromHex(QByteArray(c.hex).replace(' ', ""));
        // The -5 values are only checked when found is true, so a miss may leave size unchanged.
        QSize size(-5, -5);
        EXPECT_EQ(presenter.analyJpegHeader(jpeg, size), c.found);
        if (c.found) {
            EXPECT_EQ(size, QSize(c.width, c.height));
        }
        // changeJpegHeader rewrites in place without resizing. A miss must leave the bytes
        // identical, and a hit must read back as the new size.
        QByteArray changed = jpeg;
        EXPECT_EQ(presenter.changeJpegHeader(changed, QSize(0x1234, 0x5678)), c.found);
        EXPECT_EQ(changed.size(), jpeg.size());
        if (c.found) {
            EXPECT_TRUE(presenter.analyJpegHeader(changed, size));
            EXPECT_EQ(size, QSize(0x1234, 0x5678));
        } else {
            EXPECT_EQ(changed, jpeg);
        }
    }
}

// Every listed code uses the command pair EP1 out then EP1 in, except W83's 610, which only writes
// on EP2 and reads nothing back.
TEST_F(PresenterTest, EachModelRoutesItsTransfersByCode)
{
    struct Case {
        const char* model;
        int code;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"W5j", 200, {kEp1Out, kEp1In}},
        {"W5j", 990, {kEp1Out, kEp1In}},
        {"W5qx", 200, {kEp1Out, kEp1In}},
        {"W5qx", 502, {kEp1Out, kEp1In}},
        {"W5qx", 107, {kEp1Out, kEp1In}},
        {"W83", 300, {kEp1Out, kEp1In}},
        {"W83", 815, {kEp1Out, kEp1In}},
        {"W83", 800, {kEp1Out, kEp1In}},
        {"W83", 610, {kEp2Out}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " code " << c.code);
        const std::string model = c.model;
        if (model == "W5j")
            startW5j();
        else if (model == "W5qx")
            startW5qx();
        else
            startW83();
        // Code 990 needs a full v1 packet as its argument; the other codes take the integer 1.
        QVariant argument = c.code == 990 ? QVariant(toQt(simcam::v1Packet(0xE1))) : QVariant(1);
        EXPECT_EQ(command(c.code, argument), 0);
        EXPECT_EQ(endpoints(), c.expected);
        TearDown();
    }
}

// A picture (code 100) moves over EP1 for W5j and over EP2 for W5qx and W83; on W83, code 600 uses
// EP2 too.
TEST_F(PresenterTest, PicturesTakeThePicturePipesOfTheirModel)
{
    const auto used = [this] {
        const std::vector<uint8_t> all = endpoints();
        return std::set<uint8_t>(all.begin(), all.end());
    };
    startW5j();
    QVariant picture;
    ASSERT_EQ(command(100, picture), 0);
    EXPECT_EQ(used(), (std::set<uint8_t>{kEp1Out, kEp1In}));
    TearDown();

    startW5qx();
    ASSERT_EQ(command(100, picture), 0);
    EXPECT_EQ(used(), (std::set<uint8_t>{kEp2Out, kEp2In}));
    TearDown();

    startW83();
    for (int code : {100, 600}) {
        // The log is cleared before each code, so the set shows only that code's pipes.
        device->clearTransfers();
        picture = QStringList{"1", "80"};
        ASSERT_EQ(command(code, picture), 0) << code;
        EXPECT_EQ(used(), (std::set<uint8_t>{kEp2Out, kEp2In})) << code;
    }
}

namespace {

// Both bounds are included: range(100, 108) holds nine codes.
std::set<int> range(int from, int to)
{
    std::set<int> codes;
    for (int code = from; code <= to; ++code)
        codes.insert(code);
    return codes;
}

std::set<int> w5jCodes()
{
    std::set<int> codes = range(100, 108);
    for (int code : {200, 201, 202, 300, 301, 302, 303, 400, 401, 402, 403, 990})
        codes.insert(code);
    return codes;
}

// W5qx answers every W5j code plus 502 to 507.
std::set<int> w5qxCodes()
{
    std::set<int> codes = w5jCodes();
    for (int code = 502; code <= 507; ++code)
        codes.insert(code);
    return codes;
}

// W83 answers every W5qx code plus its picture, setting and packet codes.
std::set<int> w83Codes()
{
    std::set<int> codes = w5qxCodes();
    for (int code : {600, 610, 611, 612, 700, 701, 702, 890, 891, 991})
        codes.insert(code);
    for (int code : range(800, 812))
        codes.insert(code);
    const int settings[] = {815, 816, 817, 818, 820, 821, 822, 825, 826, 827, 828, 829, 830, 835, 836, 837,
                            838, 840, 841, 842, 843, 845, 846, 847, 850, 851, 852, 855, 856, 857, 860, 861,
                            862, 865, 866, 867, 870, 871, 875, 876, 877, 880, 881, 882, 885, 886, 887, 900,
                            901, 902, 903, 904, 910, 911, 912, 913, 914, 915, 916, 917, 918, 920, 921, 923,
                            924, 925, 926, 927, 928};
    codes.insert(std::begin(settings), std::end(settings));
    return codes;
}

}

// Each code a model does not answer must return ERR_BAD_PARAMETER, leave the caller's argument
// untouched and, over the whole sweep, cause no transfer at all.
TEST_F(PresenterTest, CodesAModelDoesNotAnswerAreRefusedWithoutATransfer)
{
    struct Model {
        const char* name;
        std::function<void(PresenterTest&)> start;
        std::set<int> answered;
    };
    const Model models[] = {
        {"W5j", [](PresenterTest& t) { t.startW5j(); }, w5jCodes()},
        {"D480", [](PresenterTest& t) { t.startW5j(0x09A1000F); }, w5jCodes()},
        {"W5qx", [](PresenterTest& t) { t.startW5qx(); }, w5qxCodes()},
        {"W83", [](PresenterTest& t) { t.startW83(); }, w83Codes()},
    };
    for (const Model& model : models) {
        SCOPED_TRACE(model.name);
        model.start(*this);
        for (int code = -1; code <= 1001; ++code) {
            if (model.answered.count(code))
                continue;
            QVariant argument = QStringLiteral("unchanged");
            ASSERT_EQ(command(code, argument), ERR_BAD_PARAMETER) << code;
            ASSERT_EQ(argument, QVariant(QStringLiteral("unchanged"))) << code;
        }
        EXPECT_EQ(device->transferCount(), 0u);
        TearDown();
    }
}

// 890 and 891 are in W83's answered set, so they pass the refusal check but still return
// ERR_NOT_OPENED. 101 succeeds, and none of the three touches USB.
TEST_F(PresenterTest, W83AnswersNothingButMinusOneFor890And891)
{
    startW83();
    EXPECT_EQ(command(890), ERR_NOT_OPENED);
    EXPECT_EQ(command(891), ERR_NOT_OPENED);
    EXPECT_EQ(command(101), 0);
    EXPECT_EQ(device->transferCount(), 0u);
}

// The rect id is written with code 104 and read back with 103. After a refused write the stored id
// is still 4. For example, W5j given rect(5) returns ERR_NOT_OPENED and 103 then yields 4.
TEST_F(PresenterTest, SettingTheRectIdFollowsEachModelsRange)
{
    struct Case {
        const char* model;
        QVariant argument;
        int result;
    };
    const auto rect = [](int value) { return QVariant::fromValue(eKINDRECTID(value)); };
    // W5j refuses a bare int or an id outside 3..4 with ERR_NOT_OPENED. W83 and W5qx refuse with
    // ERR_BAD_PARAMETER.
    const Case cases[] = {
        {"W5j", rect(3), 0},  {"W5j", rect(4), 0},  {"W5j", rect(5), ERR_NOT_OPENED},
        {"W5j", rect(0), ERR_NOT_OPENED},           {"W5j", QVariant(3), ERR_NOT_OPENED},
        {"W83", rect(3), 0},  {"W83", rect(4), ERR_BAD_PARAMETER}, {"W83", QVariant(2), ERR_BAD_PARAMETER},
        {"W5qx", rect(1), 0}, {"W5qx", rect(4), ERR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " " << c.argument.toInt());
        const std::string model = c.model;
        // The conditional chain runs only as a statement, picking which model to start.
        model == "W5j" ? (void)startW5j() : model == "W5qx" ? (void)startW5qx() : (void)startW83();
        QVariant argument = c.argument;
        EXPECT_EQ(command(104, argument), c.result);
        QVariant stored;
        EXPECT_EQ(command(103, stored), 0);
        EXPECT_EQ(int(stored.value<eKINDRECTID>()), c.result == 0 ? c.argument.toInt() : 4);
        TearDown();
    }
}

// Code 990 writes the caller's packet unchanged and replaces the argument with the camera's reply.
// Code 991 does the same with a v2 packet and gives back 32 bytes.
TEST_F(PresenterTest, ExternalPacketsTravelUnchangedAndShortOnesAreRefused)
{
    auto camera = startW83();
    QVariant packet = toQt(simcam::v1Packet(0xE0, 7, 8));
    ASSERT_EQ(command(990, packet), 0);
    ASSERT_EQ(camera->written().size(), 1u);
    EXPECT_EQ(toQt(camera->written()[0].bytes), toQt(simcam::v1Packet(0xE0, 7, 8)));
    EXPECT_EQ(packet.toByteArray(), toQt(simcam::v1Packet(0xE0)));

    simcam::Bytes v2 = simcam::v2Reply(0x10, 0x4316, {5, 6});
    packet = toQt(v2);
    ASSERT_EQ(command(991, packet), 0);
    EXPECT_EQ(packet.toByteArray().size(), 32);
    EXPECT_EQ(camera->written()[1].bytes, v2);

    // Packets of 31 bytes, or arguments that are not bytes, are refused for both codes before any
    // transfer.
    const size_t before = device->transferCount();
    for (int code : {990, 991}) {
        QVariant shortPacket = QByteArray(31, '\0');
        EXPECT_EQ(command(code, shortPacket), ERR_BAD_PARAMETER);
        QVariant notBytes = 5;
        EXPECT_EQ(command(code, notBytes), ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(device->transferCount(), before);
}

// A presenter whose id matches no attached camera fails to open and gets no transport.
TEST_F(PresenterTest, ClosedOrUnmatchedPresentersTouchNoUsb)
{
    ensureApplication();
    auto camera = std::make_shared<simcam::FirstGenCamera>(false);
    device = usb::SimUsbHost::instance().attach(camera->spec(0x000E), camera);
    ClPresenterW5j wrongId(0x09A10099);
    EXPECT_EQ(wrongId.open(), ERR_OPEN_FAILED);
    EXPECT_EQ(wrongId.ioDevice(), nullptr);
    // Although never opened, the D480 answers 107 with its name without using USB but refuses 200
    // with ERR_NOT_AVAILABLE. It reports connected, and calling setConnected(true) twice leaves it
    // open.
    ClPresenterD480 closed(0x09A1000F);
    QVariant name;
    EXPECT_EQ(closed.CommandPresenter(107, name), 0);
    EXPECT_EQ(name.toString(), QStringLiteral("D480 / D480N"));
    EXPECT_EQ(closed.CommandPresenter(200, name), ERR_NOT_AVAILABLE);
    EXPECT_EQ(device->transferCount(), 0u);
    EXPECT_TRUE(closed.isConnect());
    closed.setConnected(true);
    EXPECT_TRUE(closed.isOpen());
    closed.setConnected(true);
    EXPECT_TRUE(closed.isOpen());
}

// Opening an open presenter succeeds and keeps the same transport; after close, a new open serves
// commands again.
TEST_F(PresenterTest, AReOpenedPresenterKeepsOneTransport)
{
    startW5j();
    ClIoDevice* first = presenter->ioDevice();
    EXPECT_EQ(presenter->open(), 0);
    EXPECT_EQ(presenter->ioDevice(), first);
    presenter->close();
    EXPECT_FALSE(presenter->isOpen());
    EXPECT_EQ(presenter->open(), 0);
    EXPECT_EQ(command(400), 0);
}

// A failed open still leaves a transport whose polling thread runs, so the presenter can notice
// the camera arriving later.
TEST_F(PresenterTest, AnOpenWithoutTheCameraFailsAndKeepsPolling)
{
    ensureApplication();
    ClPresenterW5qx presenter(0x09A10019);
    EXPECT_EQ(presenter.open(), ERR_OPEN_FAILED);
    EXPECT_FALSE(presenter.isOpen());
    ASSERT_NE(presenter.ioDevice(), nullptr);
    EXPECT_TRUE(presenter.ioDevice()->pollingThread().isRunning());
    // A second attempt replaces the transport: never two polling threads.
    EXPECT_EQ(presenter.open(), ERR_OPEN_FAILED);
    EXPECT_TRUE(presenter.ioDevice()->pollingThread().isRunning());

    // The second two-pair id opens once its camera is there.
    auto camera = std::make_shared<simcam::FirstGenCamera>(true);
    camera->setJpeg(simcam::testJpeg(32, 32, false));
    device = usb::SimUsbHost::instance().attach(camera->spec(0x0019), camera);
    // Once a camera with the matching spec is attached, the same presenter opens and a picture
    // returns exactly the camera's JPEG bytes.
    EXPECT_EQ(presenter.open(), 0);
    QVariant picture;
    EXPECT_EQ(presenter.CommandPresenter(100, picture), 0);
    EXPECT_EQ(picture.toByteArray(), toQt(camera->jpeg()));
}
