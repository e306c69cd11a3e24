// The USB layer of the camera control library: finding a device by vendor
// and product id, opening it and its first interface, pipe properties, bulk
// transfers with time-outs, stall clearing, re-enumeration and the unplug
// notification. Two hosts implement it: the libusb-1.0 backend (the shipped
// library) and the simulated host (tests and the test variant of the
// library). Which one a program gets is decided by what it links:
// usb::defaultHost() is defined by exactly one of the two libraries.
//
// Status values are 32-bit codes; success is 0 and the ones callers test
// keep fixed values (not responding, no device, terminated).
//
// Threads: a host and its devices may be used from several threads; each
// object locks what it shares. Notifications are never called on the
// host's own threads: they are handed to the poster given when they were
// installed, which queues them on the owner's event loop.
#ifndef USB_USBHOST_H
#define USB_USBHOST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace usb {

using Status = uint32_t;

constexpr Status kSuccess = 0;
constexpr Status kError = 0xE00002BC;          // any other failure
constexpr Status kNoMemory = 0xE00002BD;
constexpr Status kBadArgument = 0xE00002C2;
constexpr Status kNoDevice = 0xE00002C0;       // the device is gone
constexpr Status kNotOpen = 0xE00002CD;
constexpr Status kTimeout = 0xE00002D6;
constexpr Status kNotResponding = 0xE00002ED;  // the device stopped answering
constexpr Status kPipeStalled = 0xE000404F;

// Interest messages delivered to a notification.
constexpr uint32_t kMessageServiceIsTerminated = 0xE0000010;

// Document cameras of the one maker the library drives.
constexpr uint16_t kCameraVendorId = 0x09A1;

enum TransferType : uint8_t { kControl = 0, kIsochronous = 1, kBulk = 2, kInterrupt = 3 };
enum Direction : uint8_t { kOut = 0, kIn = 1, kAnyDirection = 3 };

// What one pipe reference of the open interface is.
struct PipeProperties {
    uint8_t direction = kOut;   // Direction
    uint8_t number = 0;         // endpoint number without the direction bit
    uint8_t transferType = kControl;
    uint16_t maxPacketSize = 0;
    uint8_t interval = 0;
};

// Queues a call on the thread that owns a notification (its run loop).
// The poster must not run the call inline.
using Poster = std::function<void(std::function<void()>)>;

// The first interface of an open device. Pipe references count from 1 in
// the order of the endpoints of the current alternate setting.
class Interface {
public:
    virtual ~Interface() = default;
    virtual Status open() = 0;
    virtual Status close() = 0;
    virtual Status getNumEndpoints(uint8_t& count) = 0;
    virtual Status setAlternateInterface(uint8_t alternateSetting) = 0;
    virtual Status getPipeProperties(uint8_t pipeRef, PipeProperties& properties) = 0;
    virtual Status resetPipe(uint8_t pipeRef) = 0;
    virtual Status clearPipeStall(uint8_t pipeRef) = 0;
    // size: in, the room in buffer; out, the bytes read. Untouched on failure.
    virtual Status readPipe(uint8_t pipeRef, void* buffer, uint32_t& size, uint32_t noDataTimeoutMs,
                            uint32_t completionTimeoutMs) = 0;
    virtual Status writePipe(uint8_t pipeRef, const void* buffer, uint32_t size, uint32_t noDataTimeoutMs,
                             uint32_t completionTimeoutMs) = 0;
};

// One attached device as found by matching; open() makes it usable.
class Device {
public:
    virtual ~Device() = default;
    virtual uint16_t vendorId() const = 0;
    virtual uint16_t productId() const = 0;
    virtual Status open() = 0;
    virtual Status close() = 0;
    virtual Status getNumberOfConfigurations(uint8_t& count) = 0;
    // The configuration value of the configuration at index.
    virtual Status getConfigurationValue(uint8_t index, uint8_t& value) = 0;
    // Selects a configuration; a backend may skip it when already selected.
    virtual Status setConfiguration(uint8_t value) = 0;
    // The device's first interface (any class, subclass, protocol and
    // alternate setting), not yet opened.
    virtual Status firstInterface(std::unique_ptr<Interface>& interface) = 0;
    // Lets the device drop off the bus and come back (a reset).
    virtual Status reEnumerate() = 0;
};

// An installed interest notification; destroying it removes it, and no call
// that it queued runs afterwards.
class Notification {
public:
    virtual ~Notification() = default;
};

class Host {
public:
    virtual ~Host() = default;
    // Attached devices with this vendor and product id, in bus order. A host
    // without USB (no permission, no bus) finds none.
    virtual std::vector<std::shared_ptr<Device>> findDevices(uint16_t vendorId, uint16_t productId) = 0;
    // Calls callback(message) through post for the device's interest
    // messages (kMessageServiceIsTerminated when it is unplugged). Null when
    // it cannot be installed.
    virtual std::unique_ptr<Notification> addInterestNotification(const std::shared_ptr<Device>& device,
                                                                  Poster post,
                                                                  std::function<void(uint32_t message)> callback) = 0;
};

// The process's host: the libusb backend or the simulated host, whichever
// library was linked. Lives until the process ends.
Host& defaultHost();

}  // namespace usb

#endif
