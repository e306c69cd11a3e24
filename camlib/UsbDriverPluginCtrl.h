// The process-wide object behind the exported functions: owns the USB driver,
// turns each exported request into a signal the driver answers on the same
// thread, collects the driver's announcements (cameras opened and closed,
// errors) and holds the picture of the last successful capture until the
// export copies it out.
//
// Threads: lives on the thread of the first exported call; the request
// signals are direct calls on that thread (they carry references, which a
// queued connection cannot). Announcements the driver makes from another
// thread (a camera back after polling) arrive through that thread's event
// loop. No lock.
#ifndef USBDRIVERPLUGINCTRL_H
#define USBDRIVERPLUGINCTRL_H

#include "KiroUsbCtrlDefs.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>

class ClUsbDriver;

class UsbDriverPluginCtrl : public QObject {
    Q_OBJECT
public:
    explicit UsbDriverPluginCtrl(QObject* parent = nullptr);
    ~UsbDriverPluginCtrl() override;

    // Once: the driver opens every attached camera it knows.
    int initialize();
    // 0 when the camera was announced open, else ERR_NOT_AVAILABLE.
    int isOpenDevice(long id);
    // One picture into the held JPEG (or BMP file image). data is not used:
    // the export copies the held picture. A failed capture keeps the held
    // pictures as they were.
    int captureJpeg(long id, char** data, _stParameter param);
    int captureRaw(long id, char** data, _stParameter param);
    // Zoom 200-202, iris 300-303, focus 400-403; others ERR_NOT_AVAILABLE.
    int cameraControl(long id, long code);
    int openDevice(long id);
    int closeDevice(long id);
    // Frees the held pictures and deletes the driver (closing every camera).
    int deleteUsbDriver();
    void createLog(QString text);

    // The held pictures; valid until the next successful capture or
    // deleteUsbDriver. Null and 0 when none.
    const char* jpegData() const { return m_jpeg.get(); }
    int jpegSize() const { return m_jpegSize; }
    const char* bmpData() const { return m_bmp.get(); }
    int bmpSize() const { return m_bmpSize; }
    ClUsbDriver* driver() const { return m_driver; }

signals:
    void sigOpenDevice(qint32);
    void sigCloseDevice(qint32);
    void sigStartStream(qint32, eKINDSTREAM, qint32, qint32);
    void sigStopStream(qint32, eKINDSTREAM);
    void sigGetFRate(qint32, eKINDSTREAM, qint32&);
    void sigSetFRate(qint32, eKINDSTREAM, qint32);
    void sigGetQuality(qint32, eKINDSTREAM, qint32&);
    void sigSetQuality(qint32, eKINDSTREAM, qint32);
    void sigCapture(qint32, eKINDSTREAM, qint32&, QVariant&, eKINDRECTID);
    void sigGetPictureRect(qint32, QSize&);
    void sigGetPictureSize(qint32, qint32&);
    void sigGetRectId(qint32, eKINDRECTID&);
    void sigSetRectId(qint32, eKINDRECTID);
    void sigGetDocCamName(qint32, QString&);
    void sigGetDocCamVer(qint32, QStringList&);
    void sigGetDocCamList(QVariantList&);
    void sigGetDocCamImgSize(qint32, QSize&);
    void sigZoom(qint32, qint32);
    void sigFocus(qint32, qint32);
    void sigIris(qint32, qint32);
    void sigRotate(qint32, qint32);
    void sigPosiNega(qint32, qint32);
    void sigColorBw(qint32, qint32);
    void sigSlowShutter(qint32, qint32);
    void sigImageMode(qint32, qint32);
    void sigMicroscopeMode(qint32, qint32);
    void sigGetPresenterNameV2(qint32, QString&);
    void sigGetPresenterVersionV2(qint32, QStringList&);
    void sigGetPresenterSHVersionV2(qint32, QString&);
    void sigGetPresenterLensVersionV2(qint32, QString&);
    void sigGetPresenterFPGAVersionV2(qint32, QString&);
    void sigGetProductIdV2(qint32, QByteArray&);
    void sigGetCurrentModeV2(qint32, QStringList&);
    void sigZoomV2(qint32, qint32);
    void sigSetVariantZoomV2(qint32, qint32);
    void sigGetZoomStatusV2(qint32, qint32&);
    void sigFocusV2(qint32, qint32);
    void sigSetVariantFocusV2(qint32, qint32);
    void sigGetFocusStatusV2(qint32, qint32&);
    void sigSetAFModeV2(qint32, qint32);
    void sigGetAFModeStatusV2(qint32, qint32&);
    void sigIrisV2(qint32, qint32);
    void sigSetVariantIrisV2(qint32, qint32);
    void sigGetIrisStatusV2(qint32, qint32&);
    void sigSetBRTModeV2(qint32, qint32);
    void sigGetBRTModeStatusV2(qint32, qint32&);
    void sigGetResSwV2(qint32, qint32&);
    void sigGetImgOutSwV2(qint32, qint32&);
    void sigGetCapPushFlgV2(qint32, qint32&);
    void sigSetSystemTimeV2(qint32, QDateTime&);
    void sigSetModelNameV2(qint32, QByteArray);
    void sigSetProductCodeV2(qint32, QByteArray);
    void sigWhiteBalanceV2(qint32, qint32);
    void sigGetWhiteStatusV2(qint32, qint32&);
    void sigFlickerV2(qint32, qint32);
    void sigGetFlickerStatusV2(qint32, qint32&);
    void sigImageModeV2(qint32, qint32);
    void sigGetImageModeStatusV2(qint32, qint32&);
    void sigEdgeV2(qint32, qint32);
    void sigGetEdgeStatusV2(qint32, qint32&);
    void sigGammaV2(qint32, qint32);
    void sigGetGammaStatusV2(qint32, qint32&);
    void sigFreezeV2(qint32, qint32);
    void sigGetFreezeStatusV2(qint32, qint32&);
    void sigRotationV2(qint32, qint32);
    void sigGetRotationStatusV2(qint32, qint32&);
    void sigNegaPosiV2(qint32, qint32);
    void sigGetNegaPosiStatusV2(qint32, qint32&);
    void sigColorMonoV2(qint32, qint32);
    void sigGetColorMonoStatusV2(qint32, qint32&);
    void sigScopeV2(qint32, qint32);
    void sigGetScopeStatusV2(qint32, qint32&);
    void sigSetSpeakerStatusV2(qint32, qint32);
    void sigGetSpeakerStatusV2(qint32, QStringList&);
    void sigVideoV2(qint32, qint32);
    void sigGetVideoStatusV2(qint32, qint32&);
    void sigLanguageV2(qint32, qint32);
    void sigGetLanguageStatusV2(qint32, qint32&);
    void sigGuideV2(qint32, qint32);
    void sigGetGuideStatusV2(qint32, qint32&);
    void sigSaveSettingV2(qint32, qint32);
    void sigLoadSettingV2(qint32, qint32);
    void sigSendImgFileInfoV2(qint32, qint32, QVariant&);
    void sigSendFwFileInfoV2(qint32, qint32, QVariant&);
    void sigUploadFileV2(qint32, qint32, QVariant&);
    void sigExternalInputCmd(qint32, QVariant, QVariant&);
    void sigExternalInputCmdV2(qint32, QVariant, QVariant&);

public slots:
    void slotErrorNormal(qint32 code);
    void slotErrorFatal(qint32 code);
    void slotOpenDevice(qint32 id);
    void slotCloseDevice(qint32 id);

private:
    void clearErrors();
    // The normal error, else the fatal one, else the request's own result.
    int precedence(int own) const;
    void releasePictures();
    // Emits a capture of kind and leaves what the driver put in value.
    QVariant capture(long id, eKINDSTREAM kind, _stParameter param);

    ClUsbDriver* m_driver = nullptr;
    qint32 m_fatalError = 0;
    qint32 m_normalError = 0;
    int m_jpegSize = 0;
    std::unique_ptr<char[]> m_jpeg;
    int m_bmpSize = 0;
    std::unique_ptr<char[]> m_bmp;
    QList<long> m_opened;
    bool m_initialized = false;
};

#endif
