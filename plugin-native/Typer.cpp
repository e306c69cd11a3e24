#include "Typer.h"

#include "GBStrTypeScore.h"

#include <fb/logging.h>

#include <boost/thread/lock_guard.hpp>

#include <algorithm>
#include <stdexcept>

namespace {

const char* const kTyperLog = "Typer";

const Keys::EventTypeSpec kHotKeyEvent{Keys::kEventClassKeyboard, Keys::kEventHotKeyPressed};
const Keys::HotKeyID kPlainKeyId{Keys::fourCharCode('s', 'v', '0', '1'), 1};
const Keys::HotKeyID kShiftKeyId{Keys::fourCharCode('s', 'v', '0', '2'), 2};

// The registrations of the one typer; written by the hot-key thread and
// cleared by stopTyper after it has joined that thread.
Keys::EventHotKeyRef gMyHotKeyRef1 = nullptr;
Keys::EventHotKeyRef gMyHotKeyRef2 = nullptr;
Keys::EventHandlerRef gHandlerRef = nullptr;

// A page's pause, within 0..10 s: a negative one would sleep for ages once
// it reaches the sleep call, and typing slower than a key every ten
// seconds is of no use to anyone.
int pauseMillis(long ms) {
    return int(std::min<long>(std::max<long>(ms, 0), Typer::maxPauseMillis));
}

// "<call> succeeded" or "<call> failed with code: <status>", at info level.
void logResult(const std::string& call, Keys::Status status) {
    FB::Log::info(kTyperLog, status == Keys::kNoErr ? call + " succeeded"
                                                     : call + " failed with code: " + std::to_string(status));
}

// Which registrations are in place, so only the calls an unregistration
// actually makes are logged.
struct Registered {
    bool shiftKey = gMyHotKeyRef2 != nullptr;
    bool plainKey = gMyHotKeyRef1 != nullptr;
    bool handler = gHandlerRef != nullptr;
};

} // namespace

const std::uint32_t Typer::fnkeyTable[13] = {0, 122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};

Typer* Typer::getInstance() {
    static Typer instance(Keys::defaultPlatform());
    return &instance;
}

Typer::Typer(std::shared_ptr<Keys::KeyPlatform> k) : keys(std::move(k)) {
    if (!keys)
        throw std::runtime_error("No keys platform for the typer");
}

Typer::~Typer() {
    try {
        stopTyper();
    } catch (...) {
    }
}

void Typer::initTyper(const std::string& fnKey, long newDelay, const std::string& newRkey, long newRkeyDelay) {
    {
        boost::lock_guard<boost::mutex> g(mutex);
        ++userCount;
    }
    int index = 0;
    for (int i = 1; i <= 12 && !index; ++i)
        if (fnKey == "F" + std::to_string(i))
            index = i;
    if (!index) {
        FB::Log::warn(kTyperLog, "Invalid function key");
        return;
    }
    {
        boost::lock_guard<boost::mutex> g(mutex);
        fnKeyIndex = index;
        rkey = newRkey;
        rkeyDelay = pauseMillis(newRkeyDelay >= 1 ? newRkeyDelay : newDelay);
        delay = pauseMillis(newDelay);
        hotKeyPending = false;
    }
    startTyper();
}

void Typer::releaseUsers(int count) {
    if (count <= 0)
        return;
    {
        boost::lock_guard<boost::mutex> g(mutex);
        if (userCount <= 0)
            return;
        userCount = std::max(0, userCount - count);
        if (userCount > 0)
            return;
        // Cleared before stopping, so a last press cannot type them again.
        typerStrings.clear();
        hotKeyPending = false;
    }
    stopTyper();
    boost::lock_guard<boost::mutex> g(mutex);
    hotKeyPending = false;
}

int Typer::getUserCount() const {
    boost::lock_guard<boost::mutex> g(mutex);
    return userCount;
}

void Typer::typeScores(const std::vector<std::string>& scores) {
    startTyping(scores, false);
}

void Typer::typeScoreStr(const std::vector<std::string>& scores) {
    startTyping(scores, true);
}

void Typer::startTyping(const std::vector<std::string>& scores, bool stringScores) {
    boost::lock_guard<boost::mutex> g(mutex);
    if (typing) {
        FB::Log::error(kTyperLog, stringScores ? "Attempted to start string typing when already typing"
                                                : "Attempted to start typing when already typing");
        throw std::runtime_error("Typer already running");
    }
    // The previous typing thread has cleared `typing`, its last use of this
    // object: reap it rather than let a move drop a joinable handle. The
    // hot-key thread gets here too, maybe already asked to stop: the join
    // must not throw then, or the new thread would run unowned.
    if (typingThread.joinable()) {
        boost::this_thread::disable_interruption noInterruption;
        typingThread.join();
    }
    TypingJob job{scores, TypingSettings{rkey, delay, rkeyDelay}};
    typingThread = stringScores ? boost::thread(&Typer::typeScoreStrImpl, this, std::move(job))
                                : boost::thread(&Typer::typeScoresImpl, this, std::move(job));
    // Still under the lock, so the new thread cannot clear it first.
    typing = true;
}

void Typer::typeScoresImpl(const TypingJob& job) {
    typeList(job, false);
}

void Typer::typeScoreStrImpl(TypingJob job) {
    typeList(job, true);
}

void Typer::typeList(const TypingJob& job, bool stringScores) {
    struct ClearTyping {
        Typer* typer;
        ~ClearTyping() {
            boost::lock_guard<boost::mutex> g(typer->mutex);
            typer->typing = false;
        }
    } clearTyping{this};
    const bool revised = interruptible;
    try {
        FB::Log::info(kTyperLog, stringScores ? "Beginning to type string scores..." : "Beginning to type scores...");
        for (const std::string& score : job.scores) {
            // A stop ends either kind of typing, between strings as well as
            // inside one (the keystroke functions are interruption points).
            boost::this_thread::interruption_point();
            // A score that breaks the rule still moves the grade book on.
            typeScoreWith(job.settings, isValidScore(score, stringScores) ? score : std::string());
        }
        if (revised)
            FB::Log::info(kTyperLog, stringScores ? "Done typing string scores." : "Done typing scores.");
    } catch (const boost::thread_interrupted&) {
        if (revised)
            FB::Log::info(kTyperLog, "Interrupt requested, aborting transfer.");
    } catch (const std::exception& e) {
        FB::Log::error(kTyperLog, std::string("Typing stopped: ") + e.what());
    } catch (...) {
        FB::Log::error(kTyperLog, "Typing stopped");
    }
}

void Typer::typeScore(const std::string& score) {
    TypingSettings settings;
    {
        boost::lock_guard<boost::mutex> g(mutex);
        settings = TypingSettings{rkey, delay, rkeyDelay};
    }
    typeScoreWith(settings, score);
}

void Typer::typeScoreWith(const TypingSettings& settings, const std::string& score) {
    GBStrTypeScore(*keys, score, settings.rkey.c_str(), settings.delay, settings.rkeyDelay,
                   interruptible ? KeystrokeLog::Brief : KeystrokeLog::Detailed);
}

std::string Typer::mapNextKey(const std::string& nextKey) {
    if (nextKey.empty())
        return nextKey;
    switch (nextKey[0]) {
    case 'u': return std::string(1, char(38));
    case 'd': return std::string(1, char(40));
    case 'l': return std::string(1, char(37));
    case 'r': return std::string(1, char(39));
    default: return nextKey;
    }
}

bool Typer::isValidScore(const std::string& score, bool stringScore) {
    int capitals = 0, points = 0, slashes = 0;
    for (std::size_t i = 0; i < score.size(); ++i) {
        const char c = score[i];
        if (c >= '0' && c <= '9')
            continue;
        if (c >= 'A' && c <= 'Z')
            ++capitals;
        else if (c == '.')
            ++points;
        else if (c == '/')
            ++slashes;
        else if (!(c == '-' && stringScore && i == 0))
            return false;
    }
    return capitals < 2 && points < 3 && slashes < 2;
}

void Typer::setTyperStrings(const std::vector<std::string>& strings) {
    boost::lock_guard<boost::mutex> g(mutex);
    typerStrings = strings;
}

void Typer::clearTyperStrings() {
    boost::lock_guard<boost::mutex> g(mutex);
    typerStrings.clear();
}

bool Typer::getHotKeyPressed() {
    boost::lock_guard<boost::mutex> g(mutex);
    bool pressed = hotKeyPending;
    hotKeyPending = false;
    return pressed;
}

bool Typer::isTyping() const {
    boost::lock_guard<boost::mutex> g(mutex);
    return typing;
}

void Typer::startTyper() {
    // Also when nothing was armed before: a typing the page started then
    // ends here too.
    stopTyper();
    hotKeyThread = boost::thread(&Typer::runThread, this);
}

void Typer::stopTyper() {
    if (hotKeyThread.joinable()) {
        hotKeyThread.interrupt();
        hotKeyThread.join();
    }
    unregisterHandlers();
    boost::thread typingHandle;
    {
        boost::lock_guard<boost::mutex> g(mutex);
        typingHandle = boost::move(typingThread);
    }
    if (typingHandle.joinable()) {
        typingHandle.interrupt();
        typingHandle.join();
    }
}

Typer::HandlerStatus Typer::registerHandlers(int fnKey) {
    HandlerStatus status;
    status.handler = keys->installEventHandler(kHotKeyEvent, MyHotKeyHandler, this, &gHandlerRef);
    const std::uint32_t code = fnkeyTable[fnKey];
    status.plainKey = keys->registerHotKey(code, 0, kPlainKeyId, &gMyHotKeyRef1);
    status.shiftKey = keys->registerHotKey(code, Keys::kShiftKeyModifier, kShiftKeyId, &gMyHotKeyRef2);
    return status;
}

Typer::HandlerStatus Typer::unregisterHandlers() {
    HandlerStatus status;
    if (gMyHotKeyRef2)
        status.shiftKey = keys->unregisterHotKey(gMyHotKeyRef2);
    gMyHotKeyRef2 = nullptr;
    if (gMyHotKeyRef1)
        status.plainKey = keys->unregisterHotKey(gMyHotKeyRef1);
    gMyHotKeyRef1 = nullptr;
    // Removed too, so re-arming does not pile up handlers.
    if (gHandlerRef)
        status.handler = keys->removeEventHandler(gHandlerRef);
    gHandlerRef = nullptr;
    return status;
}

void Typer::setInterruptible(bool on, std::chrono::milliseconds retryInterval) {
    interruptible = on;
    retryMillis = std::max<long long>(retryInterval.count(), 0);
}

Typer::HandlerStatus Typer::unregisterLogged() {
    const Registered before;
    HandlerStatus status = unregisterHandlers();
    if (before.shiftKey)
        logResult("UnregisterEventHotKey sv02", status.shiftKey);
    if (before.plainKey)
        logResult("UnregisterEventHotKey sv01", status.plainKey);
    if (before.handler)
        logResult("RemoveEventHandler", status.handler);
    return status;
}

void Typer::registerUntilArmed(int fnKey) {
    while (!boost::this_thread::interruption_requested()) {
        // What an earlier attempt did register goes first: a key taken by
        // another program is retried whole.
        unregisterLogged();
        HandlerStatus status = registerHandlers(fnKey);
        logResult("InstallApplicationEventHandler", status.handler);
        logResult("RegisterHotKey sv01", status.plainKey);
        logResult("RegisterHotKey sv02", status.shiftKey);
        if (status.ok())
            return;
        boost::this_thread::sleep(boost::posix_time::milliseconds(retryMillis.load()));
    }
}

void Typer::runThread() {
    const bool revised = interruptible;
    if (revised)
        FB::Log::info(kTyperLog, "Gradebook export thread started...");
    try {
        int fnKey;
        {
            boost::lock_guard<boost::mutex> g(mutex);
            fnKey = fnKeyIndex;
        }
        // Entry 0 of the table is no key; never grab it.
        if (fnKey >= 1 && fnKey <= 12) {
            if (revised)
                registerUntilArmed(fnKey);
            else
                registerHandlers(fnKey);
        }
        while (!boost::this_thread::interruption_requested()) {
            Keys::Event event;
            if (keys->receiveNextEvent(revised ? &kHotKeyEvent : nullptr, 0.001, &event) == Keys::kNoErr)
                keys->sendEventToDispatcher(event);
        }
    } catch (const boost::thread_interrupted&) {
        // stopped during the wait between two registration attempts
    } catch (const std::exception& e) {
        FB::Log::error(kTyperLog, std::string("Hot-key thread stopped: ") + e.what());
    } catch (...) {
        FB::Log::error(kTyperLog, "Hot-key thread stopped");
    }
    if (revised) {
        unregisterLogged();
        FB::Log::info(kTyperLog, "Gradebook export thread stopped.");
    }
}

void Typer::hotKeyPressed() {
    std::vector<std::string> strings;
    {
        boost::lock_guard<boost::mutex> g(mutex);
        if (typerStrings.empty()) {
            hotKeyPending = true;
            return;
        }
        strings = typerStrings;
    }
    try {
        typeScoreStr(strings);
    } catch (...) {
        // A press during a typing is dropped; typeScoreStr has logged it.
    }
}

Keys::Status MyHotKeyHandler(const Keys::Event&, void* userData) {
    FB::Log::info(kTyperLog, "Hot key press detected...");
    Typer* typer = static_cast<Typer*>(userData);
    typer->hotKeyPressed();
    if (typer->isInterruptible())
        FB::Log::info(kTyperLog, "Hot key press handled.");
    return Keys::kNoErr;
}

void TyperUser::initTyper(const std::string& fnKey, long delay, const std::string& rkey, long rkeyDelay) {
    if (!current)
        current = Typer::getInstance();
    // Typer::initTyper counts the call before anything can fail.
    ++counted;
    current->initTyper(fnKey, delay, rkey, rkeyDelay);
}

void TyperUser::release() {
    if (counted && current)
        current->releaseUsers(counted);
    counted = 0;
}
