// A presenter of each protocol shape opened on its emulated camera in the
// simulated USB host, with a QCoreApplication for the transport's queued
// notifications.
#ifndef TESTS_CAMLIB_PRESENTERS_PRESENTERFIXTURE_H
#define TESTS_CAMLIB_PRESENTERS_PRESENTERFIXTURE_H

#include "ClDeviceInfo.h"
#include "ClIoDevice.h"
#include "ClPresenterW5j.h"
#include "ClPresenterW5qx.h"
#include "ClPresenterW83.h"

#include <simcams/SimCameras.h>
#include <simcams/SimJpeg.h>
#include <usb/SimUsbHost.h>

#include <QByteArray>
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>

// Creates a QCoreApplication only if none exists yet; argc and argv are static because Qt keeps
// referring to them for the application's whole life.
inline void ensureApplication()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "camlib_presenters_test";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

inline QByteArray toQt(const simcam::Bytes& bytes)
{
    // Copies the bytes into a QByteArray, narrowing the size to the int QByteArray takes.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// Gives a test access to the presenter's protected operations.
template <class Presenter>
class Open : public Presenter {
public:
    using Presenter::Presenter;
    using Presenter::m_cmdInEndpoint;
    using Presenter::m_cmdOutEndpoint;
    using Presenter::m_pictInEndpoint;
    using Presenter::m_pictOutEndpoint;
    using Presenter::resCommand;
    using Presenter::transferIn;
    using Presenter::transferOut;
};

// Each test owns one presenter and the device it is attached to; TearDown drops the presenter
// first and then detaches every simulated device, and tests that start presenters in a loop call
// it themselves between rounds.
class PresenterTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { ensureApplication(); }
    void TearDown() override
    {
        presenter.reset();
        usb::SimUsbHost::instance().detachAll();
    }

    template <class Presenter, class Model>
    Presenter* start(int id, std::shared_ptr<Model> camera, usb::SimDeviceSpec spec)
    {
        device = usb::SimUsbHost::instance().attach(std::move(spec), camera);
        // Built as Open<Presenter> so a test can reach protected members through the returned
        // pointer.
        auto* made = new Open<Presenter>(id);
        presenter.reset(made);
        EXPECT_EQ(presenter->open(), 0);
        // The transfers made while opening are forgotten, so the counts and endpoint lists a test
        // checks cover only what it did itself.
        device->clearTransfers();
        return made;
    }

    // The default id is the W-5j; the test with five names builds its presenters by hand instead.
    std::shared_ptr<simcam::FirstGenCamera> startW5j(int id = 0x09A1000E)
    {
        auto camera = std::make_shared<simcam::FirstGenCamera>(false);
        camera->setJpeg(simcam::testJpeg(64, 32, true));
        start<ClPresenterW5j>(id, camera, camera->spec(quint16(id)));
        return camera;
    }
    std::shared_ptr<simcam::FirstGenCamera> startW5qx()
    {
        auto camera = std::make_shared<simcam::FirstGenCamera>(true);
        camera->setJpeg(simcam::testJpeg(64, 32, false));
        start<ClPresenterW5qx>(0x09A10015, camera, camera->spec(simcam::kW5qxProduct));
        return camera;
    }
    std::shared_ptr<simcam::W83Camera> startW83()
    {
        auto camera = std::make_shared<simcam::W83Camera>();
        camera->setJpeg(simcam::testJpeg(64, 32, false));
        start<ClPresenterW83>(0x09A1001D, camera, simcam::W83Camera::spec());
        return camera;
    }

    // Both overloads go straight to CommandPresenter; the second passes a throwaway null argument.
    int command(int code, QVariant& argument) { return presenter->CommandPresenter(code, argument); }
    int command(int code)
    {
        QVariant none;
        return presenter->CommandPresenter(code, none);
    }
    // Endpoints of the transfers so far, in order.
    std::vector<uint8_t> endpoints() const
    {
        std::vector<uint8_t> out;
        for (const usb::SimTransfer& transfer : device->transfers())
            out.push_back(transfer.endpoint);
        return out;
    }

    // Held through the base class so one fixture can hold any presenter model.
    std::unique_ptr<ClDeviceInfo> presenter;
    std::shared_ptr<usb::SimDevice> device;
};

#endif
