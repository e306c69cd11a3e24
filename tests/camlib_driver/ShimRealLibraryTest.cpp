// The camera shim against the real camera library on a machine without a
// document camera: it lists none, answers a picture request with an error,
// and shuts down cleanly.
#include "ShimHarness.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace shimtest;

namespace {

// A throw-away copy of the install layout: the shim and the real library.
struct Install {
    Install()
    {
        root = fs::temp_directory_path() / ("kiro-real-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        fs::copy_file(SHIM_EXECUTABLE, root / "KiroShim");
        fs::copy_file(KIRO_LIBRARY_PATH, root / "libKiroUsbCtrlDll.so");
    }
    ~Install() { fs::remove_all(root); }
    fs::path root;
};

TEST(ShimWithRealLibrary, NoCameraGivesAnEmptyList)
{
    Install install;
    Launch launch;
    launch.executable = (install.root / "KiroShim").string();
    launch.arguments = {"KiroShim"};
    launch.workingDirectory = install.root.string();
    launch.stderrPath = (install.root / "stderr.txt").string();
    ShimProcess shim(launch);

    EXPECT_EQ(shim.read(4), "[]\n\n") << readFile(launch.stderrPath);
    ASSERT_TRUE(shim.send("{\"args\":[\"D22T\"],\"command\":\"GetImage\"}\n"));
    EXPECT_EQ(shim.readLine(), "{\"camera\":\"D22T\",\"code\":-1,\"message\":\"Error\",\"size\":0}\n");
    ASSERT_TRUE(shim.send("{\"args\":[],\"command\":\"Shutdown\"}\n"));
    bool timedOut = false;
    EXPECT_EQ(shim.readToEnd(timedOut), "");
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(shim.wait(), 0) << readFile(launch.stderrPath);
}

}
