/*
 * Starting a run first stops the earlier one. stop joins the thread, or detaches it when called
 * from that same thread.
 */
#include "DeliveryThread.h"

namespace capture {

void DeliveryThread::start(Loop loop, std::function<void()> wakeUp) {
    stop();
    // Each run gets its own flag, so a detached earlier thread keeps seeing its own flag as true.
    stopping = std::make_shared<std::atomic<bool>>(false);
    wake = std::move(wakeUp);
    std::shared_ptr<std::atomic<bool>> flag = stopping;
    thread = std::thread([flag, loop = std::move(loop)] { loop(*flag); });
}

void DeliveryThread::stop() {
    if (!thread.joinable())
        return;
    *stopping = true;
    if (wake)
        wake();
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

}  // namespace capture
