// Re-opens one camera after it failed to open or was closed: one attempt a
// tick (1000 ms) until the device opens, then marks the presenter connected,
// tells the driver the camera is back, and ends.
//
// Threads: startPolling, stop and slotPolling may be called from any
// thread; the attempt runs on the polling thread itself. m_lock guards the
// flags and the wait, so a stop or a new request is never lost between the
// flag test and the wait.
#ifndef CLPOLLINGTHREAD_H
#define CLPOLLINGTHREAD_H

#include <QThread>

#include <condition_variable>
#include <mutex>

class ClIoDevice;

class ClPollingThread : public QThread {
    Q_OBJECT
public:
    static constexpr unsigned long DefaultTickMs = 1000;

    ClPollingThread();
    // Stops the thread and waits for it.
    ~ClPollingThread() override;

    // Set by the owning ClIoDevice before the first start.
    void setDevice(ClIoDevice* device, quint32 id);
    // Starts the thread at idle priority unless it is already polling; a
    // request that comes while a successful attempt is being announced makes
    // the thread poll on instead of ending.
    void startPolling();
    // Asks the thread to end and wakes it; does not wait.
    void stop();
    // True between startPolling and the end of the thread's polling.
    bool isPolling() const;
    // The pause before each attempt; tests shorten it.
    void setTick(unsigned long ms);

public slots:
    // One attempt now.
    void slotPolling();

protected:
    void run() override;

private:
    ClIoDevice* m_device = nullptr;
    // Standard rather than Qt locks, so the race checker sees every hand-over.
    std::condition_variable m_wake;
    mutable std::mutex m_lock;
    quint32 m_id = 0;
    bool m_stopRequested = false;
    bool m_active = false;
    bool m_wakeRequested = false;
    quint64 m_requests = 0;
    unsigned long m_tickMs = DefaultTickMs;
};

#endif
