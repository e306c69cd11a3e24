// The plug-in kit: page value conversion and the method registry, page
// objects called from workers, the plug-in thread's queue, UTF-8 repair.
#include <fb/BrowserHost.h>
#include <fb/JSAPIAuto.h>
#include <fb/JSObject.h>
#include <fb/Utf8.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using FB::variant;
using FB::VariantList;

// Each registered method has a different parameter or return type, so Invoke's argument conversion
// is exercised per type. The string passed to the base constructor is what toString returns.
class Probe : public FB::JSAPIAuto {
public:
    Probe() : FB::JSAPIAuto("<Probe>") {
        registerMethod("add", FB::make_method(this, &Probe::add));
        registerMethod("size", FB::make_method(this, &Probe::size));
        registerMethod("flag", FB::make_method(this, &Probe::flag));
        registerMethod("join", FB::make_method(this, &Probe::join));
        registerMethod("opt", FB::make_method(this, &Probe::opt));
        registerMethod("call", FB::make_method(this, &Probe::call));
        registerMethod("fails", FB::make_method(this, &Probe::fails));
        registerMethod("list", FB::make_method(this, &Probe::list));
    }
    long add(long a, long b) { return a + b; }
    unsigned size(unsigned n) { return n; }
    std::string flag(bool b) { return b ? "yes" : "no"; }
    std::string join(const std::vector<std::string>& parts) {
        std::string out;
        for (const std::string& p : parts)
            out += p + "|";
        return out;
    }
    long opt(long a, boost::optional<long> b) { return b ? a * *b : -a; }
    bool call(const FB::JSObjectPtr& f) { return bool(f); }
    void fails(const std::string& text) { throw std::runtime_error(text); }
    VariantList list() { return VariantList{1u, std::string("x")}; }
};

// Returns the text of a script_error, or the text of any other std::exception prefixed with "not a
// script error: ". It returns an empty string if the call succeeds.
std::string errorOf(FB::JSAPI& api, const std::string& method, const VariantList& args) {
    try {
        api.Invoke(method, args);
    } catch (const FB::script_error& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not a script error: ") + e.what();
    }
    return "";
}

TEST(KitMethods, PageValuesConvertToParameterTypes) {
    Probe p;
    // A double argument converts to long, so 2 + 3.0 gives 5.
    EXPECT_EQ(p.Invoke("add", {2, 3.0}).convert_cast<long>(), 5);
    EXPECT_EQ(p.Invoke("add", {std::string("7"), -1}).convert_cast<long>(), 6);
    // 4000000000 does not fit in a signed 32-bit value but does fit in unsigned, so the conversion
    // must go straight to unsigned.
    EXPECT_EQ(p.Invoke("size", {4000000000.0}).convert_cast<unsigned>(), 4000000000u);
    EXPECT_EQ(p.Invoke("flag", {true}).cast<std::string>(), "yes");
    EXPECT_EQ(p.Invoke("flag", {0}).cast<std::string>(), "no");
    // Each element of the nested array is converted to std::string, so the number 2 joins as "2".
    EXPECT_EQ(p.Invoke("join", VariantList{variant(VariantList{std::string("a"), 2})}).cast<std::string>(), "a|2|");
    // A missing optional argument and an explicit null both leave b empty, so opt returns -a.
    EXPECT_EQ(p.Invoke("opt", {3}).convert_cast<long>(), -3);
    EXPECT_EQ(p.Invoke("opt", {3, FB::FBNull()}).convert_cast<long>(), -3);
    EXPECT_EQ(p.Invoke("opt", {3, 4}).convert_cast<long>(), 12);
    EXPECT_FALSE(p.Invoke("call", {FB::FBNull()}).cast<bool>());
    auto host = boost::make_shared<FB::BrowserHost>();
    FB::JSObjectPtr f = boost::make_shared<FB::JSFunction>(host, [](const VariantList&) { return variant(); });
    EXPECT_TRUE(p.Invoke("call", {f}).cast<bool>());
    EXPECT_EQ(p.Invoke("list", {}).cast<VariantList>().size(), 2u);
    EXPECT_EQ(p.Invoke("toString", {}).cast<std::string>(), "<Probe>");
}

// Every conversion failure gives the same invalidArguments text. A std::runtime_error thrown by a
// method reaches the caller as a script_error with the same message. An unknown method name is
// appended to noSuchMethod.
TEST(KitMethods, BadCallsAreScriptErrorsWithFixedTexts) {
    Probe p;
    const std::string invalid = FB::Errors::invalidArguments;
    struct Case {
        const char* method;
        VariantList args;
        std::string error;
    } cases[] = {
        {"add", {1}, invalid},                        // missing
        {"add", {1, 2, 3}, invalid},                  // extra
        {"add", {std::string("two"), 1}, invalid},    // not a number
        {"size", {-1}, invalid},                      // negative for unsigned
        {"size", {5000000000.0}, invalid},            // beyond unsigned
        {"flag", {std::string("maybe")}, invalid},
        {"join", {std::string("a,b")}, invalid},      // not an array
        {"call", {42}, invalid},                      // not a page function
        {"fails", {std::string("disk on fire")}, "disk on fire"},
        {"nothing", {}, std::string(FB::Errors::noSuchMethod) + "nothing"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(p, c.method, c.args), c.error) << c.method;
}

// A page function invoked from a worker thread runs on the thread that pumps the host. The worker
// blocks until the result comes back, which pumpUntil waits for for up to ten seconds.
TEST(KitPageObjects, WorkerInvokeRunsOnThePluginThreadAndWaits) {
    auto host = boost::make_shared<FB::BrowserHost>();
    std::thread::id ranOn;
    FB::JSObjectPtr f = boost::make_shared<FB::JSFunction>(host, [&](const VariantList& args) {
        ranOn = std::this_thread::get_id();
        return variant(args.at(0).convert_cast<long>() * 2);
    });
    std::atomic<long> result{0};
    // result stays 0 until the call returns, and that change is what stops pumpUntil.
    std::thread worker([&] { result = f->Invoke("", {21}).convert_cast<long>(); });
    ASSERT_TRUE(host->pumpUntil([&] { return result != 0; }, std::chrono::seconds(10)));
    worker.join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(KitPageObjects, PageFailureReachesTheWorker) {
    auto host = boost::make_shared<FB::BrowserHost>();
    FB::JSObjectPtr f = boost::make_shared<FB::JSFunction>(
        host, [](const VariantList&) -> variant { throw FB::script_error("page broke"); });
    std::string error;
    std::thread worker([&] {
        try {
            f->Invoke("", {});
        } catch (const FB::script_error& e) {
            error = e.what();
        }
    });
    // The predicate is always false, so pumping lasts the full 200 ms. That gives the worker's
    // queued call time to run and throw.
    host->pumpUntil([&] { return false; }, std::chrono::milliseconds(200));
    worker.join();
    EXPECT_EQ(error, "page broke");
}

// Shutting the host down either before the call or while the worker waits must make Invoke throw
// hostShutDown. The function must never run, and nothing may be left in the queue.
TEST(KitPageObjects, WorkerNeverWaitsOnAHostThatShutDown) {
    // Before: raises at once. During the wait: released by the shut-down.
    for (bool shutDownFirst : {true, false}) {
        auto host = boost::make_shared<FB::BrowserHost>();
        bool called = false;
        FB::JSObjectPtr f = boost::make_shared<FB::JSFunction>(host, [&](const VariantList&) {
            called = true;
            return variant();
        });
        if (shutDownFirst)
            host->shutdown();
        std::atomic<bool> raised{false};
        std::thread worker([&] {
            try {
                f->Invoke("", {});
            } catch (const FB::script_error& e) {
                raised = std::string(e.what()) == FB::Errors::hostShutDown;
            }
        });
        if (!shutDownFirst) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            host->shutdown();
        }
        worker.join();  // a hang here is the fault
        EXPECT_TRUE(raised) << shutDownFirst;
        // Zero calls are pumped, which shows that the shut-down left no queued call behind.
        EXPECT_EQ(host->pumpMainThread(), 0u);
        EXPECT_FALSE(called);
    }
}

// InvokeAsync only queues the call, even from the plug-in thread itself. Queued calls run in
// posting order when the host is pumped, and an exception thrown by the function does not escape
// the pump.
TEST(KitPageObjects, InvokeAsyncPostsAndNeverWaits) {
    auto host = boost::make_shared<FB::BrowserHost>();
    std::vector<long> seen;
    FB::JSObjectPtr f = boost::make_shared<FB::JSFunction>(host, [&](const VariantList& args) -> variant {
        seen.push_back(args.at(0).convert_cast<long>());
        throw std::runtime_error("ignored");
    });
    f->InvokeAsync("", {1});  // on the plug-in thread: still later
    std::thread([&] { f->InvokeAsync("", {2}); }).join();
    EXPECT_TRUE(seen.empty());
    f.reset();  // the queued calls keep the object
    // Two calls run: the one posted on this thread and the one posted from the short-lived thread.
    EXPECT_EQ(host->pumpMainThread(), 2u);
    EXPECT_EQ(seen, (std::vector<long>{1, 2}));
}

} // namespace

// Each byte that is not part of a well-formed sequence is replaced on its own. For example, the
// truncated "a\xE2\x82" keeps the 'a' and turns each of the two leftover bytes into a replacement
// character. Embedded NUL bytes are kept.
TEST(KitUtf8, BytesOutsideWellFormedSequencesBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"ascii", "sheet 1.jpg", "sheet 1.jpg"},
        {"valid two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"latin-1 keeps its neighbours", "latin1-\xE9t\xE9.jpg", "latin1-" + fffd + "t" + fffd + ".jpg"},
        {"lone continuation", "a\x80" "b", "a" + fffd + "b"},
        {"truncated at the end", "a\xE2\x82", "a" + fffd + fffd},
        {"overlong slash", "\xC0\xAF", fffd + fffd},
        {"encoded surrogate", "\xED\xB0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"invalid lead bytes", "\xFF\xFE", fffd + fffd},
        {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FB::repairedUtf8(c.in), c.out) << c.what;
        // validUtf8 is expected to be true exactly when repairing changes nothing.
        EXPECT_EQ(FB::validUtf8(c.in), c.in == c.out) << c.what;
        // Whatever the input, repairing it must always produce a string that validUtf8 accepts.
        EXPECT_TRUE(FB::validUtf8(FB::repairedUtf8(c.in))) << c.what;
    }
}
