/*
 * Tests the second plug-in's page object in-process through the Plugin2Test fixture: the kit's
 * test host embeds it, FakeKiro gives it cameras and frames, and a recording keys fake shared by
 * the whole process takes its typing. The tests cover metadata, featureMap and supports, the
 * camera list and camera errors, calls before the plug-in is ready and after it is gone, the
 * challenge handshake that gates pictures and typing, and the delivery of frames as data URLs on
 * pumpMainThread. They also cover shutdown, hot keys and typing delays. Because the typer and the
 * keys fake outlive each test, the typing tests wait for earlier typing to end and clear the
 * records before they check anything.
 */
#include "Plugin2Fixture.h"

#include "Handshake.h"
#include "Typer.h"

#include <fb/logging.h>
#include <keys/FakeKeys.h>

#include <boost/thread/thread.hpp>

#include <thread>

namespace {

using State = FB::variantPromise::State;

// The page functions' calls as the page sees them, in order.
struct PageCalls {
    std::vector<std::string> urls;
    // The returned page function records its first argument as text. It runs only when the host
    // pumps its main thread.
    FB::JSObjectPtr function(FB::Embedding& page) {
        return page.makeFunction([this](const FB::VariantList& args) {
            urls.push_back(args.at(0).convert_cast<std::string>());
            return FB::variant();
        });
    }
};

} // namespace

// Every test that needs pictures or typing calls this first. The challenge must be 128 characters,
// and the response comes from expectedResponse.
void Plugin2Test::answerHandshake() {
    std::string challenge = call("getChallenge").value().convert_cast<std::string>();
    ASSERT_EQ(challenge.size(), 128u);
    ASSERT_EQ(call("setChallengeResponse", {expectedResponse(challenge)}).state(), State::Resolved);
}

TEST_F(Plugin2Test, SettingsAndVersion) {
    // The plug-in reports the same name for any MIME type. Only the description falls back, to
    // "Unknown Description", for a type it does not know.
    EXPECT_EQ(FB::getPluginName("application/x-svplugin2"), "SVPlugin2");
    EXPECT_EQ(FB::getPluginName("text/html"), "SVPlugin2");
    EXPECT_EQ(FB::getPluginDescription("application/x-svplugin2"), "Scrivo Scanning utility plugin");
    EXPECT_EQ(FB::getPluginDescription("application/x-scrivo"), "Unknown Description");
    EXPECT_FALSE(FB::pluginGuiEnabled());
    EXPECT_EQ(call("getVersion").value().convert_cast<std::string>(), "2.4.2.2");
    // An unknown method rejects the promise instead of throwing.
    EXPECT_EQ(rejection("noSuchThing"), "No such method: noSuchThing");
}

TEST_F(Plugin2Test, FeatureMapAndSupports) {
    FB::variantPromise map = FB::getPropertyAsPromise(page->root(), "featureMap");
    ASSERT_EQ(map.state(), State::Resolved);
    FB::VariantMap features = map.value().cast<FB::VariantMap>();
    EXPECT_EQ(features.size(), 6u);
    for (const char* name : {"kiroCallback", "typerArrows", "typer", "typerStrings", "setTyperStrings", "rkeyDelay"})
        EXPECT_EQ(features[name], FB::variant(true)) << name;
    EXPECT_EQ(call("supports", {"typer"}).value(), FB::variant(true));
    // Asking about an unknown name adds it to featureMap as false, as the next read shows.
    EXPECT_EQ(call("supports", {"clips"}).value(), FB::variant(false));
    features = FB::getPropertyAsPromise(page->root(), "featureMap").value().cast<FB::VariantMap>();
    EXPECT_EQ(features["clips"], FB::variant(false));
    // Read-only: writing changes nothing.
    auto registry = boost::dynamic_pointer_cast<FB::PropertyRegistry>(page->root());
    registry->SetProperty("featureMap", FB::VariantMap());
    // SetProperty is ignored. The seven entries are the six known features plus "clips".
    EXPECT_EQ(registry->GetProperty("featureMap").cast<FB::VariantMap>().size(), 7u);
    EXPECT_EQ(FB::getPropertyAsPromise(page->root(), "nothing").error(), "No such property: nothing");
}

TEST_F(Plugin2Test, FeatureMapKeepsOnlyAFewShortUnknownNames) {
    const std::string tooLong(kMaxFeatureNameLength + 1, 'x');
    const std::string longest(kMaxFeatureNameLength, 'x');
    // Names asked in order: whether supports says true, whether featureMap
    // lists the name afterwards.
    struct Case {
        std::string name;
        bool answer;
        bool listed;
    };
    // Besides "clips" and the longest allowed name, the loop adds names from index 4 up to index 1
    // + kMaxUnknownFeatures, which is kMaxUnknownFeatures - 2 names. That makes exactly
    // kMaxUnknownFeatures unknown names listed, so the next one is refused. A name one byte over
    // kMaxFeatureNameLength is never listed.
    std::vector<Case> cases{{"typer", true, true}, {tooLong, false, false}, {"clips", false, true}, {longest, false, true}};
    for (std::size_t i = cases.size(); i < 2 + kMaxUnknownFeatures; ++i)
        cases.push_back({"asked-" + std::to_string(i), false, true});
    cases.push_back({"the 65th", false, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20) + " (" + std::to_string(c.name.size()) + " bytes)");
        EXPECT_EQ(call("supports", {c.name}).value(), FB::variant(c.answer));
        const auto features = FB::getPropertyAsPromise(page->root(), "featureMap").value().cast<FB::VariantMap>();
        EXPECT_EQ(features.count(c.name), c.listed ? 1u : 0u);
    }
    EXPECT_EQ(FB::getPropertyAsPromise(page->root(), "featureMap").value().cast<FB::VariantMap>().size(),
              6 + kMaxUnknownFeatures);
}

TEST_F(Plugin2Test, CameraListIsJsonWithEscapedNames) {
    EXPECT_EQ(call("getCameraList").value(), FB::variant(std::string("[\"KIRO D22T\",\"KIRO D480\"]")));
    kiro->names = {"Say \"cheese\"", "back\\slash"};
    EXPECT_EQ(call("getCameraList").value().convert_cast<std::string>(),
              "[\"KIRO Say \\\"cheese\\\"\",\"KIRO back\\\\slash\"]");
    kiro->names.clear();
    EXPECT_EQ(call("getCameraList").value().convert_cast<std::string>(), "[]");
}

TEST_F(Plugin2Test, CameraErrorsRejectWithTheirTitle) {
    // setCamera removes the shown prefix and connects the fake with the bare name.
    EXPECT_EQ(rejection("setCamera", {"KIRO D480"}), "");
    EXPECT_EQ(kiro->connected, "D480");
    EXPECT_EQ(rejection("stopCamera"), "");
    EXPECT_EQ(kiro->connected, "");
    // The fake accepts any name while it has cameras, so this rejection comes from the plug-in's
    // own check against the list.
    EXPECT_EQ(rejection("setCamera", {"KIRO Nope"}), "Camera Error: Could not connect to camera");
    kiro->names.clear();
    // Refreshing the list after clearing it lets setCamera reach the fake, whose "No camera
    // detected" comes back after "Camera Error: ".
    call("getCameraList");
    EXPECT_EQ(rejection("setCamera", {""}), "Camera Error: No camera detected");
    // A list where a name is expected is refused before any camera is used.
    EXPECT_EQ(rejection("setCamera", {FB::VariantList()}), "Invalid arguments");
}

TEST_F(Plugin2Test, BeforeReadyAndAfterThePluginIsGone) {
    // A plug-in the kit has not made ready yet has no camera.
    auto early = boost::make_shared<SVPlugin2>();
    early->SetHost(page->host());
    FB::JSAPIPtr earlyApi = early->getRootJSAPI();
    for (const char* method : {"getCameraList", "stopCamera"})
        EXPECT_EQ(FB::invokeAsPromise(earlyApi, method, {}).error(), "No camera configured") << method;
    EXPECT_EQ(FB::invokeAsPromise(earlyApi, "setCamera", {"KIRO D22T"}).error(), "No camera configured");

    // The scripting object outlives its plug-in.
    std::string challenge = FB::invokeAsPromise(earlyApi, "getChallenge", {}).value().convert_cast<std::string>();
    FB::invokeAsPromise(earlyApi, "setChallengeResponse", {expectedResponse(challenge)});
    // The scripting object outlives its plug-in. Most methods then reject, but the typing methods
    // still resolve and only log a warning.
    early.reset();
    for (const char* method : {"getCameraList", "stopCamera", "getHotKeyPressed", "clearTyperStrings"})
        EXPECT_EQ(FB::invokeAsPromise(earlyApi, method, {}).error(), "The plugin is invalid") << method;
    EXPECT_EQ(FB::invokeAsPromise(earlyApi, "setImageCallback", {FB::variant(FB::FBNull())}).error(),
              "The plugin is invalid");
    FB::Log::Recorder log;
    const FB::VariantList scores = oneList({"1", "2"});
    EXPECT_EQ(FB::invokeAsPromise(earlyApi, "typeScores", scores).state(), State::Resolved);
    EXPECT_EQ(FB::invokeAsPromise(earlyApi, "typeScoreStrings", scores).state(), State::Resolved);
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Warn, "SVPlugin2API", "Could not type scores"));
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Warn, "SVPlugin2API", "Could not type score strings"));
}

TEST_F(Plugin2Test, HandshakeGatesTheCameraPicturesAndTheTyper) {
    PageCalls calls;
    const FB::VariantList strings = oneList({"1"});
    struct Gated {
        const char* method;
        FB::VariantList args;
    };
    const std::vector<Gated> gated = {
        {"setImageCallback", {calls.function(*page)}},
        {"initTyper", {"F6", 0, "tab"}},
        {"setTyperStrings", strings},
        {"typeScores", strings},
        {"typeScoreStrings", strings},
    };
    std::string challenge = call("getChallenge").value().convert_cast<std::string>();
    std::string right = expectedResponse(challenge);
    struct Step {
        const char* name;
        boost::optional<std::string> response;
        bool allowed;
    };
    // Each response replaces the previous state, so a wrong answer takes back an earlier right one
    // and a later right answer restores access.
    const Step steps[] = {
        {"no answer yet", boost::none, false},
        {"right answer", right, true},
        {"wrong answer", right + " ", false},
        {"right again", right, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.response)
            call("setChallengeResponse", {*step.response});
        for (const Gated& g : gated) {
            EXPECT_EQ(rejection(g.method, g.args), step.allowed ? "" : "bad_auth") << g.method;
            // Give a typing started by this step time to end before the next.
            if (Typer* typer = boost::static_pointer_cast<SVPlugin2>(page->plugin())->getTyper())
                while (typer->isTyping())
                    std::this_thread::yield();
        }
        // Never gated: the rest still answers.
        EXPECT_EQ(rejection("getCameraList"), "");
        EXPECT_EQ(rejection("getHotKeyPressed"), "");
        EXPECT_EQ(rejection("clearTyperStrings"), "");
    }
}

TEST_F(Plugin2Test, FramesReachThePageAsDataUrls) {
    answerHandshake();
    PageCalls calls;
    ASSERT_EQ(rejection("setImageCallback", {calls.function(*page)}), "");
    // Pumping after each frame delivers all five frames separately, where a frame left waiting
    // would be replaced by the next.
    const std::string frames[] = {std::string(), std::string("\xFF", 1), std::string("\xFF\xD8", 2),
                                  std::string("\xFF\xD8\xFF", 3)};
    // Pumped after each: a frame waiting for the plug-in thread gives way to
    // the next one.
    for (const std::string& f : frames) {
        kiro->frame(f);
        page->host()->pumpMainThread();
    }
    std::string big(1 << 20, '\x5A');
    kiro->frame(big);
    page->host()->pumpMainThread();
    ASSERT_EQ(calls.urls.size(), 5u);
    EXPECT_EQ(calls.urls[0], "data:image/jpeg;base64,");
    EXPECT_EQ(calls.urls[1], "data:image/jpeg;base64,/w==");
    EXPECT_EQ(calls.urls[2], "data:image/jpeg;base64,/9g=");
    EXPECT_EQ(calls.urls[3], "data:image/jpeg;base64,/9j/");
    // Base64 uses four characters for every three bytes, rounded up. 1,048,576 bytes give
    // (1,048,576 + 2) / 3 = 349,526 groups, or 1,398,104 characters, after the 23-character
    // prefix.
    EXPECT_EQ(calls.urls[4].size(), 23u + 4u * ((big.size() + 2) / 3));
    EXPECT_EQ(calls.urls[4].substr(23, 8), "WlpaWlpa");
}

TEST_F(Plugin2Test, ReplacedCallbackGetsTheLaterFramesOnly) {
    answerHandshake();
    // Only pumpMainThread runs the page functions, so only the test thread writes order.
    std::string order; // which function each call reached, plug-in thread only
    const auto function = [&](char name) {
        return page->makeFunction([&order, name](const FB::VariantList&) {
            order += name;
            return FB::variant();
        });
    };
    call("setImageCallback", {function('1')});
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread camera([&] {
        while (!stop) {
            kiro->frame("\xFF\xD8\xFF");
            ++sent;
        }
    });
    // Keeps pumping while the camera thread sends, so calls to the first function go out before
    // the swap.
    while (sent < 50)
        page->host()->pumpMainThread();
    call("setImageCallback", {function('2')});
    int atSwap = sent;
    while (sent < atSwap + 50)
        page->host()->pumpMainThread();
    stop = true;
    camera.join();
    page->host()->pumpMainThread();
    // The first function's calls were all queued before the second's: nothing
    // after the swap reaches it.
    ASSERT_NE(order.find('1'), std::string::npos);
    ASSERT_NE(order.find('2'), std::string::npos);
    // No '1' may come after the first '2'.
    EXPECT_EQ(order.find('1', order.find('2')), std::string::npos) << order;
    // Frames can replace waiting ones, so there are at most as many calls as frames sent.
    EXPECT_LE(order.size(), static_cast<std::size_t>(sent.load()));
    call("setImageCallback", {FB::variant(FB::FBNull())});
    kiro->frame("x");
    // With the callback set to null, a frame queues nothing, and the pump finds nothing to run.
    EXPECT_EQ(page->host()->pumpMainThread(), 0u);
}

TEST_F(Plugin2Test, FramesWithoutACallbackOrAPageAreDropped) {
    // Before any callback is set, a frame is dropped and nothing is queued for the main thread.
    kiro->frame("no callback yet");
    EXPECT_EQ(page->host()->pumpMainThread(), 0u);
    answerHandshake();
    PageCalls calls;
    call("setImageCallback", {calls.function(*page)});
    kiro->frame("\xFF");
    page->host()->shutdown(); // the browser let the page go
    kiro->frame("\xFF"); // "Cannot invoke asynchronously": dropped, nothing raised here
    EXPECT_TRUE(calls.urls.empty());
}

TEST_F(Plugin2Test, TearDownShutsTheCameraDownOnce) {
    call("setCamera", {"KIRO D22T"});
    boost::weak_ptr<SVPlugin2> plugin = boost::static_pointer_cast<SVPlugin2>(page->plugin());
    // The shutdown hook shuts the camera down, and after that the fake's count must not grow.
    page->plugin()->shutdown();
    int afterHook = kiro->shutdowns;
    EXPECT_GT(afterHook, 0);
    page.reset(); // the hook again, then the destructor
    // The expired weak pointer shows the plug-in itself was destroyed, not just left running.
    EXPECT_TRUE(plugin.expired());
    EXPECT_EQ(kiro->shutdowns, afterHook);
}

TEST_F(Plugin2Test, LastTyperUserGoneLeavesNoHotKey) {
    auto keys = testKeys();
    answerHandshake();
    ASSERT_EQ(rejection("initTyper", {"F6", 0, "tab"}), "");
    Typer* typer = boost::static_pointer_cast<SVPlugin2>(page->plugin())->getTyper();
    ASSERT_NE(typer, nullptr);
    // Polls for up to about 2 s until the typer has registered its two hot keys.
    for (int i = 0; i < 2000 && keys->registeredHotKeys().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(keys->registeredHotKeys().size(), 2u);
    page.reset();
    // This page was the typer's last user, so dropping it unregisters every hot key.
    EXPECT_TRUE(keys->registeredHotKeys().empty());
}

TEST_F(Plugin2Test, StartUpMakesTheDataFolderAndLogsOnlyIntoAnExistingLogsFolder) {
    const std::string folder = dataHome.dataHome + "/Scrivo";
    // The fixture's temporary data home is where the start hook created this folder.
    EXPECT_TRUE(boost::filesystem::is_directory(folder)); // made by the start hook
    FB::Log::LogMethodList methods;
    FB::getFactoryInstance()->getLoggingMethods(methods);
    EXPECT_TRUE(methods.empty());
    // Logging methods appear only once a logs folder exists inside the data folder.
    boost::filesystem::create_directory(folder + "/logs");
    FB::getFactoryInstance()->getLoggingMethods(methods);
    ASSERT_EQ(methods.size(), 1u);
    const std::string name = boost::filesystem::path(methods[0].second).filename().string();
    EXPECT_EQ(name.rfind("sv2_", 0), 0u) << name;
    EXPECT_NE(name.find("_0x"), std::string::npos) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".log");
    EXPECT_EQ(FB::getFactoryInstance()->getLogLevel(), FB::Log::LogLevel_Info);
}

TEST_F(Plugin2Test, TypingWhileATypingRunsIsLoggedNotRejected) {
    auto keys = testKeys();
    std::atomic<bool> release{false};
    std::atomic<bool> paused{false};
    // The sleeper holds the first typing at its first pause until release is set, for at most 5 s.
    // This keeps a typing running while the second call comes in.
    keys->setSleeper([&](std::uint64_t) {
        paused = true;
        for (int i = 0; i < 5000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    answerHandshake();
    ASSERT_EQ(rejection("initTyper", {"F6", 5, "tab"}), "");
    FB::Log::Recorder log;
    ASSERT_EQ(rejection("typeScores", oneList({"1", "2"})), "");
    for (int i = 0; i < 5000 && !paused; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A second typing while one runs still resolves, and the refusal appears only as a warning in
    // the log.
    EXPECT_EQ(rejection("typeScores", oneList({"3"})), "");
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Warn, "SVPlugin2API", "Could not type scores"));
    release = true;
    Typer* typer = boost::static_pointer_cast<SVPlugin2>(page->plugin())->getTyper();
    for (int i = 0; i < 5000 && typer->isTyping(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The sleeper is part of the shared keys fake, so it is put back before the next test.
    keys->setSleeper(nullptr);
    EXPECT_FALSE(typer->isTyping());
}

TEST_F(Plugin2Test, ANextKeyNamedUpTypesTheUpArrow) {
    auto keys = testKeys();
    answerHandshake();
    ASSERT_EQ(rejection("initTyper", {"F6", 0, "up"}), "");
    Typer* typer = boost::static_pointer_cast<SVPlugin2>(page->plugin())->getTyper();
    ASSERT_NE(typer, nullptr);
    // The keys fake is the process's: only what this typing posts counts.
    for (int i = 0; i < 5000 && typer->isTyping(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    keys->clearRecords();
    ASSERT_EQ(rejection("typeScores", oneList({"7"})), "");
    std::vector<std::uint16_t> downs;
    // Polls for up to 5 s until two key-down records have arrived from the typing thread.
    for (int i = 0; i < 5000 && downs.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        downs.clear();
        for (const auto& r : keys->records())
            if (r.kind == Keys::FakeKeyPlatform::Record::Key && r.keyDown)
                downs.push_back(r.keyCode);
    }
    // "7", then the up arrow.
    EXPECT_EQ(downs, (std::vector<std::uint16_t>{26, 126}));
}

TEST_F(Plugin2Test, AnEndlessTypingDelayDoesNotHoldUpThePagesEnd) {
    auto keys = testKeys();
    std::atomic<bool> paused{false};
    // The pause lasts until the typing thread is asked to stop.
    keys->setSleeper([&](std::uint64_t) {
        paused = true;
        for (int i = 0; i < 20000 && !boost::this_thread::interruption_requested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    answerHandshake();
    // 2147483647 is the largest int, given here as the delay between scores.
    ASSERT_EQ(rejection("initTyper", {"F6", 2147483647, "\t"}), "");
    Typer* typer = boost::static_pointer_cast<SVPlugin2>(page->plugin())->getTyper();
    ASSERT_NE(typer, nullptr);
    keys->clearRecords();
    ASSERT_EQ(rejection("typeScores", oneList({"1", "2"})), "");
    for (int i = 0; i < 5000 && !paused; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(paused);
    const auto begin = std::chrono::steady_clock::now();
    page.reset();
    // Dropping the page has to stop the typing thread within half a second, not wait for its
    // delay.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
    EXPECT_FALSE(typer->isTyping());
    keys->setSleeper(nullptr);
    // "1" and its pause, cut to ten seconds; nothing after the page went.
    const std::vector<Keys::FakeKeyPlatform::Record> expected = {
        Keys::FakeKeyPlatform::key(18, true), Keys::FakeKeyPlatform::key(18, false),
        Keys::FakeKeyPlatform::pause(10000000)};
    EXPECT_EQ(keys->records(), expected);
}
