// Second-generation pictures (code 600) and streams (610 to 612).
#include "ClPresenterW83.h"

#include "ClUsbCmdV2.h"

#include <QElapsedTimer>
#include <QVariantList>
#include <QtEndian>

#include <algorithm>
#include <climits>

namespace {

// The first 8 bytes of a chunk hold the flags (byte 0), the command word (offset 2) and the length
// (offset 4). The length counts every byte after those 8, so a chunk is length + 8 bytes long and
// carries length - 8 picture bytes. For example, length 1008 gives a 1016-byte chunk with 1000
// bytes of picture.
constexpr int ChunkHeaderSize = 16;   // picture data starts here
// The same length rule holds for stream frames, so with this header a frame carries length - 16
// data bytes.
constexpr int FrameHeaderSize = 24;   // frame data starts here

// The little-endian command word at offset 2. Data chunks and frames must carry 0 here, or they
// are rejected.
quint16 commandOf(const char* chunk)
{
    return qFromLittleEndian<quint16>(chunk + 2);
}

// The length is read as signed, so a value with the top bit set comes out negative and fails the
// length <= 0 checks.
qint32 lengthOf(const char* chunk)
{
    return qFromLittleEndian<qint32>(chunk + 4);
}

}

// A single exchange brings back the whole picture in the reply's parameters. An empty reply means
// no image, and acceptJpeg decides the final result and the argument.
int ClPresenterW83::getPictureV2(QVariant& argument)
{
    const int quality = takeRectAndQuality(argument);
    // m_rectId was just set by takeRectAndQuality, so that call must come first.
    ClPictCmdV2 request(m_rectId);
    request.setParam1(unsigned(quality));
    ClPictCmdV2 reply(m_rectId);
    if (!exchange(request, reply)) {
        argument.clear();
        return ERR_WRONG_RESULT;
    }
    if (reply.getParamLength() == 0) {
        argument.clear();
        return ERR_NO_IMAGE;
    }
    return acceptJpeg(reply.getPicture(), argument);
}

// Reads the reply to the picture request, then pulls the announced total in chunks. Each chunk is
// asked for with a data request on the picture out pipe and read from the given pipe.
int ClPresenterW83::resPictureV2(eENDPOINT* endpoint, QVariant& data)
{
    if (resCommand(endpoint, data) < 0)
        return ERR_NOT_OPENED;
    // Any reply that is not a byte array is left in data as resCommand set it, and 0 is returned.
    if (data.userType() != QMetaType::QByteArray)
        return 0;
    // param0 names the transfer in the data requests, param1 is the total.
    const QByteArray reply = data.toByteArray();
    // A reply too short to hold these fields gives a transfer id of 0 and a total of 0, so no data
    // is requested.
    m_transferId = reply.size() >= 12 ? qFromLittleEndian<quint32>(reply.constData() + 8) : 0;
    const qint64 total = reply.size() >= 16 ? qFromLittleEndian<qint32>(reply.constData() + 12) : 0;
    if (total <= 0)
        return 0;
    // The bound is checked before reserve, which takes the total as an int.
    if (total > MaxPictureBytes)
        return ERR_UNSUPPORTED;

    QByteArray picture;
    picture.reserve(int(total));
    QByteArray buffer(ChunkTransferSize, Qt::Uninitialized);
    qint64 remaining = total;
    while (remaining > 0) {
        ClPictCmdV2 dataRequest;
        dataRequest.setFlags(ClUsbCmdV2::FlagCommand | ClUsbCmdV2::FlagData);
        dataRequest.setParam0(m_transferId);
        QVariant packet = dataRequest.toPacket();
        if (reqCommand(m_pictOutEndpoint, packet) < 0)
            return ERR_NOT_OPENED;

        // Asks for the rest plus one header, but never more than one transfer. For example, 1000
        // bytes left asks for 1016, and 300000 left asks for 262144.
        const int ask = int(std::min<qint64>(remaining + ChunkHeaderSize, ChunkTransferSize));
        const int received = transferIn(endpoint, buffer.data(), ask);
        if (received < 0)
            return received;
        if (received < ChunkHeaderSize)
            return ERR_UNSUPPORTED;
        const qint64 length = lengthOf(buffer.constData());
        const bool last = (uchar(buffer[0]) & ClUsbCmdV2::FlagLast) != 0;
        const qint64 chunkData = length - 8;
        // A chunk runs neither past its own end nor past the announced
        // total, and one without data must end the picture.
        if (commandOf(buffer.constData()) != 0 || length <= 0 || received - 8 > length || chunkData > remaining
            || (chunkData <= 0 && !last))
            return ERR_UNSUPPORTED;
        // The count goes down by the data the chunk declares, not by what this read brought.
        // readRest is asked for the missing length + 8 - received bytes: for example, length 1008
        // and 512 received leaves 504.
        remaining -= chunkData;
        picture.append(buffer.constData() + ChunkHeaderSize, received - ChunkHeaderSize);
        const int rest = readRest(endpoint, buffer, picture, length + 8 - received);
        if (rest < 0)
            return rest;
        // The loop ends on the last flag, or once the declared data has used up the total.
        if (last)
            break;
    }
    // The size is left at 0 by 0, and the return value is the announced total.
    data = QVariantList{QSize(0, 0), picture};
    return int(total);
}

int ClPresenterW83::startStreamCmdV2()
{
    // Only sends the start request; getStreamV2 reads its reply later through the device stream.
    const ClStartStreamCmdV2 request(m_rectId);
    QDataStream stream(this);
    // A start that never reached the camera starts nothing.
    return send(stream, request) && stream.status() == QDataStream::Ok ? 0 : ERR_WRONG_RESULT;
}

int ClPresenterW83::getStreamV2(QVariant& argument)
{
    // A user-typed argument picks the rect: an eKINDRECTID from 1 to 3 is kept, and any other user
    // type gives rect 1. Plain types keep the current rect, with 0 becoming rect 1.
    if (argument.userType() >= QMetaType::User) {
        const int rect = argument.userType() == qMetaTypeId<eKINDRECTID>() ? int(argument.value<eKINDRECTID>()) : 0;
        m_rectId = rect >= KIND_RECT_1 && rect <= KIND_RECT_3 ? rect : KIND_RECT_1;
    } else if (m_rectId == 0) {
        m_rectId = KIND_RECT_1;
    }
    ClStartStreamCmdV2 reply(m_rectId);
    QDataStream stream(this);
    stream >> reply;
    if (stream.status() != QDataStream::Ok) {
        argument.clear();
        return ERR_WRONG_RESULT;
    }
    if (reply.getParamLength() == 0) {
        argument.clear();
        return ERR_NO_IMAGE;
    }
    const QByteArray frame = reply.getStream();
    // Only frames that begin with the JPEG start marker update the stored width and height. Other
    // frames keep the previous ones but still set m_pictureSize.
    if (frame.startsWith("\xFF\xD8")) {
        QSize size;
        if (!analyJpegHeader(frame, size))
            return ERR_UNSUPPORTED;
        m_pictureHeight = quint16(size.height());
        m_pictureWidth = quint16(size.width());
    }
    m_pictureSize = frame.size();
    argument = frame;
    return 0;
}

// One read of up to 65536 bytes. The three words at offsets 8, 12 and 16 are stored whenever at
// least 20 bytes arrived, for a reply and a frame alike.
int ClPresenterW83::resStreamV2(eENDPOINT* endpoint, QVariant& data)
{
    QByteArray buffer(FrameTransferSize, Qt::Uninitialized);
    const int received = transferIn(endpoint, buffer.data(), FrameTransferSize);
    if (received < 0)
        return received;
    if (received < 8)
        return ERR_UNSUPPORTED;
    const qint64 length = lengthOf(buffer.constData());
    if (commandOf(buffer.constData()) != 0 || length <= 0)
        return ERR_UNSUPPORTED;
    if (received >= 20) {
        m_transferId = qFromLittleEndian<quint32>(buffer.constData() + 8);
        m_streamValue1 = qFromLittleEndian<quint32>(buffer.constData() + 12);
        m_streamValue2 = qFromLittleEndian<quint32>(buffer.constData() + 16);
    }

    QByteArray bytes;
    qint64 result = 0;
    // A read of exactly one reply's size is taken as a reply packet and returned whole. Its result
    // is the packet's full length, length + 8.
    if (received == ClUsbCmdV2::ReplySize) {
        // A reply packet (the stop reply, say), not a frame.
        bytes = QByteArray(buffer.constData(), ClUsbCmdV2::ReplySize);
        result = length + 8;
    } else {
        // For example, length 100016 is a frame of 100000 data bytes: this read gives 65512 of
        // them, and readRest is asked for 100024 - 65536 = 34488 more.
        if (received < FrameHeaderSize || received - 8 > length || length - 16 > MaxFrameBytes)
            return ERR_UNSUPPORTED;
        bytes.append(buffer.constData() + FrameHeaderSize, received - FrameHeaderSize);
        const int rest = readRest(endpoint, buffer, bytes, length + 8 - received);
        if (rest < 0)
            return rest;
        result = length - 16;
    }
    // length + 8 from a reply can pass INT_MAX because length is a 32-bit value.
    if (result > INT_MAX)
        return ERR_UNSUPPORTED;
    // The first stored stream word goes out as the width of the size, with a height of 0.
    data = QVariantList{QSize(int(m_streamValue1), 0), bytes};
    return int(result);
}

int ClPresenterW83::stopStreamCmdV2()
{
    ClStopStreamCmdV2 request;
    request.setParam0(m_transferId);
    // The stop request carries the stream's transfer id with the data flag added.
    request.setFlags(request.getFlags() | ClUsbCmdV2::FlagData);
    QDataStream stream(this);
    if (!send(stream, request))
        return ERR_NOT_AVAILABLE;
    // Frames still in flight come before the stop reply; a camera that never
    // stops sending them does not hold us for ever.
    QElapsedTimer waited;
    waited.start();
    // Stops at whichever limit comes first: 300 reads or 10 seconds. A reply whose parameter
    // length equals one reply's size is the answer to the stop.
    for (int reads = 0; reads < MaxStopDrainReads && waited.elapsed() < MaxStopDrainMs; ++reads) {
        ClStopStreamCmdV2 reply;
        stream >> reply;
        if (stream.status() != QDataStream::Ok)
            return ERR_NOT_AVAILABLE;
        if (reply.getParamLength() == ClUsbCmdV2::ReplySize)
            return 0;
    }
    return ERR_NOT_AVAILABLE;
}
