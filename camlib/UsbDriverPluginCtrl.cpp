/*
 * Each request clears both error fields and emits a direct-connected signal, so the ClUsbDriver
 * slot finishes before emit returns. Any error the driver reported meanwhile then replaces the
 * request's own result through precedence. Open cameras are known only from the driver's open and
 * close announcements, which fill m_opened; openDevice and closeDevice emit nothing and only
 * report that list. Captures turn the driver's QVariant into owned bytes: a QByteArray is kept as
 * it is, and a QImage is saved as a BMP file image.
 */
#include "UsbDriverPluginCtrl.h"

#include "ClUsbDriver.h"

#include <QBuffer>
#include <QImage>

#include <cstring>

namespace {

// Copies bytes into a new block that the caller holds.
std::unique_ptr<char[]> copyOf(const QByteArray& bytes)
{
    // new char[0] is valid, so an empty result still gives a non-null block; its size of 0 makes
    // the capture export answer ERR_NO_IMAGE.
    std::unique_ptr<char[]> block(new char[static_cast<size_t>(bytes.size())]);
    if (!bytes.isEmpty())
        std::memcpy(block.get(), bytes.constData(), static_cast<size_t>(bytes.size()));
    return block;
}

}

UsbDriverPluginCtrl::UsbDriverPluginCtrl(QObject* parent) : QObject(parent), m_driver(new ClUsbDriver)
{
    // The requests carry references: they must stay direct calls.
    connect(this, &UsbDriverPluginCtrl::sigCapture, m_driver, &ClUsbDriver::slotCapture, Qt::DirectConnection);
    connect(this, &UsbDriverPluginCtrl::sigZoom, m_driver, &ClUsbDriver::slotZoom, Qt::DirectConnection);
    connect(this, &UsbDriverPluginCtrl::sigIris, m_driver, &ClUsbDriver::slotIris, Qt::DirectConnection);
    connect(this, &UsbDriverPluginCtrl::sigFocus, m_driver, &ClUsbDriver::slotFocus, Qt::DirectConnection);
    connect(m_driver, &ClUsbDriver::sigErrorFatal, this, &UsbDriverPluginCtrl::slotErrorFatal);
    connect(m_driver, &ClUsbDriver::sigErrorNormal, this, &UsbDriverPluginCtrl::slotErrorNormal);
    connect(m_driver, &ClUsbDriver::sigOpenDevice, this, &UsbDriverPluginCtrl::slotOpenDevice);
    connect(m_driver, &ClUsbDriver::sigCloseDevice, this, &UsbDriverPluginCtrl::slotCloseDevice);
}

UsbDriverPluginCtrl::~UsbDriverPluginCtrl()
{
    deleteUsbDriver();
}

void UsbDriverPluginCtrl::clearErrors()
{
    m_fatalError = 0;
    m_normalError = 0;
}

int UsbDriverPluginCtrl::precedence(int own) const
{
    // Example: if the driver signals normal 5 and fatal 7 during one request, the answer is 5;
    // with only fatal 7 it is 7; with neither it is own.
    if (m_normalError != 0)
        return m_normalError;
    if (m_fatalError != 0)
        return m_fatalError;
    return own;
}

void UsbDriverPluginCtrl::releasePictures()
{
    m_jpeg.reset();
    m_jpegSize = 0;
    m_bmp.reset();
    m_bmpSize = 0;
}

int UsbDriverPluginCtrl::initialize()
{
    if (m_initialized)
        return 0;
    // The flag is set before the driver runs, so every later call returns 0 even when the first
    // one failed.
    m_initialized = true;
    clearErrors();
    if (!m_driver)
        return ERR_NOT_INITIALIZED;
    return precedence(m_driver->initialize());
}

int UsbDriverPluginCtrl::isOpenDevice(long id)
{
    return m_opened.contains(id) ? 0 : ERR_NOT_AVAILABLE;
}

QVariant UsbDriverPluginCtrl::capture(long id, eKINDSTREAM kind, _stParameter param)
{
    clearErrors();
    qint32 status = 0;
    // The quality goes out in value, and the driver replaces it with the picture; status is not
    // read afterwards, and lRectId is cast to eKINDRECTID unchecked.
    QVariant value(static_cast<int>(param.lQuality));
    emit sigCapture(static_cast<qint32>(id), kind, status, value, static_cast<eKINDRECTID>(param.lRectId));
    return value;
}

int UsbDriverPluginCtrl::captureJpeg(long id, char**, _stParameter param)
{
    if (!m_opened.contains(id))
        return ERR_NOT_OPENED;
    const QVariant value = capture(id, KIND_STREAM_JPEG, param);
    // Anything but a QByteArray, including the quality int left in value, gives ERR_WRONG_RESULT
    // with the held pictures unchanged.
    if (value.userType() != QMetaType::QByteArray)
        return ERR_WRONG_RESULT;
    const QByteArray bytes = value.toByteArray();
    auto copy = copyOf(bytes);
    // The copy is made before the release, so a bad_alloc keeps the old pictures; releasePictures
    // drops both kinds, so after a JPEG capture bmpData is null.
    releasePictures();
    m_jpeg = std::move(copy);
    m_jpegSize = bytes.size();
    return precedence(0);
}

int UsbDriverPluginCtrl::captureRaw(long id, char**, _stParameter param)
{
    if (!m_opened.contains(id))
        return ERR_NOT_OPENED;
    const QVariant value = capture(id, KIND_STREAM_RAW, param);
    if (value.userType() != QMetaType::QImage)
        return ERR_NOT_AVAILABLE;
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    // save's result is not checked; if it writes nothing, bmp stays empty and the export reports
    // ERR_NO_IMAGE.
    value.value<QImage>().save(&buffer, "bmp");
    auto copy = copyOf(bmp);
    releasePictures();
    m_bmp = std::move(copy);
    m_bmpSize = bmp.size();
    return precedence(0);
}

int UsbDriverPluginCtrl::cameraControl(long id, long code)
{
    if (!m_opened.contains(id))
        return ERR_NOT_OPENED;
    clearErrors();
    const auto camera = static_cast<qint32>(id);
    const auto command = static_cast<qint32>(code);
    // Example: code 301 emits sigIris; code 203 matches no range and emits nothing.
    if (code >= 200 && code <= 202)
        emit sigZoom(camera, command);
    else if (code >= 300 && code <= 303)
        emit sigIris(camera, command);
    else if (code >= 400 && code <= 403)
        emit sigFocus(camera, command);
    else
        return ERR_NOT_AVAILABLE;
    return precedence(0);
}

int UsbDriverPluginCtrl::openDevice(long id)
{
    if (m_opened.contains(id))
        return ERR_ALREADY_OPENED;
    clearErrors();
    // Nothing is emitted here, so a camera not yet in m_opened gets ERR_NOT_AVAILABLE.
    return m_opened.contains(id) ? 0 : ERR_NOT_AVAILABLE;
}

int UsbDriverPluginCtrl::closeDevice(long id)
{
    if (!m_opened.contains(id))
        return ERR_NOT_OPENED;
    clearErrors();
    // Nothing here removes the camera, so an open one gets ERR_NOT_AVAILABLE.
    return m_opened.contains(id) ? ERR_NOT_AVAILABLE : 0;
}

int UsbDriverPluginCtrl::deleteUsbDriver()
{
    releasePictures();
    m_opened.clear();
    delete m_driver;
    // After this, m_driver is null, so a second call deletes null, which does nothing.
    m_driver = nullptr;
    return 0;
}

void UsbDriverPluginCtrl::createLog(QString) {}

void UsbDriverPluginCtrl::slotErrorNormal(qint32 code)
{
    m_normalError = code;
}

void UsbDriverPluginCtrl::slotErrorFatal(qint32 code)
{
    m_fatalError = code;
}

void UsbDriverPluginCtrl::slotOpenDevice(qint32 id)
{
    // Duplicates are allowed, and removeOne drops one entry, so a camera announced open twice
    // needs two close announcements to leave the list.
    m_opened.append(id);
}

void UsbDriverPluginCtrl::slotCloseDevice(qint32 id)
{
    m_opened.removeOne(id);
}
