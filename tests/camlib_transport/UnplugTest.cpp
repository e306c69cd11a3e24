// The unplug notification and the polling thread's announcement reach the
// driver; the notification only through the constructing thread's loop.
#include "ClUsbDriver.h"
#include "TransportFixture.h"

#include <mutex>
#include <vector>

namespace {

// Records what the transport tells the driver, from whichever thread.
class RecordingDriver : public ClUsbDriver {
public:
    // Called from whichever thread reopens the device, hence the lock.
    void open(int id) override
    {
        std::lock_guard<std::mutex> guard(lock);
        opened.push_back(id);
    }
    void close(int id) override
    {
        std::lock_guard<std::mutex> guard(lock);
        closed.push_back(id);
        // Closing from inside the callback lets the test see the device released once the
        // notification reached the driver; device is null when a test gives none.
        if (device)
            device->closeDevice();
    }
    // Returns a copy taken under the lock, so the caller reads it without racing the other thread.
    std::vector<int> openedIds()
    {
        std::lock_guard<std::mutex> guard(lock);
        return opened;
    }
    std::vector<int> closedIds()
    {
        std::lock_guard<std::mutex> guard(lock);
        return closed;
    }

    ClIoDevice* device = nullptr;
    std::mutex lock;
    std::vector<int> opened, closed;
};

TEST_F(TransportTest, unplugReachesTheDriverThroughTheEventLoopAndPollingBringsItBack)
{
    auto sim = attach(usb::SimDeviceSpec::twoPairs(0x001D));
    RecordingDriver driver;
    RecordingPresenter presenter(kW83);
    auto device = makeDevice(kW83);
    driver.device = device.get();
    device->setDriver(&driver);
    device->setPresenter(&presenter);
    ASSERT_TRUE(device->openDevice());

    sim->unplug();
    // Nothing happens until the loop runs.
    EXPECT_TRUE(driver.closedIds().empty());
    EXPECT_TRUE(eventually([&] { return driver.closedIds().size() == 1; }));
    EXPECT_EQ(driver.closedIds().front(), int(kW83));
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(sim->openHandles(), 0);
    // Re-enumerating the vanished camera came to nothing.
    EXPECT_EQ(sim->reEnumerateCount(), 0);
    EXPECT_TRUE(device->pollingThread().isPolling());

    sim->replug();
    device->pollingThread().slotPolling();
    // The reopen reaches the driver's open with the same id.
    EXPECT_TRUE(eventually([&] { return driver.openedIds().size() == 1; }));
    EXPECT_EQ(driver.openedIds().front(), int(kW83));
    EXPECT_TRUE(eventually([&] { return presenter.connects == 1; }));
    EXPECT_TRUE(device->isOpen());
    // The reopen adds no second close.
    EXPECT_EQ(driver.closedIds().size(), 1u);
    device->closeDevice();
    device.reset();
}

TEST_F(TransportTest, notificationRoutineActsOnTerminationAlone)
{
    RecordingDriver driver;
    // Driver and device id, as the routine receives them through its context argument.
    stRefCon refcon{&driver, quint32(kW5j)};
    // A message other than termination is ignored.
    deviceNotificationRoutine(&refcon, nullptr, 0xE0000020u, nullptr);
    deviceNotificationRoutine(&refcon, nullptr, usb::kMessageServiceIsTerminated, nullptr);
    stRefCon noDriver{nullptr, quint32(kW5j)};
    // Termination with no driver, or with no context at all, calls no one.
    deviceNotificationRoutine(&noDriver, nullptr, usb::kMessageServiceIsTerminated, nullptr);
    deviceNotificationRoutine(nullptr, nullptr, usb::kMessageServiceIsTerminated, nullptr);
    // Only the one termination with a driver closed anything.
    EXPECT_EQ(driver.closedIds(), std::vector<int>{int(kW5j)});
}

// A notification queued for a device destroyed before the loop ran does nothing.
TEST_F(TransportTest, noNotificationAfterTheDeviceIsGone)
{
    auto sim = attach(usb::SimDeviceSpec::onePair(0x000E));
    RecordingDriver driver;
    auto device = makeDevice(kW5j);
    device->setDriver(&driver);
    ASSERT_TRUE(device->openDevice());
    sim->unplug();
    // The close runs after the notification was queued but before the loop ran.
    device->closeDevice();
    device.reset();
    // The queued notification runs now, after the device is destroyed, and must reach no driver.
    QCoreApplication::processEvents();
    EXPECT_TRUE(driver.closedIds().empty());
}

}  // namespace
