/*
 * buildScan maps every bubble candidate into the rectangle's local unit square, keeps those that
 * land inside it, filters them, and hands the survivors to a new BlockFinder whose blocks become
 * the Scan's. An empty pointer comes back when the finder fails, finds nothing, or finds any block
 * of three cells or fewer. localBubbles is overwritten by each call and read by getBubbleLocal, so
 * a drawing always shows the latest build. Debug images are stored only when both the image set
 * and the image are present.
 */
#include "ScanBuilder.h"

#include <boost/make_shared.hpp>

#include "Block.h"
#include "BlockFinder.h"
#include "SVIPImage.h"

namespace SVIPTypes {

Scan::Scan(boost::shared_ptr<BlockFinder> f) : finder(std::move(f)) {}

void Scan::addBlock(Block* block) { blocks.push_back(block); }

ScanBuilder::ScanBuilder(boost::shared_ptr<ImageSet> images) : debugImages(std::move(images)) {}

boost::shared_ptr<Scan> ScanBuilder::buildScan(Rect rect, std::vector<Bubble> bubbles, const Image* image) {
    boost::shared_ptr<BlockFinder> finder = boost::make_shared<BlockFinder>();
    boost::shared_ptr<Scan> scan = boost::make_shared<Scan>(finder);

    // The member is reused across calls, so the last build's bubbles must go first.
    localBubbles.clear();
    for (Bubble& b : bubbles) {
        // b belongs to the by-value copy of the vector, so converting its position in place leaves
        // the caller's bubbles untouched.
        rect.globalToLocal(b.position, true, true);
        const float x = b.position.localX;
        const float y = b.position.localY;
        // Bounds are inclusive: a bubble at local (1, 0.5) on the right edge is kept, one at
        // (1.01, 0.5) is dropped.
        if (x >= 0 && x <= 1 && y >= 0 && y <= 1) localBubbles.push_back(b);
    }
    BubbleFilter filter(localBubbles);
    filter.duplicateFilter();
    filter.radiusFilter();
    filter.scoreFilter();
    // swap takes the filter's surviving list into localBubbles without copying each bubble.
    localBubbles.swap(filter.bubbles);

    if (!finder->makeBlocks(localBubbles, image, rect) || finder->blocks.empty()) return boost::shared_ptr<Scan>();
    for (Block* block : finder->blocks) {
        // Each block is added before it is checked, but a failure discards the whole scan, so a
        // partial list is never returned; a 1 x 3 block gives 3 cells and fails, a 2 x 2 block
        // gives 4 and passes.
        scan->addBlock(block);
        // One grid of three cells or fewer spoils the whole sheet.
        if (block->rows * block->cols <= 3) return boost::shared_ptr<Scan>();
    }

    if (debugImages && image) {
        const int w = image->width;
        const int h = image->height;
        debugImages->store("bubbles local", getBubbleLocal(w, h));
        debugImages->store("blocks", finder->getBlockImage(w, h));
        debugImages->store("blocks interpolated", finder->getInterpolatedImage(w, h));
        debugImages->store("blocks rows/cols", finder->getRCImage(w, h));
    }
    return scan;
}

Image* ScanBuilder::getBubbleLocal(int width, int height) const {
    Image* out = new Image(width, height, nullptr);
    for (const Bubble& b : localBubbles)
        fillSquare(out, static_cast<int>(b.position.localX * static_cast<float>(width)),
                   static_cast<int>(b.position.localY * static_cast<float>(height)), 3, 255);
    return out;
}

}  // namespace SVIPTypes
