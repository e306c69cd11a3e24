// The second-generation camera: first-generation packets for pictures by
// code 100, the basic controls, names and versions; second-generation packets
// for chunked pictures, streams, uploads, queries, settings and the clock.
// Two pipe pairs; the code being carried out decides the pipes of every
// transfer.
#ifndef CLPRESENTERW83_H
#define CLPRESENTERW83_H

#include "ClDeviceInfo.h"

#include "ClUsbCmdV2.h"

#include <QString>

class ClPresenterW83 : public ClDeviceInfo {
    Q_OBJECT
public:
    // Bytes of one picture chunk transfer, and of one stream frame transfer.
    static constexpr int ChunkTransferSize = 262144;
    static constexpr int FrameTransferSize = 65536;
    // Largest stream frame a camera may announce.
    static constexpr qint64 MaxFrameBytes = 32LL * 1024 * 1024;
    // Replies read while waiting for the stop reply behind stream frames.
    static constexpr int MaxStopDrainReads = 300;
    static constexpr int MaxStopDrainMs = 10000;

    explicit ClPresenterW83(int id, QObject* parent = nullptr);

    using ClDeviceInfo::open;
    int open() override;
    int CommandPresenter(int code, QVariant& argument) override;
    qint64 readPacket(stReadDescriptor& descriptor) override;

    // 0 for a leap year, -1 for any other.
    virtual int isLeapYear(unsigned long year);
    // Seconds since 2000-01-01 00:00:00 in the date-time's own time; a date
    // before 2000 counts from the start of its own year.
    quint32 secondsSince2000(const QDateTime& when);
    // The parameter bytes announcing an image file: number, sizes, times,
    // the short name and the file name.
    static QByteArray imageFileInfo(const QString& path, int number);
    // The short name of a file name: "photo_2014.jpg" gives "PHOTO_2~.JPG".
    static QString shortName(const QString& fileName);

protected:
    int setupEndpoint() override;
    int getPicture(QVariant& argument) override;
    int getModelName(QVariant& name) override;
    int getVersion(QVariant& versions) override;
    eENDPOINT* requestEndpoint(const QByteArray& packet, Reception& kind) override;
    eENDPOINT* replyEndpoint(const char* packet, int size, Reception& kind) override;

    virtual int getPictureV2(QVariant& argument);
    virtual int startStreamCmdV2();
    virtual int getStreamV2(QVariant& argument);
    virtual int stopStreamCmdV2();
    virtual int sendImgFileInfoCmdV2(QVariant& argument);
    virtual int sendFwFileInfoCmdV2(QVariant& argument);
    virtual int uploadFileCmdV2(QVariant& argument);
    virtual int getModelNameV2(QVariant& argument);
    virtual int getVersionV2(QVariant& argument);
    virtual int getSHVersionV2(QVariant& argument);
    virtual int getLensVersionV2(QVariant& argument);
    virtual int getFPGAVersionV2(QVariant& argument);
    virtual int getProductCodeV2(QVariant& argument);
    virtual int getCurrentModeV2(QVariant& argument);
    virtual int setSystemTimeV2(QVariant& argument);
    virtual int setModelNameV2(QVariant& argument);
    virtual int setProductCodeV2(QVariant& argument);
    virtual int externalInputCmdV2(QVariant& packet);
    virtual int resPictureV2(eENDPOINT* endpoint, QVariant& data);
    virtual int resStreamV2(eENDPOINT* endpoint, QVariant& data);
    virtual int execCommandV2(ClUsbCmdV2& command);
    virtual int execGetStatusCommand(ClUsbCmdV2& command, QVariant& value);

    int m_lastCode = 0;
    quint32 m_transferId = 0;
    quint32 m_streamValue1 = 0;
    quint32 m_streamValue2 = 0;
    QString m_uploadFilePath;
    qint64 m_uploadFileSize = 0;
    int m_uploadKind = 0;
    qint64 m_bytesSent = 0;
    int m_percent = 0;
    int m_more = 1;

private:
    // Reads (rect id, quality) of a picture code; keeps the rect id and
    // returns the quality.
    int takeRectAndQuality(const QVariant& argument);
    // The settings and lens controls, 815 to 928; nothing for other codes.
    std::optional<int> settingCommand(int code, QVariant& argument);
    // Sends one upload chunk, or polls the upload's state for an empty one.
    // After a file announcement: the upload state, or ERR_NOT_AVAILABLE.
    int announce(bool exchanged, quint32 transferId, const QString& path, qint64 size);
    int sendChunk(const QByteArray& chunk);
    int pollUpload();

    // One query of codes 800 to 806: the argument becomes payload(reply), or
    // ERR_NOT_AVAILABLE with the argument unchanged.
    template <class Command, class Payload>
    int queryV2(QVariant& argument, Payload payload)
    {
        const Command request;
        Command reply;
        if (!exchange(request, reply))
            return ERR_NOT_AVAILABLE;
        argument = payload(reply);
        return 0;
    }
    // Codes 811 and 812: the argument's bytes are the parameters; it becomes
    // the reply's param0.
    template <class Command>
    int sendBytesV2(QVariant& argument)
    {
        if (argument.userType() != QMetaType::QByteArray)
            return ERR_NOT_AVAILABLE;
        QByteArray bytes = argument.toByteArray();
        Command request;
        request.setParam(bytes);
        Command reply;
        if (!exchange(request, reply))
            return ERR_NOT_AVAILABLE;
        argument = reply.getParam0();
        return 0;
    }
};

#endif
