#pragma once
// The second plug-in in-process: the kit's test host plays the browser, a
// fake document-camera client stands in for the shim, and the recording
// keys fake stands in for the keyboard.

#include "JpegCamera.h"
#include "SVPlugin2.h"
#include "SVPlugin2API.h"

#include "../config/TempDataHome.h"

#include <fb/PluginHost.h>
#include <fb/PluginModule.h>
#include <fb/Promise.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>

// Page arguments holding one array of strings (a score list).
inline FB::VariantList oneList(std::initializer_list<const char*> items) {
    FB::VariantList list;
    for (const char* i : items)
        list.emplace_back(std::string(i));
    FB::VariantList args;
    args.emplace_back(std::move(list));
    return args;
}

// A shim client without a shim: fixed camera names, counted calls, and
// frames handed in by the test on any thread.
class FakeKiro : public KiroPassThrough {
public:
    explicit FakeKiro(std::vector<std::string> names)
        : KiroPassThrough(noShim()), names(std::move(names)) {}
    std::vector<std::string> getCameraList() override { return names; }
    void connect(const std::string& name) override {
        if (names.empty())
            throw CameraError("No camera detected", "");
        connected = name;
    }
    void disconnect() override { connected.clear(); }
    void shutdown() override {
        ++shutdowns;
        KiroPassThrough::shutdown();
    }
    void frame(const std::string& bytes) {
        imageCallbackJPEG(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<long>(bytes.size()));
    }

    std::vector<std::string> names;
    std::string connected;
    std::atomic<int> shutdowns{0};
};

#include <keys/FakeKeys.h>

// The typer is made once per process over the keys platform of that
// moment, so every test shares one recording fake.
inline std::shared_ptr<Keys::FakeKeyPlatform> testKeys() {
    static auto keys = std::make_shared<Keys::FakeKeyPlatform>();
    return keys;
}

class Plugin2Test : public ::testing::Test {
protected:
    void SetUp() override {
        Keys::setDefaultPlatform(testKeys());
        kiro = boost::make_shared<FakeKiro>(std::vector<std::string>{"D22T", "D480"});
        boost::shared_ptr<FakeKiro> made = kiro;
        SVPlugin2::setKiroFactoryMaker([made](const std::string&, const std::shared_ptr<const process::WakeUp>&) {
            return JpegCameraMulti::KiroFactory([made] { return boost::shared_ptr<KiroPassThrough>(made); });
        });
        host = std::make_unique<FB::PluginHost>(*FB_GetPluginModule(), "/nowhere/libSVPlugin2.so");
        page = host->embed("application/x-svplugin2");
    }
    void TearDown() override {
        page.reset();
        host.reset();
        SVPlugin2::setKiroFactoryMaker(SVPlugin2::KiroFactoryMaker());
    }

    FB::variantPromise call(const std::string& method, const FB::VariantList& args = FB::VariantList()) {
        return FB::invokeAsPromise(page->root(), method, args);
    }
    // The rejection text, or "" when the call resolved.
    std::string rejection(const std::string& method, const FB::VariantList& args = FB::VariantList()) {
        FB::variantPromise p = call(method, args);
        return p.state() == FB::variantPromise::State::Rejected ? p.error() : std::string();
    }
    void answerHandshake();

    TempDataHome dataHome;
    boost::shared_ptr<FakeKiro> kiro;
    std::unique_ptr<FB::PluginHost> host;
    std::unique_ptr<FB::Embedding> page;
};
