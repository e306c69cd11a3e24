#include <fb/BrowserHost.h>

#include <algorithm>
#include <exception>

#include <boost/make_shared.hpp>
#include <memory>

namespace FB {

void DOM::Window::alert(const std::string& message) {
    if (BrowserHostPtr h = host.lock())
        h->showAlert(message);
}

BrowserHost::BrowserHost() : mainThread(std::this_thread::get_id()) {}

BrowserHost::~BrowserHost() = default;

bool BrowserHost::ScheduleOnMainThread(std::function<void()> task) {
    return ScheduleLatestOnMainThread(nullptr, std::move(task));
}

bool BrowserHost::ScheduleLatestOnMainThread(const void* key, std::function<void()> task) {
    // Destroyed outside the lock: a dropped task may hold the last reference
    // to a page object, whose release may come back here.
    std::function<void()> replaced;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (shutDown)
            return false;
        if (key) {
            const auto older = std::find_if(queue.begin(), queue.end(), [key](const Task& t) { return t.key == key; });
            if (older != queue.end()) {
                replaced = std::move(older->run);
                queue.erase(older);
            }
        }
        queue.push_back(Task{std::move(task), key});
    }
    changed.notify_all();
    return true;
}

variant BrowserHost::CallOnMainThread(const std::function<variant()>& fn) {
    if (isShutDown())
        throw script_error(Errors::hostShutDown);
    if (isMainThread())
        return fn();

    // The call's outcome is shared with the task, so a task run after the
    // caller gave up (shut-down) writes into memory that still exists.
    // A failure travels as its text, raised anew on the caller's thread: an
    // exception object shared between threads is freed by whichever lets go
    // last, through reference counts the thread checker cannot see.
    enum class Failure { none, script, other };
    struct Outcome {
        bool done = false;
        variant result;
        Failure failure = Failure::none;
        std::string text;
    };
    auto outcome = std::make_shared<Outcome>();
    bool queued = ScheduleOnMainThread([this, outcome, fn] {
        variant result;
        Failure failure = Failure::none;
        std::string text;
        try {
            result = fn();
        } catch (const script_error& e) {
            failure = Failure::script;
            text = e.text();
        } catch (const std::exception& e) {
            failure = Failure::other;
            text = e.what();
        } catch (...) {
            failure = Failure::script;
            text = Errors::unknownError;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            outcome->result = std::move(result);
            outcome->failure = failure;
            outcome->text = std::move(text);
            outcome->done = true;
        }
        changed.notify_all();
    });
    if (!queued)
        throw script_error(Errors::hostShutDown);

    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return outcome->done || shutDown; });
    if (!outcome->done)
        throw script_error(Errors::hostShutDown);
    if (outcome->failure == Failure::script)
        throw script_error(outcome->text);
    if (outcome->failure == Failure::other)
        throw std::runtime_error(outcome->text);
    return outcome->result;
}

DOM::WindowPtr BrowserHost::getDOMWindow() {
    return boost::make_shared<DOM::Window>(shared_from_this());
}

void BrowserHost::shutdown() {
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        shutDown = true;
        dropped.swap(queue);
    }
    leavingWake->raise();
    changed.notify_all();
    // dropped tasks are destroyed here, outside the lock
}

void BrowserHost::freeRetainedObjects() {
    // This host keeps no page objects on the plug-in's behalf: a queued call
    // holds its page function only until it has run or the host shuts down.
}

void BrowserHost::beginLeaving() {
    leavingWake->raise();
}

bool BrowserHost::isShutDown() const {
    std::lock_guard<std::mutex> lock(mutex);
    return shutDown;
}

std::size_t BrowserHost::pumpMainThread() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (queue.empty())
                return ran;
            task = std::move(queue.front().run);
            queue.pop_front();
        }
        task();
        ++ran;
    }
}

std::size_t BrowserHost::waitAndPump(std::chrono::milliseconds timeout) {
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, timeout, [&] { return !queue.empty(); });
    }
    return pumpMainThread();
}

bool BrowserHost::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pumpMainThread();
        if (done())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        waitAndPump(std::min(left + std::chrono::milliseconds(1), std::chrono::milliseconds(20)));
        if (done())
            return true;
    }
}

std::vector<std::string> BrowserHost::alerts() const {
    return shownAlerts;
}

void BrowserHost::setAlertHandler(std::function<void(const std::string&)> handler) {
    alertHandler = std::move(handler);
}

void BrowserHost::showAlert(const std::string& message) {
    shownAlerts.push_back(message);
    if (alertHandler)
        alertHandler(message);
}

void BrowserHost::setOpenPanelHandler(std::function<std::string(PanelKind)> handler) {
    openPanelHandler = std::move(handler);
}

std::string BrowserHost::runOpenPanel(PanelKind kind) {
    return openPanelHandler ? openPanelHandler(kind) : std::string();
}

} // namespace FB
