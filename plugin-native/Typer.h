#pragma once
// The score typer: types a list of scores into whatever program has the
// keyboard focus (a grade book), each score followed by a next-key string
// that moves the grade book to its next field. It is armed with a function
// key F1..F12 and then listens for two global hot keys, that key alone and
// with Shift; a press types the queued strings or, when none are queued,
// raises a flag the page polls. One per process, shared by every plug-in.
// Every typed character goes to the info log (the first plug-in's form).
//
// Threads:
// - The page's plug-in thread (one thread): getInstance, initTyper,
//   startTyper, stopTyper, releaseUsers and the page's calls (typeScores,
//   typeScoreStr, setTyperStrings, clearTyperStrings, getHotKeyPressed,
//   typeScore). initTyper, startTyper, stopTyper and releaseUsers must not
//   run on two threads at once.
// - The hot-key thread (runThread): registers the hot keys, pulls events
//   every millisecond and runs MyHotKeyHandler -> hotKeyPressed on them,
//   which may start a typing through typeScoreStr.
// - At most one typing thread at a time (typeScoresImpl or
//   typeScoreStrImpl), working on its own copy of the list and of the
//   typing settings, taken when it is started.
// Locks: `mutex` guards the settings, userCount, typerStrings,
// hotKeyPending, typing and the typingThread handle. Under it at most one
// log line is written (the log lock is a leaf) and a typing thread that has
// already finished is joined; it is never held while calling the keys
// platform, typing or waiting for a running thread, so the platform's locks
// never meet it. Stopping interrupts and joins the hot-key thread first,
// then the typing thread, so no press can start a typing behind the stop.
// Every pause of a typing thread is an interruption point and no pause
// exceeds maxPauseMillis, so a stop returns at once whatever the page asked
// for, and no character is typed after it.
//
// Registration reports one status per platform call (registerHandlers), so
// a caller that must retry or log each failure can; the hot-key thread here
// ignores them, and a refused key simply never fires.

#include <keys/Keys.h>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Typer {
public:
    // Virtual key codes of F1..F12 at 1..12; entry 0 is no key.
    static const std::uint32_t fnkeyTable[13];

    // The process's typer, created on the first call over
    // Keys::defaultPlatform(). Throws std::runtime_error when there is no
    // display to type into (the next call tries again).
    static Typer* getInstance();

    // A typer over the given keys platform (tests, hosts). The process
    // keeps one at a time: the hot-key registrations are process-wide.
    explicit Typer(std::shared_ptr<Keys::KeyPlatform> keys);
    // Stops both threads.
    ~Typer();
    Typer(const Typer&) = delete;
    Typer& operator=(const Typer&) = delete;

    // The longest pause a page can ask for, in ms.
    static constexpr long maxPauseMillis = 10000;

    // Counts one user, then arms the typer with the function key "F1".."F12"
    // (exact, case-sensitive). Any other name logs a warning and changes
    // nothing else. delay is the pause in ms after every score character,
    // rkeyDelay after every next-key character (delay when below 1); both
    // are brought within 0..maxPauseMillis. Re-arming stops a typing at
    // once and clears the pending flag.
    void initTyper(const std::string& fnKey, long delay, const std::string& rkey, long rkeyDelay);
    // Gives back `count` users (what one plug-in's initTyper calls added).
    // At 0 the queued strings and the pending flag are cleared and the
    // typer is stopped.
    void releaseUsers(int count);
    int getUserCount() const;

    // Starts typing a copy of the list on a new typing thread: numeric
    // scores or string scores, which may begin with "-"; a stop ends either
    // before its next character. A score that breaks the score rule is
    // typed as its next key alone. Throws
    // std::runtime_error "Typer already running" while a typing runs, and
    // boost::thread_resource_error when no thread can be started.
    void typeScores(const std::vector<std::string>& scores);
    void typeScoreStr(const std::vector<std::string>& scores);
    // Types one score and the next key on the calling thread.
    void typeScore(const std::string& score);

    // The strings a hot-key press types; they stay queued for later presses.
    void setTyperStrings(const std::vector<std::string>& strings);
    void clearTyperStrings();
    // Whether a hot key was pressed with nothing queued since the last
    // call; reading clears it.
    bool getHotKeyPressed();
    bool isTyping() const;

    // (Re)starts the hot-key thread, stopping a running one and any typing
    // first.
    void startTyper();
    // Stops the hot-key thread, removes the hot keys and their handler,
    // then interrupts and joins the typing thread, which ends inside its
    // current pause.
    void stopTyper();
    // A hot-key press (hot-key thread): types the queued strings, or raises
    // the pending flag when there are none. A press during a typing is
    // dropped.
    void hotKeyPressed();

    // The second plug-in's form of the typer: the hot-key thread logs every
    // registration call and retries the registration every retryInterval
    // until the handler and both hot keys are in place, takes only hot-key
    // events, and removes the registrations itself as it ends; every typing
    // logs how it ended. It logs briefly: no line per typed character, and a
    // handled press is logged. Set before arming (plug-in thread).
    void setInterruptible(bool on, std::chrono::milliseconds retryInterval = std::chrono::seconds(1));
    bool isInterruptible() const { return interruptible; }

    // The score rule: digits, at most one capital, at most two points, at
    // most one slash; with stringScore a "-" is also allowed as the first
    // character. The empty string passes.
    static bool isValidScore(const std::string& score, bool stringScore);

    // A page's next key as the typer takes it (both plug-ins' pages): "u..",
    // "d..", "l..", "r.." become the arrow keys' one-character codes 38, 40,
    // 37, 39; anything else stays.
    static std::string mapNextKey(const std::string& nextKey);

    // One status per platform call, kNoErr when it succeeded.
    struct HandlerStatus {
        Keys::Status handler = Keys::kNoErr;
        Keys::Status plainKey = Keys::kNoErr;
        Keys::Status shiftKey = Keys::kNoErr;
        bool ok() const { return handler == Keys::kNoErr && plainKey == Keys::kNoErr && shiftKey == Keys::kNoErr; }
    };

private:
    struct TypingSettings {
        std::string rkey;
        int delay;
        int rkeyDelay;
    };
    struct TypingJob {
        std::vector<std::string> scores;
        TypingSettings settings;
    };

    // Installs the handler and registers both hot keys for fnKey (1..12);
    // every call is attempted whatever the earlier ones returned.
    HandlerStatus registerHandlers(int fnKey);
    // Undoes what registerHandlers set up; a step with nothing to undo
    // counts as success.
    HandlerStatus unregisterHandlers();

    void runThread();
    // unregisterHandlers, logging each call it made.
    HandlerStatus unregisterLogged();
    // Registers until it succeeds (interruptible form); returns when armed,
    // ends with boost::thread_interrupted when stopped during a wait.
    void registerUntilArmed(int fnKey);
    void startTyping(const std::vector<std::string>& scores, bool stringScores);
    void typeScoresImpl(const TypingJob& job);
    void typeScoreStrImpl(TypingJob job);
    void typeList(const TypingJob& job, bool stringScores);
    void typeScoreWith(const TypingSettings& settings, const std::string& score);

    const std::shared_ptr<Keys::KeyPlatform> keys;

    int userCount = 0;
    boost::thread hotKeyThread; // touched by the plug-in thread only
    boost::thread typingThread;
    std::vector<std::string> typerStrings;
    mutable boost::mutex mutex;
    int fnKeyIndex = 0;
    std::string rkey;
    int delay = 0;
    int rkeyDelay = 0;
    bool hotKeyPending = false;
    bool typing = false;
    std::atomic<bool> interruptible{false};
    std::atomic<long long> retryMillis{1000};
};

// The hot keys' event handler (hot-key thread); userData is the Typer.
// Both hot keys behave the same. Returns kNoErr: the press is consumed.
Keys::Status MyHotKeyHandler(const Keys::Event& event, void* userData);

// What one plug-in object keeps of the typer: the users its initTyper calls
// added, given back together when it goes. Plug-in thread only.
class TyperUser {
public:
    // Uses Typer::getInstance() on the first initTyper.
    TyperUser() = default;
    // Uses the given typer (tests, hosts).
    explicit TyperUser(Typer* typer) : current(typer) {}
    ~TyperUser() {
        try {
            release();
        } catch (...) {
        }
    }
    TyperUser(const TyperUser&) = delete;
    TyperUser& operator=(const TyperUser&) = delete;

    // Gets the typer (std::runtime_error without a display: nothing is
    // counted then) and calls its initTyper, counting the call whatever
    // the key.
    void initTyper(const std::string& fnKey, long delay, const std::string& rkey, long rkeyDelay);
    // Null until the first initTyper.
    Typer* typer() const { return counted ? current : nullptr; }
    int count() const { return counted; }
    // Gives the counted users back; the typer stops when they were the last.
    void release();

private:
    Typer* current = nullptr;
    int counted = 0;
};
