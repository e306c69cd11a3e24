// A stopwatch on the system clock, in seconds. The reference points it keeps
// are whole seconds; the readings carry the fraction of the current second.
// Used by the one thread that owns it; no lock. Signals are emitted on the
// calling thread.
#ifndef QTDXUTTIMER_H
#define QTDXUTTIMER_H

#include <QObject>

// Where the timer reads the time: seconds since 1970 with the fraction.
class ClWallClock {
public:
    virtual ~ClWallClock() = default;
    virtual double now() const = 0;
};

// The system time of day, to the microsecond.
class ClSystemWallClock : public ClWallClock {
public:
    double now() const override;
};

class QtDXUTTimer : public QObject {
    Q_OBJECT
public:
    // clock null: the system time of day. A given clock must outlive the timer.
    explicit QtDXUTTimer(QObject* parent = nullptr, const ClWallClock* clock = nullptr);

    // The clock reading; emits absoluteTime with it.
    double getAbsoluteTime();
    // Seconds since the base: whole seconds while stopped, the running
    // clock's reading less the base otherwise; emits elapsedTime with it.
    double getElapsedTime();
    bool isStopped() const { return m_stopped; }

signals:
    void absoluteTime(double seconds);
    void elapsedTime(double seconds);

public slots:
    void reset();
    // Resumes so that the time spent stopped does not count.
    void start();
    // A second stop keeps the first stop time.
    void stop();
    void advance();

private:
    double now() const;

    bool m_stopped = true;
    qint64 m_stopTime = 0;  // 0: not stopped at any time
    qint64 m_baseTime = 0;
    const ClWallClock* m_clock;
};

#endif
