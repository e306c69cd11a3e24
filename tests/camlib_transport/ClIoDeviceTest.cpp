// ClIoDevice over the simulated host: open, pipes, transfers, close, polling.
#include "TransportFixture.h"

namespace {

using usb::SimDeviceSpec;
using usb::SimOpenStep;

TEST_F(TransportTest, missingCameraStartsOnePollingThread)
{
    // makeDevice sets an hour-long tick, so the polling thread only tries again when slotPolling
    // is called by hand.
    auto device = makeDevice(kW5j);
    // Atomic because the started handler runs on the polling thread while this thread reads the
    // count.
    std::atomic<int> starts{0};
    // Runs on the polling thread as it starts.
    QObject::connect(&device->pollingThread(), &QThread::started, [&] { ++starts; });
    // Another product of the vendor is not the camera.
    attach(SimDeviceSpec::onePair(0x000F));
    // kW5j ends in 0x000E, so the attached 0x000F camera is no match; the open fails and polling
    // starts.
    EXPECT_FALSE(device->openDevice());
    // The thread starts asynchronously, so the count is waited for rather than read at once.
    EXPECT_TRUE(eventually([&] { return starts == 1; }));
    // A second failed open while polling already runs must not start the thread again.
    EXPECT_FALSE(device->openDevice());
    // A poll that still finds no matching camera leaves polling on.
    device->pollingThread().slotPolling();
    EXPECT_TRUE(device->pollingThread().isPolling());
    EXPECT_EQ(starts, 1);
}

TEST_F(TransportTest, matchesVendorAndLowHalfOfTheId)
{
    // Each case pairs a device id with the descriptor values of the simulated camera and whether
    // the open should succeed.
    const struct {
        unsigned long id;
        uint16_t vendor, product;
        bool opens;
    } cases[] = {
        {kW5j, 0x09A1, 0x000E, true},
        {0x1234000E, 0x09A1, 0x000E, true},   // the upper half is not consulted
        {kW5j, 0x1234, 0x000E, false},        // only the camera vendor
        {kW5j, 0x09A1, 0x000F, false},
    };
    for (const auto& c : cases) {
        SimDeviceSpec spec = SimDeviceSpec::onePair(c.product);
        spec.vendorId = c.vendor;
        auto sim = attach(spec);
        auto device = makeDevice(c.id);
        // In the second case 0x1234000E has the low half 0x000E, equal to the product, and the
        // vendor is still 0x09A1, so the open succeeds although the id's upper half differs.
        EXPECT_EQ(device->openDevice(), c.opens) << std::hex << c.id;
        EXPECT_EQ(device->isOpen(), c.opens);
        // Polling runs exactly when the open failed.
        EXPECT_EQ(device->pollingThread().isPolling(), !c.opens);
        // Detaching keeps each case's device from finding the previous case's camera.
        usb::SimUsbHost::instance().detachAll();
    }
}

// Every step of an open that fails leaves nothing held and the camera polled for.
TEST_F(TransportTest, everyFailingOpenStepReleasesWhatItTook)
{
    // The steps in the order an open takes them; each case fails one and expects everything taken
    // before it to be released.
    const SimOpenStep steps[] = {
        SimOpenStep::DeviceOpen,   SimOpenStep::NumberOfConfigurations, SimOpenStep::ConfigurationValue,
        SimOpenStep::SetConfiguration, SimOpenStep::FirstInterface, SimOpenStep::InterfaceOpen,
        SimOpenStep::NumEndpoints, SimOpenStep::PipeProperties,
    };
    for (SimOpenStep step : steps) {
        // 0x001D is the low half of kW83, so this camera matches.
        auto sim = attach(SimDeviceSpec::twoPairs(0x001D));
        sim->failOpenStep(step);
        auto device = makeDevice(kW83);
        // Streaming the step number names the step in any failure message.
        EXPECT_FALSE(device->openDevice()) << int(step);
        // No handle survives the failure, whichever step it came at.
        EXPECT_EQ(sim->openHandles(), 0) << int(step);
        EXPECT_TRUE(device->pollingThread().isPolling());
        const auto pipes = device->pipes();
        // All four pipe numbers are zero, so no pipe of the failed attempt stays recorded.
        EXPECT_EQ(pipes.in1 | pipes.out1 | pipes.in2 | pipes.out2, 0);
        // The next attempt, with the step healed, opens.
        EXPECT_TRUE(device->openDevice()) << int(step);
        device->closeDevice();
        EXPECT_EQ(sim->openHandles(), 0);
        usb::SimUsbHost::instance().detachAll();
    }
    // Zero configurations is a failure of its own.
    SimDeviceSpec spec = SimDeviceSpec::onePair(0x000E);
    // The camera has no configuration at all, which the open must reject without holding a handle.
    spec.configurations = 0;
    auto sim = attach(spec);
    auto device = makeDevice(kW5j);
    EXPECT_FALSE(device->openDevice());
    EXPECT_EQ(sim->openHandles(), 0);
}

TEST_F(TransportTest, aNotificationThatCannotBeInstalledDoesNotFailTheOpen)
{
    auto sim = attach(SimDeviceSpec::onePair(0x000E));
    sim->failOpenStep(SimOpenStep::Notification);
    auto device = makeDevice(kW5j);
    // Without the unplug notification the open still succeeds, and because it succeeded no polling
    // starts.
    EXPECT_TRUE(device->openDevice());
    EXPECT_FALSE(device->pollingThread().isPolling());
}

TEST_F(TransportTest, onlyTheFirstTwoBulkPipesOfEachDirectionAreRecorded)
{
    using usb::kBulk;
    using usb::kInterrupt;
    using usb::kIsochronous;
    // alt0 and alt1 list the endpoints of alternate settings 0 and 1; expect holds the recorded
    // pipe numbers, counted from 1 by position in the interface.
    const struct {
        const char* name;
        std::vector<usb::SimEndpoint> alt0, alt1;
        ClIoDevice::Pipes expect;
        bool secondPair;
        int alternate;
    } cases[] = {
        {"one pair", {{0x81}, {0x01}}, {}, {1, 2, 0, 0}, false, 0},
        {"two pairs", {{0x81}, {0x01}, {0x82}, {0x02}}, {}, {1, 2, 3, 4}, true, 0},
        {"mixed",
         {{0x83, kInterrupt}, {0x01}, {0x84, kIsochronous}, {0x81}, {0x02}, {0x82}, {0x85}, {0x03}},
         {},
         {4, 2, 6, 5},
         true,
         0},
        {"alternate setting 1", {}, {{0x81}, {0x01}}, {1, 2, 0, 0}, false, 1},
    };
    for (const auto& c : cases) {
        SimDeviceSpec spec;
        spec.productId = 0x0015;
        spec.alt0 = c.alt0;
        spec.alt1 = c.alt1;
        auto sim = attach(spec);
        // 0x09A10015 ends in the spec's product 0x0015.
        auto device = makeDevice(0x09A10015);
        ASSERT_TRUE(device->openDevice()) << c.name;
        const auto pipes = device->pipes();
        // In "mixed", positions 1 and 3 are interrupt and isochronous and are skipped; the first
        // bulk IN (address bit 0x80 set) is 0x81 at 4, the first bulk OUT is 0x01 at 2, then 0x82
        // at 6 and 0x02 at 5, giving {4, 2, 6, 5}, while 0x85 and 0x03 at 7 and 8 are ignored.
        EXPECT_EQ(pipes.in1, c.expect.in1) << c.name;
        EXPECT_EQ(pipes.out1, c.expect.out1) << c.name;
        EXPECT_EQ(pipes.in2, c.expect.in2) << c.name;
        EXPECT_EQ(pipes.out2, c.expect.out2) << c.name;
        // A second pair is reported only when both in2 and out2 were found.
        EXPECT_EQ(device->hasSecondPair(), c.secondPair) << c.name;
        // "alternate setting 1" has no endpoints in setting 0, and the open ends on setting 1,
        // where its pipes are.
        EXPECT_EQ(sim->currentAlternateSetting(), c.alternate) << c.name;
        // Each recorded pipe was reset as it was found.
        EXPECT_EQ(sim->resetPipeCount(), c.secondPair ? 4 : 2) << c.name;
        device->closeDevice();
        usb::SimUsbHost::instance().detachAll();
    }
}

TEST_F(TransportTest, transfersGoToTheirPipeWithTheCallersTimeout)
{
    auto sim = attach(SimDeviceSpec::twoPairs(0x001D));
    auto device = makeDevice(kW83);
    ASSERT_TRUE(device->openDevice());
    char buffer[64];
    // 999 is a sentinel: reading 3 afterwards proves the count was written.
    unsigned long n = 999;
    // Zero is the success code of every transfer call.
    EXPECT_EQ(device->writeEP("abc", 3, &n, 5000), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(device->readEP(buffer, sizeof buffer, &n, 5000), 0);
    EXPECT_EQ(std::string(buffer, n), "reply");
    EXPECT_EQ(device->writeEP2("de", 2, &n, 1000), 0);
    // Asking for 3 bytes cuts the model's "reply" to "rep".
    EXPECT_EQ(device->readEP2(buffer, 3, &n, 1000), 0);
    EXPECT_EQ(std::string(buffer, n), "rep");
    const auto log = sim->transfers();
    ASSERT_EQ(log.size(), 4u);
    // Transfers are logged in call order, each on its own endpoint with the timeout the caller
    // passed.
    const uint8_t endpoints[] = {usb::kEp1Out, usb::kEp1In, usb::kEp2Out, usb::kEp2In};
    const uint32_t timeouts[] = {5000, 5000, 1000, 1000};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i].endpoint, endpoints[i]);
        EXPECT_EQ(log[i].timeoutMs, timeouts[i]);
    }
    // A zero-length answer is a success with nothing read.
    model->reply.clear();
    n = 999;
    EXPECT_EQ(device->readEP(buffer, sizeof buffer, &n, 5000), 0);
    EXPECT_EQ(n, 0u);
}

TEST_F(TransportTest, failedTransfersLeaveTheCountAndOnlyLossMarksDisconnected)
{
    // Failure, Timeout and Stall leave the presenter connected; NotResponding and NoDevice count
    // as a lost camera.
    const struct {
        usb::SimFault fault;
        bool disconnects;
    } cases[] = {
        {usb::SimFault::Failure, false},      {usb::SimFault::Timeout, false},
        {usb::SimFault::Stall, false},        {usb::SimFault::NotResponding, true},
        {usb::SimFault::NoDevice, true},
    };
    auto sim = attach(SimDeviceSpec::onePair(0x000E));
    RecordingPresenter presenter(kW5j);
    auto device = makeDevice(kW5j);
    device->setPresenter(&presenter);
    ASSERT_TRUE(device->openDevice());
    for (const auto& c : cases) {
        const int before = presenter.disconnects;
        char buffer[8];
        // 77 is a sentinel that a failed transfer must leave unchanged.
        unsigned long n = 77;
        sim->injectFault(c.fault);
        // One is the failure code.
        EXPECT_EQ(device->readEP(buffer, sizeof buffer, &n, 5000), 1);
        EXPECT_EQ(n, 77u);
        sim->injectFault(c.fault);
        EXPECT_EQ(device->writeEP("x", 1, &n, 5000), 1);
        EXPECT_EQ(n, 77u);
        // A lost camera reports one disconnect for the read and one for the write, so 2; the other
        // faults report none.
        EXPECT_EQ(presenter.disconnects - before, c.disconnects ? 2 : 0);
        // Nothing here closes the device.
        EXPECT_TRUE(device->isOpen());
    }
    // Losing the camera in a transfer does not start polling; only a failed open or a close does
    // here.
    EXPECT_FALSE(device->pollingThread().isPolling());
    device->closeDevice();
}

TEST_F(TransportTest, transfersOnAClosedDeviceOrMissingPipeNeverReachUsb)
{
    auto sim = attach(SimDeviceSpec::onePair(0x000E));
    auto device = makeDevice(kW5j);
    char buffer[8];
    unsigned long n = 5;
    // Before any open there is no pipe to use.
    EXPECT_EQ(device->readEP(buffer, sizeof buffer, &n, 5000), 1);
    ASSERT_TRUE(device->openDevice());
    // A one-pair camera records no second pair, so the ep2 calls fail even while the device is
    // open.
    EXPECT_EQ(device->readEP2(buffer, sizeof buffer, &n, 5000), 1);
    EXPECT_EQ(device->writeEP2("x", 1, &n, 5000), 1);
    device->closeDevice();
    EXPECT_EQ(device->writeEP("x", 1, &n, 5000), 1);
    // n keeps its 5 through all four refusals.
    EXPECT_EQ(n, 5u);
    // None of the four calls reached the simulated bus.
    EXPECT_EQ(sim->transferCount(), 0u);
}

TEST_F(TransportTest, resetPipeClearsEveryRecordedPipe)
{
    auto one = attach(SimDeviceSpec::onePair(0x000E));
    auto two = attach(SimDeviceSpec::twoPairs(0x001D));
    auto w5j = makeDevice(kW5j);
    auto w83 = makeDevice(kW83);
    // With nothing open there is no pipe to clear, so neither camera's count changes.
    w5j->resetPipe();   // nothing open: nothing to clear
    ASSERT_TRUE(w5j->openDevice());
    ASSERT_TRUE(w83->openDevice());
    w5j->resetPipe();
    w83->resetPipe();
    // One clear per recorded pipe: two for one pair, four for two pairs.
    EXPECT_EQ(one->clearStallCount(), 2);
    EXPECT_EQ(two->clearStallCount(), 4);
}

TEST_F(TransportTest, closeReleasesReEnumeratesAndPolls)
{
    // Both specs use product 0x000E, so kW5j matches whichever one is attached.
    for (auto spec : {SimDeviceSpec::onePair(0x000E), SimDeviceSpec::twoPairs(0x000E)}) {
        auto sim = attach(spec);
        auto device = makeDevice(kW5j);
        ASSERT_TRUE(device->openDevice());
        EXPECT_GT(sim->openHandles(), 0);
        device->closeDevice();
        EXPECT_EQ(sim->openHandles(), 0);
        // Closing re-enumerates the camera exactly once.
        EXPECT_EQ(sim->reEnumerateCount(), 1);
        EXPECT_FALSE(device->isOpen());
        EXPECT_TRUE(device->pollingThread().isPolling());
        // The re-enumerated camera is found again.
        device->pollingThread().slotPolling();
        EXPECT_TRUE(eventually([&] { return device->isOpen(); }));
        // Polling stops once the device is open again.
        EXPECT_TRUE(eventually([&] { return !device->pollingThread().isPolling(); }));
        device->closeDevice();
        usb::SimUsbHost::instance().detachAll();
    }
}

TEST_F(TransportTest, closingANeverOpenedDeviceOnlyPollsAndDestroysAtOnce)
{
    auto sim = attach(SimDeviceSpec::onePair(0x000E));
    QElapsedTimer timer;
    timer.start();
    {
        auto device = std::make_unique<ClIoDevice>(kW5j);   // the real one-second tick
        device->closeDevice();
        EXPECT_TRUE(device->pollingThread().isPolling());
        // A device that was never opened has nothing to re-enumerate.
        EXPECT_EQ(sim->reEnumerateCount(), 0);
    }
    // Under 900 ms shows the destructor ends the polling thread without waiting out its one-second
    // tick.
    EXPECT_LT(timer.elapsed(), 900);
    EXPECT_EQ(sim->openHandles(), 0);
}

TEST_F(TransportTest, pollingReopensAfterReplugAndMarksThePresenterConnected)
{
    auto sim = attach(SimDeviceSpec::twoPairs(0x001D));
    RecordingPresenter presenter(kW83);
    auto device = makeDevice(kW83);
    device->setPresenter(&presenter);
    // The camera is gone before the first open, so that open fails and polling starts.
    sim->unplug();
    EXPECT_FALSE(device->openDevice());
    for (int i = 0; i < 3; ++i)
        device->pollingThread().slotPolling();
    // Three polls with nothing attached open nothing and tell the presenter nothing.
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(presenter.connects, 0);
    sim->replug();
    // The poll repeats inside the wait, since the reopen may not come from the first call.
    EXPECT_TRUE(eventually([&] {
        device->pollingThread().slotPolling();
        return device->isOpen();
    }));
    // connects is counted only after the presenter opened itself, so isOpen below is already true.
    EXPECT_TRUE(eventually([&] { return presenter.connects == 1; }));
    EXPECT_TRUE(presenter.isOpen());
    EXPECT_TRUE(eventually([&] { return !device->pollingThread().isPolling(); }));
    // A camera unplugged while open answers no-device until it is closed.
    char buffer[4];
    unsigned long n = 0;
    sim->unplug();
    EXPECT_EQ(device->readEP(buffer, 4, &n, 5000), 1);
    // The no-device answer marks the presenter disconnected, though the device stays open until
    // the close below.
    EXPECT_FALSE(presenter.isConnect());
    device->closeDevice();
    EXPECT_EQ(sim->openHandles(), 0);
}

}  // namespace
