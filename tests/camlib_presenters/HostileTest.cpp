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

class RandomReplyCamera : public usb::SimDeviceModel {
public:
    explicit RandomReplyCamera(uint32_t seed) : m_random(seed) {}

    usb::SimAnswer onWrite(uint8_t, const uint8_t*, size_t length) override
    {
        if (pick(20) == 0)
            return {usb::kError, 0};
        return {usb::kSuccess, length};
    }

    usb::SimAnswer onRead(uint8_t, uint8_t* buffer, size_t capacity) override
    {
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
    uint32_t pick(uint32_t n) { return n ? m_random() % n : 0; }
    std::mt19937 m_random;
};

}

TEST_F(PresenterTest, HostileRepliesGiveResultCodesOnly)
{
    const std::set<int> allowed = {1, 0, ERR_NOT_OPENED, ERR_NO_IMAGE, ERR_BAD_PARAMETER, ERR_NOT_AVAILABLE,
                                   ERR_WRONG_RESULT, ERR_TRANSFER_TIMEOUT, ERR_UNSUPPORTED};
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
    const Model models[] = {
        {0x09A1000E, false, {100, 200, 300, 400, 990}},
        {0x09A10015, true, {100, 107, 108, 502, 990}},
        {0x09A1001D, true, {100, 600, 610, 611, 612, 700, 701, 702, 702, 800, 801, 805, 806, 807, 810, 818, 991}},
    };
    std::mt19937 random(17);
    const int casesPerModel = 1200;
    for (const Model& model : models) {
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
                argument = random() % 2 ? QByteArray() : QByteArray(500, 'c');
                break;
            case 810:
                argument = QDateTime::currentDateTime();
                break;
            case 990:
            case 991:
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
