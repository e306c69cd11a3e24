/*
 * Simulates the usb Host, Device and Interface types in memory for tests. Each SimDevice owns one
 * shared State guarded by its mutex. Handles from SimUsbHost::findDevices, and the interfaces they
 * create, hold that State plus the generation it had when they were made, and each unplug or
 * re-enumeration bumps the generation so those handles fail with kNoDevice for good. Bulk
 * transfers go through State::transfer, which applies scheduled unplugs and injected faults before
 * asking the SimDeviceModel and records each validly addressed transfer. Test-side SimDevice
 * methods inject faults, unplug and replug the device, and read back counters and transfer
 * records.
 */
#include "usb/SimUsbHost.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>

namespace usb {

// Pipe ref 1 is the IN endpoint and pipe ref 2 the OUT endpoint in alternate setting 0; alt1 is
// left as the spec has it.
SimDeviceSpec SimDeviceSpec::onePair(uint16_t productId)
{
    SimDeviceSpec spec;
    spec.productId = productId;
    spec.alt0 = {{kEp1In}, {kEp1Out}};
    return spec;
}

SimDeviceSpec SimDeviceSpec::twoPairs(uint16_t productId)
{
    SimDeviceSpec spec;
    spec.productId = productId;
    // Pipe refs 1 to 4 follow the order listed here.
    spec.alt0 = {{kEp1In}, {kEp1Out}, {kEp2In}, {kEp2Out}};
    return spec;
}

namespace {

// Plays the same role as the libusb host's watcher: alive is shared with posted tasks so they do
// nothing once the notification is gone.
struct Watcher {
    Poster post;
    std::function<void(uint32_t)> callback;
    std::shared_ptr<std::atomic<bool>> alive;
};

Status faultStatus(SimFault fault)
{
    switch (fault) {
    case SimFault::ZeroLength:
        // ZeroLength maps to success, and transfer then reports zero bytes moved because the model
        // is never asked.
        return kSuccess;
    case SimFault::Failure:
        return kError;
    case SimFault::Timeout:
        return kTimeout;
    case SimFault::Stall:
        return kPipeStalled;
    case SimFault::NotResponding:
        return kNotResponding;
    case SimFault::NoDevice:
        return kNoDevice;
    }
    return kError;
}

}  // namespace

struct SimDevice::State {
    // endpoint 0 matches any endpoint, times counts the uses left (a negative value means
    // unlimited), and skip counts the matching transfers that pass before the rule may fire.
    struct FaultRule {
        SimFault fault;
        uint8_t endpoint;
        int times;
        size_t skip;
    };

    std::mutex lock;
    SimDeviceSpec spec;
    std::shared_ptr<SimDeviceModel> model;
    bool plugged = true;
    // Handles made before an unplug or a re-enumeration are dead for good.
    uint64_t generation = 0;
    // -1 means no unplug is scheduled; a value n lets n more transfers through, and the next one
    // unplugs the device.
    long unplugAfter = -1;
    std::deque<FaultRule> faults;
    // Per step: 0 or absent never fails, a positive count fails that many times, and a negative
    // count fails every time.
    std::map<SimOpenStep, int> openFaults;
    std::vector<SimTransfer> transfers;
    int clearStalls = 0;
    int resetPipes = 0;
    int reEnumerations = 0;
    // Counts live handle objects, while openDevices and openInterfaces count those currently open;
    // openHandles sums them with the watchers so tests can check that nothing is left.
    int handleObjects = 0;
    int openDevices = 0;
    int openInterfaces = 0;
    int alternateSetting = 0;
    uint8_t configuration = 0;
    std::vector<Watcher*> watchers;

    bool stepFails(SimOpenStep step)
    {
        auto it = openFaults.find(step);
        if (it == openFaults.end() || it->second == 0)
            return false;
        if (it->second > 0)
            --it->second;
        return true;
    }

    // Chooses alt0 or alt1 by the current alternate setting, which setAlternateInterface keeps at
    // 0 or 1.
    const std::vector<SimEndpoint>& endpoints() const { return alternateSetting == 0 ? spec.alt0 : spec.alt1; }

    // Needs lock. Queues the termination for every installed notification.
    void unplugLocked()
    {
        if (!plugged)
            return;
        plugged = false;
        // Bumping the generation is what kills every existing handle; calling it while already
        // unplugged does nothing.
        ++generation;
        for (Watcher* w : watchers) {
            auto alive = w->alive;
            auto callback = w->callback;
            w->post([alive, callback] {
                if (*alive)
                    callback(kMessageServiceIsTerminated);
            });
        }
    }

    // The fault rule for this transfer, if any; counts down skips and uses.
    bool takeFault(uint8_t endpoint, SimFault& fault)
    {
        bool found = false;
        for (auto& rule : faults) {
            if (rule.endpoint != 0 && rule.endpoint != endpoint)
                continue;
            if (rule.skip > 0) {
                --rule.skip;
                continue;
            }
            if (!found && rule.times != 0) {
                found = true;
                fault = rule.fault;
                if (rule.times > 0)
                    --rule.times;
            }
        }
        // Drops used-up rules, and also rules added with times 0, which never fire.
        faults.erase(std::remove_if(faults.begin(), faults.end(), [](const FaultRule& r) { return r.times == 0; }),
                     faults.end());
        return found;
    }

    // count carries the requested size in and, on success, the number of bytes moved out.
    Status transfer(uint64_t handleGeneration, uint8_t pipeRef, bool in, uint8_t* buffer, size_t& count,
                    uint32_t timeoutMs)
    {
        std::lock_guard<std::mutex> guard(lock);
        SimTransfer record;
        record.requested = count;
        record.timeoutMs = timeoutMs;
        const auto& eps = endpoints();
        // Bad pipe refs, and direction or type mismatches, return before a record is stored, so
        // they don't show in transfers().
        if (pipeRef == 0 || pipeRef > eps.size())
            return kBadArgument;
        const SimEndpoint& ep = eps[pipeRef - 1];
        record.endpoint = ep.address;
        if (isInEndpoint(ep.address) != in || ep.transferType != kBulk)
            return kBadArgument;

        Status status = kSuccess;
        size_t moved = 0;
        SimFault fault;
        // The scheduled unplug is checked before the fault rules: with unplugAfter(1), the first
        // transfer passes and the second unplugs the device and fails with kNoDevice.
        if (plugged && unplugAfter == 0) {
            unplugAfter = -1;
            unplugLocked();
        } else if (plugged && unplugAfter > 0) {
            --unplugAfter;
        }
        // Dead handles fail without consuming any skips or fault uses.
        if (!plugged || handleGeneration != generation) {
            status = kNoDevice;
        } else if (takeFault(ep.address, fault)) {
            status = faultStatus(fault);
        } else if (!model) {
            status = kNotResponding;
        } else {
            SimAnswer answer = in ? model->onRead(ep.address, buffer, count)
                                  : model->onWrite(ep.address, buffer, count);
            status = answer.status;
            // The model may claim more bytes than were asked, so the count is clamped to the
            // request.
            moved = std::min(answer.count, count);
            // A model that answers kNoDevice unplugs the device, so later transfers and all
            // existing handles fail too.
            if (status == kNoDevice)
                unplugLocked();
        }
        // Only successful transfers record bytes and update count; for a write, the recorded bytes
        // are the first moved bytes of the caller's buffer.
        if (status == kSuccess) {
            record.bytes.assign(buffer, buffer + moved);
            count = moved;
        }
        record.status = status;
        transfers.push_back(std::move(record));
        return status;
    }
};

namespace {

// What a device handle and an interface handle share: the device they
// belong to, the life of the device they were made for, and their open flag.
class SimHandle {
protected:
    // Constructed while the caller holds the state's lock, as findDevices and firstInterface do,
    // and that lock guards the handleObjects increment.
    SimHandle(std::shared_ptr<SimDevice::State> state, uint64_t generation, int SimDevice::State::*openCount)
        : m_state(std::move(state)), m_generation(generation), m_openCount(openCount)
    {
        ++m_state->handleObjects;
    }
    // Takes the lock itself, because no caller holds it at destruction.
    ~SimHandle()
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        --m_state->handleObjects;
    }

    // A handle is usable only while the device is plugged and its generation matches, so handles
    // from before a replug stay kNoDevice.
    Status usable() const
    {
        return (m_state->plugged && m_generation == m_state->generation) ? kSuccess : kNoDevice;
    }
    Status openAndUsable() const { return m_open ? usable() : kNotOpen; }

    // Needs the lock.
    Status openLocked(SimOpenStep step)
    {
        // An unplugged or stale handle fails with kNoDevice before the open flag or any step fault
        // is checked.
        if (Status s = usable())
            return s;
        // Reopening an open handle succeeds without consuming a step fault or counting twice.
        if (m_open)
            return kSuccess;
        if (m_state->stepFails(step))
            return kError;
        m_open = true;
        ++(*m_state.*m_openCount);
        return kSuccess;
    }
    // Does not check usable, so handles can still be closed after an unplug and the open counts
    // fall back.
    Status closeLocked()
    {
        if (!m_open)
            return kNotOpen;
        m_open = false;
        --(*m_state.*m_openCount);
        return kSuccess;
    }

    std::shared_ptr<SimDevice::State> m_state;
    uint64_t m_generation;
    bool m_open = false;

private:
    // Points at openDevices or openInterfaces, chosen by the subclass, so one open/close path
    // updates the right counter.
    int SimDevice::State::*m_openCount;
};

class SimInterfaceHandle : public Interface, private SimHandle {
public:
    SimInterfaceHandle(std::shared_ptr<SimDevice::State> state, uint64_t generation)
        : SimHandle(std::move(state), generation, &SimDevice::State::openInterfaces)
    {
    }

    Status open() override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        return openLocked(SimOpenStep::InterfaceOpen);
    }
    Status close() override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        return closeLocked();
    }
    Status getNumEndpoints(uint8_t& count) override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (Status s = openAndUsable())
            return s;
        if (m_state->stepFails(SimOpenStep::NumEndpoints))
            return kError;
        count = static_cast<uint8_t>(m_state->endpoints().size());
        return kSuccess;
    }
    Status setAlternateInterface(uint8_t alternateSetting) override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (Status s = openAndUsable())
            return s;
        if (m_state->stepFails(SimOpenStep::SetAlternateInterface))
            return kError;
        // Only settings 0 and 1 exist, and the step fault is checked before the range.
        if (alternateSetting > 1)
            return kBadArgument;
        m_state->alternateSetting = alternateSetting;
        return kSuccess;
    }
    Status getPipeProperties(uint8_t pipeRef, PipeProperties& properties) override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (Status s = openAndUsable())
            return s;
        if (m_state->stepFails(SimOpenStep::PipeProperties))
            return kError;
        const auto& eps = m_state->endpoints();
        if (pipeRef == 0 || pipeRef > eps.size())
            return kBadArgument;
        const SimEndpoint& ep = eps[pipeRef - 1];
        properties.direction = isInEndpoint(ep.address) ? kIn : kOut;
        // number is the low four bits of the address, and the simulated endpoints carry no
        // interval, so interval is always 0.
        properties.number = ep.address & 0x0F;
        properties.transferType = ep.transferType;
        properties.maxPacketSize = ep.maxPacketSize;
        properties.interval = 0;
        return kSuccess;
    }
    // Unlike clearPipeStall, it also resets the model if there is one; neither call checks pipe
    // direction.
    Status resetPipe(uint8_t pipeRef) override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (Status s = pipeUsable(pipeRef))
            return s;
        ++m_state->resetPipes;
        if (m_state->model)
            m_state->model->onReset();
        return kSuccess;
    }
    Status clearPipeStall(uint8_t pipeRef) override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (Status s = pipeUsable(pipeRef))
            return s;
        ++m_state->clearStalls;
        return kSuccess;
    }
    Status readPipe(uint8_t pipeRef, void* buffer, uint32_t& size, uint32_t, uint32_t completionTimeoutMs) override
    {
        // transfer checks the plugged state and generation under the lock itself.
        if (!m_open)
            return kNotOpen;
        size_t count = size;
        const Status s = m_state->transfer(m_generation, pipeRef, true, static_cast<uint8_t*>(buffer), count,
                                           completionTimeoutMs);
        if (s == kSuccess)
            size = static_cast<uint32_t>(count);
        return s;
    }
    Status writePipe(uint8_t pipeRef, const void* buffer, uint32_t size, uint32_t, uint32_t completionTimeoutMs) override
    {
        if (!m_open)
            return kNotOpen;
        size_t count = size;
        // The model only reads what is written; the cast keeps one transfer path.
        return m_state->transfer(m_generation, pipeRef, false, static_cast<uint8_t*>(const_cast<void*>(buffer)),
                                 count, completionTimeoutMs);
    }

private:
    Status pipeUsable(uint8_t pipeRef) const
    {
        if (Status s = openAndUsable())
            return s;
        return (pipeRef == 0 || pipeRef > m_state->endpoints().size()) ? kBadArgument : kSuccess;
    }
};

class SimDeviceHandle : public Device, private SimHandle {
public:
    explicit SimDeviceHandle(std::shared_ptr<SimDevice::State> state)
        : SimHandle(state, state->generation, &SimDevice::State::openDevices)
    {
    }

    uint16_t vendorId() const override { return m_state->spec.vendorId; }
    uint16_t productId() const override { return m_state->spec.productId; }

    Status open() override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        return openLocked(SimOpenStep::DeviceOpen);
    }
    Status close() override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        return closeLocked();
    }
    Status getNumberOfConfigurations(uint8_t& count) override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (Status s = openAndUsable())
            return s;
        if (m_state->stepFails(SimOpenStep::NumberOfConfigurations))
            return kError;
        count = m_state->spec.configurations;
        return kSuccess;
    }
    Status getConfigurationValue(uint8_t index, uint8_t& value) override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (Status s = openAndUsable())
            return s;
        if (m_state->stepFails(SimOpenStep::ConfigurationValue))
            return kError;
        if (index >= m_state->spec.configurations)
            return kBadArgument;
        // Values run consecutively from spec.configurationValue: with 1 and two configurations,
        // index 0 gives 1, index 1 gives 2, and index 2 gives kBadArgument.
        value = static_cast<uint8_t>(m_state->spec.configurationValue + index);
        return kSuccess;
    }
    Status setConfiguration(uint8_t value) override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (Status s = openAndUsable())
            return s;
        if (m_state->stepFails(SimOpenStep::SetConfiguration))
            return kError;
        // Any value is accepted, and setting it puts the alternate setting back to 0.
        m_state->configuration = value;
        m_state->alternateSetting = 0;
        return kSuccess;
    }
    Status firstInterface(std::unique_ptr<Interface>& interface) override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (Status s = openAndUsable())
            return s;
        if (m_state->stepFails(SimOpenStep::FirstInterface))
            return kError;
        // The interface carries this handle's generation, so a re-enumeration kills it together
        // with the device handle.
        interface.reset(new SimInterfaceHandle(m_state, m_generation));
        return kSuccess;
    }
    // Ends with plugged true but a new generation, so this handle and its interfaces now fail with
    // kNoDevice, while watchers get kMessageServiceIsTerminated and a fresh findDevices gives a
    // usable handle.
    Status reEnumerate() override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (Status s = openAndUsable())
            return s;
        ++m_state->reEnumerations;
        // The device drops off the bus and comes back as a new one.
        m_state->unplugLocked();
        m_state->plugged = true;
        m_state->alternateSetting = 0;
        m_state->configuration = 0;
        if (m_state->model)
            m_state->model->onReset();
        return kSuccess;
    }

    // Lets the host reach the shared state behind a Device it made.
    const std::shared_ptr<SimDevice::State>& state() const { return m_state; }
};

class SimNotification : public Notification {
public:
    // Must run with the state's lock held, as addInterestNotification does, because it appends to
    // watchers.
    SimNotification(std::shared_ptr<SimDevice::State> state, Poster post, std::function<void(uint32_t)> callback)
        : m_state(std::move(state))
    {
        m_watcher.post = std::move(post);
        m_watcher.callback = std::move(callback);
        m_watcher.alive = std::make_shared<std::atomic<bool>>(true);
        m_state->watchers.push_back(&m_watcher);
    }
    // Clears alive and unlinks under the lock, so a task already posted does nothing.
    ~SimNotification() override
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        *m_watcher.alive = false;
        auto& w = m_state->watchers;
        w.erase(std::remove(w.begin(), w.end(), &m_watcher), w.end());
    }

private:
    std::shared_ptr<SimDevice::State> m_state;
    Watcher m_watcher;
};

}  // namespace

// m_spec is copied from spec before the body moves spec into the state.
SimDevice::SimDevice(SimDeviceSpec spec, std::shared_ptr<SimDeviceModel> model)
    : m_spec(spec), m_state(std::make_shared<State>())
{
    m_state->spec = std::move(spec);
    m_state->model = std::move(model);
}

// endpoint 0 means any endpoint, and times below 0 means every matching transfer.
void SimDevice::injectFault(SimFault fault, uint8_t endpoint, int times)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->faults.push_back({fault, endpoint, times, 0});
}

// A one-time fault on any endpoint, fired after n matching transfers pass.
void SimDevice::injectFaultAfter(size_t n, SimFault fault)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->faults.push_back({fault, 0, 1, n});
}

void SimDevice::unplugAfter(size_t n)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->unplugAfter = static_cast<long>(n);
}

void SimDevice::unplug()
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Cancels a scheduled unplug, so it can't fire after a later replug.
    m_state->unplugAfter = -1;
    m_state->unplugLocked();
}

// Leaves the generation as it is, so handles from before the unplug stay dead, and watchers are
// not told.
void SimDevice::replug()
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (m_state->plugged)
        return;
    m_state->plugged = true;
    m_state->alternateSetting = 0;
    m_state->configuration = 0;
    if (m_state->model)
        m_state->model->onReset();
}

bool SimDevice::plugged() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->plugged;
}

void SimDevice::failOpenStep(SimOpenStep step, int times)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->openFaults[step] = times;
}

std::vector<SimTransfer> SimDevice::transfers() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->transfers;
}

size_t SimDevice::transferCount() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->transfers.size();
}

void SimDevice::clearTransfers()
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->transfers.clear();
}

int SimDevice::clearStallCount() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->clearStalls;
}

int SimDevice::resetPipeCount() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->resetPipes;
}

int SimDevice::reEnumerateCount() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->reEnumerations;
}

int SimDevice::openHandles() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->handleObjects + m_state->openDevices + m_state->openInterfaces
        + static_cast<int>(m_state->watchers.size());
}

int SimDevice::currentAlternateSetting() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->alternateSetting;
}

SimUsbHost& SimUsbHost::instance()
{
    // Never destroyed: device threads may still hold it while the process ends.
    static SimUsbHost* host = new SimUsbHost;
    return *host;
}

// The device can be found at once and stays listed until detach.
std::shared_ptr<SimDevice> SimUsbHost::attach(SimDeviceSpec spec, std::shared_ptr<SimDeviceModel> model)
{
    auto device = std::make_shared<SimDevice>(std::move(spec), std::move(model));
    std::lock_guard<std::mutex> guard(m_lock);
    m_devices.push_back(device);
    return device;
}

void SimUsbHost::detach(const std::shared_ptr<SimDevice>& device)
{
    // Unplugged before the host lock is taken, so watchers get their termination and handles die
    // even if the caller still holds the device.
    device->unplug();
    std::lock_guard<std::mutex> guard(m_lock);
    m_devices.erase(std::remove(m_devices.begin(), m_devices.end(), device), m_devices.end());
}

void SimUsbHost::detachAll()
{
    // Walks the copy from devices(), so detach can erase from m_devices during the loop.
    for (const auto& device : devices())
        detach(device);
}

std::vector<std::shared_ptr<SimDevice>> SimUsbHost::devices() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_devices;
}

std::vector<std::shared_ptr<Device>> SimUsbHost::findDevices(uint16_t vendorId, uint16_t productId)
{
    std::vector<std::shared_ptr<Device>> found;
    // Works on a copy, so m_lock is never held together with a device's lock.
    for (const auto& device : devices()) {
        const auto& state = device->state();
        std::lock_guard<std::mutex> guard(state->lock);
        // Unplugged devices are not found, and each match gets a new handle carrying the current
        // generation.
        if (state->plugged && state->spec.vendorId == vendorId && state->spec.productId == productId)
            found.push_back(std::make_shared<SimDeviceHandle>(state));
    }
    return found;
}

std::unique_ptr<Notification> SimUsbHost::addInterestNotification(const std::shared_ptr<Device>& device, Poster post,
                                                                  std::function<void(uint32_t message)> callback)
{
    auto* handle = dynamic_cast<SimDeviceHandle*>(device.get());
    if (!handle || !post || !callback)
        return nullptr;
    const auto& state = handle->state();
    std::lock_guard<std::mutex> guard(state->lock);
    // A Notification step fault returns null, the same as an unusable device.
    if (state->stepFails(SimOpenStep::Notification))
        return nullptr;
    return std::make_unique<SimNotification>(state, std::move(post), std::move(callback));
}

}  // namespace usb
