/*
 * Serialises second-generation commands and reads their replies over a QDataStream through the
 * packet channel. A command is an 8-byte header (flags byte, reserved byte, 16-bit command, 32-bit
 * parameter length) followed by a parameter array. Each read lays the header and six 32-bit
 * parameters into a ReplySize stack buffer and hands it to KiroPacket::readReply. It then copies
 * the fields that kind of command needs out of the buffer. A result below the kind's minimum marks
 * the stream failed, and no fields are copied. The text, code and mode readers are generated per
 * entry of the command table.
 */
#include "ClUsbCmdV2.h"

#include "ClPacketChannel.h"

#include <QtEndian>

#include <cstring>

namespace {

void registerCmdV2MetaType()
{
    static const int id = qRegisterMetaType<ClUsbCmdV2>("ClUsbCmdV2");
    Q_UNUSED(id);
}

quint32 le32(const char* bytes)
{
    // Reads four bytes at any alignment, least significant first: bytes 01 00 00 00 give 1.
    return qFromLittleEndian<quint32>(bytes);
}

// Serialises the command over the reply buffer, reads the reply into it and
// sets the stream's status: a result below minimum is a failure.
bool receive(QDataStream& stream, const ClUsbCmdV2& command, char (&buffer)[ClUsbCmdV2::ReplySize],
             qint64 minimum, QByteArray* destination = nullptr, qint64* count = nullptr)
{
    const QByteArray request = command.toReplyBuffer();
    // The buffer starts out as the request's header and first six parameters, as toReplyBuffer
    // lays them out.
    std::memcpy(buffer, request.constData(), ClUsbCmdV2::ReplySize);
    stReadDescriptor descriptor{buffer, ClUsbCmdV2::ReplySize, destination};
    const qint64 result = KiroPacket::readReply(stream, descriptor);
    // Minimum 0 accepts an empty reply, 1 demands at least one byte; a negative result fails
    // either way.
    KiroPacket::setReadStatus(stream, result >= minimum);
    if (count)
        *count = result;
    return result >= minimum;
}

// Transfer replies succeed with 0 bytes; paramLength 0 then tells the caller
// that nothing came.
bool receiveTransfer(QDataStream& stream, ClUsbCmdV2& command, char (&buffer)[ClUsbCmdV2::ReplySize],
                     QByteArray* destination)
{
    qint64 count = 0;
    if (!receive(stream, command, buffer, 0, destination, &count))
        return false;
    if (count == 0)
        command.setParamLength(0);
    return true;
}

void copyReply(ClUsbCmdV2& command, const char* buffer)
{
    // Only the 8 header bytes are parsed here; the six parameters are read straight from offsets 8
    // to 31.
    const ClUsbCmdV2 header(buffer, 8);
    command.setFlags(header.getFlags());
    command.setReserved(header.getReserved());
    command.setCommand(header.getCommand());
    command.setParamLength(header.getParamLength());
    for (int i = 0; i < 6; ++i)
        command.setParamAt(i, le32(buffer + 8 + 4 * i));
}

void readPlain(QDataStream& stream, ClUsbCmdV2& command)
{
    char buffer[ClUsbCmdV2::ReplySize];
    if (receive(stream, command, buffer, 1))
        copyReply(command, buffer);
}

void readVersionText(QDataStream& stream, const ClUsbCmdV2& command, QString& text)
{
    char buffer[ClUsbCmdV2::ReplySize];
    if (!receive(stream, command, buffer, 1))
        return;
    // One pass over the pattern, so a '%' from the camera stays literal.
    text = QStringLiteral("%1.%2.%3")
               .arg(KiroPacket::asciiText(buffer + 8, 2), KiroPacket::asciiText(buffer + 12, 4),
                    QString::number(le32(buffer + 16)));
}

void readNameText(QDataStream& stream, const ClUsbCmdV2& command, QString& text)
{
    char buffer[ClUsbCmdV2::ReplySize];
    if (receive(stream, command, buffer, 1))
        text = KiroPacket::asciiText(buffer + 8, 24);
}

void readCodeBytes(QDataStream& stream, const ClUsbCmdV2& command, QByteArray& code)
{
    char buffer[ClUsbCmdV2::ReplySize];
    // Copied raw, zero bytes included, unlike the text readers.
    if (receive(stream, command, buffer, 1))
        code = QByteArray(buffer + 8, 24);
}

void readModeList(QDataStream& stream, const ClUsbCmdV2& command, QStringList& modes)
{
    char buffer[ClUsbCmdV2::ReplySize];
    if (!receive(stream, command, buffer, 1))
        return;
    // Cleared only once a reply has come, so a failed read keeps the old list.
    modes.clear();
    for (int i = 0; i < 6; ++i)
        modes << QString::number(static_cast<qint32>(le32(buffer + 8 + 4 * i)));
}

}

ClUsbCmdV2::ClUsbCmdV2() : m_params(DefaultParamLength, '\0')
{
    registerCmdV2MetaType();
}

ClUsbCmdV2::ClUsbCmdV2(unsigned short command, unsigned int param0)
    : m_command(command), m_params(DefaultParamLength, '\0')
{
    registerCmdV2MetaType();
    setParam0(param0);
}

// paramLength is stored as given; nothing checks it against params' size.
ClUsbCmdV2::ClUsbCmdV2(unsigned short command, QByteArray& params, unsigned int paramLength,
                       unsigned char reserved, unsigned char flags)
    : m_paramLength(paramLength), m_flags(flags), m_reserved(reserved), m_command(command), m_params(params)
{
    registerCmdV2MetaType();
}

ClUsbCmdV2::ClUsbCmdV2(const char* data, int size)
{
    registerCmdV2MetaType();
    // A field that the data does not hold in full reads as 0.
    QDataStream in(QByteArray::fromRawData(data ? data : "", data && size > 0 ? size : 0));
    in.setByteOrder(QDataStream::LittleEndian);
    in >> m_flags >> m_reserved >> m_command >> m_paramLength;
}

int ClUsbCmdV2::setParam(QByteArray& params)
{
    m_params = params;
    // 12 bytes set paramLength 12 and make paramAt 0 to 2 readable.
    m_paramLength = static_cast<unsigned int>(params.size());
    return params.size();
}

unsigned int ClUsbCmdV2::paramAt(int index) const
{
    // Index 5 needs 24 bytes; a shorter array reads 0.
    if (index < 0 || index > 5 || m_params.size() < 4 * index + 4)
        return 0;
    return le32(m_params.constData() + 4 * index);
}

void ClUsbCmdV2::setParamAt(int index, unsigned int value)
{
    if (index < 0 || index > 5 || m_params.size() < 4 * index + 4)
        return;
    qToLittleEndian<quint32>(value, m_params.data() + 4 * index);
}

int ClUsbCmdV2::length() const
{
    // Matches toPacket's size, since the array's 4-byte count fills the header's length slot: 12
    // parameter bytes make 20.
    return 8 + m_params.size();
}

QByteArray ClUsbCmdV2::toPacket() const
{
    QByteArray packet;
    packet.reserve(length());
    QDataStream out(&packet, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // The count is the array's own: FFFFFFFF for a null one.
    out << m_flags << m_reserved << m_command << m_params;
    return packet;
}

QByteArray ClUsbCmdV2::toReplyBuffer() const
{
    QByteArray buffer;
    buffer.reserve(ReplySize);
    QDataStream out(&buffer, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // Unlike toPacket, this writes m_paramLength rather than the array's count, and paramAt pads
    // missing parameters with 0.
    out << m_flags << m_reserved << m_command << m_paramLength;
    for (int i = 0; i < 6; ++i)
        out << paramAt(i);
    return buffer;
}

QDataStream& operator<<(QDataStream& stream, const ClUsbCmdV2& command)
{
    KiroPacket::writePacket(stream, command.toPacket());
    return stream;
}

QDataStream& operator>>(QDataStream& stream, ClUsbCmdV2& command)
{
    readPlain(stream, command);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, ClUpFwFileCmdV2& command)
{
    char buffer[ClUsbCmdV2::ReplySize];
    if (!receive(stream, command, buffer, 1))
        return stream;
    copyReply(command, buffer);
    // Taken from the reply itself, which may carry more parameters than the command holds.
    const quint32 progress = le32(buffer + 12);
    command.m_progressTotal = static_cast<quint16>(progress >> 16);
    command.m_progressDone = static_cast<quint16>(progress & 0xFFFF);
    command.m_progressState = le32(buffer + 16);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, ClStopStreamCmdV2& command)
{
    char buffer[ClUsbCmdV2::ReplySize];
    qint64 count = 0;
    // An empty reply is accepted, and paramLength takes the byte count the read returned.
    if (receive(stream, command, buffer, 0, nullptr, &count))
        command.setParamLength(static_cast<unsigned int>(count));
    return stream;
}

QDataStream& operator>>(QDataStream& stream, ClStartStreamCmdV2& command)
{
    char buffer[ClUsbCmdV2::ReplySize];
    if (receiveTransfer(stream, command, buffer, &command.getStream()))
        command.setParam1(le32(buffer + 4));
    return stream;
}

QDataStream& operator>>(QDataStream& stream, ClPictCmdV2& command)
{
    char buffer[ClUsbCmdV2::ReplySize];
    if (receiveTransfer(stream, command, buffer, &command.getPicture())) {
        // Only the command word and param2 (bytes 16 to 19) are taken; every other field keeps the
        // request's value.
        command.setCommand(qFromLittleEndian<quint16>(buffer + 2));
        command.setParam2(le32(buffer + 16));
    }
    return stream;
}

// The text, code and mode queries, generated from the command table.
#define KIRO_V2_READ_PAYLOAD(Name, Reader) \
    QDataStream& operator>>(QDataStream& stream, Name& command) \
    { \
        Reader(stream, command, command.m_payload); \
        return stream; \
    }
// Each kind names a reader macro; the kinds mapped to an empty macro below get no operator here.
#define KIRO_V2_READ_VersionText(Name) KIRO_V2_READ_PAYLOAD(Name, readVersionText)
#define KIRO_V2_READ_NameText(Name) KIRO_V2_READ_PAYLOAD(Name, readNameText)
#define KIRO_V2_READ_CodeBytes(Name) KIRO_V2_READ_PAYLOAD(Name, readCodeBytes)
#define KIRO_V2_READ_ModeList(Name) KIRO_V2_READ_PAYLOAD(Name, readModeList)
#define KIRO_V2_READ_Plain(Name)
#define KIRO_V2_READ_Query(Name)
#define KIRO_V2_READ_Setting(Name)
#define KIRO_V2_READ_Progress(Name)
#define KIRO_V2_READ_Picture(Name)
#define KIRO_V2_READ_StartStream(Name)
#define KIRO_V2_READ_StopStream(Name)
// Token pasting picks the macro by kind, so a NameText entry becomes a readNameText call into its
// m_payload.
#define KIRO_V2_READ(Name, Code, Kind) KIRO_V2_READ_##Kind(Name)
// Expands KIRO_V2_READ for each entry the table passes, with its name, code and kind.
KIRO_V2_COMMANDS(KIRO_V2_READ)
