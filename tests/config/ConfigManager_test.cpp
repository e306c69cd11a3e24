/*
 * Checks where the data folder is placed and how ConfigManagerYaml creates, reads, backs up,
 * rewrites and saves its YAML file, and how the process-wide instance from get behaves. The
 * fixture repeats what happens at process start. It makes the folder inside a temporary data home,
 * registers the defaults and points ConfigManager at config.yaml before any store is built. Each
 * store then loads or rewrites that file as it is constructed. FB::Log::Recorder captures the
 * warnings a test checks, and readFile and writeFile set up and inspect file contents.
 */
#include "ConfigManagerYaml.h"
#include "TempDataHome.h"

#include <fb/SystemHelpers.h>
#include <fb/logging.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

using FB::variant;
using FB::VariantList;
using FB::VariantMap;

namespace {

// The defaults as the store writes them: one key per line, in order.
const char* const kDefaultsText = "use_msmf: false\nversion: 2.4.2.2\n";

// What the plug-in does at process start: the folder, the defaults, the path.
class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = FB::System::getLocalAppDataPath("Scrivo");
        boost::filesystem::create_directory(folder);
        path = folder + "/config.yaml";
        // Defaults and path are process-wide and read by every store built afterwards, so they are
        // set before any test constructs one.
        ConfigManager::setDefaultConfig({{"use_msmf", false}, {"version", "2.4.2.2"}});
        ConfigManager::setPath(path);
    }

    // Gives getLocalAppDataPath a temporary data home; the fixture's folder is made inside it.
    TempDataHome home;
    std::string folder;
    std::string path;
};

} // namespace

TEST(DataFolder, FollowsXdgDataHomeElseHome) {
    TempDataHome home;
    // HOME is saved so it can be restored at the end, since the test changes it.
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    EXPECT_EQ(FB::System::getLocalAppDataPath("Scrivo"), home.dataHome + "/Scrivo");
    EXPECT_TRUE(boost::filesystem::is_directory(home.dataHome)) << "base folder made for the caller";
    EXPECT_FALSE(boost::filesystem::exists(home.dataHome + "/Scrivo")) << "the last level is the caller's";

    setenv("HOME", home.root.c_str(), 1);
    // A relative or an empty XDG_DATA_HOME is ignored and falls back to HOME/.local/share, the
    // same as when it is unset.
    for (const char* xdg : {"relative/path", ""}) {
        setenv("XDG_DATA_HOME", xdg, 1);
        EXPECT_EQ(FB::System::getLocalAppDataPath("Scrivo"), home.root + "/.local/share/Scrivo") << xdg;
    }
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(FB::System::getLocalAppDataPath("Scrivo"), home.root + "/.local/share/Scrivo");
    // The base folder under HOME is created as well.
    EXPECT_TRUE(boost::filesystem::is_directory(home.root + "/.local/share"));
    setenv("HOME", oldHome.c_str(), 1);
}

TEST_F(ConfigStoreTest, FirstStartWritesTheDefaults) {
    FB::Log::Recorder log;
    ConfigManagerYaml store;
    EXPECT_EQ(readFile(path), kDefaultsText);
    EXPECT_EQ(store.getConfigMap(), ConfigManager::getDefaultConfig());
    // A missing file is reported as unreadable before the defaults are written.
    EXPECT_TRUE(log.contains(FB::Log::LogLevel_Warn, "ConfigManager", "Could not read document from " + path));
    // Nothing existed, so there is nothing to keep as .bak.
    EXPECT_FALSE(boost::filesystem::exists(path + ".bak"));

    // The next start reads what was written, every value as text.
    FB::Log::Recorder quiet;
    ConfigManagerYaml again;
    // Read back, false becomes the text "false".
    EXPECT_EQ(again.getConfigMap(), (VariantMap{{"use_msmf", "false"}, {"version", "2.4.2.2"}}));
    // A file that loads logs nothing.
    EXPECT_TRUE(quiet.lines().empty());
}

TEST_F(ConfigStoreTest, AFileThatLoadsIsKeptAsItIs) {
    const std::string text = "# hand-written\ncamera: D22T\nsizes: [1, 2]\n";
    writeFile(path, text);
    ConfigManagerYaml store;
    EXPECT_EQ(store.getConfigMap(), (VariantMap{{"camera", "D22T"}, {"sizes", VariantList{"1", "2"}}}));
    // The file is not rewritten, so its comment and layout survive.
    EXPECT_EQ(readFile(path), text);
}

TEST_F(ConfigStoreTest, UnreadableFileIsKeptAsBakAndReplaced) {
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"a list", "- use_msmf\n- version\n"},
        {"bad syntax", "use_msmf: [true\n"},
        {"a scalar", "hello\n"},
        {"empty", ""},
        {"a self-referring alias", "&a {use_msmf: *a}\n"},
    };
    // None of these files loads as a map; each is kept as .bak and replaced by the defaults.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path, c.text);
        FB::Log::Recorder log;
        ConfigManagerYaml store;
        EXPECT_TRUE(log.contains(FB::Log::LogLevel_Warn, "ConfigManager", "Could not read document from " + path));
        EXPECT_EQ(readFile(path + ".bak"), c.text);
        EXPECT_EQ(readFile(path), kDefaultsText);
    }
}

TEST_F(ConfigStoreTest, DefaultsThatCannotBeWrittenRaise) {
    // A plain file where the folder should be makes the config path impossible to create.
    writeFile(home.root + "/plain", "x");
    ConfigManager::setPath(home.root + "/plain/config.yaml");
    try {
        ConfigManagerYaml store;
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Could not open config file");
    }
    // The failed start leaves that file untouched.
    EXPECT_EQ(readFile(home.root + "/plain"), "x");
}

TEST_F(ConfigStoreTest, FailedSaveReportsAndKeepsValues) {
    writeFile(path, "camera: D22T\n");
    // Saving replaces this file, and the check below expects its 0600 mode to survive.
    chmod(path.c_str(), 0600);
    ConfigManagerYaml store;
    store.saveConfig();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a replaced file keeps its permissions";

    // A folder in the file's place cannot be replaced by a file.
    boost::filesystem::remove(path);
    boost::filesystem::create_directories(path + "/keep");
    try {
        store.saveConfig();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Could not write config file");
    }
    // The values in memory survive the failed save.
    EXPECT_EQ(store.getConfigMap(), (VariantMap{{"camera", "D22T"}}));
    EXPECT_TRUE(boost::filesystem::is_directory(path + "/keep"));
    int entries = 0;
    for (auto& e : boost::filesystem::directory_iterator(folder)) {
        (void)e;
        ++entries;
    }
    // The folder holds only the directory at the config path, so the save left no temporary file.
    EXPECT_EQ(entries, 1) << "no temporary file left behind";
}

TEST_F(ConfigStoreTest, InitConfigFileWritesDefaultsOverAnyFile) {
    writeFile(path, "camera: D22T\n");
    ConfigManagerYaml store;
    // Overwrites a file that loaded, and the values in memory as well.
    store.initConfigFile();
    EXPECT_EQ(readFile(path), kDefaultsText);
    EXPECT_EQ(store.getConfigMap(), ConfigManager::getDefaultConfig());
}

// Only this test uses the process-wide store, so each run starts with none.
TEST_F(ConfigStoreTest, GetRetriesAfterAFailedStart) {
    writeFile(home.root + "/plain", "x");
    ConfigManager::setPath(home.root + "/plain/config.yaml");
    // A start that throws leaves no instance, so the next get tries again.
    EXPECT_THROW(ConfigManagerYaml::get(), std::runtime_error);
    ConfigManager::setPath(path);
    ConfigManagerYaml* store = ConfigManagerYaml::get();
    EXPECT_EQ(readFile(path), kDefaultsText);
    // Once an instance exists, get keeps returning it.
    EXPECT_EQ(ConfigManagerYaml::get(), store);
}
