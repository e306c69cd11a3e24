// One supported camera (one device id): owns the presenter that speaks its
// model's protocol, serialises every command to it, and runs the camera's
// picture streams and file upload on worker threads.
//
// Threads: every operation is called on the driver's thread; the stream and
// upload workers call CommandPresenter (and getProductId) from their own.
// The command mutex is held around every presenter command and around open,
// close and the rate and quality accessors; the stream mutex around
// stopStream. The stream mutex is taken before the command mutex, never the
// other way round, and no thread is waited for with the command mutex held.
#ifndef CLIMDRVCTRL_H
#define CLIMDRVCTRL_H

#include "KiroUsbCtrlDefs.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <mutex>

class ClDeviceInfo;
class ClJpegImageThread;
class ClJpegImageThreadV2;
class ClRawImageThread;
class ClRawImageThreadV2;
class ClSendFileThread;
class ClSourceImageThread;
class ClSourceImageThreadV2;
class ClStreamConsumerThread;
class ClUsbDriver;
class QThread;

// Registers the stream kind and rect id for queued signals; safe to repeat.
void registerKiroMetaTypes();

class ClImDrvCtrl : public QObject {
    Q_OBJECT
public:
    // Frame rates outside 1 to 30 run at this one.
    static constexpr int DefaultFrameRate = 30;
    // How long a stop waits for a consumer and for a source.
    static constexpr unsigned long ConsumerStopWaitMs = 5000;
    static constexpr unsigned long SourceStopWaitMs = 20000;

    ClImDrvCtrl(int id, QObject* parent);
    ClImDrvCtrl();
    // Stops every stream and upload and waits for them (a worker that ignores
    // its wait is joined here all the same), closes and deletes the presenter.
    ~ClImDrvCtrl() override;

    virtual int initialize();
    virtual bool isInitialize();
    // Creates the model's presenter (once) and opens it; true when open, and
    // then the driver announces the camera.
    virtual bool OpenDriver();
    virtual bool CloseDriver();
    virtual bool IsOpenDriver();
    virtual int CommandPresenter(int code, QVariant& value);
    virtual bool isStreaming(eKINDSTREAM kind);
    virtual int startStream(ClUsbDriver* driver, eKINDSTREAM kind, int frameRate, int quality);
    virtual int stopStream(eKINDSTREAM kind);
    virtual void setFrameRate(int frameRate, eKINDSTREAM kind);
    virtual int getFrameRate(eKINDSTREAM kind);
    virtual void setQuality(int quality, eKINDSTREAM kind);
    virtual int getQuality(eKINDSTREAM kind);
    virtual void setDriverPath(QString path);
    virtual QString getDriverPath();
    virtual QString chkAllDeviceInfo();
    virtual int getProductId();
    // The running stream's latest picture when its arguments match: 0, or
    // ERR_NOT_AVAILABLE (no stream, other arguments, camera not answering).
    virtual int getStreamingImage(QVariant& value);
    virtual int getStreamingImageV2(QVariant& value);
    // Starts uploading the file named by value (a string): 0; -2 without an
    // open presenter; -7 when value is no string; -9 while an upload runs,
    // while a first-generation stream exists, or when the file cannot be read.
    virtual int startSendFile(ClUsbDriver* driver, QVariant& value);
    // Waits until time seconds have passed, handling this thread's events.
    virtual void processSleep(unsigned int time);

    // Stops every stream and the upload. join: also waits, without limit, for
    // every worker that outlived its wait, so none is left running.
    void stopAllThreads(bool join);

    // How long stopStream waits for a consumer and for a source (tests
    // shorten them to see a worker outlive its wait).
    void setStopWaits(unsigned long consumerMs, unsigned long sourceMs);

    // The presenter; null before OpenDriver or for a model without one.
    ClDeviceInfo* presenter() const { return m_presenter; }
    // The last upload started; null when none.
    ClSendFileThread* uploadThread() const { return m_uploadThread; }

public slots:
    // A source ended on its own: every stream of the camera stops.
    void slotSourceTerminate(qint32 lProductId);

private:
    ClSourceImageThread* sourceFor(eKINDSTREAM kind) const;
    ClStreamConsumerThread* consumerFor(eKINDSTREAM kind) const;
    void connectConsumer(ClSourceImageThread* source, ClStreamConsumerThread* consumer, ClUsbDriver* driver,
                         bool firstGeneration, bool directPictures);
    // Waits up to waitMs for a worker asked to stop; one that is still
    // running is kept to be joined at teardown.
    void retire(QThread* thread, unsigned long waitMs);
    void forgetConsumer(eKINDSTREAM kind);
    // Stops one consumer and, when no consumer of its generation runs any
    // more, the generation's source.
    void stopGeneration(bool firstGeneration, eKINDSTREAM kind);

    qint32 m_id;
    ClSourceImageThread* m_sourceThread = nullptr;
    ClRawImageThread* m_rawThread = nullptr;
    ClJpegImageThread* m_jpegThread = nullptr;
    ClSourceImageThreadV2* m_sourceThreadV2 = nullptr;
    ClRawImageThreadV2* m_rawThreadV2 = nullptr;
    ClJpegImageThreadV2* m_jpegThreadV2 = nullptr;
    ClSendFileThread* m_uploadThread = nullptr;
    ClDeviceInfo* m_presenter = nullptr;
    std::mutex m_commandLock;
    std::mutex m_streamLock;
    bool m_initialized = false;
    QString m_driverPath;
    QList<QThread*> m_retired;  // stopped workers that outlived their wait
    unsigned long m_consumerWaitMs = ConsumerStopWaitMs;
    unsigned long m_sourceWaitMs = SourceStopWaitMs;
};

#endif
