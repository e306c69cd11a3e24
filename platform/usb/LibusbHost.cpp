/*
 * Adapts libusb to the usb Host, Device and Interface types. The host lists devices that match a
 * vendor and product id. Each device wraps one libusb_device and opens at most one handle, and an
 * interface claims an interface number on that handle and maps 1-based pipe refs to its endpoints.
 * A device and the interfaces it creates share one OpenHandle, so closing the device makes those
 * interfaces return kNotOpen. Unplug notices come from a libusb hotplug callback run on a detached
 * event thread, which posts kMessageServiceIsTerminated to each watcher of the departed device
 * through that watcher's Poster.
 */
#include "usb/LibusbHost.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace usb {

// Every nonnegative libusb result, such as a byte count, means success, and any error not listed
// here becomes kError.
Status statusFromLibusb(int result)
{
    if (result >= 0)
        return kSuccess;
    switch (result) {
    case LIBUSB_ERROR_NO_DEVICE:
        return kNoDevice;
    case LIBUSB_ERROR_TIMEOUT:
        return kTimeout;
    case LIBUSB_ERROR_PIPE:
        return kPipeStalled;
    case LIBUSB_ERROR_NO_MEM:
        return kNoMemory;
    case LIBUSB_ERROR_INVALID_PARAM:
    case LIBUSB_ERROR_NOT_FOUND:
        return kBadArgument;
    default:
        return kError;
    }
}

PipeProperties pipePropertiesFromEndpoint(const libusb_endpoint_descriptor& endpoint)
{
    PipeProperties p;
    // Example: address 0x81 gives direction kIn and number 1, and address 0x02 gives kOut and
    // number 2.
    p.direction = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? kIn : kOut;
    p.number = endpoint.bEndpointAddress & LIBUSB_ENDPOINT_ADDRESS_MASK;
    p.transferType = endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
    p.maxPacketSize = endpoint.wMaxPacketSize;
    p.interval = endpoint.bInterval;
    return p;
}

namespace {

// An open libusb handle shared by a device and its interface; the device's
// close clears it, so an interface left behind fails instead of using it.
struct OpenHandle {
    std::mutex lock;
    libusb_device_handle* handle = nullptr;
};

class LibusbInterface : public Interface {
public:
    // Takes its own reference on the device, so loadEndpoints can still read descriptors after the
    // LibusbDevice that made this interface is gone.
    LibusbInterface(libusb_device* device, std::shared_ptr<OpenHandle> open, int number)
        : m_device(libusb_ref_device(device)), m_open(std::move(open)), m_number(number)
    {
    }
    ~LibusbInterface() override { libusb_unref_device(m_device); }

    Status open() override
    {
        std::lock_guard<std::mutex> guard(m_open->lock);
        if (!m_open->handle)
            return kNotOpen;
        const Status s = statusFromLibusb(libusb_claim_interface(m_open->handle, m_number));
        if (s == kSuccess) {
            m_claimed = true;
            // Pipe refs become valid only after a successful claim, and the endpoints are loaded
            // for the current alternate setting.
            loadEndpoints();
        }
        return s;
    }
    Status close() override
    {
        std::lock_guard<std::mutex> guard(m_open->lock);
        if (!m_open->handle || !m_claimed)
            return kNotOpen;
        // Cleared before the release call, so a failed release still leaves the interface
        // unclaimed here and later calls return kNotOpen.
        m_claimed = false;
        return statusFromLibusb(libusb_release_interface(m_open->handle, m_number));
    }
    Status getNumEndpoints(uint8_t& count) override
    {
        std::lock_guard<std::mutex> guard(m_open->lock);
        if (!m_claimed)
            return kNotOpen;
        // Counts the endpoints loaded at the last claim or alternate-setting change.
        count = static_cast<uint8_t>(m_endpoints.size());
        return kSuccess;
    }
    Status setAlternateInterface(uint8_t alternateSetting) override
    {
        std::lock_guard<std::mutex> guard(m_open->lock);
        if (!m_open->handle || !m_claimed)
            return kNotOpen;
        const Status s =
            statusFromLibusb(libusb_set_interface_alt_setting(m_open->handle, m_number, alternateSetting));
        if (s == kSuccess) {
            m_alternateSetting = alternateSetting;
            // The pipe table depends on the alternate setting, so it is rebuilt; on failure the
            // old setting and pipes stay.
            loadEndpoints();
        }
        return s;
    }
    Status getPipeProperties(uint8_t pipeRef, PipeProperties& properties) override
    {
        std::lock_guard<std::mutex> guard(m_open->lock);
        if (!m_claimed)
            return kNotOpen;
        // Pipe refs are 1-based indexes into the endpoint list: with two endpoints, refs 1 and 2
        // are valid, and 0 or 3 give kBadArgument.
        if (pipeRef == 0 || pipeRef > m_endpoints.size())
            return kBadArgument;
        properties = m_endpoints[pipeRef - 1];
        return kSuccess;
    }
    // Both calls clear the endpoint's halt, so they act the same.
    Status resetPipe(uint8_t pipeRef) override { return clearHalt(pipeRef); }
    Status clearPipeStall(uint8_t pipeRef) override { return clearHalt(pipeRef); }
    // The unnamed argument is not used. On success size becomes the number of bytes actually read;
    // otherwise it keeps the requested size.
    Status readPipe(uint8_t pipeRef, void* buffer, uint32_t& size, uint32_t, uint32_t completionTimeoutMs) override
    {
        int moved = 0;
        const Status s = bulk(pipeRef, kIn, static_cast<unsigned char*>(buffer), size, moved, completionTimeoutMs);
        if (s == kSuccess)
            size = static_cast<uint32_t>(moved);
        return s;
    }
    // The moved count is dropped, so a caller learns only the status and not how much of a partial
    // write went out.
    Status writePipe(uint8_t pipeRef, const void* buffer, uint32_t size, uint32_t, uint32_t completionTimeoutMs) override
    {
        int moved = 0;
        // libusb takes a non-const buffer for both directions; it only reads it here.
        return bulk(pipeRef, kOut, static_cast<unsigned char*>(const_cast<void*>(buffer)), size, moved,
                    completionTimeoutMs);
    }

private:
    // Needs m_open->lock.
    void loadEndpoints()
    {
        // Cleared first, so when the active configuration can't be read the interface has no pipes
        // and every pipe ref gives kBadArgument.
        m_endpoints.clear();
        m_addresses.clear();
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(m_device, &config) != 0 || !config)
            return;
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& itf = config->interface[i];
            for (int a = 0; a < itf.num_altsetting; ++a) {
                const libusb_interface_descriptor& alt = itf.altsetting[a];
                // Only the altsetting that matches this interface number and the current alternate
                // setting contributes; pipe ref n is its nth endpoint in descriptor order.
                if (alt.bInterfaceNumber != m_number || alt.bAlternateSetting != m_alternateSetting)
                    continue;
                for (int e = 0; e < alt.bNumEndpoints; ++e) {
                    m_endpoints.push_back(pipePropertiesFromEndpoint(alt.endpoint[e]));
                    m_addresses.push_back(alt.endpoint[e].bEndpointAddress);
                }
            }
        }
        libusb_free_config_descriptor(config);
    }

    // The endpoint address of a pipe; false when there is no such pipe. Needs the lock.
    bool address(uint8_t pipeRef, uint8_t& address) const
    {
        if (pipeRef == 0 || pipeRef > m_endpoints.size())
            return false;
        address = m_addresses[pipeRef - 1];
        return true;
    }

    Status clearHalt(uint8_t pipeRef)
    {
        std::lock_guard<std::mutex> guard(m_open->lock);
        uint8_t ep = 0;
        if (!m_open->handle || !m_claimed)
            return kNotOpen;
        if (!address(pipeRef, ep))
            return kBadArgument;
        return statusFromLibusb(libusb_clear_halt(m_open->handle, ep));
    }

    // Checks the state and resolves the endpoint under the lock, then runs a synchronous libusb
    // bulk transfer. libusb takes an int length, so a size above INT32_MAX is clamped: for
    // example, 3,000,000,000 becomes 2,147,483,647.
    Status bulk(uint8_t pipeRef, Direction direction, unsigned char* buffer, uint32_t size, int& moved,
                uint32_t timeoutMs)
    {
        libusb_device_handle* handle = nullptr;
        uint8_t ep = 0;
        {
            std::lock_guard<std::mutex> guard(m_open->lock);
            if (!m_open->handle || !m_claimed)
                return kNotOpen;
            // A read on an OUT pipe, a write on an IN pipe, or any non-bulk pipe is refused before
            // libusb is called.
            if (!address(pipeRef, ep) || m_endpoints[pipeRef - 1].direction != direction
                || m_endpoints[pipeRef - 1].transferType != kBulk)
                return kBadArgument;
            // Copied out so the transfer can run after the lock is released.
            handle = m_open->handle;
        }
        // Not under the lock: a transfer may take its whole time-out. The
        // transport keeps close and transfers of one device apart.
        return statusFromLibusb(
            libusb_bulk_transfer(handle, ep, buffer, static_cast<int>(std::min<uint32_t>(size, INT32_MAX)), &moved,
                                 timeoutMs));
    }

    libusb_device* m_device;
    std::shared_ptr<OpenHandle> m_open;
    int m_number;
    // Starts at 0 and follows each successful setAlternateInterface; loadEndpoints selects
    // descriptors with it.
    int m_alternateSetting = 0;
    bool m_claimed = false;
    // Parallel to m_addresses: index pipeRef-1 in both describes the same endpoint.
    std::vector<PipeProperties> m_endpoints;
    std::vector<uint8_t> m_addresses;
};

// Holds one libusb_device reference and the descriptor read at discovery, so vendor, product and
// configuration count come from that copy without opening the device.
class LibusbDevice : public Device {
public:
    LibusbDevice(libusb_device* device, const libusb_device_descriptor& descriptor)
        : m_device(libusb_ref_device(device)), m_descriptor(descriptor), m_open(std::make_shared<OpenHandle>())
    {
    }
    // Closing first releases the libusb handle; any interfaces still sharing m_open then see a
    // null handle.
    ~LibusbDevice() override
    {
        close();
        libusb_unref_device(m_device);
    }

    libusb_device* raw() const { return m_device; }

    uint16_t vendorId() const override { return m_descriptor.idVendor; }
    uint16_t productId() const override { return m_descriptor.idProduct; }

    Status open() override
    {
        std::lock_guard<std::mutex> guard(m_open->lock);
        // Opening twice keeps the existing handle and returns kSuccess.
        if (m_open->handle)
            return kSuccess;
        libusb_device_handle* handle = nullptr;
        const Status s = statusFromLibusb(libusb_open(m_device, &handle));
        if (s != kSuccess)
            return s;
        // A kernel driver that took the interface gives it back while we hold it.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        m_open->handle = handle;
        return kSuccess;
    }
    Status close() override
    {
        std::lock_guard<std::mutex> guard(m_open->lock);
        if (!m_open->handle)
            return kNotOpen;
        libusb_close(m_open->handle);
        m_open->handle = nullptr;
        return kSuccess;
    }
    Status getNumberOfConfigurations(uint8_t& count) override
    {
        count = m_descriptor.bNumConfigurations;
        return kSuccess;
    }
    // Reads the configuration descriptor by index from the device, so it needs no open handle; the
    // descriptor is freed once its value is copied.
    Status getConfigurationValue(uint8_t index, uint8_t& value) override
    {
        libusb_config_descriptor* config = nullptr;
        const Status s = statusFromLibusb(libusb_get_config_descriptor(m_device, index, &config));
        if (s != kSuccess)
            return s;
        value = config->bConfigurationValue;
        libusb_free_config_descriptor(config);
        return kSuccess;
    }
    Status setConfiguration(uint8_t value) override
    {
        std::lock_guard<std::mutex> guard(m_open->lock);
        if (!m_open->handle)
            return kNotOpen;
        // Setting the configuration it already has would reset the device.
        int current = -1;
        // When the current configuration can't be read, the set is attempted anyway.
        if (libusb_get_configuration(m_open->handle, &current) == 0 && current == value)
            return kSuccess;
        return statusFromLibusb(libusb_set_configuration(m_open->handle, value));
    }
    // Uses the interface number of the first altsetting of the first interface in the active
    // configuration, and a configuration with no interfaces gives kError. The new interface shares
    // m_open, so it follows this device's open and close.
    Status firstInterface(std::unique_ptr<Interface>& interface) override
    {
        libusb_config_descriptor* config = nullptr;
        const Status s = statusFromLibusb(libusb_get_active_config_descriptor(m_device, &config));
        if (s != kSuccess)
            return s;
        int number = -1;
        if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0)
            number = config->interface[0].altsetting[0].bInterfaceNumber;
        libusb_free_config_descriptor(config);
        if (number < 0)
            return kError;
        interface.reset(new LibusbInterface(m_device, m_open, number));
        return kSuccess;
    }
    Status reEnumerate() override
    {
        std::lock_guard<std::mutex> guard(m_open->lock);
        if (!m_open->handle)
            return kNotOpen;
        return statusFromLibusb(libusb_reset_device(m_open->handle));
    }

private:
    libusb_device* m_device;
    libusb_device_descriptor m_descriptor;
    std::shared_ptr<OpenHandle> m_open;
};

class LibusbHost;

// One registered interest: the device pointer the hotplug callback compares against, the poster
// and callback to use, and an alive flag shared with posted tasks so a task posted before removal
// finds it false and does nothing.
struct LibusbWatcher {
    libusb_device* device;
    Poster post;
    std::function<void(uint32_t)> callback;
    std::shared_ptr<std::atomic<bool>> alive;
};

class LibusbNotification : public Notification {
public:
    LibusbNotification(LibusbHost& host, std::unique_ptr<LibusbWatcher> watcher);
    ~LibusbNotification() override;

private:
    // The host outlives every notification, because libusbHost never destroys it.
    LibusbHost& m_host;
    std::unique_ptr<LibusbWatcher> m_watcher;
};

class LibusbHost : public Host {
public:
    LibusbHost()
    {
        // A failed init leaves m_context null; findDevices then returns nothing and no
        // notification can be added.
        if (libusb_init(&m_context) != 0)
            m_context = nullptr;
    }

    std::vector<std::shared_ptr<Device>> findDevices(uint16_t vendorId, uint16_t productId) override
    {
        std::vector<std::shared_ptr<Device>> found;
        if (!m_context)
            return found;
        libusb_device** list = nullptr;
        // A negative count, which is an error, skips the loop; the list is freed only when libusb
        // filled it.
        const ssize_t n = libusb_get_device_list(m_context, &list);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor descriptor{};
            // Devices whose descriptor can't be read are skipped. Each match gets its own
            // LibusbDevice with its own OpenHandle, so two calls give objects that don't share
            // open state for the same device.
            if (libusb_get_device_descriptor(list[i], &descriptor) == 0 && descriptor.idVendor == vendorId
                && descriptor.idProduct == productId)
                found.push_back(std::make_shared<LibusbDevice>(list[i], descriptor));
        }
        if (list)
            libusb_free_device_list(list, 1);
        return found;
    }

    std::unique_ptr<Notification> addInterestNotification(const std::shared_ptr<Device>& device, Poster post,
                                                          std::function<void(uint32_t message)> callback) override
    {
        // Only devices made by this host qualify. Any other Device, a missing poster or callback,
        // no context, or no hotplug support returns null.
        auto* d = dynamic_cast<LibusbDevice*>(device.get());
        if (!d || !post || !callback || !m_context || !startHotplug())
            return nullptr;
        auto watcher = std::make_unique<LibusbWatcher>();
        watcher->device = d->raw();
        watcher->post = std::move(post);
        watcher->callback = std::move(callback);
        watcher->alive = std::make_shared<std::atomic<bool>>(true);
        std::lock_guard<std::mutex> guard(m_watchLock);
        // Registered under m_watchLock so the event thread never walks the list while it changes;
        // the returned notification owns the watcher and removes it when destroyed.
        m_watchers.push_back(watcher.get());
        return std::make_unique<LibusbNotification>(*this, std::move(watcher));
    }

    // Clears alive before unlinking, both under m_watchLock, so no new task is posted for this
    // watcher and tasks already queued become no-ops.
    void remove(LibusbWatcher* watcher)
    {
        std::lock_guard<std::mutex> guard(m_watchLock);
        *watcher->alive = false;
        m_watchers.erase(std::remove(m_watchers.begin(), m_watchers.end(), watcher), m_watchers.end());
    }

private:
    // Runs on the event thread; returning 0 keeps the callback registered for later unplugs.
    static int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event, void* user)
    {
        static_cast<LibusbHost*>(user)->deviceLeft(device);
        return 0;
    }

    // Matches by libusb_device pointer, so every watcher of that device gets one task. post is
    // called with m_watchLock held, so it must queue the task rather than run it in place, because
    // a callback that destroys its notification takes that lock.
    void deviceLeft(libusb_device* device)
    {
        std::lock_guard<std::mutex> guard(m_watchLock);
        for (LibusbWatcher* w : m_watchers) {
            if (w->device != device)
                continue;
            // Copied so the task neither touches the watcher nor depends on it still existing.
            auto alive = w->alive;
            auto callback = w->callback;
            w->post([alive, callback] {
                if (*alive)
                    callback(kMessageServiceIsTerminated);
            });
        }
    }

    // Unplug events need libusb's events handled; one thread of the host
    // does it for the life of the process. false where there is no hotplug.
    bool startHotplug()
    {
        std::lock_guard<std::mutex> guard(m_watchLock);
        // Tried once per host; later calls return the cached result whether it succeeded or not.
        if (m_hotplugTried)
            return m_hotplug;
        m_hotplugTried = true;
        if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
            return false;
        libusb_hotplug_callback_handle handle;
        // Only departures are registered, for vendor kCameraVendorId with any product and any
        // class.
        if (libusb_hotplug_register_callback(m_context, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_NO_FLAGS,
                                             kCameraVendorId, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                             &LibusbHost::onHotplug, this, &handle)
            != LIBUSB_SUCCESS)
            return false;
        libusb_context* context = m_context;
        // The thread captures the context, not this, wakes at least once a second, and is detached
        // and never stops.
        std::thread([context] {
            for (;;) {
                timeval tv{1, 0};
                libusb_handle_events_timeout_completed(context, &tv, nullptr);
            }
        }).detach();
        m_hotplug = true;
        return true;
    }

    libusb_context* m_context = nullptr;
    std::mutex m_watchLock;
    std::vector<LibusbWatcher*> m_watchers;
    bool m_hotplugTried = false;
    bool m_hotplug = false;
};

LibusbNotification::LibusbNotification(LibusbHost& host, std::unique_ptr<LibusbWatcher> watcher)
    : m_host(host), m_watcher(std::move(watcher))
{
}

LibusbNotification::~LibusbNotification()
{
    m_host.remove(m_watcher.get());
}

}  // namespace

Host& libusbHost()
{
    // Never destroyed: its event thread runs until the process ends.
    static LibusbHost* host = new LibusbHost;
    return *host;
}

}  // namespace usb
