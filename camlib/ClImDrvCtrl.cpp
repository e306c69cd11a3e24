/*
 * Drives one camera: every command goes through a presenter made by a factory and is serialised by
 * the command mutex. Pictures come from one source thread per generation, and each stream kind has
 * its own consumer thread fed by that source. startStream creates the generation's source on first
 * use, seeded with the camera's current rect id. It then creates a consumer wired to the source
 * and, when a driver is given, to the driver's signals. stopStream stops the consumer and also the
 * source once no consumer of that generation runs. Workers that outlive their wait are kept and
 * later joined by stopAllThreads(true), which the destructor calls.
 */
#include "ClImDrvCtrl.h"

#include "ClDeviceInfo.h"
#include "ClPresenterFactory.h"
#include "ClSendFileThread.h"
#include "ClStreamThreads.h"
#include "ClThreadTiming.h"
#include "ClUsbDriver.h"
#include "QtDXUTTimer.h"

#include <QCoreApplication>

namespace {

constexpr int DefaultProductId = 0x09A10015;
// Get and set codes for the rect id; after a successful set, CommandPresenter also passes the new
// id to whichever sources exist.
constexpr int CodeGetRectId = 103;
constexpr int CodeSetRectId = 104;
// What processSleep waits between readings of its timer.
constexpr long ProcessSleepSliceUs = 100;

// Accepts any value from the first kind to the last; callers check this before any lookup by kind,
// so an out-of-range value never reaches consumerFor or sourceFor.
bool validKind(int kind)
{
    return kind >= KIND_STREAM_JPEG && kind <= KIND_STREAM_RAW_V2;
}

// The two first-generation kinds share m_sourceThread; every other kind maps to m_sourceThreadV2.
bool firstGeneration(eKINDSTREAM kind)
{
    return kind == KIND_STREAM_JPEG || kind == KIND_STREAM_RAW;
}

// A rect id as a presenter leaves it: the enumeration, or a plain number.
int rectIdOf(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<eKINDRECTID>())
        return value.value<eKINDRECTID>();
    // A value that holds no number gives 0 here, as QVariant::toInt does.
    return value.toInt();
}

}

void registerKiroMetaTypes()
{
    qRegisterMetaType<eKINDSTREAM>("eKINDSTREAM");
    qRegisterMetaType<eKINDRECTID>("eKINDRECTID");
}

ClImDrvCtrl::ClImDrvCtrl(int id, QObject* parent) : QObject(parent), m_id(id)
{
    registerKiroMetaTypes();
}

// Uses DefaultProductId as the device id, with no parent.
ClImDrvCtrl::ClImDrvCtrl() : ClImDrvCtrl(DefaultProductId, nullptr) {}

ClImDrvCtrl::~ClImDrvCtrl()
{
    // Workers are stopped and joined before the driver closes, because stream and upload threads
    // call CommandPresenter; after the join none of them can reach the presenter while it closes
    // or after it is deleted.
    stopAllThreads(true);
    CloseDriver();
    delete m_presenter;
    m_presenter = nullptr;
}

int ClImDrvCtrl::initialize()
{
    // Nothing else is set up here; until it runs, the driver and stream operations return false or
    // ERR_NOT_INITIALIZED.
    m_initialized = true;
    return 0;
}

bool ClImDrvCtrl::isInitialize()
{
    return m_initialized;
}

bool ClImDrvCtrl::OpenDriver()
{
    if (!m_initialized)
        return false;
    std::lock_guard<std::mutex> hold(m_commandLock);
    // The presenter is made on the first call only; a failed open keeps it for the next attempt.
    // The factory may return null, and then every open fails.
    if (!m_presenter)
        m_presenter = ClPresenterFactory::create(m_id, parent());
    if (!m_presenter)
        return false;
    m_presenter->open();
    if (!m_presenter->isOpen())
        return false;
    // The camera is announced only when the parent really is a ClUsbDriver and the presenter
    // opened.
    if (auto* driver = qobject_cast<ClUsbDriver*>(parent()))
        driver->open(m_id);
    return true;
}

bool ClImDrvCtrl::CloseDriver()
{
    if (!m_initialized)
        return false;
    std::lock_guard<std::mutex> hold(m_commandLock);
    // The presenter is closed but kept, so a later OpenDriver reopens the same one; the call
    // returns true even when nothing was open.
    if (m_presenter && m_presenter->isOpen())
        m_presenter->close();
    return true;
}

bool ClImDrvCtrl::IsOpenDriver()
{
    return m_initialized && m_presenter && m_presenter->isOpen();
}

int ClImDrvCtrl::CommandPresenter(int code, QVariant& value)
{
    if (!m_initialized)
        return ERR_NOT_INITIALIZED;
    // The lock is held for the whole command, so commands from the driver thread and from stream
    // or upload workers never interleave on the presenter.
    std::lock_guard<std::mutex> hold(m_commandLock);
    if (!m_presenter || !m_presenter->isOpen())
        return ERR_NOT_OPENED;
    const int r = m_presenter->CommandPresenter(code, value);
    // A transfer that found the camera gone outweighs whatever came back.
    if (!m_presenter->isConnect())
        return ERR_NOT_OPENED;
    // Example: code 104 with a value holding an eKINDRECTID that the presenter accepts (r is 0);
    // the id goes to both existing sources, so pictures already streaming follow the new rect.
    if (r == 0 && code == CodeSetRectId) {
        const auto rectId = static_cast<eKINDRECTID>(rectIdOf(value));
        if (m_sourceThread)
            m_sourceThread->setRectId(rectId);
        if (m_sourceThreadV2)
            m_sourceThreadV2->setRectId(rectId);
    }
    return r;
}

ClSourceImageThread* ClImDrvCtrl::sourceFor(eKINDSTREAM kind) const
{
    if (firstGeneration(kind))
        return m_sourceThread;
    return m_sourceThreadV2;
}

ClStreamConsumerThread* ClImDrvCtrl::consumerFor(eKINDSTREAM kind) const
{
    switch (kind) {
    case KIND_STREAM_JPEG:
        return m_jpegThread;
    case KIND_STREAM_RAW:
        return m_rawThread;
    case KIND_STREAM_JPEG_V2:
        return m_jpegThreadV2;
    case KIND_STREAM_RAW_V2:
        return m_rawThreadV2;
    }
    // Reached only for a value outside the four kinds.
    return nullptr;
}

bool ClImDrvCtrl::isStreaming(eKINDSTREAM kind)
{
    const ClStreamConsumerThread* consumer = validKind(kind) ? consumerFor(kind) : nullptr;
    return consumer && consumer->isRunning();
}

int ClImDrvCtrl::startStream(ClUsbDriver* driver, eKINDSTREAM kind, int frameRate, int quality)
{
    if (!m_initialized)
        return ERR_NOT_INITIALIZED;
    if (!validKind(kind))
        return ERR_FATAL;
    // Example: 0 or 45 become 30, while 15 stays 15.
    if (frameRate < 1 || frameRate > DefaultFrameRate)
        frameRate = DefaultFrameRate;
    const bool first = firstGeneration(kind);

    ClSourceImageThread* source = sourceFor(kind);
    // Only the first stream of a generation creates the source, so a second kind started later
    // shares it; that call's frame rate and quality are not applied to the source.
    if (!source) {
        if (first)
            source = m_sourceThread = new ClSourceImageThread(this, this);
        else
            source = m_sourceThreadV2 = new ClSourceImageThreadV2(this, this);
        QVariant current;
        // startStream holds no lock itself, so this command can take the command mutex; when the
        // command fails the source starts with rect id 0.
        const int rectId = CommandPresenter(CodeGetRectId, current) == 0 ? rectIdOf(current) : 0;
        source->setRectId(static_cast<eKINDRECTID>(rectId));
        // Connected before start so that an immediate end of the source is not missed.
        connect(source, &ClSourceImageThread::sigTerminate, this, &ClImDrvCtrl::slotSourceTerminate);
        source->setFrate(frameRate);
        source->setQuality(quality);
        source->start(QThread::InheritPriority);
    }

    ClStreamConsumerThread* consumer = consumerFor(kind);
    // A running consumer is left as it is, including its frame rate, and the call still reports
    // success.
    if (consumer && consumer->isRunning())
        return 0;
    if (consumer) {  // ended on its own (an undecodable picture): make a new one
        forgetConsumer(kind);
        // A wait of 0 only checks; a consumer still winding down is kept for teardown.
        retire(consumer, 0);
    }
    switch (kind) {
    case KIND_STREAM_JPEG:
        consumer = m_jpegThread = new ClJpegImageThread(this);
        break;
    case KIND_STREAM_RAW:
        consumer = m_rawThread = new ClRawImageThread(this);
        break;
    case KIND_STREAM_JPEG_V2:
        consumer = m_jpegThreadV2 = new ClJpegImageThreadV2(this);
        break;
    case KIND_STREAM_RAW_V2:
        consumer = m_rawThreadV2 = new ClRawImageThreadV2(this);
        break;
    }
    // The first-generation RAW consumer takes pictures straight on the source thread.
    connectConsumer(source, consumer, driver, first, kind == KIND_STREAM_RAW);
    // Every new consumer gets the clamped rate of the call that created it.
    consumer->setFrate(frameRate);
    consumer->start(QThread::InheritPriority);
    return 0;
}

void ClImDrvCtrl::connectConsumer(ClSourceImageThread* source, ClStreamConsumerThread* consumer, ClUsbDriver* driver,
                                  bool first, bool directPictures)
{
    using Source = ClSourceImageThread;
    using Consumer = ClStreamConsumerThread;
    // Source-to-consumer wiring comes first; the consumer is fed even without a driver, but its
    // pictures and ends are then forwarded nowhere.
    connect(source, &Source::sigStartZeroImage, consumer, &Consumer::slotStartZeroImage);
    connect(source, &Source::sigEndZeroImage, consumer, &Consumer::slotEndZeroImage);
    connect(source, &Source::sigSourceImage, consumer, &Consumer::slotSourceImage,
            directPictures ? Qt::DirectConnection : Qt::AutoConnection);
    // Stream failures are wired only for the first generation, both here and toward the driver.
    if (first)
        connect(source, &Source::sigGetStreamFail, consumer, &Consumer::slotGetStreamFail);
    if (!driver)
        return;
    // Each qobject_cast matches only a consumer of that class, so just the picture signal it has
    // is forwarded to the driver.
    if (auto* jpeg = qobject_cast<ClJpegImageThread*>(consumer))
        connect(jpeg, &ClJpegImageThread::sigJpegImage, driver, &ClUsbDriver::sigJpegImage);
    if (auto* raw = qobject_cast<ClRawImageThread*>(consumer))
        connect(raw, &ClRawImageThread::sigRawImage, driver, &ClUsbDriver::sigRawImage);
    connect(consumer, &Consumer::sigStartZeroImage, driver, &ClUsbDriver::slotStartZeroImage);
    connect(consumer, &Consumer::sigEndZeroImage, driver, &ClUsbDriver::slotEndZeroImage);
    connect(consumer, &Consumer::sigTerminate, driver, &ClUsbDriver::sigTerminate);
    if (first)
        connect(consumer, &Consumer::sigGetStreamFail, driver, &ClUsbDriver::sigGetStreamFail);
}

void ClImDrvCtrl::retire(QThread* thread, unsigned long waitMs)
{
    // A forgotten worker stays a child until the controller goes: a source
    // may still be calling into a consumer it was connected to directly, and
    // a queued end names its sender.
    if (!thread->wait(waitMs))
        m_retired.append(thread);
}

void ClImDrvCtrl::forgetConsumer(eKINDSTREAM kind)
{
    // Only the pointer is cleared, so consumerFor no longer finds the consumer; the caller keeps
    // its own pointer and hands it to retire.
    switch (kind) {
    case KIND_STREAM_JPEG:
        m_jpegThread = nullptr;
        break;
    case KIND_STREAM_RAW:
        m_rawThread = nullptr;
        break;
    case KIND_STREAM_JPEG_V2:
        m_jpegThreadV2 = nullptr;
        break;
    case KIND_STREAM_RAW_V2:
        m_rawThreadV2 = nullptr;
        break;
    }
}

void ClImDrvCtrl::stopGeneration(bool first, eKINDSTREAM kind)
{
    if (ClStreamConsumerThread* consumer = consumerFor(kind)) {
        // Order: ask it to stop, forget it, then wait, so a new startStream during the wait
        // creates a fresh consumer rather than reusing this one.
        consumer->slotLoopTerminate();
        forgetConsumer(kind);
        retire(consumer, m_consumerWaitMs);
    }
    // A consumer that ended on its own no longer holds the source.
    if (first ? isStreaming(KIND_STREAM_JPEG) || isStreaming(KIND_STREAM_RAW)
              : isStreaming(KIND_STREAM_JPEG_V2) || isStreaming(KIND_STREAM_RAW_V2))
        return;
    ClSourceImageThread* source = sourceFor(kind);
    if (!source)
        return;
    // Stopped on purpose: its end must not stop streams started later.
    disconnect(source, &ClSourceImageThread::sigTerminate, this, &ClImDrvCtrl::slotSourceTerminate);
    source->slotLoopTerminate();
    // The pointer is cleared before the wait, so the next startStream builds a new source instead
    // of reusing one that is ending.
    if (first)
        m_sourceThread = nullptr;
    else
        m_sourceThreadV2 = nullptr;
    retire(source, m_sourceWaitMs);
}

int ClImDrvCtrl::stopStream(eKINDSTREAM kind)
{
    if (!m_initialized)
        return ERR_NOT_INITIALIZED;
    // An unknown kind has nothing to stop and counts as success.
    if (!validKind(kind))
        return 0;
    // Serialises stops coming from the driver thread and from slotSourceTerminate.
    std::lock_guard<std::mutex> hold(m_streamLock);
    stopGeneration(firstGeneration(kind), kind);
    return 0;
}

void ClImDrvCtrl::setFrameRate(int frameRate, eKINDSTREAM kind)
{
    std::lock_guard<std::mutex> hold(m_commandLock);
    // Unlike startStream, the rate is not clamped here; with no consumer the call does nothing.
    if (ClStreamConsumerThread* consumer = validKind(kind) ? consumerFor(kind) : nullptr)
        consumer->setFrate(frameRate);
}

int ClImDrvCtrl::getFrameRate(eKINDSTREAM kind)
{
    std::lock_guard<std::mutex> hold(m_commandLock);
    const ClStreamConsumerThread* consumer = validKind(kind) ? consumerFor(kind) : nullptr;
    return consumer ? consumer->getFrate() : 0;
}

void ClImDrvCtrl::setQuality(int quality, eKINDSTREAM kind)
{
    std::lock_guard<std::mutex> hold(m_commandLock);
    // The quality goes to the shared source, so it applies to both kinds of the generation.
    if (ClSourceImageThread* source = validKind(kind) ? sourceFor(kind) : nullptr)
        source->setQuality(quality);
}

int ClImDrvCtrl::getQuality(eKINDSTREAM kind)
{
    std::lock_guard<std::mutex> hold(m_commandLock);
    const ClSourceImageThread* source = validKind(kind) ? sourceFor(kind) : nullptr;
    return source ? source->getQuality() : 0;
}

void ClImDrvCtrl::setDriverPath(QString path)
{
    m_driverPath = path;
}

QString ClImDrvCtrl::getDriverPath()
{
    return m_driverPath;
}

QString ClImDrvCtrl::chkAllDeviceInfo()
{
    // A fixed text; no device is queried.
    return QStringLiteral("I make soon --- chkAllDeviceInfo 2011.02.06");
}

int ClImDrvCtrl::getProductId()
{
    return m_id;
}

int ClImDrvCtrl::getStreamingImage(QVariant& value)
{
    // Reads from the first-generation source; without a running source no picture is asked for.
    if (!m_sourceThread || !m_sourceThread->isRunning())
        return ERR_NOT_AVAILABLE;
    return m_sourceThread->getStreamingImage(value);
}

int ClImDrvCtrl::getStreamingImageV2(QVariant& value)
{
    if (!m_sourceThreadV2 || !m_sourceThreadV2->isRunning())
        return ERR_NOT_AVAILABLE;
    return m_sourceThreadV2->getStreamingImage(value);
}

int ClImDrvCtrl::startSendFile(ClUsbDriver* driver, QVariant& value)
{
    if (!m_initialized || !m_presenter || !m_presenter->isOpen())
        return ERR_NOT_INITIALIZED;
    if (value.userType() != QMetaType::QString)
        return ERR_BAD_PARAMETER;
    // One upload at a time, and none beside a first-generation stream.
    if ((m_uploadThread && m_uploadThread->isRunning()) || m_sourceThread)
        return ERR_NOT_AVAILABLE;
    auto* upload = new ClSendFileThread(this, this);
    // A file that cannot be set up is rejected before the previous upload is touched, so
    // uploadThread() keeps pointing at the last upload that started.
    if (!upload->setFileName(value.toString())) {
        delete upload;
        return ERR_NOT_AVAILABLE;
    }
    // The old upload is known not to be running here, so deleting it joins nothing.
    delete m_uploadThread;
    m_uploadThread = upload;
    // Progress is relayed from the presenter through the upload to the driver when one is given.
    connect(m_presenter, &ClDeviceInfo::sigFwUpdateProgress, upload, &ClSendFileThread::sigFwUpdateProgress);
    if (driver)
        connect(upload, &ClSendFileThread::sigFwUpdateProgress, driver, &ClUsbDriver::sigFwUpdateProgress);
    upload->start(QThread::InheritPriority);
    return 0;
}

void ClImDrvCtrl::processSleep(unsigned int time)
{
    QtDXUTTimer timer(nullptr, &ClThreadTiming::clock());
    const double start = timer.getAbsoluteTime();
    // time is in seconds; example: 2 loops until two seconds have passed, and 0 returns without
    // sleeping. Events are handled between slices, so queued signals such as a source's end still
    // arrive during the wait.
    while (timer.getAbsoluteTime() - start < time) {
        ClThreadTiming::sleeper().sleepUs(ProcessSleepSliceUs);
        QCoreApplication::processEvents();
    }
}

void ClImDrvCtrl::setStopWaits(unsigned long consumerMs, unsigned long sourceMs)
{
    // Only stops made afterwards use the new waits.
    m_consumerWaitMs = consumerMs;
    m_sourceWaitMs = sourceMs;
}

void ClImDrvCtrl::slotSourceTerminate(qint32)
{
    // A source stopped on purpose may still have its end queued: only the
    // current sources' ends count.
    QObject* from = sender();
    // A direct call has no sender and always goes ahead.
    if (from && from != m_sourceThread && from != m_sourceThreadV2)
        return;
    // Every kind of both generations is stopped, not only those fed by the source that ended.
    stopStream(KIND_STREAM_RAW);
    stopStream(KIND_STREAM_JPEG);
    stopStream(KIND_STREAM_RAW_V2);
    stopStream(KIND_STREAM_JPEG_V2);
}

void ClImDrvCtrl::stopAllThreads(bool join)
{
    for (eKINDSTREAM kind : {KIND_STREAM_RAW, KIND_STREAM_JPEG, KIND_STREAM_RAW_V2, KIND_STREAM_JPEG_V2})
        stopStream(kind);
    if (m_uploadThread) {
        // The upload is only asked to stop; it is waited for, without limit, only when join is
        // set.
        m_uploadThread->stop();
        if (join)
            m_uploadThread->wait();
    }
    if (!join)
        return;
    // Only workers that outlived their wait are in this list; each is joined without limit and
    // then deleted.
    for (QThread* thread : m_retired) {
        thread->wait();
        delete thread;
    }
    m_retired.clear();
}
