// How a command packet's extraction operator receives its reply from a presenter.
#ifndef CLPACKETCHANNEL_H
#define CLPACKETCHANNEL_H

#include <QtGlobal>

class QByteArray;
class QDataStream;
class QString;

// Handed to the presenter for one reply. On entry buffer holds the packet
// that is waiting for its answer (so the presenter can see which command is
// being answered); on return it holds the reply. picture, when set, is where
// picture or stream bytes go. The descriptor owns none of these.
struct stReadDescriptor {
    char* buffer;
    qint32 bufferLength;
    QByteArray* picture;
};

// A device that answers packets through a read descriptor. A presenter is a
// QIODevice and this interface; the extraction operators find it behind the
// stream, so a reply never goes through QIODevice::read, which cannot carry
// a picture count larger than the bytes asked for.
class ClPacketChannel {
public:
    virtual ~ClPacketChannel() = default;
    // Returns the count the presenter reports (for a picture its byte count,
    // which may exceed the buffer), or a negative value when nothing came.
    virtual qint64 readPacket(stReadDescriptor& descriptor) = 0;
};

namespace KiroPacket {

// Reads one reply into descriptor through the stream's device: a packet
// channel gets the descriptor; any other device is read as plain reply bytes.
qint64 readReply(QDataStream& stream, stReadDescriptor& descriptor);

// The outcome of one extraction decides the stream's status, whatever an
// earlier write recorded in it.
void setReadStatus(QDataStream& stream, bool ok);

// Writes a serialised packet in one raw write. A failed write leaves the
// stream's status as it was: the reply read that follows decides.
void writePacket(QDataStream& stream, const QByteArray& packet);

// The bytes read as ASCII up to the first zero byte, at most size of them.
QString asciiText(const char* data, int size);

}

#endif
