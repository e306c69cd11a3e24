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

} // namespace testtools

// Ends the test: skipped, or failed under CI=true. The message streams, as
// GTEST_SKIP's does ("no X server: " << why). The switch keeps an `else`
// after it from binding to the `if` inside, as in GoogleTest's own macros.
#define SKIP_OR_FAIL_FOR_MISSING_TOOL(message)                                                     \
    switch (0)                                                                                     \
    case 0:                                                                                        \
    default:                                                                                       \
        if (::testtools::missingToolFails())                                                       \
            FAIL() << "missing under CI=true, where tools/setup.sh installs it: " << message;      \
        else                                                                                       \
            GTEST_SKIP() << message
