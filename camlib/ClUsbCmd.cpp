/*
 * Builds and parses the 32-byte first-generation packets and carries them over a QDataStream
 * through the packet channel. Each read serialises the request into a stack buffer and hands it,
 * as a descriptor, to KiroPacket::readReply. After that, the buffer is parsed as the reply.
 * Picture reads also name the command's picture array as the destination. The stream's status, not
 * a return value, tells callers whether the reply counted.
 */
#include "ClUsbCmd.h"

#include "ClPacketChannel.h"

#include <cstring>

namespace {

void registerCmdMetaType()
{
    // A function-local static registers the type once, whichever constructor runs first.
    static const int id = qRegisterMetaType<ClUsbCmd>("ClUsbCmd");
    Q_UNUSED(id);
}

// Serialises the packet that waits for its reply and reads the reply over it.
qint64 exchangeBuffer(QDataStream& stream, const ClUsbCmd& command, char (&buffer)[ClUsbCmd::PacketSize],
                      QByteArray* picture)
{
    const QByteArray packet = command.toPacket();
    // toPacket always yields exactly 32 bytes (2+2+4+2+2+5×4), so the copy fills the buffer.
    std::memcpy(buffer, packet.constData(), ClUsbCmd::PacketSize);
    stReadDescriptor descriptor{buffer, ClUsbCmd::PacketSize, picture};
    return KiroPacket::readReply(stream, descriptor);
}

}

ClUsbCmd::ClUsbCmd()
{
    registerCmdMetaType();
}

ClUsbCmd::ClUsbCmd(unsigned short command, unsigned int param0, unsigned int param1, unsigned int param2,
                   unsigned int param3, unsigned int param4, unsigned short reserved1, unsigned short reserved0,
                   unsigned int length)
    : m_reserved0(reserved0), m_reserved1(reserved1), m_length(length), m_command(command),
      m_params{param0, param1, param2, param3, param4}
{
    registerCmdMetaType();
}

ClUsbCmd::ClUsbCmd(const char* data, int size)
{
    registerCmdMetaType();
    // A field that the data does not hold in full reads as 0.
    QDataStream in(QByteArray::fromRawData(data ? data : "", data && size > 0 ? size : 0));
    in.setByteOrder(QDataStream::LittleEndian);
    // Takes the always-0 word at offset 10, which is dropped.
    quint16 reserved2;
    in >> m_reserved0 >> m_reserved1 >> m_length >> m_command >> reserved2;
    for (unsigned int& param : m_params)
        in >> param;
}

unsigned int ClUsbCmd::getParam(int index) const
{
    return index >= 0 && index < 5 ? m_params[index] : 0;
}

void ClUsbCmd::setParam(int index, unsigned int value)
{
    if (index >= 0 && index < 5)
        m_params[index] = value;
}

QByteArray ClUsbCmd::toPacket() const
{
    QByteArray packet;
    packet.reserve(PacketSize);
    QDataStream out(&packet, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << m_reserved0 << m_reserved1 << m_length << m_command << quint16(0);
    for (unsigned int param : m_params)
        out << param;
    return packet;
}

QDataStream& operator<<(QDataStream& stream, const ClUsbCmd& command)
{
    KiroPacket::writePacket(stream, command.toPacket());
    return stream;
}

QDataStream& operator>>(QDataStream& stream, ClUsbCmd& command)
{
    char buffer[ClUsbCmd::PacketSize];
    // Only a result above 0 overwrites the command; 0 or a negative result leaves it as it was.
    const qint64 result = exchangeBuffer(stream, command, buffer, nullptr);
    KiroPacket::setReadStatus(stream, result > 0);
    if (result > 0)
        command.ClUsbCmd::operator=(ClUsbCmd(buffer, ClUsbCmd::PacketSize));
    return stream;
}

QDataStream& operator>>(QDataStream& stream, ClPictCmd& command)
{
    char buffer[ClUsbCmd::PacketSize];
    const qint64 result = exchangeBuffer(stream, command, buffer, &command.getPicture());
    // A picture of 0 bytes is still an answer.
    KiroPacket::setReadStatus(stream, result >= 0);
    if (result >= 0) {
        // The reserved words stay the request's; length becomes the picture's byte count.
        const unsigned short reserved0 = command.getReserved0();
        const unsigned short reserved1 = command.getReserved1();
        // Being a base-only assignment, this keeps the picture array as the read filled it.
        command.ClUsbCmd::operator=(ClUsbCmd(buffer, ClUsbCmd::PacketSize));
        command.setReserved0(reserved0);
        command.setReserved1(reserved1);
        // A result of 0 leaves length 0 and the answer still counts as read.
        command.setLength(static_cast<unsigned int>(result));
    }
    return stream;
}

namespace {

// The reply's 20 parameter bytes, as they stood in the packet, up to the first zero.
bool readText(QDataStream& stream, const ClUsbCmd& command, QString& text)
{
    char buffer[ClUsbCmd::PacketSize];
    const qint64 result = exchangeBuffer(stream, command, buffer, nullptr);
    KiroPacket::setReadStatus(stream, result >= 1);
    if (result >= 1)
        text = KiroPacket::asciiText(buffer + 12, 20);
    return result >= 1;
}

}

QDataStream& operator>>(QDataStream& stream, ClModelNameCmd& command)
{
    // The result is dropped here; callers read the stream's status, and m_text keeps its old value
    // on failure.
    readText(stream, command, command.m_text);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, ClModelVerCmd& command)
{
    readText(stream, command, command.m_text);
    return stream;
}
