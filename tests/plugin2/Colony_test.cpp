// The bridge's colony in-process, over a plug-in of the test's own: what a
// page can make it hold (objects, waiting messages, parse cost) and what it
// answers.
#include <fb/FactoryBase.h>
#include <fb/JSAPIAuto.h>
#include <fb/PluginCore.h>
#include <fb/Utf8.h>
#include <fb/bridge/BridgeMessage.h>
#include <fb/bridge/Colony.h>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>

using FB::Bridge::Colony;

namespace {

// Methods the page can call by name; arguments and results cross the bridge as JSON.
class EchoAPI : public FB::JSAPIAuto {
public:
    EchoAPI() {
        registerMethod("echo", FB::make_method(this, &EchoAPI::echo));
        registerMethod("fileName", FB::make_method(this, &EchoAPI::fileName));
        registerMethod("keep", FB::make_method(this, &EchoAPI::keep));
        registerMethod("callKept", FB::make_method(this, &EchoAPI::callKept));
    }
    std::string echo(const std::string& text) { return text; }
    // What a plug-in may say: bytes of a file system, not all UTF-8.
    std::string fileName() { return "sheet-\xFF\xC0\xAF.jpg"; }
    // A page function kept and called later, as an image callback is.
    void keep(const FB::JSObjectPtr& function) { kept = function; }
    // The call goes out asynchronously and is skipped while no function is kept. The tests expect
    // it to reach the page as a "Call" message carrying the function's number.
    void callKept(const std::string& argument) {
        if (kept)
            kept->InvokeAsync("", {argument});
    }

private:
    // Holds the page function beyond the invoke that handed it over; each keep replaces it.
    FB::JSObjectPtr kept;
};

// Shared by every TestPlugin and test: live counts existing plug-ins, shutdowns counts shutdown
// calls, and failStart makes onPluginReady throw.
struct Counts {
    std::atomic<int> live{0};
    std::atomic<int> shutdowns{0};
    bool failStart = false;
};
Counts counts;

// Counts its own lifetime and shutdowns so the tests can see when the colony releases it.
class TestPlugin : public FB::PluginCore {
public:
    TestPlugin() { ++counts.live; }
    ~TestPlugin() override { --counts.live; }
    // The exception's text becomes the refusal the page receives, as the first test expects.
    void onPluginReady() override {
        if (counts.failStart)
            throw std::runtime_error("No camera today");
    }
    void shutdown() override { ++counts.shutdowns; }

protected:
    FB::JSAPIPtr createJSAPI() override { return boost::make_shared<EchoAPI>(); }
};

class TestFactory : public FB::FactoryBase {
public:
    // Every mimetype gets the same plug-in; getPluginDescription below is what tells the types
    // apart.
    FB::PluginCorePtr createPlugin(const std::string&) override { return boost::make_shared<TestPlugin>(); }
};

const char* const kMime = "application/x-colony-test";

// A colony whose answers are collected; pumped on the test's thread.
struct Page {
    // The colony takes the factory, a library path, a sender for outgoing text and a callback for
    // page functions it drops. The sender takes the mutex that guards sent.
    Page()
        : colony(
              boost::make_shared<TestFactory>(), "/nowhere/libTest.so",
              [this](const std::string& text) {
                  std::lock_guard<std::mutex> g(mutex);
                  sent.push_back(text);
              },
              [this](std::uint64_t function) { dropped.push_back(function); }) {}

    // Pumps until n more messages came; those messages.
    std::vector<std::string> answers(std::size_t n) {
        std::vector<std::string> out;
        // A 10-second deadline keeps a lost answer from hanging the test. Pumping 10 ms at a time
        // lets queued work run on this thread.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            colony.pump(std::chrono::milliseconds(10));
            std::lock_guard<std::mutex> g(mutex);
            if (sent.size() >= n) {
                // Only the first n messages are taken; any extra stay in sent for the next call.
                out.assign(sent.begin(), sent.begin() + static_cast<long>(n));
                sent.erase(sent.begin(), sent.begin() + static_cast<long>(n));
                return out;
            }
        }
        ADD_FAILURE() << "fewer than " << n << " messages came";
        return out;
    }
    std::string answer(const std::string& request) {
        // receive must accept the text; the answer then arrives through pumping.
        EXPECT_TRUE(colony.receive(request));
        const auto got = answers(1);
        return got.empty() ? std::string() : got[0];
    }

    // Runs everything there is to run; all that was sent meanwhile.
    std::vector<std::string> settle() {
        // pump with no wait runs what is ready and returns a count. The loop ends at the first
        // pump that returns 0, so work queued by earlier work also runs.
        while (colony.pump(std::chrono::milliseconds(0)) > 0) {
        }
        std::lock_guard<std::mutex> g(mutex);
        return std::exchange(sent, {});
    }

    std::mutex mutex;
    std::vector<std::string> sent;      // guarded by mutex
    std::vector<std::uint64_t> dropped; // main thread
    // Declared last, the colony is built after the mutex and sent that its callbacks use and is
    // destroyed before them.
    Colony colony;
};

// A New request for the test's mimetype; the answer's value is the new object's number.
std::string newObject(int id) {
    return "{\"cmd\":\"New\",\"id\":" + std::to_string(id) + ",\"mimetype\":\"" + kMime + "\"}";
}
// The id as written, which need not be how the answer writes it.
std::string invoke(const std::string& id, const std::string& method, const std::string& argument) {
    // Every invoke targets object 1, the first one the page creates. Members are written in sorted
    // key order.
    return "{\"args\":[" + argument + "],\"cmd\":\"Invoke\",\"id\":" + id + ",\"method\":\"" + method +
           "\",\"object\":1}";
}
std::string invoke(int id, const std::string& method, const std::string& argument) {
    return invoke(std::to_string(id), method, argument);
}
std::string echo(int id, const std::string& argument) { return invoke(id, "echo", argument); }
// Members are in the order the colony writes them, so answers can be compared as whole strings.
std::string resolved(const std::string& id, const std::string& value) {
    return "{\"cmd\":\"Answer\",\"id\":" + id + ",\"status\":\"resolve\",\"value\":" + value + "}";
}
std::string resolved(int id, const std::string& value) { return resolved(std::to_string(id), value); }
std::string refused(const std::string& id, const std::string& error) {
    return "{\"cmd\":\"Answer\",\"error\":\"" + error + "\",\"id\":" + id + ",\"status\":\"reject\"}";
}

} // namespace

// The plug-in library's settings, supplied here by the test.
std::string FB::getPluginDescription(const std::string& mimetype) {
    // Only the test's mimetype has its own description; any other gets the fallback.
    return mimetype == kMime ? "Colony test" : "Unknown Description";
}

TEST(ColonyTest, ObjectsAreFewAndAFailedStartLeavesNothingBehind) {
    counts.shutdowns = 0;
    Page page;
    // With failStart set, onPluginReady throws after the plug-in was made. The colony still shuts
    // it down once and releases it, holding no object.
    counts.failStart = true;
    EXPECT_EQ(page.answer(newObject(1)), refused("1", "No camera today"));
    counts.failStart = false;
    EXPECT_EQ(page.colony.objectCount(), 0u);
    EXPECT_EQ(counts.live, 0);      // released at once
    EXPECT_EQ(counts.shutdowns, 1); // after its shutdown, like any object

    // Object numbers start at 1 despite the failed start: ids 2 to 1 + kMaxObjects get objects 1
    // to kMaxObjects.
    for (int id = 2; id < 2 + int(Colony::kMaxObjects); ++id)
        EXPECT_EQ(page.answer(newObject(id)), resolved(id, std::to_string(id - 1)));
    EXPECT_EQ(page.answer(newObject(9)), refused("9", "Too many objects"));
    EXPECT_EQ(counts.live, int(Colony::kMaxObjects));
    // Destroying object 2 frees a place, so the next New is resolved instead of refused.
    EXPECT_EQ(page.answer(R"({"cmd":"Destroy","id":10,"object":2})"), resolved(10, "null"));
    EXPECT_EQ(page.answer(newObject(11)), resolved(11, "5"));
}

TEST(ColonyTest, WhatAPageSendsIsBoundedAndEveryAnswerIsUtf8) {
    Page page;
    ASSERT_EQ(page.answer(newObject(1)), resolved(1, "1"));
    // half is 2500 KiB. A message holding two of them is about 5000 KiB, over the limit, and so
    // are two parts of one each once joined.
    const std::string half(2500 * 1024, 'x');
    std::string zeros = "[0";
    // zeros holds 2 × kJsonValues(0) + 1 values in a short text, past the value bound.
    for (std::size_t i = 0; i < 2 * FB::Bridge::kJsonValues(0); ++i)
        zeros += ",0";
    zeros += "]";
    struct Case {
        const char* name;
        std::vector<std::string> messages;
        std::string answer;
    };
    // Parts carry no id and neither does text with a comment, since an id is named only for
    // well-formed text, so both refusals answer null. The 62 and 63 brackets sit inside the
    // message object and its args array, giving 64 and 65 levels. The first parses and is refused
    // as arguments, since echo takes a string.
    const Case cases[] = {
        {"an echo", {echo(2, "\"caf\xC3\xA9\"")}, resolved(2, "\"caf\xC3\xA9\"")},
        {"a surrogate pair", {echo(3, R"("\ud83d\ude00")")}, resolved(3, "\"\xF0\x9F\x98\x80\"")},
        // Refused unparsed, and still named: the page's call settles.
        {"a lone surrogate", {echo(4, R"("\udc00")")}, refused("4", "Not JSON")},
        {"a lone surrogate as a key", {R"({"cmd":"New","id":5,"mimetype":"x","params":{"\udfff":"a"}})"},
         refused("5", "Not JSON")},
        {"a message over the limit", {echo(6, "\"" + half + half + "\"")}, refused("6", "Message too long")},
        {"parts joined over the limit",
         {R"({"cmd":"Part","count":2,"data":")" + half + R"(","index":0,"part":1})",
          R"({"cmd":"Part","count":2,"data":")" + half + R"(","index":1,"part":1})"},
         refused("null", "Message too long")},
        {"many values in a short message", {echo(7, zeros)}, refused("7", "Too many values")},
        {"a text the parser would take loosely", {echo(9, "\"a\"/* */")}, refused("null", "Not JSON")},
        // The message at the depth limit, and one past it.
        {"nesting the parser takes", {echo(12, std::string(62, '[') + std::string(62, ']'))},
         refused("12", "Invalid arguments")},
        {"nesting too deep to parse", {echo(13, std::string(63, '[') + std::string(63, ']'))},
         refused("13", "Nested too deeply")},
        // Names are the page's own, NUL and all.
        {"a method name holding a NUL", {invoke(10, "a\\u0000b", "")}, refused("10", "No such method: a\\u0000b")},
        {"a property name holding a NUL", {R"({"cmd":"GetP","id":11,"object":1,"property":"a\u0000b"})"},
         refused("11", "No such property: a\\u0000b")},
        {"bytes of the plug-in that are not UTF-8",
         {R"({"args":[],"cmd":"Invoke","id":8,"method":"fileName","object":1})"},
         resolved(8, "\"sheet-\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.jpg\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every message must be accepted; a bad one is refused in its answer, not by receive.
        for (const std::string& m : c.messages)
            ASSERT_TRUE(page.colony.receive(m));
        const auto got = page.answers(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.answer);
        // Whatever bytes the plug-in or the page supplied, the answer itself must be valid UTF-8.
        EXPECT_TRUE(FB::validUtf8(got[0]));
    }
}

// Whichever step answers a request, the checker before parsing or the
// plug-in after, it names the request by the same id, however the id is
// written.
TEST(ColonyTest, EveryAnswerNamesTheRequestByTheSameId) {
    Page page;
    ASSERT_EQ(page.answer(newObject(1)), resolved(1, "1"));
    struct Case {
        const char* id;       // as written
        const char* answered; // as answered
    };
    const Case cases[] = {
        {"7", "7"},       {"7.0", "7"},     {"1e2", "100"},  {"1.5e1", "15"}, {"-0", "0"},
        {"0.5", "null"}, {"-1", "null"}, {"1e20", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Answers are compared against the id as answered: 7.0 and 1.5e1 come back as 7 and 15.
        const std::string id = c.answered;
        // The byte 0xFF in the argument makes the checker refuse the text before parsing.
        EXPECT_EQ(page.answer(invoke(c.id, "echo", "\"\xFF\"")), refused(id, "Not JSON"));
        if (id == "null") {
            // With no usable id, the request is refused as "Missing id" before its method is
            // looked up.
            EXPECT_EQ(page.answer(invoke(c.id, "fly", "")), refused(id, "Missing id"));
            continue;
        }
        EXPECT_EQ(page.answer(invoke(c.id, "fly", "")), refused(id, "No such method: fly"));
        EXPECT_EQ(page.answer(invoke(c.id, "echo", "\"a\"")), resolved(id, "\"a\""));
    }
}

TEST(ColonyTest, AReaderIsHeldBackWhileMessagesWaitForTheMainThread) {
    Page page;
    ASSERT_EQ(page.answer(newObject(1)), resolved(1, "1"));
    struct Case {
        const char* name;
        std::size_t size;    // of each message
        std::size_t allowed; // taken before the reader waits
    };
    const Case cases[] = {
        {"small messages", 100, Colony::kMaxWaiting},
        {"large messages", 1536 * 1024, 3}, // waiting bytes 0, 1.5 and 3 MiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One more than twice the bound, so the reader is held back twice and freed each time by
        // pumping.
        const int total = 2 * int(c.allowed) + 1;
        std::atomic<int> taken{0};
        std::thread reader([&] {
            for (int i = 0; i < total; ++i) {
                // A string argument 100 bytes short of c.size makes each message about c.size
                // bytes, the rest being the request's own text.
                std::string arg = "\"" + std::string(c.size > 100 ? c.size - 100 : 1, 'a') + "\"";
                ASSERT_TRUE(page.colony.receive(echo(100 + i, arg)));
                ++taken;
            }
        });
        // The reader stops at the bound while nothing is pumped.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (taken < int(c.allowed) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The extra wait gives the reader time to take one more message if the bound failed to
        // stop it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(taken, int(c.allowed));
        // Each pump frees room for as many again.
        page.answers(c.allowed);
        // The first batch of answers lets the reader through its second run of allowed messages.
        // The second batch frees it again, and the last call takes the one message left.
        page.answers(c.allowed);
        page.answers(1);
        reader.join();
        EXPECT_EQ(taken, total);
    }
    // The main thread never waits for itself.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(page.colony.receive(echo(200 + i, "\"m\"")));
    // All 20 were accepted on this thread with nothing pumped, so the bound does not hold back a
    // receive made on the main thread.
    EXPECT_EQ(page.answers(20).size(), 20u);
}

TEST(ColonyTest, ClosingTheIntakeFreesAReaderHeldBack) {
    Page page;
    std::atomic<int> taken{0};
    bool last = true;
    std::thread reader([&] {
        // kMaxWaiting + 1 messages: the last one waits until the intake closes, and that receive
        // then returns false.
        for (std::size_t i = 0; i <= Colony::kMaxWaiting; ++i) {
            last = page.colony.receive(echo(int(i), "\"x\""));
            if (last)
                ++taken;
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (taken < int(Colony::kMaxWaiting) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The longer wait makes sure the reader is blocked in its last receive, not just before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    page.colony.closeIntake();
    reader.join();
    EXPECT_EQ(taken, int(Colony::kMaxWaiting));
    EXPECT_FALSE(last);
    // Once the intake is closed, receive refuses at once.
    EXPECT_FALSE(page.colony.receive(echo(99, "\"late\"")));
}

TEST(ColonyTest, APageFunctionThePageReleasedIsNeverCalledAgain) {
    Page page;
    ASSERT_EQ(page.answer(newObject(1)), resolved(1, "1"));
    // The page hands function 5 to the plug-in to keep.
    ASSERT_EQ(page.answer(invoke(2, "keep", R"({"$function":5})")), resolved(2, "null"));
    const std::string release5 = R"({"cmd":"Release","function":5})";
    struct Case {
        const char* name;
        std::vector<std::string> messages;
        std::vector<std::string> sent;
        std::vector<std::uint64_t> dropped; // told to the host, for the writer's waiting calls
    };
    // A release of 5 that comes before the queued call runs drops the call: nothing is sent and 5
    // goes to the drop callback. Releasing an unknown number, or 5 a second time, is still
    // reported there. A malformed release is refused with a null id. Handing 5 over again makes a
    // new function that does get called.
    const Case cases[] = {
        {"a kept function is called", {invoke(3, "callKept", "\"a\"")},
         {resolved(3, "null"), R"({"args":["a"],"cmd":"Call","function":5})"}, {}},
        // The call waits for the main thread behind the release.
        {"released unanswered, with its call waiting", {invoke(4, "callKept", "\"b\""), release5},
         {resolved(4, "null")}, {5}},
        {"later calls go nowhere", {invoke(5, "callKept", "\"c\"")}, {resolved(5, "null")}, {}},
        {"an unknown number and a second release", {R"({"cmd":"Release","function":99})", release5}, {}, {99, 5}},
        {"a malformed release", {R"({"cmd":"Release","function":"5","id":6})", R"({"cmd":"Release"})"},
         {refused("null", "Bad function"), refused("null", "Bad function")}, {}},
        {"the number handed over again is a new function",
         {invoke(7, "keep", R"({"$function":5})"), invoke(8, "callKept", "\"d\"")},
         {resolved(7, "null"), resolved(8, "null"), R"({"args":["d"],"cmd":"Call","function":5})"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // dropped is cleared for each case, so only this case's drops are compared.
        page.dropped.clear();
        for (const std::string& m : c.messages)
            ASSERT_TRUE(page.colony.receive(m));
        // settle runs everything queued, so the answers and the plug-in's calls are all here, in
        // the order sent.
        EXPECT_EQ(page.settle(), c.sent);
        EXPECT_EQ(page.dropped, c.dropped);
    }
}
