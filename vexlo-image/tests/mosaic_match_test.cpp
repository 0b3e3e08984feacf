#include "vexlo/image/mosaic_match.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vexlo::image::mosaic {
namespace {

TEST(MosaicLab, KnownColours) {
    struct Case {
        Rgb rgb;
        float l, a, b, tol;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0, 0, 0, 1e-4f},
        {{255, 255, 255}, 100, 0, 0, 0.011f},  // the D65 sums leave b* at -0.0104
        {{255, 0, 0}, 53.23f, 80.11f, 67.22f, 0.02f},
        {{0, 255, 0}, 87.74f, -86.18f, 83.18f, 0.05f},
        {{0, 0, 255}, 32.30f, 79.19f, -107.86f, 0.05f},
        {{128, 128, 128}, 53.59f, 0, 0, 0.02f},
    };
    for (const auto& c : cases) {
        const Lab v = lab(c.rgb);
        EXPECT_NEAR(v.l, c.l, c.tol) << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]);
        EXPECT_NEAR(v.a, c.a, c.tol) << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]);
        EXPECT_NEAR(v.b, c.b, c.tol) << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]);
    }
}

// The tree against a plain scan over random points with many exact repeats,
// so ties are common and must go to the lowest index whatever the tree's shape.
TEST(MosaicKdTree, NearestAndLowestIndexOnTies) {
    std::mt19937 rng(7);
    std::vector<Rgb> palette;
    for (int i = 0; i < 40; ++i) palette.push_back({std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())});
    std::vector<Lab> points;
    for (int i = 0; i < 500; ++i) points.push_back(lab(palette[rng() % palette.size()]));
    const KdTree tree(points);
    for (int k = 0; k < 300; ++k) {
        const Lab q = k % 3 ? lab({std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())})
                            : points[rng() % points.size()];
        std::uint32_t want = 0;
        for (std::uint32_t i = 1; i < points.size(); ++i) {
            auto d = [&](const Lab& p) {
                return (q.l - p.l) * (q.l - p.l) + (q.a - p.a) * (q.a - p.a) + (q.b - p.b) * (q.b - p.b);
            };
            if (d(points[i]) < d(points[want])) want = i;
        }
        KdTree::Best best;
        tree.search(q, 0, {}, 0, 0, best);
        ASSERT_TRUE(best.found);
        EXPECT_EQ(best.index, want) << k;
    }
}

TEST(MosaicKdTree, EveryTileExcludedFindsNothing) {
    const KdTree tree({lab({10, 10, 10}), lab({200, 0, 0})});
    Placements placed{{{4, 4}}, {{5, 5}}};
    KdTree::Best best;
    tree.search(lab({10, 10, 10}), 1, placed, 5, 4, best);
    EXPECT_FALSE(best.found);
    tree.search(lab({10, 10, 10}), 1, placed, 3, 4, best);  // tile 0 is 1 away, tile 1 is 2 away
    EXPECT_TRUE(best.found);
    EXPECT_EQ(best.index, 1u);
}

std::vector<Rgb> uniform(std::size_t n, Rgb c) { return std::vector<Rgb>(n, c); }

TEST(MosaicAssign, RadiusAndRetries) {
    struct Case {
        const char* name;
        std::size_t tiles, cells;
        std::uint32_t cols, gap, radius;
    };
    const Case cases[] = {
        {"gap 0 repeats freely", 5, 12, 4, 0, 0},
        {"4 tiles cap the radius at 1", 4, 1, 1, 9, 1},
        {"9 tiles cap it at 2", 9, 1, 1, 9, 2},
        {"16 tiles cap it at 3", 16, 1, 1, 9, 3},
        {"one tile: the pass at 1 fails and 0 completes", 1, 6, 3, 5, 0},
        {"4 tiles fill a 10 x 10 grid at radius 1", 4, 100, 10, 1, 1},
    };
    for (const auto& c : cases) {
        std::vector<Rgb> tiles;
        for (std::size_t i = 0; i < c.tiles; ++i) tiles.push_back({std::uint8_t(i * 20), 0, 0});
        const auto a = assign(uniform(c.cells, {0, 0, 0}), c.cols, tiles, c.gap);
        EXPECT_EQ(a.radius, c.radius) << c.name;
        ASSERT_EQ(a.tiles.size(), c.cells) << c.name;
        if (c.gap == 0 || c.tiles == 1) {
            for (auto t : a.tiles) EXPECT_EQ(t, 0u) << c.name;
        }
    }
}

TEST(MosaicAssign, FailedPassRetriesSmaller) {
    const std::vector<Rgb> tiles{{0, 0, 0}, {40, 0, 0}};
    // One column: the two tiles alternate at radius 1.
    auto a = assign(uniform(4, {0, 0, 0}), 1, tiles, 3);
    EXPECT_EQ(a.radius, 1u);
    EXPECT_EQ(a.tiles, (std::vector<std::uint32_t>{0, 1, 0, 1}));
    // Two columns: the second row's first cell touches both, so the pass at 1
    // fails and the one at 0 gives every cell its nearest tile.
    a = assign(uniform(4, {0, 0, 0}), 2, tiles, 3);
    EXPECT_EQ(a.radius, 0u);
    EXPECT_EQ(a.tiles, (std::vector<std::uint32_t>{0, 0, 0, 0}));
}

TEST(MosaicAssign, NearestTileAndTies) {
    const std::vector<Rgb> tiles{{250, 0, 0}, {0, 0, 250}, {0, 0, 250}, {0, 250, 0}};
    const auto a = assign({{240, 10, 10}, {10, 10, 240}, {10, 240, 10}}, 3, tiles, 0);
    EXPECT_EQ(a.tiles, (std::vector<std::uint32_t>{0, 1, 3}));
    EXPECT_TRUE(assign({}, 3, tiles, 2).tiles.empty());
    EXPECT_TRUE(assign({{1, 2, 3}}, 3, {}, 2).tiles.empty());
}

TEST(MosaicAssign, RadiusTwoNeighbourhood) {
    // Columns 0 treated as 1 would make one column; here 10 columns, radius 2:
    // tile 0 placed at (5, 3) excludes columns 3..7 of rows 3..5 only.
    const KdTree tree({lab({0, 0, 0}), lab({255, 255, 255})});
    Placements placed{{{5, 3}}, {}};
    auto first = [&](std::uint32_t col, std::uint32_t row) {
        KdTree::Best best;
        tree.search(lab({0, 0, 0}), 2, placed, col, row, best);
        return best.index;
    };
    EXPECT_EQ(first(8, 3), 0u);
    EXPECT_EQ(first(1, 6), 0u);
    EXPECT_EQ(first(7, 3), 1u);
    EXPECT_EQ(first(7, 5), 1u);
    EXPECT_EQ(assign(uniform(3, {0, 0, 0}), 0, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, 1).tiles,
              (std::vector<std::uint32_t>{0, 1, 0}));  // one column: each cell its own row
}

}  // namespace
}  // namespace vexlo::image::mosaic
