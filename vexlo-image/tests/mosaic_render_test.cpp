/*
 * Checks the steps that turn a target picture and a set of photos into a mosaic page: photo
 * signatures, cell colours, cropping, tinting, the quick draft and the full build. Small synthetic
 * pictures with known pixels let results be worked out by hand, and exact values are compared
 * unless a JPEG lies in between. The build tests share a fixture of three photo files, which tile
 * numbers refer to by position, and they follow the work through the progress, replacement and
 * preview hooks.
 */
#include "vexlo/image/mosaic_render.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"

namespace vexlo::image::mosaic {
namespace {

// Calls colour(x, y) row by row from the top left and appends three bytes each time, which is the
// packed order that at() reads back.
Picture rgb(std::uint32_t w, std::uint32_t h, auto colour) {
    Picture p;
    p.width = w;
    p.height = h;
    p.layout = PixelLayout::Rgb8;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const Rgb c = colour(x, y);
            p.pixels.insert(p.pixels.end(), c.begin(), c.end());
        }
    return p;
}
Picture solid(std::uint32_t w, std::uint32_t h, Rgb c) {
    return rgb(w, h, [c](auto, auto) { return c; });
}
// Does no range check of its own: x and y must lie inside the picture, and the pixels must be
// three bytes each with no padding between rows.
Rgb at(const Picture& p, std::uint32_t x, std::uint32_t y) {
    const auto* s = &p.pixels[(std::size_t(y) * p.width + x) * 3];
    return {s[0], s[1], s[2]};
}
// Each pixel names its position, so a crop shows where it was cut.
Picture positions(std::uint32_t w, std::uint32_t h) {
    // x is split over two bytes because widths here pass 255: column 300 becomes 44 and 1. y has
    // one byte, so rows 256 apart look the same.
    return rgb(w, h, [](auto x, auto y) { return Rgb{std::uint8_t(x), std::uint8_t(x >> 8), std::uint8_t(y)}; });
}

TEST(MosaicSignature, CentreSquareAndMean) {
    // The left and right 50 columns are red, the centre square blue: only blue is seen.
    const Picture wide = rgb(300, 200, [](auto x, auto) {
        return x < 50 || x >= 250 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
    });
    const auto s = signature(wide);
    ASSERT_EQ(s.tiny.size(), kTinyBytes);
    EXPECT_EQ(s.avg, (Rgb{0, 0, 255}));
    const Picture odd = rgb(301, 200, [](auto x, auto) {
        return x < 50 || x >= 250 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
    });
    EXPECT_EQ(signature(odd).avg, (Rgb{0, 0, 255}));  // left (301 - 200) / 2 = 50

    const auto one = signature(solid(1, 1, {9, 8, 7}));
    EXPECT_EQ(one.avg, (Rgb{9, 8, 7}));
    // Steps by whole pixels, so only the red byte is compared; a single source pixel has to fill
    // the entire tiny picture.
    for (std::size_t i = 0; i < kTinyBytes; i += 3) EXPECT_EQ(one.tiny[i], 9);

    Picture empty;
    const auto zero = signature(empty);
    EXPECT_EQ(zero.avg, (Rgb{0, 0, 0}));
    // An empty picture still yields a tiny of full length, which matters because draft paints a
    // short one black.
    EXPECT_EQ(zero.tiny, std::vector<std::uint8_t>(kTinyBytes, 0));

    // Half the tiny 100, half 101 on red: (144 * 100 + 72 + 72) / 144 rounds to 101.
    const Picture halves = rgb(12, 12, [](auto, auto y) { return Rgb{std::uint8_t(y < 6 ? 100 : 101), 0, 0}; });
    // The sum is 14472, and plain division by 144 would cut it to 100; adding half the divisor
    // first gives 101.
    EXPECT_EQ(signature(halves).avg[0], 101);
}

TEST(MosaicSignature, OfThumbnailFile) {
    testing::TempDir dir;
    const std::string path = dir.file("t.jpg");
    testing::write_jpeg(path, solid(64, 48, {200, 40, 40}));
    auto s = signature_of_thumbnail(path);
    ASSERT_TRUE(s);
    // JPEG is lossy, so the colour is only close to the one written.
    EXPECT_NEAR(s->avg[0], 200, 3);
    EXPECT_FALSE(signature_of_thumbnail(dir.file("none.jpg")));
}

TEST(MosaicCells, SpansAndColours) {
    struct Case {
        std::uint32_t extent, parts;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    };
    // The spans fit a start of i * extent / parts rounded down and an end at the next start, so 10
    // over 3 starts at 0, 3 and 6 and the last cell takes the spare pixel. With more parts than
    // pixels, as in 2 over 3, cells share a pixel so that the length stays at least 1.
    const Case cases[] = {
        {10, 3, {{0, 3}, {3, 3}, {6, 4}}},
        {2, 3, {{0, 1}, {0, 1}, {1, 1}}},
        {1000, 3, {{0, 333}, {333, 333}, {666, 334}}},
    };
    for (const auto& c : cases)
        for (std::uint32_t i = 0; i < c.parts; ++i) {
            const Span s = cell_span(c.extent, c.parts, i);
            EXPECT_EQ(std::make_pair(s.start, s.length), c.spans[i]) << c.extent << "/" << c.parts << " #" << i;
        }
    const Picture p = rgb(10, 2, [](auto x, auto) { return Rgb{std::uint8_t(x * 10), 0, 0}; });
    const auto colours = cell_colours(p, 3, 1);
    ASSERT_EQ(colours.size(), 3u);
    EXPECT_EQ(colours[0][0], 10);  // (0 + 10 + 20) / 3
    EXPECT_EQ(colours[2][0], 75);  // (60 + 70 + 80 + 90) / 4
    Picture flat;
    flat.width = 4;
    // A height of 0 leaves nothing to average, yet each of the 2 x 2 cells still gets a colour,
    // black.
    EXPECT_EQ(cell_colours(flat, 2, 2), std::vector<Rgb>(4, Rgb{0, 0, 0}));
}

TEST(MosaicTarget, CropFollowsZoomAndFocus) {
    const Picture p = positions(400, 300);
    // Output of the crop's own size: the resize leaves the crop as it is.
    const Picture z1 = crop_target(p, 300, 300, 0.5f, 0.5f, 1.0f);
    ASSERT_EQ(z1.width, 300u);
    EXPECT_EQ(at(z1, 0, 0), at(p, 50, 0));
    const Picture z2 = crop_target(p, 150, 150, 0.5f, 0.5f, 2.0f);
    // Zoom 2 halves the square to 150, and the middle position is then (400 - 150) / 2 = 125
    // across and (300 - 150) / 2 = 75 down.
    EXPECT_EQ(at(z2, 0, 0), at(p, 125, 75));
    const Picture corner = crop_target(p, 150, 150, -3.0f, std::nanf(""), 9.0f);  // zoom 4, focus 0
    EXPECT_EQ(corner.width, 150u);
    EXPECT_EQ(at(corner, 0, 0), at(p, 0, 0));
    const Picture zero = crop_target(p, 0, 0, 0.5f, 0.5f, 1.0f);
    EXPECT_EQ(zero.width, 1u);
    EXPECT_EQ(zero.height, 1u);
}

TEST(MosaicTint, Strengths) {
    struct Case {
        float strength;
        Rgb want;
    };
    // Each channel moves from the picture's mean towards the colour by the strength: 100 + 0.5 *
    // (200 - 100) = 150. Strengths outside 0 to 1 act like the nearer end, and NaN acts like 0.
    const Case cases[] = {{0.5f, {150, 50, 100}},
                          {2.0f, {200, 0, 100}},
                          {-1.0f, {100, 100, 100}},
                          {std::nanf(""), {100, 100, 100}},
                          {0.0f, {100, 100, 100}}};
    for (const auto& c : cases) {
        Picture p = solid(3, 2, {100, 100, 100});
        tint(p, {200, 0, 100}, c.strength);
        EXPECT_EQ(at(p, 2, 1), c.want) << c.strength;
    }
    Picture detail = rgb(2, 1, [](auto x, auto) { return Rgb{std::uint8_t(x ? 110 : 90), 0, 0}; });
    tint(detail, {200, 0, 0}, 0.5f);  // mean 100 -> 150, the difference kept
    EXPECT_EQ(at(detail, 0, 0)[0], 140);
    EXPECT_EQ(at(detail, 1, 0)[0], 160);
}

TEST(MosaicDraft, PreviewSizeAndShortSignatures) {
    EXPECT_EQ(preview_tile_px(50, 40), 24u);
    EXPECT_EQ(preview_tile_px(100, 100), 12u);
    EXPECT_EQ(preview_tile_px(1000, 10), 2u);
    // An empty grid gets a usable size too, so the caller needs no special case for zero columns
    // and rows.
    EXPECT_EQ(preview_tile_px(0, 0), 24u);

    const std::vector<std::uint8_t> white(kTinyBytes, 255), short_one(100, 255);
    const Grid grid{{{0, 0, 0}, {0, 0, 0}, {200, 0, 0}}, 3, 1};
    // Signatures are passed by address, so both vectors have to stay alive during the call. With 4
    // pixels a tile, the probes at x = 1, 5 and 9 fall in cells 0, 1 and 2.
    const Picture d = draft(grid, {0, 1, 1}, {&white, &short_one}, 4, 0.5f);
    EXPECT_EQ(d.width, 12u);
    EXPECT_EQ(d.height, 4u);
    // 255 moved halfway to 0 is 127.5, which rounds up to 128.
    EXPECT_EQ(at(d, 1, 1), (Rgb{128, 128, 128}));  // white halfway to black
    EXPECT_EQ(at(d, 5, 1), (Rgb{0, 0, 0}));        // a short signature paints black
    EXPECT_EQ(at(d, 9, 1), (Rgb{100, 0, 0}));      // black halfway to the cell's red
}

// Fixture with a red photo at index 0, a green one at 1 and an unreadable one at 2. Tests tell
// from the dominant channel which photo was painted.
class MosaicBuild : public ::testing::Test {
protected:
    void SetUp() override {
        paths_ = {dir_.file("red.jpg"), dir_.file("green.png"), dir_.file("broken.jpg")};
        testing::write_jpeg(paths_[0].path, solid(80, 60, {250, 10, 10}));
        // Runs an external convert program; if it fails, the fatal assertion in SetUp keeps the
        // test body from running.
        ASSERT_EQ(testing::run({testing::kConvert, "-size", "50x70", "xc:#00ff00", paths_[1].path}), 0);
        testing::write_bytes(paths_[2].path, {0xff, 0xd8, 0xff, 0x00, 0x01});
    }
    // The hooks hold the raw pointers, so the caller's vector and counter must outlive the build;
    // null means that nothing is recorded. The progress hook returns true to let the work go on,
    // and the replacement hook gives the same answer whichever photo failed.
    BuildHooks hooks(std::vector<std::pair<std::uint32_t, std::uint32_t>>* progress, int* previews,
                     std::optional<std::uint32_t> replacement = std::nullopt) {
        return {[progress](std::uint32_t d, std::uint32_t t) {
                    if (progress) progress->emplace_back(d, t);
                    return true;
                },
                [replacement](std::uint32_t) { return replacement; },
                [previews](const Picture&) {
                    if (previews) ++*previews;
                }};
    }
    testing::TempDir dir_;
    std::vector<core::LibraryPath> paths_;
};

TEST_F(MosaicBuild, WholePageSharedAmongCells) {
    const Grid grid{std::vector<Rgb>(6, Rgb{128, 128, 128}), 3, 2};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
    int previews = 0;
    auto page = build_picture(grid, {0, 1, 0, 1, 0, 1}, paths_, 1000, 90, hooks(&progress, &previews), 0.0f);
    ASSERT_TRUE(page) << page.error().log_form();
    EXPECT_EQ(page->width, 1000u);
    EXPECT_EQ(page->height, 90u);
    EXPECT_GT(at(*page, 332, 10)[0], 200);  // cell 0 ends at 332
    EXPECT_GT(at(*page, 333, 10)[1], 200);  // cell 1 starts at 333
    EXPECT_GT(at(*page, 999, 89)[1], 200);  // the last cell reaches the corner
    ASSERT_FALSE(progress.empty());
    // The total counts different photos in use, not cells or paths: six cells share photos 0 and
    // 1, so it is 2.
    EXPECT_EQ(progress.front(), std::make_pair(0u, 2u));
    EXPECT_EQ(progress.back(), std::make_pair(2u, 2u));
    EXPECT_GE(previews, 2);
}

TEST_F(MosaicBuild, BandsPaintTheSamePage) {
    const Grid grid{std::vector<Rgb>(12, Rgb{90, 30, 30}), 3, 4};
    const std::vector<std::uint32_t> tiles{0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    auto whole = build_picture(grid, tiles, paths_, 120, 130, hooks(nullptr, nullptr), 0.3f);
    ASSERT_TRUE(whole);
    // Starts in a colour unlike the page's, so rows that no band covers would show up in the final
    // comparison.
    Picture banded = solid(120, 130, {1, 2, 3});
    std::vector<std::uint32_t> tops;
    auto st = build(
        grid, tiles, paths_, 120, 130, hooks(nullptr, nullptr), 0.3f,
        [&](const Picture& band, std::uint32_t top) -> core::Status {
            tops.push_back(top);
            // A row is 120 * 3 = 360 bytes, so a band starting at row 48 is copied to byte 17280.
            std::copy(band.pixels.begin(), band.pixels.end(), banded.pixels.begin() + std::ptrdiff_t(top) * 360);
            return {};
        },
        48);
    ASSERT_TRUE(st);
    EXPECT_EQ(tops, (std::vector<std::uint32_t>{0, 48, 96}));
    // Four cell rows over 130 pixels start at 0, 32, 65 and 97, so both band edges fall inside a
    // cell and its two parts must join without a seam.
    EXPECT_EQ(banded.pixels, whole->pixels);  // rows 48 and 96 cut through cells
}

TEST_F(MosaicBuild, UnreadablePhotoReplacedOrFatal) {
    const Grid grid{std::vector<Rgb>(2, Rgb{0, 0, 0}), 2, 1};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
    auto page = build_picture(grid, {2, 0}, paths_, 40, 20, hooks(&progress, nullptr, 1), 0.0f);
    ASSERT_TRUE(page) << page.error().log_form();
    EXPECT_GT(at(*page, 5, 5)[1], 200);  // the green photo stands in for the broken one
    // The replacement does not raise the total: photos 2 and 0 were asked for, and two are
    // reported done.
    EXPECT_EQ(progress.back(), std::make_pair(2u, 2u));

    auto failed = build_picture(grid, {2, 0}, paths_, 40, 20, hooks(nullptr, nullptr), 0.0f);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), core::VexloError::Kind::Image);
    // rfind with position 0 is a prefix test. It fixes the file name, without its folder, and
    // leaves the reason that follows open.
    EXPECT_EQ(failed.error().text().rfind("broken.jpg could not be read: ", 0), 0u) << failed.error().text();
}

TEST_F(MosaicBuild, LimitsCancelAndEmpty) {
    const Grid grid{std::vector<Rgb>(1, Rgb{0, 0, 0}), 1, 1};
    auto big = build_picture(grid, {0}, paths_, 16385, 10, hooks(nullptr, nullptr), 0.0f);
    ASSERT_FALSE(big);
    EXPECT_EQ(
        big.error().text(),
        "That page would be 16385 by 10 pixels; the longest side can be at most 16384. Choose a smaller page or a "
        "lower resolution.");
    // A false from the progress hook cancels the build; the other two hooks are left empty.
    BuildHooks stop{[](std::uint32_t, std::uint32_t) { return false; }, {}, {}};
    auto cancelled = build_picture(grid, {2}, paths_, 10, 10, stop, 0.0f);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().text(), "Cancelled.");  // not the broken photo's error: nothing was opened

    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
    int previews = 0;
    // No tiles at all is still a valid build, and 16384 is the largest side accepted. Progress is
    // reported once, as 0 of 0.
    auto empty = build_picture(grid, {}, paths_, 16384, 1, hooks(&progress, &previews), 0.0f);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->width, 16384u);
    EXPECT_EQ(previews, 2);
    EXPECT_EQ(progress, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}}));
}

}  // namespace
}  // namespace vexlo::image::mosaic
