/*
 * Opens one camera over USB and moves bytes on its bulk pipes. openDevice finds the device by
 * vendor and the product part of the id, opens it, selects its first configuration and first
 * interface, and records up to two bulk in and two bulk out pipes. On any failure it releases
 * everything and starts polling so the device can be found later. While the device is open, a
 * removal notification is delivered as a queued call on the run-loop object's thread and closes
 * the camera through the driver. One recursive mutex guards the device state, and a transfer that
 * finds the device gone marks the presenter as disconnected.
 */
#include "ClIoDevice.h"

#include "ClDeviceInfo.h"
#include "ClUsbDriver.h"

#include <QObject>
#include <QThread>

#include <limits>

namespace {

// Pipe references examined when the interface has its endpoints only in
// alternate setting 1 and does not say how many.
constexpr unsigned char kAlternatePipes = 13;

}  // namespace

void deviceNotificationRoutine(void* refCon, void*, quint32 messageType, void*)
{
    // Every message except termination is ignored; refCon carries the driver and the camera id to
    // close.
    if (messageType != usb::kMessageServiceIsTerminated || !refCon)
        return;
    const stRefCon* refcon = static_cast<const stRefCon*>(refCon);
    if (refcon->driver)
        refcon->driver->close(static_cast<int>(refcon->id));
}

ClIoDevice::ClIoDevice(unsigned long id) : m_runLoop(new QObject), m_host(&usb::defaultHost()), m_id(id)
{
    // The polling thread is told the device and id it looks for when the camera is not open.
    m_polling.setDevice(this, static_cast<quint32>(id));
}

ClIoDevice::~ClIoDevice()
{
    // Polling is stopped and joined first, so it cannot reopen the device while it is being
    // released.
    m_polling.stop();
    m_polling.wait();
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        releaseLocked(false);
    }
    // The notification is gone, so nothing is queued to the context any more.
    if (m_runLoop) {
        // The context is deleted at once on its own thread, otherwise with deleteLater on the
        // thread that owns it.
        if (m_runLoop->thread() == QThread::currentThread())
            delete m_runLoop.data();
        else
            m_runLoop->deleteLater();
    }
}

bool ClIoDevice::openDevice()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // An open device is left untouched.
    if (m_open)
        return true;
    // Whatever an earlier attempt left goes first.
    releaseLocked(false);
    // Only the low 16 bits of the id are the product id; example: 0x00020007 searches for product
    // 0x0007. Only the first match is used.
    std::vector<std::shared_ptr<usb::Device>> found =
        m_host->findDevices(usb::kCameraVendorId, static_cast<uint16_t>(m_id & 0xFFFF));
    if (!found.empty()) {
        m_deviceService = found.front();
        if (findDevice()) {
            m_refcon.driver = m_driver;
            m_refcon.id = static_cast<quint32>(m_id);
            QObject* context = m_runLoop.data();
            // The lambda holds a copy of the driver and id, not a reference to members of this
            // object, and each delivery gets a fresh copy.
            const stRefCon refcon = m_refcon;
            m_notification = m_host->addInterestNotification(
                m_deviceService,
                [context](std::function<void()> call) {
                    QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
                },
                [refcon](uint32_t message) {
                    stRefCon copy = refcon;
                    deviceNotificationRoutine(&copy, nullptr, message, nullptr);
                });
            m_open = true;
            return true;
        }
    }
    // Every failure path ends here: partial state is released and polling resumes.
    releaseLocked(false);
    m_polling.startPolling();
    return false;
}

bool ClIoDevice::findDevice()
{
    usb::Device& device = *m_deviceService;
    if (device.open() != usb::kSuccess)
        return false;
    // Set right after the open succeeds, so a release closes the device even when a later step
    // fails.
    m_deviceOpen = true;
    uint8_t configurations = 0;
    if (device.getNumberOfConfigurations(configurations) != usb::kSuccess || configurations == 0)
        return false;
    uint8_t value = 0;
    // Only the first configuration is ever selected.
    if (device.getConfigurationValue(0, value) != usb::kSuccess || device.setConfiguration(value) != usb::kSuccess)
        return false;
    if (device.firstInterface(m_interface) != usb::kSuccess || !m_interface)
        return false;
    return findInterfaces();
}

bool ClIoDevice::findInterfaces()
{
    if (m_interface->open() != usb::kSuccess)
        return false;
    m_interfaceOpen = true;
    uint8_t count = 0;
    if (m_interface->getNumEndpoints(count) != usb::kSuccess)
        return false;
    // Endpoints in the default setting are used as they are; only when it has none is alternate
    // setting 1 tried.
    if (count != 0)
        return findPipes(count);
    if (m_interface->setAlternateInterface(1) != usb::kSuccess || m_interface->getNumEndpoints(count) != usb::kSuccess)
        return false;
    // The fresh count, when the interface gives one, names the pipes there are.
    return findPipes(count != 0 ? count : kAlternatePipes);
}

bool ClIoDevice::findPipes(unsigned char count)
{
    // Pipe references run from 1, so 0 is never assigned and stays free to mean an empty slot. Any
    // properties failure fails the whole open.
    for (unsigned i = 1; i <= count; ++i) {
        const quint8 pipe = static_cast<quint8>(i);
        usb::PipeProperties properties;
        if (m_interface->getPipeProperties(pipe, properties) != usb::kSuccess)
            return false;
        if (properties.transferType != usb::kBulk)
            continue;
        quint8* slot = nullptr;
        // The first two bulk pipes of each direction fill slots 1 and 2, and later ones are
        // ignored. Example: 1 bulk in, 2 bulk out, 3 interrupt in, 4 bulk in gives in1 1, out1 2,
        // in2 4.
        if (properties.direction == usb::kIn)
            slot = m_pipes.in1 == 0 ? &m_pipes.in1 : (m_pipes.in2 == 0 ? &m_pipes.in2 : nullptr);
        else if (properties.direction == usb::kOut)
            slot = m_pipes.out1 == 0 ? &m_pipes.out1 : (m_pipes.out2 == 0 ? &m_pipes.out2 : nullptr);
        if (!slot)
            continue;
        *slot = pipe;
        m_interface->resetPipe(pipe);
    }
    return true;
}

usb::Status ClIoDevice::closeInterfaces()
{
    const usb::Status status = m_interface->close();
    m_interfaceOpen = false;
    // Released whatever the close said, so a failed close leaks nothing.
    m_interface.reset();
    return status;
}

// The caller holds m_lock; the notification is dropped first so no removal notice arrives while
// the device is torn down.
void ClIoDevice::releaseLocked(bool reEnumerate)
{
    m_notification.reset();
    if (m_deviceService) {
        const bool hasPipes = m_pipes.in1 != m_pipes.in2 && m_pipes.out1 != m_pipes.out2;
        // Re-enumeration happens only for closeDevice, and only when the device itself was opened.
        if (reEnumerate && hasPipes && m_deviceOpen)
            m_deviceService->reEnumerate();
        if (m_interface) {
            if (m_interfaceOpen)
                closeInterfaces();
            m_interface.reset();
        }
        if (m_deviceOpen)
            m_deviceService->close();
        m_deviceOpen = false;
        m_deviceService.reset();
    }
    // All pipe slots return to 0, so every transfer fails until the next open.
    m_pipes = Pipes();
    m_open = false;
}

void ClIoDevice::closeDevice()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        releaseLocked(true);
    }
    // A driver that is shutting down closes its cameras for good.
    if (!m_driver || !m_driver->isShuttingDown())
        m_polling.startPolling();
}

bool ClIoDevice::hasSecondPair() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // True only when both second-pair pipes were found.
    return m_pipes.in2 != 0 && m_pipes.out2 != 0;
}

ClIoDevice::Pipes ClIoDevice::pipes() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_pipes;
}

int ClIoDevice::transfer(quint8 Pipes::*pipe, bool in, void* buffer, unsigned long length, unsigned long* transferred,
                         unsigned long timeoutMs)
{
    usb::Status status = usb::kSuccess;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        const quint8 ref = m_pipes.*pipe;
        // Returns 1 for a closed device, an empty slot, a null buffer or a length too large for 32
        // bits; the length is never truncated.
        if (!m_open || !m_interface || ref == 0 || !buffer || length > std::numeric_limits<uint32_t>::max())
            return 1;
        const uint32_t timeout =
            static_cast<uint32_t>(std::min<unsigned long>(timeoutMs, std::numeric_limits<uint32_t>::max()));
        uint32_t size = static_cast<uint32_t>(length);
        if (in) {
            // For reads, transferred gets the size the interface reports, which may be shorter
            // than length; for writes it is the length requested.
            status = m_interface->readPipe(ref, buffer, size, timeout, timeout);
            if (status == usb::kSuccess && transferred)
                *transferred = size;
        } else {
            status = m_interface->writePipe(ref, buffer, size, timeout, timeout);
            if (status == usb::kSuccess && transferred)
                *transferred = length;
        }
    }
    // The presenter is marked disconnected outside the lock; CommandPresenter checks this after
    // every command.
    if (status == usb::kNotResponding || status == usb::kNoDevice) {
        if (m_presenter)
            m_presenter->setConnected(false);
    }
    return status == usb::kSuccess ? 0 : 1;
}

int ClIoDevice::readEP(void* buffer, unsigned long length, unsigned long* transferred, unsigned long timeoutMs)
{
    // The EP calls use the first pair of pipes and the EP2 calls the second, all through transfer.
    return transfer(&Pipes::in1, true, buffer, length, transferred, timeoutMs);
}

int ClIoDevice::writeEP(const void* buffer, unsigned long length, unsigned long* transferred, unsigned long timeoutMs)
{
    return transfer(&Pipes::out1, false, const_cast<void*>(buffer), length, transferred, timeoutMs);
}

int ClIoDevice::readEP2(void* buffer, unsigned long length, unsigned long* transferred, unsigned long timeoutMs)
{
    return transfer(&Pipes::in2, true, buffer, length, transferred, timeoutMs);
}

int ClIoDevice::writeEP2(const void* buffer, unsigned long length, unsigned long* transferred, unsigned long timeoutMs)
{
    return transfer(&Pipes::out2, false, const_cast<void*>(buffer), length, transferred, timeoutMs);
}

void ClIoDevice::resetPipe()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_interface)
        return;
    // Clears a stall only on pipes that were found; nothing happens without an interface.
    for (quint8 pipe : {m_pipes.in1, m_pipes.in2, m_pipes.out1, m_pipes.out2}) {
        if (pipe != 0)
            m_interface->clearPipeStall(pipe);
    }
}
