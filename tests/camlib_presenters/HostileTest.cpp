// A camera that answers every read with bytes of random shape: headers with
// wild lengths and types, short transfers, zero-length answers, failures.
// Every command must end with a result of the contract, never a crash, a
// hang or a read outside a buffer (run under the address sanitizer).
#include "PresenterFixture.h"

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>

#include <random>
#include <set>

namespace {

// Ignores what it is asked and answers with random data; the seed fixes the sequence, so every run
// of the test sees the same replies.
class RandomReplyCamera : public usb::SimDeviceModel {
public:
    explicit RandomReplyCamera(uint32_t seed) : m_random(seed) {}

    // One write in twenty fails; every other write reports all its bytes as sent.
    usb::SimAnswer onWrite(uint8_t, const uint8_t*, size_t length) override
    {
        if (pick(20) == 0)
            return {usb::kError, 0};
        return {usb::kSuccess, length};
    }

    usb::SimAnswer onRead(uint8_t, uint8_t* buffer, size_t capacity) override
    {
        // One read in twelve succeeds with no bytes and one in twelve fails, before the buffer is
        // touched.
        switch (pick(12)) {
        case 0:
            return {usb::kSuccess, 0};
        case 1:
            return {usb::kError, 0};
        default:
            break;
        }
        // Mostly a header-sized answer, sometimes a long one.
        size_t length = pick(4) == 0 ? size_t(pick(uint32_t(capacity) + 1)) : size_t(pick(40));
        length = std::min(length, capacity);
        // Only the first 64 bytes are random, where the headers sit; the rest of a long answer is
        // filled with 0xFF.
        for (size_t i = 0; i < length && i < 64; ++i)
            buffer[i] = uint8_t(pick(256));
        if (length > 64)
            std::fill(buffer + 64, buffer + length, uint8_t(0xFF));
        // Plausible headers: a first-generation block or reply, a chunk.
        if (length >= 16 && pick(2) == 0) {
            buffer[0] = uint8_t(pick(3) == 0 ? 0x04 : 2);
            buffer[1] = 0;
            buffer[2] = 0;
            buffer[3] = 0;
            const uint32_t lengths[] = {0, 1, 7, 8, 16, 24, 100, 65536, 0x7FFFFFFF, 0xFFFFFFFF, uint32_t(length)};
            const uint32_t value = lengths[pick(11)];
            for (int i = 0; i < 4; ++i)
                buffer[4 + i] = uint8_t(value >> (8 * i));
            // Half of those of 32 bytes or more also carry 0x808E at offset 8 and a total at
            // offset 12, taken from the same table.
            if (length >= 32 && pick(2) == 0) {
                // A picture reply announcing a total.
                buffer[8] = 0x8E;
                buffer[9] = 0x80;
                const uint32_t total = lengths[pick(11)];
                for (int i = 0; i < 4; ++i)
                    buffer[12 + i] = uint8_t(total >> (8 * i));
            }
        }
        return {usb::kSuccess, length};
    }

private:
    // Returns a value from 0 to n - 1, and 0 for n of 0 instead of dividing by zero.
    uint32_t pick(uint32_t n) { return n ? m_random() % n : 0; }
    std::mt19937 m_random;
};

// A real camera whose answers are now and then corrupted: a byte of a
// header changed, a transfer cut short, or nothing at all. Reaches the
// block, chunk and frame readers with replies that start out right.
class MutatingCamera : public usb::SimDeviceModel {
public:
    // Wraps a working emulated camera; writes and resets pass straight through to it.
    MutatingCamera(std::shared_ptr<usb::SimDeviceModel> inner, uint32_t seed)
        : m_inner(std::move(inner)), m_random(seed)
    {
    }

    usb::SimAnswer onWrite(uint8_t endpoint, const uint8_t* data, size_t length) override
    {
        return m_inner->onWrite(endpoint, data, length);
    }

    usb::SimAnswer onRead(uint8_t endpoint, uint8_t* buffer, size_t capacity) override
    {
        // Failed or empty answers go back untouched, and only one in six of the others is
        // corrupted.
        usb::SimAnswer answer = m_inner->onRead(endpoint, buffer, capacity);
        if (answer.status != usb::kSuccess || answer.count == 0 || m_random() % 6 != 0)
            return answer;
        switch (m_random() % 4) {
        case 0:
            // One byte among the first 24, or of the whole answer if it is shorter, is
            // overwritten.
            buffer[m_random() % std::min<size_t>(answer.count, 24)] = uint8_t(m_random());
            break;
        case 1:
            // A length field set to something wild.
            if (answer.count >= 8) {
                // Lengths of zero, one, the signed and unsigned 32-bit maximum, 65536 and 9.
                const uint32_t wild[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x10000, 9};
                const uint32_t value = wild[m_random() % 6];
                for (int i = 0; i < 4; ++i)
                    buffer[4 + i] = uint8_t(value >> (8 * i));
            }
            break;
        case 2:
            // Cuts the answer to a random shorter length, possibly zero, leaving the buffer as it
            // is.
            answer.count = m_random() % answer.count;
            break;
        default:
            answer.count = 0;
            break;
        }
        return answer;
    }

    // Forwarded so that a reset of the device reaches the inner camera's state.
    void onReset() override { m_inner->onReset(); }

private:
    std::shared_ptr<usb::SimDeviceModel> m_inner;
    std::mt19937 m_random;
};

}

TEST_F(PresenterTest, CorruptedCameraRepliesGiveResultCodesOnly)
{
    // Results a corrupted reply may lead to; anything else, ERR_BAD_PARAMETER among them, fails
    // the run.
    const std::set<int> allowed = {1, 0, ERR_NO_IMAGE, ERR_NOT_AVAILABLE, ERR_WRONG_RESULT, ERR_TRANSFER_TIMEOUT,
                                   ERR_UNSUPPORTED};
    std::mt19937 random(1717);
    // Model 0 is the one-pair first-generation camera, 1 the two-pair one, 2 the W83; the block,
    // transfer and chunk sizes are set small against the picture, so each picture takes many
    // reads.
    for (int model = 0; model < 3; ++model) {
        std::shared_ptr<simcam::CameraModel> camera;
        if (model < 2) {
            auto firstGen = std::make_shared<simcam::FirstGenCamera>(model == 1);
            firstGen->setBlockSize(700);
            firstGen->setTransferSize(900);
            camera = firstGen;
        } else {
            auto w83 = std::make_shared<simcam::W83Camera>();
            w83->setChunkSize(800);
            w83->setFramesAfterStop(2);
            camera = w83;
        }
        camera->setJpeg(simcam::testJpeg(96, 64, model == 0));
        const quint16 product = model == 0 ? simcam::kW5jProduct : model == 1 ? simcam::kW5qxProduct : simcam::kW83Product;
        // Each model gets its own seed, so the three corruption sequences differ from each other
        // yet repeat from run to run.
        auto mutating = std::make_shared<MutatingCamera>(camera, uint32_t(model + 1));
        device = usb::SimUsbHost::instance().attach(
            model == 0 ? usb::SimDeviceSpec::onePair(product) : usb::SimDeviceSpec::twoPairs(product), mutating);
        if (model == 0)
            presenter.reset(new ClPresenterW5j(0x09A10000 | product));
        else if (model == 1)
            presenter.reset(new ClPresenterW5qx(0x09A10000 | product));
        else
            presenter.reset(new ClPresenterW83(0x09A10000 | product));
        ASSERT_EQ(presenter->open(), 0);
        // The picture codes are listed more than once, so they are drawn more often than the
        // others.
        const std::vector<int> codes = model < 2 ? std::vector<int>{100, 100, 100, 107, 200}
                                                 : std::vector<int>{100, 600, 600, 610, 611, 611, 612, 806};
        int pictures = 0;
        for (int i = 0; i < 600; ++i) {
            const int code = codes[random() % codes.size()];
            QVariant argument = QStringList{"1", "80"};
            // The frame command gets a null argument instead of the string list.
            if (code == 611)
                argument = QVariant();
            const int result = presenter->CommandPresenter(code, argument);
            ASSERT_TRUE(allowed.count(result)) << "code " << code << " gave " << result << " in case " << i;
            // Counts successful pictures, whether first-generation or chunked.
            pictures += (code == 100 || code == 600) && result == 0;
            // Whatever a failed exchange left behind is not read as the next reply.
            camera->onReset();
        }
        // Without at least one success the test would show only that every command fails.
        EXPECT_GT(pictures, 0);
        // The presenter is destroyed before the devices are detached, as in the fixture's
        // TearDown.
        presenter.reset();
        usb::SimUsbHost::instance().detachAll();
    }
}

TEST_F(PresenterTest, HostileRepliesGiveResultCodesOnly)
{
    // This set also admits ERR_NOT_OPENED and ERR_BAD_PARAMETER, which the corrupted-camera test
    // does not.
    const std::set<int> allowed = {1, 0, ERR_NOT_OPENED, ERR_NO_IMAGE, ERR_BAD_PARAMETER, ERR_NOT_AVAILABLE,
                                   ERR_WRONG_RESULT, ERR_TRANSFER_TIMEOUT, ERR_UNSUPPORTED};
    // A 3000-byte file of 'u' for the upload codes 700 and 701 to read.
    QTemporaryDir dir;
    const QString file = dir.filePath("up.jpg");
    {
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(QByteArray(3000, 'u'));
    }
    struct Model {
        int id;
        bool twoPairs;
        std::vector<int> codes;
    };
    // The W5j, W5qx and W83 ids, each with the codes it is driven with.
    const Model models[] = {
        {0x09A1000E, false, {100, 200, 300, 400, 990}},
        {0x09A10015, true, {100, 107, 108, 502, 990}},
        {0x09A1001D, true, {100, 600, 610, 611, 612, 700, 701, 702, 702, 800, 801, 805, 806, 807, 810, 818, 991}},
    };
    std::mt19937 random(17);
    const int casesPerModel = 1200;
    for (const Model& model : models) {
        // Seeded with the product id, so each model sees its own repeatable stream of replies.
        auto camera = std::make_shared<RandomReplyCamera>(uint32_t(model.id));
        device = usb::SimUsbHost::instance().attach(
            model.twoPairs ? usb::SimDeviceSpec::twoPairs(quint16(model.id)) : usb::SimDeviceSpec::onePair(quint16(model.id)),
            camera);
        if (model.id == 0x09A1000E)
            presenter.reset(new ClPresenterW5j(model.id));
        else if (model.id == 0x09A10015)
            presenter.reset(new ClPresenterW5qx(model.id));
        else
            presenter.reset(new ClPresenterW83(model.id));
        ASSERT_EQ(presenter->open(), 0);
        for (int i = 0; i < casesPerModel; ++i) {
            const int code = model.codes[random() % model.codes.size()];
            QVariant argument;
            // Each code gets an argument of the type it takes, so the command can get past its
            // argument check and reach the device; codes not listed get an int from 0 to 3.
            switch (code) {
            case 100:
            case 600:
                argument = QStringList{"1", "80"};
                break;
            case 700:
            case 701:
                argument = QStringList{file, "2"};
                break;
            case 702:
                // Either an empty byte array, which the W83 tests use as an upload poll, or a
                // 500-byte chunk.
                argument = random() % 2 ? QByteArray() : QByteArray(500, 'c');
                break;
            case 810:
                argument = QDateTime::currentDateTime();
                break;
            case 990:
            case 991:
                // Codes 990 and 991 get a raw 32-byte argument of one random byte value.
                argument = QByteArray(32, char(random()));
                break;
            default:
                argument = int(random() % 4);
                break;
            }
            const int result = presenter->CommandPresenter(code, argument);
            ASSERT_TRUE(allowed.count(result)) << "code " << code << " gave " << result << " in case " << i;
            // A lost connection comes back the way the polling thread brings it.
            if (!presenter->isConnect())
                presenter->setConnected(true);
        }
        presenter.reset();
        usb::SimUsbHost::instance().detachAll();
    }
}
