// A presenter stand-in: records what packets write and answers each reply
// read with prepared bytes and a prepared result.
#ifndef TESTS_CAMLIB_FAKECHANNEL_H
#define TESTS_CAMLIB_FAKECHANNEL_H

#include "ClPacketChannel.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <string>
#include <vector>

class FakeChannel : public QIODevice, public ClPacketChannel {
public:
    FakeChannel() { open(QIODevice::ReadWrite | QIODevice::Unbuffered); }

    qint64 readPacket(stReadDescriptor& descriptor) override
    {
        request = QByteArray(descriptor.buffer, descriptor.bufferLength);
        sawDestination = descriptor.picture != nullptr;
        const int n = qMin(reply.size(), int(descriptor.bufferLength));
        std::copy(reply.constData(), reply.constData() + n, descriptor.buffer);
        if (descriptor.picture && result >= 0)
            *descriptor.picture = picture;
        return result;
    }

    QByteArray reply;      // copied over the start of the buffer
    qint64 result = 32;    // what the read reports
    QByteArray picture;    // handed to a picture destination
    bool failWrites = false;

    QByteArray request;    // the buffer as the packet handed it over
    bool sawDestination = false;
    std::vector<QByteArray> writes;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        if (failWrites)
            return -1;
        writes.emplace_back(data, int(length));
        return length;
    }
};

// Bytes from hex text; blanks are ignored.
inline QByteArray hexBytes(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

inline std::string hexOf(const QByteArray& bytes)
{
    return bytes.toHex(' ').toStdString();
}

// The bytes one insertion hands to the device, which must arrive in one write.
template <class Command>
QByteArray writtenBytes(const Command& command)
{
    FakeChannel device;
    QDataStream stream(&device);
    stream << command;
    return device.writes.size() == 1 ? device.writes.front() : QByteArray("not one write");
}

// Reads one reply into command through a fake presenter that reports result
// and hands over "PICTURE" to a picture destination; returns whether the
// stream's status is Ok afterwards. seen, when given, receives what the
// presenter saw.
template <class Command>
bool readInto(Command& command, qint64 result, const QByteArray& reply, FakeChannel* seen = nullptr)
{
    FakeChannel device;
    device.reply = reply;
    device.result = result;
    device.picture = "PICTURE";
    QDataStream stream(&device);
    stream >> command;
    if (seen) {
        seen->request = device.request;
        seen->sawDestination = device.sawDestination;
    }
    return stream.status() == QDataStream::Ok;
}

#endif
