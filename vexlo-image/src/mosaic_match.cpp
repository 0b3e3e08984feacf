/*
 * Gives each mosaic cell the tile whose colour is nearest in CIE Lab, while keeping repeats of a
 * tile apart. assign converts both colour lists with lab, puts the tiles in a KdTree and visits
 * the cells row by row. Placements records where tiles have gone, and the tree search passes over
 * those too close to the current cell. When a cell finds no tile at all, the whole pass starts
 * again with a radius one smaller. Equal distances go to the lower tile index, so the same input
 * gives the same result.
 */
#include "vexlo/image/mosaic_match.hpp"

#include <algorithm>
#include <cmath>

namespace vexlo::image::mosaic {

namespace {

// Undoes the sRGB curve, since the matrix in lab needs linear light.
float linear(std::uint8_t v) {
    const float c = float(v) / 255.0f;
    return c > 0.04045f ? std::pow((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f;
}

// The Lab curve is a cube root with a straight part near zero, where the root would be too steep.
// The constant is 16/116, so black comes out at l = 0.
float f(float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 0.13793103f; }

float coord(const Lab& p, int axis) { return axis == 0 ? p.l : axis == 1 ? p.a : p.b; }

float dist2(const Lab& p, const Lab& q) {
    const float dl = q.l - p.l, da = q.a - p.a, db = q.b - p.b;
    return dl * dl + da * da + db * db;
}

bool excluded(const Placements& placed, std::uint32_t tile, std::uint32_t radius, std::uint32_t col,
              std::uint32_t row) {
    if (radius == 0 || tile >= placed.size()) return false;
    for (const auto& [u, v] : placed[tile]) {
        // Subtracts the smaller from the larger because the values are unsigned. The larger of the
        // two distances counts, so the blocked area is a square: with radius 2, a tile at (5,3) is
        // blocked at (7,4) but free at (8,3).
        const std::uint32_t dx = col > u ? col - u : u - col, dy = row > v ? row - v : v - row;
        if (std::max(dx, dy) <= radius) return true;
    }
    return false;
}

}  // namespace

Lab lab(Rgb c) {
    // The divisors below are the D65 white point, so white gives l near 100 with a and b near 0.
    const float r = linear(c[0]), g = linear(c[1]), b = linear(c[2]);
    const float x = (0.4124f * r + 0.3576f * g + 0.1805f * b) / 0.95047f;
    const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const float z = (0.0193f * r + 0.1192f * g + 0.9505f * b) / 1.08883f;
    const float fx = f(x), fy = f(y), fz = f(z);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

// points_ keeps the caller's order and only perm_ is rearranged, so the entries of perm_ are still
// tile indices.
KdTree::KdTree(std::vector<Lab> points) : points_(std::move(points)) {
    perm_.resize(points_.size());
    for (std::uint32_t i = 0; i < perm_.size(); ++i) perm_[i] = i;
    build(0, perm_.size(), 0);
}

// Puts the median at the middle of its range, with smaller values before it and larger ones after.
// No child links are stored: search finds the nodes by repeating the same midpoint and axis order,
// so the two must change together.
void KdTree::build(std::size_t lo, std::size_t hi, int axis) {
    if (hi - lo < 2) return;
    const std::size_t m = lo + (hi - lo) / 2;
    std::nth_element(
        perm_.begin() + std::ptrdiff_t(lo), perm_.begin() + std::ptrdiff_t(m), perm_.begin() + std::ptrdiff_t(hi),
        [&](std::uint32_t a, std::uint32_t b) { return coord(points_[a], axis) < coord(points_[b], axis); });
    build(lo, m, (axis + 1) % 3);
    build(m + 1, hi, (axis + 1) % 3);
}

void KdTree::search(const Lab& q, std::uint32_t radius, const Placements& placed, std::uint32_t col, std::uint32_t row,
                    Best& best) const {
    search(0, perm_.size(), 0, q, radius, placed, col, row, best);
}

void KdTree::search(std::size_t lo, std::size_t hi, int axis, const Lab& q, std::uint32_t radius,
                    const Placements& placed, std::uint32_t col, std::uint32_t row, Best& best) const {
    if (lo >= hi) return;
    const std::size_t m = lo + (hi - lo) / 2;
    const std::uint32_t tile = perm_[m];
    const Lab& p = points_[tile];
    // An excluded tile cannot win, but it still divides the space, so the search goes on below it.
    if (!excluded(placed, tile, radius, col, row)) {
        const float d = dist2(p, q);
        if (!best.found || d < best.dist || (d == best.dist && tile < best.index)) best = {true, d, tile};
    }
    // The squared distance to the dividing plane is the least that any point beyond it can have.
    // The near side goes first to shrink best.dist, which often rules out the far side; while
    // nothing has been found, both are searched.
    const float diff = coord(q, axis) - coord(p, axis);
    const int next = (axis + 1) % 3;
    const bool upper_first = diff >= 0;
    if (upper_first)
        search(m + 1, hi, next, q, radius, placed, col, row, best);
    else
        search(lo, m, next, q, radius, placed, col, row, best);
    // Equality included: an equally near tile of a lower index may lie across the plane.
    if (!best.found || diff * diff <= best.dist) {
        if (upper_first)
            search(lo, m, next, q, radius, placed, col, row, best);
        else
            search(m + 1, hi, next, q, radius, placed, col, row, best);
    }
}

Assignment assign(const std::vector<Rgb>& cells, std::uint32_t cols, const std::vector<Rgb>& tiles, std::uint32_t gap) {
    if (cells.empty() || tiles.empty()) return {};
    std::vector<Lab> points;
    points.reserve(tiles.size());
    for (const auto& t : tiles) points.push_back(lab(t));
    const KdTree tree(std::move(points));
    std::vector<Lab> queries;
    queries.reserve(cells.size());
    for (const auto& c : cells) queries.push_back(lab(c));

    const auto s = std::uint32_t(std::sqrt(double(tiles.size())));
    // Limits the gap by the number of tiles: 100 tiles allow at most 9, and fewer than 9 tiles
    // allow 1.
    const std::uint32_t limit = s >= 3 ? s - 1 : 1;
    std::uint32_t r = std::min(gap, limit);
    const std::uint32_t w = std::max<std::uint32_t>(cols, 1);
    Assignment out;
    out.tiles.reserve(cells.size());
    Placements placed;
    for (;;) {
        out.tiles.clear();
        // Forgets the placements of the failed pass. At radius 0 the list stays empty and excluded
        // returns at once.
        placed.assign(r > 0 ? tiles.size() : 0, {});
        bool failed = false;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const auto col = std::uint32_t(i % w), row = std::uint32_t(i / w);
            KdTree::Best best;
            tree.search(queries[i], r, placed, col, row, best);
            if (!best.found) {
                failed = true;
                break;
            }
            if (r > 0) {
                auto& list = placed[best.index];
                // Cells come in row order, so row is never less than a stored row and the
                // subtraction cannot wrap. Placements more than r rows up can no longer block
                // anything, and dropping them keeps the lists short.
                std::erase_if(list, [&](const auto& uv) { return row - uv.second > r; });
                list.emplace_back(col, row);
            }
            out.tiles.push_back(best.index);
        }
        if (!failed) break;
        --r;  // a pass at radius 0 always completes
    }
    // The radius really used, which can be less than the gap asked for.
    out.radius = r;
    return out;
}

}  // namespace vexlo::image::mosaic
