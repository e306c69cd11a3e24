// A simulated camera for the transport tests, a presenter that records what
// the transport tells it, and a QCoreApplication for queued notifications.
#ifndef TESTS_CAMLIB_TRANSPORT_TRANSPORTFIXTURE_H
#define TESTS_CAMLIB_TRANSPORT_TRANSPORTFIXTURE_H

#include "ClDeviceInfo.h"
#include "ClIoDevice.h"

#include <usb/SimUsbHost.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

// Takes every write; answers every read with the bytes of reply (or 0 bytes).
class ReplyModel : public usb::SimDeviceModel {
public:
    usb::SimAnswer onWrite(uint8_t, const uint8_t*, size_t length) override { return {usb::kSuccess, length}; }
    usb::SimAnswer onRead(uint8_t, uint8_t* buffer, size_t capacity) override
    {
        const size_t n = std::min(capacity, reply.size());
        std::memcpy(buffer, reply.data(), n);
        return {usb::kSuccess, n};
    }
    std::string reply = "reply";
};

class RecordingPresenter : public ClDeviceInfo {
public:
    explicit RecordingPresenter(int id) : ClDeviceInfo(id) {}
    // Counted once the presenter has taken it (opened itself), so that a
    // test that saw the count sees the presenter's state too.
    void setConnected(bool connected) override
    {
        ClDeviceInfo::setConnected(connected);
        (connected ? connects : disconnects)++;
    }
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
};

// Waits up to five seconds for condition, running queued calls meanwhile.
inline bool eventually(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}

class TransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "camlib_transport_test";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }
    void TearDown() override { usb::SimUsbHost::instance().detachAll(); }

    std::shared_ptr<usb::SimDevice> attach(usb::SimDeviceSpec spec)
    {
        return usb::SimUsbHost::instance().attach(std::move(spec), model);
    }
    // A device whose polling thread only tries when told to.
    static std::unique_ptr<ClIoDevice> makeDevice(unsigned long id)
    {
        auto device = std::make_unique<ClIoDevice>(id);
        device->pollingThread().setTick(60 * 60 * 1000);
        return device;
    }

    std::shared_ptr<ReplyModel> model = std::make_shared<ReplyModel>();
};

constexpr unsigned long kW5j = 0x09A1000E;
constexpr unsigned long kW83 = 0x09A1001D;

#endif
