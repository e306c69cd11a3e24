// The simulated USB host: devices that exist only in memory, each driven by
// a device model (a camera emulator), with every bulk transfer recorded and
// faults injected per transfer. Linking usb_sim makes it usb::defaultHost();
// nothing links it into the shipped library.
//
// Answers come at once: a fault that stands for a time-out or a camera that
// stopped answering returns its status without waiting.
//
// Threads: every SimDevice call and every model call runs under the
// device's own lock, so a model needs no lock of its own and must not call
// back into its SimDevice. Notifications are queued through their poster.
#ifndef USB_SIMUSBHOST_H
#define USB_SIMUSBHOST_H

#include "usb/UsbHost.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace usb {

// Endpoint addresses of the usual layouts: the first pair, the second pair.
constexpr uint8_t kEp1Out = 0x01;
constexpr uint8_t kEp1In = 0x81;
constexpr uint8_t kEp2Out = 0x02;
constexpr uint8_t kEp2In = 0x82;

inline bool isInEndpoint(uint8_t address) { return (address & 0x80) != 0; }

// What a model answers to one transfer. status other than kSuccess fails the
// transfer with that status (count ignored); kNoDevice also unplugs the
// device, as if it had been pulled during the transfer.
struct SimAnswer {
    Status status = kSuccess;
    size_t count = 0;   // bytes taken (write) or placed in the buffer (read)
};

// A camera emulator: sees each bulk write and answers each bulk read on each
// endpoint. Pure protocol: faults are the host's business, though a model
// may also answer 0 bytes, a failure or bytes of any shape itself.
class SimDeviceModel {
public:
    virtual ~SimDeviceModel() = default;
    // The host wrote length bytes to this OUT endpoint (e.g. kEp1Out). The
    // usual answer takes them all: {kSuccess, length}.
    virtual SimAnswer onWrite(uint8_t endpoint, const uint8_t* data, size_t length) = 0;
    // The host reads at most capacity bytes from this IN endpoint (e.g.
    // kEp1In): fill buffer and say how many. {kSuccess, 0} is a zero-length
    // answer.
    virtual SimAnswer onRead(uint8_t endpoint, uint8_t* buffer, size_t capacity) = 0;
    // The device was re-enumerated, replugged or its pipes were reset:
    // forget any half-done exchange. clearPipeStall does not call it.
    virtual void onReset() {}
};

struct SimEndpoint {
    uint8_t address;                // with 0x80 for IN
    uint8_t transferType = kBulk;
    uint16_t maxPacketSize = 512;
};

// The device as the host enumerates it.
struct SimDeviceSpec {
    uint16_t vendorId = kCameraVendorId;
    uint16_t productId = 0;
    uint8_t configurations = 1;
    uint8_t configurationValue = 1;
    // Endpoints of alternate settings 0 and 1 of the first interface, in
    // pipe-reference order.
    std::vector<SimEndpoint> alt0;
    std::vector<SimEndpoint> alt1;

    // One bulk pair: pipe 1 IN 0x81, pipe 2 OUT 0x01.
    static SimDeviceSpec onePair(uint16_t productId);
    // Two bulk pairs: 0x81, 0x01, 0x82, 0x02.
    static SimDeviceSpec twoPairs(uint16_t productId);
};

// Faults the host applies to one transfer instead of asking the model.
enum class SimFault {
    ZeroLength,     // success with 0 bytes moved
    Failure,        // kError
    Timeout,        // kTimeout
    Stall,          // kPipeStalled
    NotResponding,  // kNotResponding
    NoDevice        // kNoDevice (the device stays attached)
};

// Steps of opening a device that can be made to fail.
enum class SimOpenStep {
    DeviceOpen,
    NumberOfConfigurations,
    ConfigurationValue,
    SetConfiguration,
    FirstInterface,
    InterfaceOpen,
    NumEndpoints,
    SetAlternateInterface,
    PipeProperties,
    Notification
};

// One recorded bulk transfer.
struct SimTransfer {
    uint8_t endpoint = 0;
    size_t requested = 0;         // bytes written, or the room of a read
    std::vector<uint8_t> bytes;   // what was written or read
    uint32_t timeoutMs = 0;
    Status status = kSuccess;
};

class SimDevice {
public:
    SimDevice(SimDeviceSpec spec, std::shared_ptr<SimDeviceModel> model);

    const SimDeviceSpec& spec() const { return m_spec; }

    // The next matching transfers (endpoint 0 = any) get fault instead of the
    // model, times times; rules are used in the order they were added.
    void injectFault(SimFault fault, uint8_t endpoint = 0, int times = 1);
    // The transfer after the next n (counting every endpoint) gets fault.
    void injectFaultAfter(size_t n, SimFault fault);
    // After n more transfers the device is unplugged: the transfer that
    // would be the (n+1)th fails with kNoDevice and the termination
    // notification is queued.
    void unplugAfter(size_t n);
    // Unplugs now: it is no longer found, its transfers fail with
    // kNoDevice, and its notifications get kMessageServiceIsTerminated.
    void unplug();
    // Attaches it again, its model reset; found by the next match.
    void replug();
    bool plugged() const;

    // Makes an open step fail (kError) times times; times < 0 for ever.
    void failOpenStep(SimOpenStep step, int times = 1);

    // Every bulk transfer so far, oldest first.
    std::vector<SimTransfer> transfers() const;
    size_t transferCount() const;
    void clearTransfers();
    // How often each pipe operation ran.
    int clearStallCount() const;
    int resetPipeCount() const;
    int reEnumerateCount() const;
    // What the host handed out and nobody gave back: device and interface
    // handle objects still held, devices and interfaces opened and not
    // closed, notifications installed. 0 once everything was released.
    int openHandles() const;
    int currentAlternateSetting() const;

    struct State;
    // Shared with the handles and notifications the host made for it.
    const std::shared_ptr<State>& state() const { return m_state; }

private:
    SimDeviceSpec m_spec;
    std::shared_ptr<State> m_state;
};

class SimUsbHost : public Host {
public:
    // The process's simulated host (also usb::defaultHost() when linked).
    static SimUsbHost& instance();

    std::shared_ptr<SimDevice> attach(SimDeviceSpec spec, std::shared_ptr<SimDeviceModel> model);
    void detach(const std::shared_ptr<SimDevice>& device);
    // Forgets every device (between tests).
    void detachAll();
    std::vector<std::shared_ptr<SimDevice>> devices() const;

    std::vector<std::shared_ptr<Device>> findDevices(uint16_t vendorId, uint16_t productId) override;
    std::unique_ptr<Notification> addInterestNotification(const std::shared_ptr<Device>& device, Poster post,
                                                          std::function<void(uint32_t message)> callback) override;

private:
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<SimDevice>> m_devices;
};

}  // namespace usb

#endif
