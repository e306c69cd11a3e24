/*
 * Runs the re-open loop for one device. startPolling counts a request and starts the thread only
 * when none is active; run tries openDevice once a tick or on slotPolling, then announces the
 * camera outside the lock. m_requests lets a close that arrives during an attempt or an
 * announcement keep the loop going.
 */
#include "ClPollingThread.h"

#include "ClDeviceInfo.h"
#include "ClIoDevice.h"
#include "ClUsbDriver.h"

#include <chrono>

ClPollingThread::ClPollingThread() : QThread(nullptr) {}

ClPollingThread::~ClPollingThread()
{
    stop();
    wait();
}

void ClPollingThread::setDevice(ClIoDevice* device, quint32 id)
{
    std::unique_lock<std::mutex> locker(m_lock);
    m_device = device;
    m_id = id;
}

void ClPollingThread::startPolling()
{
    std::unique_lock<std::mutex> locker(m_lock);
    // Counted even while active: run compares the count before and after an attempt to see a close
    // that came meanwhile.
    ++m_requests;
    if (m_active)
        return;
    m_active = true;
    m_stopRequested = false;
    locker.unlock();
    // An earlier run may still be leaving after its announcement.
    wait();
    start(QThread::IdlePriority);
}

void ClPollingThread::stop()
{
    std::unique_lock<std::mutex> locker(m_lock);
    m_stopRequested = true;
    m_wake.notify_all();
}

bool ClPollingThread::isPolling() const
{
    std::unique_lock<std::mutex> locker(m_lock);
    return m_active;
}

void ClPollingThread::setTick(unsigned long ms)
{
    std::unique_lock<std::mutex> locker(m_lock);
    m_tickMs = ms;
}

void ClPollingThread::slotPolling()
{
    std::unique_lock<std::mutex> locker(m_lock);
    m_wakeRequested = true;
    m_wake.notify_all();
}

void ClPollingThread::run()
{
    std::unique_lock<std::mutex> locker(m_lock);
    for (;;) {
        // wait_for also returns on timeout, so each tick yields one attempt; the predicate keeps a
        // stop or a wake sent before the wait from being lost.
        m_wake.wait_for(locker, std::chrono::milliseconds(m_tickMs),
                        [this] { return m_stopRequested || m_wakeRequested; });
        m_wakeRequested = false;
        if (m_stopRequested)
            break;
        const quint64 seen = m_requests;
        ClIoDevice* device = m_device;
        const quint32 id = m_id;
        // Unlocked because a failing openDevice starts polling again, which takes m_lock.
        locker.unlock();
        const bool opened = device && device->openDevice();
        locker.lock();
        // A close that came during the attempt wants the camera found again.
        if (!opened || m_requests != seen)
            continue;
        locker.unlock();
        if (ClDeviceInfo* presenter = device->presenter())
            presenter->setConnected(true);
        if (ClUsbDriver* driver = device->driver())
            driver->open(static_cast<int>(id));
        locker.lock();
        // Unchanged count: nobody asked again during the announcement, so the thread ends.
        if (m_requests == seen)
            break;
    }
    m_stopRequested = false;
    // Cleared under the lock, so a later startPolling starts a fresh run.
    m_active = false;
}
