/*
 * Keeps one ClImDrvCtrl per device id in m_controllers and routes every operation to it. Most
 * operations first pass chkInitOpen, which opens the camera on demand. They then either call the
 * controller's stream functions or send a numeric presenter code through CommandPresenter, with a
 * QVariant that carries the argument in and the answer out. The slots turn non-zero results into
 * sigErrorNormal, and operations return them. Uploads need an order: slotSendFwFileInfoV2 stores
 * the file name in m_uploadFile, and slotUploadFileV2 then uses it.
 */
#include "ClUsbDriver.h"

#include "ClImDrvCtrl.h"

namespace {

// Presenter codes the driver sends.
constexpr int CodePicture = 100;
constexpr int CodePictureSize = 102;
constexpr int CodeGetRectId = 103;
constexpr int CodeSetRectId = 104;
constexpr int CodePictureHeight = 105;
constexpr int CodePictureWidth = 106;
constexpr int CodeModelName = 107;
constexpr int CodeVersion = 108;
// The V2 codes are chosen for the second-generation stream kind and by the V2 slots.
constexpr int CodePictureV2 = 600;
constexpr int CodeFwFileInfoV2 = 701;
constexpr int CodeSetZoomV2 = 903;
constexpr int CodeZoomStatusV2 = 904;

// This is both the fallback and the ceiling in startStream, so a rate of 0 or 60 becomes 30.
constexpr int DefaultFrameRate = 30;
// startStream uses this for qualities outside 1..100, and captureQuality uses it for 0 or less.
constexpr int DefaultQuality = 80;

// Every camera the library supports, in the order they are opened.
const int KnownIds[] = {0x09A10008, 0x09A1000E, 0x09A10012, 0x09A10013, 0x09A1000F,
                        0x09A10015, 0x09A10019, 0x09A1001B, 0x09A1001D, 0x09A1001F};

// The quality a capture asks for: the text when there is one, else the
// number; 0 or less (or no number at all) means the default.
int captureQuality(const QVariant& quality)
{
    // A QVariant holding the int 0 still gives the text "0", so the number path is taken only when
    // the text is empty. For example, "75" gives 75, while "abc", "0" or an empty variant give 80.
    // There is no upper bound here: 150 stays 150.
    const QString text = quality.toString();
    const int value = text.isEmpty() ? quality.toInt() : text.toInt();
    return value > 0 ? value : DefaultQuality;
}

}

ClUsbDriver::ClUsbDriver(QObject* parent) : QObject(parent)
{
    for (int id : KnownIds)
        m_knownIds.append(id);
    registerKiroMetaTypes();
}

ClUsbDriver::~ClUsbDriver()
{
    // This is set first, so open() and close() called during teardown (open() may come from the
    // polling thread, hence the atomic) emit nothing.
    m_shuttingDown = true;
    // The map is cleared after deleting, so no later lookup returns a freed pointer.
    for (QObject* controller : m_controllers)
        delete controller;
    m_controllers.clear();
}

ClImDrvCtrl* ClUsbDriver::controller(int id) const
{
    // An unknown id gives null. The cast holds because openDevice is the only place that inserts,
    // and it inserts only ClImDrvCtrl objects.
    return static_cast<ClImDrvCtrl*>(m_controllers.value(id, nullptr));
}

int ClUsbDriver::initialize()
{
    // A second call does nothing. The flag is set before opening because openDevice refuses to
    // work while m_initialized is false.
    if (m_initialized)
        return 0;
    m_initialized = true;
    // Results are ignored, so a camera that is absent or fails to open does not stop the others.
    for (int id : m_knownIds)
        openDevice(id);
    return 0;
}

void ClUsbDriver::open(int id)
{
    // This only announces the camera; opening is left to receivers of sigOpenDevice.
    if (!m_shuttingDown)
        emit sigOpenDevice(id);
}

void ClUsbDriver::close(int id)
{
    if (m_shuttingDown)
        return;
    // The camera is closed before the close is announced.
    closeDevice(id);
    emit sigCloseDevice(id);
}

void ClUsbDriver::checkRestart() {}

bool ClUsbDriver::isInitialize()
{
    return m_initialized;
}

bool ClUsbDriver::isOpened(int id)
{
    if (!m_initialized)
        return false;
    // A non-zero id needs a controller whose driver is open. With id 0, the loop answers true at
    // the first open camera.
    if (id != 0) {
        ClImDrvCtrl* ctrl = controller(id);
        return ctrl && ctrl->IsOpenDriver();
    }
    for (QObject* ctrl : m_controllers) {
        if (static_cast<ClImDrvCtrl*>(ctrl)->IsOpenDriver())
            return true;
    }
    return false;
}

bool ClUsbDriver::isStreaming(int id, eKINDSTREAM kind)
{
    // chkInitOpen may open the camera as a side effect, so asking about a closed camera can open
    // it.
    if (chkInitOpen(id) != 0)
        return false;
    ClImDrvCtrl* ctrl = controller(id);
    return ctrl && ctrl->isStreaming(kind);
}

int ClUsbDriver::openDevice(int id)
{
    if (!m_initialized)
        return ERR_NOT_INITIALIZED;
    if (isOpened(id))
        return ERR_ALREADY_OPENED;
    // A camera that failed to open is left to its transport's polling.
    if (m_controllers.contains(id))
        return 0;
    // A controller is created only for an id the map lacks. One whose initialize fails is deleted
    // and not kept, so the next call retries. One that initialized but failed OpenDriver stays in
    // the map, so later calls return 0 at the contains check without trying again.
    auto* ctrl = new ClImDrvCtrl(id, this);
    if (ctrl->initialize() != 0) {
        delete ctrl;
        return ERR_NOT_INITIALIZED;
    }
    m_controllers.insert(id, ctrl);
    return ctrl->OpenDriver() ? 0 : ERR_NOT_OPENED;
}

void ClUsbDriver::closeDevice(int id)
{
    // Closing a camera that is not open does nothing.
    if (!m_initialized || !isOpened(id))
        return;
    // For a single id the controller stays in the map; only its threads are stopped and its driver
    // closed. A later openDevice for that id therefore returns 0 at the contains check.
    if (id != 0) {
        if (ClImDrvCtrl* ctrl = controller(id)) {
            ctrl->stopAllThreads(false);
            ctrl->CloseDriver();
        }
        return;
    }
    // The map is copied and emptied before the deletes, so lookups made while controllers are
    // destroyed find none.
    const auto controllers = m_controllers;
    m_controllers.clear();
    for (QObject* ctrl : controllers)
        delete ctrl;  // stops and joins its workers, closes its presenter
}

int ClUsbDriver::startStream(int id, eKINDSTREAM kind, int frameRate, int quality)
{
    const int s = chkInitOpen(id);
    if (s != 0)
        return s;
    // Out-of-range values are replaced rather than rejected. For example, frameRate 0 gives 30 and
    // quality 101 gives 80.
    if (frameRate < 1 || frameRate > DefaultFrameRate)
        frameRate = DefaultFrameRate;
    if (quality < 1 || quality > 100)
        quality = DefaultQuality;
    ClImDrvCtrl* ctrl = controller(id);
    if (!ctrl)
        return ERR_NOT_OPENED;
    return ctrl->startStream(this, kind, frameRate, quality);
}

int ClUsbDriver::stopStream(int id, eKINDSTREAM kind)
{
    const int s = chkInitOpen(id);
    if (s != 0)
        return s;
    ClImDrvCtrl* ctrl = controller(id);
    return ctrl ? ctrl->stopStream(kind) : ERR_NOT_OPENED;
}

int ClUsbDriver::captureJpeg(int id, QByteArray& picture, eKINDSTREAM kind, QVariant quality, eKINDRECTID rectId)
{
    const int s = chkInitOpen(id);
    if (s != 0)
        return s;
    ClImDrvCtrl* ctrl = controller(id);
    if (!ctrl)
        return ERR_NOT_OPENED;
    // The answer to the size request is discarded here.
    if (rectId == KIND_RECT_CURRENT) {
        // The presenter is asked for its size; it decides what 4 means.
        QVariant current;
        ctrl->CommandPresenter(CodeGetRectId, current);
    }
    // The rectangle id and quality travel as two strings. For example, rect id 2 with an empty
    // quality gives ["2","80"].
    QVariant value = QStringList{QString::number(rectId), QString::number(captureQuality(quality))};
    const bool second = kind == KIND_STREAM_JPEG_V2;
    // The running stream is tried first; on success the controller has replaced value with the
    // bytes. Otherwise the same value goes to the presenter as a one-off picture request.
    if ((second ? ctrl->getStreamingImageV2(value) : ctrl->getStreamingImage(value)) == 0) {
        picture = value.toByteArray();
        return 0;
    }
    const int r = ctrl->CommandPresenter(second ? CodePictureV2 : CodePicture, value);
    // A zero result whose answer is not a QByteArray leaves picture untouched.
    if (r == 0 && value.userType() == QMetaType::QByteArray)
        picture = value.toByteArray();
    return r;
}

int ClUsbDriver::captureRaw(int id, QImage& image, eKINDSTREAM kind, QVariant quality, eKINDRECTID rectId)
{
    QByteArray bytes;
    // A RAW kind maps to the JPEG kind of its generation. Any other kind maps to first-generation
    // JPEG.
    const eKINDSTREAM jpegKind = kind == KIND_STREAM_RAW_V2 ? KIND_STREAM_JPEG_V2 : KIND_STREAM_JPEG;
    const int r = captureJpeg(id, bytes, jpegKind, quality, rectId);
    if (r != 0)
        return r;
    // The capture is always decoded as JPEG; bytes that fail to decode give ERR_DECODE_FAILED.
    return image.loadFromData(bytes, "jpg") ? 0 : ERR_DECODE_FAILED;
}

int ClUsbDriver::execCameraControl(int id, int code)
{
    const int s = chkInitOpen(id);
    if (s != 0)
        return s;
    ClImDrvCtrl* ctrl = controller(id);
    if (!ctrl)
        return ERR_NOT_OPENED;
    // The control code is sent both as the presenter code and as its argument.
    QVariant argument(code);
    return ctrl->CommandPresenter(code, argument);
}

int ClUsbDriver::chkInitOpen(int id)
{
    if (!m_initialized)
        return ERR_NOT_INITIALIZED;
    // A camera that is not open is opened here. Every failed attempt collapses to ERR_NOT_OPENED.
    if (!isOpened(id) && openDevice(id) != 0)
        return ERR_NOT_OPENED;
    return 0;
}

ClImDrvCtrl* ClUsbDriver::checkedController(int id)
{
    const int s = chkInitOpen(id);
    // Only ERR_NOT_OPENED is signalled; ERR_NOT_INITIALIZED returns null silently.
    if (s == ERR_NOT_OPENED)
        emit sigErrorNormal(ERR_NOT_OPENED);
    return s == 0 ? controller(id) : nullptr;
}

bool ClUsbDriver::getter(int id, int code, int expectedType, QVariant& value)
{
    ClImDrvCtrl* ctrl = checkedController(id);
    if (!ctrl)
        return false;
    QVariant answer;
    // An answer of the wrong type counts as unsupported too. For example, a string answer where an
    // int is expected returns false and emits ERR_UNSUPPORTED.
    if (ctrl->CommandPresenter(code, answer) != 0 || answer.userType() != expectedType) {
        emit sigErrorNormal(ERR_UNSUPPORTED);
        return false;
    }
    value = answer;
    return true;
}

void ClUsbDriver::controlCommand(int id, int command)
{
    const int r = execCameraControl(id, command);
    if (r != 0)
        emit sigErrorNormal(r);
}

int ClUsbDriver::getValueCommand(int id, int code, QVariant& value)
{
    // Every failed check, including not being initialized, becomes ERR_NOT_OPENED and is not
    // signalled.
    ClImDrvCtrl* ctrl = chkInitOpen(id) == 0 ? controller(id) : nullptr;
    if (!ctrl)
        return ERR_NOT_OPENED;
    const int r = ctrl->CommandPresenter(code, value);
    if (r != 0)
        emit sigErrorNormal(r);
    return r;
}

int ClUsbDriver::setValueCommand(int id, int code, QVariant value)
{
    // value is a copy, so any answer the presenter writes into it is dropped.
    return getValueCommand(id, code, value);
}

void ClUsbDriver::slotStartStream(qint32 id, eKINDSTREAM kind, qint32 frameRate, qint32 quality)
{
    const int r = startStream(id, kind, frameRate, quality);
    if (r != 0)
        emit sigErrorNormal(r);
}

void ClUsbDriver::slotStopStream(qint32 id, eKINDSTREAM kind)
{
    // Stopping a kind that is not streaming is a silent no-op.
    if (!isStreaming(id, kind))
        return;
    const int r = stopStream(id, kind);
    if (r != 0)
        emit sigErrorNormal(r);
}

ClImDrvCtrl* ClUsbDriver::streamingController(qint32 id, eKINDSTREAM kind)
{
    if (!isStreaming(id, kind))
        return nullptr;
    ClImDrvCtrl* ctrl = controller(id);
    if (!ctrl)
        emit sigErrorNormal(ERR_NOT_OPENED);
    return ctrl;
}

void ClUsbDriver::slotGetFRate(qint32 id, eKINDSTREAM kind, qint32& rate)
{
    if (ClImDrvCtrl* ctrl = streamingController(id, kind))
        rate = ctrl->getFrameRate(kind);
}

void ClUsbDriver::slotSetFRate(qint32 id, eKINDSTREAM kind, qint32 rate)
{
    if (ClImDrvCtrl* ctrl = streamingController(id, kind))
        ctrl->setFrameRate(rate, kind);
}

void ClUsbDriver::slotGetQuality(qint32 id, eKINDSTREAM kind, qint32& quality)
{
    if (ClImDrvCtrl* ctrl = streamingController(id, kind))
        quality = ctrl->getQuality(kind);
}

void ClUsbDriver::slotSetQuality(qint32 id, eKINDSTREAM kind, qint32 quality)
{
    if (ClImDrvCtrl* ctrl = streamingController(id, kind))
        ctrl->setQuality(quality, kind);
}

void ClUsbDriver::slotCapture(qint32 id, eKINDSTREAM kind, qint32& status, QVariant& value, eKINDRECTID rectId)
{
    int r = chkInitOpen(id);
    if (r != 0) {
        status = r;
        return;
    }
    switch (kind) {
    case KIND_STREAM_JPEG:
    case KIND_STREAM_JPEG_V2: {
        QByteArray bytes;
        // value carries the quality in and, on success, the picture out; on failure it keeps the
        // quality.
        r = captureJpeg(id, bytes, kind, value, rectId);
        if (r == 0)
            value = bytes;
        break;
    }
    case KIND_STREAM_RAW:
    case KIND_STREAM_RAW_V2: {
        QImage image;
        r = captureRaw(id, image, kind, value, rectId);
        if (r == 0)
            value = image;
        break;
    }
    // Any kind other than the four capture kinds is reported as fatal, and nothing is captured.
    default:
        emit sigErrorFatal(ERR_FATAL);
        status = ERR_FATAL;
        return;
    }
    // A missing image is announced as a zero capture, not as an error.
    if (r == ERR_NO_IMAGE)
        emit sigZeroCapture(id);
    else if (r != 0)
        emit sigErrorNormal(r);
    status = r;
}

bool ClUsbDriver::askPresenter(qint32 id, int code, QVariant& answer)
{
    ClImDrvCtrl* ctrl = checkedController(id);
    if (!ctrl)
        return false;
    const int r = ctrl->CommandPresenter(code, answer);
    if (r != 0)
        emit sigErrorNormal(r);
    return r == 0;
}

void ClUsbDriver::slotGetPresenterName(qint32 id, QString& name)
{
    QVariant answer;
    if (askPresenter(id, CodeModelName, answer) && answer.userType() == QMetaType::QString)
        name = answer.toString();
}

void ClUsbDriver::slotGetPresenterVersion(qint32 id, QStringList& list)
{
    QVariant answer;
    if (askPresenter(id, CodeVersion, answer) && answer.userType() == QMetaType::QStringList)
        list = answer.toStringList();
}

void ClUsbDriver::slotGetPresenterList(QVariantList& list)
{
    // Entries follow QMap order, by ascending id, not the KnownIds order. Controllers that are not
    // open are skipped.
    for (QObject* ctrl : m_controllers) {
        auto* camera = static_cast<ClImDrvCtrl*>(ctrl);
        if (camera->IsOpenDriver())
            list.append(QVariant(camera->getProductId()));
    }
}

void ClUsbDriver::slotGetPictureRect(qint32 id, QSize& size)
{
    QVariant width;
    QVariant height;
    const bool haveWidth = getter(id, CodePictureWidth, QMetaType::Int, width);
    const bool haveHeight = getter(id, CodePictureHeight, QMetaType::Int, height);
    // A side that could not be read is 0. For example, a width of 1920 with a failed height gives
    // (1920, 0).
    size = QSize(haveWidth ? width.toInt() : 0, haveHeight ? height.toInt() : 0);
}

void ClUsbDriver::slotGetPictureSize(qint32 id, qint32& size)
{
    QVariant value;
    if (getter(id, CodePictureSize, QMetaType::Int, value))
        size = value.toInt();
}

void ClUsbDriver::slotGetRectId(qint32 id, eKINDRECTID& rectId)
{
    QVariant value;
    if (getter(id, CodeGetRectId, qMetaTypeId<eKINDRECTID>(), value))
        rectId = value.value<eKINDRECTID>();
}

void ClUsbDriver::slotSetRectId(qint32 id, eKINDRECTID rectId)
{
    if (ClImDrvCtrl* ctrl = checkedController(id)) {
        QVariant value = QVariant::fromValue(rectId);
        // The presenter's result is ignored.
        ctrl->CommandPresenter(CodeSetRectId, value);
    }
}

void ClUsbDriver::slotZoom(qint32 id, qint32 command)
{
    controlCommand(id, command);
}

void ClUsbDriver::slotFocus(qint32 id, qint32 command)
{
    controlCommand(id, command);
}

void ClUsbDriver::slotIris(qint32 id, qint32 command)
{
    controlCommand(id, command);
}

void ClUsbDriver::slotRotate(qint32 id, qint32 command)
{
    controlCommand(id, command);
}

void ClUsbDriver::slotPosiNega(qint32 id, qint32 command)
{
    controlCommand(id, command);
}

void ClUsbDriver::slotColorBw(qint32 id, qint32 command)
{
    controlCommand(id, command);
}

void ClUsbDriver::slotSlowShutter(qint32 id, qint32 command)
{
    controlCommand(id, command);
}

void ClUsbDriver::slotImageMode(qint32 id, qint32 command)
{
    controlCommand(id, command);
}

void ClUsbDriver::slotMicroscopeMode(qint32 id, qint32 command)
{
    controlCommand(id, command);
}

void ClUsbDriver::slotZoomV2(qint32 id, qint32 command)
{
    controlCommand(id, command);
}

void ClUsbDriver::slotFocusV2(qint32 id, qint32 command)
{
    controlCommand(id, command);
}

void ClUsbDriver::slotStartZeroImage(qint32 id, eKINDSTREAM kind)
{
    // The flag is shared by every id and kind. A start while it is set is ignored, and an end is
    // announced only while it is set.
    if (m_zeroImage)
        return;
    m_zeroImage = true;
    emit sigStartZeroImage(id, kind);
}

void ClUsbDriver::slotEndZeroImage(qint32 id, eKINDSTREAM kind)
{
    if (!m_zeroImage)
        return;
    m_zeroImage = false;
    emit sigEndZeroImage(id, kind);
}

void ClUsbDriver::slotSetVariantZoomV2(qint32 id, qint32 value)
{
    setValueCommand(id, CodeSetZoomV2, QVariant(value));
}

void ClUsbDriver::slotGetZoomStatusV2(qint32 id, qint32& value)
{
    QVariant answer;
    if (getValueCommand(id, CodeZoomStatusV2, answer) == 0)
        value = answer.toInt();
}

ClImDrvCtrl* ClUsbDriver::uploadController(int id, qint32& result)
{
    // These are the same checks as chkInitOpen, but the failure goes into result and nothing is
    // signalled.
    if (!m_initialized) {
        result = ERR_NOT_INITIALIZED;
        return nullptr;
    }
    ClImDrvCtrl* ctrl = nullptr;
    if (isOpened(id) || openDevice(id) == 0)
        ctrl = controller(id);
    if (!ctrl)
        result = ERR_NOT_OPENED;
    return ctrl;
}

qint32 ClUsbDriver::slotSendImgFileInfoV2(qint32, qint32, QVariant&)
{
    return 0;
}

qint32 ClUsbDriver::slotSendFwFileInfoV2(qint32 id, qint32, QVariant& param)
{
    qint32 r = 0;
    ClImDrvCtrl* ctrl = uploadController(id, r);
    if (!ctrl)
        return r;
    r = ctrl->CommandPresenter(CodeFwFileInfoV2, param);
    // The first string of the answer is kept for slotUploadFileV2, but only when the answer is a
    // non-empty string list.
    if (r == 0 && param.userType() == QMetaType::QStringList && !param.toStringList().isEmpty())
        m_uploadFile = param.toStringList().first();
    return r;
}

qint32 ClUsbDriver::slotUploadFileV2(qint32 id, qint32, QVariant& param)
{
    qint32 r = 0;
    ClImDrvCtrl* ctrl = uploadController(id, r);
    if (!ctrl)
        return r;
    // This works only after slotSendFwFileInfoV2 has stored a file name.
    if (m_uploadFile.isEmpty())
        return ERR_NOT_AVAILABLE;
    param = m_uploadFile;
    // param is overwritten with the stored file name before the upload starts.
    r = ctrl->startSendFile(this, param);
    // An upload that did not start can be tried again with the same file.
    if (r == 0)
        m_uploadFile.clear();
    return r;
}
