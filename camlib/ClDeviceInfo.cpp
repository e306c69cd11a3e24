/*
 * Implements the shared base of the presenters: a QIODevice whose raw writes become one USB
 * request and whose replies are pulled through readPacket. Both are routed to one of four pipe
 * selectors and carried by a ClIoDevice transport that the presenter owns. writeData asks
 * requestEndpoint where a request goes; readPacket asks replyEndpoint, then reads either a plain
 * command reply (resCommand) or a header followed by type-2 blocks (resPicture with readRest).
 * Every transfer goes through transferLoop, which repeats zero-byte answers, and any failed
 * exchange resets the pipes. commonCommand answers the shared codes and returns nullopt for the
 * rest.
 */
#include "ClDeviceInfo.h"

#include "ClIoDevice.h"
#include "ClUsbCmd.h"
#include "ClUsbDriver.h"

#include <QDataStream>
#include <QStringList>
#include <QVariantList>

#include <algorithm>
#include <climits>
#include <cstring>

// transferLoop copies the selector out with memcpy into an int, so the enum must be exactly that
// size.
static_assert(sizeof(eENDPOINT) == sizeof(int), "a selector is stored as an int");

namespace {

// The driver a presenter's transport tells about unplugs and returns: the
// presenter's parent when that is one.
ClUsbDriver* driverOf(QObject* parent)
{
    // qobject_cast gives null when there is no parent or the parent is not a ClUsbDriver, and that
    // null is what the transport receives.
    return qobject_cast<ClUsbDriver*>(parent);
}

// Offsets from an FF C0 marker of the frame's height and width, high byte first.
constexpr int SofHeightOffset = 5;
constexpr int SofWidthOffset = 7;
// With the marker at i, the height is read at i+5 and i+6 and the width at i+7 and i+8. Requiring
// i + 8 < size therefore keeps both reads inside the data.
constexpr int SofLastByte = 8;

// The first FF C0 of a JPEG whose size bytes lie inside the data, or -1.
int findStartOfFrame(const QByteArray& jpeg)
{
    const int size = jpeg.size();
    // Data that does not begin with FF D8, including data shorter than two bytes, is not searched
    // at all.
    if (size < 2 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8)
        return -1;
    const char* bytes = jpeg.constData();
    // Only the first FF C0 counts. Example: a marker at 20 in 25 bytes gives 28 >= 25, so the
    // result is -1 and no later marker is searched for.
    for (int i = 0; i + 1 < size; ++i) {
        if (uchar(bytes[i]) == 0xFF && uchar(bytes[i + 1]) == 0xC0)
            return i + SofLastByte < size ? i : -1;
    }
    return -1;
}

quint16 readBigEndian16(const char* bytes)
{
    // Example: bytes 04 B0 give 0x04B0 = 1200.
    return quint16((uchar(bytes[0]) << 8) | uchar(bytes[1]));
}

void writeBigEndian16(char* bytes, int value)
{
    // Only the low 16 bits are kept. Example: 1600 is written as 06 40.
    bytes[0] = char((value >> 8) & 0xFF);
    bytes[1] = char(value & 0xFF);
}

}

// The vendor id takes the high 16 bits, and m_productId keeps the whole id. Example: 0x09A10008
// gives vendor 0x09A1 and product 0x09A10008.
ClDeviceInfo::ClDeviceInfo(int id, QObject* parent)
    : QIODevice(parent), m_vendorId(quint32(id) >> 16), m_productId(quint32(id))
{
}

ClDeviceInfo::~ClDeviceInfo()
{
    // The transport is closed and deleted first, so the close() below finds m_device null and only
    // closes the QIODevice.
    if (m_device) {
        m_device->closeDevice();
        delete m_device;
        m_device = nullptr;
    }
    clearEndpoints();
    close();
}

int ClDeviceInfo::open()
{
    // The base opens nothing: 0 when already open, otherwise ERR_NOT_OPENED.
    return isOpen() ? 0 : ERR_NOT_OPENED;
}

void ClDeviceInfo::close()
{
    if (!isOpen())
        return;
    // The transport stays allocated and only its device is closed; the next openTransport replaces
    // it.
    if (m_device)
        m_device->closeDevice();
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

// The base answers every code with 0 and leaves argument untouched.
int ClDeviceInfo::CommandPresenter(int, QVariant&)
{
    return 0;
}

void ClDeviceInfo::setConnected(bool connected)
{
    m_connected = connected;
    // A true report reopens the QIODevice, so writeData and readPacket pass their isOpen checks
    // again. A false report only clears the flag and leaves the device open.
    if (connected && !isOpen())
        QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

bool ClDeviceInfo::isConnect()
{
    return m_connected;
}

bool ClDeviceInfo::analyJpegHeader(const QByteArray& jpeg, QSize& size)
{
    // size is left unchanged when no usable marker is found.
    const int marker = findStartOfFrame(jpeg);
    if (marker < 0)
        return false;
    const char* bytes = jpeg.constData() + marker;
    // QSize takes the width first, so the width bytes at offset 7 are passed first even though
    // they follow the height in the data.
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
    // The values are copied into the presenter's own array, so the four selector pointers stay
    // valid for the presenter's whole life.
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
    // With null selectors, transferLoop uses selector -1, which matches no pipe. Every transfer
    // then moves 0 bytes and ends in ERR_TRANSFER_TIMEOUT after MaxTransfers tries.
    m_cmdOutEndpoint = m_cmdInEndpoint = m_pictOutEndpoint = m_pictInEndpoint = nullptr;
}

int ClDeviceInfo::reqPicture(eENDPOINT* endpoint, QVariant& data)
{
    return reqCommand(endpoint, data);
}

int ClDeviceInfo::reqCommand(eENDPOINT* endpoint, QVariant& data)
{
    // Only a QByteArray is sent; any other type gives ERR_NOT_OPENED with no transfer.
    if (data.userType() != QMetaType::QByteArray)
        return ERR_NOT_OPENED;
    const QByteArray bytes = data.toByteArray();
    // The result is the byte count of a single transfer from transferLoop.
    return transferOut(endpoint, bytes.constData(), bytes.size());
}

int ClDeviceInfo::resCommand(eENDPOINT* endpoint, QVariant& data)
{
    if (data.userType() != QMetaType::Int)
        return ERR_NOT_OPENED;
    const int maxLength = data.toInt();
    // On entry the argument is the reply length wanted, which must be 1 to 128. On success it
    // becomes the received bytes, which resPicture then reads as the header.
    if (maxLength < 1 || maxLength > MaxReplyLength)
        return ERR_NOT_OPENED;
    // The range check above keeps the transfer inside this stack buffer.
    char buffer[MaxReplyLength];
    const int received = transferIn(endpoint, buffer, maxLength);
    if (received < 0)
        return received;
    data = QByteArray(buffer, received);
    return received;
}

int ClDeviceInfo::resPicture(eENDPOINT* endpoint, QVariant& data)
{
    // The header is read with the caller's int length still in data, so it is at most
    // MaxReplyLength bytes.
    if (resCommand(endpoint, data) < 0)
        return ERR_NOT_OPENED;
    if (data.userType() != QMetaType::QByteArray) {
        data = QVariantList{QSize(-1, -1), QByteArray()};
        return 0;
    }
    const QByteArray reply = data.toByteArray();
    const ClUsbCmd header(reply.constData(), reply.size());
    // Header parameter 0 is the announced picture size. Zero returns with data still holding the
    // header bytes, which readPacket hands on as the camera's own reply.
    const qint64 total = header.getParam(0);
    if (total == 0)
        return 0;
    // More than 64 MiB is refused before any memory is reserved.
    if (total > MaxPictureBytes)
        return ERR_UNSUPPORTED;

    QByteArray picture;
    picture.reserve(int(total));
    QByteArray block(BlockTransferSize, Qt::Uninitialized);
    qint64 remaining = total;
    // Each block arrives as a transfer of up to 65536 bytes. Its first 8 bytes hold the type
    // (little-endian, bytes 0 and 1) and the length of the data after the header. readRest fetches
    // whatever the first transfer did not deliver.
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
        const int result = readRest(endpoint, block, picture, qint64(length) + 8 - received);
        if (result < 0)
            return result;
    }
    // Header parameters 1 and 2 become the width and height in a two-item list with the bytes, and
    // the announced total is returned.
    data = QVariantList{QSize(int(header.getParam(1)), int(header.getParam(2))), picture};
    return int(total);
}

int ClDeviceInfo::readRest(eENDPOINT* endpoint, QByteArray& buffer, QByteArray& out, qint64 rest)
{
    while (rest > 0) {
        // Each read asks for at most rest or the buffer size. transferLoop never returns 0 for a
        // positive length, so rest always shrinks or the loop ends with an error.
        const int more = transferIn(endpoint, buffer.data(), int(std::min<qint64>(rest, buffer.size())));
        if (more < 0)
            return more;
        out.append(buffer.constData(), more);
        rest -= more;
    }
    return 0;
}

int ClDeviceInfo::setRectId(const QVariant& argument, int highest, int refusal)
{
    // The argument must hold an eKINDRECTID; a plain int of the same value is refused.
    if (argument.userType() != qMetaTypeId<eKINDRECTID>())
        return refusal;
    const int rect = argument.value<eKINDRECTID>();
    // On refusal m_rectId keeps its old value.
    if (rect < KIND_RECT_1 || rect > highest)
        return refusal;
    m_rectId = rect;
    return 0;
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
    // The reply is not looked at; only whether both directions went through decides the result.
    return exchange(command, reply) ? 0 : ERR_NOT_AVAILABLE;
}

int ClDeviceInfo::externalInputCmd(QVariant& packet)
{
    // Both checks come before any transfer. Only the first PacketSize bytes are sent, and any
    // beyond are ignored.
    if (packet.userType() != QMetaType::QByteArray || packet.toByteArray().size() < ClUsbCmd::PacketSize)
        return ERR_BAD_PARAMETER;
    const ClUsbCmd request(packet.toByteArray().constData(), ClUsbCmd::PacketSize);
    ClUsbCmd reply;
    if (!exchange(request, reply))
        return ERR_NOT_AVAILABLE;
    // On failure the argument keeps the request bytes.
    packet = reply.toPacket();
    return 0;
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
    // The base sends every request to the command-out selector as a command, whatever its bytes.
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
    // Set before every check, so each early return leaves it true. send() reads it after the
    // stream write to tell whether the request went out.
    m_writeFailed = true;
    // A QByteArray cannot take more than INT_MAX bytes.
    if (!isOpen() || maxSize > INT_MAX)
        return -1;
    QVariant bytes = QByteArray(data, int(maxSize));
    Reception kind = Reception::Command;
    eENDPOINT* endpoint = requestEndpoint(bytes.toByteArray(), kind);
    const int result = kind == Reception::Picture ? reqPicture(endpoint, bytes) : reqCommand(endpoint, bytes);
    if (result < 0) {
        // A failed request resets the pipes before returning -1, so the next exchange starts on
        // cleared pipes.
        resetPipes();
        return -1;
    }
    m_writeFailed = false;
    return result;
}

qint64 ClDeviceInfo::readPacket(stReadDescriptor& descriptor)
{
    // On entry the buffer holds the packet that waits for a reply; on exit it holds that reply.
    if (!isOpen() || !descriptor.buffer || descriptor.bufferLength <= 0)
        return -1;
    const int length = descriptor.bufferLength;
    Reception kind = Reception::Command;
    eENDPOINT* endpoint = replyEndpoint(descriptor.buffer, length, kind);

    if (kind == Reception::Picture) {
        // A picture reception needs a destination for the bytes; without one it gives -1 before
        // any transfer.
        if (!descriptor.picture)
            return -1;
        // A copy of the waiting packet. Its parameters 1 and 2 are overwritten with the picture's
        // width and height for the caller.
        ClUsbCmd packet(descriptor.buffer, length);
        // The descriptor's length bounds the header read. A length above 128 is refused by
        // resCommand, which gives -1 here after a pipe reset.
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
        } else if (result == 0 && data.userType() == QMetaType::QByteArray) {
            // No picture: the caller sees the camera's own reply, whose fields
            // tell a time-out from a refusal.
            const QByteArray reply = data.toByteArray();
            packet = ClUsbCmd(reply.constData(), reply.size());
        }
        const QByteArray bytes = packet.toPacket();
        // At most the descriptor's length is copied back. Unlike the command path, bufferLength is
        // not changed.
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
        // Example: a 32-byte buffer with 24 bytes received copies 24 and shrinks bufferLength to
        // 24, so the caller knows the reply size.
        const int count = std::min({length, received, int(bytes.size())});
        std::memcpy(descriptor.buffer, bytes.constData(), size_t(count));
        descriptor.bufferLength = count;
    }
    return received;
}

int ClDeviceInfo::transferOut(eENDPOINT* endpoint, const char* data, int length)
{
    return transferLoop(endpoint, const_cast<char*>(data), length, false);
}

int ClDeviceInfo::transferIn(eENDPOINT* endpoint, char* buffer, int length)
{
    return transferLoop(endpoint, buffer, length, true);
}

int ClDeviceInfo::transferLoop(eENDPOINT* endpoint, char* buffer, int length, bool in)
{
    // With no transport or a negative length, the call fails before the selector is read.
    if (!m_device || length < 0)
        return ERR_TRANSFER_FAILED;
    // Read as the plain number it is stored as: a selector of another value
    // is no pipe and must not be taken for one.
    int selector = -1;
    if (endpoint)
        std::memcpy(&selector, endpoint, sizeof selector);
    // A negative time-out is treated as 0.
    const unsigned long timeout = unsigned(qMax(0, m_transferTimeout));
    for (int attempt = 0; attempt < MaxTransfers; ++attempt) {
        unsigned long moved = 0;
        int failed = 0;
        // The direction must match the selector. Example: a write through EP_BULK_IN_1 moves
        // nothing and ends in a time-out.
        if (in && selector == EP_BULK_IN_1)
            failed = m_device->readEP(buffer, ulong(length), &moved, timeout);
        else if (in && selector == EP_BULK_IN_2)
            failed = m_device->readEP2(buffer, ulong(length), &moved, timeout);
        else if (!in && selector == EP_BULK_OUT_1)
            failed = m_device->writeEP(buffer, ulong(length), &moved, timeout);
        else if (!in && selector == EP_BULK_OUT_2)
            failed = m_device->writeEP2(buffer, ulong(length), &moved, timeout);
        // Another selector makes no transfer: it counts as 0 bytes.
        if (failed)
            return ERR_TRANSFER_FAILED;
        // The first non-zero answer ends the loop, capped at length so the result never exceeds
        // the buffer. Seven zero-byte answers in a row give ERR_TRANSFER_TIMEOUT.
        if (moved > 0)
            return int(std::min<unsigned long>(moved, ulong(length)));
    }
    return ERR_TRANSFER_TIMEOUT;
}

int ClDeviceInfo::openPresenter(std::initializer_list<quint32> ids)
{
    // An open presenter returns 0 without touching its transport.
    if (isOpen())
        return 0;
    // The selectors are set up first; the result of setupEndpoint is ignored.
    setupEndpoint();
    // The whole device id must equal one of ids. Example: {0x09A10008} matches only that exact id.
    if (std::find(ids.begin(), ids.end(), m_productId) == ids.end())
        return ERR_OPEN_FAILED;
    if (!openTransport())
        return ERR_OPEN_FAILED;
    // The QIODevice is opened only once the transport answered.
    return QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered) ? 0 : ERR_OPEN_FAILED;
}

std::optional<int> ClDeviceInfo::commonCommand(int code, QVariant& argument, bool imageSettings)
{
    switch (code) {
    // Code 101 does nothing and succeeds.
    case 101:
        return 0;
    case 102:
        // 102 gives the byte count of the last kept picture; 105 and 106 give its height and
        // width.
        argument = m_pictureSize;
        return 0;
    case 103:
        argument = QVariant::fromValue(eKINDRECTID(m_rectId));
        return 0;
    case 105:
        argument = int(m_pictureHeight);
        return 0;
    case 106:
        argument = int(m_pictureWidth);
        return 0;
    case 107:
        return getModelName(argument);
    case 108:
        return getVersion(argument);
    case 990:
        return externalInputCmd(argument);
    default:
        break;
    }
    if (code >= 200 && code <= 202) {
        // 200, 201 and 202 give zoom values 2, 1 and 0.
        ClZoomCmd command(2 - (code - 200));
        return execCommand(command);
    }
    if (code >= 300 && code <= 303) {
        // 300 to 303 give iris values 2 to 5.
        ClIrisCmd command(2 + (code - 300));
        return execCommand(command);
    }
    if (code == 400) {
        ClAutoFocusCmd command;
        return execCommand(command);
    }
    if (code >= 401 && code <= 403) {
        // 401 gives 1, 402 gives 2 and 403 gives 0.
        static const int focus[] = {1, 2, 0};
        ClFocusCmd command(focus[code - 401]);
        return execCommand(command);
    }
    if (imageSettings && code >= 502 && code <= 507) {
        // A null argument is refused before any transfer. A value that does not convert is sent as
        // 0, because toInt gives 0.
        if (argument.isNull())
            return ERR_BAD_PARAMETER;
        const int value = argument.toInt();
        // One command code a setting: rotation, posi/nega, colour/bw, slow
        // shutter, image mode, microscope mode.
        static const unsigned short commands[] = {0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0};
        // Example: code 502 sends command 0xEB with the value as its first parameter.
        ClUsbCmd command(commands[code - 502], unsigned(value), 0, 0, 0, 0, 0, 0, 24);
        return execCommand(command);
    }
    // nullopt tells the caller to answer the code itself.
    return std::nullopt;
}

int ClDeviceInfo::queryModelName(QVariant& name)
{
    const ClModelNameCmd request;
    ClModelNameCmd reply;
    // On failure name is left unchanged.
    if (!exchange(request, reply))
        return ERR_NOT_AVAILABLE;
    name = reply.getText();
    return 0;
}

int ClDeviceInfo::queryVersions(QVariant& versions)
{
    static const char* const labels[] = {"Camera Head ", "Camera Main ", "Camera Engine "};
    QStringList list;
    // Three queries, one for each part. Any failure returns ERR_NOT_AVAILABLE with versions
    // unchanged, even if earlier parts answered.
    for (int part = 0; part < 3; ++part) {
        const ClModelVerCmd request(part);
        ClModelVerCmd reply;
        if (!exchange(request, reply))
            return ERR_NOT_AVAILABLE;
        // Example: part 1 with reply text "X" gives "Camera Main X".
        list << QString::fromLatin1(labels[part]) + reply.getText();
    }
    versions = list;
    return 0;
}

int ClDeviceInfo::acceptJpeg(const QByteArray& jpeg, QVariant& argument)
{
    QSize size;
    // Without a start of frame nothing is kept and the argument is unchanged.
    if (!analyJpegHeader(jpeg, size))
        return ERR_UNSUPPORTED;
    keepPicture(size, jpeg, argument);
    return 0;
}

void ClDeviceInfo::keepPicture(const QSize& size, const QByteArray& jpeg, QVariant& argument)
{
    // The frame size came from 16-bit marker fields, so narrowing it to quint16 loses nothing.
    m_pictureHeight = quint16(size.height());
    m_pictureWidth = quint16(size.width());
    m_pictureSize = jpeg.size();
    argument = jpeg;
}

void ClDeviceInfo::resetPipes()
{
    // Does nothing when there is no transport.
    if (m_device)
        m_device->resetPipe();
}

bool ClDeviceInfo::openTransport()
{
    // A presenter never holds more than one transport (nor its polling thread).
    delete m_device;
    // Presenter and driver are set on the new transport before openDevice is called.
    m_device = new ClIoDevice(m_productId);
    m_device->setPresenter(this);
    m_device->setDriver(driverOf(parent()));
    // On failure the new transport stays in m_device.
    if (!m_device->openDevice())
        return false;
    // The pipes are cleared once, right after a successful open and before any request.
    m_device->resetPipe();
    return true;
}
