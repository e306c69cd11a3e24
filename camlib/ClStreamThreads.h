// The picture stream of one camera: a source thread per command generation
// that asks the camera for pictures at its frame rate, and consumer threads
// that hand them on, as JPEG bytes (kinds 0 and 2) or decoded images (kinds 1
// and 3). The per-camera controller creates, wires and stops them.
//
// Threads: run() runs on the worker; the thread objects belong to the
// controller's thread, so their slots run there through its event loop, except
// the first-generation RAW consumer's slotSourceImage, connected directly and
// run on the source thread. Each object guards its latest picture and flags
// with its own mutex (a standard one, which the thread checker sees); stop
// flags, rate, quality and rect id are atomics.
// Destroying a thread object stops it and waits for it: a running QThread is
// never deleted.
#ifndef CLSTREAMTHREADS_H
#define CLSTREAMTHREADS_H

#include "KiroUsbCtrlDefs.h"

#include <QByteArray>
#include <QImage>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <mutex>

class ClImDrvCtrl;

// Frames a second turned into a period; rates below 1 count as 1.
double framePeriod(int rate);
// A period turned back into frames a second, truncated.
int frameRate(double period);

class ClSourceImageThread : public QThread {
    Q_OBJECT
public:
    // First-generation sources give up after this many time-outs in their life.
    static constexpr int MaxTimeouts = 150;

    ClSourceImageThread(QObject* parent, ClImDrvCtrl* ctrl);
    ~ClSourceImageThread() override;

    void setFrate(int rate);
    int getFrate() const;
    void setQuality(int quality);
    int getQuality() const;
    void setRectId(eKINDRECTID rectId);
    eKINDRECTID getRectId() const;

    // value: a string list (rect id, quality) in decimal text. When both
    // match this stream and its last picture command succeeded, value
    // becomes the latest picture and the result is 0; else ERR_NOT_AVAILABLE.
    int getStreamingImage(QVariant& value);

signals:
    void sigSourceImage(qint32 lProductId, qint32 lStatus, QByteArray data);
    void sigStartZeroImage(qint32 lProductId);
    void sigEndZeroImage(qint32 lProductId);
    void sigTerminate(qint32 lProductId);
    void sigGetStreamFail(qint32 lProductId);

public slots:
    void slotLoopTerminate();
    void slotSendStopStream();

protected:
    void run() override;

    // One picture command with this stream's rect id and quality; value
    // holds the picture afterwards when there is one.
    int askPicture(int code, QVariant& value);
    // The camera answers with no picture: announced once until a picture comes.
    void enterZero();
    void leaveZero();
    // A picture arrived: kept and handed to the consumers.
    void deliver(const QVariant& value);
    void finish();

    ClImDrvCtrl* const m_ctrl;
    const qint32 m_id;
    std::atomic<bool> m_stop{false};
    bool m_zero = false;  // worker only
    std::atomic<double> m_period{1.0 / 30};
    std::atomic<int> m_quality{80};
    std::atomic<int> m_rectId{KIND_RECT_1};
    int m_timeouts = 0;   // worker only

    std::mutex m_latestLock;  // guards m_latest and m_lastOk
    QByteArray m_latest;
    bool m_lastOk = false;
};

// Second generation: the stream is opened with 610 and read with 611; any
// failure but "no picture" ends it, with no time-out count.
class ClSourceImageThreadV2 : public ClSourceImageThread {
    Q_OBJECT
public:
    ClSourceImageThreadV2(QObject* parent, ClImDrvCtrl* ctrl);

protected:
    void run() override;

private:
    bool m_started = false;  // worker only
};

// What both consumers share: the latest picture the source sent, its status
// and the frame rate at which they hand it on.
class ClStreamConsumerThread : public QThread {
    Q_OBJECT
public:
    ClStreamConsumerThread(QObject* parent, eKINDSTREAM kind);
    ~ClStreamConsumerThread() override;

    void setFrate(int rate);
    int getFrate() const;
    eKINDSTREAM kind() const { return m_kind; }

signals:
    void sigStartZeroImage(qint32 lProductId, eKINDSTREAM iStream);
    void sigEndZeroImage(qint32 lProductId, eKINDSTREAM iStream);
    void sigTerminate(qint32 lProductId, eKINDSTREAM iStream);
    void sigGetStreamFail(qint32 lProductId, eKINDSTREAM eKind);

public slots:
    void slotLoopTerminate();
    void slotSourceImage(qint32 lProductId, qint32 lStatus, QByteArray data);
    void slotStartZeroImage(qint32 lProductId);
    void slotEndZeroImage(qint32 lProductId);
    void slotGetStreamFail(qint32 lProductId);

protected:
    // How long a side waits for the other's hold on the latest picture.
    static constexpr int LockWaitMs = 1000;
    // Takes m_lock within LockWaitMs; false when it could not.
    bool lockWithin();

    // RAW consumers end on an empty picture; JPEG consumers ignore it.
    virtual bool endsOnEmptyPicture() const = 0;
    // Clears fresh; the current picture, id and status come back when it was
    // fresh. locked is false when the hold could not be had in time.
    bool takeFresh(QByteArray& picture, qint32& id, qint32& status, bool& locked);
    bool latestEmpty();
    void clearLatest();

    const eKINDSTREAM m_kind;
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_period{0.1};
    std::mutex m_lock;  // guards what follows
    bool m_fresh = false;
    qint32 m_id = 0;
    qint32 m_status = 0;
    QByteArray m_latest;
};

class ClJpegImageThread : public ClStreamConsumerThread {
    Q_OBJECT
public:
    explicit ClJpegImageThread(QObject* parent, eKINDSTREAM kind = KIND_STREAM_JPEG);

signals:
    void sigJpegImage(qint32 lProductId, qint32 lStatus, QByteArray clAry);

protected:
    void run() override;
    bool endsOnEmptyPicture() const override { return false; }
};

class ClJpegImageThreadV2 : public ClJpegImageThread {
    Q_OBJECT
public:
    explicit ClJpegImageThreadV2(QObject* parent) : ClJpegImageThread(parent, KIND_STREAM_JPEG_V2) {}
};

class ClRawImageThread : public ClStreamConsumerThread {
    Q_OBJECT
public:
    explicit ClRawImageThread(QObject* parent, eKINDSTREAM kind = KIND_STREAM_RAW);

signals:
    void sigRawImage(qint32 lProductId, qint32 lStatus, QImage clImage);

protected:
    void run() override;
    bool endsOnEmptyPicture() const override { return true; }
};

class ClRawImageThreadV2 : public ClRawImageThread {
    Q_OBJECT
public:
    explicit ClRawImageThreadV2(QObject* parent) : ClRawImageThread(parent, KIND_STREAM_RAW_V2) {}
};

#endif
