#pragma once
// Test double of the capture backend: scripted devices, opens that fail on
// demand, and frames pushed by the test, delivered on each running session's
// own thread as a real backend would.

#include <capture/Capture.h>

#include <mutex>
#include <vector>

namespace capture {

class FakeBackend : public Backend {
public:
    struct Device {
        std::string name;
        std::string openError;  // not empty: open fails with this reason
    };

    FakeBackend(std::vector<Device> devices, std::string defaultName);

    std::vector<std::string> deviceNames() override;
    std::string defaultDeviceName() override;
    std::unique_ptr<Session> open(const std::string& name, std::string& error) override;

    void setDevices(std::vector<Device> devices, std::string defaultName);
    // Every name passed to a successful open, in order.
    std::vector<std::string> openedNames();

    // Hands a copy of the frame (BGRA, rows bytesPerRow apart) to every
    // running session; they deliver it on their own threads. Returns how
    // many sessions took it.
    int push(int width, int height, std::size_t bytesPerRow, const std::vector<uint8_t>& bgra);
    // Waits until every session has delivered what it took (10 s at most).
    bool waitDelivered();
    int runningSessions();

    struct Queue;  // shared by a session and the backend

private:
    std::mutex mutex;
    std::vector<Device> devices;
    std::string defaultName;
    std::vector<std::string> opened;
    std::vector<std::weak_ptr<Queue>> queues;
};

}  // namespace capture
