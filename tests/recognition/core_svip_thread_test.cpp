#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "SVIP.h"
#include "SheetGen.h"

// Separate recognisers read in parallel and share nothing but the bubble
// tables, so every thread must see what one thread alone sees.
TEST(SVIPThreads, ParallelReadersAgreeWithASingleOne) {
    const sheetgen::Picture pic = sheetgen::render(sheetgen::standardPicture());
    SVIP alone;
    const std::string expected = alone.readImage(pic.width, pic.height, pic.pixels.data(), false, true, false);
    ASSERT_FALSE(expected.empty());

    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            SVIP svip;
            for (int n = 0; n < 3; ++n)
                results[i] = svip.readImage(pic.width, pic.height, pic.pixels.data(), true, true, false);
        });
    for (auto& t : threads) t.join();
    for (const std::string& r : results) EXPECT_EQ(r, expected);
}
