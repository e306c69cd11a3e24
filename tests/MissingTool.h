#pragma once
// A test that needs a tool tools/setup.sh installs (Xvfb, node, zint) or a
// program of our own build skips where it is missing, so a machine set up
// by hand still runs the rest. Under CI (CI=true) setup has installed them
// all: there a missing one fails the test, never passes as a quiet skip.
// Hardware a machine may lack is not a tool; such tests skip as they are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace testtools {

inline bool missingToolFails() {
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

// How a missing tool ends a test: as FAIL() or as GTEST_SKIP() would.
struct MissingToolEnd {
    ::testing::TestPartResult::Type result;
    const char* heading;
    const char* prefix; // before the test's message
};

inline MissingToolEnd missingToolEnd() {
    if (missingToolFails())
        return {::testing::TestPartResult::kFatalFailure, "Failed",
                "missing under CI=true, where tools/setup.sh installs it: "};
    return {::testing::TestPartResult::kSkip, "", ""};
}

} // namespace testtools

// Ends the test: skipped, or failed under CI=true. The message streams, as
// GTEST_SKIP's does ("no X server: " << why). One statement with no `if`
// of its own, as FAIL() and GTEST_SKIP() are, so it stands alone after an
// `if` without an ambiguous `else`.
#define SKIP_OR_FAIL_FOR_MISSING_TOOL(message)                                                     \
    return GTEST_MESSAGE_(::testtools::missingToolEnd().heading, ::testtools::missingToolEnd().result) \
           << ::testtools::missingToolEnd().prefix << message
