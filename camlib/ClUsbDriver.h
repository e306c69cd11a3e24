// Knows the supported document cameras, keeps one per-camera controller for
// each, and offers every camera operation as a slot keyed by the device id.
// Cameras that open and close and every error are announced as signals, which
// the driver facade collects.
//
// Threads: belongs to the thread that created it; every slot and operation
// runs there. The transport's polling thread calls open(id) from its own
// thread; what that emits reaches receivers of the owning thread through its
// event loop. The stream threads' signals arrive the same way.
#ifndef CLUSBDRIVER_H
#define CLUSBDRIVER_H

#include "KiroUsbCtrlDefs.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <atomic>

class ClImDrvCtrl;

class ClUsbDriver : public QObject {
    Q_OBJECT
public:
    explicit ClUsbDriver(QObject* parent = nullptr);
    // Stops and joins every stream and upload, then closes and deletes the
    // controllers and their presenters; no polling is started meanwhile.
    ~ClUsbDriver() override;

    // Once: opens every known camera; absent cameras are no error. 0.
    virtual int initialize();
    // The transport reports a camera back (announced) or gone (closed, announced).
    virtual void open(int id);
    virtual void close(int id);
    virtual void checkRestart();
    virtual bool isInitialize();
    // id 0: any camera.
    virtual bool isOpened(int id);
    virtual bool isStreaming(int id, eKINDSTREAM kind);
    virtual int openDevice(int id);
    // id 0: every camera, and the controllers are deleted.
    virtual void closeDevice(int id);
    virtual int startStream(int id, eKINDSTREAM kind, int frameRate, int quality);
    virtual int stopStream(int id, eKINDSTREAM kind);
    // One JPEG picture (kind 0: first generation, 2: second), from the
    // running stream when it has one with these arguments.
    virtual int captureJpeg(int id, QByteArray& picture, eKINDSTREAM kind, QVariant quality, eKINDRECTID rectId);
    // The same picture decoded.
    virtual int captureRaw(int id, QImage& image, eKINDSTREAM kind, QVariant quality, eKINDRECTID rectId);
    virtual int execCameraControl(int id, int code);
    // 0, or ERR_NOT_INITIALIZED, or ERR_NOT_OPENED when an open attempt failed.
    virtual int chkInitOpen(int id);

    // Set while the destructor runs; the transport starts no polling then.
    bool isShuttingDown() const { return m_shuttingDown; }
    // The controller of id; null when none.
    ClImDrvCtrl* controller(int id) const;
    // The camera's controller while that kind streams, else null; a
    // streaming camera without one is reported as not opened.
    ClImDrvCtrl* streamingController(qint32 id, eKINDSTREAM kind);
    // Asks the camera's presenter for code; a failure is reported as itself.
    bool askPresenter(qint32 id, int code, QVariant& answer);
    // The device ids the driver supports, in the order it opens them.
    const QList<int>& knownIds() const { return m_knownIds; }

signals:
    void sigErrorFatal(qint32);
    void sigErrorNormal(qint32);
    void sigCheckRestartGa26();
    void sigOpenDevice(qint32);
    void sigCloseDevice(qint32);
    void sigStartZeroImage(qint32, eKINDSTREAM);
    void sigEndZeroImage(qint32, eKINDSTREAM);
    void sigTerminate(qint32, eKINDSTREAM);
    void sigRawImage(qint32, qint32, QImage);
    void sigJpegImage(qint32, qint32, QByteArray);
    void sigZeroCapture(qint32);
    void sigGetStreamFail(qint32, eKINDSTREAM);
    // An upload's progress, as the presenter reports it.
    void sigFwUpdateProgress(qint32 percent, qint32 more);

public slots:
    void slotStartStream(qint32 id, eKINDSTREAM kind, qint32 frameRate, qint32 quality);
    void slotStopStream(qint32 id, eKINDSTREAM kind);
    void slotGetFRate(qint32 id, eKINDSTREAM kind, qint32& rate);
    void slotSetFRate(qint32 id, eKINDSTREAM kind, qint32 rate);
    void slotGetQuality(qint32 id, eKINDSTREAM kind, qint32& quality);
    void slotSetQuality(qint32 id, eKINDSTREAM kind, qint32 quality);
    void slotCapture(qint32 id, eKINDSTREAM kind, qint32& status, QVariant& value, eKINDRECTID rectId);
    void slotGetPresenterName(qint32 id, QString& name);
    void slotGetPresenterVersion(qint32 id, QStringList& list);
    void slotGetPresenterList(QVariantList& list);
    void slotGetPictureRect(qint32 id, QSize& size);
    void slotGetPictureSize(qint32 id, qint32& size);
    void slotGetRectId(qint32 id, eKINDRECTID& rectId);
    void slotSetRectId(qint32 id, eKINDRECTID rectId);
    void slotZoom(qint32 id, qint32 command);
    void slotFocus(qint32 id, qint32 command);
    void slotIris(qint32 id, qint32 command);
    void slotRotate(qint32 id, qint32 command);
    void slotPosiNega(qint32 id, qint32 command);
    void slotColorBw(qint32 id, qint32 command);
    void slotSlowShutter(qint32 id, qint32 command);
    void slotImageMode(qint32 id, qint32 command);
    void slotMicroscopeMode(qint32 id, qint32 command);
    void slotStartZeroImage(qint32 id, eKINDSTREAM kind);
    void slotEndZeroImage(qint32 id, eKINDSTREAM kind);
    void slotZoomV2(qint32 id, qint32 command);
    void slotSetVariantZoomV2(qint32 id, qint32 value);
    void slotGetZoomStatusV2(qint32 id, qint32& value);
    void slotFocusV2(qint32 id, qint32 command);
    qint32 slotSendImgFileInfoV2(qint32 id, qint32 command, QVariant& param);
    qint32 slotSendFwFileInfoV2(qint32 id, qint32 command, QVariant& param);
    qint32 slotUploadFileV2(qint32 id, qint32 command, QVariant& param);

private:
    // The controller of an id whose camera is (or may be made) open; null
    // when the check failed (reported as -1) or there is none.
    ClImDrvCtrl* checkedController(int id);
    // Reads one value of the presenter; false when none came.
    bool getter(int id, int code, int expectedType, QVariant& value);
    void controlCommand(int id, int command);
    int getValueCommand(int id, int code, QVariant& value);
    int setValueCommand(int id, int code, QVariant value);
    // The shared checks of the upload slots; null with result set when they fail.
    ClImDrvCtrl* uploadController(int id, qint32& result);

    bool m_initialized = false;
    bool m_zeroImage = false;
    QList<int> m_knownIds;
    QMap<int, QObject*> m_controllers;
    QString m_uploadFile;
    std::atomic<bool> m_shuttingDown{false};
};

#endif
