/*
 * Gathers linked bubbles into a block, numbers them into rows and columns, and turns the block
 * into a rectangular grid of bubbles and positions. The constructor floods outward from a seed
 * along related links and marks each valid bubble it reaches with its block pointer. numberBubbles
 * then derives rows and columns from the links' offsets, starting at the topmost and leftmost
 * bubbles. trySplit may cut the block at a sparse, low-scoring column and return the right-hand
 * part as a new block. interpolateBubbles builds the owned grid and points arrays and fills their
 * holes, validate trims weak edge rows and columns, and the intensity methods work on the result.
 */
#include "Block.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "BlockFinder.h"
#include "SVIPImage.h"

namespace SVIPTypes {

namespace {

// A block may have at most this many rows and columns: interpolateBubbles refuses larger blocks
// and validate rejects them.
constexpr int MAX_GRID_SIDE = 100;

}  // namespace

BubbleArray::BubbleArray(int r, int c)
    : rows(std::max(r, 0)), cols(std::max(c, 0)), bubbles_(static_cast<size_t>(rows) * cols) {}

// Copies rows r0..r1 and columns c0..c1, both inclusive, into a new array that the caller owns.
// Every index read must lie inside this array.
BubbleArray* BubbleArray::subset(int r0, int r1, int c0, int c1) const {
    BubbleArray* out = new BubbleArray(r1 - r0 + 1, c1 - c0 + 1);
    for (int k = 0; k < out->cols; ++k)
        for (int r = 0; r < out->rows; ++r) out->at(r, k) = at(r0 + r, c0 + k);
    return out;
}

Block::Block(BubbleWithNeighbors* seed) { addBubble(seed); }

Block::~Block() {
    delete points;
    delete grid;
}

void Block::addBubble(BubbleWithNeighbors* seed) {
    // Depth first with an explicit stack: a frame is a node and the next of
    // its related links to visit. The related lists do not change while a
    // block grows, so iterating them by index is iterating a copy.
    struct Frame {
        BubbleWithNeighbors* node;
        size_t next;
    };
    auto claim = [this](BubbleWithNeighbors* node) {
        node->block = this;
        nodes.push_back(node);
        left = std::min(left, node->x());
        right = std::max(right, node->x());
        top = std::min(top, node->y());
        bottom = std::max(bottom, node->y());
    };
    // A seed that is already in a block, or is invalid, leaves this block empty.
    if (seed->block || !seed->valid) return;
    claim(seed);
    std::vector<Frame> stack{{seed, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.node->related.size()) {
            stack.pop_back();
            continue;
        }
        BubbleWithNeighbors* t = f.node->related[f.next++].to;
        // The walk never passes through an invalid bubble, so bubbles reachable only through one
        // stay out of this block.
        if (!t->valid) continue;
        if (!t->block) {
            claim(t);
            stack.push_back({t, 0});  // f is not used after this
        } else if (t->block != this) {
            consistent = false;
            std::fputs("Block inconsistency!\n", stderr);
        }
    }
}

void Block::numberBubbles() {
    BubbleWithNeighbors* topMost = nullptr;
    BubbleWithNeighbors* leftMost = nullptr;
    for (BubbleWithNeighbors* n : nodes) {
        if (!n->valid) continue;
        // Only valid bubbles are reset; invalid ones keep their old numbers.
        n->row = n->col = -1;
        // On ties the earlier entry in nodes is kept as topmost or leftmost.
        if (!topMost || n->y() < topMost->y()) topMost = n;
        if (!leftMost || n->x() < leftMost->x()) leftMost = n;
    }
    if (!topMost) return;
    rows = cols = 1;
    topMost->row = 0;
    leftMost->col = 0;
    // The first walk numbers rows from the topmost bubble, and spreads columns only from bubbles
    // that already have one, such as the leftmost. In the second walk every reachable row is
    // already set, so it mostly spreads columns.
    propNumberToNeighbors(topMost);
    propNumberToNeighbors(leftMost);
}

void Block::propNumberToNeighbors(BubbleWithNeighbors* start) {
    // The recursive walk, unrolled: each frame runs its row loop, then (when
    // its node has a column by then) its column loop. A negative row ends
    // the frame at once; a negative column ends its column loop.
    enum Phase { ENTER, ROWS, AFTER_ROWS, COLS };
    struct Frame {
        BubbleWithNeighbors* node;
        Phase phase;
        size_t next;
    };
    std::vector<Frame> stack{{start, ENTER, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        BubbleWithNeighbors* node = f.node;
        switch (f.phase) {
        case ENTER:
            if (!node->valid)
                stack.pop_back();
            else
                f.phase = node->row >= 0 ? ROWS : AFTER_ROWS;
            break;
        case AFTER_ROWS:
            if (node->col >= 0) {
                f.phase = COLS;
                f.next = 0;
            } else {
                stack.pop_back();
            }
            break;
        case ROWS: {
            if (f.next >= node->related.size()) {
                f.phase = AFTER_ROWS;
                break;
            }
            const Neighbor& link = node->related[f.next++];
            BubbleWithNeighbors* t = link.to;
            if (!t->valid || t->row >= 0) break;
            // A neighbour's row is this row plus the link's offset, so row 3 with offset -1 gives
            // row 2. rows tracks the largest row plus one.
            t->row = node->row + link.rowOffset;
            rows = std::max(rows, t->row + 1);
            if (t->row < 0) {
                consistent = false;
                std::fputs("Error. Negative row value.\n", stderr);
                // This pops the current bubble's frame, not the neighbour's, so its remaining row
                // links and its column loop are skipped.
                stack.pop_back();
                break;
            }
            stack.push_back({t, ENTER, 0});  // f is not used after this
            break;
        }
        case COLS: {
            if (f.next >= node->related.size()) {
                stack.pop_back();
                break;
            }
            const Neighbor& link = node->related[f.next++];
            BubbleWithNeighbors* t = link.to;
            if (!t->valid || t->col >= 0) break;
            // Columns use the same rule with colOffset, and cols tracks the largest column plus
            // one.
            t->col = node->col + link.colOffset;
            cols = std::max(cols, t->col + 1);
            if (t->col < 0) {
                std::fputs("Error. Negative col value.\n", stderr);
                stack.pop_back();
                break;
            }
            stack.push_back({t, ENTER, 0});
            break;
        }
        }
    }
}

Block* Block::trySplit() {
    constexpr int SPAN = 10;  // only the first ten rows and columns count
    float colSum[SPAN] = {0};
    int colCount[SPAN] = {0};
    int minRow = 100, maxRow = 0, minCol = 100, maxCol = 0;
    float sum = 0, sumSq = 0;
    int count = 0;
    for (BubbleWithNeighbors* n : nodes) {
        if (!n->valid || n->row < 0 || n->row >= SPAN || n->col < 0 || n->col >= SPAN) continue;
        const float s = n->bubble.score;
        colSum[n->col] += s;
        ++colCount[n->col];
        minRow = std::min(minRow, n->row);
        maxRow = std::max(maxRow, n->row);
        minCol = std::min(minCol, n->col);
        maxCol = std::max(maxCol, n->col);
        sum += s;
        sumSq += s * s;
        ++count;
    }
    if (count == 0) return nullptr;
    const float mean = sum / static_cast<float>(count);
    // The threshold is the mean minus one standard deviation, so scores averaging 0.8 with
    // deviation 0.1 give 0.7.
    const float threshold = mean - std::sqrt(sumSq / static_cast<float>(count) - mean * mean);

    int splitCol = -1;
    // Only interior columns are tried, minCol + 1 to maxCol - 2, which is 1..7 for columns 0..9. A
    // column qualifies when its count is at most a third of the row span (3 for rows 0..9) and its
    // mean score is at or below the threshold.
    for (int k = minCol + 1; k < maxCol - 1; ++k) {
        // An empty column has no mean and never splits.
        if (colCount[k] == 0) continue;
        const float colMean = colSum[k] / static_cast<float>(colCount[k]);
        if (colCount[k] <= static_cast<double>(maxRow - minRow) / 3.0 && colMean <= threshold) {
            splitCol = k;
            break;
        }
    }
    if (splitCol < 0) return nullptr;

    std::vector<BubbleWithNeighbors*> kept;
    BubbleWithNeighbors* seed = nullptr;
    for (BubbleWithNeighbors* n : nodes) {
        // The split column's bubbles become invalid, and those to its right are released. Bubbles
        // with column -1 stay in this block.
        if (n->col == splitCol) {
            n->valid = false;
            n->block = nullptr;
        } else if (n->col > splitCol) {
            n->block = nullptr;
            // The last released bubble seeds the new block, whose flood collects the released
            // bubbles still linked to it.
            seed = n;
        } else {
            kept.push_back(n);
        }
    }
    nodes.swap(kept);
    numberBubbles();
    if (!seed) return nullptr;  // only invalid nodes to the right
    // The caller owns the returned block.
    Block* other = new Block(seed);
    other->numberBubbles();
    return other;
}

bool Block::interpolateBubbles(const Image* image, const Rect& rect) {
    delete points;
    delete grid;
    points = nullptr;
    grid = nullptr;
    // Far beyond what validate accepts: refuse before sizing the arrays, so
    // a picture of stray marks cannot ask for a huge grid.
    if (rows > MAX_GRID_SIDE || cols > MAX_GRID_SIDE) return false;
    points = new PointArray(rows, cols);
    grid = new BubbleArray(rows, cols);
    for (BubbleWithNeighbors* n : nodes) {
        if (!n->valid) continue;
        // A bubble outside the numbered range fails the call and leaves the arrays only partly
        // filled.
        if (n->row < 0 || n->col < 0 || n->row >= rows || n->col >= cols) return false;
        points->at(n->row, n->col) = n->bubble.position;
        grid->at(n->row, n->col) = n->bubble;
    }

    auto isSet = [this](int r, int k) { return points->inside(r, k) && points->at(r, k).set; };
    auto pointAt = [this](int r, int k) { return points->inside(r, k) ? points->at(r, k) : Point(); };
    // Measures a bubble at global x, y with the radius truncated to int, and stores its position,
    // converted to rect's local coordinates, in both arrays.
    auto place = [&](int u, int k, int x, int y, float radius) {
        Bubble b;
        Bubble::createBubble(image, b, x, y, static_cast<int>(radius));
        rect.globalToLocal(b.position, true, true);
        grid->at(u, k) = b;
        points->at(u, k) = b.position;
    };

    int missing = 0;
    // Cells are filled in raster order, so a cell filled early can help later ones. A second pass
    // reaches cells whose helpers came after them, and a cell still unset after it makes the call
    // return false.
    for (int pass = 0; pass < 2; ++pass) {
        missing = 0;
        for (int u = 0; u < rows; ++u)
            for (int k = 0; k < cols; ++k) {
                if (points->at(u, k).set) continue;
                const bool above = isSet(u - 1, k), below = isSet(u + 1, k);
                const bool leftSet = isSet(u, k - 1), rightSet = isSet(u, k + 1);
                float radius = -1;
                // The radius is taken from the first set neighbour in the order above, below,
                // left, right, and stays -1 if none is set.
                if (above) radius = grid->at(u - 1, k).radius;
                if (radius < 0 && below) radius = grid->at(u + 1, k).radius;
                if (radius < 0 && leftSet) radius = grid->at(u, k - 1).radius;
                if (radius < 0 && rightSet) radius = grid->at(u, k + 1).radius;

                int x = -1, y = -1;
                float lx = -1, ly = -1;
                if (above && below) {
                    const Point& a = points->at(u - 1, k);
                    const Point& b = points->at(u + 1, k);
                    x = static_cast<int>(std::rint(static_cast<float>(a.x + b.x) * 0.5f));
                    lx = (a.localX + b.localX) * 0.5f;
                }
                if (leftSet && rightSet) {
                    const Point& a = points->at(u, k - 1);
                    const Point& b = points->at(u, k + 1);
                    y = static_cast<int>(std::rint(static_cast<float>(a.y + b.y) * 0.5f));
                    ly = (a.localY + b.localY) * 0.5f;
                }
                // lx and ly only choose the route here; the local position that is stored is
                // recomputed by place.
                if (ly > 0 && lx > 0) {
                    place(u, k, x, y, radius);
                    continue;
                }
                const std::vector<Point> estimates{
                    Point::extrapolate(pointAt(u - 2, k), pointAt(u - 1, k)),
                    Point::extrapolate(pointAt(u + 2, k), pointAt(u + 1, k)),
                    Point::extrapolate(pointAt(u, k - 2), pointAt(u, k - 1)),
                    Point::extrapolate(pointAt(u, k + 2), pointAt(u, k + 1)),
                    Point::extrapolate(pointAt(u + 1, k + 1), pointAt(u, k + 1), pointAt(u + 1, k)),
                    Point::extrapolate(pointAt(u + 1, k - 1), pointAt(u, k - 1), pointAt(u + 1, k)),
                    Point::extrapolate(pointAt(u - 1, k + 1), pointAt(u, k + 1), pointAt(u - 1, k)),
                    Point::extrapolate(pointAt(u - 1, k - 1), pointAt(u, k - 1), pointAt(u - 1, k)),
                };
                const Point avg = Point::average(estimates);
                if (!avg.set) {
                    ++missing;
                    continue;
                }
                // A coordinate taken from a midpoint is kept, and the missing one comes from the
                // averaged estimates.
                place(u, k, lx < 0 ? avg.x : x, ly < 0 ? avg.y : y, radius);
            }
        if (missing == 0) break;
    }
    return missing == 0;
}

bool Block::validate() {
    if (rows < 1 || rows > MAX_GRID_SIDE || cols < 1 || cols > MAX_GRID_SIDE || !grid || !points) {
        consistent = false;
        return false;
    }
    std::vector<float> rowProfile(rows, 0.0f), colProfile(cols, 0.0f);
    float total = 0;
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < cols; ++k) {
            const float s = grid->at(r, k).score;
            rowProfile[r] += s / static_cast<float>(cols);
            colProfile[k] += s / static_cast<float>(rows);
            total += s / static_cast<float>(rows * cols);
        }
    // Edge rows and columns averaging below half the overall mean are trimmed. For example, row
    // means of 0.1, 0.9 and 0.8 give a total of 0.6 and a threshold of 0.3, so row 0 is dropped.
    const float threshold = total * 0.5f;
    int r0 = 0, r1 = rows - 1, c0 = 0, c1 = cols - 1;
    while (r0 < rows - 1 && rowProfile[r0] < threshold) ++r0;
    while (r1 > 0 && rowProfile[r1] < threshold) --r1;
    while (c0 < cols - 1 && colProfile[c0] < threshold) ++c0;
    while (c1 > 0 && colProfile[c1] < threshold) --c1;
    if (r0 > r1 || c0 > c1) return false;  // cannot happen with finite scores

    const Point& first = grid->at(r0, c0).position;
    const Point& last = grid->at(r1, c1).position;
    // The bounds are read from the kept corner bubbles before the arrays are replaced.
    left = first.localX;
    top = first.localY;
    right = last.localX;
    bottom = last.localY;

    BubbleArray* trimmedGrid = grid->subset(r0, r1, c0, c1);
    PointArray* trimmedPoints = points->subset(r0, r1, c0, c1);
    delete grid;
    delete points;
    grid = trimmedGrid;
    points = trimmedPoints;
    rows = r1 - r0 + 1;
    cols = c1 - c0 + 1;
    return true;
}

void Block::getIntensityRange(float& hi, float& lo) const {
    // The starting values 0 and 100 stay in the result when no value goes past them, for example
    // when the grid is missing or empty.
    hi = 0;
    lo = 100;
    if (!grid) return;
    for (int k = 0; k < grid->cols; ++k)
        for (int r = 0; r < grid->rows; ++r) {
            const float v = grid->at(r, k).intensity;
            if (v > hi) hi = v;
            if (v < lo) lo = v;
        }
}

void Block::normalizeIntensities(float hi, float lo) {
    if (!grid) return;
    for (int k = 0; k < grid->cols; ++k)
        for (int r = 0; r < grid->rows; ++r) {
            // lo maps to 0 and hi to 1, and values outside that range land below 0 or above 1.
            float& v = grid->at(r, k).intensity;
            // A sheet of one darkness has no range: all 0 rather than NaN.
            v = hi == lo ? 0.0f : (v - lo) / (hi - lo);
        }
}

int Block::getNBubbles() const {
    // Counts only valid entries of nodes.
    return static_cast<int>(std::count_if(nodes.begin(), nodes.end(), [](const BubbleWithNeighbors* n) { return n->valid; }));
}

}  // namespace SVIPTypes
