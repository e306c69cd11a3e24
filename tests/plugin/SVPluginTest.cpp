// The first plug-in object and its page scripting object, hosted in-process.
#include "PluginFixture.h"

#include "BitBlitter.h"
#include "CameraFakes.h"
#include "ImageHandler.h"
#include "Mac/CameraMultiplexorMac.h"
#include "SheetGen.h"
#include "SVIP.h"
#include "Typer.h"
#include "Base64.h"

#include <fb/FactoryBase.h>
#include <fb/logging.h>
#include <imageio/BitmapContext.h>

#include <boost/make_shared.hpp>

namespace plugintest {

// The data folder shared by a suite. It is null until SetUpTestSuite makes the first TempDataHome,
// and null again after TearDownTestSuite deletes it.
TempDataHome* PluginTest::dataHome = nullptr;

namespace {

using FB::variant;
using FB::VariantList;

// Encodes raw bytes the way the page sends them to processBase64. The cast only changes the
// pointer type for the encoder, so the string may hold any byte, zeros included.
std::string base64Of(const std::string& bytes) {
    return SVIPTypes::base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// These answers of the scripting object and the module are fixed and need no handshake, so nothing
// is answered before the calls.
TEST_F(PluginTest, VersionFeaturesAndDescription) {
    embed();
    EXPECT_EQ(callString("getVersion"), "2.4.2.2");
    EXPECT_EQ(call("getVersionMajor").convert_cast<long>(), 2);
    EXPECT_EQ(call("getVersionMinor").convert_cast<long>(), 4);
    EXPECT_EQ(callString("toString"), "<Scrivo Javascript Object>");
    // Every listed name must answer true, and streaming f names the one that failed.
    for (const char* f : {"kiro", "imageExport", "multiTiff", "fileScan", "typerArrows", "typerStrings",
                          "setTyperStrings", "processBase64", "highRes", "clips", "clips2", "videoSize", "rkeyDelay"})
        EXPECT_TRUE(call("supports", {std::string(f)}).cast<bool>()) << f;
    EXPECT_FALSE(call("supports", {std::string("teleport")}).cast<bool>());
    EXPECT_FALSE(call("supports", {std::string("teleport")}).cast<bool>());
    EXPECT_FALSE(call("supports", {std::string("Clips2")}).cast<bool>());  // case matters

    // The module names and describes the one known MIME type, and another type string gets the
    // default description text.
    EXPECT_EQ(host->module().getPluginName("application/x-scrivo"), "SVPlugin");
    EXPECT_EQ(host->module().getPluginDescription("application/x-scrivo"), "SVPlugin");
    EXPECT_EQ(host->module().getPluginDescription("application/x-svplugin2"), "Unknown Description");
    EXPECT_TRUE(host->module().pluginGuiEnabled());
}

// Compares the page's supports answers with supportsFeature on a local table seeded with one known
// name. This shows which unknown names the table remembers: only names up to kMaxFeatureNameLength
// bytes long, and only the first kMaxUnknownFeatures of those.
TEST_F(PluginTest, SupportsKeepsOnlyAFewShortUnknownNames) {
    embed();
    // The page's answers, and what the shared table keeps of the same names.
    FeatureTable table{{"clips", true}};
    struct Case {
        std::string name;
        bool answer;
        bool kept;
    };
    // Order matters here. The over-long name is never kept, so it does not take up an unknown
    // slot; "teleport" and the longest allowed name take the first two slots.
    std::vector<Case> cases = {
        {"clips", true, true},
        {std::string(kMaxFeatureNameLength + 1, 'n'), false, false},
        {"teleport", false, true},
        {std::string(kMaxFeatureNameLength, 'n'), false, true},
    };
    // Pads the list to 2 + kMaxUnknownFeatures entries, so exactly kMaxUnknownFeatures unknown
    // names are kept. With a limit of 3, one "unknown-4" is added after teleport and the longest
    // allowed name.
    while (cases.size() < 2 + kMaxUnknownFeatures)
        cases.push_back({"unknown-" + std::to_string(cases.size()), false, true});
    // Once the table is full, a further unknown name still answers false but is not stored.
    cases.push_back({"one too many", false, false});
    // A known name asked again still answers true and keeps its single entry.
    cases.push_back({"clips", true, true});
    for (const Case& c : cases) {
        // Only the first 20 characters and the byte count go into the trace, so the long names
        // stay readable in failures.
        SCOPED_TRACE(c.name.substr(0, 20) + " (" + std::to_string(c.name.size()) + " bytes)");
        EXPECT_EQ(call("supports", {c.name}).cast<bool>(), c.answer);
        EXPECT_EQ(supportsFeature(table, c.name), c.answer);
        EXPECT_EQ(table.count(c.name), c.kept ? 1u : 0u);
    }
    // The table ends with the seeded name plus exactly kMaxUnknownFeatures unknown ones.
    EXPECT_EQ(table.size(), 1 + kMaxUnknownFeatures);
}

// Checks every gated method after each handshake answer. Access follows only the latest
// setChallengeResponse: a wrong answer after a right one closes the gate again, and a right one
// reopens it.
TEST_F(PluginTest, GatedMethodsFollowTheLastAnswer) {
    embed();
    // The correct answer is worked out on the page's side from the plug-in's current challenge.
    const std::string right = rightResponse();
    std::string wrong = right;
    // Swaps character 5 between '!' and '"', so wrong differs from right in exactly one character,
    // whatever that character was.
    wrong[5] = wrong[5] == '!' ? '"' : '!';
    struct Step {
        const char* name;
        std::string response;  // none set for the first step
        bool allowed;
    } steps[] = {{"before", "", false}, {"right", right, true}, {"wrong", wrong, false},
                 {"trailing blank", right + " ", false}, {"right again", right, true}};

    // Eight bytes make a complete 4 x 2 picture, so an allowed processBase64 call raises nothing.
    const std::string grey = base64Of(std::string(8, '\x80'));
    for (const Step& s : steps) {
        // The "before" step sends no response, so it tests a freshly embedded page.
        if (std::string(s.name) != "before")
            call("setChallengeResponse", {s.response});
        // A refused gated method raises a script error with the text "bad_auth". An empty string
        // is what errorOf returns when nothing is raised.
        const std::string expectRaise = s.allowed ? "" : "bad_auth";
        // Unlike the methods below, getScan returns "bad_auth" as a value instead of raising it.
        EXPECT_EQ(callString("getScan") == "bad_auth", !s.allowed) << s.name;
        EXPECT_EQ(errorOf("processBase64", {4u, 2u, grey}), expectRaise) << s.name;
        EXPECT_EQ(errorOf("getCurrentImage"), expectRaise) << s.name;
        EXPECT_EQ(errorOf("getJPEGImage"), expectRaise) << s.name;
        EXPECT_EQ(errorOf("setTyperStrings", VariantList{variant(VariantList{std::string("1")})}), expectRaise) << s.name;
        EXPECT_EQ(errorOf("typeScores", VariantList{variant(VariantList{std::string("1")})}), expectRaise) << s.name;
        EXPECT_EQ(errorOf("typeScoreStrings", VariantList{variant(VariantList{std::string("1")})}), expectRaise) << s.name;
        // A page function that ignores its arguments is enough for the scanner methods to accept
        // the call.
        auto cb = page->makeFunction([](const VariantList&) { return variant(); });
        EXPECT_EQ(errorOf("createDirectoryScanner", {cb}), expectRaise) << s.name;
        EXPECT_EQ(errorOf("createFileScanner", {cb}), expectRaise) << s.name;
        // initTyper past the gate reaches the typer, which this machine may lack
        const std::string typerError = errorOf("initTyper", {std::string("F6"), 50, std::string("down")});
        // Only the refusal is checked, because an allowed call can still fail with a different
        // error.
        EXPECT_EQ(typerError == "bad_auth", !s.allowed) << s.name;
        // Runs the work this step's calls posted to the main thread before the next step changes
        // the answer.
        page->host()->pumpMainThread();
    }
}

// processBase64 needs a decoded byte count equal to width times height, both non-zero, with no
// 32-bit wrap or signed overflow and below a pixel cap. Breaking any of these returns the string
// "invalid data" instead of raising.
TEST_F(PluginTest, ProcessBase64Sizes) {
    embed();
    answerHandshake();
    struct Case {
        unsigned width, height;
        std::size_t bytes;
        bool valid;
    } cases[] = {
        {4, 2, 8, true},
        {4, 2, 7, false},
        {4, 2, 9, false},
        {0, 0, 0, false},
        {0, 5, 0, false},
        {65536, 65537, 65536, false},  // the product wraps to 65536 in 32 bits
        {2147483648u, 1, 16, false},   // beyond a signed 32-bit size
        {20000, 6000, 16, false},      // above the 100-megapixel cap
    };
    // There is one byte per pixel, so of the 4 x 2 cases only 8 bytes match; 7 is one short and 9
    // one over.
    for (const Case& c : cases) {
        // The bytes are all 'x', so the test only checks whether the answer is "invalid data".
        const std::string result = callString("processBase64", {c.width, c.height, base64Of(std::string(c.bytes, 'x'))});
        EXPECT_EQ(result == "invalid data", !c.valid) << c.width << "x" << c.height << " " << c.bytes;
    }
    // A negative width raises the library's invalid-arguments script error instead of returning
    // "invalid data".
    EXPECT_EQ(errorOf("processBase64", {-4, 2, std::string("")}), FB::Errors::invalidArguments);
}

// The processBase64 result must equal SVIP::readImage on the same grey pixels with all three flags
// false, and the call must repaint the attached window.
TEST_F(PluginTest, ProcessBase64ReadsLikeTheRecogniserAndShowsThePreview) {
    embed();
    // root makes the scripting object. With attachWindow as well, the window gets its preview
    // drawer, which needs both.
    page->root();
    page->attachWindow();
    answerHandshake();
    sheetgen::Picture pic = sheetgen::render(sheetgen::standardPicture());
    // The rendered picture holds one grey byte per pixel, copied into a string for base64.
    const std::string grey(pic.pixels.begin(), pic.pixels.end());
    // Counts invalidations before the call, so only the ones the call causes are compared.
    const unsigned before = page->window().invalidationCount();
    const std::string scan = callString("processBase64", {unsigned(pic.width), unsigned(pic.height), base64Of(grey)});

    SVIP direct;
    EXPECT_EQ(scan, direct.readImage(pic.width, pic.height, pic.pixels.data(), false, false, false));
    EXPECT_NE(scan.find("\"svip\""), std::string::npos);
    EXPECT_GT(page->window().invalidationCount(), before);
    // The camera's recogniser is not the one processBase64 reads with.
    EXPECT_EQ(callString("getScan"), "");
}

// Only the exact string "true" for disable_camera turns the camera off; "TRUE" and "1" leave it
// on. Without a camera the plug-in has no image handler and no camera controller but still has a
// blitter.
TEST_F(PluginTest, ObjectParameters) {
    struct Case {
        FB::VariantMap params;
        bool camera;
    } cases[] = {
        {{}, true},
        {{{"disable_camera", std::string("true")}}, false},
        {{{"disable_camera", std::string("TRUE")}}, true},
        {{{"disable_camera", std::string("1")}}, true},
    };
    // Each case embeds a new page, and the end of the loop body destroys it.
    for (const Case& c : cases) {
        embed(c.params);
        // root makes the scripting object, and with it the camera parts checked below.
        page->root();
        SVPluginPtr p = plugin();
        EXPECT_EQ(p->cameraEnabled, c.camera);
        EXPECT_EQ(bool(p->imageHandler), c.camera);
        EXPECT_EQ(bool(p->cameraController), c.camera);
        EXPECT_TRUE(p->blitter);
        // Without a camera, the camera calls return empty values instead of raising.
        if (!c.camera) {
            // What an empty camera answers.
            answerHandshake();
            // getCurrentImage answers four items, two numbers and then two strings.
            VariantList image = call("getCurrentImage").cast<VariantList>();
            ASSERT_EQ(image.size(), 4u);
            EXPECT_EQ(image[0].convert_cast<unsigned>(), 0u);
            EXPECT_EQ(image[1].convert_cast<unsigned>(), 0u);
            EXPECT_EQ(image[2].cast<std::string>(), "");
            EXPECT_EQ(image[3].cast<std::string>(), "");
            EXPECT_EQ(callString("getVideoSize"), "[0,0]");
            EXPECT_EQ(callString("getJPEGImage"), "");
            EXPECT_EQ(callString("getCameraList"), "[]");
            EXPECT_EQ(errorOf("setCamera", {std::string("x"), false}), "");
            EXPECT_EQ(errorOf("stopCamera"), "");
        }
        // Destroys this page before the next embed replaces it.
        page->destroy();
    }
}

// svip_v2 decides which form the camera's frames are read in: the element
// array with its meta element, or the first sheet's block array.
TEST_F(PluginTest, SvipV2SelectsTheReadingForm) {
    // Each grey byte is copied into the first three bytes of a four-byte pixel. The fourth byte
    // stays zero from the vector's initialisation.
    sheetgen::Picture pic = sheetgen::render(sheetgen::standardPicture());
    std::vector<uint8_t> rgbx(pic.pixels.size() * 4);
    for (std::size_t i = 0; i < pic.pixels.size(); ++i)
        rgbx[4 * i] = rgbx[4 * i + 1] = rgbx[4 * i + 2] = pic.pixels[i];
    // The two expected readings, computed directly: readImageV1, and readImage with its second
    // flag set.
    SVIP direct;
    const std::string v1 = direct.readImageV1(pic.width, pic.height, pic.pixels.data(), false);
    const std::string v2 = direct.readImage(pic.width, pic.height, pic.pixels.data(), false, true, false);
    // If both forms gave the same text, the cases could not tell them apart.
    ASSERT_NE(v1, v2);
    struct Case {
        const char* value;  // nullptr: no parameter
        bool v2;
    } cases[] = {{nullptr, false}, {"1", true}, {"true", true}, {"yes", false}, {"True", false}};
    // Only "1" and "true" select the second form. Other spellings, and no parameter at all, keep
    // the first.
    for (const Case& c : cases) {
        FB::VariantMap params;
        if (c.value)
            params["svip_v2"] = std::string(c.value);
        embed(params);
        answerHandshake();
        // Feeds a frame straight to the image handler, as the camera does, so getScan reports the
        // camera recogniser's last reading, not a processBase64 one.
        plugin()->imageHandler->processImageRGB24(rgbx.data(), pic.width, pic.height, false, false, true, false,
                                                  false);
        EXPECT_EQ(callString("getScan"), c.v2 ? v2 : v1) << (c.value ? c.value : "none");
        page->destroy();
    }
}

// The debug and saved features turn on only when those names in the application folder are
// folders. Plain files with the same names leave both off, and the load-path line is logged either
// way.
TEST_F(PluginTest, FeatureFoldersCountOnlyAsFolders) {
    // The plug-in's application folder inside the suite's data folder.
    const std::string app = dataHome->dataHome + "/Scrivo";
    for (bool asFolders : {false, true}) {
        // Both names are removed first, so each pass starts with only the kind it makes.
        boost::filesystem::remove_all(app + "/debug");
        boost::filesystem::remove_all(app + "/saved");
        if (asFolders) {
            boost::filesystem::create_directories(app + "/debug");
            boost::filesystem::create_directories(app + "/saved");
        } else {
            writeFile(app + "/debug", "");
            writeFile(app + "/saved", "");
        }
        // The recorder is made before embed so it catches what start-up logs.
        FB::Log::Recorder log;
        embed();
        page->root();
        EXPECT_EQ(log.contains(FB::Log::LogLevel_Info, "SVPlugin", "Debug image generation enabled to " + app + "/debug"),
                  asFolders);
        EXPECT_EQ(log.contains(FB::Log::LogLevel_Info, "SVPlugin", "Saving a copy of saved files to " + app + "/saved"),
                  asFolders);
        EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "SVPlugin", "Plugin loaded from: /opt/test/libSVPlugin.so"));
        page->destroy();
    }
    // Removes both again so later tests in the suite start without the features.
    boost::filesystem::remove_all(app + "/debug");
    boost::filesystem::remove_all(app + "/saved");
}

// A page destroyed before any script used it never made the scripting object. So there is no
// camera controller to release and no "Initializing plugin" line.
TEST_F(PluginTest, NeverScriptedPluginHasNoCameraToRelease) {
    FB::Log::Recorder log;
    embed();
    page->destroy();
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "SVPlugin", "cameraController is null."));
    EXPECT_FALSE(log.contains(FB::Log::LogLevel_Info, "SVPlugin", "Initializing plugin"));

    // With "onload" the scripting object is made during creation.
    embed({{"onload", std::string("pluginLoaded")}});
    // The onload parameter alone brings initialisation forward, and destroying the page then
    // releases the controller.
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "SVPlugin", "Initializing plugin"));
    page->destroy();
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Info, "SVPlugin", "cameraController released."));
}

// Painting succeeds only while a window is attached and the scripting object exists, whichever of
// the two comes first.
TEST_F(PluginTest, WindowAttachReachesThePreviewDrawer) {
    embed();
    page->root();
    // A 16 x 16 canvas of four-byte pixels, so each row is 64 bytes.
    std::vector<uint8_t> pixels(16 * 16 * 4, 0x55);
    auto canvas = imageio::BitmapContext::create(pixels.data(), 16, 16, 16 * 4);
    EXPECT_FALSE(page->window().paint(canvas.get()));  // no drawer on the window yet
    page->attachWindow();
    EXPECT_TRUE(page->window().paint(canvas.get()));
    page->detachWindow();
    EXPECT_FALSE(page->window().paint(canvas.get()));

    // A window attached before the page first used the plug-in.
    embed();
    // With the window attached first, painting fails until root makes the scripting object, then
    // succeeds.
    page->attachWindow();
    EXPECT_FALSE(page->window().paint(canvas.get()));
    page->root();
    EXPECT_TRUE(page->window().paint(canvas.get()));
}

TEST_F(PluginTest, StopCameraBlanksThePreview) {
    embed();
    page->root();
    // Gives the window an 8 x 8 area to match the canvas below.
    page->window().setWindowPosition(FB::Rect{0, 0, 8, 8});
    page->attachWindow();
    answerHandshake();
    // Filled with 0x55, so any pixel that gets drawn shows up as a changed byte.
    std::vector<uint8_t> pixels(8 * 8 * 4, 0x55);
    auto canvas = imageio::BitmapContext::create(pixels.data(), 8, 8, 8 * 4);
    // A white picture from the page is what the window shows...
    call("processBase64", {4u, 4u, base64Of(std::string(16, '\xff'))});
    ASSERT_TRUE(page->window().paint(canvas.get()));
    // The first canvas byte turning 0xff shows the white picture was painted over it.
    EXPECT_EQ(pixels[0], 0xff);
    // ...until the camera stops: the one black pixel left draws nothing.
    std::fill(pixels.begin(), pixels.end(), 0x55);
    // stopCamera must repaint the window; afterwards the first byte stays 0x55, so nothing was
    // drawn there.
    const unsigned before = page->window().invalidationCount();
    call("stopCamera");
    EXPECT_GT(page->window().invalidationCount(), before);
    ASSERT_TRUE(page->window().paint(canvas.get()));
    EXPECT_EQ(pixels[0], 0x55);
}

// A failed camera connect raises nothing to the page. Instead it writes a line to standard error
// and shows an alert.
TEST_F(PluginTest, CameraErrorsBecomeAnAlertAndAStderrLine) {
    embed();
    page->root();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(errorOf("setCamera", {std::string("No Such Camera"), true}), "");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Camera Connect Error\n"), std::string::npos);
    // The host records alerts in order, and exactly one is expected.
    EXPECT_EQ(page->host()->alerts(), std::vector<std::string>{"Camera Error: Could not connect to camera"});
}

// Replaces the camera controller with a multiplexor whose one sub-controller is a fake that
// records its calls. This checks the JSON escaping of names and the calls that setCamera and
// enableHighRes make.
TEST_F(PluginTest, CameraNamesComeBackAsJson) {
    embed();
    page->root();
    SVPluginPtr p = plugin();
    std::vector<std::string> journal;
    // Each listed name is the second argument followed by a model name. One model holds quotes and
    // a backslash to exercise the escaping.
    auto sub = boost::make_shared<camtest::FakeSub>(
        "a", "KIRO ", std::vector<std::string>{"D22T", "Say \"cheese\"\\"}, &journal);
    // Shuts the original controller down before it is replaced.
    p->cameraController->shutdown();
    // The first factory returns the fake and the second returns null, so only the fake's cameras
    // are listed.
    p->cameraController = boost::make_shared<CameraMultiplexorMac>(
        p->imageHandler, [sub](const ImageHandlerPtr&) { return CameraControllerPtr(sub); },
        [](const ImageHandlerPtr&) { return CameraControllerPtr(); });
    // Quotes and backslashes in names are escaped in the JSON list.
    EXPECT_EQ(callString("getCameraList"), R"(["KIRO D22T","KIRO Say \"cheese\"\\"])");
    call("setCamera", {std::string("KIRO D22T"), false});
    EXPECT_EQ(callString("getVideoSize"), "[a]");
    call("enableHighRes", {2000u});
    // The journal gives the order: setFlip(1), connect with the model name without its prefix,
    // setFlip(0), then the high-res call with its milliseconds.
    EXPECT_EQ(journal, (std::vector<std::string>{"a.setFlip(1)", "a.connect(D22T)", "a.setFlip(0)", "a.setHighResForMs(2000)"}));
    EXPECT_TRUE(page->host()->alerts().empty());
    // Drops the test's reference so that destroy is what shuts the fake down.
    p.reset();
    page->destroy();  // while the journal exists
    // The fake's last recorded call comes from destroying the page.
    EXPECT_EQ(journal.back(), "a.shutdown");
}

// After destroy, the page's reference keeps the scripting object alive with its plug-in gone. Some
// methods return fixed or empty values, four raise "Plugin shutting down", and typeScores does
// nothing.
TEST_F(PluginTest, InvalidObjectAndReleasedPlugin) {
    embed();
    // Keeps the scripting object the way the page would hold it.
    FB::JSAPIPtr api = page->root();
    answerHandshake();
    page->destroy();  // the page still holds the scripting object
    EXPECT_EQ(api->Invoke("getCameraList", {}).cast<std::string>(), "[]");
    EXPECT_EQ(api->Invoke("getScan", {}).cast<std::string>(), "");
    EXPECT_FALSE(api->Invoke("getHotKeyPressed", {}).cast<bool>());
    EXPECT_EQ(api->Invoke("getVersion", {}).cast<std::string>(), "2.4.2.2");
    EXPECT_TRUE(api->Invoke("supports", {std::string("clips")}).cast<bool>());
    for (const char* method : {"getVideoSize", "getJPEGImage", "getCurrentImage", "enableHighRes"}) {
        try {
            // enableHighRes takes one number; the other three take no arguments.
            api->Invoke(method, std::string(method) == "enableHighRes" ? VariantList{5u} : VariantList{});
            ADD_FAILURE() << method << " raised nothing";
        } catch (const FB::script_error& e) {
            EXPECT_STREQ(e.what(), "Plugin shutting down") << method;
        }
    }
    // Dropped, not raised.
    EXPECT_NO_THROW(api->Invoke("typeScores", VariantList{variant(VariantList{std::string("7")})}));
}

// mapNextKey maps the four direction names, plus "r" and "rkey" the same as "right", to
// one-character strings. Anything else passes through unchanged, including differently cased names
// and the empty string.
TEST_F(PluginTest, NextKeyMapping) {
    const struct {
        const char* given;
        std::string taken;
    } cases[] = {{"up", "\x26"},   {"down", "\x28"},  {"left", "\x25"}, {"right", "\x27"},
                 {"r", "\x27"},    {"rkey", "\x27"},  {"\t", "\t"},     {"", ""},
                 {"Up", "Up"},     {"x", "x"}};
    for (const auto& c : cases)
        EXPECT_EQ(Typer::mapNextKey(c.given), c.taken) << c.given;
}

} // namespace
} // namespace plugintest
