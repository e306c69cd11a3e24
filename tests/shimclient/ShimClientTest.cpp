// The shim client's engine against the scripted fake shim, as a real child
// process: the camera list, the exact request bytes, replies good and bad,
// pacing, and every way the shim can fail, each ending within its deadline
// with the child reaped.

#include "FakeShimFolder.h"
#include "ShimClient.h"

#include <process/ChildProcess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

using namespace shimclienttest;
using FB::Log::LogLevel_Error;
using FB::Log::LogLevel_Info;
using FB::Log::LogLevel_Warn;

namespace {

const std::string kGetD22T = "{\"args\":[\"D22T\"],\"command\":\"GetImage\"}";
const std::string kShutdown = "{\"args\":[],\"command\":\"Shutdown\"}";
const std::string kLost = "Lost connection to the KiroShim: Lost communications with the process";
const std::string kGaveUp = "Gave up polling data from the process after 100 attempts";
const std::string kNoShutdown = "Couldn't send shutdown; KiroShim not responding";

// Pictures as the handler saw them.
struct Frames {
    std::mutex mutex;
    std::vector<std::string> got;

    JpegHandler handler() {
        return [this](const uint8_t* data, std::size_t length) {
            std::lock_guard<std::mutex> lock(mutex);
            got.emplace_back(reinterpret_cast<const char*>(data), length);
        };
    }
    std::string at(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return got.at(i);
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return got.size();
    }
    bool waitFor(std::size_t n, Millis deadline = Millis(5000)) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (count() < n) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(Millis(5));
        }
        return true;
    }
};

class ShimClientTest : public ::testing::Test {
protected:
    ShimClientTest() { folder.setPicture(picture); }

    // Short deadlines, so the failure roads cost well under a second.
    ShimClientOptions options(const std::string& scenario) const {
        ShimClientOptions o;
        o.shimPath = folder.shimPath();
        o.extraEnvironment = folder.environment(scenario);
        o.listWait = Millis(3000);
        o.replyWait = Millis(2000);
        o.pictureWait = Millis(2000);
        o.shutdownWait = Millis(1000);
        o.terminateGrace = Millis(300);
        return o;
    }

    // Waits on the shim far longer than a test runs, and a short end: what
    // ends within the end's time was cut short.
    ShimClientOptions longWaitsShortEnd(const std::string& scenario) const {
        ShimClientOptions o = options(scenario);
        o.listWait = o.replyWait = o.pictureWait = Millis(20000);
        o.shutdownWait = Millis(600);
        o.terminateGrace = Millis(300);
        return o;
    }

    std::unique_ptr<ShimClient> start(const ShimClientOptions& o) {
        return std::make_unique<ShimClient>(o, frames.handler());
    }

    // Destroys the client and checks the child went with it: no child of
    // ours is left at all, running or a zombie (the fake may not have
    // written its pid before it was ended).
    void finish(std::unique_ptr<ShimClient>& client, Millis within = Millis(3000)) {
        const auto begin = std::chrono::steady_clock::now();
        client.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, within);
        EXPECT_TRUE(noChildProcesses());
        if (folder.pid() > 0) {
            EXPECT_TRUE(processGone(folder.pid())) << "pid " << folder.pid();
        }
    }

    static bool waitEnded(const ShimClient& client) {
        const auto until = std::chrono::steady_clock::now() + Millis(3000);
        while (!client.hasEnded() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(Millis(5));
        return client.hasEnded();
    }

    // A fresh plug-in log and fake log for the next case of a table.
    void newCase() {
        recorder.reset();
        recorder = std::make_unique<FB::Log::Recorder>();
        std::remove((folder.pluginFolder() + "/fake.log").c_str());
    }

    Watchdog watchdog;
    std::unique_ptr<FB::Log::Recorder> recorder = std::make_unique<FB::Log::Recorder>();
    FakeShimFolder folder;
    Frames frames;
    const std::string picture = std::string(5000, 'J') + "\n\xFF\xD9";
};

}  // namespace

TEST_F(ShimClientTest, StartsTheShimAndSendsExactRequests) {
    auto client = start(options("list=D22T,W5QX"));
    EXPECT_EQ(client->getCameraList(), (std::vector<std::string>{"D22T", "W5QX"}));
    EXPECT_TRUE(recorder->contains(LogLevel_Warn, "KiroControllerMac", "Camera List: [\"D22T\",\"W5QX\"]"));
    ASSERT_TRUE(client->connect(""));  // the first camera listed
    ASSERT_TRUE(frames.waitFor(2));
    EXPECT_EQ(frames.at(0), picture);
    EXPECT_TRUE(recorder->contains(LogLevel_Info, "KiroControllerMac", "Requested camera connection: "));
    EXPECT_TRUE(recorder->contains(LogLevel_Warn, "KiroControllerMac", "Connected to D22T"));
    finish(client);

    const auto received = folder.received();
    ASSERT_GE(received.size(), 3u);
    for (std::size_t i = 0; i + 1 < received.size(); ++i)
        EXPECT_EQ(received[i], kGetD22T);
    EXPECT_EQ(received.back(), kShutdown);
    // The shim ends on "Shutdown" without a word: the give-up is the usual end.
    EXPECT_TRUE(recorder->contains(LogLevel_Warn, "KiroControllerMac", "Shutdown requested"));
    EXPECT_TRUE(recorder->contains(LogLevel_Warn, "KiroControllerMac", kNoShutdown));

    // What the child got: a bare name, its own folder, no standard error, our environment.
    const auto log = folder.log();
    EXPECT_EQ(log[1], "argv0 KiroShim");
    EXPECT_EQ(log[2], "cwd " + folder.appFolder());
    EXPECT_EQ(log[3], "stderr /dev/null");
    EXPECT_EQ(log[4], std::string("path ") + std::getenv("PATH"));
}

TEST_F(ShimClientTest, CameraListsGoodAndBad) {
    struct Case {
        const char* scenario;
        std::vector<std::string> cameras;
        FB::Log::LogLevel level;
        const char* line;
        bool polling;  // the thread goes on after the list
    };
    const Case cases[] = {
        {"list=D22T,W5QX", {"D22T", "W5QX"}, LogLevel_Warn, "Camera List: [\"D22T\",\"W5QX\"]", true},
        {"list=", {}, LogLevel_Warn, "Camera List: []", true},
        {"nosdk", {}, LogLevel_Warn, "Invalid JSON camera list: Could not load SDK", true},
        {"rawlist={\"D22T\":1}", {}, LogLevel_Warn, "Invalid JSON camera list: {\"D22T\":1}", true},
        {"rawlist=[[\"D22T\"]]", {}, LogLevel_Error, "Unreadable camera name in the list: [[\"D22T\"]]", false},
        // Control characters never reach the log as they are.
        {"rawlist=D22T\x1b[2J\x07", {}, LogLevel_Warn, "Invalid JSON camera list: D22T\\x1B[2J\\x07", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        newCase();
        auto client = start(options(c.scenario));
        EXPECT_EQ(client->getCameraList(), c.cameras);
        EXPECT_TRUE(recorder->contains(c.level, "KiroControllerMac", c.line));
        EXPECT_EQ(client->connect(""), !c.cameras.empty());
        if (!c.polling) {
            EXPECT_TRUE(waitEnded(*client));
            EXPECT_FALSE(recorder->contains(LogLevel_Warn, "KiroControllerMac", kNoShutdown));
        }
        finish(client);
    }
}

TEST_F(ShimClientTest, OddNamesStayOneEscapedLineAndTheLastConnectWins) {
    // The first reply takes a while: both connects land in one pass.
    auto client = start(options("replies=delay300+jpeg,jpeg"));
    ASSERT_TRUE(client->connect("D22T"));
    ASSERT_TRUE(waitForRequests(folder, 1, "{\"args\":[\"D22T\"]"));
    ASSERT_TRUE(client->connect("W5QX"));
    ASSERT_TRUE(client->connect("say \"cheese\"\nnow"));
    ASSERT_TRUE(waitForRequests(folder, 1, "{\"args\":[\"say"));
    EXPECT_TRUE(recorder->contains(LogLevel_Warn, "KiroControllerMac", "Connected to say \"cheese\"\\nnow"));
    finish(client);
    const auto received = folder.received();
    EXPECT_EQ(received[0], kGetD22T);
    EXPECT_EQ(received[1], "{\"args\":[\"say \\\"cheese\\\"\\nnow\"],\"command\":\"GetImage\"}");
    for (const auto& line : received)
        EXPECT_EQ(line.find("W5QX"), std::string::npos);
}

TEST_F(ShimClientTest, ErrorRepliesAndFailingHandlersKeepPolling) {
    auto o = options("replies=error,jpeg");
    int calls = 0;
    ShimClient client(o, [&](const uint8_t* data, std::size_t length) {
        if (++calls == 1)
            throw std::runtime_error("cannot decode");
        frames.handler()(data, length);
    });
    ASSERT_TRUE(client.connect("D22T\t1"));
    ASSERT_TRUE(frames.waitFor(1));
    // The name as the shim echoes it, its tab escaped for the log.
    EXPECT_TRUE(recorder->contains(LogLevel_Info, "KiroControllerMac",
                                   "Error getting frame from \"D22T\\t1\" ({\"camera\":\"D22T\\t1\",\"code\":-13,"
                                   "\"message\":\"Error\",\"size\":0})"));
    EXPECT_TRUE(recorder->contains(LogLevel_Error, "KiroControllerMac", "Frame dropped: cannot decode"));
    EXPECT_FALSE(recorder->contains(LogLevel_Error, "KiroControllerMac", kLost));
}

TEST_F(ShimClientTest, NoRequestAfterDisconnect) {
    auto client = start(options(""));
    ASSERT_TRUE(client->connect("D22T"));
    ASSERT_TRUE(frames.waitFor(2));
    client->disconnect();
    ASSERT_TRUE(waitForLine(*recorder, LogLevel_Warn, "Disconnect requested"));
    EXPECT_TRUE(recorder->contains(LogLevel_Info, "KiroControllerMac", "Requested camera disconnect."));
    const auto before = folder.received().size();
    std::this_thread::sleep_for(Millis(350));
    EXPECT_EQ(folder.received().size(), before);
    finish(client);
}

TEST_F(ShimClientTest, PacingHoldsRequestsApartButNeverAddsToASlowCapture) {
    struct Case {
        const char* scenario;
        long long low, high;  // loose bounds on the gap between requests, in ms
    };
    const Case cases[] = {
        // About 100: the pass waits out its period (30 would mean no pacing).
        {"replies=delay30+jpeg", 70, 200},
        // About 250: the next request follows at once (350 would mean the
        // period was added to the capture).
        {"replies=delay250+jpeg", 240, 335},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        newCase();
        auto client = start(options(c.scenario));
        ASSERT_TRUE(client->connect("D22T"));
        ASSERT_TRUE(waitForRequests(folder, 5, "{\"args\":[\"D22T\"]"));
        client.reset();
        auto times = folder.receivedTimes();
        times.pop_back();  // "Shutdown"
        ASSERT_GE(times.size(), 5u);
        // The median gap, so one slow scheduling moment cannot fail the test.
        std::vector<long long> gaps;
        for (std::size_t i = 1; i < times.size(); ++i)
            gaps.push_back(times[i] - times[i - 1]);
        std::sort(gaps.begin(), gaps.end());
        const long long median = gaps[gaps.size() / 2];
        EXPECT_GE(median, c.low);
        EXPECT_LE(median, c.high);
    }
}

TEST_F(ShimClientTest, BlankLinesBeforeAReply) {
    // The second request: 99 blank lines, then the reply, still taken; the
    // third: 100 blank lines, the shim is given up.
    auto client = start(options("replies=jpeg,blank99+jpeg,blank100+jpeg"));
    ASSERT_TRUE(client->connect("D22T"));
    ASSERT_TRUE(waitForLine(*recorder, LogLevel_Error, kLost));
    EXPECT_EQ(frames.count(), 2u);
    EXPECT_TRUE(recorder->contains(LogLevel_Error, "KiroControllerMac", kGaveUp));
    finish(client);
}

TEST_F(ShimClientTest, UnbelievableSizesEndThePolling) {
    const struct {
        const char* scenario;
        const char* shown;
    } cases[] = {{"replies=size=-1", "-1"},
                 {"replies=size=33554433", "33554433"},  // one byte over 32 MiB
                 {"replies=size=huge", "1099511627776"},
                 {"replies=size=abc", "abc"},
                 {"replies=size=1.5", "1.5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        newCase();
        auto client = start(options(c.scenario));
        ASSERT_TRUE(client->connect("D22T"));
        ASSERT_TRUE(waitForLine(*recorder, LogLevel_Error, kLost));
        EXPECT_TRUE(recorder->contains(LogLevel_Error, "KiroControllerMac",
                                     std::string("Unusable picture size from the KiroShim: ") + c.shown));
        finish(client);
        EXPECT_EQ(frames.count(), 0u);
    }
}

TEST_F(ShimClientTest, AnEmptyPictureIsDroppedAndPollingGoesOn) {
    auto client = start(options("replies=size=0,size=0,jpeg"));
    ASSERT_TRUE(client->connect("D22T"));
    ASSERT_TRUE(frames.waitFor(1));
    EXPECT_EQ(frames.at(0), picture);
    EXPECT_TRUE(recorder->contains(LogLevel_Warn, "KiroControllerMac", "Empty picture from the KiroShim dropped"));
    EXPECT_FALSE(recorder->contains(LogLevel_Error, "KiroControllerMac", kLost));
    EXPECT_FALSE(client->hasEnded());
    finish(client);
}

TEST_F(ShimClientTest, EveryFailingShimEndsInTimeWithItsChildReaped) {
    struct Case {
        const char* scenario;
        std::vector<std::pair<FB::Log::LogLevel, std::string>> lines;
    };
    const Case cases[] = {
        {"replies=exit", {{LogLevel_Error, kGaveUp}, {LogLevel_Error, kLost}, {LogLevel_Warn, kNoShutdown}}},
        {"replies=exitmid",
         {{LogLevel_Error, "Picture cut short: " + std::to_string(picture.size() / 2) + " of " +
                               std::to_string(picture.size()) + " bytes from the KiroShim"},
          {LogLevel_Error, kLost},
          {LogLevel_Warn, kNoShutdown}}},
        {"replies=crashmid", {{LogLevel_Error, kLost}, {LogLevel_Warn, kNoShutdown}}},
        {"replies=hang",
         {{LogLevel_Error, "No reply from the KiroShim in time"}, {LogLevel_Error, kLost}, {LogLevel_Warn, kNoShutdown}}},
    };
    // A process of ours that has nothing to do with the shim: it must survive.
    process::SpawnOptions bystanderOptions;
    bystanderOptions.executable = "/bin/sleep";
    bystanderOptions.arguments = {"sleep", "30"};
    process::ChildProcess bystander(bystanderOptions);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        newCase();
        auto o = options(c.scenario);
        o.replyWait = Millis(1000);
        o.shutdownWait = Millis(500);
        auto client = start(o);
        ASSERT_TRUE(client->connect("D22T"));
        ASSERT_TRUE(waitForLine(*recorder, LogLevel_Warn, kNoShutdown));
        for (const auto& line : c.lines)
            EXPECT_TRUE(recorder->contains(line.first, "KiroControllerMac", line.second)) << line.second;
        const auto begin = std::chrono::steady_clock::now();
        client.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, Millis(1500));
        EXPECT_TRUE(processGone(folder.pid())) << "pid " << folder.pid();
    }
    EXPECT_FALSE(bystander.waitForExit(process::Clock::now()));
}

TEST_F(ShimClientTest, ASilentShimOrOneThatIgnoresShutdownIsEndedInTime) {
    {
        auto o = options("silent");
        o.listWait = Millis(500);
        const auto begin = std::chrono::steady_clock::now();
        auto client = start(o);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, Millis(2000));
        EXPECT_TRUE(client->getCameraList().empty());
        EXPECT_TRUE(recorder->contains(LogLevel_Error, "KiroControllerMac",
                                      "No camera list from the KiroShim within 500 ms"));
        finish(client);
    }
    newCase();
    {
        // Neither "Shutdown" nor SIGTERM ends it: SIGKILL does.
        auto o = options("noshutdown noterm");
        o.shutdownWait = Millis(300);
        auto client = start(o);
        ASSERT_TRUE(client->connect("D22T"));
        ASSERT_TRUE(frames.waitFor(1));
        finish(client, Millis(2000));
        EXPECT_TRUE(recorder->contains(LogLevel_Warn, "KiroControllerMac", kNoShutdown));
    }
}

TEST_F(ShimClientTest, AShimThatCannotBeStartedLeavesAnEmptyList) {
    // There, but not a program.
    std::remove(folder.shimPath().c_str());
    std::ofstream(folder.shimPath()) << "not a program\n";
    EXPECT_TRUE(ShimClient::shimExists(folder.shimPath()));
    EXPECT_FALSE(ShimClient::shimExists(folder.pluginFolder() + "/nothing/KiroShim"));
    EXPECT_FALSE(ShimClient::shimExists(folder.shimPath() + "/below-a-file"));

    auto client = start(options(""));
    EXPECT_TRUE(client->getCameraList().empty());
    EXPECT_FALSE(client->connect(""));
    EXPECT_TRUE(waitForLine(*recorder, LogLevel_Error,
                            "KiroShim client stopped: Could not start " + folder.shimPath() + ": Permission denied"));
    EXPECT_TRUE(waitEnded(*client));
    finish(client);
}

TEST_F(ShimClientTest, AShutdownCutsAWaitOnTheShimShortAndAShimThatAnswersStillEndsByItself) {
    struct Case {
        const char* scenario;
        bool readsShutdown;  // the shim had its chance to end by itself and took it
    };
    const Case cases[] = {
        {"replies=hang", false},             // waiting for a reply line
        {"replies=hangmid", false},          // waiting for the rest of a picture
        {"replies=hangmid noterm", false},   // and SIGTERM does not end it
        {"replies=delay500+jpeg", true},     // slow, but alive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        newCase();
        auto client = start(longWaitsShortEnd(c.scenario));
        ASSERT_TRUE(client->connect("D22T"));
        ASSERT_TRUE(waitForRequests(folder, 1, "{\"args\":[\"D22T\"]"));
        std::this_thread::sleep_for(Millis(200));  // the client waits on the shim
        finish(client, Millis(1500));               // not the 20 s of the read's deadline
        EXPECT_TRUE(recorder->contains(LogLevel_Warn, "KiroControllerMac", "Shutdown requested"));
        EXPECT_FALSE(recorder->contains(LogLevel_Error, "KiroControllerMac", kLost));
        EXPECT_EQ(folder.received().back() == kShutdown, c.readsShutdown);
    }
}

// The host's leaving (the browser has gone) ends a client by itself, in
// the short waits, whatever it is doing, and a client made after it starts
// no shim at all.
TEST_F(ShimClientTest, TheHostLeavingEndsAClientByItselfInAHurry) {
    enum class When { BeforeTheStart, DuringTheStart, WhileIdle, WhileStreaming, DuringAnEnd };
    struct Case {
        const char* scenario;
        When when;
        std::vector<std::string> cameras;
    };
    const Case cases[] = {
        {"list=D22T", When::BeforeTheStart, {}},
        {"silent", When::DuringTheStart, {}},
        {"silent noterm", When::DuringTheStart, {}},
        {"list=D22T", When::DuringTheStart, {"D22T"}},  // listed before the host leaves
        {"list=D22T", When::WhileIdle, {"D22T"}},       // listed, no camera asked for: pacing
        {"replies=hangmid noterm", When::WhileStreaming, {"D22T", "W5QX"}},
        {"noshutdown noterm", When::DuringAnEnd, {"D22T", "W5QX"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        newCase();
        // The usual waits far longer than the test allows: only the short
        // ones can end it in time.
        auto o = longWaitsShortEnd(c.scenario);
        o.shutdownWait = o.terminateGrace = o.pollPeriod = Millis(20000);
        auto leaving = std::make_shared<process::WakeUp>();
        o.hostLeaving = leaving;
        if (c.when == When::BeforeTheStart)
            leaving->raise();
        std::thread host([&] {
            if (c.when == When::DuringTheStart) {
                std::this_thread::sleep_for(Millis(300));
                leaving->raise();
            }
        });
        const auto begin = std::chrono::steady_clock::now();
        auto client = start(o);
        host.join();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, Millis(1000));
        EXPECT_EQ(client->getCameraList(), c.cameras);
        if (c.when == When::WhileStreaming) {
            ASSERT_TRUE(client->connect("D22T"));
            ASSERT_TRUE(waitForRequests(folder, 1, "{\"args\":[\"D22T\"]"));
            std::this_thread::sleep_for(Millis(200));  // half a picture, then nothing
        }
        if (c.when == When::DuringAnEnd) {
            client->shutdown();
            ASSERT_TRUE(waitForRequests(folder, 1, kShutdown));
        }
        const auto leaves = std::chrono::steady_clock::now();
        leaving->raise();
        // The short waits and a little: 500 ms after "Shutdown", 300 ms
        // after SIGTERM.
        EXPECT_TRUE(waitEnded(*client));
        EXPECT_LT(std::chrono::steady_clock::now() - leaves, Millis(1500));
        if (c.when == When::BeforeTheStart) {
            EXPECT_EQ(folder.pid(), -1) << "a shim was started";
        }
        EXPECT_EQ(recorder->contains(LogLevel_Warn, "KiroControllerMac", "Start given up: the host is going away"),
                  c.cameras.empty());
        finish(client, Millis(200));
    }
}
