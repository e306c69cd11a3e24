#pragma once
// The browser as the plug-in sees it: the plug-in thread's task queue, the
// page's window (alerts), the open panel, and whether the browser has let
// the page go.
//
// Threads: the thread that makes the BrowserHost is the plug-in thread.
// ScheduleOnMainThread, CallOnMainThread, isShutDown and isMainThread may
// be called from any thread; the rest belongs to the plug-in thread. The
// host program (or a test) runs the queue with pumpMainThread or
// waitAndPump. One lock guards the queue and the shut-down flag; no task
// runs while it is held.

#include <fb/APITypes.h>
#include <fb/variant.h>

#include <process/WakeUp.h>

#include <boost/enable_shared_from_this.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace FB {

namespace DOM {
// The page's window. alert shows a message and returns at once.
class Window {
public:
    explicit Window(const BrowserHostWeakPtr& host) : host(host) {}
    void alert(const std::string& message);

private:
    BrowserHostWeakPtr host;
};
typedef boost::shared_ptr<Window> WindowPtr;
} // namespace DOM

class BrowserHost : public boost::enable_shared_from_this<BrowserHost> {
public:
    BrowserHost();
    virtual ~BrowserHost();
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    // Queues task for the plug-in thread and returns at once, also when
    // called there. False (task dropped) once the host has shut down.
    bool ScheduleOnMainThread(std::function<void()> task);
    // The same for a stream of tasks of which only the newest matters (a
    // page function's camera frames): a task of the same key that still
    // waits is dropped, and the new one goes to the back. So while the
    // plug-in thread is busy, one such task per key waits, not a backlog.
    // A null key queues as ScheduleOnMainThread does.
    bool ScheduleLatestOnMainThread(const void* key, std::function<void()> task);
    // Runs fn on the plug-in thread and hands back its result or its
    // exception. On the plug-in thread fn runs at once; from another thread
    // the caller waits until the queue has run it. Raises script_error
    // (Errors::hostShutDown) when the host has shut down, also when that
    // happens during the wait, so a worker never waits on a page that is gone.
    variant CallOnMainThread(const std::function<variant()>& fn);

    bool isMainThread() const { return std::this_thread::get_id() == mainThread; }

    DOM::WindowPtr getDOMWindow();

    // Releases the page objects the host keeps on the plug-in's behalf (a
    // plug-in calls it as it goes). Plug-in thread.
    void freeRetainedObjects();

    // The browser is going away and lets the page go soon: work that waits
    // on something slow (an object's start-up, a camera shim's end) hears
    // of it through leavingSignal and gives up rather than hold the end up.
    // Queued tasks still run until shutdown. Any thread; cannot be undone.
    void beginLeaving();
    // Raised at beginLeaving or shutdown; a thread waiting on descriptors
    // (a camera shim's client) polls it too. Any thread; it may outlive the
    // host.
    std::shared_ptr<const process::WakeUp> leavingSignal() const { return leavingWake; }

    // The browser lets the page go: queued tasks are dropped, waiters raise,
    // no new task is taken. Cannot be undone.
    void shutdown();
    bool isShutDown() const;

    // Runs the queued tasks, also those queued by the tasks themselves,
    // until the queue is empty; the number run. Plug-in thread only.
    std::size_t pumpMainThread();
    // Waits up to timeout for a task, then pumps; the number run.
    std::size_t waitAndPump(std::chrono::milliseconds timeout);
    // Pumps until done() is true or timeout passes; done() is checked after
    // every pump. True when done() became true.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // Alerts shown so far, oldest first; the handler (if any) sees each one
    // as it is shown. Plug-in thread.
    std::vector<std::string> alerts() const;
    void setAlertHandler(std::function<void(const std::string&)> handler);

    // The open panel: the handler answers with the chosen path, "" when the
    // user cancels. Without a handler every panel is cancelled. Plug-in thread.
    enum class PanelKind { Folder, File };
    void setOpenPanelHandler(std::function<std::string(PanelKind)> handler);
    std::string runOpenPanel(PanelKind kind);

private:
    friend class DOM::Window;
    void showAlert(const std::string& message);

    const std::thread::id mainThread;
    mutable std::mutex mutex;
    std::condition_variable changed;  // a task was queued or run, or shut down
    struct Task {
        std::function<void()> run;
        const void* key; // null, or the stream it is the newest of
    };
    std::deque<Task> queue;                   // guarded by mutex
    bool shutDown = false;                    // guarded by mutex
    const std::shared_ptr<process::WakeUp> leavingWake = std::make_shared<process::WakeUp>();

    std::vector<std::string> shownAlerts;
    std::function<void(const std::string&)> alertHandler;
    std::function<std::string(PanelKind)> openPanelHandler;
};

} // namespace FB
