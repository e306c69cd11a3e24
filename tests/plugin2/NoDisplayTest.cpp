// Without a display there is no typer: the page is told with an alert and
// the plug-in goes on without one. Its own binary, so no earlier test has
// made the process's typer.
#include "SVPlugin2.h"
#include "SVPlugin2API.h"

#include "Handshake.h"

#include "../config/TempDataHome.h"

#include <fb/PluginHost.h>
#include <fb/PluginModule.h>
#include <fb/Promise.h>
#include <fb/logging.h>

#include <gtest/gtest.h>

TEST(Plugin2NoDisplay, TheTyperCannotStartAndThePageIsTold) {
    TempDataHome dataHome;
    unsetenv("DISPLAY");
    SVPlugin2::setKiroFactoryMaker([](const std::string&, const std::shared_ptr<const process::WakeUp>&) {
        return JpegCameraMulti::KiroFactory([] { return boost::shared_ptr<KiroPassThrough>(); });
    });
    FB::PluginHost host(*FB_GetPluginModule(), "/nowhere/libSVPlugin2.so");
    auto page = host.embed("application/x-svplugin2");
    FB::JSAPIPtr api = page->root();
    const std::string challenge = FB::invokeAsPromise(api, "getChallenge", {}).value().convert_cast<std::string>();
    FB::invokeAsPromise(api, "setChallengeResponse", {expectedResponse(challenge)});
    FB::Log::Recorder log;
    for (int attempt = 0; attempt < 2; ++attempt) { // the next initTyper tries again
        EXPECT_EQ(FB::invokeAsPromise(api, "initTyper", {"F6", 10, "tab"}).state(),
                  FB::variantPromise::State::Resolved);
        EXPECT_EQ(page->host()->alerts().size(), static_cast<std::size_t>(attempt + 1));
    }
    EXPECT_EQ(page->host()->alerts().back(), "Zuzed Idid Typer Error");
    bool logged = false;
    for (const auto& line : log.lines())
        logged = logged || (line.level == FB::Log::LogLevel_Error && line.text.rfind("Could not start the typer: ", 0) == 0);
    EXPECT_TRUE(logged);
    // The rest of the page object still works, without a typer.
    EXPECT_EQ(FB::invokeAsPromise(api, "getHotKeyPressed", {}).value(), FB::variant(false));
    EXPECT_EQ(FB::invokeAsPromise(api, "typeScores", {FB::variant(FB::VariantList{FB::variant(std::string("1"))})}).state(),
              FB::variantPromise::State::Resolved);
    EXPECT_EQ(FB::invokeAsPromise(api, "getCameraList", {}).value(), FB::variant(std::string("[]")));
    page.reset();
    SVPlugin2::setKiroFactoryMaker(SVPlugin2::KiroFactoryMaker());
}
