// The simulated host: what models see, what is recorded, and the faults.
#include "usb/SimUsbHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

namespace {

using namespace usb;

// Answers every read with the last bytes written (or "idle"), and counts resets.
class EchoModel : public SimDeviceModel {
public:
    // Stores the bytes and endpoint and reports the whole length as written, so the next read
    // echoes them back.
    SimAnswer onWrite(uint8_t endpoint, const uint8_t* data, size_t length) override
    {
        last.assign(reinterpret_cast<const char*>(data), length);
        lastEndpoint = endpoint;
        return {kSuccess, length};
    }
    SimAnswer onRead(uint8_t, uint8_t* buffer, size_t capacity) override
    {
        if (gone)
            return {kNoDevice, 0};
        // Until something has been written, reads return the idle text.
        const std::string& reply = last.empty() ? idle : last;
        // The reply is cut to the caller's room, e.g. "hello" with room 3 gives "hel".
        const size_t n = std::min(capacity, reply.size());
        std::memcpy(buffer, reply.data(), n);
        return {kSuccess, n};
    }
    void onReset() override { ++resets; }

    std::string last;
    std::string idle = "idle";
    uint8_t lastEndpoint = 0;
    int resets = 0;
    // While set, reads answer kNoDevice, as if the device were pulled out.
    bool gone = false;   // answers no-device: pulled out mid-transfer
};

// Calls queued by notifications; the test runs them as an event loop would.
struct Queue {
    // Calls are held in posting order until run() is called.
    std::deque<std::function<void()>> calls;
    Poster poster()
    {
        // The lambda captures this, so the Queue has to outlive every notification that posts to
        // it.
        return [this](std::function<void()> call) { calls.push_back(std::move(call)); };
    }
    void run()
    {
        while (!calls.empty()) {
            // The call is moved out and popped before it runs; calls it posts are run by the same
            // loop, which ends only when the queue is empty.
            auto call = std::move(calls.front());
            calls.pop_front();
            call();
        }
    }
};

class SimUsbHostTest : public ::testing::Test {
protected:
    // The host is a single instance shared by every test, so devices left attached would be found
    // by the next test, whose open() expects exactly one match.
    void TearDown() override { SimUsbHost::instance().detachAll(); }

    std::shared_ptr<SimDevice> attach(SimDeviceSpec spec = SimDeviceSpec::twoPairs(0x001D))
    {
        return SimUsbHost::instance().attach(std::move(spec), model);
    }

    // Opens the device and its interface; pipe refs 1..4 are 0x81 0x01 0x82 0x02.
    void open(std::shared_ptr<Device>& device, std::unique_ptr<Interface>& interface, uint16_t product = 0x001D)
    {
        // A failed ASSERT returns only from this helper; the calling test goes on, but with the
        // failure recorded.
        auto found = SimUsbHost::instance().findDevices(kCameraVendorId, product);
        ASSERT_EQ(found.size(), 1u);
        device = found.front();
        ASSERT_EQ(device->open(), kSuccess);
        ASSERT_EQ(device->firstInterface(interface), kSuccess);
        ASSERT_EQ(interface->open(), kSuccess);
    }

    static Status write(Interface& i, uint8_t pipe, const std::string& bytes, uint32_t timeout = 5000)
    {
        // The same timeout fills both timeout arguments; the first test checks that it is the one
        // recorded as timeoutMs.
        return i.writePipe(pipe, bytes.data(), static_cast<uint32_t>(bytes.size()), timeout, timeout);
    }
    static Status read(Interface& i, uint8_t pipe, std::string& out, uint32_t room = 64)
    {
        std::vector<char> buffer(room);
        // size goes in as the room and comes back as the number of bytes read.
        uint32_t size = room;
        const Status s = i.readPipe(pipe, buffer.data(), size, 5000, 5000);
        // The caller's string changes only on success, which the fault cases rely on when they
        // check for "untouched".
        if (s == kSuccess)
            out.assign(buffer.data(), size);
        return s;
    }

    std::shared_ptr<EchoModel> model = std::make_shared<EchoModel>();
};

TEST_F(SimUsbHostTest, modelSeesEveryTransferAndEachIsRecorded)
{
    auto sim = attach();
    std::shared_ptr<Device> device;
    std::unique_ptr<Interface> interface;
    open(device, interface);

    // Pipe 4 is endpoint 0x02, so the model sees kEp2Out.
    EXPECT_EQ(write(*interface, 4, "hello", 1234), kSuccess);
    EXPECT_EQ(model->lastEndpoint, kEp2Out);
    std::string got;
    EXPECT_EQ(read(*interface, 3, got, 3), kSuccess);
    EXPECT_EQ(got, "hel");   // never more than the room given

    // Each entry keeps what was asked for (requested) apart from the bytes that actually moved:
    // the read asked for 3 and moved "hel".
    const auto log = sim->transfers();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].endpoint, kEp2Out);
    EXPECT_EQ(log[0].requested, 5u);
    EXPECT_EQ(std::string(log[0].bytes.begin(), log[0].bytes.end()), "hello");
    EXPECT_EQ(log[0].timeoutMs, 1234u);
    EXPECT_EQ(log[1].endpoint, kEp2In);
    EXPECT_EQ(log[1].requested, 3u);
    EXPECT_EQ(std::string(log[1].bytes.begin(), log[1].bytes.end()), "hel");

    // Wrong direction and missing pipes are refused without reaching the model.
    EXPECT_EQ(write(*interface, 1, "x"), kBadArgument);
    // Pipe 1 is the IN endpoint 0x81, and a two-pair device has no pipe 5.
    EXPECT_EQ(write(*interface, 5, "x"), kBadArgument);
    // Refused calls leave no entry in the log.
    EXPECT_EQ(sim->transferCount(), 2u);
}

TEST_F(SimUsbHostTest, faultsReplaceTheModelForMatchingTransfers)
{
    const struct {
        SimFault fault;
        Status status;
    } cases[] = {
        {SimFault::ZeroLength, kSuccess},   {SimFault::Failure, kError},
        {SimFault::Timeout, kTimeout},       {SimFault::Stall, kPipeStalled},
        {SimFault::NotResponding, kNotResponding}, {SimFault::NoDevice, kNoDevice},
    };
    auto sim = attach();
    std::shared_ptr<Device> device;
    std::unique_ptr<Interface> interface;
    open(device, interface);
    for (const auto& c : cases) {
        // With no count given, the rule answers one transfer on kEp1In.
        sim->injectFault(c.fault, kEp1In);
        std::string got = "untouched";
        EXPECT_EQ(read(*interface, 1, got), c.status);
        // A zero-length answer counts as success and leaves an empty string; every failure leaves
        // the string as it was.
        EXPECT_EQ(got, c.status == kSuccess ? "" : "untouched");
        // The rule was used up: the model answers again.
        EXPECT_EQ(read(*interface, 1, got), kSuccess);
        EXPECT_EQ(got, "idle");
    }

    // A rule for one endpoint leaves the others alone; times counts uses.
    sim->injectFault(SimFault::Failure, kEp2In, 2);
    std::string got;
    EXPECT_EQ(read(*interface, 1, got), kSuccess);
    EXPECT_EQ(read(*interface, 3, got), kError);
    EXPECT_EQ(read(*interface, 3, got), kError);
    EXPECT_EQ(read(*interface, 3, got), kSuccess);

    // The transfer after the next two, whatever its pipe.
    sim->injectFaultAfter(2, SimFault::NotResponding);
    EXPECT_EQ(write(*interface, 2, "a"), kSuccess);
    EXPECT_EQ(read(*interface, 3, got), kSuccess);
    EXPECT_EQ(write(*interface, 4, "b"), kNotResponding);
    EXPECT_EQ(write(*interface, 4, "b"), kSuccess);
}

TEST_F(SimUsbHostTest, unplugAfterTransfersThenReplug)
{
    auto sim = attach();
    Queue queue;
    std::shared_ptr<Device> device;
    std::unique_ptr<Interface> interface;
    open(device, interface);
    std::vector<uint32_t> messages;
    // The returned handle keeps the notification alive; its messages reach the callback only
    // through the queue's poster.
    auto notification = SimUsbHost::instance().addInterestNotification(
        device, queue.poster(), [&](uint32_t m) { messages.push_back(m); });
    ASSERT_TRUE(notification);

    // The first two transfers still succeed; the third finds the device gone.
    sim->unplugAfter(2);
    std::string got;
    EXPECT_EQ(write(*interface, 2, "a"), kSuccess);
    EXPECT_EQ(read(*interface, 1, got), kSuccess);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(read(*interface, 1, got), kNoDevice);
    EXPECT_FALSE(sim->plugged());
    // Delivered only when the owner's loop runs.
    EXPECT_TRUE(messages.empty());
    // Running the queue delivers the single termination message posted at the unplug.
    queue.run();
    EXPECT_EQ(messages, std::vector<uint32_t>{kMessageServiceIsTerminated});
    EXPECT_TRUE(SimUsbHost::instance().findDevices(kCameraVendorId, 0x001D).empty());

    const int resetsBefore = model->resets;
    // Plugging back in resets the model once.
    sim->replug();
    EXPECT_EQ(model->resets, resetsBefore + 1);
    // The old handles stay dead; a new match works.
    EXPECT_EQ(read(*interface, 1, got), kNoDevice);
    std::shared_ptr<Device> again;
    std::unique_ptr<Interface> againInterface;
    open(again, againInterface);
    EXPECT_EQ(read(*againInterface, 1, got), kSuccess);
}

TEST_F(SimUsbHostTest, aModelAnsweringNoDeviceIsUnplugged)
{
    // Here the unplug comes from the model's own kNoDevice answer rather than from the simulator.
    auto sim = attach();
    std::shared_ptr<Device> device;
    std::unique_ptr<Interface> interface;
    open(device, interface);
    model->gone = true;
    std::string got;
    EXPECT_EQ(read(*interface, 1, got), kNoDevice);
    EXPECT_FALSE(sim->plugged());
    model->gone = false;
    // Clearing the flag does not plug the device back in.
    EXPECT_EQ(read(*interface, 1, got), kNoDevice);
}

TEST_F(SimUsbHostTest, removedNotificationGetsNothingQueuedEarlier)
{
    auto sim = attach();
    Queue queue;
    std::shared_ptr<Device> device;
    std::unique_ptr<Interface> interface;
    open(device, interface);
    int calls = 0;
    auto notification =
        SimUsbHost::instance().addInterestNotification(device, queue.poster(), [&](uint32_t) { ++calls; });
    // The unplug posts a call to the queue, but it has not run yet.
    sim->unplug();
    // Dropping the notification before the loop runs means the queued call reaches no callback.
    notification.reset();
    queue.run();
    EXPECT_EQ(calls, 0);
}

TEST_F(SimUsbHostTest, openStepsFailOnRequestAndHandlesAreCounted)
{
    auto sim = attach(SimDeviceSpec::onePair(0x000E));
    EXPECT_EQ(sim->openHandles(), 0);
    {
        std::shared_ptr<Device> device;
        std::unique_ptr<Interface> interface;
        open(device, interface, 0x000E);
        auto notification =
            SimUsbHost::instance().addInterestNotification(device, [](std::function<void()>) {}, [](uint32_t) {});
        // Device and interface objects, both opened, one notification.
        EXPECT_EQ(sim->openHandles(), 5);
        EXPECT_EQ(interface->close(), kSuccess);
        EXPECT_EQ(device->close(), kSuccess);
        // The two closes take away the two opens; the objects and the notification stay until the
        // block ends.
        EXPECT_EQ(sim->openHandles(), 3);
    }
    EXPECT_EQ(sim->openHandles(), 0);

    // With no count given, only the next device open fails.
    sim->failOpenStep(SimOpenStep::DeviceOpen);
    auto device = SimUsbHost::instance().findDevices(kCameraVendorId, 0x000E).front();
    EXPECT_EQ(device->open(), kError);
    EXPECT_EQ(device->open(), kSuccess);   // once only
    // With -1 the configuration step fails on both attempts, unlike the single failure above.
    sim->failOpenStep(SimOpenStep::SetConfiguration, -1);
    EXPECT_EQ(device->setConfiguration(1), kError);
    EXPECT_EQ(device->setConfiguration(1), kError);
    EXPECT_EQ(device->close(), kSuccess);
}

TEST_F(SimUsbHostTest, alternateSettingOneHasTheEndpoints)
{
    SimDeviceSpec spec;
    spec.productId = 0x0015;
    spec.alt1 = {{kEp1In}, {0x83, kInterrupt}, {kEp1Out}};
    auto sim = attach(spec);
    std::shared_ptr<Device> device;
    std::unique_ptr<Interface> interface;
    open(device, interface, 0x0015);
    uint8_t count = 9;
    EXPECT_EQ(interface->getNumEndpoints(count), kSuccess);
    // Alternate setting 0 has no endpoints at all.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(interface->setAlternateInterface(1), kSuccess);
    EXPECT_EQ(interface->getNumEndpoints(count), kSuccess);
    EXPECT_EQ(count, 3);
    PipeProperties p;
    // Pipe refs follow the order of alt1, so pipe 2 is the interrupt endpoint 0x83.
    EXPECT_EQ(interface->getPipeProperties(2, p), kSuccess);
    EXPECT_EQ(p.transferType, kInterrupt);
    EXPECT_EQ(p.direction, kIn);
    EXPECT_EQ(p.number, 3);
    // Only three endpoints exist, so pipe 4 is refused.
    EXPECT_EQ(interface->getPipeProperties(4, p), kBadArgument);
    std::string got;
    EXPECT_EQ(read(*interface, 2, got), kBadArgument);   // no bulk transfers on an interrupt pipe
}

}  // namespace
