// Answer grids: the bubbles the block finder connected, numbered into rows
// and columns, split where a weak column separates two grids, completed so
// every cell holds a measured bubble, trimmed of weak outer rows and
// columns, and given darkness values normalised over the whole sheet.
//
// Ownership: a block owns its points and grid; its nodes belong to the
// BlockFinder, which owns the block too.
#pragma once

#include <vector>

#include <json/value.h>

#include "Bubble.h"
#include "SVIPGeometry.h"

namespace SVIPTypes {

class BubbleWithNeighbors;
class Image;

// A rows x cols grid of bubbles stored column by column: cell (r, k) is
// element r + k * rows. A new array holds new bubbles.
class BubbleArray {
public:
    int rows;
    int cols;

    BubbleArray(int rows, int cols);  // negative sizes count as 0

    Bubble& at(int r, int k) { return bubbles_[r + k * rows]; }
    const Bubble& at(int r, int k) const { return bubbles_[r + k * rows]; }

    // A new (r1 - r0 + 1) x (c1 - c0 + 1) array, cell (r, k) a copy of
    // (r0 + r, c0 + k). The range must lie inside this array. The caller
    // owns the result.
    BubbleArray* subset(int r0, int r1, int c0, int c1) const;

private:
    std::vector<Bubble> bubbles_;
};

class Block {
public:
    std::vector<BubbleWithNeighbors*> nodes;  // not owned
    bool consistent = true;  // cleared on meeting another block's node or a negative row
    int rows = 0;
    int cols = 0;
    // Bounds in the sheet's local coordinates.
    float left = 1000;
    float right = 0;
    float top = 1000;
    float bottom = 0;
    PointArray* points = nullptr;  // owned; null until interpolateBubbles
    BubbleArray* grid = nullptr;   // owned; null until interpolateBubbles
    int id = 0;

    // Grows the block from seed along related links.
    explicit Block(BubbleWithNeighbors* seed);
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // Claims node and, depth first, every valid unclaimed node reachable
    // along related links. Nothing for a claimed or invalid node.
    void addBubble(BubbleWithNeighbors* node);
    // Rows and columns spread from the top-most and the left-most node.
    void numberBubbles();
    void propNumberToNeighbors(BubbleWithNeighbors* node);
    // Splits off the grid to the right of a weak column; the caller owns
    // the new block. Null when there is no such column.
    Block* trySplit();
    // Builds points and grid, measuring a bubble in image ("hdome") where a
    // cell has none. False when a node has no row or column or a cell stays
    // missing, and for a grid beyond 100 rows or columns.
    bool interpolateBubbles(const Image* image, const Rect& rect);
    // Trims weak outer rows and columns and sets the bounds. False for a
    // grid outside 1 to 100 rows or columns.
    bool validate();
    // hi from 0 and lo from 100, widened by the grid's intensities.
    void getIntensityRange(float& hi, float& lo) const;
    // intensity = (intensity - lo) / (hi - lo); 0 when hi equals lo.
    void normalizeIntensities(float hi, float lo);
    int getNBubbles() const;  // valid nodes

    // {"rows", "cols", "left", "right", "top", "bottom", "intensities",
    // "intensities_alt1"}, cells row by row.
    Json::Value toJSON() const;
};

}  // namespace SVIPTypes
