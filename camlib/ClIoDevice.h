// The link between one presenter (one camera) and the USB layer: finds the
// camera by vendor 0x09A1 and its product id, opens the device and its first
// interface, records up to two pairs of bulk pipes, moves bytes over them,
// tells the presenter when a transfer shows the device is gone, clears
// stalled pipes, and on close lets the camera re-enumerate and polls for it.
//
// Threads: the host's thread constructs the device, opens, transfers, closes
// and destroys it; the polling thread also opens it. One lock per device is
// held across open, close, each transfer and resetPipe, so a re-open never
// overlaps a transfer. The unplug notification is queued on the event loop
// of the constructing thread and runs only while that thread runs it.
// Callers never hold the device lock while calling in (it is not exposed).
#ifndef CLIODEVICE_H
#define CLIODEVICE_H

#include "ClPollingThread.h"

#include <usb/UsbHost.h>

#include <QPointer>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <mutex>

class ClDeviceInfo;
class ClUsbDriver;
class QObject;

// What the unplug notification needs to find the driver again.
struct stRefCon {
    ClUsbDriver* driver = nullptr;
    quint32 id = 0;
};

// The interest callback of an open device, run on the constructing thread:
// turns the device's termination into driver->close(id); every other
// message is ignored, and so is a null refCon or driver.
void deviceNotificationRoutine(void* refCon, void* service, quint32 messageType, void* messageArgument);

class ClIoDevice {
public:
    // id: the device id (vendor << 16 | product); only the low 16 bits are
    // matched, always against vendor 0x09A1.
    explicit ClIoDevice(unsigned long id);
    // Stops the polling thread and waits for it, then releases whatever is
    // still open. The presenter closes the device first.
    ~ClIoDevice();
    ClIoDevice(const ClIoDevice&) = delete;
    ClIoDevice& operator=(const ClIoDevice&) = delete;

    // Set by the presenter's open right after construction. The driver is
    // told about unplugs and returns; the presenter about lost connections.
    void setDriver(ClUsbDriver* driver) { m_driver = driver; }
    void setPresenter(ClDeviceInfo* presenter) { m_presenter = presenter; }
    ClUsbDriver* driver() const { return m_driver; }
    ClDeviceInfo* presenter() const { return m_presenter; }
    unsigned long id() const { return m_id; }

    // true: device, interface and pipes ready and the unplug notification
    // installed. false on a missing or unusable camera: the polling thread
    // is started (unless it runs) and everything this attempt took is
    // released again.
    bool openDevice();
    // Releases everything, lets the camera re-enumerate and starts the
    // polling thread (unless it runs). Harmless on a device that never opened.
    void closeDevice();
    bool isOpen() const { return m_open.load(); }
    // Both pipe pairs recorded (the two-pair cameras).
    bool hasSecondPair() const;

    // One bulk transfer on the first pair (EP) or the second (EP2): 0
    // success, 1 failure. A read stores the bytes read in *transferred, a
    // write the requested length; a failure leaves it untouched. Not
    // responding and no device also mark the presenter disconnected. A
    // closed device or a missing pipe fails without touching USB.
    int readEP(void* buffer, unsigned long length, unsigned long* transferred, unsigned long timeoutMs);
    int writeEP(const void* buffer, unsigned long length, unsigned long* transferred, unsigned long timeoutMs);
    int readEP2(void* buffer, unsigned long length, unsigned long* transferred, unsigned long timeoutMs);
    int writeEP2(const void* buffer, unsigned long length, unsigned long* transferred, unsigned long timeoutMs);

    // Clears a stall on every pipe that exists.
    void resetPipe();

    ClPollingThread& pollingThread() { return m_polling; }

    // Pipe references as recorded; 0 = none.
    struct Pipes {
        quint8 in1 = 0, out1 = 0, in2 = 0, out2 = 0;
    };
    Pipes pipes() const;

private:
    bool findDevice();
    bool findInterfaces();
    bool findPipes(unsigned char count);
    usb::Status closeInterfaces();
    // The one release path, after a failed attempt and on close. Needs m_lock.
    void releaseLocked(bool reEnumerate);
    int transfer(quint8 Pipes::*pipe, bool in, void* buffer, unsigned long length, unsigned long* transferred,
                 unsigned long timeoutMs);

    ClUsbDriver* m_driver = nullptr;
    ClDeviceInfo* m_presenter = nullptr;
    ClPollingThread m_polling;
    stRefCon m_refcon;
    // Lives on the constructing thread; unplug notifications are queued to it.
    QPointer<QObject> m_runLoop;
    usb::Host* m_host = nullptr;
    std::shared_ptr<usb::Device> m_deviceService;
    bool m_deviceOpen = false;
    std::unique_ptr<usb::Interface> m_interface;
    bool m_interfaceOpen = false;
    std::unique_ptr<usb::Notification> m_notification;
    Pipes m_pipes;
    unsigned long m_id;
    std::atomic<bool> m_open{false};
    mutable std::recursive_mutex m_lock;
};

#endif
