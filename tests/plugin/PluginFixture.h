#pragma once
// The first plug-in hosted in the test process through the kit's own host
// (the same start-up order svhost plays), over a temporary
// application-data folder, with the page's side of the handshake.

#include "HandshakeSettings.h"
#include "PageSide.h"
#include "SVPlugin.h"
#include "SVPluginAPI.h"
#include "TempDataHome.h"

#include <fb/PluginHost.h>
#include <fb/PluginModule.h>

#include <gtest/gtest.h>

#include <memory>

namespace plugintest {

class PluginTest : public ::testing::Test {
protected:
    // One folder for each suite; the configuration store is made once per
    // process and follows the path each start-up gives it.
    static void SetUpTestSuite() {
        if (!dataHome)
            dataHome = new TempDataHome();
    }
    static void TearDownTestSuite() {
        delete dataHome;
        dataHome = nullptr;
    }
    void SetUp() override { host.reset(new FB::PluginHost(*FB_GetPluginModule(), "/opt/test/libSVPlugin.so")); }
    void TearDown() override {
        page.reset();
        host.reset();
    }

    FB::Embedding& embed(const FB::VariantMap& params = FB::VariantMap()) {
        page = host->embed("application/x-scrivo", params);
        return *page;
    }
    SVPluginPtr plugin() { return boost::dynamic_pointer_cast<SVPlugin>(page->plugin()); }
    FB::variant call(const std::string& method, const FB::VariantList& args = FB::VariantList()) {
        return page->invoke(method, args);
    }
    std::string callString(const std::string& method, const FB::VariantList& args = FB::VariantList()) {
        return call(method, args).convert_cast<std::string>();
    }
    // The script error text of a call, "" when it raised none.
    std::string errorOf(const std::string& method, const FB::VariantList& args = FB::VariantList()) {
        try {
            call(method, args);
        } catch (const FB::script_error& e) {
            return e.what();
        }
        return "";
    }
    std::string rightResponse() { return pageResponse(callString("getChallenge"), handshakeSettings()); }
    void answerHandshake() { call("setChallengeResponse", {rightResponse()}); }

    static TempDataHome* dataHome;
    std::unique_ptr<FB::PluginHost> host;
    std::unique_ptr<FB::Embedding> page;
};

} // namespace plugintest
