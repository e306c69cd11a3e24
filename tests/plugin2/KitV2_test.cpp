/*
 * Checks the plug-in kit's promise layer: invokeAsPromise and getPropertyAsPromise turn a
 * registered method's result, a throw or an unknown name into a resolved or rejected promise, and
 * a promise that a method returns is passed on as it is. JSFunction::InvokeAsync posts calls to
 * the host's main-thread queue, which pumpMainThread runs and which refuses new posts once the
 * host has shut down. While the queue goes unpumped, a page function's repeated frame posts
 * collapse to the newest one.
 */
#include <fb/BrowserHost.h>
#include <fb/JSAPIAuto.h>
#include <fb/JSObject.h>
#include <fb/PropertyRegistry.h>
#include <fb/Promise.h>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

using State = FB::variantPromise::State;

// Registers four methods and one property by name, so the promise calls below reach them through
// the registries rather than by their C++ names.
class Sample : public FB::JSAPIAuto, public FB::PropertyRegistry {
public:
    Sample() {
        registerMethod("twice", FB::make_method(this, &Sample::twice));
        registerMethod("fail", FB::make_method(this, &Sample::fail));
        registerMethod("script", FB::make_method(this, &Sample::script));
        registerMethod("later", FB::make_method(this, &Sample::later));
        registerProperty("answer", [] { return FB::variant(42); });
    }
    long twice(long n) { return 2 * n; }
    void fail() { throw std::runtime_error("it broke"); }
    void script() { throw FB::script_error("bad_auth"); }
    // Returns the pending member; settling it later settles the promise the caller got, so the two
    // share one state.
    FB::variantPromise later() { return pending; }
    FB::variantPromise pending;
};

} // namespace

TEST(KitV2Test, EveryCallAnswersThroughAPromise) {
    auto api = boost::make_shared<Sample>();
    struct Case {
        const char* method;
        FB::VariantList args;
        State state;
        FB::variant value;
        std::string error;
    };
    // Wrong argument types and missing arguments both reject as "Invalid arguments"; any thrown
    // exception's message, a script error's included, becomes the rejection text.
    const Case cases[] = {
        {"twice", {21}, State::Resolved, FB::variant(42L), ""},
        {"twice", {"x"}, State::Rejected, FB::variant(), "Invalid arguments"},
        {"twice", {}, State::Rejected, FB::variant(), "Invalid arguments"},
        {"fail", {}, State::Rejected, FB::variant(), "it broke"},
        {"script", {}, State::Rejected, FB::variant(), "bad_auth"},
        {"missing", {}, State::Rejected, FB::variant(), "No such method: missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        FB::variantPromise p = FB::invokeAsPromise(api, c.method, c.args);
        EXPECT_EQ(p.state(), c.state);
        EXPECT_EQ(p.error(), c.error);
        if (c.state == State::Resolved) {
            // Values are compared after conversion to long, so 2 × 21 = 42 matches however the
            // variant holds the method's result.
            EXPECT_EQ(p.value().convert_cast<long>(), c.value.convert_cast<long>());
        }
    }
    EXPECT_EQ(FB::getPropertyAsPromise(api, "answer").value(), FB::variant(42));
    EXPECT_EQ(FB::getPropertyAsPromise(api, "question").error(), "No such property: question");
    // A null API pointer rejects rather than throwing.
    EXPECT_EQ(FB::invokeAsPromise(FB::JSAPIPtr(), "x", {}).state(), State::Rejected);
}

TEST(KitV2Test, APromiseAMethodReturnsIsPassedOnAndSettlesOnce) {
    auto api = boost::make_shared<Sample>();
    FB::variantPromise p = FB::invokeAsPromise(api, "later", {});
    EXPECT_EQ(p.state(), State::Pending);
    std::vector<std::string> seen;
    p.then([&](const FB::variant& v) { seen.push_back("resolved " + v.convert_cast<std::string>()); },
           [&](const std::string& e) { seen.push_back("rejected " + e); });
    std::thread settle([&] { api->pending.resolve(FB::variant(std::string("done"))); });
    // The join makes the resolve happen before the reject and the second resolve, which must then
    // change nothing.
    settle.join();
    api->pending.reject("too late");
    api->pending.resolve(FB::variant(std::string("again")));
    // A handler added after settling runs at once with the stored value, and nullptr is accepted
    // as the rejection handler.
    p.then([&](const FB::variant& v) { seen.push_back("then " + v.convert_cast<std::string>()); }, nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"resolved done", "then done"}));
    EXPECT_EQ(p.state(), State::Resolved);
}

TEST(KitV2Test, InvokeAsyncPostsAndRefusesAfterShutDown) {
    auto host = boost::make_shared<FB::BrowserHost>();
    std::vector<std::string> got;
    auto fn = boost::make_shared<FB::JSFunction>(host, [&](const FB::VariantList& args) {
        got.push_back(args.at(0).convert_cast<std::string>());
        return FB::variant();
    });
    std::thread worker([&] { fn->InvokeAsync("", {std::string("from a worker")}); });
    worker.join();
    EXPECT_TRUE(got.empty()); // posted, not run on the worker
    // pumpMainThread returns how many posted calls it ran, here the single one.
    EXPECT_EQ(host->pumpMainThread(), 1u);
    EXPECT_EQ(got, std::vector<std::string>{"from a worker"});
    // After shutdown, InvokeAsync throws instead of queuing.
    host->shutdown();
    try {
        fn->InvokeAsync("", {std::string("too late")});
        FAIL() << "no error after the host shut down";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot invoke asynchronously");
    }
}

TEST(KitV2Test, ABusyPluginThreadHoldsOnlyTheNewestFramePerPageFunction) {
    auto host = boost::make_shared<FB::BrowserHost>();
    std::vector<std::string> got;
    const auto pageFunction = [&](const std::string& name) {
        return boost::make_shared<FB::JSFunction>(host, [&got, name](const FB::VariantList& args) {
            got.push_back(name + " " + args.at(0).convert_cast<std::string>());
            return FB::variant();
        });
    };
    auto a = pageFunction("a");
    auto b = pageFunction("b");
    const auto frame = [](int n) { return std::string("data:image/jpeg;base64,") + std::to_string(n); };
    // Posted by a camera thread while the plug-in thread pumps nothing.
    std::thread camera([&] {
        a->InvokeAsync("", {std::string("event 1")});
        for (int n = 1; n <= 50; ++n) {
            a->InvokeAsync("", {frame(n)});
            b->InvokeAsync("", {frame(100 + n)});
            if (n == 20)
                host->ScheduleOnMainThread([&] { got.push_back("answer"); });
        }
        a->InvokeAsync("", {std::string("event 2")});
    });
    camera.join();
    // 103 calls were posted: two events, one scheduled task and 50 frames each for a and b.
    // Pumping runs five, because each function's older frames are dropped in favour of its newest.
    EXPECT_EQ(host->pumpMainThread(), 5u);
    // Every other call keeps its place; each frame stream's newest goes last.
    EXPECT_EQ(got, (std::vector<std::string>{"a event 1", "answer", "a " + frame(50), "b " + frame(150),
                                             "a event 2"}));
}
