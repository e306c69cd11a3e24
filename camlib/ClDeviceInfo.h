// The base of every presenter: one object per camera that speaks its model's
// USB protocol. The per-camera controller opens it and then drives the camera
// only through CommandPresenter.
//
// Threads: every operation runs on the thread that calls the controller, under
// the controller's command mutex; setConnected is also called by the transport
// (on that thread) and by its polling thread, so the flag is atomic.
//
// Packets travel as QDataStream operators on the presenter: a request is one
// raw write (writeData), a reply one readPacket through a read descriptor
// (never QIODevice::read, whose status handling loses replies in Qt 5).
#ifndef CLDEVICEINFO_H
#define CLDEVICEINFO_H

#include "ClPacketChannel.h"
#include "KiroUsbCtrlDefs.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QSize>
#include <QVariant>

#include <atomic>
#include <initializer_list>
#include <optional>

class ClIoDevice;
class ClUsbCmd;

class ClDeviceInfo : public QIODevice, public ClPacketChannel {
    Q_OBJECT
public:
    // Transfer time-out of every pipe transfer unless set otherwise.
    static constexpr int DefaultTransferTimeoutMs = 5000;
    // Transfers of one request or reply: zero-byte answers are repeated up to this.
    static constexpr int MaxTransfers = 7;
    // Reply bytes a command reception accepts.
    static constexpr int MaxReplyLength = 128;
    // Bytes of one picture block transfer.
    static constexpr int BlockTransferSize = 65536;
    // Largest picture a camera may announce; more is a hostile reply.
    static constexpr qint64 MaxPictureBytes = 64LL * 1024 * 1024;
    // Command code of the first-generation picture request.
    static constexpr unsigned short PictureCommand = 0x808E;

    // id: the device id (vendor << 16 | product). parent: the driver that owns
    // the presenter (a presenter's open hands it to the transport).
    explicit ClDeviceInfo(int id, QObject* parent = nullptr);
    ~ClDeviceInfo() override;

    // 0, or a negative result code. Presenters open their transport here.
    using QIODevice::open;
    virtual int open();
    // Closes the transport (when open) and the QIODevice; nothing when closed.
    void close() override;

    virtual int getVendorId();
    // The whole device id, not masked.
    virtual int getProductId();
    virtual void setTransferTimeout(int ms);
    virtual int getTransferTimeout();

    // The controller's one way to drive the camera. argument is in and out;
    // codes a presenter does not answer give ERR_BAD_PARAMETER and leave it
    // unchanged. Result 0 or a negative result code.
    virtual int CommandPresenter(int code, QVariant& argument);

    // false: a transfer found the device gone. true (after a re-open by the
    // polling thread): also re-opens the QIODevice read-write unbuffered.
    virtual void setConnected(bool connected);
    virtual bool isConnect();

    // The frame size of a baseline JPEG (first FF C0 after FF D8); false when
    // the data is no JPEG or has no such marker, or the marker's size bytes
    // run past the end.
    virtual bool analyJpegHeader(const QByteArray& jpeg, QSize& size);
    // Writes size into that marker; false (data unchanged) as above.
    virtual bool changeJpegHeader(QByteArray& jpeg, const QSize& size);

    // The transport, owned by the presenter; null until the first open.
    ClIoDevice* ioDevice() const { return m_device; }

    // ClPacketChannel: one reply for a packet extraction operator.
    qint64 readPacket(stReadDescriptor& descriptor) override;

signals:
    // Upload progress: percent, and 1 while chunks are to come, 0 once sent,
    // the camera's state after a status poll, -1 after a failed exchange.
    void sigFwUpdateProgress(qint32 percent, qint32 more);

protected:
    // How the reply of one exchange is received: a command reply, a
    // first-generation picture, or (second generation only) a chunked
    // picture, a stream frame, or the stream's stop reply behind its frames.
    enum class Reception { Command, Picture, PictureV2, Stream, StopStream };

    virtual int reqPicture(eENDPOINT* endpoint, QVariant& data);
    virtual int resPicture(eENDPOINT* endpoint, QVariant& data);
    virtual int reqCommand(eENDPOINT* endpoint, QVariant& data);
    virtual int resCommand(eENDPOINT* endpoint, QVariant& data);
    virtual int setupEndpoint();
    virtual int getPicture(QVariant& data);
    // Sends one first-generation packet and reads its reply: 0, or
    // ERR_NOT_AVAILABLE when either step failed.
    virtual int execCommand(ClUsbCmd& command);
    virtual int getModelName(QVariant& data);
    virtual int getVersion(QVariant& data);
    virtual int execCaptureInit();
    virtual int getCaptureStatus(QVariant& data);
    // Code 990: sends the first 32 bytes of a QByteArray as one packet and
    // hands back the reply's 32 bytes. ERR_BAD_PARAMETER for a shorter or
    // other argument, before any transfer.
    virtual int externalInputCmd(QVariant& packet);

    // Routing of one request: which selector, and picture or command.
    virtual eENDPOINT* requestEndpoint(const QByteArray& packet, Reception& kind);
    // Routing of one reply, from the packet that waits for it.
    virtual eENDPOINT* replyEndpoint(const char* packet, int size, Reception& kind);

    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

    // Transfers with zero-byte answers repeated: bytes moved, or
    // ERR_TRANSFER_FAILED / ERR_TRANSFER_TIMEOUT.
    int transferOut(eENDPOINT* endpoint, const char* data, int length);
    int transferIn(eENDPOINT* endpoint, char* buffer, int length);
    int transferLoop(eENDPOINT* endpoint, char* buffer, int length, bool in);
    // Reads the rest of a block, chunk or frame in transfers of at most the
    // buffer's size, appending to out: 0 or the failing loop's code.
    int readRest(eENDPOINT* endpoint, QByteArray& buffer, QByteArray& out, qint64 rest);
    // Code 104: an eKINDRECTID of 1 to highest becomes the rect id (0);
    // anything else gives refusal.
    int setRectId(const QVariant& argument, int highest, int refusal);

    // Writes request and reads reply through a stream on the presenter: true
    // when both went through. A request that failed to go out ends the
    // exchange at once, so no stale reply is taken for its answer.
    template <class Request, class Reply>
    bool exchange(const Request& request, Reply& reply)
    {
        QDataStream stream(this);
        if (!send(stream, request))
            return false;
        stream >> reply;
        return stream.status() == QDataStream::Ok;
    }
    // Writes one request: false when it did not go out (a closed presenter
    // writes nothing at all).
    template <class Request>
    bool send(QDataStream& stream, const Request& request)
    {
        if (!isOpen())
            return false;
        stream << request;
        return !m_writeFailed;
    }

    // The open of every presenter: selectors, then a fresh transport for an
    // id among ids, its pipes cleared, and the QIODevice opened. 0 (also when
    // already open) or ERR_OPEN_FAILED; a failed open keeps the transport,
    // which polls for the camera.
    int openPresenter(std::initializer_list<quint32> ids);
    // The codes every presenter answers alike (101 to 108 but 104, the
    // camera controls, 502 to 507 when imageSettings, 990); nothing for others.
    std::optional<int> commonCommand(int code, QVariant& argument, bool imageSettings);
    // The first-generation queries of the two-pipe models (codes 107, 108).
    int queryModelName(QVariant& name);
    int queryVersions(QVariant& versions);
    // Takes a received JPEG: its frame size and byte count are kept and it
    // becomes the argument; ERR_UNSUPPORTED (argument unchanged) without a
    // start of frame.
    int acceptJpeg(const QByteArray& jpeg, QVariant& argument);
    // Keeps size and byte count of a picture handed out in argument.
    void keepPicture(const QSize& size, const QByteArray& jpeg, QVariant& argument);
    // Replaces the transport by a fresh one for the product id and opens it:
    // true when the camera answered (its pipes are then cleared).
    bool openTransport();
    // Clears stalled pipes after a failed exchange.
    void resetPipes();

    int m_transferTimeout = DefaultTransferTimeoutMs;
    quint32 m_vendorId;
    quint32 m_productId;
    eENDPOINT* m_cmdOutEndpoint = nullptr;
    eENDPOINT* m_cmdInEndpoint = nullptr;
    eENDPOINT* m_pictOutEndpoint = nullptr;
    eENDPOINT* m_pictInEndpoint = nullptr;
    int m_pictureSize = 0;
    int m_rectId = KIND_RECT_CURRENT;
    quint16 m_pictureHeight = 0;
    quint16 m_pictureWidth = 0;
    ClIoDevice* m_device = nullptr;
    std::atomic<bool> m_connected{true};
    bool m_writeFailed = false;  // the last writeData sent nothing

    // Points the four selectors at the presenter's own storage with these values.
    void assignEndpoints(eENDPOINT cmdOut, eENDPOINT cmdIn, eENDPOINT pictOut, eENDPOINT pictIn);
    // Forgets the four selectors.
    void clearEndpoints();

private:
    eENDPOINT m_endpoints[4] = {EP_BULK_OUT_1, EP_BULK_IN_1, EP_BULK_OUT_2, EP_BULK_IN_2};
};

#endif
