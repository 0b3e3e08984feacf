/*
 * Checks that sharpness is exactly 0 for pictures with no detail or too few pixels, and falls when
 * a picture is blurred. One test scores pictures built in memory by grey(). The other scores files
 * made with the convert tool, where failure also shows up as 0.
 */
#include "vexlo/image/sharpness.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vexlo/image/resample.hpp"

namespace vexlo::image {
namespace {

Picture grey(std::uint32_t w, std::uint32_t h, auto value) {
    Picture p;
    p.width = w;
    p.height = h;
    p.layout = PixelLayout::Grey8;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) p.pixels.push_back(std::uint8_t(value(x, y)));
    return p;
}

TEST(Sharpness, Scores) {
    EXPECT_EQ(sharpness::sharpness(grey(50, 40, [](auto, auto) { return 128; })), 0.0);
    // Size alone forces the 0 here and in the 3 x 3 case below, since the pixels do vary.
    EXPECT_EQ(sharpness::sharpness(grey(2, 100, [](auto x, auto y) { return (x * 31 + y * 17) % 256; })), 0.0);
    EXPECT_EQ(sharpness::sharpness(grey(3, 3, [](auto x, auto y) { return (x * 90 + y * 40) % 256; })), 0.0);
    const Picture checker = grey(64, 64, [](auto x, auto y) { return (x + y) % 2 ? 255 : 0; });
    // Blurred: shrunk and blown up again with a smooth filter.
    const Picture blurred =
        resample::resize(resample::area_shrink(checker, 16, 16), 64, 64, resample::Filter::Triangle);
    const double sharp = sharpness::sharpness(checker), soft = sharpness::sharpness(blurred);
    // Each 4 x 4 block of the checker averages to mid grey, so soft ends up near 0. The + 1 keeps
    // the bound meaningful then: sharp must still pass 100.
    EXPECT_GT(sharp, 100 * (soft + 1));
}

TEST(Sharpness, Files) {
    testing::TempDir dir;
    const std::string sharp = dir.file("sharp.png"), soft = dir.file("soft.png");
    ASSERT_EQ(testing::run({testing::kConvert, "-size", "200x200", "pattern:checkerboard", sharp}), 0);
    ASSERT_EQ(testing::run({testing::kConvert, sharp, "-blur", "0x3", soft}), 0);
    EXPECT_GT(sharpness::file_sharpness(sharp), sharpness::file_sharpness(soft));
    // Without this, a soft.png that failed to load would score 0 and let the comparison above
    // pass.
    EXPECT_GT(sharpness::file_sharpness(soft), 0.0);
    // The extension decides: a PNG named .heic or .dat scores 0.
    std::filesystem::copy_file(sharp, dir.file("sharp.heic"));
    std::filesystem::copy_file(sharp, dir.file("sharp.dat"));
    EXPECT_EQ(sharpness::file_sharpness(dir.file("sharp.heic")), 0.0);
    EXPECT_EQ(sharpness::file_sharpness(dir.file("sharp.dat")), 0.0);
    EXPECT_EQ(sharpness::file_sharpness(dir.file("missing.png")), 0.0);
}

}  // namespace
}  // namespace vexlo::image
