// Colour matching of mosaic cells to tile photos: colours in CIE L*a*b*, a
// nearest-neighbour tree over the tiles' mean colours, and the assignment of
// one tile per cell that keeps a tile from repeating within a radius.
//
// Plain values and functions; a built KdTree is only read, so it may be shared
// between threads.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace vexlo::image::mosaic {

using Rgb = std::array<std::uint8_t, 3>;

struct Lab {
    float l = 0, a = 0, b = 0;
};

// 8-bit sRGB to L*a*b* under D65, in 32-bit floats.
Lab lab(Rgb c);

// For each tile, the (column, row) cells it holds in the current pass.
using Placements = std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>;

// An implicit balanced k-d tree: the points stay in input order and a
// permutation of their indices holds the tree (the middle of every range is
// its node), split on L*, a*, b* by depth.
class KdTree {
public:
    struct Best {
        bool found = false;
        float dist = 0;  // squared Lab distance
        std::uint32_t index = 0;
    };

    explicit KdTree(std::vector<Lab> points);

    // Leaves `best` holding the nearest tile that is not placed within
    // `radius` columns and rows of (col, row); equally near tiles go to the
    // lowest index. A radius of 0 excludes nothing.
    void search(const Lab& q, std::uint32_t radius, const Placements& placed, std::uint32_t col, std::uint32_t row,
                Best& best) const;

    std::size_t size() const { return points_.size(); }

private:
    void build(std::size_t lo, std::size_t hi, int axis);
    void search(std::size_t lo, std::size_t hi, int axis, const Lab& q, std::uint32_t radius, const Placements& placed,
                std::uint32_t col, std::uint32_t row, Best& best) const;

    std::vector<Lab> points_;
    std::vector<std::uint32_t> perm_;
};

struct Assignment {
    std::vector<std::uint32_t> tiles;  // one tile index per cell, row-major
    std::uint32_t radius = 0;          // the no-repeat distance the pass reached
};

// The nearest tile per cell, no tile twice within the radius: the radius
// starts at min(gap, a limit from the tile count) and a pass that runs out of
// tiles starts over one smaller. Columns of 0 count as 1.
Assignment assign(const std::vector<Rgb>& cells, std::uint32_t cols, const std::vector<Rgb>& tiles, std::uint32_t gap);

}  // namespace vexlo::image::mosaic
