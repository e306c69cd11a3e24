/*
 * Builds answer grids from detected bubbles. Each bubble inside the unit square becomes a node
 * linked to nearby nodes, and smaller-radius neighbours are invalidated. Then, in up to two
 * passes, an x and y spacing is learned and the nodes whose links mostly fit it are kept. Those
 * nodes seed blocks by flood fill. Each kept block is numbered, may split (the split is appended
 * and handled later in the same loop), and is completed and validated; finally every block's
 * intensities are rescaled by one range taken over all blocks. Nodes and blocks live until the
 * next release, so the debug drawings show the last run.
 */
#include "BlockFinder.h"

#include <algorithm>
#include <cmath>

#include "Block.h"
#include "SVIPImage.h"

namespace SVIPTypes {

namespace {

// rint (to nearest, ties to even), kept inside int for wild ratios.
inline int gridOffset(float v) {
    // NaN fails this test too and maps to +1000000; either extreme then fails relate's |offset| <=
    // 1 check.
    if (!(std::fabs(v) < 1e6f)) return v < 0 ? -1000000 : 1000000;
    return static_cast<int>(std::rint(v));
}

}  // namespace

// dist may read dx and dy here because the class declares them before it, so they are initialised
// first.
Neighbor::Neighbor(BubbleWithNeighbors* f, BubbleWithNeighbors* t)
    : dx(t->x() - f->x()), dy(t->y() - f->y()), dist(std::sqrt(dx * dx + dy * dy)), from(f), to(t) {}

bool Neighbor::relate(float xScale, float yScale, float tolerance) {
    // Example: dx 0.052 with xScale 0.05 gives nx 1.04, colOffset 1; dy 0.003 with yScale 0.06
    // gives ny 0.05, rowOffset 0; error is sqrt(0.04² + 0.05²) ≈ 0.064, within a 0.3 tolerance, so
    // the link fits.
    ny = dy / yScale;
    nx = dx / xScale;
    rowOffset = gridOffset(ny);
    colOffset = gridOffset(nx);
    // The offsets and error are stored even when false is returned, because relateNeighbors reads
    // them afterwards.
    if (std::abs(rowOffset) > 1 || std::abs(colOffset) > 1) return false;
    error = std::sqrt((nx - colOffset) * (nx - colOffset) + (ny - rowOffset) * (ny - rowOffset));
    if (error > tolerance) return false;
    // The offsets are then both 0, so the pair shares one cell.
    if (std::fabs(static_cast<double>(nx)) < 0.7 && std::fabs(static_cast<double>(ny)) < 0.7) {
        // Two marks in one grid cell: keep only a clearly stronger one.
        const float a = from->bubble.score;
        const float b = to->bubble.score;
        // Example: scores 10 and 25 give a > 2b false, so from is invalidated, and b > 2a holds,
        // so to survives; with 10 and 15 both are invalidated.
        if (a > 2 * b) {
            to->valid = false;
        } else {
            from->valid = false;
            if (!(b > 2 * a)) to->valid = false;
        }
        return false;
    }
    return true;
}

BubbleWithNeighbors::BubbleWithNeighbors(const Bubble& b) : bubble(b) {}

void BubbleWithNeighbors::addNeighbor(BubbleWithNeighbors* other) {
    Neighbor link(this, other);
    // Coincident nodes are never linked and do not lower nearest.
    if (link.dist == 0) return;
    // nearest ends as the smallest nonzero link distance.
    if (nearest < 0 || nearest > link.dist) nearest = link.dist;
    neighbors.push_back(link);
}

bool BubbleWithNeighbors::relateNeighbors(float xScale, float yScale, float tolerance) {
    if (!valid) return false;
    related.clear();
    int good = 0;
    int bad = 0;
    // relate may clear this node's own valid flag during the loop; the loop still runs to the end.
    for (Neighbor& link : neighbors) {
        if (!link.to->valid) continue;
        if (link.relate(xScale, yScale, tolerance)) related.push_back(link);
        // A link whose offsets exceed 1 counts neither way; a same-cell link counts as good
        // although relate keeps it out of related.
        if (std::abs(link.rowOffset) <= 1 && std::abs(link.colOffset) <= 1) {
            if (link.error > tolerance)
                ++bad;
            else
                ++good;
        }
    }
    // Ties and nodes with no valid links give false, sending the node to the leftover list.
    return good > bad;
}

bool BubbleSortPredicate(const BubbleWithNeighbors* a, const BubbleWithNeighbors* b) { return a->nearest < b->nearest; }

BlockFinder::~BlockFinder() { release(); }

void BlockFinder::release() {
    for (Block* b : blocks) delete b;
    for (Block* b : dropped_) delete b;
    for (BubbleWithNeighbors* n : nodes) delete n;
    blocks.clear();
    dropped_.clear();
    nodes.clear();
}

bool BlockFinder::makeBlocks(std::vector<Bubble>& bubbles, const Image* image, const Rect& rect) {
    // A repeated call starts empty; block and node pointers from an earlier run are freed here.
    release();
    for (const Bubble& b : bubbles) {
        const float x = b.position.localX;
        const float y = b.position.localY;
        if (x >= 0 && x <= 1 && y >= 0 && y <= 1) nodes.push_back(new BubbleWithNeighbors(b));
    }
    findBubbleNeighbors(nodes);
    invalidateBadBubbles(nodes);

    // Two passes, so a sheet may hold grids of two spacings: the second
    // learns the spacing of what the first left over.
    std::vector<BubbleWithNeighbors*> remaining = nodes;
    std::vector<BubbleWithNeighbors*> collected;
    for (int pass = 0; pass < 2; ++pass) {
        float xScale = 0;
        float yScale = 0;
        // The search stops once fewer than four nodes remain.
        if (!findScales(remaining, xScale, yScale)) break;
        // remaining becomes the valid nodes that did not fit, for the next pass.
        std::vector<BubbleWithNeighbors*> fit = relateNeighbors(remaining, xScale, yScale);
        collected.insert(collected.end(), fit.begin(), fit.end());
    }
    segmentBlocks(collected);
    if (blocks.empty()) return true;

    // Blocks split off are appended and treated in their turn.
    for (size_t i = 0; i < blocks.size(); ++i) {
        Block* block = blocks[i];
        block->numberBubbles();
        if (Block* split = block->trySplit()) {
            // Example: with three blocks already listed the split gets id 200.
            split->id = 50 * static_cast<int>(blocks.size()) + 50;
            blocks.push_back(split);
        }
        // An early false leaves this and later blocks unnormalised; they stay in blocks until the
        // next release.
        if (!block->interpolateBubbles(image, rect)) return false;
        if (!block->validate()) return false;
    }

    float hi = 0;
    float lo = 10000;
    for (Block* block : blocks) {
        float blockHi = 0;
        float blockLo = 0;
        block->getIntensityRange(blockHi, blockLo);
        hi = std::max(hi, blockHi);
        lo = std::min(lo, blockLo);
    }
    // Every block is given the same hi and lo, so values compare across blocks.
    for (Block* block : blocks) block->normalizeIntensities(hi, lo);
    return true;
}

void BlockFinder::findBubbleNeighbors(std::vector<BubbleWithNeighbors*>& list) {
    if (list.empty()) return;
    // A little more than one mean spacing of n bubbles over the unit square.
    const float w = static_cast<float>(std::sqrt(1.5 / static_cast<double>(list.size())));
    // The pairs within the window, found by a sweep along x instead of
    // testing every pair, then linked in the order of the pair loop
    // (i outer, j inner, i < j) so every neighbour list comes out in node
    // order as before.
    std::vector<size_t> byX(list.size());
    for (size_t i = 0; i < byX.size(); ++i) byX[i] = i;
    std::stable_sort(byX.begin(), byX.end(), [&](size_t a, size_t b) { return list[a]->x() < list[b]->x(); });
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t s = 0; s < byX.size(); ++s) {
        const BubbleWithNeighbors* a = list[byX[s]];
        for (size_t t = s + 1; t < byX.size(); ++t) {
            const BubbleWithNeighbors* b = list[byX[t]];
            // The order is sorted by x, so every later node is at least this far away in x.
            if (std::fabs(a->x() - b->x()) > w) break;
            // Storing the lower index first makes the sorted pairs follow the i < j loop order.
            if (std::fabs(a->y() - b->y()) <= w) pairs.emplace_back(std::min(byX[s], byX[t]), std::max(byX[s], byX[t]));
        }
    }
    std::sort(pairs.begin(), pairs.end());
    for (const auto& p : pairs) {
        list[p.first]->addNeighbor(list[p.second]);
        list[p.second]->addNeighbor(list[p.first]);
    }
}

void BlockFinder::invalidateBadBubbles(std::vector<BubbleWithNeighbors*>& list) {
    // Example: a node of radius 9 invalidates a neighbour of radius 6; invalid nodes keep their
    // links.
    for (BubbleWithNeighbors* n : list)
        for (const Neighbor& link : n->neighbors)
            if (n->bubble.radius - link.to->bubble.radius > 2) link.to->valid = false;
}

bool BlockFinder::findScales(std::vector<BubbleWithNeighbors*> list, float& xScale, float& yScale) {
    if (list.size() < 4) return false;
    std::sort(list.begin(), list.end(), BubbleSortPredicate);
    // The median includes invalid nodes and the -1 of isolated ones; the sort acts on this copy,
    // not on the caller's list.
    const double half = 0.5 * list[list.size() / 2]->nearest;
    std::vector<float> xs;
    std::vector<float> ys;
    for (BubbleWithNeighbors* n : list) {
        if (!n->valid) continue;
        float bestX = 1000;
        float bestY = 1000;
        for (const Neighbor& link : n->neighbors) {
            // The break skips the node's remaining links; the bests found before it are still
            // recorded.
            if (link.dist < half) {
                // Closer than half the typical spacing: neither is a grid bubble.
                link.from->valid = false;
                link.to->valid = false;
                break;
            }
            const float ax = std::fabs(link.dx);
            const float ay = std::fabs(link.dy);
            // A nearly vertical link: small in x, past half a spacing in y; the next line mirrors
            // it for x.
            if (ax < half && ay > half && ay < bestY) bestY = ay;
            if (ay < half && ax > half && ax < bestX) bestX = ax;
        }
        if (bestX < 1000) xs.push_back(bestX);
        if (bestY < 1000) ys.push_back(bestY);
    }
    // In visiting order, not sorted by value.
    xScale = xs.empty() ? 100.0f : xs[xs.size() / 2];
    // Each axis falls back to 100 when no candidate was found on it.
    yScale = ys.empty() ? 100.0f : ys[ys.size() / 2];
    return true;
}

std::vector<BubbleWithNeighbors*> BlockFinder::relateNeighbors(std::vector<BubbleWithNeighbors*>& list, float xScale,
                                                               float yScale) {
    std::vector<BubbleWithNeighbors*> fit;
    std::vector<BubbleWithNeighbors*> rest;
    for (BubbleWithNeighbors* n : list) {
        if (!n->valid) continue;
        (n->relateNeighbors(xScale, yScale, 0.3f) ? fit : rest).push_back(n);
    }
    // Invalid nodes are left out of both lists.
    list.swap(rest);
    return fit;
}

void BlockFinder::segmentBlocks(std::vector<BubbleWithNeighbors*>& list) {
    for (BubbleWithNeighbors* n : list) {
        // Nodes claimed by an earlier block, dropped ones included, start no block.
        if (!n->valid || n->block) continue;
        Block* block = new Block(n);
        // Example: the first block gets id 50; after two kept blocks, the next gets 150.
        block->id = 50 * static_cast<int>(blocks.size()) + 50;
        // A small group keeps its nodes claimed, so they seed no other block.
        (block->getNBubbles() >= 4 ? blocks : dropped_).push_back(block);
    }
}

namespace {

// The cast truncates toward zero.
inline int localPixel(float local, int size) { return static_cast<int>(local * static_cast<float>(size)); }

// A far-off local coordinate must not overflow the cast; anything outside
// the image is clipped anyway.
inline int clampedLocalPixel(float local, int size) {
    const float v = local * static_cast<float>(size);
    // NaN also fails this and maps to -1000000.
    if (!(v > -1e6f)) return -1000000;
    if (v > 1e6f) return 1000000;
    return localPixel(local, size);
}

}  // namespace

Image* BlockFinder::getBlockImage(int width, int height) const {
    Image* out = new Image(width, height, nullptr);
    for (const BubbleWithNeighbors* n : nodes) {
        if (!n->block) continue;
        // fillSquare clips to the image; half 3 gives a 7x7 square whose grey value is the low
        // byte of the block id.
        fillSquare(out, clampedLocalPixel(n->x(), width), clampedLocalPixel(n->y(), height), 3,
                   static_cast<unsigned char>(n->block->id & 0xff));
    }
    return out;
}

Image* BlockFinder::getInterpolatedImage(int width, int height) const {
    Image* out = new Image(width, height, nullptr);
    for (const Block* block : blocks) {
        // Blocks that are inconsistent or not yet interpolated are skipped.
        if (!block->consistent || !block->points) continue;
        for (int k = 0; k < block->points->cols; ++k)
            for (int r = 0; r < block->points->rows; ++r) {
                const Point& p = block->points->at(r, k);
                // This draws at the point's pixel x and y, not its local coordinates, so width and
                // height only size the canvas.
                if (p.set) fillSquare(out, p.x, p.y, 3, 255);
            }
    }
    return out;
}

Image* BlockFinder::getRCImage(int width, int height) const {
    Image* out = new Image(width, height, nullptr);
    for (const Block* block : blocks) {
        if (!block->consistent || !block->points) continue;
        for (int j = 0; j < block->points->rows; ++j)
            for (int k = 0; k < block->points->cols; ++k) {
                const Point& p = block->points->at(j, k);
                // Column 1 is drawn as a 9x9 square and row 1 at value 255; other cells are 7x7 at
                // value 100.
                fillSquare(out, clampedLocalPixel(p.localX, width), clampedLocalPixel(p.localY, height), k == 1 ? 4 : 3,
                           j == 1 ? 255 : 100);
            }
    }
    return out;
}

}  // namespace SVIPTypes
