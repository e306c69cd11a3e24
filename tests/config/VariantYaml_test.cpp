/*
 * Tests the conversion between FB variants and YAML: emitting scalars, writing a map to a file and
 * loading it back, converting parsed nodes, limiting alias expansion, reporting file errors, and
 * replacing files while other threads read them. After loading, numbers and booleans come back as
 * strings, while null stays FBNull. Every file lives in a TempDataHome directory, so nothing
 * outlasts the test.
 */
#include "TempDataHome.h"
#include "VariantYaml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using FB::variant;
using FB::VariantList;
using FB::VariantMap;

namespace {

// Sends one variant through a fresh emitter and returns the emitted text.
std::string emit(const variant& v) {
    YAML::Emitter out;
    FB::emitVariantAsYaml(out, v);
    return out.c_str();
}

} // namespace

// Strings are written plain unless they need quoting, as "a: b" does; a char is written as its
// number ('A' gives 65); FBNull and an empty variant both become "~".
TEST(VariantYaml, ScalarsByKind) {
    struct Case {
        variant value;
        const char* yaml;
    } cases[] = {
        {std::string("plain"), "plain"},
        {std::string("a: b"), "\"a: b\""},
        {-5, "-5"},
        {'A', "65"},
        {static_cast<short>(-2), "-2"},
        {123456789012L, "123456789012"},
        {4000000000u, "4000000000"},
        {static_cast<unsigned char>(200), "200"},
        {2.5, "2.5"},
        {0.5f, "0.5"},
        {true, "true"},
        {false, "false"},
        {FB::FBNull(), "~"},
        {variant(), "~"},
    };
    // The type name is printed with a failure so the failing case can be identified.
    for (const Case& c : cases)
        EXPECT_EQ(emit(c.value), c.yaml) << c.value.get_type().name();
}

TEST(VariantYaml, NestedValuesComeBackAsText) {
    TempDataHome home;
    std::string path = home.root + "/nested.yaml";
    VariantMap settings{
        {"name", "Scrivo"},
        {"nested", VariantMap{{"inner", 3L}, {"flag", true}}},
        {"list", VariantList{1L, 2.25, "three", VariantList{}}},
        {"nothing", FB::FBNull()},
    };
    // Loading turns every scalar into text: 3L becomes "3", true becomes "true" and 2.25 becomes
    // "2.25". An empty list stays an empty list and FBNull stays null.
    FB::emitVariantAsYamlFile(settings, path);
    variant back = FB::loadYamlFileToVariant(path);
    VariantMap expected{
        {"name", "Scrivo"},
        {"nested", VariantMap{{"inner", "3"}, {"flag", "true"}}},
        {"list", VariantList{"1", "2.25", "three", VariantList{}}},
        {"nothing", FB::FBNull()},
    };
    // The file's contents are printed when the comparison fails.
    EXPECT_EQ(back, variant(expected)) << readFile(path);
}

TEST(VariantYaml, NodeConversion) {
    // The key "a" appears twice; the later value 2 wins.
    EXPECT_EQ(FB::yamlNodeToVariant(YAML::Load("a: 1\nb: x\na: 2\n")), variant(VariantMap{{"a", "2"}, {"b", "x"}}));
    EXPECT_EQ(FB::yamlNodeToVariant(YAML::Load("~")), variant(FB::FBNull()));
    EXPECT_EQ(FB::yamlNodeToVariant(YAML::Load("[false, ~]")), variant(VariantList{"false", FB::FBNull()}));
    // An Undefined node gives an empty variant, not FBNull.
    EXPECT_TRUE(FB::yamlNodeToVariant(YAML::Node(YAML::NodeType::Undefined)).empty());
}

// An alias copies its anchored node; inside its own anchor it would recurse
// for ever, and nested a few times it multiplies into billions of nodes.
TEST(VariantYaml, AliasesAreExpandedWithinBounds) {
    EXPECT_EQ(FB::yamlNodeToVariant(YAML::Load("a: &a [x]\nb: *a\n")),
              variant(VariantMap{{"a", VariantList{"x"}}, {"b", VariantList{"x"}}}));

    // l0 holds ten x's, and each later line lists the previous anchor ten times, so l1 expands to
    // 100 scalars, l2 to 1000, and so on.
    std::string laughs = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i <= 7; ++i) {
        std::string prev = "*l" + std::to_string(i - 1);
        laughs += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [" + prev;
        for (int k = 1; k < 10; ++k)
            laughs += ", " + prev;
        laughs += "]\n";
    }
    // Each anchor wraps the previous one in a one-element list, so c1100 nests 1101 lists deep.
    std::string chain = "c0: &c0 [x]\n";
    for (int i = 1; i <= 1100; ++i)
        chain += "c" + std::to_string(i) + ": &c" + std::to_string(i) + " [*c" + std::to_string(i - 1) + "]\n";

    struct Case {
        const char* what;
        std::string yaml;
    } cases[] = {
        {"list inside itself", "&a [*a]"},
        {"map inside itself", "&a {x: *a}"},
        {"ten million nodes from eight lines", laughs},
        {"aliases chained 1100 deep", chain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        YAML::Node node = YAML::Load(c.yaml);
        // YAML::Load runs outside EXPECT_THROW, so parsing must succeed and the exception must
        // come from the conversion.
        EXPECT_THROW(FB::yamlNodeToVariant(node), YAML::Exception);
    }
}

TEST(VariantYaml, FileErrors) {
    TempDataHome home;
    // A missing file and an unclosed list both come back as YAML::Exception.
    EXPECT_THROW(FB::loadYamlFileToVariant(home.root + "/missing.yaml"), YAML::Exception);
    writeFile(home.root + "/bad.yaml", "a: [1, 2\n");
    EXPECT_THROW(FB::loadYamlFileToVariant(home.root + "/bad.yaml"), YAML::Exception);

    // A path below a regular file cannot be opened; the writer reports this as a
    // std::runtime_error with this exact text, not as a YAML exception.
    writeFile(home.root + "/file", "x");
    try {
        FB::emitVariantAsYamlFile(VariantMap{}, home.root + "/file/config.yaml");
        FAIL() << "no error below a regular file";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Could not open config file");
    }
}

// The file is replaced whole, so a reader never sees a half-written one.
TEST(VariantYaml, ConcurrentReadersSeeWholeFiles) {
    // Three readers reload the file in a loop while the main thread rewrites it 60 times with one
    // of two 2000-key maps. A parse error, or a value equal to neither map, counts as torn.
    TempDataHome home;
    std::string path = home.root + "/config.yaml";
    VariantMap a, b;
    for (int i = 0; i < 2000; ++i) {
        a["key" + std::to_string(i)] = "first value " + std::to_string(i);
        b["key" + std::to_string(i)] = "second";
    }
    FB::emitVariantAsYamlFile(a, path);
    const variant va(a), vb(b);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!done) {
                try {
                    variant got = FB::loadYamlFileToVariant(path);
                    if (got != va && got != vb)
                        ++torn;
                } catch (const YAML::Exception&) {
                    ++torn;
                }
                ++reads;
            }
        });
    // The first write (i = 0) is b, so the contents change from the start.
    for (int i = 0; i < 60; ++i)
        FB::emitVariantAsYamlFile(i % 2 ? a : b, path);
    // Waits until the readers have made 30 reads in total, in case the writes finished before they
    // ran.
    while (reads < 30)
        std::this_thread::yield();
    done = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(torn, 0);
    // No temporary files are left beside the file.
    int entries = 0;
    // Only config.yaml may remain, so any temporary file used for the replacement must be gone.
    for (auto& e : boost::filesystem::directory_iterator(home.root)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}
