// Scan building: the answer grids of one sheet, from the bubble candidates
// of the whole image and the sheet's registration rectangle.
//
// Ownership: a Scan shares its BlockFinder, which owns the scan's blocks,
// so a scan stays valid after its builder is gone. Images returned by
// getBubbleLocal belong to the caller. One thread per builder.
#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>
#include <json/value.h>

#include "Bubble.h"
#include "SVIPGeometry.h"

namespace SVIPTypes {

class Block;
class BlockFinder;
class Image;
class ImageSet;

class Scan {
public:
    std::vector<Block*> blocks;  // in the finder's order, not owned
    boost::shared_ptr<BlockFinder> finder;

    explicit Scan(boost::shared_ptr<BlockFinder> finder);

    void addBlock(Block* block);

    // One block object per block, in order.
    Json::Value toJSON() const;
};

class ScanBuilder {
public:
    std::vector<Bubble> localBubbles;  // filtered candidates of the last buildScan
    boost::shared_ptr<ImageSet> debugImages;  // empty: no debug drawings

    explicit ScanBuilder(boost::shared_ptr<ImageSet> debugImages);

    // rect has its transform computed; bubbles are all candidates of the
    // image (a copy); image is "hdome". Empty when the rectangle holds no
    // readable sheet.
    boost::shared_ptr<Scan> buildScan(Rect rect, std::vector<Bubble> bubbles, const Image* image);
    // The local bubbles as 7 x 7 squares stretched over a new black image.
    Image* getBubbleLocal(int width, int height) const;
};

}  // namespace SVIPTypes
