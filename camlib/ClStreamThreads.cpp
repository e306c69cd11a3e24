/*
 * Producer threads poll the camera through the controller for pictures at a set rate: code 100 for
 * the first generation, 610 then 611 for the second. Each keeps the latest picture for
 * getStreamingImage and emits it to consumers. Consumer threads take pictures by slot into a
 * mutex-guarded slot and, at their own rate, send them on as JPEG bytes or as decoded images. A
 * source's zero-image, failure and end signals pass through with the consumer's stream kind. Every
 * thread ends on its stop flag, which its destructor sets before waiting for it.
 */
#include "ClStreamThreads.h"

#include "ClImDrvCtrl.h"
#include "ClThreadTiming.h"
#include "QtDXUTTimer.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Picture commands of the two generations.
constexpr int CodePicture = 100;
// 610 opens the stream and 611 asks for each picture after it.
constexpr int CodeStreamStartV2 = 610;
constexpr int CodeStreamNextV2 = 611;
// What a consumer waits between looks for a fresh picture.
constexpr int ConsumerPollMs = 1;
// What a source whose camera closed waits between looks at its stop flag.
constexpr int ClosedWaitMs = 10;

// The worker's stopwatch, on the library's thread clock.
class FrameTimer {
public:
    double now() { return m_timer.getAbsoluteTime(); }

private:
    QtDXUTTimer m_timer{nullptr, &ClThreadTiming::clock()};
};

}

// Rates below 1 count as 1. For example, 30 gives a period of about 0.0333 s.
double framePeriod(int rate)
{
    return 1.0 / std::max(1, rate);
}

int frameRate(double period)
{
    // Truncates toward zero; a period of 0 or less gives 0.
    return period > 0 ? static_cast<int>(1.0 / period) : 0;
}

// --- sources ---------------------------------------------------------------

ClSourceImageThread::ClSourceImageThread(QObject* parent, ClImDrvCtrl* ctrl)
    : QThread(parent), m_ctrl(ctrl), m_id(ctrl ? ctrl->getProductId() : 0)
{
}

ClSourceImageThread::~ClSourceImageThread()
{
    m_stop = true;
    wait();
}

void ClSourceImageThread::setFrate(int rate)
{
    m_period = framePeriod(rate);
}

int ClSourceImageThread::getFrate() const
{
    return frameRate(m_period);
}

void ClSourceImageThread::setQuality(int quality)
{
    m_quality = quality;
}

int ClSourceImageThread::getQuality() const
{
    return m_quality;
}

void ClSourceImageThread::setRectId(eKINDRECTID rectId)
{
    m_rectId = rectId;
}

eKINDRECTID ClSourceImageThread::getRectId() const
{
    return static_cast<eKINDRECTID>(m_rectId.load());
}

void ClSourceImageThread::slotLoopTerminate()
{
    m_stop = true;
}

void ClSourceImageThread::slotSendStopStream() {}

// Answers only a string list naming this thread's rect and quality, both as valid numbers. The
// copy is made under the lock that askPicture and deliver take.
int ClSourceImageThread::getStreamingImage(QVariant& value)
{
    if (value.userType() != QMetaType::QStringList)
        return ERR_NOT_AVAILABLE;
    const QStringList args = value.toStringList();
    bool rectOk = false;
    bool qualityOk = false;
    if (args.size() < 2 || args[0].toInt(&rectOk) != m_rectId || args[1].toInt(&qualityOk) != m_quality ||
        !rectOk || !qualityOk)
        return ERR_NOT_AVAILABLE;
    std::lock_guard<std::mutex> hold(m_latestLock);
    // A stream whose camera stopped answering has no fresh picture to offer.
    if (!m_lastOk || m_latest.isEmpty())
        return ERR_NOT_AVAILABLE;
    value = m_latest;
    return 0;
}

int ClSourceImageThread::askPicture(int code, QVariant& value)
{
    // The request carries the rect and the quality as strings.
    value = QStringList{QString::number(m_rectId), QString::number(m_quality)};
    const int r = m_ctrl->CommandPresenter(code, value);
    std::lock_guard<std::mutex> hold(m_latestLock);
    // Stored under the lock, so getStreamingImage sees the result of the latest request.
    m_lastOk = r == 0;
    return r;
}

// Acts only on the first no-image answer in a row: it clears the kept picture and signals once.
void ClSourceImageThread::enterZero()
{
    if (m_zero)
        return;
    {
        std::lock_guard<std::mutex> hold(m_latestLock);
        m_latest.clear();
    }
    emit sigStartZeroImage(m_id);
    m_zero = true;
}

void ClSourceImageThread::leaveZero()
{
    if (!m_zero)
        return;
    emit sigEndZeroImage(m_id);
    m_zero = false;
}

void ClSourceImageThread::deliver(const QVariant& value)
{
    // Any answer with a picture ends the zero state before the value is checked.
    leaveZero();
    if (value.userType() != QMetaType::QByteArray)
        return;
    const QByteArray picture = value.toByteArray();
    {
        std::lock_guard<std::mutex> hold(m_latestLock);
        m_latest = picture;
    }
    // The status sent is always 0.
    emit sigSourceImage(m_id, 0, picture);
}

void ClSourceImageThread::finish()
{
    leaveZero();
    emit sigTerminate(m_id);
}

void ClSourceImageThread::run()
{
    FrameTimer timer;
    while (!m_stop) {
        const double t0 = timer.now();
        QVariant value;
        const int r = askPicture(CodePicture, value);
        // Neither this nor the timeout case waits for the frame period; the next request goes out
        // at once.
        if (r == ERR_NO_IMAGE) {
            enterZero();
            continue;
        }
        if (r == ERR_TRANSFER_TIMEOUT) {
            // More than MaxTimeouts timeouts, counted in m_timeouts, end the loop with a failure
            // signal.
            if (++m_timeouts > MaxTimeouts) {
                emit sigGetStreamFail(m_id);
                break;
            }
            continue;
        }
        if (r == ERR_NOT_OPENED) {
            // The camera closed: wait quietly until we are stopped.
            while (!m_stop)
                ClThreadTiming::sleepUnlessStopped(ClosedWaitMs, m_stop);
            break;
        }
        // Any other error signals failure once and stops the loop.
        if (r != 0) {
            emit sigGetStreamFail(m_id);
            m_stop = true;
            continue;
        }
        deliver(value);
        ClThreadTiming::pace(t0, timer.now(), m_period, m_stop);
    }
    finish();
}

ClSourceImageThreadV2::ClSourceImageThreadV2(QObject* parent, ClImDrvCtrl* ctrl) : ClSourceImageThread(parent, ctrl)
{
}

void ClSourceImageThreadV2::run()
{
    FrameTimer timer;
    while (!m_stop) {
        const double t0 = timer.now();
        QVariant value;
        // m_started is set after the first request whatever its answer, so 610 goes out only once
        // per run.
        const int r = askPicture(m_started ? CodeStreamNextV2 : CodeStreamStartV2, value);
        m_started = true;
        if (r == ERR_NO_IMAGE) {
            enterZero();
            continue;
        }
        // Unlike the first generation, every other error stops the loop with no failure signal.
        if (r != 0) {
            m_stop = true;
            continue;
        }
        deliver(value);
        ClThreadTiming::pace(t0, timer.now(), m_period, m_stop);
    }
    finish();
}

// --- consumers -------------------------------------------------------------

ClStreamConsumerThread::ClStreamConsumerThread(QObject* parent, eKINDSTREAM kind) : QThread(parent), m_kind(kind) {}

ClStreamConsumerThread::~ClStreamConsumerThread()
{
    m_stop = true;
    wait();
}

void ClStreamConsumerThread::setFrate(int rate)
{
    m_period = framePeriod(rate);
}

int ClStreamConsumerThread::getFrate() const
{
    return frameRate(m_period);
}

void ClStreamConsumerThread::slotLoopTerminate()
{
    m_stop = true;
}

// A picture that cannot take the lock in time is dropped. An empty picture stops the thread and
// clears the kept one only when endsOnEmptyPicture says so.
void ClStreamConsumerThread::slotSourceImage(qint32 lProductId, qint32 lStatus, QByteArray data)
{
    if (!lockWithin())
        return;  // the decoder held the picture too long: this one is dropped
    m_id = lProductId;
    m_status = lStatus;
    if (!data.isEmpty()) {
        m_latest = data;
        m_fresh = true;
    } else if (endsOnEmptyPicture()) {
        m_stop = true;
        m_latest.clear();
    }
    m_lock.unlock();
}

void ClStreamConsumerThread::slotStartZeroImage(qint32 lProductId)
{
    clearLatest();
    emit sigStartZeroImage(lProductId, m_kind);
}

void ClStreamConsumerThread::slotEndZeroImage(qint32 lProductId)
{
    emit sigEndZeroImage(lProductId, m_kind);
}

void ClStreamConsumerThread::slotGetStreamFail(qint32 lProductId)
{
    clearLatest();
    emit sigGetStreamFail(lProductId, m_kind);
}

bool ClStreamConsumerThread::lockWithin()
{
    // Tries in 1 ms steps: the other side holds the lock only to copy a picture.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LockWaitMs);
    // Gives up after LockWaitMs.
    while (!m_lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// locked tells the caller whether the lock was taken, so "busy" can be told apart from "nothing
// new".
bool ClStreamConsumerThread::takeFresh(QByteArray& picture, qint32& id, qint32& status, bool& locked)
{
    locked = lockWithin();
    if (!locked)
        return false;
    const bool fresh = m_fresh && !m_latest.isEmpty();
    if (fresh) {
        m_fresh = false;
        picture = m_latest;
        id = m_id;
        status = m_status;
    }
    m_lock.unlock();
    return fresh;
}

bool ClStreamConsumerThread::latestEmpty()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_latest.isEmpty();
}

void ClStreamConsumerThread::clearLatest()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_latest.clear();
}

ClJpegImageThread::ClJpegImageThread(QObject* parent, eKINDSTREAM kind) : ClStreamConsumerThread(parent, kind) {}

void ClJpegImageThread::run()
{
    FrameTimer timer;
    while (!m_stop) {
        const double t0 = timer.now();
        QByteArray picture;
        qint32 id = 0;
        qint32 status = 0;
        bool locked = false;
        // With nothing new, waits 1 ms instead of a whole frame period.
        if (!takeFresh(picture, id, status, locked)) {
            ClThreadTiming::sleeper().sleepMs(ConsumerPollMs);
            continue;
        }
        emit sigJpegImage(id, status, picture);
        ClThreadTiming::pace(t0, timer.now(), m_period, m_stop);
    }
    qint32 id = 0;
    {
        // m_id is written by the slot thread, so it is read under the lock.
        std::lock_guard<std::mutex> hold(m_lock);
        id = m_id;
    }
    emit sigTerminate(id, m_kind);
}

ClRawImageThread::ClRawImageThread(QObject* parent, eKINDSTREAM kind) : ClStreamConsumerThread(parent, kind) {}

// Keeps the last decoded image and sends it out every period. A lock that times out skips the
// pacing and tries again at once.
void ClRawImageThread::run()
{
    FrameTimer timer;
    QImage image;
    qint32 id = 0;
    qint32 status = 0;
    while (!m_stop) {
        const double t0 = timer.now();
        QByteArray picture;
        bool locked = false;
        if (takeFresh(picture, id, status, locked)) {
            // An undecodable picture ends the stream.
            if (!image.loadFromData(picture, "JPG")) {
                image = QImage();
                m_stop = true;
            }
        } else if (!locked) {
            continue;
        }
        // A picture cleared by the zero-image or failure slots drops the held image, so it stops
        // going out.
        if (!image.isNull() && latestEmpty())
            image = QImage();
        // The current picture goes out every frame, new or not.
        if (!image.isNull())
            emit sigRawImage(id, status, image);
        ClThreadTiming::pace(t0, timer.now(), m_period, m_stop);
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        id = m_id;
    }
    emit sigTerminate(id, m_kind);
}
