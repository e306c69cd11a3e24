// Pictures drawn on several threads at once are the pictures drawn on one.
#include "SheetGen.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(SheetGenThreads, ConcurrentRendersMatchOneThread) {
    std::vector<sheetgen::PictureSpec> specs = {sheetgen::standardPicture(), sheetgen::twoSheetPicture(),
                                                sheetgen::twoSpacingPicture()};
    // Each spec gets its own seed and rotation, so if one thread's output landed in another's slot
    // the pictures would differ.
    for (std::size_t i = 0; i < specs.size(); ++i) {
        specs[i].camera.noise = 4;
        specs[i].camera.seed = 100 + i;
        specs[i].camera.rotation = 3.0 * double(i);
    }
    std::vector<std::vector<std::uint8_t>> alone;
    for (const auto& spec : specs) alone.push_back(sheetgen::render(spec).pixels);

    // Sized before any thread starts, so each thread writes only its own slot and the vector never
    // reallocates under them.
    std::vector<std::vector<std::uint8_t>> together(specs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < specs.size(); ++i)
        threads.emplace_back([&, i] { together[i] = sheetgen::render(specs[i]).pixels; });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < specs.size(); ++i) EXPECT_EQ(together[i], alone[i]) << i;
}
