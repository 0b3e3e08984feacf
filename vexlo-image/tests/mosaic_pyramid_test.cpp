/*
 * Checks that a page is cut into a zoomable set of 256-pixel tiles with a full-size PNG beside
 * them, and that both can be read back or saved elsewhere. A page goes in whole through
 * write_built, or in pieces through PyramidWriter, where begin, add_band from the top row down,
 * and finish follow in that order. Results are then examined through view_tile and directly on
 * disk. The tests that touch the disk share a fixture that gives each one its own temporary
 * folder.
 */
#include "vexlo/image/mosaic_pyramid.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vexlo/image/decode.hpp"

namespace vexlo::image::mosaic {
namespace {

namespace fs = std::filesystem;

// The high four bits come first, so 46 gives "2e"; the braces build a string of exactly these two
// characters.
std::string fmt_hex(std::uint8_t v) {
    static const char* d = "0123456789abcdef";
    return {d[v >> 4], d[v & 15]};
}

// Stops at the end of b, so a file that is too short gives a shorter string and a failed
// comparison instead of a read out of range.
std::string hex(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t n) {
    std::string out;
    for (std::size_t i = from; i < from + n && i < b.size(); ++i) out += fmt_hex(b[i]);
    return out;
}

class MosaicPyramid : public ::testing::Test {
protected:
    fs::path built() const { return dir_.path() / "mosaic"; }
    // Adds 1 for a regular file and 0 for a folder met on the way down. If the level's folder is
    // missing, the iterator throws.
    std::size_t tiles_in(std::uint32_t level) const {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(built() / "z" / std::to_string(level)))
            n += e.is_regular_file();
        return n;
    }
    testing::TempDir dir_;
};

TEST(MosaicLevels, Counts) {
    EXPECT_EQ(level_count(256, 256), 1u);
    EXPECT_EQ(level_count(257, 100), 2u);
    EXPECT_EQ(level_count(600, 400), 3u);
    EXPECT_EQ(level_count(16384, 16384), 7u);
    // The longer side decides: 3543 needs four halvings to fit in 256, which makes five levels.
    EXPECT_EQ(level_count(2362, 3543), 5u);
}

TEST_F(MosaicPyramid, LevelsTilesPaddingAndResolution) {
    auto dims = write_built(testing::photo_like(600, 400), built(), 300);
    ASSERT_TRUE(dims) << dims.error().log_form();
    EXPECT_EQ(dims->levels, 3u);
    EXPECT_EQ(dims->width, 600u);
    EXPECT_EQ(dims->dpi, 300u);
    // Level 2 is the full 600 x 400, so 3 columns by 2 rows; halving gives 300 x 200 in 2 tiles,
    // then 150 x 100 in one.
    EXPECT_EQ(tiles_in(2), 6u);
    EXPECT_EQ(tiles_in(1), 2u);
    EXPECT_EQ(tiles_in(0), 1u);
    EXPECT_FALSE(fs::exists(new_folder_of(built())));

    auto tile = view_tile(built(), 0, 0, 0);
    ASSERT_TRUE(tile);
    auto pic = decode::decode_generic(*tile);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 256u);
    EXPECT_EQ(pic->height, 256u);
    const auto* pad = &pic->pixels[(std::size_t(200) * 256 + 200) * 3];  // right of 149, below 99
    EXPECT_NEAR(pad[0], 43, 3);
    EXPECT_NEAR(pad[2], 47, 3);
    // The arguments are level, column, row. Levels end at 2, and level 2 has columns 0 to 2 and
    // rows 0 to 1, so each of these calls is one past an end.
    EXPECT_FALSE(view_tile(built(), 3, 0, 0));
    EXPECT_FALSE(view_tile(built(), 2, 3, 0));
    EXPECT_FALSE(view_tile(built(), 2, 0, 2));

    // pHYs right after the IHDR: 11811 pixels per metre both ways, unit metre, and its CRC.
    const auto png = testing::read_bytes((built() / "full.png").string());
    // The PNG signature takes 8 bytes and IHDR 25, hence offset 33; the 21 bytes are length, type,
    // 9 data bytes and CRC. 300 / 0.0254 rounds to 11811, which is 0x2e23.
    EXPECT_EQ(hex(png, 33, 21), "000000097048597300002e2300002e230178a53f76");
    auto full = decode::decode_generic(png);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 600u);
}

TEST_F(MosaicPyramid, BandsWriteTheSameFiles) {
    const Picture page = testing::photo_like(300, 1300);
    ASSERT_TRUE(write_built(page, dir_.path() / "whole", 150));
    auto w = PyramidWriter::begin(built(), 300, 1300, 150);
    ASSERT_TRUE(w);
    const std::size_t stride = 300 * 3;
    for (std::uint32_t top : {0u, 512u, 1024u}) {
        Picture band;
        band.width = 300;
        // The last band is shorter than the others: 1300 - 1024 = 276 rows.
        band.height = std::min(512u, 1300 - top);
        band.pixels.assign(page.pixels.begin() + std::ptrdiff_t(stride * top),
                           page.pixels.begin() + std::ptrdiff_t(stride * (top + band.height)));
        ASSERT_TRUE((*w)->add_band(band));
    }
    auto dims = (*w)->finish();
    ASSERT_TRUE(dims);
    EXPECT_EQ(dims->levels, 4u);
    for (const auto& e : fs::recursive_directory_iterator(dir_.path() / "whole")) {
        if (!e.is_regular_file()) continue;
        const auto rel = fs::relative(e.path(), dir_.path() / "whole");
        EXPECT_EQ(testing::read_bytes(e.path().string()), testing::read_bytes((built() / rel).string())) << rel;
    }
}

TEST_F(MosaicPyramid, FailedWriteKeepsThePreviousMosaic) {
    ASSERT_TRUE(write_built(testing::photo_like(300, 200), built(), 300));
    const auto before = view_tile(built(), 1, 1, 0);
    ASSERT_TRUE(before);
    {
        // The inner scope destroys the writer before the new folder is looked for, so the check
        // covers what is left once a failed write is over.
        auto w = PyramidWriter::begin(built(), 400, 400, 300);
        ASSERT_TRUE(w);
        EXPECT_FALSE((*w)->add_band(testing::photo_like(399, 10)));  // not the page's width
        EXPECT_FALSE((*w)->finish());                                // rows missing
    }
    EXPECT_FALSE(fs::exists(new_folder_of(built())));
    EXPECT_EQ(view_tile(built(), 1, 1, 0), before);
    EXPECT_TRUE(fs::exists(built() / "full.png"));
}

TEST_F(MosaicPyramid, SavedCopiesKeepTheBuiltFileOrEncodeAnewNeverOverAFile) {
    ASSERT_TRUE(write_built(testing::photo_like(300, 200), built(), 300));
    const auto full = testing::read_bytes((built() / "full.png").string());
    // The upper-case ending must be recognised as PNG and kept as typed in the returned path.
    const std::string png = (dir_.path() / "out.PNG").string();
    EXPECT_EQ(save_built(built(), png, 300, 92).value(), png);
    EXPECT_EQ(testing::read_bytes(png), full);
    // The name is taken now: the next copy goes beside it.
    EXPECT_EQ(save_built(built(), png, 300, 92).value(), (dir_.path() / "out 2.PNG").string());
    EXPECT_EQ(testing::read_bytes(png), full);

    const std::string jpeg = (dir_.path() / "out.JPEG").string();
    ASSERT_TRUE(save_built(built(), jpeg, 300, 80));
    auto decoded = decode::decode_generic(testing::read_bytes(jpeg));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 300u);
    EXPECT_EQ(decoded->height, 200u);

    for (const char* bad : {"out.tiff", "out"}) {
        auto r = save_built(built(), (dir_.path() / bad).string(), 300, 92);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().text(), kSaveEnding) << bad;
    }
    fs::remove(built() / "full.png");
    EXPECT_FALSE(save_built(built(), (dir_.path() / "gone.png").string(), 300, 92));
    EXPECT_FALSE(fs::exists(dir_.path() / "gone.png"));
}

TEST(MosaicJpeg, QualityClamped) {
    const Picture p = testing::photo_like(64, 64);
    EXPECT_EQ(jpeg_bytes(p, 0), jpeg_bytes(p, 1));
    EXPECT_EQ(jpeg_bytes(p, 255), jpeg_bytes(p, 100));
    // Without this line, an encoder that ignored the quality would pass the two checks above.
    EXPECT_NE(jpeg_bytes(p, 1), jpeg_bytes(p, 100));
}

}  // namespace
}  // namespace vexlo::image::mosaic
