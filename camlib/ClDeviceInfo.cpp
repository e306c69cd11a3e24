#include "ClDeviceInfo.h"

#include "ClUsbCmd.h"

#include <QDataStream>
#include <QVariantList>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Offsets from an FF C0 marker of the frame's height and width, high byte first.
constexpr int SofHeightOffset = 5;
constexpr int SofWidthOffset = 7;
constexpr int SofLastByte = 8;

// The first FF C0 of a JPEG whose size bytes lie inside the data, or -1.
int findStartOfFrame(const QByteArray& jpeg)
{
    const int size = jpeg.size();
    if (size < 2 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8)
        return -1;
    const char* bytes = jpeg.constData();
    for (int i = 0; i + 1 < size; ++i) {
        if (uchar(bytes[i]) == 0xFF && uchar(bytes[i + 1]) == 0xC0)
            return i + SofLastByte < size ? i : -1;
    }
    return -1;
}

quint16 readBigEndian16(const char* bytes)
{
    return quint16((uchar(bytes[0]) << 8) | uchar(bytes[1]));
}

void writeBigEndian16(char* bytes, int value)
{
    bytes[0] = char((value >> 8) & 0xFF);
    bytes[1] = char(value & 0xFF);
}

}

ClDeviceInfo::ClDeviceInfo(int id, QObject* parent)
    : QIODevice(parent), m_vendorId(quint32(id) >> 16), m_productId(quint32(id))
{
}

ClDeviceInfo::~ClDeviceInfo()
{
    clearEndpoints();
    close();
}

int ClDeviceInfo::open()
{
    return isOpen() ? 0 : ERR_NOT_OPENED;
}

void ClDeviceInfo::close()
{
    if (!isOpen())
        return;
    QIODevice::close();
}

int ClDeviceInfo::getVendorId()
{
    return int(m_vendorId);
}

int ClDeviceInfo::getProductId()
{
    return int(m_productId);
}

void ClDeviceInfo::setTransferTimeout(int ms)
{
    m_transferTimeout = ms;
}

int ClDeviceInfo::getTransferTimeout()
{
    return m_transferTimeout;
}

int ClDeviceInfo::CommandPresenter(int, QVariant&)
{
    return 0;
}

void ClDeviceInfo::setConnected(bool connected)
{
    m_connected = connected;
    if (connected && !isOpen())
        QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

bool ClDeviceInfo::isConnect()
{
    return m_connected;
}

bool ClDeviceInfo::analyJpegHeader(const QByteArray& jpeg, QSize& size)
{
    const int marker = findStartOfFrame(jpeg);
    if (marker < 0)
        return false;
    const char* bytes = jpeg.constData() + marker;
    size = QSize(readBigEndian16(bytes + SofWidthOffset), readBigEndian16(bytes + SofHeightOffset));
    return true;
}

bool ClDeviceInfo::changeJpegHeader(QByteArray& jpeg, const QSize& size)
{
    const int marker = findStartOfFrame(jpeg);
    if (marker < 0)
        return false;
    char* bytes = jpeg.data() + marker;
    writeBigEndian16(bytes + SofHeightOffset, size.height());
    writeBigEndian16(bytes + SofWidthOffset, size.width());
    return true;
}

void ClDeviceInfo::assignEndpoints(eENDPOINT cmdOut, eENDPOINT cmdIn, eENDPOINT pictOut, eENDPOINT pictIn)
{
    m_endpoints[0] = cmdOut;
    m_endpoints[1] = cmdIn;
    m_endpoints[2] = pictOut;
    m_endpoints[3] = pictIn;
    m_cmdOutEndpoint = &m_endpoints[0];
    m_cmdInEndpoint = &m_endpoints[1];
    m_pictOutEndpoint = &m_endpoints[2];
    m_pictInEndpoint = &m_endpoints[3];
}

void ClDeviceInfo::clearEndpoints()
{
    m_cmdOutEndpoint = m_cmdInEndpoint = m_pictOutEndpoint = m_pictInEndpoint = nullptr;
}

int ClDeviceInfo::reqPicture(eENDPOINT* endpoint, QVariant& data)
{
    return reqCommand(endpoint, data);
}

int ClDeviceInfo::reqCommand(eENDPOINT* endpoint, QVariant& data)
{
    if (data.userType() != QMetaType::QByteArray)
        return ERR_NOT_OPENED;
    const QByteArray bytes = data.toByteArray();
    return transferOut(endpoint, bytes.constData(), bytes.size());
}

int ClDeviceInfo::resCommand(eENDPOINT* endpoint, QVariant& data)
{
    if (data.userType() != QMetaType::Int)
        return ERR_NOT_OPENED;
    const int maxLength = data.toInt();
    if (maxLength < 1 || maxLength > MaxReplyLength)
        return ERR_NOT_OPENED;
    char buffer[MaxReplyLength];
    const int received = transferIn(endpoint, buffer, maxLength);
    if (received < 0)
        return received;
    data = QByteArray(buffer, received);
    return received;
}

int ClDeviceInfo::resPicture(eENDPOINT* endpoint, QVariant& data)
{
    if (resCommand(endpoint, data) < 0)
        return ERR_NOT_OPENED;
    if (data.userType() != QMetaType::QByteArray) {
        data = QVariantList{QSize(-1, -1), QByteArray()};
        return 0;
    }
    const QByteArray reply = data.toByteArray();
    const ClUsbCmd header(reply.constData(), reply.size());
    const qint64 total = header.getParam(0);
    if (total == 0)
        return 0;
    if (total > MaxPictureBytes)
        return ERR_UNSUPPORTED;

    QByteArray picture;
    picture.reserve(int(total));
    QByteArray block(BlockTransferSize, Qt::Uninitialized);
    qint64 remaining = total;
    while (remaining > 0) {
        const int received = transferIn(endpoint, block.data(), BlockTransferSize);
        if (received < 0)
            return received;
        // A block header: type 2, then the data length that follows it.
        if (received < 8)
            return ERR_UNSUPPORTED;
        const ClUsbCmd blockHeader(block.constData(), 8);
        const quint16 type = quint16(uchar(block[0]) | (uchar(block[1]) << 8));
        const qint32 length = qint32(blockHeader.getLength());
        // A block may not run past its own end nor past the announced total.
        if (type != 2 || length <= 0 || length > remaining || received - 8 > length)
            return ERR_UNSUPPORTED;
        remaining -= length;
        picture.append(block.constData() + 8, received - 8);
        qint64 rest = qint64(length) + 8 - received;
        while (rest > 0) {
            const int chunk = int(std::min<qint64>(rest, BlockTransferSize));
            const int more = transferIn(endpoint, block.data(), chunk);
            if (more < 0)
                return more;
            picture.append(block.constData(), more);
            rest -= more;
        }
    }
    data = QVariantList{QSize(int(header.getParam(1)), int(header.getParam(2))), picture};
    return int(total);
}

int ClDeviceInfo::setupEndpoint()
{
    return 0;
}

int ClDeviceInfo::getPicture(QVariant&)
{
    return 0;
}

int ClDeviceInfo::execCommand(ClUsbCmd& command)
{
    ClUsbCmd reply;
    return exchange(command, reply) ? 0 : ERR_NOT_AVAILABLE;
}

int ClDeviceInfo::getModelName(QVariant&)
{
    return 0;
}

int ClDeviceInfo::getVersion(QVariant&)
{
    return 0;
}

int ClDeviceInfo::execCaptureInit()
{
    return 0;
}

int ClDeviceInfo::getCaptureStatus(QVariant&)
{
    return 0;
}

eENDPOINT* ClDeviceInfo::requestEndpoint(const QByteArray&, Reception& kind)
{
    kind = Reception::Command;
    return m_cmdOutEndpoint;
}

eENDPOINT* ClDeviceInfo::replyEndpoint(const char*, int, Reception& kind)
{
    kind = Reception::Command;
    return m_cmdInEndpoint;
}

qint64 ClDeviceInfo::readData(char*, qint64)
{
    // Replies come through readPacket only; a plain read has nothing to give.
    return -1;
}

qint64 ClDeviceInfo::writeData(const char* data, qint64 maxSize)
{
    m_writeFailed = true;
    if (!isOpen() || maxSize > INT_MAX)
        return -1;
    QVariant bytes = QByteArray(data, int(maxSize));
    Reception kind = Reception::Command;
    eENDPOINT* endpoint = requestEndpoint(bytes.toByteArray(), kind);
    const int result = kind == Reception::Picture ? reqPicture(endpoint, bytes) : reqCommand(endpoint, bytes);
    if (result < 0) {
        resetPipes();
        return -1;
    }
    m_writeFailed = false;
    return result;
}

qint64 ClDeviceInfo::readPacket(stReadDescriptor& descriptor)
{
    if (!isOpen() || !descriptor.buffer || descriptor.bufferLength <= 0)
        return -1;
    const int length = descriptor.bufferLength;
    Reception kind = Reception::Command;
    eENDPOINT* endpoint = replyEndpoint(descriptor.buffer, length, kind);

    if (kind == Reception::Picture) {
        if (!descriptor.picture)
            return -1;
        ClUsbCmd packet(descriptor.buffer, length);
        QVariant data = length;
        const int result = resPicture(endpoint, data);
        if (result < 0) {
            resetPipes();
            return -1;
        }
        if (result > 0 && data.userType() == QMetaType::QVariantList) {
            const QVariantList list = data.toList();
            if (list.size() >= 2) {
                const QSize size = list.at(0).toSize();
                packet.setParam(1, unsigned(size.width()));
                packet.setParam(2, unsigned(size.height()));
                *descriptor.picture = list.at(1).toByteArray();
            }
        }
        const QByteArray bytes = packet.toPacket();
        std::memcpy(descriptor.buffer, bytes.constData(), size_t(std::min(length, int(bytes.size()))));
        return result;
    }

    QVariant data = length;
    const int received = resCommand(endpoint, data);
    if (received < 0) {
        resetPipes();
        return -1;
    }
    if (received > 0 && data.userType() == QMetaType::QByteArray) {
        const QByteArray bytes = data.toByteArray();
        const int count = std::min({length, received, int(bytes.size())});
        std::memcpy(descriptor.buffer, bytes.constData(), size_t(count));
        descriptor.bufferLength = count;
    }
    return received;
}

int ClDeviceInfo::transferOut(eENDPOINT*, const char*, int)
{
    return ERR_TRANSFER_FAILED;
}

int ClDeviceInfo::transferIn(eENDPOINT*, char*, int)
{
    return ERR_TRANSFER_FAILED;
}

int ClDeviceInfo::openTransport()
{
    return ERR_OPEN_FAILED;
}

void ClDeviceInfo::resetPipes()
{
}
