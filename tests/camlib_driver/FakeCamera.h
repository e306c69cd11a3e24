// A scripted camera behind a presenter of our own, plus a clock and a
// sleeper that make every wait of the library's workers cost no time.
//
// FakeRig plugs FakePresenter into the presenter factory for the supported
// models and the fake clock and sleeper into the workers; it puts both back
// when it goes. FakeCamera is shared by the test's thread and the workers,
// so everything in it is guarded by its mutex.
#ifndef TESTS_CAMLIB_DRIVER_FAKECAMERA_H
#define TESTS_CAMLIB_DRIVER_FAKECAMERA_H

#include "ClDeviceInfo.h"
#include "ClPresenterFactory.h"
#include "ClThreadTiming.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace fake {

// A clock that only moves when told to, or when a worker sleeps.
class Clock : public ClWallClock {
public:
    double now() const override { return m_now.load(); }
    void advance(double seconds) { m_now.store(m_now.load() + seconds); }
    void set(double seconds) { m_now.store(seconds); }

private:
    std::atomic<double> m_now{1000.0};
};

// Moves the clock instead of sleeping, and yields briefly so that polling
// workers do not spin. Counts what was asked for.
class Sleeper : public ClSleeper {
public:
    explicit Sleeper(Clock& clock) : m_clock(clock) {}
    void sleepUs(long us) override
    {
        m_clock.advance(us / 1e6);
        m_totalUs += us;
        // Short sleeps are polls: a real pause keeps them from spinning.
        if (us <= 1000)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        else
            std::this_thread::yield();
    }
    long totalUs() const { return m_totalUs.load(); }
    void reset() { m_totalUs = 0; }

private:
    Clock& m_clock;
    std::atomic<long> m_totalUs{0};
};

// A small real JPEG, so that RAW consumers and captureRaw can decode it.
inline QByteArray jpegPicture(int width = 8, int height = 6)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

struct Command {
    int code;
    QVariant argument;
};

// What one camera answers. By default: present, pictures for 100/600/610/611,
// rect id 1 for 103, 0 for everything else.
class FakeCamera {
public:
    using Answer = std::function<int(int code, QVariant& argument)>;

    explicit FakeCamera(Clock* clock) : m_clock(clock) {}

    void setPresent(bool present)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_present = present;
    }
    bool present()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_present;
    }
    // Results for one code, used in turn; the last one stays.
    void script(int code, std::vector<int> results)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_scripts[code] = std::deque<int>(results.begin(), results.end());
    }
    // Replaces the answer to one code.
    void answer(int code, Answer answer)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_answers[code] = std::move(answer);
    }
    // Every command takes this long on the fake clock.
    void setCommandTime(double seconds) { m_commandTime = seconds; }
    // Commands of this code wait until release().
    void block(int code)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_blocked = code;
        m_released = false;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_released = true;
        }
        m_wake.notify_all();
    }
    // Waits (real time, bounded) until a command of this code is blocked.
    bool waitBlocked(int code)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_wake.wait_for(hold, std::chrono::seconds(10), [&] { return m_waiting == code; });
    }

    int run(int code, QVariant& argument)
    {
        Answer custom;
        int result = 0;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            m_commands.push_back({code, argument});
            if (code == m_blocked) {
                m_waiting = code;
                m_wake.notify_all();
                m_wake.wait(hold, [&] { return m_released; });
                m_waiting = -1;
            }
            auto script = m_scripts.find(code);
            if (script != m_scripts.end() && !script->second.empty()) {
                result = script->second.front();
                if (script->second.size() > 1)
                    script->second.pop_front();
            }
            auto found = m_answers.find(code);
            if (found != m_answers.end())
                custom = found->second;
        }
        if (m_clock)
            m_clock->advance(m_commandTime);
        if (custom)
            return custom(code, argument);
        if (result != 0)
            return result;
        switch (code) {
        case 100:
        case 600:
        case 610:
        case 611:
            argument = m_picture;
            break;
        case 103:
            argument = QVariant::fromValue(KIND_RECT_1);
            break;
        default:
            break;
        }
        return 0;
    }

    std::vector<Command> commands()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_commands;
    }
    std::vector<int> codes()
    {
        std::vector<int> out;
        for (const Command& command : commands())
            out.push_back(command.code);
        return out;
    }
    int count(int code)
    {
        int n = 0;
        for (const Command& command : commands())
            n += command.code == code;
        return n;
    }
    void clearCommands()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_commands.clear();
    }
    void setPicture(const QByteArray& picture) { m_picture = picture; }

    std::atomic<int> opens{0};

private:
    Clock* m_clock;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_present = true;
    std::map<int, std::deque<int>> m_scripts;
    std::map<int, Answer> m_answers;
    std::vector<Command> m_commands;
    std::atomic<double> m_commandTime{0};
    int m_blocked = -1;
    int m_waiting = -1;
    bool m_released = false;
    QByteArray m_picture = jpegPicture();
};

class FakePresenter : public ClDeviceInfo {
public:
    FakePresenter(int id, QObject* parent, FakeCamera* camera) : ClDeviceInfo(id, parent), m_camera(camera) {}

    int open() override
    {
        ++m_camera->opens;
        if (m_camera->present() && !isOpen())
            QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        return isOpen() ? 0 : ERR_OPEN_FAILED;
    }
    int CommandPresenter(int code, QVariant& argument) override { return m_camera->run(code, argument); }
    // The presenter's upload progress, as a camera would report it.
    void progress(qint32 percent, qint32 more) { emit sigFwUpdateProgress(percent, more); }

private:
    FakeCamera* m_camera;
};

// The fake cameras of every supported model, the fake clock and sleeper.
class FakeRig {
public:
    FakeRig() : sleeper(clock)
    {
        ClThreadTiming::set(&clock, &sleeper);
        ClPresenterFactory::setMaker([this](int id, QObject* parent) -> ClDeviceInfo* {
            auto* presenter = new FakePresenter(id, parent, &camera(id));
            std::lock_guard<std::mutex> hold(m_lock);
            m_presenters[id] = presenter;
            return presenter;
        });
    }
    ~FakeRig()
    {
        ClPresenterFactory::setMaker(nullptr);
        ClThreadTiming::set(nullptr, nullptr);
    }

    FakeCamera& camera(int id)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto& slot = m_cameras[id];
        if (!slot) {
            slot = std::make_unique<FakeCamera>(&clock);
            slot->setPresent(m_present);
        }
        return *slot;
    }
    // The presenter last made for id; null when none.
    FakePresenter* presenter(int id)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_presenters.find(id);
        return found == m_presenters.end() ? nullptr : found->second;
    }
    // Cameras made from now on are absent.
    void noCameras() { m_present = false; }

    Clock clock;
    Sleeper sleeper;

private:
    std::mutex m_lock;
    std::map<int, std::unique_ptr<FakeCamera>> m_cameras;
    std::map<int, FakePresenter*> m_presenters;
    bool m_present = true;
};

// Handles queued signals until done() holds, for at most a few real seconds.
inline bool pumpUntil(const std::function<bool()>& done, int seconds = 10)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

constexpr int W5j = 0x09A1000E;
constexpr int W5qx = 0x09A10015;
constexpr int W83 = 0x09A1001D;
constexpr int NoPresenter = 0x09A1001B;

}

#endif
