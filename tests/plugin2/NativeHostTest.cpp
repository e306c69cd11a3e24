// The bridge end to end: svhost's native-messaging mode with the real
// plug-in library, the real shim and the fake camera library, spoken to as
// a browser does, byte for byte in the framing.
#include "FakeShimFolder.h"
#include "ShimHarness.h"

#include "Handshake.h"
#include "ProcessState.h"

#include <fb/bridge/BridgeMessage.h>
#include <fb/bridge/Colony.h>
#include <fb/bridge/NativeMessaging.h>

#include <Base64.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using shimtest::Millis;
using namespace FB::NativeMessaging;

namespace {

std::string pictureOf(std::size_t size) {
    std::string jpeg(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        jpeg[i] = static_cast<char>(i * 131 + 7);
    return jpeg;
}

// The install layout in a temporary folder: the plug-in library with
// KiroShim.app beside it and the fake camera library beside the shim; or,
// for a shim that misbehaves, the scripted fake shim in its place.
class NativeHost {
public:
    explicit NativeHost(const std::string& jpeg, const std::string& openCameras = "0x09A10008,0x09A1000F")
        : folder(std::make_unique<shimtest::ShimFolder>(SHIM_EXECUTABLE, FAKE_LIBRARY_DIR)), root(folder->root()) {
        folder->install("fake");
        shimtest::writeFile(folder->picturePath(), jpeg);
        launch({{"FAKE_KIRO_OPEN", openCameras},
                {"FAKE_KIRO_JPEG", folder->picturePath()},
                {"FAKE_KIRO_LOG", folder->logPath()}});
    }
    // The scripted shim (tests/shimclient/FakeShim.cpp) following scenario.
    struct Scripted {
        std::string scenario;
        std::map<std::string, std::string> hostEnvironment = {};
    };
    explicit NativeHost(const Scripted& scripted)
        : fake(std::make_unique<shimclienttest::FakeShimFolder>()), root(fake->pluginFolder()) {
        fake->setPicture(pictureOf(100 * 1024));
        std::map<std::string, std::string> environment = scripted.hostEnvironment;
        for (const std::string& entry : fake->environment(scripted.scenario))
            environment[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
        launch(environment);
    }

    void send(const std::string& text) { ASSERT_TRUE(process->send(frame(text))); }
    void sendRaw(const std::string& bytes) { ASSERT_TRUE(process->send(bytes)); }

    // One frame's payload as it came, unparsed; "" when the stream ended or
    // nothing began within wait.
    std::string nextFrame(Millis wait = shimtest::kDeadline) {
        std::string length = process->read(4, wait);
        if (length.size() < 4)
            return "";
        std::uint32_t n;
        std::memcpy(&n, length.data(), 4);
        EXPECT_LE(n, kHostToBrowserLimit);
        std::string payload = process->read(n);
        EXPECT_EQ(payload.size(), n);
        return payload;
    }
    // One whole message, parts joined; "" when the stream ended or nothing
    // began within wait.
    std::string next(Millis wait = shimtest::kDeadline) {
        std::string whole, error;
        for (;;) {
            const std::string payload = nextFrame(wait);
            if (payload.empty())
                return "";
            Json::Value v;
            if (!FB::Bridge::parseJson(payload, v, error))
                return payload; // not ours to judge here; the test will see it
            auto status = joiner.feed(v, whole, error);
            if (status == PartJoiner::Status::NotPart)
                return payload;
            if (status == PartJoiner::Status::Complete)
                return whole;
            EXPECT_NE(status, PartJoiner::Status::Error) << error;
        }
    }
    // The next message that is not a frame call.
    std::string nextAnswer() {
        for (;;) {
            std::string m = next();
            if (m.rfind("{\"args\":", 0) != 0)
                return m;
        }
    }
    std::string stderrText() { return shimtest::readFile((root / "host-stderr.txt").string()); }
    // The page's first object; wrap in ASSERT_NO_FATAL_FAILURE.
    void newObject() {
        send(R"({"cmd":"New","id":1,"mimetype":"application/x-svplugin2"})");
        ASSERT_EQ(next(), "{\"cmd\":\"Answer\",\"id\":1,\"status\":\"resolve\",\"value\":1}") << stderrText();
    }
    // The browser closes the host's input: the host ends, having written
    // everything it had to say.
    void closeAndExpectTheEnd() {
        process->closeInput();
        EXPECT_EQ(next(), "");
        EXPECT_EQ(process->wait(), 0) << stderrText();
    }

    std::unique_ptr<shimtest::ShimFolder> folder;
    std::unique_ptr<shimclienttest::FakeShimFolder> fake;
    fs::path root;
    std::unique_ptr<shimtest::ShimProcess> process;
    PartJoiner joiner;

private:
    void launch(std::map<std::string, std::string> environment) {
        fs::copy_file(PLUGIN2_LIBRARY, root / "libSVPlugin2.so");
        shimtest::Launch launch;
        launch.executable = SVHOST_EXECUTABLE;
        launch.arguments = {"svhost", "--plugin", (root / "libSVPlugin2.so").string(), "native-messaging",
                            "chrome-extension://test/"};
        environment["XDG_DATA_HOME"] = (root / "share").string();
        launch.environment = environment;
        launch.workingDirectory = root.string();
        launch.stderrPath = (root / "host-stderr.txt").string();
        process = std::make_unique<shimtest::ShimProcess>(launch);
    }
};

std::string answer(int id, const std::string& value) {
    return "{\"cmd\":\"Answer\",\"id\":" + std::to_string(id) + ",\"status\":\"resolve\",\"value\":" + value + "}";
}
std::string refusal(const std::string& id, const std::string& error) {
    return "{\"cmd\":\"Answer\",\"error\":\"" + error + "\",\"id\":" + id + ",\"status\":\"reject\"}";
}
// The id as written, which need not be how the answer writes it.
std::string invoke(const std::string& id, const std::string& method, const std::string& args, int object = 1) {
    return "{\"args\":" + args + ",\"cmd\":\"Invoke\",\"id\":" + id + ",\"method\":\"" + method +
           "\",\"object\":" + std::to_string(object) + "}";
}
std::string invoke(int id, const std::string& method, const std::string& args, int object = 1) {
    return invoke(std::to_string(id), method, args, object);
}
std::string quoted(const std::string& text) {
    return FB::Bridge::write(Json::Value(text));
}

// The page's object number object (the objects before it made already):
// New, the handshake, an image callback and the first camera, each
// answered. Its requests are numbered from 10 * object.
void startCamera(NativeHost& host, int object = 1) {
    const int id = 10 * object;
    host.send(R"({"cmd":"New","id":)" + std::to_string(id) + R"(,"mimetype":"application/x-svplugin2"})");
    ASSERT_EQ(host.nextAnswer(), answer(id, std::to_string(object))) << host.stderrText();
    host.send(invoke(id + 1, "getChallenge", "[]", object));
    Json::Value v;
    std::string error;
    ASSERT_TRUE(FB::Bridge::parseJson(host.nextAnswer(), v, error));
    host.send(invoke(id + 2, "setChallengeResponse", "[" + quoted(expectedResponse(v["value"].asString())) + "]",
                     object));
    host.send(invoke(id + 3, "setImageCallback", "[{\"$function\":" + std::to_string(object) + "}]", object));
    host.send(invoke(id + 4, "setCamera", R"(["KIRO D22T"])", object));
    for (int i = id + 2; i <= id + 4; ++i)
        ASSERT_EQ(host.nextAnswer(), answer(i, "null"));
}

// The processes the host started (its camera shims), from every thread.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> out;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;)
            out.push_back(child);
    }
    return out;
}

// The most memory the process has held, in bytes.
[[maybe_unused]] std::size_t peakMemory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

// The host's environment that makes its first count polls that watch for
// the input's hang-up fail (FailingPoll.cpp).
std::map<std::string, std::string> failingPolls(int count) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {{"LD_PRELOAD", FAILING_POLL_LIBRARY},
            {"FAILING_POLL_COUNT", std::to_string(count)},
            // The preloaded library comes before the sanitizer's runtime.
            {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
}

// A browser SIGKILLs its host that long after it closed the host's input.
constexpr Millis kBrowsersWindow{2000};

// Peak memory is read where no sanitizer counts its own bookkeeping too.
void expectPeakBelow(pid_t pid, std::size_t limit) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const std::size_t peak = peakMemory(pid);
    EXPECT_GT(peak, 0u) << "no peak memory to read";
    EXPECT_LT(peak, limit);
#else
    (void)pid;
    (void)limit;
#endif
}

} // namespace

TEST(NativeHostTest, ScriptedConversation) {
    // 1.2 MiB: its data URL needs the split into parts.
    const std::string jpeg = pictureOf(1200 * 1024);
    NativeHost host(jpeg);
    ASSERT_NO_FATAL_FAILURE(host.newObject());

    host.send(invoke(2, "getChallenge", "[]"));
    std::string reply = host.next();
    Json::Value v;
    std::string error;
    ASSERT_TRUE(FB::Bridge::parseJson(reply, v, error)) << reply;
    const std::string challenge = v["value"].asString();
    ASSERT_EQ(challenge.size(), 128u);
    EXPECT_EQ(reply, answer(2, quoted(challenge)));

    host.send(invoke(3, "setImageCallback", R"([{"$function":7}])"));
    EXPECT_EQ(host.next(), refusal("3", "bad_auth"));
    host.send(invoke(4, "setChallengeResponse", "[" + quoted(expectedResponse(challenge)) + "]"));
    EXPECT_EQ(host.next(), answer(4, "null"));
    host.send(invoke(5, "getCameraList", "[]"));
    EXPECT_EQ(host.next(), answer(5, quoted("[\"KIRO D22T\",\"KIRO D480\"]")));
    host.send(invoke(6, "setImageCallback", R"([{"$function":7}])"));
    EXPECT_EQ(host.next(), answer(6, "null"));
    host.send(invoke(7, "setCamera", R"(["KIRO D22T"])"));
    EXPECT_EQ(host.next(), answer(7, "null"));

    const std::string call = "{\"args\":[\"data:image/jpeg;base64," +
                             SVIPTypes::base64_encode(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size()) +
                             "\"],\"cmd\":\"Call\",\"function\":7}";
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(host.next(), call) << "frame " << i << "\n" << host.stderrText();

    // The page lets go of the callback the plug-in still calls every frame:
    // no answer, and from the next answer on no frame.
    host.send(R"({"cmd":"Release","function":7})");
    host.send(invoke(8, "getVersion", "[]"));
    EXPECT_EQ(host.nextAnswer(), answer(8, "\"2.4.2.2\""));
    EXPECT_EQ(host.next(Millis(1000)).substr(0, 60), "");

    host.send(R"({"cmd":"Destroy","id":9,"object":1})");
    EXPECT_EQ(host.nextAnswer(), answer(9, "null"));
    host.send(invoke(10, "getVersion", "[]"));
    EXPECT_EQ(host.nextAnswer(), refusal("10", "Unknown object"));
    host.closeAndExpectTheEnd();
}

TEST(NativeHostTest, MalformedMessagesGetAnErrorAnswer) {
    NativeHost host(pictureOf(100), "");
    ASSERT_NO_FATAL_FAILURE(host.newObject());
    struct Case {
        std::string bytes;
        std::string reply;
    };
    std::uint32_t zero = 0;
    const Case cases[] = {
        {std::string(reinterpret_cast<const char*>(&zero), 4), refusal("null", "Empty message")},
        {frame("{\"cmd\":"), refusal("null", "Not JSON")},
        {frame("[1,2,3]"), refusal("null", "Not a message")},
        {frame(R"({"cmd":"Invoke","object":1,"method":"getVersion"})"), refusal("null", "Missing id")},
        {frame(R"({"cmd":"Fly","id":10})"), refusal("10", "Unknown command")},
        {frame(R"({"cmd":"New","id":11,"mimetype":"text/html"})"), refusal("11", "Unknown MIME type")},
        {frame(invoke(12, "getVersion", "[]").replace(0, 0, "")), answer(12, "\"2.4.2.2\"")},
        {frame(R"({"args":[],"cmd":"Invoke","id":13,"method":"getVersion","object":99})"),
         refusal("13", "Unknown object")},
        {frame(invoke(14, "fly", "[]")), refusal("14", "No such method: fly")},
        {frame(invoke(15, "setCamera", "[[1,2]]")), refusal("15", "Invalid arguments")},
        {frame(invoke(16, "supports", "[]")), refusal("16", "Invalid arguments")},
        {frame(invoke(17, "getVersion", R"({"a":1})")), refusal("17", "Bad arguments")},
        {frame(R"({"cmd":"GetP","id":18,"object":1,"property":"featureMap"})"),
         answer(18, R"({"kiroCallback":true,"rkeyDelay":true,"setTyperStrings":true,"typer":true,"typerArrows":true,"typerStrings":true})")},
        {frame(R"({"cmd":"Part","count":2,"data":"x","index":1,"part":5})"), refusal("null", "Part out of order")},
        {frame(R"({"cmd":"Part","count":2,"data":"{\"cmd\":\"Invoke\",\"id\":19,","index":0,"part":6})") +
             frame(R"({"cmd":"Part","count":2,"data":"\"method\":\"getVersion\",\"object\":1}","index":1,"part":6})"),
         answer(19, "\"2.4.2.2\"")},
        {frame(invoke(20, "setCamera", R"(["KIRO D22T"])")), refusal("20", "Camera Error: Could not connect to camera")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        host.sendRaw(c.bytes);
        EXPECT_EQ(host.next(), c.reply);
    }
    // The host's malformed and abusive inputs: each refused alone, the
    // stream kept in step.
    const std::string half(2500 * 1024, 'x');
    const auto list = [](std::size_t n, const std::string& item) {
        std::string text = "[" + item;
        for (std::size_t i = 1; i < n; ++i)
            text += "," + item;
        return text + "]";
    };
    const std::string zeros = list(1900000, "0"); // 3.8 MB
    // The arguments come before the id, as a browser that sorts the
    // members writes them: a refusal unparsed still names the request.
    const Case abusive[] = {
        {frame(invoke(30, "getVersion", "[\"" + std::string(5 << 20, 'x') + "\"]")), refusal("30", "Message too long")},
        {frame(R"({"cmd":"Part","count":2,"data":")" + half + R"(","index":0,"part":7})") +
             frame(R"({"cmd":"Part","count":2,"data":")" + half + R"(","index":1,"part":7})"),
         refusal("null", "Message too long")},
        {frame(invoke(31, "setTyperStrings", "[" + list(40000, "0") + "]")), refusal("31", "Too many values")},
        {frame(invoke(32, "\\udc00", "[]")), refusal("32", "Not JSON")},
        {frame(invoke(33, "supports", R"(["\udc00"])")), refusal("33", "Not JSON")},
        {frame(invoke(34, "supports", R"(["\ud83d\ude00"])")), answer(34, "false")},
        // A page's long lists reach the plug-in (which wants the handshake).
        {frame(invoke(40, "typeScores", "[" + list(10000, "7") + "]")), refusal("40", "bad_auth")},
        {frame(invoke(41, "typeScoreStrings", "[" + list(10000, "\"12.5\"") + "]")), refusal("41", "bad_auth")},
        // Names are the page's own, NUL and all.
        {frame(invoke(42, "a\\u0000b", "[]")), refusal("42", "No such method: a\\u0000b")},
        {frame(R"({"cmd":"GetP","id":43,"object":1,"property":"a\u0000b"})"),
         refusal("43", "No such property: a\\u0000b")},
        // What only looks like JSON is never served, and a comment cannot
        // hide values from the count.
        {frame(invoke(44, "getVersion", "[]/**/")), refusal("null", "Not JSON")},
        {frame(invoke(45, "getVersion", "[/*\"*/" + zeros.substr(1, zeros.size() - 2) + "/*\"*/]")),
         refusal("null", "Not JSON")},
        {frame(invoke(46, "getVersion", "[],")), refusal("null", "Not JSON")},
        {frame(R"({"args":[],"cmd":"Invoke","id":47,"method":"getVersion","object":01})"), refusal("null", "Not JSON")},
        {frame(R"({"args":[],"cmd":"Invoke","id":48,"method":"getVersion","object":+1})"), refusal("null", "Not JSON")},
        {frame(invoke(49, "getVersion", "[]") + std::string(1, '\0')), refusal("null", "Not JSON")},
        // However the id is written, a refusal unparsed and an answer of
        // the plug-in name the request alike.
        {frame(invoke("7", "supports", "[\"\xFF\"]")), refusal("7", "Not JSON")},
        {frame(invoke("7", "fly", "[]")), refusal("7", "No such method: fly")},
        {frame(invoke("7.0", "supports", "[\"\xFF\"]")), refusal("7", "Not JSON")},
        {frame(invoke("7.0", "fly", "[]")), refusal("7", "No such method: fly")},
        {frame(invoke("1e2", "supports", "[\"\xFF\"]")), refusal("100", "Not JSON")},
        {frame(invoke("1e2", "fly", "[]")), refusal("100", "No such method: fly")},
        {frame(invoke("-0", "supports", "[\"\xFF\"]")), refusal("0", "Not JSON")},
        {frame(invoke("-0", "fly", "[]")), refusal("0", "No such method: fly")},
        // The object is read by the same rule: a number that is not exactly
        // a whole one in range acts on nothing (object 1 lives on below).
        {frame(R"({"cmd":"Destroy","id":300,"object":1.0000000000000001})"), refusal("300", "Bad object")},
        {frame(R"({"args":[],"cmd":"Invoke","id":301,"method":"getVersion","object":1.0000000000000001})"),
         refusal("301", "Bad object")},
        {frame(R"({"cmd":"Destroy","id":302,"object":18446744073709551617})"), refusal("302", "Bad object")},
        {frame(R"({"cmd":"Destroy","id":303,"object":4294967297})"), refusal("303", "Unknown object")},
        {frame(R"({"cmd":"Destroy","id":304,"object":9007199254740993.0})"), refusal("304", "Unknown object")},
        {frame(R"({"args":[],"cmd":"Invoke","id":305,"method":"getVersion","object":1.0})"),
         answer(305, "\"2.4.2.2\"")},
        {frame(R"({"args":[],"cmd":"Invoke","id":306,"method":"getVersion","object":1e0})"),
         answer(306, "\"2.4.2.2\"")},
        // Nested to the limit, parsed; one deeper, refused and named.
        {frame(invoke(50, "supports", std::string(63, '[') + std::string(63, ']'))), refusal("50", "Invalid arguments")},
        {frame(invoke(51, "supports", std::string(64, '[') + std::string(64, ']'))), refusal("51", "Nested too deeply")},
        {frame(R"({"cmd":"New","id":35,"mimetype":"application/x-svplugin2"})"), answer(35, "2")},
        {frame(R"({"cmd":"New","id":36,"mimetype":"application/x-svplugin2"})"), answer(36, "3")},
        {frame(R"({"cmd":"New","id":37,"mimetype":"application/x-svplugin2"})"), answer(37, "4")},
        {frame(R"({"cmd":"New","id":38,"mimetype":"application/x-svplugin2"})"), refusal("38", "Too many objects")},
    };
    for (const Case& c : abusive) {
        SCOPED_TRACE(c.reply.substr(0, 80));
        host.sendRaw(c.bytes);
        EXPECT_EQ(host.next(), c.reply);
    }
    EXPECT_EQ(childrenOf(host.process->pid()).size(), 4u); // one shim per object
    // A length the host cannot believe ends the session, after saying so.
    host.sendRaw(std::string("\xFF\xFF\xFF\xFF", 4) + "{}");
    EXPECT_EQ(host.next(), refusal("null", "Message too long"));
    EXPECT_EQ(host.next(), "");
    EXPECT_EQ(host.process->wait(), 0) << host.stderrText();
}

TEST(NativeHostTest, TruncatedMessageEndsTheSessionCleanly) {
    NativeHost host(pictureOf(100), "");
    std::uint32_t n = 100;
    host.sendRaw(std::string(reinterpret_cast<const char*>(&n), 4) + "{\"cmd\":");
    host.process->closeInput();
    EXPECT_EQ(host.next(), refusal("null", "Truncated message"));
    EXPECT_EQ(host.next(), "");
    EXPECT_EQ(host.process->wait(), 0) << host.stderrText();
}

// Not under the thread sanitizer: there the host reads past 60 MiB slower
// than the deadlines allow, and no peak is measured; the other cases run the
// same reader and writer threads.
#if !defined(__SANITIZE_THREAD__)
TEST(NativeHostTest, FloodsAndHugeMessagesCostBoundedMemory) {
    NativeHost host(pictureOf(100), "");
    ASSERT_NO_FATAL_FAILURE(host.newObject());
    // Thirty million zeros in 60 MiB: read past, never parsed.
    std::string zeros = "[0";
    zeros.reserve(60 << 20);
    while (zeros.size() + 2 < (60u << 20))
        zeros += ",0";
    zeros += "]";
    host.send(invoke(2, "getVersion", zeros));
    EXPECT_EQ(host.next(), refusal("2", "Message too long"));
    // Just under the limit, with as many values as its size allows: parsed,
    // converted and refused by the method.
    const std::size_t size = (4 << 20) - 1024;
    zeros.resize(2 * (FB::Bridge::kJsonValues(size) - 100) + 1); // "[0,...,0,"
    zeros += "0]";
    const std::string pad = "\"" + std::string(size - 200 - zeros.size(), 'p') + "\"";
    host.send(invoke(3, "getVersion", "[" + zeros + "," + pad + "]"));
    EXPECT_EQ(host.next(), refusal("3", "Invalid arguments"));
    zeros = std::string();
    // A flood of large messages waits in the pipe, not in the host.
    const std::string big = "\"" + std::string((4 << 20) - 200, 'y') + "\"";
    std::thread browser([&] {
        for (int id = 10; id < 50; ++id)
            host.send(invoke(id, "getVersion", "[" + big + "]"));
    });
    for (int id = 10; id < 50; ++id)
        EXPECT_EQ(host.next(), refusal(std::to_string(id), "Invalid arguments"));
    browser.join();
    expectPeakBelow(host.process->pid(), 100u << 20);
    host.closeAndExpectTheEnd();
}
#endif

// A browser that sends and never reads: its requests wait in its own pipe,
// not as answers in the host, and every one is answered once it reads.
TEST(NativeHostTest, AnswersTheBrowserDoesNotReadHoldTheReaderBack) {
    NativeHost host(pictureOf(100), "");
    ASSERT_NO_FATAL_FAILURE(host.newObject());
    // The feature table at its largest: 17 KB an answer.
    for (int i = 0; i < 64; ++i) {
        host.send(invoke(2, "supports", "[\"" + std::to_string(i) + std::string(250, 'n') + "\"]"));
        ASSERT_EQ(host.next(), answer(2, "false"));
    }
    // Some four times what gets through before the browser's writes stall
    // (the unread answers' limit, then a pipe's worth of requests: about
    // 1250), without making the sanitizer builds read 340 MB of answers.
    const int requests = 5000;
    std::atomic<int> sent{0};
    std::thread browser([&] {
        for (int id = 100; id < 100 + requests; ++id) {
            if (!host.process->send(frame(R"({"cmd":"GetP","id":)" + std::to_string(id) +
                                          R"(,"object":1,"property":"featureMap"})"),
                                    Millis(60000)))
                return;
            ++sent;
        }
    });
    // Until the browser's writes stall (or all went, which they must not).
    for (int last = -1; sent != last && sent < requests;) {
        last = sent;
        std::this_thread::sleep_for(Millis(500));
    }
    EXPECT_LT(sent, requests) << "the host read every request while nothing was read";
    expectPeakBelow(host.process->pid(), 160u << 20);
    // Every request answered, in order, once the browser reads.
    for (int id = 100; id < 100 + requests; ++id) {
        const std::string head = "{\"cmd\":\"Answer\",\"id\":" + std::to_string(id) + ",\"status\":\"resolve\"";
        ASSERT_EQ(host.nextFrame().substr(0, head.size()), head) << host.stderrText();
    }
    browser.join();
    EXPECT_EQ(sent, requests);
    expectPeakBelow(host.process->pid(), 160u << 20);
    host.closeAndExpectTheEnd();
}

TEST(NativeHostTest, TheHostEndsInTheBrowsersWindowWhateverTheBrowserLeavesOpen) {
    const std::string jpeg = pictureOf(1200 * 1024);
    struct Case {
        const char* name;
        std::function<void(NativeHost&)> leave;
    };
    const Case cases[] = {
        {"the output is closed, the input stays open",
         [](NativeHost& host) {
             host.process->closeOutput();
             host.send(invoke(9, "getVersion", "[]")); // its answer cannot be written
         }},
        {"the input ends while nobody reads the frames", [](NativeHost& host) { host.process->closeInput(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeHost host(jpeg);
        ASSERT_NO_FATAL_FAILURE(startCamera(host));
        const std::vector<pid_t> shims = childrenOf(host.process->pid());
        ASSERT_EQ(shims.size(), 1u);
        // Frames keep coming; from here on nothing is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.leave(host);
        EXPECT_EQ(host.process->wait(kBrowsersWindow), 0) << host.stderrText();
        for (pid_t shim : shims) {
            EXPECT_NE(::kill(shim, 0), 0) << "shim " << shim << " outlived the host";
        }
    }
}

// A poll that fails for a moment is no hang-up: a session whose reader is
// held back, here behind the usual end of a shim that stays on "Shutdown",
// goes on and answers everything.
TEST(NativeHostTest, APollErrorIsNoHangUp) {
    NativeHost host(NativeHost::Scripted{"noshutdown", failingPolls(3)});
    ASSERT_NO_FATAL_FAILURE(host.newObject());
    host.send(R"({"cmd":"Destroy","id":2,"object":1})");
    const int held = 2 * int(FB::Bridge::Colony::kMaxWaiting);
    for (int id = 100; id < 100 + held; ++id)
        host.send(invoke(id, "getVersion", "[]"));
    EXPECT_EQ(host.nextAnswer(), answer(2, "null")) << host.stderrText();
    for (int id = 100; id < 100 + held; ++id)
        EXPECT_EQ(host.nextAnswer(), refusal(std::to_string(id), "Unknown object"));
    host.closeAndExpectTheEnd();
}

// A browser ends its host by closing the host's pipes, and SIGKILLs it
// 2 s later. The host ends by itself before that, whatever its camera
// shims are stuck in, and takes them with it.
TEST(NativeHostTest, TheHostEndsBeforeTheBrowserKillsItAndNoShimOutlivesIt) {
    struct Case {
        const char* name;
        const char* scenario; // the scripted shim's, or null for the real shim
        int objects;          // streaming; 0: one object's start waits for its shim
        bool destroy;         // the page Destroys them all just before the end
        int waiting;          // requests sent after, which hold the reader back
        bool signal;          // SIGTERM, in place of the input closing
        int failingPolls;     // the first polls for the input's hang-up fail
    };
    const int held = 2 * int(FB::Bridge::Colony::kMaxWaiting);
    // One short of the streak the host takes for a lasting failure (50,
    // 20 ms apart): the session outlives it, unless an end cuts it short.
    const int streak = 49;
    const Case cases[] = {
        {"an object's start waits for a shim that never lists its cameras", "silent noterm", 0, false, 0, false, 0},
        {"the reader is held back behind such a start", "silent noterm", 0, false, held, false, 0},
        {"SIGTERM while such a start waits", "silent noterm", 0, false, 0, true, 0},
        {"SIGTERM while the reader is held back behind it", "silent noterm", 0, false, held, true, 0},
        {"two objects stream from shims stuck in the middle of a picture", "replies=hangmid", 2, false, 0, false, 0},
        {"four objects stream from stuck shims that ignore SIGTERM, the page Destroys them",
         "replies=hangmid noterm", 4, true, 0, false, 0},
        {"two objects stream from the real shim", nullptr, 2, false, 0, false, 0},
        {"the input closes during a streak of failing polls", "list=D22T", 0, false, 0, false, streak},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> environment;
        if (c.failingPolls) {
            environment = failingPolls(c.failingPolls);
            // Timed to the last: without the leak checker's scan at exit.
            environment["ASAN_OPTIONS"] += ":detect_leaks=0";
        }
        auto host = c.scenario ? std::make_unique<NativeHost>(NativeHost::Scripted{c.scenario, environment})
                               : std::make_unique<NativeHost>(pictureOf(100 * 1024));
        for (int object = 1; object <= c.objects; ++object)
            ASSERT_NO_FATAL_FAILURE(startCamera(*host, object));
        if (c.objects == 0) {
            host->send(R"({"cmd":"New","id":1,"mimetype":"application/x-svplugin2"})");
            const auto until = std::chrono::steady_clock::now() + Millis(5000);
            while (childrenOf(host->process->pid()).empty() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(Millis(10));
        } else if (c.scenario) {
            ASSERT_TRUE(shimclienttest::waitForRequests(*host->fake, c.objects, "{\"args\":[\"D22T\"]"));
        }
        for (int i = 0; i < c.waiting; ++i)
            host->send(invoke(100 + i, "getVersion", "[]"));
        std::this_thread::sleep_for(Millis(200)); // the host waits on its shims
        const std::vector<pid_t> shims = childrenOf(host->process->pid());
        ASSERT_EQ(shims.size(), static_cast<std::size_t>(std::max(c.objects, 1)));
        for (int object = 1; c.destroy && object <= c.objects; ++object)
            host->send(R"({"cmd":"Destroy","id":)" + std::to_string(200 + object) + R"(,"object":)" +
                       std::to_string(object) + "}");
        const auto begin = std::chrono::steady_clock::now();
        if (c.signal) {
            ::kill(host->process->pid(), SIGTERM);
        } else {
            host->process->closeInput();
            host->process->closeOutput();
        }
        EXPECT_EQ(host->process->wait(kBrowsersWindow), 0) << "killed by the browser\n" << host->stderrText();
        const auto took = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - begin);
        std::printf("[ ended    ] %lld ms: %s\n", static_cast<long long>(took.count()), c.name);
        // Not when the streak runs out, some 700 ms later.
        if (c.failingPolls) {
            EXPECT_LT(took, Millis(300));
        }
        std::this_thread::sleep_until(begin + kBrowsersWindow + Millis(1000));
        for (pid_t shim : shims) {
            EXPECT_FALSE(testtools::processRunning(shim)) << "shim " << shim << " outlived the host";
        }
    }
}

// However the host dies, its shims die with it: here by the SIGKILL of a
// browser that gives it no time at all, with two shims stuck in the middle
// of a picture.
TEST(NativeHostTest, TheShimsDieWithAKilledHost) {
    NativeHost host(NativeHost::Scripted{"replies=hangmid"});
    for (int object = 1; object <= 2; ++object)
        ASSERT_NO_FATAL_FAILURE(startCamera(host, object));
    ASSERT_TRUE(shimclienttest::waitForRequests(*host.fake, 2, "{\"args\":[\"D22T\"]"));
    const std::vector<pid_t> shims = childrenOf(host.process->pid());
    ASSERT_EQ(shims.size(), 2u);
    ::kill(host.process->pid(), SIGKILL);
    EXPECT_EQ(host.process->wait(), 128 + SIGKILL);
    std::this_thread::sleep_for(Millis(1000));
    for (pid_t shim : shims) {
        EXPECT_FALSE(testtools::processRunning(shim)) << "shim " << shim << " outlived the host";
    }
}
