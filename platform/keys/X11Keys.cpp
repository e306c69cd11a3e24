#include "keys/X11Keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
// Xlib's macro would rewrite Keys::Status.
#undef Status

#include <poll.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Keys {
namespace {

struct KeyName {
    std::uint32_t code;
    KeySym sym;
};

// Letters map to their lower-case keysyms: capitals come from Shift.
const KeyName keyNames[] = {
    {29, XK_0}, {18, XK_1}, {19, XK_2}, {20, XK_3}, {21, XK_4},
    {23, XK_5}, {22, XK_6}, {26, XK_7}, {28, XK_8}, {25, XK_9},
    {0, XK_a}, {11, XK_b}, {8, XK_c}, {2, XK_d}, {14, XK_e}, {3, XK_f}, {5, XK_g},
    {4, XK_h}, {34, XK_i}, {38, XK_j}, {40, XK_k}, {37, XK_l}, {46, XK_m},
    {45, XK_n}, {31, XK_o}, {35, XK_p}, {12, XK_q}, {15, XK_r}, {1, XK_s}, {17, XK_t},
    {32, XK_u}, {9, XK_v}, {13, XK_w}, {7, XK_x}, {16, XK_y}, {6, XK_z},
    {78, XK_KP_Subtract}, {75, XK_KP_Divide}, {47, XK_period}, {49, XK_space},
    {123, XK_Left}, {126, XK_Up}, {124, XK_Right}, {125, XK_Down},
    {55, XK_Super_L}, {36, XK_Return}, {48, XK_Tab}, {56, XK_Shift_L},
    {122, XK_F1}, {120, XK_F2}, {99, XK_F3}, {118, XK_F4}, {96, XK_F5}, {97, XK_F6},
    {98, XK_F7}, {100, XK_F8}, {101, XK_F9}, {109, XK_F10}, {103, XK_F11}, {111, XK_F12},
};

// Modifiers the hot keys tell apart; Lock and NumLock are grabbed both ways.
constexpr unsigned kHotKeyModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned xModifiers(std::uint32_t modifiers) {
    unsigned m = 0;
    if (modifiers & 0x100) // command
        m |= Mod4Mask;
    if (modifiers & kShiftKeyModifier)
        m |= ShiftMask;
    if (modifiers & 0x800) // option
        m |= Mod1Mask;
    if (modifiers & 0x1000) // control
        m |= ControlMask;
    return m;
}

// The error handler is process-wide, so one trap at a time; errors of other
// connections go on to whatever handler was there before.
std::mutex trapLock;
Display* trapDisplay = nullptr;
int trapError = 0;
XErrorHandler trapPrevious = nullptr;

int trapHandler(Display* display, XErrorEvent* error) {
    if (display == trapDisplay) {
        if (!trapError)
            trapError = error->error_code;
        return 0;
    }
    return trapPrevious ? trapPrevious(display, error) : 0;
}

// Runs the requests and returns the first X error they caused (0 for
// none), so a refused grab is a status rather than Xlib's default exit.
template <class Requests>
int withErrorTrap(Display* display, Requests requests) {
    std::lock_guard<std::mutex> guard(trapLock);
    XSync(display, False);
    trapDisplay = display;
    trapError = 0;
    trapPrevious = XSetErrorHandler(trapHandler);
    requests();
    XSync(display, False);
    XSetErrorHandler(trapPrevious);
    trapDisplay = nullptr;
    return trapError;
}

struct X11HotKey : HotKeyRecord {
    X11HotKey(std::uint32_t k, std::uint32_t m, HotKeyID i) : HotKeyRecord(k, m, i) {}
    KeyCode xcode = 0;
    unsigned xmods = 0;
    std::vector<unsigned> variants;
    bool down = false; // pressed and not yet released: later presses are auto-repeat
};

// A release followed at once by a press of the same key at the same time is
// how servers without detectable auto-repeat report a held key.
bool isRepeatRelease(Display* d, const XKeyEvent& release) {
    if (!XEventsQueued(d, QueuedAfterReading))
        return false;
    XEvent next;
    XPeekEvent(d, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
}

int ungrab(Display* display, const X11HotKey& key) {
    return withErrorTrap(display, [&] {
        for (unsigned v : key.variants)
            XUngrabKey(display, key.xcode, key.xmods | v, DefaultRootWindow(display));
    });
}

unsigned numLockMask(Display* display) {
    unsigned mask = 0;
    KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return 0;
    for (int m = 0; m < 8 && numLock; ++m)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[m * map->max_keypermod + k] == numLock)
                mask |= 1u << m;
    XFreeModifiermap(map);
    return mask;
}

} // namespace

struct X11Platform::Impl {
    std::mutex eventsLock;
    Display* events = nullptr; // hot keys and their events
    unsigned numLock = 0;
    std::vector<std::unique_ptr<X11HotKey>> hotKeys;

    std::mutex keysLock;
    Display* keys = nullptr; // keystrokes and held keys
    bool shiftHeld = false;
    double suppression = 0;

    ~Impl() {
        if (events)
            XCloseDisplay(events);
        if (keys)
            XCloseDisplay(keys);
    }
};

X11Platform::X11Platform() : impl(new Impl) {}
X11Platform::~X11Platform() = default;

std::shared_ptr<X11Platform> X11Platform::open(const std::string& displayName) {
    std::string name = displayName;
    if (name.empty()) {
        const char* env = std::getenv("DISPLAY");
        if (!env || !*env)
            throw std::runtime_error("No display for hot keys and keystrokes: DISPLAY is not set");
        name = env;
    }
    std::shared_ptr<X11Platform> p(new X11Platform);
    p->impl->events = XOpenDisplay(name.c_str());
    p->impl->keys = p->impl->events ? XOpenDisplay(name.c_str()) : nullptr;
    if (!p->impl->keys)
        throw std::runtime_error("Cannot open display " + name + " for hot keys and keystrokes");
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(p->impl->keys, &eventBase, &errorBase, &major, &minor))
        throw std::runtime_error("Display " + name + " has no XTEST extension for keystrokes");
    p->impl->numLock = numLockMask(p->impl->events);
    // A held hot key is one press, as the grade book's user means it.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(p->impl->events, True, &detectable);
    return p;
}

unsigned long X11Platform::keysymFor(std::uint32_t keyCode) {
    for (const KeyName& k : keyNames)
        if (k.code == keyCode)
            return k.sym;
    return 0;
}

Status X11Platform::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyID id,
                                   EventHotKeyRef* outRef) {
    KeySym sym = keysymFor(keyCode);
    if (!sym)
        return kErrBadKey;
    std::lock_guard<std::mutex> g(impl->eventsLock);
    Display* d = impl->events;
    std::unique_ptr<X11HotKey> key(new X11HotKey(keyCode, modifiers, id));
    key->xcode = XKeysymToKeycode(d, sym);
    if (!key->xcode)
        return kErrBadKey;
    key->xmods = xModifiers(modifiers);
    key->variants = {0u, unsigned(LockMask)};
    if (impl->numLock && impl->numLock != LockMask) {
        key->variants.push_back(impl->numLock);
        key->variants.push_back(impl->numLock | LockMask);
    }
    int error = withErrorTrap(d, [&] {
        for (unsigned v : key->variants)
            XGrabKey(d, key->xcode, key->xmods | v, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    });
    if (error) {
        // Some variants may have been granted: take them back.
        ungrab(d, *key);
        return error == BadAccess ? kErrKeyTaken : kErrFailed;
    }
    if (outRef)
        *outRef = key.get();
    impl->hotKeys.push_back(std::move(key));
    return kNoErr;
}

Status X11Platform::unregisterHotKey(EventHotKeyRef ref) {
    std::lock_guard<std::mutex> g(impl->eventsLock);
    auto it = std::find_if(impl->hotKeys.begin(), impl->hotKeys.end(),
                           [ref](const std::unique_ptr<X11HotKey>& h) { return h.get() == ref; });
    if (it == impl->hotKeys.end())
        return kErrNotFound;
    int error = ungrab(impl->events, **it);
    impl->hotKeys.erase(it);
    return error ? kErrFailed : kNoErr;
}

Status X11Platform::receiveNextEvent(const EventTypeSpec* filter, double timeoutSeconds, Event* out) {
    const EventTypeSpec hotKeyType{kEventClassKeyboard, kEventHotKeyPressed};
    const bool wanted = !filter || *filter == hotKeyType;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
    for (;;) {
        {
            std::lock_guard<std::mutex> g(impl->eventsLock);
            while (wanted && XPending(impl->events) > 0) {
                XEvent e;
                XNextEvent(impl->events, &e);
                if (e.type == KeyRelease) {
                    if (isRepeatRelease(impl->events, e.xkey))
                        continue;
                    for (const auto& h : impl->hotKeys)
                        if (h->xcode == e.xkey.keycode)
                            h->down = false;
                    continue;
                }
                if (e.type != KeyPress)
                    continue;
                for (const auto& h : impl->hotKeys) {
                    if (h->xcode == e.xkey.keycode && (e.xkey.state & kHotKeyModifierMask) == h->xmods) {
                        if (h->down)
                            break;
                        h->down = true;
                        if (out)
                            *out = Event{hotKeyType, h->id};
                        return kNoErr;
                    }
                }
            }
        }
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return kErrTimedOut;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        pollfd p{ConnectionNumber(impl->events), POLLIN, 0};
        poll(&p, 1, int(std::max<long long>(1, std::min<long long>(ms, 1000))));
    }
}

void X11Platform::postKeyboardEvent(const KeyboardEvent& event) {
    KeySym sym = keysymFor(event.keyCode);
    if (!sym)
        return;
    std::lock_guard<std::mutex> g(impl->keysLock);
    Display* d = impl->keys;
    KeyCode code = XKeysymToKeycode(d, sym);
    KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    if (!code)
        return;
    if (event.keyCode == kShiftKeyCode) {
        XTestFakeKeyEvent(d, code, event.keyDown, CurrentTime);
        impl->shiftHeld = event.keyDown;
    } else {
        bool wantShift = (event.flags & kEventFlagMaskShift) != 0;
        if (wantShift != impl->shiftHeld && shift) {
            XTestFakeKeyEvent(d, shift, wantShift, CurrentTime);
            impl->shiftHeld = wantShift;
        }
        XTestFakeKeyEvent(d, code, event.keyDown, CurrentTime);
    }
    XFlush(d);
}

void X11Platform::setLocalEventsSuppressionInterval(double seconds) {
    // X holds back no real key presses after synthetic ones; kept for show.
    std::lock_guard<std::mutex> g(impl->keysLock);
    impl->suppression = seconds;
}

void X11Platform::getKeys(KeyMap& out) {
    char bits[32];
    {
        std::lock_guard<std::mutex> g(impl->keysLock);
        XQueryKeymap(impl->keys, bits);
    }
    // X keycodes start at 8; the 256 of them fold onto 128 bits, which is
    // enough to tell whether any key is down.
    out.fill(0);
    for (int code = 8; code < 256; ++code)
        if (bits[code / 8] & (1 << (code % 8))) {
            int bit = (code - 8) % 128;
            out[bit / 32] |= 1u << (bit % 32);
        }
}

void X11Platform::sleepMicroseconds(std::uint64_t micros) {
    // Boost's sleep is an interruption point, but not for a zero pause.
    boost::this_thread::interruption_point();
    const auto capped = std::min<std::uint64_t>(micros, std::uint64_t(INT64_MAX));
    boost::this_thread::sleep_for(boost::chrono::microseconds(boost::int_least64_t(capped)));
}

} // namespace Keys
