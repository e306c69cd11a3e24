// Readings in parallel share only the bubble lookup tables: two threads
// reading different pictures at once, the first score of the process
// included, give the texts one thread gives.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SVIP.h"
#include "SheetGen.h"

namespace {

std::string readAlone(const sheetgen::Picture& pic) {
    SVIP svip;
    return svip.readImage(pic.width, pic.height, pic.pixels.data(), true, true, false);
}

}  // namespace

TEST(ParallelReading, TwoThreadsGiveTheSingleThreadTexts) {
    sheetgen::PictureSpec second = sheetgen::twoSpacingPicture();
    second.camera.rotation = 4;
    const std::vector<sheetgen::Picture> pics{sheetgen::render(sheetgen::standardPicture()), sheetgen::render(second)};

    // Both threads start together, so the tables' first build is contended.
    std::vector<std::vector<std::string>> texts(pics.size());
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < pics.size(); ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready < static_cast<int>(pics.size())) std::this_thread::yield();
            SVIP svip;
            for (int i = 0; i < 3; ++i)
                texts[t].push_back(svip.readImage(pics[t].width, pics[t].height, pics[t].pixels.data(), true, true, false));
        });
    for (std::thread& t : threads) t.join();

    for (size_t t = 0; t < pics.size(); ++t) {
        const std::string alone = readAlone(pics[t]);
        ASSERT_FALSE(alone.empty());
        for (const std::string& text : texts[t]) EXPECT_EQ(text, alone) << "picture " << t;
    }
}
