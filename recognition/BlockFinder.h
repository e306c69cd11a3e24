// The bubble neighbour graph and the block finder: links every bubble of a
// sheet to the bubbles near it, learns the grid spacing from the data, keeps
// the links that fit it and grows answer grids (blocks) along them.
//
// Positions are local coordinates in the uniform form the scan builder uses
// (both axes divided by the larger side of the sheet's rectangle).
//
// Ownership: the finder owns its nodes and every block it made, also the
// blocks it dropped (their nodes stay claimed by them). A Scan shares the
// finder so its blocks outlive the builder. One thread per finder.
#pragma once

#include <vector>

#include "Bubble.h"
#include "SVIPGeometry.h"

namespace SVIPTypes {

class Block;
class BubbleWithNeighbors;
class Image;

// A directed link between two nodes.
class Neighbor {
public:
    float dx = 0;  // target's local position minus the source's
    float dy = 0;
    float dist = 0;
    float ny = 0;  // dy / y spacing, dx / x spacing (set by relate)
    float nx = 0;
    int rowOffset = 0;  // ny, nx rounded to nearest (ties to even)
    int colOffset = 0;
    float error = 0;  // distance of (nx, ny) from (colOffset, rowOffset)
    BubbleWithNeighbors* from;  // not owned
    BubbleWithNeighbors* to;

    Neighbor(BubbleWithNeighbors* from, BubbleWithNeighbors* to);

    // True when the target is one of the eight grid neighbours within
    // tolerance. Two nodes in the same cell rule out the weaker (or both).
    bool relate(float xScale, float yScale, float tolerance);
};

class BubbleWithNeighbors {
public:
    Bubble bubble;
    std::vector<Neighbor> neighbors;  // every node in the search window, in node order
    std::vector<Neighbor> related;    // the neighbours that fit the grid
    float nearest = -1;  // -1 while there is no neighbour
    Block* block = nullptr;  // claiming block, not owned
    bool valid = true;
    int row = -1;
    int col = -1;

    explicit BubbleWithNeighbors(const Bubble& bubble);

    float x() const { return bubble.position.localX; }
    float y() const { return bubble.position.localY; }

    // Links to other unless it sits at distance 0.
    void addNeighbor(BubbleWithNeighbors* other);
    // Rebuilds related; true when more links fit the grid than not.
    bool relateNeighbors(float xScale, float yScale, float tolerance);
};

// Ascending nearest distance.
bool BubbleSortPredicate(const BubbleWithNeighbors* a, const BubbleWithNeighbors* b);

class BlockFinder {
public:
    std::vector<BubbleWithNeighbors*> nodes;  // owned
    std::vector<Block*> blocks;                // owned, finished blocks in order

    BlockFinder() = default;
    ~BlockFinder();
    BlockFinder(const BlockFinder&) = delete;
    BlockFinder& operator=(const BlockFinder&) = delete;

    // The whole search over bubbles with local coordinates: image is
    // "hdome", rect the sheet's registration rectangle. True with zero or
    // more finished blocks; false when a block could not be completed or
    // validated.
    bool makeBlocks(std::vector<Bubble>& bubbles, const Image* image, const Rect& rect);

    void findBubbleNeighbors(std::vector<BubbleWithNeighbors*>& nodes);
    void invalidateBadBubbles(std::vector<BubbleWithNeighbors*>& nodes);
    // The x and y grid spacing; false (nothing set) for fewer than 4 nodes.
    bool findScales(std::vector<BubbleWithNeighbors*> nodes, float& xScale, float& yScale);
    // Returns the valid nodes that fit the spacing; leaves in nodes the
    // valid ones that do not.
    std::vector<BubbleWithNeighbors*> relateNeighbors(std::vector<BubbleWithNeighbors*>& nodes, float xScale,
                                                      float yScale);
    void segmentBlocks(std::vector<BubbleWithNeighbors*>& nodes);

    // Debug drawings of the given size, owned by the caller.
    Image* getBlockImage(int width, int height) const;
    Image* getInterpolatedImage(int width, int height) const;
    Image* getRCImage(int width, int height) const;

private:
    void release();

    std::vector<Block*> dropped_;  // too small to keep; their nodes stay claimed
};

}  // namespace SVIPTypes
