/*
 * Glue for the packet operators: a reply comes from a packet channel when the stream's device is
 * one, else as raw bytes. A packet goes out in one raw write whose failure never changes the
 * status, so only setReadStatus decides it. Both paths use little-endian order.
 */
#include "ClPacketChannel.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QString>

namespace KiroPacket {

qint64 readReply(QDataStream& stream, stReadDescriptor& descriptor)
{
    stream.setByteOrder(QDataStream::LittleEndian);
    if (ClPacketChannel* channel = dynamic_cast<ClPacketChannel*>(stream.device()))
        return channel->readPacket(descriptor);
    if (!stream.device())
        return -1;
    return stream.readRawData(descriptor.buffer, descriptor.bufferLength);
}

void setReadStatus(QDataStream& stream, bool ok)
{
    // QDataStream ignores setStatus until resetStatus, so the reset lets this outcome replace an
    // earlier write's status.
    stream.resetStatus();
    if (!ok)
        stream.setStatus(QDataStream::ReadCorruptData);
}

void writePacket(QDataStream& stream, const QByteArray& packet)
{
    stream.setByteOrder(QDataStream::LittleEndian);
    const QDataStream::Status before = stream.status();
    stream.writeRawData(packet.constData(), packet.size());
    if (stream.status() != before) {
        stream.resetStatus();
        stream.setStatus(before);
    }
}

QString asciiText(const char* data, int size)
{
    // qstrnlen stops at the first zero byte or after size bytes, whichever comes first.
    return QString::fromLatin1(data, qstrnlen(data, size));
}

}
